#pragma once
// Fit of the automatic equaliser: ten gains (low shelf, eight peaks, high shelf) that move the
// measured tonal balance towards the target curve, or towards a blend of it and a reference.

#include <array>

namespace vdr
{

// Summed response in dB of the ten filters designed from gains (dB) at fs, evaluated at the ten
// band centres capped at 0.45 fs.
std::array<double, 10> autoEqResponse(const std::array<double, 10>& gains, double fs);

// Writes the ten fitted gains (dB) into gains. measured and reference are band levels in dB;
// amount is the automatic-EQ amount 0..1; reference may be null; blend 0..1 is the match amount.
// A band level of kNoMeasurement (a band the analyser found no FFT bin for) is not a level: a
// song band without one wants no change, a reference band without one leaves the band's change
// to the target curve alone, as without a reference.
void computeAutoEq(std::array<double, 10>& gains, double fs, const std::array<double, 10>& measured,
                   double amount, const std::array<double, 10>* reference, double blend);

} // namespace vdr
