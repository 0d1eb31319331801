#pragma once
// The Kaiser-windowed sinc design of the FIR filters (Oversampler2x, TruePeakEstimator).

#include <vector>

namespace vdr
{

// Modified Bessel function of order 0 by its 40-term power series.
double besselI0(double x);
// Kaiser-windowed sinc of the given length and centre; cutoff as a fraction of Nyquist; taps sum to 1.
std::vector<double> kaiserSinc(int length, double centre, double cutoff, double beta);

} // namespace vdr
