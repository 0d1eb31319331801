#include "Signals.h"
#include "Maths.h"

#include <cmath>

namespace vdr
{

namespace testsig
{
std::vector<double> sine(double hz, double fs, int frames, double amplitude, double phase)
{
    std::vector<double> x(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        x[static_cast<std::size_t>(i)] = amplitude * expmath::sine(2.0 * kPi * hz * i / fs + phase);
    return x;
}

std::vector<double> impulse(int frames, int at, double value)
{
    std::vector<double> x(static_cast<std::size_t>(frames), 0.0);
    if (at >= 0 && at < frames) x[static_cast<std::size_t>(at)] = value;
    return x;
}

std::vector<float> toFloat(const std::vector<double>& x)
{
    return std::vector<float>(x.begin(), x.end());
}
} // namespace testsig

} // namespace vdr
