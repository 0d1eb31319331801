#include "Biquad.h"
#include "KaiserSinc.h"
#include "Maths.h"
#include "OnePole.h"
#include "Oversampler2x.h"
#include "Signals.h"
#include "TruePeakEstimator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace vdr
{

namespace
{
constexpr double kFs = 48000.0; // Hz

// Magnitude of the section's transfer function at hz, in dB.
double responseDb(const Biquad& f, double hz, double fs)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / fs);
    const std::complex<double> z2 = z1 * z1;
    const std::complex<double> h = (f.b0 + f.b1 * z1 + f.b2 * z2) / (1.0 + f.a1 * z1 + f.a2 * z2);
    return 20.0 * std::log10(std::abs(h));
}

// Tap k of the true-peak FIR, read back from the estimator's polyphase table.
double truePeakTap(const TruePeakEstimator& e, int k)
{
    return e.phase[static_cast<std::size_t>(k % 4)][static_cast<std::size_t>(k / 4)] / 4.0;
}
} // namespace

// ---- FIR designs ---------------------------------------------------------------------------

TEST(FirDesign, TapsAndBesselValues)
{
    const Oversampler2x os;
    const TruePeakEstimator tp;
    struct Case
    {
        const char* what;
        double value;
        double expected;
    };
    const Case cases[] = {
        {"h[23]", os.h[23], 0.460003409},
        {"h[22]", os.h[22], 0.313278821},
        {"h[24]", os.h[24], 0.313278821},
        {"h[21]", os.h[21], 0.0383288777},
        {"h[25]", os.h[25], 0.0383288777},
        {"h[0]", os.h[0], 1.22576876e-05},
        {"h[46]", os.h[46], 1.22576876e-05},
        {"t[23]", truePeakTap(tp, 23), 0.22929772},
        {"t[24]", truePeakTap(tp, 24), 0.22929772},
        {"t[22]", truePeakTap(tp, 22), 0.186943739},
        {"t[25]", truePeakTap(tp, 25), 0.186943739},
        {"t[0]", truePeakTap(tp, 0), -3.15988113e-05},
        {"t[47]", truePeakTap(tp, 47), -3.15988113e-05},
        {"I0(9)", besselI0(9.0), 1093.588355},
        {"I0(8)", besselI0(8.0), 427.5641157},
    };
    // The expected values carry nine or ten significant digits.
    for (const Case& c : cases)
        EXPECT_NEAR(c.value, c.expected, 1e-8 * std::fabs(c.expected)) << c.what;
}

TEST(FirDesign, TapsAreSymmetricAndSumToOne)
{
    const Oversampler2x os;
    const TruePeakEstimator tp;
    for (int n = 0; n < Oversampler2x::kTaps; ++n)
        EXPECT_EQ(os.h[n], os.h[46 - n]) << n;
    for (int k = 0; k < TruePeakEstimator::kTaps; ++k)
        EXPECT_EQ(truePeakTap(tp, k), truePeakTap(tp, 47 - k)) << k;
    EXPECT_NEAR(std::accumulate(os.h.begin(), os.h.end(), 0.0), 1.0, 1e-14);
    double tSum = 0.0;
    for (int k = 0; k < TruePeakEstimator::kTaps; ++k)
        tSum += truePeakTap(tp, k);
    EXPECT_NEAR(tSum, 1.0, 1e-14);
}

TEST(FirDesign, PhasesPassConstantsWithUnitGain)
{
    const Oversampler2x os;
    const TruePeakEstimator tp;
    EXPECT_EQ(os.phaseB[23], 0.0);
    for (int j = 0; j < 23; ++j)
        EXPECT_EQ(os.phaseB[j], 2.0 * os.h[2 * j + 1]) << j;
    // Each half of the 47 taps carries about half the sum: the two upsampler phases pass a
    // constant with gain 1 to within 6e-6, the four estimator phases to within 2e-5.
    EXPECT_NEAR(std::accumulate(os.phaseA.begin(), os.phaseA.end(), 0.0), 1.0, 6e-6);
    EXPECT_NEAR(std::accumulate(os.phaseB.begin(), os.phaseB.end(), 0.0), 1.0, 6e-6);
    for (int p = 0; p < TruePeakEstimator::kPhases; ++p)
    {
        const auto& ph = tp.phase[static_cast<std::size_t>(p)];
        EXPECT_NEAR(std::accumulate(ph.begin(), ph.end(), 0.0), 1.0, 2e-5) << "phase " << p;
    }
}

