#include "OutputStage.h"

#include "ChainProbe.h"
#include "Common.h"
#include "Fnv.h"
#include "KaiserSinc.h"
#include "MusicLike.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vdr
{

namespace
{
double toDb(double ratio)
{
    return 20.0 * std::log10(ratio);
}

struct Stage
{
    OutputStage output;
    Stage(double fs, const Tuning& t, const MasterParams& p)
    {
        output.prepare(fs, t);
        output.setParams(p, t);
    }
    // Runs the pair through the stage in place.
    void run(std::vector<double>& left, std::vector<double>& right)
    {
        for (std::size_t i = 0; i < left.size(); ++i)
            output.process(left[i], right[i]);
    }
    std::vector<double> runMono(const std::vector<double>& x)
    {
        std::vector<double> l = x, r = x;
        run(l, r);
        return l;
    }
};

Tuning oldForm()
{
    Tuning t = Tuning::samplePeakForm();
    t.oldOut = true;
    return t;
}

MasterParams withCeiling(double ceil)
{
    MasterParams p;
    p.ceil = ceil;
    return p;
}

double peakOf(const std::vector<double>& y, std::size_t from = 0)
{
    double peak = 0.0;
    for (std::size_t i = from; i < y.size(); ++i)
        peak = std::max(peak, std::fabs(y[i]));
    return peak;
}
} // namespace

TEST(OutputStage, LatencyOfBothForms)
{
    struct Case
    {
        double fs;
        bool old;
        int window, latency;
    };
    // default: W - 1 + 6 with W = nearest(0.02 ms fs); older: nearest(3 ms fs) + 23 + 6
    const Case cases[] = {
        {44100.0, false, 1, 6},       {48000.0, false, 1, 6},       {96000.0, false, 2, 7},
        {192000.0, false, 4, 9},      {44100.0, true, 1, 132 + 29}, {48000.0, true, 1, 144 + 29},
        {96000.0, true, 2, 288 + 29},
    };
    for (const Case& c : cases)
    {
        Stage s(c.fs, c.old ? oldForm() : Tuning::samplePeakForm(), withCeiling(-1.0));
        EXPECT_EQ(ChainProbe::outputLimiter(s.output).window, c.window) << c.fs;
        EXPECT_EQ(s.output.latency(), c.latency) << c.fs << " old " << c.old;
        // a quiet impulse peaks exactly latency() samples later
        const std::vector<double> y = s.runMono(testsig::impulse(600, 10, 0.1));
        const auto at = std::max_element(y.begin(), y.end(),
                                         [](double a, double b) { return std::fabs(a) < std::fabs(b); });
        EXPECT_EQ(at - y.begin(), 10 + c.latency) << c.fs << " old " << c.old;
        if (!c.old)
        {
            EXPECT_EQ(*at, 0.1);
        }
    }
}

TEST(OutputStage, WindowLengthFromTuning)
{
    struct Case
    {
        double fs, windowMs;
        int window;
    };
    const Case cases[] = {
        {48000.0, 0.0, 1}, // below 1 becomes 1
        {48000.0, 0.1, 5},
        {48000.0, 5.0, 48}, // at most nearest(fs / 1000)
        {44100.0, 5.0, 44},
    };
    for (const Case& c : cases)
    {
        Tuning t = Tuning::samplePeakForm();
        t.slLa = c.windowMs;
        Stage s(c.fs, t, withCeiling(-1.0));
        EXPECT_EQ(ChainProbe::outputLimiter(s.output).window, c.window) << c.fs << " " << c.windowMs;
        EXPECT_EQ(ChainProbe::outputLimiter(s.output).overDb.size(), static_cast<std::size_t>(c.window));
    }
}

TEST(OutputStage, LoneOverThenThreeEnvelopeRelease)
{
    // 48 kHz, W = 1: a sample 3 dB over leaves at the threshold six samples later; the reduction
    // then falls with 0.3 ms to 0.3 of it (0.9 dB), with 25 ms to 0.1 (0.3 dB), then with 300 ms.
    struct Point
    {
        int after;
        double reductionDb;
    };
    const Point points[] = {
        {0, 3.0},
        {10, 3.0 * std::exp(-10.0 / 14.4)},        // fast envelope
        {100, 0.9 * std::exp(-100.0 / 1200.0)},    // middle envelope
        {5000, 0.3 * std::exp(-5000.0 / 14400.0)}, // slow envelope
    };
    const double ceil = -1.0;
    const double thr = dbToGain(ceil - 0.15);
    const double carrier = 0.01;
    Stage s(48000.0, Tuning::samplePeakForm(), withCeiling(ceil));
    std::vector<double> x(6000, carrier);
    x[0] = thr * dbToGain(3.0);
    const std::vector<double> y = s.runMono(x);
    EXPECT_NEAR(y[6], thr, 2e-16);
    for (const Point& p : points)
    {
        const double applied =
            p.after == 0 ? y[6] / x[0] : y[static_cast<std::size_t>(6 + p.after)] / carrier;
        EXPECT_NEAR(toDb(applied), -p.reductionDb, 1e-9) << p.after;
    }
    EXPECT_NEAR(ChainProbe::outputLimiter(s.output).minGain, dbToGain(-3.0), 1e-12);
}

TEST(OutputStage, SamplesNeverPassTheLimiterThreshold)
{
    enum class Signal
    {
        Noise,
        ClippedSine,
        Impulses
    };
    struct Case
    {
        double fs;
        bool old;
    };
    const Case cases[] = {{48000.0, false}, {96000.0, false}, {192000.0, false}, {48000.0, true}};
    const double ceil = -1.0;
    const double thr = dbToGain(ceil - 0.15);
    for (const Case& c : cases)
        for (const Signal signal : {Signal::Noise, Signal::ClippedSine, Signal::Impulses})
        {
            const int n = 40000;
            std::vector<double> l, r;
            if (signal == Signal::Noise)
            {
                l = testsig::whiteNoise(n, 4.0, 1);
                r = testsig::whiteNoise(n, 2.0, 2);
            }
            else if (signal == Signal::ClippedSine)
            {
                l = testsig::sine(997.0, c.fs, n, 3.0);
                for (double& v : l)
                    v = std::clamp(v, -1.5, 1.5);
                r = testsig::sine(3001.0, c.fs, n, 1.3);
            }
            else
            {
                l = testsig::whiteNoise(n, 0.2, 3);
                r = l;
                for (int i = 100; i < n; i += 37 + (i % 13))
                    l[static_cast<std::size_t>(i)] = (i % 2 ? 5.0 : -2.0);
            }
            Stage s(c.fs, c.old ? oldForm() : Tuning::samplePeakForm(), withCeiling(ceil));
            s.run(l, r);
            const double peak = std::max(peakOf(l), peakOf(r));
            EXPECT_LE(peak, thr * (1.0 + 1e-9))
                << c.fs << " old " << c.old << " signal " << static_cast<int>(signal);
            const double minGain = c.old ? ChainProbe::oldOutputLimiter(s.output).minGain
                                         : ChainProbe::outputLimiter(s.output).minGain;
            // the limiter did work, not only the clamp (in the older form the clipper takes a share)
            EXPECT_LT(minGain, c.old ? 0.95 : 0.7)
                << c.fs << " old " << c.old << " signal " << static_cast<int>(signal);
        }
}

TEST(OutputStage, PreCompressorStaticCurve)
{
    // The detector is feed-forward, so its mean square for a steady tone is the same whatever the
    // target: measure it once, then place the target to put the tone x dB over it.
    const double fs = 48000.0;
    const std::vector<double> tone = testsig::sine(6000.0, fs, 48000, 0.1);
    MasterParams p = withCeiling(100.0);
    p.lvl = 49.0;
    Stage probe(fs, Tuning::samplePeakForm(), p);
    double msSum = 0.0;
    for (std::size_t i = 0; i < tone.size(); ++i)
    {
        double l = tone[i], r = tone[i];
        probe.output.process(l, r);
        if (i >= tone.size() - 4800) msSum += ChainProbe::levelMs(probe.output);
    }
    const double levelDb = 10.0 * std::log10(msSum / 4800.0 + 1e-12) - 0.691;

    struct Case
    {
        double overDb, reductionDb;
    };
    // 2:1 with a 4 dB knee: both branches give 1 dB at +2, the knee gives 0.25 dB at 0
    const Case cases[] = {{-2.0, 0.0}, {0.0, 0.25}, {2.0, 1.0}, {6.0, 3.0}};
    for (const Case& c : cases)
    {
        p.lvl = levelDb - c.overDb;
        Stage s(fs, Tuning::samplePeakForm(), p);
        const std::vector<double> y = s.runMono(tone);
        EXPECT_NEAR(ChainProbe::levelGr(s.output), c.reductionDb, 0.01) << c.overDb;
        EXPECT_NEAR(ChainProbe::levelGrMax(s.output), c.reductionDb, 0.01) << c.overDb;
        EXPECT_NEAR(toDb(peakOf(y, y.size() - 480) / 0.1), -c.reductionDb, 0.02) << c.overDb;
    }
}

TEST(OutputStage, PreCompressorOffLeavesItsMeterAtZero)
{
    struct Case
    {
        bool old;
        double lvl;
    };
    const Case cases[] = {{false, 100.0}, {false, 50.0}, {true, -30.0}}; // the older form never runs it
    for (const Case& c : cases)
    {
        MasterParams p = withCeiling(100.0);
        p.lvl = c.lvl;
        Stage s(48000.0, c.old ? oldForm() : Tuning::samplePeakForm(), p);
        s.runMono(testsig::whiteNoise(10000, 0.9, 4));
        EXPECT_FALSE(ChainProbe::levelOn(s.output));
        EXPECT_EQ(ChainProbe::levelGrMax(s.output), 0.0);
        EXPECT_EQ(ChainProbe::outputLimiter(s.output).minGain, 1.0);
    }
}

TEST(OutputStage, TruePeakSwitchCatchesInterSampleOvers)
{
    // A full-scale fs/4 sine at 45 degrees: samples at 0.7071, true-peak estimate up to 0.98065,
    // either side of the limit at -1.15 dBFS (0.876). Only the true-peak switch limits it, by up to
    // 20 log10(0.98065) + 1.15 = 0.98 dB.
    const double fs = 48000.0;
    const std::vector<double> x = testsig::sine(fs / 4.0, fs, 4800, 1.0, kPi / 4.0);
    Stage samplePeak(fs, Tuning::samplePeakForm(), withCeiling(-1.0));
    const std::vector<double> ySample = samplePeak.runMono(x);
    EXPECT_EQ(ChainProbe::outputLimiter(samplePeak.output).minGain, 1.0);
    EXPECT_NEAR(peakOf(ySample), std::sqrt(0.5), 1e-9);

    Tuning tp = Tuning::samplePeakForm();
    tp.tp = true;
    Stage truePeak(fs, tp, withCeiling(-1.0));
    const std::vector<double> onset(x.begin(), x.begin() + 2400), steady(x.begin() + 2400, x.end());
    truePeak.runMono(onset);
    ChainProbe::outputLimiter(truePeak.output).minGain =
        1.0; // re-armed past the onset, as the meter reader does
    const std::vector<double> yTrue = truePeak.runMono(steady);
    EXPECT_NEAR(toDb(ChainProbe::outputLimiter(truePeak.output).minGain), -(toDb(0.98065) + 1.15), 0.001);
    // the estimate alternates with 0.556 on the pushes between, so the fast envelope ripples
    EXPECT_LT(toDb(peakOf(yTrue) / std::sqrt(0.5)), -0.9);
}

TEST(OutputStage, FinalClampMapsNaNToSilence)
{
    // A plain min/max clamp turns NaN into -outputClamp, a full-scale DC step.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (const bool old : {false, true})
    {
        MasterParams p = withCeiling(-1.0);
        p.clip = false;
        Stage s(48000.0, old ? oldForm() : Tuning::samplePeakForm(), p);
        Stage reference(48000.0, old ? oldForm() : Tuning::samplePeakForm(), p);
        std::vector<double> x = testsig::sine(440.0, 48000.0, 2000, 0.1);
        const std::vector<double> clean = reference.runMono(x);
        x[100] = nan;
        const std::vector<double> y = s.runMono(x);
        const std::size_t at = 100 + static_cast<std::size_t>(s.output.latency());
        EXPECT_EQ(y[at], 0.0) << "old " << old;
        for (std::size_t i = 0; i < y.size(); ++i)
        {
            ASSERT_TRUE(std::isfinite(y[i])) << i;
            ASSERT_NE(std::fabs(y[i]), ChainProbe::outputClamp(s.output)) << i;
        }
        // once the NaN has left the rings, the signal carries on unharmed
        EXPECT_EQ(y.back(), clean.back()) << "old " << old;
    }
}

TEST(OutputStage, CeilingOffPassesLoudSignalsUntouched)
{
    Stage s(48000.0, Tuning::samplePeakForm(), withCeiling(100.0));
    EXPECT_EQ(ChainProbe::outputClamp(s.output), 1e9);
    EXPECT_FALSE(ChainProbe::outputLimiter(s.output).enabled);
    EXPECT_FALSE(ChainProbe::oldOutputLimiter(s.output).enabled);
    const std::vector<double> x = testsig::whiteNoise(1000, 50.0, 8);
    const std::vector<double> y = s.runMono(x);
    for (std::size_t i = 6; i < x.size(); ++i)
        ASSERT_EQ(y[i], x[i - 6]);
}

TEST(OutputStage, ClipperSwitchNeedsEveryCondition)
{
    struct Case
    {
        double ceil;
        bool ai, clip, noClip, old, on;
    };
    const Case cases[] = {
        {-1.0, true, true, false, true, true},
        {100.0, true, true, false, true, false},
        {-1.0, false, true, false, true, false},
        {-1.0, true, false, false, true, false},
        {-1.0, true, true, true, true, false},
        {-1.0, true, true, false, false, false}, // never in the default form
    };
    for (const Case& c : cases)
    {
        Tuning t = Tuning::samplePeakForm();
        t.oldOut = c.old;
        t.noClip = c.noClip;
        MasterParams p = withCeiling(c.ceil);
        p.ai = c.ai;
        p.clip = c.clip;
        Stage s(48000.0, t, p);
        EXPECT_EQ(ChainProbe::clipOn(s.output), c.on);
    }
}

TEST(OutputStage, FullBandClipperCurve)
{
    // clipLevel 10^(-0.5/20) = 0.944 with the ceiling at -1 dB; knee point 0.89 of it.
    Tuning t = oldForm();
    t.fullClip = true;
    Stage s(48000.0, t, withCeiling(-1.0));
    OutputStage& o = s.output;
    const double level = ChainProbe::clipLevel(o);
    const double kneePoint = ChainProbe::clipKnee(o) * level;
    EXPECT_NEAR(level, dbToGain(-0.5), 1e-15);
    for (const double v : {0.0, 0.3, -0.5 * kneePoint, kneePoint, -kneePoint})
        EXPECT_EQ(ChainProbe::clipSample(o, v, ChainProbe::clipSplitL(o)), v);
    EXPECT_EQ(ChainProbe::clipErrorEnergy(o), 0.0);
    double previous = kneePoint;
    for (const double v : {1.001 * kneePoint, level, 1.5 * level, 2.0 * level})
    {
        const double out = ChainProbe::clipSample(o, v, ChainProbe::clipSplitL(o));
        EXPECT_GT(out, previous) << v;
        EXPECT_LT(out, level) << v;
        EXPECT_EQ(ChainProbe::clipSample(o, -v, ChainProbe::clipSplitL(o)), -out);
        previous = out;
    }
    // tanh rounds to 1 in double far above the knee, so there the clip level itself is reached
    for (const double v : {10.0 * level, 1e6})
        EXPECT_LE(ChainProbe::clipSample(o, v, ChainProbe::clipSplitL(o)), level);
    EXPECT_GT(ChainProbe::clipErrorEnergy(o), 0.0);
    EXPECT_EQ(ChainProbe::clipSplitL(o).z1, 0.0); // the split never ran
    EXPECT_EQ(ChainProbe::clipSplitL(o).z2, 0.0);
}

TEST(OutputStage, SplitClipperShapesOnlyTheHighBand)
{
    // The knee point is 0.89 x 0.944 = 0.84. A 20 Hz tone at 0.9 sits in the low band and passes
    // the split clipper; the full-band clipper and a 3 kHz tone of that level are clipped.
    struct Case
    {
        double hz, amplitude;
        bool fullBand, clipped;
    };
    const Case cases[] = {
        {20.0, 0.9, false, false},
        {20.0, 0.9, true, true},
        {3000.0, 0.9, false, true},
        {3000.0, 0.8, false, false},
    };
    for (const Case& c : cases)
    {
        Tuning t = oldForm();
        t.fullClip = c.fullBand;
        Stage s(48000.0, t, withCeiling(-1.0));
        s.runMono(testsig::sine(c.hz, 48000.0, 24000, c.amplitude));
        // unclipped, only the rounding of low + (v - low) shows in the error sum
        const double ratio = ChainProbe::clipErrorEnergy(s.output) / ChainProbe::clipOutputEnergy(s.output);
        if (c.clipped)
            EXPECT_GT(ratio, 1e-7) << c.hz << " " << c.fullBand;
        else
            EXPECT_LT(ratio, 1e-20) << c.hz << " " << c.fullBand;
        EXPECT_EQ(ChainProbe::clipSplitL(s.output).z1 != 0.0, !c.fullBand);
    }
}

TEST(OutputStage, ResetClearsHistoryButNotClipperSums)
{
    Stage s(48000.0, oldForm(), withCeiling(-1.0));
    const std::vector<double> x = testsig::whiteNoise(3000, 2.0, 6);
    const std::vector<double> first = s.runMono(x);
    const double errorEnergy = ChainProbe::clipErrorEnergy(s.output);
    EXPECT_GT(errorEnergy, 0.0);
    s.output.reset();
    EXPECT_EQ(ChainProbe::clipErrorEnergy(s.output), errorEnergy);
    ChainProbe::clipErrorEnergy(s.output) = ChainProbe::clipOutputEnergy(s.output) = 0.0;
    EXPECT_EQ(s.runMono(x), first);
    EXPECT_EQ(ChainProbe::clipErrorEnergy(s.output), errorEnergy);
}

} // namespace vdr

