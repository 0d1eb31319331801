#include "DynamicsStage.h"

#include "ChainProbe.h"
#include "Common.h"
#include "OnePole.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace vdr
{

namespace
{
constexpr double kFs2 = 96000.0; // the 2x rate of a 48 kHz chain

double toDb(double ratio)
{
    return 20.0 * std::log10(ratio);
}

// A limiter with the 48 kHz mainLimiter sizes: D = 192, A = 193, Wn = 481.
LookaheadLimiter mainSizedLimiter(double thresholdDb, double kneeDb)
{
    LookaheadLimiter limiter;
    limiter.prepare(192, 288);
    limiter.configure(thresholdDb, kneeDb, onePoleCoefficientGuarded(0.080, kFs2));
    return limiter;
}

// Runs a mono signal through the limiter with peak detection on the signal itself.
std::vector<double> runLimiter(LookaheadLimiter& limiter, const std::vector<double>& x)
{
    std::vector<double> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        double l = x[i], r = -x[i];
        limiter.process(limiter.targetGain(std::fabs(x[i])), l, r);
        y[i] = l;
    }
    return y;
}

// Runs a stereo-identical signal through the stage; returns the left output.
std::vector<double> runStage(DynamicsStage& stage, const std::vector<double>& x)
{
    std::vector<double> y(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        double l = x[i], r = x[i];
        stage.process(l, r);
        y[i] = l;
    }
    return y;
}

double peakFrom(const std::vector<double>& y, std::size_t from)
{
    double peak = 0.0;
    for (std::size_t i = from; i < y.size(); ++i)
        peak = std::max(peak, std::fabs(y[i]));
    return peak;
}

// Amplitude of the hz component over the second half of y (one DFT bin, whole periods).
double toneAmplitude(const std::vector<double>& y, double hz, double fs)
{
    const std::size_t n = y.size() / 2;
    double re = 0.0, im = 0.0;
    for (std::size_t i = y.size() - n; i < y.size(); ++i)
    {
        const double w = 2.0 * kPi * hz * static_cast<double>(i) / fs;
        re += y[i] * std::cos(w);
        im += y[i] * std::sin(w);
    }
    return 2.0 * std::hypot(re, im) / static_cast<double>(n);
}

struct Stage
{
    DynamicsStage dynamics;
    Stage(const MasterParams& p, const Tuning& t)
    {
        dynamics.prepare(kFs2, t);
        dynamics.setParams(p, t, kFs2);
    }
};

MasterParams withThreshold(double thr, bool ai = true)
{
    MasterParams p;
    p.thr = thr;
    p.ai = ai;
    return p;
}
} // namespace

// --- target gain -------------------------------------------------------------------------------

TEST(LookaheadLimiterTargetGain, KneesAndGuards)
{
    struct Case
    {
        double thresholdDb, kneeDb, peak, expected;
    };
    const double thr = dbToGain(-6.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {100.0, 3.0, 1e6, 1.0},      // disabled
        {-6.0, 0.0, 1e-13, 1.0},     // silence floor
        {-6.0, 0.0, 2.0 * thr, 0.5}, // hard: threshold / peak
        {-6.0, 0.0, 0.999 * thr, 1.0},
        {-6.0, 3.0, thr * dbToGain(-1.5), 1.0},           // bottom of the knee
        {-6.0, 3.0, thr, dbToGain(-0.375)},               // (1.5)^2 / 6 dB at the threshold
        {-6.0, 3.0, thr * dbToGain(1.5), dbToGain(-1.5)}, // top of the knee meets full reduction
        {-6.0, 3.0, thr * dbToGain(6.0), dbToGain(-6.0)},
        {-6.0, 3.0, nan, 1.0},
        {-6.0, 0.0, nan, 1.0},
    };
    for (const Case& c : cases)
    {
        LookaheadLimiter limiter = mainSizedLimiter(c.thresholdDb, c.kneeDb);
        EXPECT_NEAR(limiter.targetGain(c.peak), c.expected, 1e-12)
            << c.thresholdDb << " " << c.kneeDb << " " << c.peak;
    }
}