// ---- Biquad ----------------------------------------------------------------------------------

TEST(Biquad, StepIsTheDifferenceEquation)
{
    Biquad f;
    f.setPeaking(700.0, kFs, 0.9, 5.0);
    const auto x = testsig::whiteNoise(400, 1.0, 7);
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (double in : x)
    {
        const double expected = f.b0 * in + f.b1 * x1 + f.b2 * x2 - f.a1 * y1 - f.a2 * y2;
        const double y = f.process(in);
        ASSERT_NEAR(y, expected, 1e-12);
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
    }
}

TEST(Biquad, IdentityPassesInputAndKeepsZeroState)
{
    Biquad f;
    f.setLowPass(500.0, kFs, 0.7071);
    f.setIdentity();
    for (double x : {0.25, -1.0, 3.5e6, -7.5e-9, 0.0, 1.0})
    {
        EXPECT_EQ(f.process(x), x);
        EXPECT_EQ(f.z1, 0.0);
        EXPECT_EQ(f.z2, 0.0);
    }
}

TEST(Biquad, ResponseAtDesignFrequency)
{
    using Design = std::function<void(Biquad&)>;
    struct Case
    {
        const char* shape;
        Design design;
        double hz;       // where the response is read
        double expectDb; // response there
    };
    // Cookbook facts: peaking reaches its gain at f0, a shelf reaches half its gain at f0 and the
    // full gain at DC (low) or Nyquist (high), a Q 0.7071 low- or high-pass is 20 log10(0.7071)
    // = -3.0103 dB at f0, and the band-pass is 0 dB at its centre.
    const Case cases[] = {
        {"peaking +6", [](Biquad& f) { f.setPeaking(1000.0, kFs, 1.4, 6.0); }, 1000.0, 6.0},
        {"peaking -4.5", [](Biquad& f) { f.setPeaking(250.0, kFs, 0.873, -4.5); }, 250.0, -4.5},
        {"low shelf +4 at f0", [](Biquad& f) { f.setLowShelf(60.0, kFs, 0.7, 4.0); }, 60.0, 2.0},
        {"low shelf +4 at DC", [](Biquad& f) { f.setLowShelf(60.0, kFs, 0.7, 4.0); }, 0.0, 4.0},
        {"low shelf -3 at f0", [](Biquad& f) { f.setLowShelf(150.0, kFs, 0.6, -3.0); }, 150.0, -1.5},
        {"high shelf +2 at f0", [](Biquad& f) { f.setHighShelf(8500.0, kFs, 0.7, 2.0); }, 8500.0, 1.0},
        {"high shelf +2 at Nyquist", [](Biquad& f) { f.setHighShelf(8500.0, kFs, 0.7, 2.0); }, kFs / 2.0,
         2.0},
        {"low-pass", [](Biquad& f) { f.setLowPass(120.0, kFs, 0.7071); }, 120.0, -3.0103},
        {"high-pass", [](Biquad& f) { f.setHighPass(38.0, kFs, 0.7071); }, 38.0, -3.0103},
        {"band-pass", [](Biquad& f) { f.setBandPass(60.0, kFs, 4.0); }, 60.0, 0.0},
        {"all-pass", [](Biquad& f) { f.setAllPass(180.0, kFs, 0.6); }, 2500.0, 0.0},
    };
    for (const Case& c : cases)
    {
        Biquad f;
        c.design(f);
        EXPECT_NEAR(responseDb(f, c.hz, kFs), c.expectDb, 1e-4) << c.shape;
    }
}

TEST(Biquad, ZeroGainShapesAreTransparent)
{
    using Design = std::function<void(Biquad&)>;
    const std::pair<const char*, Design> designs[] = {
        {"peaking", [](Biquad& f) { f.setPeaking(1000.0, kFs, 1.4, 0.0); }},
        {"low shelf", [](Biquad& f) { f.setLowShelf(69.0, kFs, 0.8, 0.0); }},
        {"high shelf", [](Biquad& f) { f.setHighShelf(13600.0, kFs, 0.8, 0.0); }},
    };
    const auto x = testsig::whiteNoise(256, 1.0, 3);
    for (const auto& [shape, design] : designs)
    {
        Biquad f;
        design(f);
        for (double hz : {20.0, 69.0, 1000.0, 13600.0, 23000.0})
            EXPECT_NEAR(responseDb(f, hz, kFs), 0.0, 1e-9) << shape << " at " << hz;
        for (double in : x)
            ASSERT_NEAR(f.process(in), in, 1e-12) << shape;
    }
}

