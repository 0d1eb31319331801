#pragma once
// Measures one stereo song fed block by block: gated loudness, the loudest 20 s, crest, loudness
// range, pump, width, asymmetry, peak spread and, when asked for, a ten-band tonal balance.
// One analyser serves one song: construct, feed from the first frame to the last, report.
// Every window, ring and filter state carries over between blocks, so the block size never
// changes the result. Off the audio thread only: the lists grow with the song.

#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <vector>

#include "Common.h"
#include "Fft.h"
#include "LoudnessMeter.h"
#include "SongMeasures.h"

namespace vdr
{

class SongAnalyzer
{
  public:
    static constexpr int kFftSize = 8192;
    static constexpr int kHop = 4096;

    SongAnalyzer(double sampleRate, bool withSpectrum);

    // Feeds numFrames stereo frames, full scale 1.0.
    void process(const float* left, const float* right, int numFrames);
    // process, feeding the caller's meter the same frames in the same loop as the analyser's own.
    void process(const float* left, const float* right, int numFrames, LoudnessMeter& alongside);

    // Evaluates everything fed so far; may be called at any time.
    SongMeasures report() const;

  private:
    void processWith(const float* left, const float* right, int numFrames, LoudnessMeter* alongside);
    // The window statistics over a block, with meters.push(left, right) for each frame in the
    // same loop (the own meter, and the caller's beside it); the meters are stored at the end.
    // Taken by value, so that their states stay in registers.
    template <typename Meters>
    void runStatistics(const float* left, const float* right, int numFrames, Meters meters);
    // runStatistics with the own meter alone and with alongside paired, built for AVX.
    void runStatisticsAvx(const float* left, const float* right, int numFrames);
    void runStatisticsAvx(const float* left, const float* right, int numFrames, LoudnessMeter& alongside);
    // The steps of report, over p, the windows' mean squares: the loudest 20 s with its crest and
    // peak spread; the loudness range; the pump; the tonal balance (with the spectrum only).
    void measureLoudestSection(const std::vector<double>& p, SongMeasures& m) const;
    void measureLoudnessRange(const std::vector<double>& p, SongMeasures& m) const;
    void measurePump(SongMeasures& m) const;
    void measureTonalBalance(SongMeasures& m) const;
    void analyseFrame();
    void closeWindow();

    double sampleRate;
    LoudnessMeter meter;

    double spectrumSampleRate;   // the bin width is spectrumSampleRate / kFftSize
    std::vector<float> monoRing; // mono samples waiting for the next frame
    int32_t ringFill = 0;
    std::vector<double> frameEnergies;         // per analysed frame, unwindowed sum of squares
    std::vector<double> hannWindow;            // symmetric: first and last entries 0
    std::optional<RealFft> fft;                // with the spectrum only
    std::vector<double> fftInput;              // the windowed frame
    std::vector<std::complex<double>> fftBins; // bins 0 .. kFftSize / 2
    int32_t ringHop = kHop;
    uint64_t ringFills = 0; // times monoRing has filled; odd fills are skipped
    std::vector<std::array<double, kBandCount>> frameBands; // per analysed frame, mean power per band
    bool withSpectrum;

    int32_t windowLength; // samples per 10-ms statistics window
    int32_t windowFill = 0;
    double windowPeak = 0.0;              // max(|L|, |R|)
    double windowMaxPositive = 0.0;       // max(L, R)
    double windowMaxNegative = 0.0;       // -min(L, R)
    double windowSumSquares = 0.0;        // sum of (L^2 + R^2) / 2
    double widthCoef;                     // one-pole at 150 Hz
    std::array<double, 2> widthLowpass{}; // mid, side
    std::array<double, 2> widthEnergy{};  // mid, side, above about 150 Hz
    uint64_t samplesSeen = 0;
    double lowCoef;  // one-pole at 120 Hz
    double highCoef; // one-pole at 2 kHz
    std::array<double, 2> lowState{};
    std::array<double, 2> highState{};
    double lowSum = 0.0;
    double highSum = 0.0;
    std::vector<double> windowPeaks;    // windowPeak of windows that sound (> 1e-6)
    std::vector<double> positivePeaks;  // windowMaxPositive of the same windows
    std::vector<double> negativePeaks;  // windowMaxNegative of the same windows
    std::vector<double> windowLevels;   // every window's mean square, dB
    std::vector<double> lowLevels;      // every window's low-band level, dB
    std::vector<double> highLevels;     // every window's high-band level, dB
    std::vector<double> allWindowPeaks; // every window's windowPeak
};

} // namespace vdr
