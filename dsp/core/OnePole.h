#pragma once
// Coefficients of one-pole followers and filters.

namespace vdr
{

// Fraction a follower moves towards its input per sample: 1 - exp(-1 / (T fs)).
double onePoleCoefficient(double seconds, double fs);
// As onePoleCoefficient, but the exponent is -1 whenever T fs <= 1, so it never exceeds 1 - 1/e.
double onePoleCoefficientGuarded(double seconds, double fs);
// Per-sample multiplier exp(-1 / (T fs)).
double decayFactor(double seconds, double fs);
// Pole of a one-pole filter with corner frequency hz: exp(-2 pi hz / fs).
double cornerPole(double hz, double fs);

} // namespace vdr