TEST(Biquad, RedesignKeepsState)
{
    using Design = std::function<void(Biquad&)>;
    const Design designs[] = {
        [](Biquad& f) { f.setLowPass(3000.0, kFs, 0.7071); },
        [](Biquad& f) { f.setHighPass(40.0, kFs, 0.5412); },
        [](Biquad& f) { f.setBandPass(300.0, kFs, 4.0); },
        [](Biquad& f) { f.setAllPass(180.0, kFs, 0.6); },
        [](Biquad& f) { f.setPeaking(2000.0, kFs, 1.4, -3.0); },
        [](Biquad& f) { f.setLowShelf(60.0, kFs, 0.7, 5.0); },
        [](Biquad& f) { f.setHighShelf(9000.0, kFs, 0.7, 2.0); },
        [](Biquad& f) { f.setIdentity(); },
    };
    for (std::size_t i = 0; i < std::size(designs); ++i)
    {
        Biquad f;
        f.setPeaking(500.0, kFs, 1.0, 6.0);
        for (double in : testsig::whiteNoise(64, 1.0, 11))
            f.process(in);
        const double z1 = f.z1, z2 = f.z2;
        ASSERT_NE(z1, 0.0);
        ASSERT_NE(z2, 0.0);
        designs[i](f);
        EXPECT_EQ(f.z1, z1) << "design " << i;
        EXPECT_EQ(f.z2, z2) << "design " << i;
    }
}

// ---- one-pole helpers -----------------------------------------------------------------------

TEST(OnePole, FollowerAndDecayReachOneOverEAfterTheTimeConstant)
{
    const double seconds = 0.01, fs = 96000.0;
    const int n = 960; // T fs samples
    const double c = onePoleCoefficient(seconds, fs);
    const double d = decayFactor(seconds, fs);
    double y = 0.0, decay = 1.0;
    for (int i = 0; i < n; ++i)
    {
        y += c * (1.0 - y);
        decay *= d;
    }
    EXPECT_NEAR(y, 1.0 - std::exp(-1.0), 1e-12);
    EXPECT_NEAR(decay, std::exp(-1.0), 1e-12);
}

