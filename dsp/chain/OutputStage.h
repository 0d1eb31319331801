#pragma once
// Output stage at the base rate: the default form (loudness pre-compressor, windowed
// three-envelope OutputLimiter) and the older form (oversampled soft clipper, hard look-ahead
// limiter), both with a 6-sample delay (16 with the finer true-peak detection) before peak detection and a
// final clamp to the ceiling.

#include "Biquad.h"
#include "DynamicsStage.h"
#include "FineTruePeakEstimator.h"
#include "MasterParams.h"
#include "Oversampler2x.h"
#include "TruePeakEstimator.h"
#include "Tuning.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vdr
{

// Peak limiter of the default form: the largest over-threshold amount (dB) of the last W samples
// feeds a fast, a middle and a slow decaying envelope; their maximum is box-averaged over W and
// applied to the audio delayed by W - 1 samples.
struct OutputLimiter
{
    static constexpr int kMaxChunk = 256; // frames the block forms convert at once
    int32_t window = 1;                   // W, samples
    int32_t windowPos = 0;
    int32_t delayPos = 0;
    bool enabled = false;
    std::vector<double> overDb;  // last W over-threshold amounts, dB
    std::vector<double> boxRing; // last W envelope values, dB
    std::vector<double> delayL, delayR;
    double fastDecay = 0.0, midDecay = 0.0, slowDecay = 0.0; // per-sample factors
    double fastEnv = 0.0, midEnv = 0.0, slowEnv = 0.0;       // gain reduction, dB
    double boxSum = 0.0;
    double threshold = 1e5; // linear
    double minGain = 1.0;   // lowest gain applied since the reader re-armed it
    double midWeight = 0.3;
    int32_t overCount = 0; // entries of overDb that are not 0: none means the window maximum is 0

    void prepare(int windowSamples);
    void reset();
    // Limits one sample pair whose detected peak is peak; the pair comes out W - 1 samples later.
    void process(double peak, double& left, double& right);
    // The same for count interleaved frames in place, peaks[k] the detected peak of frame k.
    void processBlock(const double* peaks, double* frames, int count);

    // processBlock in its three phases, for at most kMaxChunk frames, so that a caller can run the
    // serial middle one beside other serial work. overExponents: work[k] = ln(peak / threshold)
    // where that is positive, else 0. Envelope::step, once per frame in order, turns work[k] into
    // the gain's exponent. applyGains: the delay line and the gains e^work[k], in place.
    void overExponents(const double* peaks, double* work, int m) const;
    struct Envelope
    {
        OutputLimiter& limiter;
        double fast, mid, slow, sum;
        int32_t position, nonZero;
        double* amounts;
        double* box;
        std::size_t w;
        int32_t window;
        double fastDecay, midDecay, slowDecay, midWeight;
        bool windowIsPowerOfTwo;
        double inverseWindow;

        explicit Envelope(OutputLimiter& l);
        void step(double& work);
        void store();
    };
    void applyGains(double* work, double* frames, int m);
};

// Detector of the loudness pre-compressor: per channel a high shelf, then a high-pass.
struct LevelDetector
{
    Biquad shelfL, highPassL, shelfR, highPassR;

    void clear();
};

// What the output stage's meters saw since they were last taken.
struct OutputMeters
{
    double levelGrMaxDb = 0.0;   // largest reduction of the loudness pre-compressor, dB
    double limiterMinGain = 1.0; // lowest gain of the limiter of the stage's form, linear
};

// The soft clipper's energy sums since they were last taken.
struct ClipEnergy
{
    double error = 0.0;  // sum of squared clipper changes
    double output = 0.0; // sum of squared clipper output
};

class OutputStage
{
  public:
    static constexpr int kPeakDelay = 6; // samples before peak detection, both forms
    // ... with the finer true-peak detection, whose points lie further back
    static constexpr int kFinePeakDelay = FineTruePeakEstimator::kDelay;

    // Old limiter sizes, stage form, output limiter, pre-compressor, clipper split, delay lines.
    void prepare(double fs, const Tuning& tuning);
    // Ceiling, pre-compressor target, clamp and clipper settings.
    void setParams(const MasterParams& p, const Tuning& tuning);
    // Every history, envelope and position; the clipper energy sums are left to their reader.
    void reset();
    // One base-rate sample in place.
    void process(double& left, double& right);
    // The same as count calls of process on interleaved frames in place.
    void processBlock(double* frames, int count);
    // Delay of the stage in base-rate samples: W - 1 + 6 (default form; W - 1 + 16 with the finer
    // true-peak detection) or oldOutputLimiter.delay + 23 + 6 (older form, its clip oversampler
    // included).
    int latency() const;

    // The meters since the last call, re-armed for the next.
    OutputMeters takeMeters();
    // The clipper's energy sums since the last call, cleared for the next.
    ClipEnergy takeClipEnergy();

  private:
    friend struct ChainProbe; // the tests' view of the state

    // One 2fs sample through the soft clipper (split by its channel's low-pass unless full band);
    // adds to the energy sums.
    double clipSample(double v, Biquad& split);
    // Pre-compressor, true-peak push, peak delay, peak detection and the output limiter of
    // the default form.
    void processNewBlock(double* frames, int count);
    // The default form after the pre-compressor's gain follower, for at most one chunk: gains
    // (or none), true-peak push, delay and peak detection into peaks, for the output limiter.
    void finishNewChunk(double* block, int m, const double* gains, double* peaks);
    // finishNewChunk, then the output limiter over the chunk.
    void finishChunk(double* block, int m, const double* gains);
    void processOldBlock(double* frames, int count);
    void processOld(double& left, double& right);
    // Writes the pair into the delay lines and returns the pair written peakDelayLength samples
    // earlier.
    // position is the lines' write position (outDelayPos, or a local copy of it in a loop).
    void peakDelay(int32_t& position, double& left, double& right)
    {
        const std::size_t pos = static_cast<std::size_t>(position);
        const double delayedLeft = outDelayL[pos];
        const double delayedRight = outDelayR[pos];
        outDelayL[pos] = left;
        outDelayR[pos] = right;
        if (++position == peakDelayLength) position = 0;
        left = delayedLeft;
        right = delayedRight;
    }
    // Both values limited to +-outputClamp. A NaN would pass min and max as -outputClamp, a
    // full-scale DC step; silence is the safe answer.
    void clamp(double& left, double& right) const
    {
        const auto clampOne = [this](double v)
        { return std::isnan(v) ? 0.0 : std::min(outputClamp, std::max(-outputClamp, v)); };
        left = clampOne(left);
        right = clampOne(right);
    }
    // clamp on count interleaved frames in place (OutputKernels.cpp, with its SSE2 form).
    void clampBlock(double* frames, int count) const;

    double sampleRate = 48000.0; // fs
    // shared
    bool newOutput = true;
    bool peakOnly = true;
    bool fineTruePeakOn = false;
    TruePeakEstimator truePeak;
    FineTruePeakEstimator fineTruePeak; // in truePeak's place when the tuning asks for it
    std::array<double, kFinePeakDelay> outDelayL{}, outDelayR{};
    int32_t outDelayPos = 0;
    int32_t peakDelayLength = kPeakDelay; // kFinePeakDelay when the finer detection is on
    double outputClamp = 1e9;
    // default form: loudness pre-compressor
    bool levelOn = false;
    double levelTarget = 100.0; // LUFS
    LevelDetector levelDetector;
    double levelMsCoef = 0.0, levelAttack = 0.0, levelRelease = 0.0;
    double levelMs = 0.0;
    double levelGr = 0.0;    // dB, >= 0
    double levelGrMax = 0.0; // dB, meter
    // default form: limiter
    OutputLimiter outputLimiter;
    // older form: soft clipper and limiter
    Oversampler2x clipOversampler;
    bool clipOn = false;
    double clipLevel = 1.0;
    double clipKnee = 0.89;
    bool clipFullBand = false;
    Biquad clipSplitL, clipSplitR;
    double clipErrorEnergy = 0.0;  // sum of squared clipper changes; its reader clears it
    double clipOutputEnergy = 0.0; // sum of squared clipper output; its reader clears it
    LookaheadLimiter oldOutputLimiter;
};

} // namespace vdr
