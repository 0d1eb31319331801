/*
 * Turns time constants and corner frequencies into per-sample one-pole factors.
 */
#include "OnePole.h"

#include "Maths.h"

namespace vdr
{

double onePoleCoefficient(double seconds, double fs)
{
    return 1.0 - expmath::exponential(-1.0 / (seconds * fs));
}

double onePoleCoefficientGuarded(double seconds, double fs)
{
    const double n = seconds * fs;
    // seconds = 0 gives n = 0 and takes the -1 branch without dividing.
    return 1.0 - expmath::exponential(n > 1.0 ? -1.0 / n : -1.0);
}

double decayFactor(double seconds, double fs)
{
    return expmath::exponential(-1.0 / (seconds * fs));
}

double cornerPole(double hz, double fs)
{
    return expmath::exponential(-2.0 * kPi * hz / fs);
}

} // namespace vdr
