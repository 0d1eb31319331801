#pragma once
// Dynamics stage of the oversampled path: the look-ahead limiter and the three modes
// (default single limiter with detector shelf, multiband, soft).

#include "Biquad.h"
#include "MasterParams.h"
#include "Tuning.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vdr
{

// Look-ahead peak limiter: a sliding minimum of the target gains over the window (look-ahead plus
// hold), an instant attack and a one-pole release, a box average over the look-ahead plus one, and
// a delay line that lines the audio up with the fully averaged gain.
struct LookaheadLimiter
{
    int32_t delay = 1;                  // look-ahead D, samples
    int32_t average = 2;                // box length A = D + 1
    int32_t window = 2;                 // sliding-minimum length Wn = A + hold
    std::vector<double> delayL, delayR; // D values each
    // Monotonic deque of (gain, sample number) in a ring of Wn + 1 slots; the counters run on and
    // a counter c lives in slot c mod (Wn + 1), so head == tail is empty.
    std::vector<double> minValues;
    std::vector<int64_t> minIndices;
    std::vector<double> boxRing; // last A smoothed gains
    int64_t head = 0, tail = 0;
    int64_t count = 0; // samples processed
    double boxSum = 2.0;
    double gain = 1.0; // smoothed gain before the box average
    double releaseCoef = 0.0;
    double threshold = 1e5;     // linear
    double thresholdDb = 100.0; // dB
    double knee = 0.0;          // dB, 0 = hard
    double minGain = 1.0;       // lowest applied gain since the reader re-armed it
    int32_t boxPos = 0, delayPos = 0;
    bool enabled = false;
    bool resting = false; // restsAtUnity() held at the last processUnity and nothing ran since

    // Sizes the buffers for look-ahead delaySamples (box length delay + 1, window delay + 1 + hold)
    // and resets.
    void prepare(int delaySamples, int holdSamples);
    void reset();
    // enabled := thresholdDb < 50.
    void configure(double thresholdDb, double kneeDb, double releaseCoef);
    double targetGain(double peak) const;
    void process(double q, double& left, double& right);
    // The same as count calls of process(1.0, ...) on interleaved frames in place. Once the
    // limiter rests at unity (every gain in it exactly 1) such a call changes nothing but the delay
    // line and the counters, and only those are run.
    void processUnity(double* frames, int count);

  private:
    bool restsAtUnity() const;
};

// One band of the soft-mode compressor; env is the smoothed gain in dB (<= 0).
struct SoftBand
{
    double thresholdDb = 0.0;
    double ratio = 3.0;
    double kneeDb = 12.0;
    double attack = 0.0;
    double release = 0.0;
    double env = 0.0;

    // Smoothed band gain (linear) for the band's peak magnitude.
    double gainFor(double peak);
};

// Fourth-order Linkwitz-Riley split: two Butterworth sections in series per band and channel.
struct Crossover
{
    std::array<Biquad, 2> lowL, lowR, highL, highR;

    void clear();
};

class DynamicsStage
{
  public:
    // Limiter sizes, multiband switch, crossover; fs2 is the oversampled rate.
    void prepare(double fs2, const Tuning& tuning);
    // Detector shelf, thresholds, knees, releases, soft-mode bands.
    void setParams(const MasterParams& p, const Tuning& tuning, double fs2);
    // For a stage whose parameters never change again (an offline render): the detector shelves
    // then stop running while the limiter is off.
    void fixParameters() { warmIdleDetector = false; }
    // Limiters, crossover and detector shelf; the soft bands' envelopes carry on.
    void reset();
    // One 2x-rate frame in place.
    void process(double& left, double& right);
    // The same as count calls of process on interleaved frames in place.
    void processBlock(double* frames, int count);
    // Look-ahead of the stage in 2x-rate samples (the same in default and multiband mode).
    int delay() const { return mainLimiter.delay; }

  private:
    friend struct ChainProbe; // the tests' view of the state

    bool softMode = false;
    bool multibandMode = false;
    SoftBand softLow, softHigh;
    Crossover crossover;
    Biquad detectorShelfL, detectorShelfR; // default mode's detector only
    // The detector shelves also run while the limiter is off, so that a later enabled limiter hears
    // a settled detector. A chain whose parameters never change (an offline render) has no later
    // and turns this off.
    bool warmIdleDetector = true;
    LookaheadLimiter mainLimiter, lowLimiter, highLimiter;
};

} // namespace vdr
