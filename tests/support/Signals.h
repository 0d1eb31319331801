#pragma once
// Test signal generators: sine, impulse, white and pink noise, simple music-like mixes.

#include <cstdint>
#include <vector>

namespace testsig
{
std::vector<double> sine(double hz, double fs, int frames, double amplitude = 1.0, double phase = 0.0);
std::vector<double> impulse(int frames, int at = 0, double value = 1.0);
// Deterministic white noise in [-amplitude, amplitude] from a seeded generator.
std::vector<double> whiteNoise(int frames, double amplitude, uint64_t seed);
// Pink noise (Voss-McCartney style, -3 dB/octave) normalised to the given RMS.
std::vector<double> pinkNoise(int frames, double rms, uint64_t seed);
std::vector<float> toFloat(const std::vector<double>& x);
} // namespace testsig