// --- limiter core --------------------------------------------------------------------------------

TEST(LookaheadLimiter, LoneSampleRampsHoldsAndReleases)
{
    // One loud sample at n over a quiet carrier: the applied gain ramps down linearly over the A
    // outputs ending with that sample (D samples later), holds Wn - A + 1 outputs, then releases.
    struct Case
    {
        double kneeDb, overDb, expectedGain;
        bool exact;
    };
    const Case cases[] = {
        {0.0, toDb(2.0), 0.5, true},       // twice the threshold leaves at exactly half
        {1.0, 6.0, dbToGain(-6.0), false}, // above the knee: full reduction
    };
    const double thresholdDb = -6.0;
    const double thr = dbToGain(thresholdDb);
    const double carrier = 0.01;
    const int n = 2000;
    for (const Case& c : cases)
    {
        LookaheadLimiter limiter = mainSizedLimiter(thresholdDb, c.kneeDb);
        const int D = limiter.delay, A = limiter.average, Wn = limiter.window;
        std::vector<double> x(4000, carrier);
        x[n] = thr * dbToGain(c.overDb);
        const std::vector<double> y = runLimiter(limiter, x);
        const double depth = 1.0 - c.expectedGain;
        auto applied = [&](int i)
        { return y[static_cast<std::size_t>(i)] / x[static_cast<std::size_t>(i - D)]; };

        if (c.exact)
            EXPECT_EQ(y[n + D], thr);
        else
            EXPECT_NEAR(y[n + D], x[n] * c.expectedGain, 1e-12);
        EXPECT_EQ(applied(n - 1), 1.0);
        for (int k = 0; k < A; ++k)
            EXPECT_NEAR(applied(n + k), 1.0 - depth * (k + 1) / A, 1e-12) << "ramp step " << k;
        for (int k = D; k < Wn; ++k)
            EXPECT_NEAR(applied(n + k), c.expectedGain, 1e-12) << "hold step " << k;
        EXPECT_GT(applied(n + Wn), c.expectedGain + 1e-9); // one release step, box-averaged
        EXPECT_NEAR(limiter.minGain, c.expectedGain, 1e-12);
    }
}

TEST(LookaheadLimiter, EqualTargetsHoldFromTheNewest)
{
    const double thr = dbToGain(-6.0);
    LookaheadLimiter limiter = mainSizedLimiter(-6.0, 0.0);
    const int Wn = limiter.window, D = limiter.delay;
    std::vector<double> x(3000, 0.01);
    const int first = 1000, second = 1040;
    x[first] = x[second] = 2.0 * thr;
    const std::vector<double> y = runLimiter(limiter, x);
    auto applied = [&](int i) { return y[static_cast<std::size_t>(i)] / x[static_cast<std::size_t>(i - D)]; };
    EXPECT_EQ(applied(second + Wn - 1), 0.5);
    EXPECT_GT(applied(second + Wn), 0.5);
}

TEST(LookaheadLimiter, LoudNoiseNeverPassesTheThreshold)
{
    const double thresholdDb = -3.0;
    const double thr = dbToGain(thresholdDb);
    for (const double kneeDb : {0.0, 1.0, 3.0})
    {
        LookaheadLimiter limiter = mainSizedLimiter(thresholdDb, kneeDb);
        std::vector<double> x = testsig::whiteNoise(60000, 3.0, 11);
        // bursts of isolated spikes between quieter stretches
        for (std::size_t i = 20000; i < 40000; ++i)
            x[i] *= (i % 997 == 0) ? 3.0 : 0.1;
        const std::vector<double> y = runLimiter(limiter, x);
        EXPECT_LE(peakFrom(y, 0), thr * (1.0 + 1e-12)) << "knee " << kneeDb;
        EXPECT_LT(limiter.minGain, 0.5) << "knee " << kneeDb; // it did limit
    }
}

