#pragma once
// Test signal generators: sine, impulse, white and pink noise, simple music-like mixes.

#include "GeneratedNoise.h"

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
} // namespace testsig

} // namespace vdr
