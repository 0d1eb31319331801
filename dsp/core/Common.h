#pragma once
// Small helpers shared by the chain, the analysis, the processor and the editor.

#include "Maths.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vdr
{

// The integer nearest to x, halves away from zero (what std::lround does, for any double).
inline long long nearest(double x)
{
    return std::llround(x);
}

// The value of rank min(n - 1, floor(p / 100 (n - 1))) in ascending order, no interpolation;
// 0 for an empty list.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty()) return 0.0;
    const std::size_t n = values.size();
    const double rank = std::floor(p / 100.0 * static_cast<double>(n - 1));
    std::size_t k = rank <= 0.0 ? 0 : static_cast<std::size_t>(rank);
    k = std::min(k, n - 1);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

// The bands of the automatic equaliser, the tonal balance and the spectrum the editor shows: their
// number and their centre frequencies, Hz.
constexpr std::size_t kBandCount = 10;
constexpr std::array<double, kBandCount> bandFrequencies = {60,   125,  250,  500,   1000,
                                                            2000, 4000, 8000, 12000, 16000};

// Target tonal balance per band, dB.
constexpr std::array<double, kBandCount> autoEqTarget = {16, 13, 8, 3.5, 0, -4, -8, -12.5, -16.5, -22};

// Sentinel for "no measurement".
constexpr double kNoMeasurement = -200.0;
constexpr float kNoMeasurementFloat = static_cast<float>(kNoMeasurement); // for float figures
// A figure at or below this is no measurement: it is shown as "--".
constexpr double kNoMeasurementAtOrBelow = -199.0;
// A threshold, ceiling or target at or above this switches its stage off; writers use kOff.
constexpr double kOffThreshold = 50.0;
constexpr double kOff = 100.0;

// Decibel conversions. They run per sample in the dynamics, glue and output stages, so they go
// through the exp and log of Exponential.h, whose block forms give the same bits; they agree
// with 10^(db/20), 20 log10(x) and 10 log10(x) to a few units in the last place. x > 0.
constexpr double kGainPerDb = expmath::kLn10 / 20.0; // e^(kGainPerDb db) = 10^(db/20)
constexpr double kDbPerLnAmplitude = 20.0 / expmath::kLn10;
constexpr double kDbPerLnPower = 10.0 / expmath::kLn10;
inline double dbToGain(double db)
{
    return expmath::exponential(db * kGainPerDb);
}
inline double amplitudeDb(double x)
{
    return expmath::naturalLog(x) * kDbPerLnAmplitude;
}
inline double powerDb(double x)
{
    return expmath::naturalLog(x) * kDbPerLnPower;
}

// Decibels of a level that may be zero, held at or above floor (a linear amplitude or power) so
// that silence reads a finite figure, and a NaN reads the floor: 20 log10 of an amplitude, 10 log10
// of a power, through decimalLog. The measures' power levels add their floor instead
// (powerDbPlusFloor), so that a level just above the floor still moves it.
inline double amplitudeDbAtLeast(double x, double floor)
{
    return 20.0 * expmath::decimalLog(std::max(floor, x));
}
inline double powerDbAtLeast(double x, double floor)
{
    return 10.0 * expmath::decimalLog(std::max(floor, x));
}
inline double powerDbPlusFloor(double x, double floor)
{
    return 10.0 * expmath::decimalLog(x + floor);
}

} // namespace vdr
