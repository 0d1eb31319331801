#include "AutoEq.h"

#include <cmath>

#include "Common.h"

#include <gtest/gtest.h>

namespace vdr
{

namespace
{
using Bands = std::array<double, 10>;

// Measured levels `wanted` under the target curve, so that T - M = wanted.
Bands targetMinus(const Bands& wanted)
{
    Bands m{};
    for (std::size_t i = 0; i < 10; ++i)
        m[i] = autoEqTarget[i] - wanted[i];
    return m;
}

void expectResponse(const Bands& gains, double fs, const Bands& expected, double tolDb)
{
    const Bands response = autoEqResponse(gains, fs);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_NEAR(response[i], expected[i], tolDb) << "band " << i;
}
} // namespace

TEST(AutoEq, ZeroGainsHaveAFlatResponse)
{
    for (double fs : {22050.0, 44100.0, 48000.0, 96000.0})
        expectResponse(Bands{}, fs, Bands{}, 1e-12);
}

TEST(AutoEq, PeakingFiltersGiveTheirGainAtTheirCentre)
{
    // A peaking section reaches exactly its gain at its centre; the neighbours add their skirts,
    // so this holds only with the other gains at 0.
    for (std::size_t band = 1; band <= 8; ++band)
    {
        Bands g{};
        g[band] = 4.0;
        EXPECT_NEAR(autoEqResponse(g, 48000)[band], 4.0, 1e-9) << band;
    }
}

TEST(AutoEq, AmountZeroGivesZeroGains)
{
    Bands gains;
    gains.fill(9.0);
    computeAutoEq(gains, 48000, targetMinus({5, -4, 3, 0, 2, -6, 1, 8, -3, 4}), 0.0, nullptr, 0.7);
    for (double g : gains)
        EXPECT_EQ(g, 0.0);

    // With a reference the larger of amount and blend counts: both 0 give zeros as well.
    const Bands ref = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    gains.fill(9.0);
    computeAutoEq(gains, 48000, targetMinus({5, -4, 3, 0, 2, -6, 1, 8, -3, 4}), 0.0, &ref, 0.0);
    for (double g : gains)
        EXPECT_EQ(g, 0.0);
}

TEST(AutoEq, MeasuredOnTargetGivesZeroGains)
{
    Bands gains;
    computeAutoEq(gains, 48000, targetMinus(Bands{}), 1.0, nullptr, 0.0);
    for (double g : gains)
        EXPECT_NEAR(g, 0.0, 1e-12);
}

// After the 16 passes the summed response of the fitted filters meets the smoothed, limited
// wanted change; the cases keep every gain inside +-6 dB.
TEST(AutoEq, FitMeetsTheSmoothedWantedChange)
{
    struct Case
    {
        const char* name;
        double fs;
        Bands wanted;   // T - M at amount 1
        Bands smoothed; // after smoothing and the +-2 / +-3 dB limits
        double tolDb;
    };
    const Case cases[] = {
        // +10 dB in band 5 alone: 2.5, 5 clamped to 3, 2.5.
        {"one band", 48000, {0, 0, 0, 0, 0, 10, 0, 0, 0, 0}, {0, 0, 0, 0, 2.5, 3, 2.5, 0, 0, 0}, 1e-3},
        // The low shelf carries its own gain G(0): band 0 alone reaches 1.5 dB.
        {"low shelf", 48000, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {1.5, 0.5, 0, 0, 0, 0, 0, 0, 0, 0}, 1e-3},
        {"top bands", 44100, {0, 0, 0, 0, 0, 0, 0, 0, -4, -4}, {0, 0, 0, 0, 0, 0, 0, -1, -3, -3}, 1e-3},
        {"tilt",
         48000,
         {4, 2, 1, 0.5, 0, 0, -0.5, -1, -2, -2},
         {2, 2, 1.125, 0.5, 0.125, -0.125, -0.5, -1.125, -1.75, -2},
         1e-3},
        // At 96 kHz the top three filters overlap more; 16 passes leave about 3e-3 dB there.
        {"tilt at 96 kHz",
         96000,
         {4, 2, 1, 0.5, 0, 0, -0.5, -1, -2, -2},
         {2, 2, 1.125, 0.5, 0.125, -0.125, -0.5, -1.125, -1.75, -2},
         5e-3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bands gains{};
        computeAutoEq(gains, c.fs, targetMinus(c.wanted), 1.0, nullptr, 0.0);
        for (double g : gains)
            EXPECT_LE(std::abs(g), 6.0);
        expectResponse(gains, c.fs, c.smoothed, c.tolDb);
    }
}

TEST(AutoEq, ReferenceBlendAtAmountZeroFitsTowardsTheReference)
{
    // 0.7 x (Ref - M) = 1.4 dB in band 3 alone, smoothed to 0.35 / 0.7 / 0.35; the target curve
    // has no say at amount 0.
    Bands measured = {-3, 1, 4, -2, 0, 5, -1, 2, -6, 3};
    Bands ref = measured;
    ref[3] += 2.0;
    Bands gains{};
    computeAutoEq(gains, 48000, measured, 0.0, &ref, 0.7);
    expectResponse(gains, 48000, {0, 0, 0.35, 0.7, 0.35, 0, 0, 0, 0, 0}, 1e-3);

    // Halfway, on target: only half of the reference's pull remains.
    Bands onTargetRef = targetMinus(Bands{});
    onTargetRef[6] += 2.0; // Ref - M = 2 in band 6, target pull 0
    computeAutoEq(gains, 48000, targetMinus(Bands{}), 1.0, &onTargetRef, 0.5);
    expectResponse(gains, 48000, {0, 0, 0, 0, 0, 0.25, 0.5, 0.25, 0, 0}, 1e-3);
}

TEST(AutoEq, GainsStayWithinSixDb)
{
    // At 22.05 kHz the 12 kHz peak and the high shelf share one frequency, so +3 dB wanted for
    // one and -3 dB for the other cannot both be met: the shelf drifts down every pass until the
    // limit holds it, while the peak keeps band 8 where it is wanted.
    Bands gains{};
    computeAutoEq(gains, 22050, targetMinus({0, 0, 0, 0, 0, 0, 0, 20, 20, -20}), 1.0, nullptr, 0.0);
    for (double g : gains)
        EXPECT_LE(std::abs(g), 6.0);
    EXPECT_EQ(gains[9], -6.0);
    EXPECT_NEAR(autoEqResponse(gains, 22050)[8], 3.0, 1e-3);
}

TEST(AutoEq, CapsTheTopFiltersAtLowRates)
{
    // At 22.05 kHz the 12 kHz peak and the high shelf both sit at 0.45 fs = 9922.5 Hz and bands
    // 8 and 9 are evaluated there: the same frequency gives the same response.
    Bands g{};
    g[8] = 4.0;
    const Bands r = autoEqResponse(g, 22050);
    EXPECT_NEAR(r[8], 4.0, 1e-9); // the peak at its (capped) centre
    EXPECT_EQ(r[8], r[9]);
    g = {1, -2, 3, -1, 2, 0.5, -3, 2, -1, 3};
    const Bands mixed = autoEqResponse(g, 22050);
    EXPECT_EQ(mixed[8], mixed[9]);

    // The fit at that rate still finds a response for the capped bands.
    Bands gains{};
    computeAutoEq(gains, 22050, targetMinus({0, 0, 0, 0, 0, 0, 0, 0, -2, -2}), 1.0, nullptr, 0.0);
    for (double v : gains)
        EXPECT_LE(std::abs(v), 6.0);
    const Bands fitted = autoEqResponse(gains, 22050);
    EXPECT_EQ(fitted[8], fitted[9]);
}

TEST(AutoEq, BandsWithoutAMeasurementDriveNoChange)
{
    // An unmeasured band fits like a band whose level asks for what it would without that
    // measurement: a song band for no change at all, a reference band for the target's pull.
    const Bands measured = {-3, 1, 4, -2, 0, 5, -1, 2, -6, 3};
    const Bands ref = {2, -1, 5, 0, 1, 3, -2, 4, -9, -30};
    struct Case
    {
        const char* name;
        std::size_t band;
        bool songMissing, refMissing, withReference;
        double amount, blend;
    };
    const Case cases[] = {
        {"song band 9, no reference", 9, true, false, false, 1.0, 0.0},
        {"song band 8, with reference", 8, true, false, true, 0.5, 0.7},
        {"reference band 9", 9, false, true, true, 0.2, 0.7},
        {"reference band 9 at amount 0", 9, false, true, true, 0.0, 0.7},
        {"song and reference band 9", 9, true, true, true, 0.4, 1.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Bands song = measured, reference = ref, songStandIn = measured, refStandIn = ref;
        if (c.songMissing)
        {
            song[c.band] = kNoMeasurement;
            // No change wanted: on target, and a reference that agrees.
            songStandIn[c.band] = autoEqTarget[c.band];
            refStandIn[c.band] = autoEqTarget[c.band];
        }
        if (c.refMissing)
        {
            reference[c.band] = kNoMeasurement;
            if (!c.songMissing)
                refStandIn[c.band] = measured[c.band] + (autoEqTarget[c.band] - measured[c.band]) * c.amount;
        }
        Bands gains{}, expected{};
        computeAutoEq(gains, 22050, song, c.amount, c.withReference ? &reference : nullptr, c.blend);
        computeAutoEq(expected, 22050, songStandIn, c.amount, c.withReference ? &refStandIn : nullptr,
                      c.blend);
        for (std::size_t i = 0; i < 10; ++i)
            EXPECT_NEAR(gains[i], expected[i], 1e-12) << "band " << i;
        for (double g : gains)
            EXPECT_TRUE(std::isfinite(g));
    }
}

} // namespace vdr
