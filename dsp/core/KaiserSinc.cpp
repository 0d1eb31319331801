/*
 * Designs windowed-sinc FIR taps: besselI0 evaluates the Kaiser window's shape, and kaiserSinc
 * multiplies it into the ideal low-pass and rescales the result to unit sum.
 */
#include "KaiserSinc.h"

#include "Maths.h"

#include <cmath>

namespace vdr
{

double besselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    // Term k is (x / 2)^(2k) / (k!)^2, each step multiplying by (x / q)^2 with q = 2k.
    for (int q = 2; q <= 78; q += 2)
    {
        const double r = x / q;
        term *= r * r;
        sum += term;
    }
    return sum;
}

std::vector<double> kaiserSinc(int length, double centre, double cutoff, double beta)
{
    std::vector<double> taps(static_cast<std::size_t>(length));
    const double i0Beta = besselI0(beta);
    double sum = 0.0;
    for (int n = 0; n < length; ++n)
    {
        const double u = n - centre;
        const double ideal = u == 0.0 ? cutoff : expmath::sine(cutoff * kPi * u) / (kPi * u);
        const double r = u / centre;
        const double inner = 1.0 - r * r;
        // Where |u| >= centre, the window takes its edge value I0(0) / I0(beta), which keeps sqrt
        // off negative arguments.
        const double window = inner > 0.0 ? besselI0(beta * std::sqrt(inner)) / i0Beta : 1.0 / i0Beta;
        taps[static_cast<std::size_t>(n)] = window * ideal;
        sum += taps[static_cast<std::size_t>(n)];
    }
    for (double& t : taps)
        t /= sum;
    return taps;
}

} // namespace vdr