TEST(LookaheadLimiter, DisabledIsAPureDelay)
{
    LookaheadLimiter limiter = mainSizedLimiter(100.0, 1.0);
    const std::vector<double> x = testsig::whiteNoise(5000, 100.0, 3);
    const std::vector<double> y = runLimiter(limiter, x);
    for (std::size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(y[i], i < 192 ? 0.0 : x[i - 192]) << i;
    EXPECT_EQ(limiter.gain, 1.0);
    EXPECT_EQ(limiter.minGain, 1.0);
}

TEST(LookaheadLimiter, BoxSumIsExactEvery4096Samples)
{
    LookaheadLimiter limiter = mainSizedLimiter(-20.0, 1.0);
    const std::vector<double> x = testsig::whiteNoise(8192, 1.0, 5);
    std::vector<double> head(x.begin(), x.begin() + 4096), rest(x.begin() + 4096, x.end());
    for (const auto* part : {&head, &rest})
    {
        runLimiter(limiter, *part);
        ASSERT_EQ(limiter.count % 4096, 0);
        double sum = 0.0;
        for (const double g : limiter.boxRing)
            sum += g;
        EXPECT_EQ(limiter.boxSum, sum);
        EXPECT_LT(sum, limiter.average); // the ring holds real gains, not the reset ones
    }
}

TEST(LookaheadLimiter, ResetRestoresThePreparedState)
{
    LookaheadLimiter limiter = mainSizedLimiter(-20.0, 1.0);
    const std::vector<double> x = testsig::whiteNoise(3000, 1.0, 9);
    const std::vector<double> first = runLimiter(limiter, x);
    limiter.reset();
    EXPECT_EQ(limiter.boxSum, 193.0);
    EXPECT_EQ(limiter.head, limiter.tail);
    EXPECT_EQ(runLimiter(limiter, x), first);
}

// --- the stage -----------------------------------------------------------------------------------

TEST(DynamicsStage, LimiterSizesFollowTheRate)
{
    struct Case
    {
        double fs;
        int d, mainWindow, lowWindow;
    };
    // D = nearest(0.002 fs2) made even; Wn = D + 1 + nearest(0.003 fs2), low hold 10 ms
    const Case cases[] = {
        {44100.0, 176, 176 + 1 + 265, 176 + 1 + 882},
        {48000.0, 192, 481, 1153},
        {96000.0, 384, 384 + 1 + 576, 384 + 1 + 1920},
        {4000.0, 16, 16 + 1 + 24, 16 + 1 + 80},
        {400.0, 2, 2 + 1 + 2, 2 + 1 + 8}, // nearest(1.6) = 2, the floor
    };
    for (const Case& c : cases)
    {
        DynamicsStage stage;
        stage.prepare(2.0 * c.fs, Tuning{});
        EXPECT_EQ(stage.delay(), c.d) << c.fs;
        for (const LookaheadLimiter* l : {&ChainProbe::mainLimiter(stage), &ChainProbe::lowLimiter(stage),
                                          &ChainProbe::highLimiter(stage)})
        {
            EXPECT_EQ(l->delay, c.d);
            EXPECT_EQ(l->average, c.d + 1);
        }
        EXPECT_EQ(ChainProbe::mainLimiter(stage).window, c.mainWindow) << c.fs;
        EXPECT_EQ(ChainProbe::highLimiter(stage).window, c.mainWindow) << c.fs;
        EXPECT_EQ(ChainProbe::lowLimiter(stage).window, c.lowWindow) << c.fs;
    }
}

TEST(DynamicsStage, ModeSettingsFromParamsAndTuning)
{
    Tuning t;
    t.loOff = -2.0;
    t.hiOff = 1.0;
    Stage ai(withThreshold(-4.0, true), t);
    EXPECT_EQ(ChainProbe::mainLimiter(ai.dynamics).knee, 1.0);
    EXPECT_EQ(ChainProbe::mainLimiter(ai.dynamics).releaseCoef, onePoleCoefficientGuarded(0.008, kFs2));
    EXPECT_EQ(ChainProbe::lowLimiter(ai.dynamics).thresholdDb, -6.0);
    EXPECT_EQ(ChainProbe::lowLimiter(ai.dynamics).releaseCoef, onePoleCoefficientGuarded(0.040, kFs2));
    EXPECT_EQ(ChainProbe::highLimiter(ai.dynamics).thresholdDb, -3.0);
    EXPECT_EQ(ChainProbe::highLimiter(ai.dynamics).releaseCoef,
              ChainProbe::mainLimiter(ai.dynamics).releaseCoef);
    Stage clean(withThreshold(-4.0, false), t);
    EXPECT_EQ(ChainProbe::mainLimiter(clean.dynamics).knee, 3.0);
    EXPECT_EQ(ChainProbe::mainLimiter(clean.dynamics).releaseCoef, onePoleCoefficientGuarded(0.080, kFs2));

    t.soft = true;
    EXPECT_TRUE(ChainProbe::softMode(Stage(withThreshold(-4.0), t).dynamics));
    EXPECT_FALSE(ChainProbe::softMode(Stage(withThreshold(100.0), t).dynamics)); // soft needs a threshold
    EXPECT_EQ(ChainProbe::softLow(Stage(withThreshold(-4.0), t).dynamics).attack,
              onePoleCoefficient(0.009, kFs2));
    EXPECT_EQ(ChainProbe::softLow(Stage(withThreshold(-4.0), t).dynamics).release,
              onePoleCoefficient(0.240, kFs2));
}

TEST(DynamicsStage, OffThresholdOnlyDelays)
{
    for (const bool multiband : {false, true})
    {
        Tuning t;
        t.mb = multiband;
        Stage s(withThreshold(100.0), t);
        const std::vector<double> x = testsig::impulse(1000, 10, 0.7);
        const std::vector<double> y = runStage(s.dynamics, x);
        if (!multiband)
        {
            for (std::size_t i = 0; i < x.size(); ++i)
                ASSERT_EQ(y[i], i < 192 ? 0.0 : x[i - 192]);
        }
        else
        {
            // the split sums to an all-pass: nothing before the delay, energy kept
            for (std::size_t i = 0; i < 192 + 10; ++i)
                ASSERT_EQ(y[i], 0.0);
            double energy = 0.0;
            for (const double v : y)
                energy += v * v;
            EXPECT_NEAR(energy, 0.49, 1e-3);
        }
        EXPECT_EQ(ChainProbe::mainLimiter(s.dynamics).minGain, 1.0);
    }
}

TEST(DynamicsStage, DetectorShelfLetsLowPeaksThroughByItsAttenuation)
{
    // Kept as designed: the default detector hears the lows through a -2.5 dB shelf at 150 Hz, so
    // a steady low tone leaves above the threshold by the shelf's attenuation at its frequency
    // (2.48 dB at 20 Hz, 2.31 dB at 60 Hz, 2.5 dB towards DC); highs stay at the threshold.
    struct Case
    {
        double hz, overDb;
    };
    const Case cases[] = {{20.0, 2.482}, {60.0, 2.308}, {150.0, 1.250}, {5000.0, 0.001}};
    const double thresholdDb = -6.0;
    for (const bool ai : {true, false})
        for (const Case& c : cases)
        {
            Stage s(withThreshold(thresholdDb, ai), Tuning{});
            const int n = static_cast<int>(kFs2);
            const std::vector<double> y = runStage(s.dynamics, testsig::sine(c.hz, kFs2, n, 2.0));
            EXPECT_NEAR(toDb(peakFrom(y, n / 2) / dbToGain(thresholdDb)), c.overDb, 0.002)
                << c.hz << " Hz, ai " << ai;
        }
}

TEST(DynamicsStage, MultibandLimitsEachBandOnItsOwn)
{
    // A loud 40 Hz tone under a quiet 3 kHz tone: multiband limits the low band (without the
    // detector shelf, so it lands at the threshold) and leaves the high tone at its level, where the
    // single limiter pulls the whole signal down and lets the lows pass by the shelf.
    const double thresholdDb = -6.0;
    const int n = 2 * static_cast<int>(kFs2);
    std::vector<double> low = testsig::sine(40.0, kFs2, n, 2.0);
    const std::vector<double> high = testsig::sine(3000.0, kFs2, n, 0.05);
    for (std::size_t i = 0; i < low.size(); ++i)
        low[i] += high[i];

    Tuning mb;
    mb.mb = true;
    Stage multiband(withThreshold(thresholdDb), mb);
    const std::vector<double> yMb = runStage(multiband.dynamics, low);
    Stage single(withThreshold(thresholdDb), Tuning{});
    const std::vector<double> ySingle = runStage(single.dynamics, low);

    EXPECT_NEAR(toDb(toneAmplitude(yMb, 3000.0, kFs2) / 0.05), 0.0, 0.05);
    EXPECT_LT(toDb(toneAmplitude(ySingle, 3000.0, kFs2) / 0.05), -4.0);
    EXPECT_NEAR(toDb(toneAmplitude(yMb, 40.0, kFs2) / dbToGain(thresholdDb)), 0.0, 0.3);
    EXPECT_GT(toDb(peakFrom(ySingle, n / 2) / dbToGain(thresholdDb)), 2.0);
}

TEST(DynamicsStage, SoftModeStaticCurve)
{
    // DC passes the crossover's low band whole, so the output settles at level x gain.
    struct Case
    {
        double kneeDb, levelOverDb, gainDb;
    };
    const Case cases[] = {
        {0.0, -0.01, 0.0}, // hard knee: nothing below the threshold
        {0.0, 6.0, -4.0},  // ratio 3: 2/3 of the excess
        {12.0, -6.0, 0.0}, // bottom of the knee
        {12.0, -0.01, -(2.0 / 3.0) * 5.99 * 5.99 / 24.0},
        {12.0, 6.0, -4.0}, // top of the knee meets the slope
        {12.0, 12.0, -8.0},
    };
    const double thresholdDb = -10.0;
    for (const Case& c : cases)
    {
        Tuning t;
        t.soft = true;
        t.mb = true; // soft mode wins
        t.sKnee = c.kneeDb;
        t.sRel = 5.0; // recovers quickly from the overshoot of the split's step response
        Stage s(withThreshold(thresholdDb), t);
        const double level = dbToGain(thresholdDb + c.levelOverDb);
        const std::vector<double> y =
            runStage(s.dynamics, std::vector<double>(static_cast<std::size_t>(kFs2), level));
        EXPECT_TRUE(std::isfinite(ChainProbe::softLow(s.dynamics).env));
        EXPECT_NEAR(toDb(y.back() / level), c.gainDb, 1e-6) << c.kneeDb << " " << c.levelOverDb;
    }
}

TEST(DynamicsStage, SoftModeKeepsTheLookAheadDelay)
{
    // The chain reports one latency for every mode, so soft mode passes the look-ahead line at unity.
    Tuning t;
    t.soft = true;
    Stage s(withThreshold(-10.0), t);
    const int d = s.dynamics.delay();
    const std::vector<double> y = runStage(s.dynamics, testsig::impulse(d + 50, 0, 0.1));
    for (int i = 0; i < d; ++i)
        ASSERT_EQ(y[static_cast<std::size_t>(i)], 0.0) << i;
    EXPECT_NE(y[static_cast<std::size_t>(d)], 0.0);
    EXPECT_EQ(ChainProbe::mainLimiter(s.dynamics).minGain, 1.0);
}

} // namespace vdr
