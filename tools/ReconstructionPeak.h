#pragma once
// The written master's true peak under an 8x reconstruction: the band-limited signal (a
// Kaiser-windowed sinc over 16 samples, its pass band to the Nyquist frequency) at seven points
// between each pair of samples, and the samples themselves. Finer than BS.1770's 4x, which a
// meter of that kind can read up to about half a dB under on dense masters.

#include <array>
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
    static constexpr int kSpan = 16;  // samples each point is reconstructed from
    void push(double left, double right);

    std::array<std::array<double, kSpan>, kPoints> taps{}; // [point][age of the sample]
    std::array<double, 2 * kSpan> ringL{}, ringR{};
    int pos = 0;
    double peak = 0.0;
    bool flushed = false;
};
} // namespace vdrmaster

} // namespace vdr
