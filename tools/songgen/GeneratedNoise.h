#pragma once
// Seeded noise for the generated songs and the test signals: the same samples for the same seed.

#include <cstdint>
#include <vector>

namespace vdr
{

namespace songgen
{
// Deterministic white noise in [-amplitude, amplitude] from a seeded generator.
std::vector<double> whiteNoise(int frames, double amplitude, uint64_t seed);
// Pink noise (Voss-McCartney style, -3 dB/octave) normalised to the given RMS.
std::vector<double> pinkNoise(int frames, double rms, uint64_t seed);
} // namespace songgen

} // namespace vdr
