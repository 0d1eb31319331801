#pragma once
// Test signal generators: sine, impulse, white and pink noise, simple music-like mixes.

#include "GeneratedNoise.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vdr
{

namespace testsig
{
std::vector<double> sine(double hz, double fs, int frames, double amplitude = 1.0, double phase = 0.0);
std::vector<double> impulse(int frames, int at = 0, double value = 1.0);
using songgen::pinkNoise;
using songgen::whiteNoise;
std::vector<float> toFloat(const std::vector<double>& x);
// The band-limited reconstruction at 64 points per sample, each point from a Kaiser-windowed sinc
// (beta 12) over the 128 samples around it: the reference true-peak readings are held to.
class LongSincPeak
{
  public:
    LongSincPeak();
    // The largest magnitude of x's points from sample from up to sample to (excluded); x must
    // hold 64 samples on either side.
    double over(const std::vector<double>& x, std::size_t from, std::size_t to) const;

  private:
    static constexpr int kPoints = 64, kHalfSpan = 64;
    // taps[p][k]: the weight of sample n - kHalfSpan + 1 + k for the point p / 64 after sample n.
    std::vector<std::vector<double>> taps;
};
} // namespace testsig

} // namespace vdr