TEST(OnePole, GuardedFormNeverExceedsOneMinusInverseE)
{
    struct Case
    {
        double seconds, fs, expected;
    };
    const double cap = 1.0 - std::exp(-1.0);
    const Case cases[] = {
        {0.08, 96000.0, 1.0 - std::exp(-1.0 / 7680.0)}, // T fs > 1: the plain form
        {1.0 / 48000.0, 48000.0, cap},                  // T fs = 1: exponent -1 both ways
        {0.5 / 48000.0, 48000.0, cap},                  // T fs = 0.5: the plain form would give 1 - e^-2
        {0.0, 48000.0, cap},                            // the plain form would give 1
        {-0.01, 48000.0, cap},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(onePoleCoefficientGuarded(c.seconds, c.fs), c.expected, 1e-15) << c.seconds * c.fs;
    EXPECT_EQ(onePoleCoefficientGuarded(0.08, 96000.0), onePoleCoefficient(0.08, 96000.0));
}

// ---- Oversampler2x ----------------------------------------------------------------------------

TEST(Oversampler2x, ImpulseIsTheEvenPhaseOfTheFilterSquared)
{
    Oversampler2x os;
    // Dirty the rings first: reset must bring the object back to its initial state.
    for (double in : testsig::whiteNoise(100, 1.0, 5))
    {
        double aL, aR, bL, bR, l, r;
        os.upsample(in, -in, aL, aR, bL, bR);
        os.downsample(aL, aR, bL, bR, l, r);
    }
    os.reset();

    // Zero-stuffing and h give 2 h at the 2x rate; h again and the even phase give 2 (h*h)[2n].
    std::vector<double> hh(2 * Oversampler2x::kTaps - 1, 0.0);
    for (int i = 0; i < Oversampler2x::kTaps; ++i)
        for (int j = 0; j < Oversampler2x::kTaps; ++j)
            hh[static_cast<std::size_t>(i + j)] += os.h[i] * os.h[j];

    int peakAt = -1;
    double peak = 0.0;
    for (int n = 0; n < 60; ++n)
    {
        double aL, aR, bL, bR, l, r;
        os.upsample(n == 0 ? 1.0 : 0.0, n == 0 ? -0.5 : 0.0, aL, aR, bL, bR);
        os.downsample(aL, aR, bL, bR, l, r);
        const double expected =
            2 * n < static_cast<int>(hh.size()) ? 2.0 * hh[static_cast<std::size_t>(2 * n)] : 0.0;
        EXPECT_NEAR(l, expected, 1e-15) << n;
        EXPECT_NEAR(r, -0.5 * expected, 1e-15) << n;
        if (std::fabs(l) > peak)
        {
            peak = std::fabs(l);
            peakAt = n;
        }
    }
    EXPECT_EQ(peakAt, 23);
}

TEST(Oversampler2x, ConstantSettlesToItself)
{
    Oversampler2x os;
    double aL = 0, aR = 0, bL = 0, bR = 0, l = 0, r = 0;
    for (int n = 0; n < 100; ++n)
    {
        os.upsample(1.0, -0.25, aL, aR, bL, bR);
        os.downsample(aL, aR, bL, bR, l, r);
    }
    // The 2x frames are off by the phase sums (within 6e-6); the decimator averages them out.
    EXPECT_NEAR(aL, 1.0, 6e-6);
    EXPECT_NEAR(bL, 1.0, 6e-6);
    EXPECT_NEAR(l, 1.0, 1e-9);
    EXPECT_NEAR(r, -0.25, 1e-9);
}

// ---- TruePeakEstimator ------------------------------------------------------------------------

TEST(TruePeakEstimator, LoneSampleGivesTheInterpolatedSequence)
{
    // Estimates on the push of the sample and the 11 pushes after it (five decimals).
    const double expected[12] = {0.00082, 0.00367, 0.01733, 0.05501, 0.14952, 0.91719,
                                 0.91719, 0.14952, 0.05501, 0.01733, 0.00367, 0.00082};
    for (int channel = 0; channel < 2; ++channel)
    {
        TruePeakEstimator tp;
        for (int n = 0; n < 20; ++n)
        {
            const double x = n == 0 ? 1.0 : 0.0;
            const double estimate = channel == 0 ? tp.push(x, 0.0) : tp.push(0.0, -x);
            if (n < 12)
                EXPECT_NEAR(estimate, expected[n], 5e-6) << "channel " << channel << " push " << n;
            else
                EXPECT_EQ(estimate, 0.0) << "channel " << channel << " push " << n;
        }
    }
}

TEST(TruePeakEstimator, ConstantOneSettlesAboveOne)
{
    TruePeakEstimator tp;
    double estimate = 0.0;
    for (int n = 0; n < 30; ++n)
        estimate = tp.push(1.0, 1.0);
    EXPECT_NEAR(estimate, 1.000015, 1e-6);
    tp.reset();
    EXPECT_NEAR(tp.push(1.0, 0.0), 0.00082, 5e-6); // reset clears the rings: a fresh lone sample
}

TEST(TruePeakEstimator, QuarterRateSineDependsOnPhase)
{
    // A sine at fs/4 is seen at 16 points per cycle, 22.5 degrees apart. When a sample lies on
    // the crest (0 degrees) or the crest lies midway between samples (45 degrees) the nearest
    // interpolated point misses the crest by 11.25 degrees, so the estimate is about
    // cos(11.25 deg) = 0.981; when an interpolated point falls on the crest (11.25 degrees) it is
    // the filter's gain at fs/4, 0.99997.
    struct Case
    {
        double phaseDeg, samplePeak, estimate;
    };
    const Case cases[] = {
        {0.0, 1.0, 0.98077},
        {45.0, 0.70711, 0.98065},
        {11.25, 0.98079, 0.99997},
    };
    for (const Case& c : cases)
    {
        TruePeakEstimator tp;
        const auto x = testsig::sine(kFs / 4.0, kFs, 200, 1.0, c.phaseDeg * kPi / 180.0);
        double estimate = 0.0, samplePeak = 0.0;
        for (int n = 0; n < 200; ++n)
        {
            const double e = tp.push(x[static_cast<std::size_t>(n)], x[static_cast<std::size_t>(n)]);
            if (n < 100) continue; // settled
            estimate = std::max(estimate, e);
            samplePeak = std::max(samplePeak, std::fabs(x[static_cast<std::size_t>(n)]));
        }
        EXPECT_NEAR(samplePeak, c.samplePeak, 1e-5) << c.phaseDeg;
        EXPECT_NEAR(estimate, c.estimate, 1e-5) << c.phaseDeg;
    }
}

} // namespace vdr
