/*
 * Produces seeded noise buffers: whiteNoise scales a xorshift generator's output by an amplitude,
 * and pinkNoise filters such output through a bank of one-pole filters, then rescales the buffer
 * to a target RMS. Each call seeds its own generator, so equal seeds give equal samples.
 */
#include "GeneratedNoise.h"

#include <cmath>

namespace vdr
{

namespace songgen
{
namespace
{
struct Rng
{
    uint64_t state;
    double next() // uniform in [-1, 1)
    {
        // Three xorshift steps scramble the 64-bit state, and the top 53 bits then map to a double
        // in [-1, 1).
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    }
};
} // namespace

std::vector<double> whiteNoise(int frames, double amplitude, uint64_t seed)
{
    Rng rng{seed * 2654435761ULL + 0x9E3779B97F4A7C15ULL};
    std::vector<double> x(static_cast<std::size_t>(frames));
    for (auto& v : x)
        v = amplitude * rng.next();
    return x;
}

std::vector<double> pinkNoise(int frames, double rms, uint64_t seed)
{
    // A sum of six one-pole lowpasses over white noise: within about 0.05 dB of -3 dB/octave above 10 Hz.
    Rng rng{seed * 0x9E3779B97F4A7C15ULL + 12345};
    std::vector<double> x(static_cast<std::size_t>(frames));
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    double sumSq = 0.0;
    for (auto& v : x)
    {
        const double w = rng.next();
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        v = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        // This is set after the output sum, so b6 adds the previous sample's white value.
        b6 = w * 0.115926;
        sumSq += v * v;
    }
    // The scale needs the RMS of the finished buffer, hence this second pass; zero frames skip the
    // division.
    const double scale = frames > 0 ? rms / std::sqrt(sumSq / frames) : 0.0;
    for (auto& v : x)
        v *= scale;
    return x;
}
} // namespace songgen

} // namespace vdr
