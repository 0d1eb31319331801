/*
 * Turns measured band levels into the ten equaliser gains. computeAutoEq forms each band's wanted
 * change from the target curve and the optional reference, smooths and limits it, then refines the
 * gains over sixteen passes: each pass designs the filters with designFilters, reads their summed
 * dB response at the band centres from responseOf, and moves every gain part of the way towards
 * its remaining error.
 */
#include "AutoEq.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "Biquad.h"
#include "Common.h"
#include "Maths.h"

namespace vdr
{

namespace
{
constexpr double kLowShelfHz = 69.0; // not capped
constexpr double kHighShelfHz = 13600.0;
constexpr double kShelfQ = 0.8;        // alpha = sin(w0) / 1.6
constexpr double kPeakQ = 1.4;         // alpha = sin(w0) / 2.8
constexpr double kMaxFrequency = 0.45; // of fs
constexpr int kPasses = 16;
constexpr double kStep = 0.6;
constexpr double kGainLimitDb = 6.0;

using Gains = std::array<double, 10>;

std::array<Biquad, 10> designFilters(const Gains& gains, double fs)
{
    // Centres above 0.45 fs are pulled down to it; at 44100 Hz the cap is 19845 Hz, so the
    // 13.6-kHz shelf moves only when fs is below about 30.2 kHz.
    const double cap = kMaxFrequency * fs;
    std::array<Biquad, 10> filters;
    filters[0].setLowShelf(kLowShelfHz, fs, kShelfQ, gains[0]);
    for (std::size_t i = 1; i <= 8; ++i)
        filters[i].setPeaking(std::min(cap, bandFrequencies[i]), fs, kPeakQ, gains[i]);
    filters[9].setHighShelf(std::min(cap, kHighShelfHz), fs, kShelfQ, gains[9]);
    return filters;
}

Gains responseOf(const std::array<Biquad, 10>& filters, double fs)
{
    const double cap = kMaxFrequency * fs;
    Gains response{};
    for (std::size_t i = 0; i < 10; ++i)
    {
        const double w = 2.0 * kPi * std::min(cap, bandFrequencies[i]) / fs;
        const std::complex<double> z1 = std::polar(1.0, -w);
        const std::complex<double> z2 = std::polar(1.0, -2.0 * w);
        double sum = 0.0;
        for (const Biquad& f : filters)
        {
            const double num = std::norm(f.b0 + f.b1 * z1 + f.b2 * z2);
            const double den = std::norm(1.0 + f.a1 * z1 + f.a2 * z2);
            // Adding each filter's level in dB gives the level of the whole cascade, since the
            // gains of cascaded filters multiply.
            sum += powerDbPlusFloor(num / den, 1e-300);
        }
        response[i] = sum;
    }
    return response;
}
} // namespace

Gains autoEqResponse(const Gains& gains, double fs)
{
    return responseOf(designFilters(gains, fs), fs);
}

void computeAutoEq(Gains& gains, double fs, const Gains& measured, double amount, const Gains* reference,
                   double blend)
{
    Gains wanted{};
    for (std::size_t i = 0; i < 10; ++i)
    {
        if (measured[i] == kNoMeasurement) continue; // nothing to correct
        // Example: target 2 dB, measured -2 dB and amount 0.5 give +2 dB; a reference at 0 dB with
        // blend 0.5 gives 2 x 0.5 + 2 x 0.5 = 2 dB.
        const double towardsTarget = (autoEqTarget[i] - measured[i]) * amount;
        const bool referenceBand = reference && (*reference)[i] != kNoMeasurement;
        wanted[i] = referenceBand ? towardsTarget * (1.0 - blend) + ((*reference)[i] - measured[i]) * blend
                                  : towardsTarget;
    }

    // Neighbouring bands smooth each other; the edge bands count themselves twice.
    Gains smoothed{};
    // Example: a wish of 3 dB in band 0 and 0 dB elsewhere smooths to 2.25 dB in band 0 and 0.75
    // dB in band 1; the clamp below then takes band 0 to 2 dB.
    smoothed[0] = 0.75 * wanted[0] + 0.25 * wanted[1];
    for (std::size_t i = 1; i <= 8; ++i)
        smoothed[i] = 0.25 * wanted[i - 1] + 0.5 * wanted[i] + 0.25 * wanted[i + 1];
    smoothed[9] = 0.25 * wanted[8] + 0.75 * wanted[9];
    for (std::size_t i = 0; i < 10; ++i)
    {
        const double limit = i < 2 ? 2.0 : 3.0; // dB; the lowest bands move less
        smoothed[i] = std::clamp(smoothed[i], -limit, limit);
    }

    // The filters overlap, so the gains are fitted against their summed response; every update
    // of a pass uses the response of the filters designed at its start.
    gains = smoothed;
    for (int pass = 0; pass < kPasses; ++pass)
    {
        const Gains response = autoEqResponse(gains, fs);
        // Each gain moves 0.6 of its band's error, so a response 1 dB short of the smoothed wish
        // raises the gain by 0.6 dB.
        for (std::size_t i = 0; i < 10; ++i)
            gains[i] =
                std::clamp(gains[i] + kStep * (smoothed[i] - response[i]), -kGainLimitDb, kGainLimitDb);
    }

    const double effectiveAmount = reference ? std::max(amount, blend) : amount;
    // With an effective amount of zero or less, every gain ends at exactly 0 dB, whatever the fit
    // produced.
    if (effectiveAmount <= 0.0) gains.fill(0.0);
}

} // namespace vdr
