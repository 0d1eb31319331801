#pragma once
// The written master's true peak under an 8x reconstruction: the band-limited signal (a
// Kaiser-windowed sinc over 48 samples, flat to 0.45 of the rate, cut off at the Nyquist
// frequency) at seven points between each pair of samples and the samples themselves, the peak
// between them taken from the parabola through the three around it. Tones up to 0.45 of the rate
// read within 0.01 dB of their peak; BS.1770's 4x can read half a dB under on dense masters.

#include "PointRunEstimator.h"

#include <cstddef>

namespace vdr
{

namespace vdrmaster
{
class ReconstructionPeak
{
  public:
    ReconstructionPeak();
    // Interleaved left, right frames.
    void add(const float* frames, std::size_t count);
    // The peak of everything added (the signal after the last frame is silence), dBTP.
    double peakDb();

  private:
    static constexpr int kPoints = 8; // per sample
    static constexpr int kSpan = 48;  // samples each point is reconstructed from
    // One frame's points: the peak takes its raw samples and its estimate.
    void push(double left, double right);

    // The points' taps (phase[point][age of the sample]), the last 48 frames and points.
    PointRunEstimator<kSpan> run;
    double peak = 0.0;
    bool flushed = false;
};
} // namespace vdrmaster

} // namespace vdr