namespace vdr
{

namespace
{
// The true peak of y under a 16x reconstruction (a Kaiser-windowed sinc over 32 samples), finer
// than either detector.
double reconstructedPeak(const std::vector<double>& y)
{
    constexpr int kPoints = 16, kSpan = 32;
    const std::vector<double> h = kaiserSinc(kPoints * kSpan + 1, 0.5 * kPoints * kSpan, 1.0 / kPoints, 10.0);
    double peak = peakOf(y);
    for (std::size_t n = kSpan; n < y.size(); ++n)
        for (int p = 1; p < kPoints; ++p)
        {
            double v = 0.0, sum = 0.0;
            for (int i = 0; i < kSpan; ++i)
            {
                v += h[static_cast<std::size_t>(kPoints * i + p)] * y[n - static_cast<std::size_t>(i)];
                sum += h[static_cast<std::size_t>(kPoints * i + p)];
            }
            peak = std::max(peak, std::fabs(v / sum));
        }
    return peak;
}
} // namespace

// Full-scale tones up to 0.35 of the rate at phases that fall between the four points: the eight
// points hold the limit (-1.15 dBFS under a -1 ceiling) within 0.03 dB where the four points let
// peaks through up to 0.11 dB over it. The same bits on every instruction-set level.
TEST(OutputStage, FineTruePeakDetectionHoldsPeaksThatFourPointsMiss)
{
    const double fs = 48000.0;
    Tuning plain = Tuning::samplePeakForm();
    plain.tp = true;
    plain.slLa = 1.0;
    Tuning fine = plain;
    fine.tpFine = true;
    double worstPlain = -200.0, worstFine = -200.0;
    testhash::Fnv hash;
    for (const double f : {0.2, 0.3, 0.35})
        for (const double phase : {0.0, 0.3, 0.7, 1.1})
        {
            const std::vector<double> x = testsig::sine(f * fs, fs, 4800, 1.0, phase);
            Stage a(fs, plain, withCeiling(-1.0)), b(fs, fine, withCeiling(-1.0));
            const std::vector<double> ya = a.runMono(x), yb = b.runMono(x);
            for (const double v : yb)
                hash.add(v);
            // Past the onset, which the limiter meets without warning.
            const std::vector<double> steadyA(ya.begin() + 2400, ya.end()),
                steadyB(yb.begin() + 2400, yb.end());
            const double plainDb = toDb(reconstructedPeak(steadyA)),
                         fineDb = toDb(reconstructedPeak(steadyB));
            worstPlain = std::max(worstPlain, plainDb);
            worstFine = std::max(worstFine, fineDb);
        }
    EXPECT_LE(worstFine, -1.12);
    EXPECT_GT(worstPlain, -1.05);
    EXPECT_EQ(hash.h, 1597063649209894788ull);
}

// The finer detection gives the bits it gave frame by frame with its plain scalar estimator, in
// every block size: a hot song through the pre-compressor and the 1 ms limiter under a -1 ceiling,
// then -3, then none; one NaN and one infinity on the way. Pinned by the hash of every output
// sample and the meters.
TEST(OutputStage, FineDetectionReproducesItsRecordedOutputInEveryBlockSize)
{
    const double fs = 48000.0;
    Tuning fine;
    fine.tp = fine.tpFine = true;
    fine.slLa = 1.0;
    testsig::MusicStyle style = testsig::hotStyle();
    style.gain *= 2.0;
    const testsig::StereoSignal song = testsig::musicLike(1.5, fs, style);
    const int frames = static_cast<int>(song.left.size());
    std::vector<double> input(2 * static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
    {
        input[2 * static_cast<std::size_t>(i)] = song.left[static_cast<std::size_t>(i)];
        input[2 * static_cast<std::size_t>(i) + 1] = song.right[static_cast<std::size_t>(i)];
    }
    input[2 * 20000] = std::numeric_limits<double>::quiet_NaN();
    input[2 * 50000 + 1] = std::numeric_limits<double>::infinity();
    MasterParams first = withCeiling(-1.0);
    first.lvl = -10.0;
    MasterParams second = first, third = first;
    second.ceil = -3.0;
    third.ceil = kOff;
    for (const int blockSize : {1, 37, 256, 4096})
    {
        Stage stage(fs, fine, first);
        std::vector<double> x = input;
        testhash::Fnv hash;
        for (int start = 0; start < frames; start += blockSize)
        {
            if (start >= frames / 3 && start - blockSize < frames / 3) stage.output.setParams(second, fine);
            if (start >= 2 * frames / 3 && start - blockSize < 2 * frames / 3)
                stage.output.setParams(third, fine);
            const int m = std::min(blockSize, frames - start);
            if (blockSize == 1)
                stage.output.process(x[2 * static_cast<std::size_t>(start)],
                                     x[2 * static_cast<std::size_t>(start) + 1]);
            else
                stage.output.processBlock(x.data() + 2 * start, m);
        }
        for (const double v : x)
            hash.add(v);
        const OutputMeters meters = stage.output.takeMeters();
        hash.add(meters.levelGrMaxDb);
        hash.add(meters.limiterMinGain);
        EXPECT_EQ(hash.h, 17530705660859542977ull) << "blocks of " << blockSize;
        EXPECT_LT(meters.limiterMinGain, 0.9) << "the limiter works";
    }
}

} // namespace vdr
