#include "Common.h"
#include "LoudnessMeter.h"
#include "MeterRuns.h"
#include "MusicLike.h"
#include "Signals.h"
#include "SongAnalyzer.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vdr
{

// The meter's private state, for the tests that pin it.
struct LoudnessMeterProbe
{
    static const Biquad& shelfL(const LoudnessMeter& m) { return m.shelfL; }
    static const Biquad& shelfR(const LoudnessMeter& m) { return m.shelfR; }
    static const Biquad& highPassL(const LoudnessMeter& m) { return m.highPassL; }
    static const Biquad& highPassR(const LoudnessMeter& m) { return m.highPassR; }
    static int32_t blockLength(const LoudnessMeter& m) { return m.blockLength; }
    static int32_t blockCount(const LoudnessMeter& m) { return m.blockCount; }
    static double blockSum(const LoudnessMeter& m) { return m.blockSum; }
    static int32_t blocksFilled(const LoudnessMeter& m) { return m.blocksFilled; }
    static double (&histCount(LoudnessMeter& m))[LoudnessMeter::kHistogramBins] { return m.histCount; }
    static double (&histEnergy(LoudnessMeter& m))[LoudnessMeter::kHistogramBins] { return m.histEnergy; }
};

namespace
{
struct Stereo
{
    std::vector<double> left, right;
};

// The meter is about 60 KB; keep it off the test's stack.
std::unique_ptr<LoudnessMeter> makeMeter(double fs)
{
    auto meter = std::make_unique<LoudnessMeter>();
    meter->reset(fs);
    return meter;
}

void feed(LoudnessMeter& meter, const Stereo& x, std::size_t from = 0, std::size_t to = SIZE_MAX)
{
    to = std::min(to, x.left.size());
    for (std::size_t i = from; i < to; ++i)
        meter.processSample(static_cast<float>(x.left[i]), static_cast<float>(x.right[i]));
}

int framesFor(double seconds, double fs)
{
    return static_cast<int>(nearest(seconds * fs));
}

// A phase-continuous sine whose level steps between segments (seconds, dBFS peak).
struct Segment
{
    double seconds;
    double dbfs;
};

std::vector<double> steppedSine(double hz, double fs, const std::vector<Segment>& segments)
{
    int total = 0;
    for (const auto& s : segments)
        total += framesFor(s.seconds, fs);
    std::vector<double> x = testsig::sine(hz, fs, total);
    std::size_t i = 0;
    for (const auto& s : segments)
    {
        const double gain = std::pow(10.0, s.dbfs / 20.0);
        for (int k = 0; k < framesFor(s.seconds, fs); ++k, ++i)
            x[i] *= gain;
    }
    return x;
}

double lufsOfMeanSquare(double meanSquare)
{
    return 10.0 * std::log10(meanSquare) - 0.691;
}
double meanSquareOfLufs(double lufs)
{
    return std::pow(10.0, (lufs + 0.691) / 10.0);
}
} // namespace

TEST(LoudnessMeter, KWeightingAt48kHzIsThePublishedDesign)
{
    const auto m = makeMeter(48000.0);
    // BS.1770 gives the 48-kHz sections to 14 decimals.
    constexpr double kTol = 1e-13;
    EXPECT_NEAR(LoudnessMeterProbe::shelfL(*m).b0, 1.53512485958697, kTol);
    EXPECT_NEAR(LoudnessMeterProbe::shelfL(*m).b1, -2.69169618940638, kTol);
    EXPECT_NEAR(LoudnessMeterProbe::shelfL(*m).b2, 1.19839281085285, kTol);
    EXPECT_NEAR(LoudnessMeterProbe::shelfL(*m).a1, -1.69065929318241, kTol);
    EXPECT_NEAR(LoudnessMeterProbe::shelfL(*m).a2, 0.73248077421585, kTol);
    EXPECT_EQ(LoudnessMeterProbe::highPassL(*m).b0, 1.0);
    EXPECT_EQ(LoudnessMeterProbe::highPassL(*m).b1, -2.0);
    EXPECT_EQ(LoudnessMeterProbe::highPassL(*m).b2, 1.0);
    EXPECT_NEAR(LoudnessMeterProbe::highPassL(*m).a1, -1.99004745483398, kTol);
    EXPECT_NEAR(LoudnessMeterProbe::highPassL(*m).a2, 0.99007225036621, kTol);
    const auto sameDesign = [](const Biquad& a, const Biquad& b)
    { return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2; };
    EXPECT_TRUE(sameDesign(LoudnessMeterProbe::shelfL(*m), LoudnessMeterProbe::shelfR(*m)));
    EXPECT_TRUE(sameDesign(LoudnessMeterProbe::highPassL(*m), LoudnessMeterProbe::highPassR(*m)));
}

TEST(LoudnessMeter, BlockLengthIsTheNearestTenthOfTheRate)
{
    struct Case
    {
        double fs;
        int blockLength;
    };
    // 25 Hz: 2.5 samples rounds away from zero; below 5 Hz the block is one sample.
    for (const Case c : {Case{44100, 4410}, Case{48000, 4800}, Case{88200, 8820}, Case{96000, 9600},
                         Case{25, 3}, Case{15, 2}, Case{4.9, 1}, Case{1, 1}})
    {
        EXPECT_EQ(LoudnessMeterProbe::blockLength(*makeMeter(c.fs)), c.blockLength) << c.fs;
    }
}

TEST(LoudnessMeter, UnresetMeterPassesThroughAt48kHz)
{
    const auto m = std::make_unique<LoudnessMeter>();
    EXPECT_EQ(m->sampleRate(), 48000.0);
    EXPECT_EQ(LoudnessMeterProbe::blockLength(*m), 4800);
    EXPECT_EQ(LoudnessMeterProbe::shelfL(*m).b0, 1.0);
    EXPECT_EQ(LoudnessMeterProbe::highPassR(*m).a2, 0.0);
    EXPECT_EQ(m->readout().momentaryLufs, -200.0);
    EXPECT_EQ(m->readout().shortTermLufs, -200.0);
    EXPECT_EQ(m->integratedLoudness(), -200.0);
}

TEST(LoudnessMeter, FullScale997HzSineReadsZeroLufsOnTwoChannelsAndMinus3OnOne)
{
    // At 96 kHz the prewarped design sits 0.017 dB lower at 997 Hz, so only the 48-kHz family is pinned.
    for (const double fs : {44100.0, 48000.0})
    {
        const auto sine = testsig::sine(997.0, fs, framesFor(5.0, fs));
        const std::vector<double> silence(sine.size(), 0.0);
        const auto both = makeMeter(fs);
        const auto one = makeMeter(fs);
        feed(*both, {sine, sine});
        feed(*one, {sine, silence});
        // The displayed two decimals: 0.00 and -3.01.
        EXPECT_NEAR(both->readout().momentaryLufs, 0.0, 0.005) << fs;
        EXPECT_NEAR(both->readout().shortTermLufs, 0.0, 0.005) << fs;
        EXPECT_NEAR(both->integratedLoudness(), 0.0, 0.005) << fs;
        EXPECT_NEAR(one->integratedLoudness(), -3.01, 0.005) << fs;
    }
}

TEST(LoudnessMeter, MomentaryStartsWithTheFourthBlock)
{
    const double fs = 48000.0;
    const auto sine = testsig::sine(997.0, fs, framesFor(1.0, fs), 0.5);
    const Stereo x{sine, sine};
    const auto m = makeMeter(fs);
    feed(*m, x, 0, 4 * 4800 - 1);
    EXPECT_EQ(LoudnessMeterProbe::blocksFilled(*m), 3);
    EXPECT_EQ(m->readout().blocks, 3u);
    EXPECT_EQ(m->readout().momentaryLufs, -200.0);
    EXPECT_EQ(m->readout().shortTermLufs, -200.0);
    EXPECT_EQ(m->integratedLoudness(), -200.0);
    feed(*m, x, 4 * 4800 - 1, 4 * 4800);
    EXPECT_NEAR(m->readout().momentaryLufs, 20.0 * std::log10(0.5), 0.01);
    // Four blocks are all there is, so the short-term window is the momentary one.
    EXPECT_EQ(m->readout().shortTermLufs, m->readout().momentaryLufs);
    EXPECT_NEAR(m->integratedLoudness(), m->readout().momentaryLufs, 0.02);
}

TEST(LoudnessMeter, ShortTermAveragesWhatHasBeenMeasuredUpToThreeSeconds)
{
    // One second of tone, then silence: the short-term window holds 10 loud blocks among 20 at
    // 2 s and among 30 at 3 s; at 4 s the tone has left the window.
    const double fs = 48000.0;
    const auto x = steppedSine(997.0, fs, {{1.0, -6.0}, {3.0, -300.0}});
    const auto m = makeMeter(fs);
    feed(*m, {x, x}, 0, framesFor(1.0, fs));
    const double toneLufs = m->readout().shortTermLufs;
    feed(*m, {x, x}, framesFor(1.0, fs), framesFor(2.0, fs));
    EXPECT_NEAR(m->readout().shortTermLufs, toneLufs + 10.0 * std::log10(10.0 / 20.0), 0.01);
    EXPECT_LT(m->readout().momentaryLufs, -250.0);
    feed(*m, {x, x}, framesFor(2.0, fs), framesFor(3.0, fs));
    EXPECT_NEAR(m->readout().shortTermLufs, toneLufs + 10.0 * std::log10(10.0 / 30.0), 0.01);
    feed(*m, {x, x}, framesFor(3.0, fs));
    // What is left is the filters' ring-out after the hard stop.
    EXPECT_LT(m->readout().shortTermLufs, toneLufs - 40.0);
    // Seven whole tone blocks and three that straddle the stop (3/4, 1/2, 1/4 of its energy);
    // the silence entered nothing.
    EXPECT_NEAR(m->integratedLoudness(), toneLufs + 10.0 * std::log10(8.5 / 10.0), 0.01);
}

TEST(LoudnessMeter, DigitalSilenceReadsTheFloorAndIsNotIntegrated)
{
    const auto m = makeMeter(48000.0);
    for (int i = 0; i < 4 * 4800; ++i)
        m->processSample(0.0f, 0.0f);
    EXPECT_DOUBLE_EQ(m->readout().momentaryLufs, -300.691);
    EXPECT_DOUBLE_EQ(m->readout().shortTermLufs, -300.691);
    EXPECT_EQ(m->integratedLoudness(), -200.0);
}

TEST(LoudnessMeter, AbsoluteGateAndTopBin)
{
    // Calibrate the 997-Hz sine once, then place stationary tones just either side of the gate and
    // of the top bin's lower edge (+5 LUFS). A stationary tone's blocks agree within 1e-3 LU.
    const double fs = 48000.0;
    const int frames = framesFor(2.0, fs);
    const auto unit = testsig::sine(997.0, fs, frames);
    const auto calib = makeMeter(fs);
    feed(*calib, {unit, unit});
    const double unitLufs = calib->integratedLoudness();

    struct Case
    {
        double lufs;
        int bin; // -1: not entered
    };
    for (const Case c : {Case{-70.01, -1}, Case{-69.99, 0}, Case{-49.99, 1000}, Case{4.99, 3749},
                         Case{5.01, 3750}, Case{30.0, 3750}})
    {
        const double gain = std::pow(10.0, (c.lufs - unitLufs) / 20.0);
        std::vector<double> x(unit);
        for (auto& v : x)
            v *= gain;
        const auto m = makeMeter(fs);
        feed(*m, {x, x});
        const double blocks = 20 - 3; // gating blocks in 2 s
        double entered = 0.0;
        for (double n : LoudnessMeterProbe::histCount(*m))
            entered += n;
        if (c.bin < 0)
        {
            EXPECT_EQ(entered, 0.0) << c.lufs;
            EXPECT_EQ(m->integratedLoudness(), -200.0) << c.lufs;
        }
        else
        {
            // The filters' onset can lift the first block a little; all others are in the bin.
            EXPECT_GE(LoudnessMeterProbe::histCount(*m)[c.bin], blocks - 1) << c.lufs;
            EXPECT_EQ(entered, blocks) << c.lufs;
            EXPECT_NEAR(m->integratedLoudness(), c.lufs, 0.005) << c.lufs;
        }
    }
}

TEST(LoudnessMeter, RelativeGateDropsBlocksTenLuUnderTheMean)
{
    // 10 s at level A, then 10 s at level B. Gating blocks: 97 at A, three mixed ones with
    // 3/4, 1/2 and 1/4 of A, then 97 at B. When B is more than 10 LU under the mean, only the
    // A blocks and the mixed ones count.
    const double fs = 48000.0;
    struct Case
    {
        double dbA, dbB;
        bool bGated;
    };
    // Ungated, the mean sits about 2.7 LU under A, so the gate falls about 12.7 LU under A.
    for (const Case c : {Case{-20.0, -35.0, true}, Case{-20.0, -28.0, false}, Case{-40.0, -52.0, false},
                         Case{-40.0, -53.5, true}})
    {
        const auto x = steppedSine(997.0, fs, {{10.0, c.dbA}, {10.0, c.dbB}});
        const auto m = makeMeter(fs);
        feed(*m, {x, x});
        const double energyA = meanSquareOfLufs(c.dbA); // 997 Hz at full scale is 0 LUFS
        const double energyB = meanSquareOfLufs(c.dbB);
        const double mixed = 1.5 * energyA + 1.5 * energyB;
        const double expected = c.bGated
                                    ? lufsOfMeanSquare((97.0 * energyA + mixed) / 100.0)
                                    : lufsOfMeanSquare((97.0 * energyA + mixed + 97.0 * energyB) / 197.0);
        EXPECT_NEAR(m->integratedLoudness(), expected, 0.01) << c.dbA << " " << c.dbB;
    }
}

TEST(LoudnessMeter, RelativeGateWorksAtBinResolution)
{
    // Two blocks written straight into the histogram: one at -20 LUFS (bin 2500) and one near
    // -32.79 LUFS, where the exact relative gate of the pair lies. The gate bin is 1860: a block in
    // it counts even 0.002 LU under the exact threshold; one bin lower it does not.
    const double energyA = meanSquareOfLufs(-20.0);
    struct Case
    {
        double lufsB;
        int binB;
        bool counted;
    };
    for (const Case c : {Case{-32.79, 1860, true}, Case{-32.81, 1859, false}})
    {
        const double energyB = meanSquareOfLufs(c.lufsB);
        const double exactGate = lufsOfMeanSquare((energyA + energyB) / 2.0) - 10.0;
        ASSERT_LT(c.lufsB, exactGate);
        ASSERT_EQ(std::floor((exactGate + 70.0) / 0.02), 1860.0);
        const auto m = makeMeter(48000.0);
        LoudnessMeterProbe::histCount(*m)[2500] = 1.0;
        LoudnessMeterProbe::histEnergy(*m)[2500] = energyA;
        LoudnessMeterProbe::histCount(*m)[c.binB] = 1.0;
        LoudnessMeterProbe::histEnergy(*m)[c.binB] = energyB;
        const double expected = c.counted ? lufsOfMeanSquare((energyA + energyB) / 2.0) : -20.0;
        EXPECT_NEAR(m->integratedLoudness(), expected, 1e-9) << c.lufsB;
    }
}

TEST(LoudnessMeter, ResetClearsEverythingButTheRate)
{
    const double fs = 44100.0;
    const auto noise = testsig::pinkNoise(framesFor(2.0, fs), 0.1, 7);
    const Stereo x{noise, noise};
    const auto fresh = makeMeter(fs);
    feed(*fresh, x);
    const auto reused = makeMeter(96000.0);
    feed(*reused, {testsig::pinkNoise(framesFor(3.0, 96000.0), 0.3, 1),
                   testsig::pinkNoise(framesFor(3.0, 96000.0), 0.3, 2)});
    reused->reset(fs);
    EXPECT_EQ(reused->readout().momentaryLufs, -200.0);
    EXPECT_EQ(reused->readout().shortTermLufs, -200.0);
    EXPECT_EQ(reused->integratedLoudness(), -200.0);
    feed(*reused, x);
    EXPECT_EQ(reused->readout().momentaryLufs, fresh->readout().momentaryLufs);
    EXPECT_EQ(reused->readout().shortTermLufs, fresh->readout().shortTermLufs);
    EXPECT_EQ(reused->integratedLoudness(), fresh->integratedLoudness());

    // Clearing at the current rate keeps the design.
    const Biquad shelf = LoudnessMeterProbe::shelfL(*reused);
    reused->reset(reused->sampleRate());
    EXPECT_EQ(LoudnessMeterProbe::shelfL(*reused).b0, shelf.b0);
    EXPECT_EQ(LoudnessMeterProbe::shelfL(*reused).a2, shelf.a2);
    EXPECT_EQ(LoudnessMeterProbe::shelfL(*reused).z1, 0.0);
    EXPECT_EQ(LoudnessMeterProbe::blocksFilled(*reused), 0);
    EXPECT_EQ(reused->readout().blocks, 0u);
}

TEST(LoudnessMeter, NonFiniteSamplesEnterAsSilence)
{
    const double fs = 48000.0;
    const auto sine = testsig::sine(997.0, fs, framesFor(2.0, fs), 0.5);
    Stereo dirty{sine, sine};
    Stereo zeroed{sine, sine};
    dirty.left[1000] = std::numeric_limits<double>::quiet_NaN();
    dirty.right[2000] = std::numeric_limits<double>::infinity();
    dirty.left[3000] = -std::numeric_limits<double>::infinity();
    zeroed.left[1000] = zeroed.right[2000] = zeroed.left[3000] = 0.0;

    const auto m = makeMeter(fs);
    const auto reference = makeMeter(fs);
    const auto clean = makeMeter(fs);
    feed(*m, dirty);
    feed(*reference, zeroed);
    feed(*clean, {sine, sine});
    EXPECT_TRUE(std::isfinite(m->readout().momentaryLufs));
    EXPECT_EQ(m->readout().momentaryLufs, reference->readout().momentaryLufs);
    EXPECT_EQ(m->integratedLoudness(), reference->integratedLoudness());
    // Once the damaged 100 ms have left the 400-ms window the reading is the clean one.
    EXPECT_NEAR(m->readout().momentaryLufs, clean->readout().momentaryLufs, 1e-9);
    EXPECT_NEAR(m->integratedLoudness(), clean->integratedLoudness(), 0.01);
}

// ---- cross-check against libebur128 -------------------------------------------------------

namespace
{
struct CrossCase
{
    const char* name;
    double fs;
    double nominalLufs; // what the signal is built to read; NAN when not known in advance
    Stereo (*make)(double fs);
};

Stereo mono(std::vector<double> x)
{
    return {x, x};
}

Stereo sineMinus23(double fs)
{
    return mono(steppedSine(1000.0, fs, {{20.0, -23.0}}));
}
Stereo sineMinus33(double fs)
{
    return mono(steppedSine(1000.0, fs, {{20.0, -33.0}}));
}
Stereo sineMinus10(double fs)
{
    return mono(steppedSine(440.0, fs, {{10.0, -10.0}}));
}
Stereo stepUpDown(double fs)
{
    return mono(steppedSine(1000.0, fs, {{10.0, -36.0}, {30.0, -23.0}, {10.0, -36.0}}));
}
Stereo stepThroughGate(double fs)
{
    return mono(
        steppedSine(1000.0, fs, {{10.0, -72.0}, {10.0, -36.0}, {20.0, -23.0}, {10.0, -36.0}, {10.0, -72.0}}));
}
// Segment ends off the 100-ms grid.
Stereo stepOffGrid(double fs)
{
    return mono(steppedSine(1000.0, fs, {{20.0, -26.0}, {20.1, -20.0}, {20.0, -26.0}}));
}
Stereo pinkStereo(double fs)
{
    const int n = framesFor(20.0, fs);
    return {testsig::pinkNoise(n, 0.05, 11), testsig::pinkNoise(n, 0.08, 12)};
}
Stereo pinkOneSide(double fs)
{
    const int n = framesFor(15.0, fs);
    return {testsig::pinkNoise(n, 0.2, 21), std::vector<double>(static_cast<std::size_t>(n), 0.0)};
}

const CrossCase kCrossCases[] = {
    {"sine -23 dBFS", 48000.0, -23.0, sineMinus23},
    {"sine -33 dBFS", 48000.0, -33.0, sineMinus33},
    {"sine -23 dBFS 44.1k", 44100.0, -23.0, sineMinus23},
    {"sine 440 Hz -10 dBFS 96k", 96000.0, NAN, sineMinus10},
    {"-36/-23/-36 steps", 48000.0, -23.0, stepUpDown},
    {"-72/-36/-23/-36/-72 steps", 48000.0, -23.0, stepThroughGate},
    {"-26/-20/-26 off the block grid", 48000.0, -23.0, stepOffGrid},
    {"pink noise stereo", 48000.0, NAN, pinkStereo},
    {"pink noise one channel 44.1k", 44100.0, NAN, pinkOneSide},
};

class LoudnessMeterVsLibebur128 : public ::testing::TestWithParam<CrossCase>
{
};
} // namespace

TEST_P(LoudnessMeterVsLibebur128, AgreesOnIntegratedMomentaryAndShortTerm)
{
    const CrossCase& c = GetParam();
    const Stereo x = c.make(c.fs);
    const std::size_t frames = x.left.size();
    std::vector<float> interleaved(2 * frames);
    for (std::size_t i = 0; i < frames; ++i)
    {
        interleaved[2 * i] = static_cast<float>(x.left[i]);
        interleaved[2 * i + 1] = static_cast<float>(x.right[i]);
    }

    ebur128_state* ref = ebur128_init(2, static_cast<unsigned long>(c.fs), EBUR128_MODE_S | EBUR128_MODE_I);
    ASSERT_NE(ref, nullptr);
    const auto m = makeMeter(c.fs);
    const std::size_t block = static_cast<std::size_t>(LoudnessMeterProbe::blockLength(*m));

    // Both meters update their gating blocks on the same 100-ms grid; libebur128 reads momentary
    // and short-term at any sample, so they are compared at our block ends only, and short-term
    // once 3 s exist (before that libebur128 averages zeros into its window).
    int compared = 0;
    for (std::size_t start = 0; start + block <= frames; start += block)
    {
        ASSERT_EQ(ebur128_add_frames_float(ref, interleaved.data() + 2 * start, block), EBUR128_SUCCESS);
        feed(*m, x, start, start + block);
        const std::size_t blocksDone = start / block + 1;
        if (blocksDone < 4) continue;
        double refMomentary = 0.0;
        ebur128_loudness_momentary(ref, &refMomentary);
        ASSERT_NEAR(m->readout().momentaryLufs, refMomentary, 1e-3) << c.name << " block " << blocksDone;
        if (blocksDone >= 30)
        {
            double refShortTerm = 0.0;
            ebur128_loudness_shortterm(ref, &refShortTerm);
            ASSERT_NEAR(m->readout().shortTermLufs, refShortTerm, 1e-3) << c.name << " block " << blocksDone;
        }
        ++compared;
    }
    EXPECT_GT(compared, 90);

    double refIntegrated = 0.0;
    ASSERT_EQ(ebur128_loudness_global(ref, &refIntegrated), EBUR128_SUCCESS);
    ebur128_destroy(&ref);
    EXPECT_NEAR(m->integratedLoudness(), refIntegrated, 0.02) << c.name;
    if (!std::isnan(c.nominalLufs))
    {
        EXPECT_NEAR(m->integratedLoudness(), c.nominalLufs, 0.1) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(GeneratedSignals, LoudnessMeterVsLibebur128, ::testing::ValuesIn(kCrossCases),
                         [](const ::testing::TestParamInfo<CrossCase>& info)
                         {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// The block forms keep processSample's operations, so every one of them ends in the same bits:
// processBlock, two meters in processBlocks, two meters paired in PairRun's four lanes (built
// here for the baseline processor), and the song analyser feeding a caller's meter beside its own
// (built for AVX where the processor has it).
TEST(LoudnessMeter, BlockFormsGiveTheBitsOfProcessSample)
{
    constexpr double fs = 44100.0;
    const testsig::StereoSignal s = testsig::musicLike(3.0, fs, testsig::punchyStyle());
    std::vector<float> left(s.left.begin(), s.left.end()), right(s.right.begin(), s.right.end());
    left[1000] = std::numeric_limits<float>::quiet_NaN(); // enters as silence in every form
    const int frames = static_cast<int>(left.size());

    auto reference = makeMeter(fs);
    for (int i = 0; i < frames; ++i)
        reference->processSample(left[i], right[i]);

    auto block = makeMeter(fs), firstOfTwo = makeMeter(fs), secondOfTwo = makeMeter(fs);
    auto firstOfPair = makeMeter(fs), secondOfPair = makeMeter(fs), besideAnalyser = makeMeter(fs);
    auto analyser = std::make_unique<SongAnalyzer>(fs, false);
    for (int start = 0, size = 1; start < frames; start += size, size = size * 3 % 5000 + 1)
    {
        const int n = std::min(size, frames - start);
        block->processBlock(&left[start], &right[start], n);
        LoudnessMeter::processBlocks(*firstOfTwo, &left[start], &right[start], *secondOfTwo, &left[start],
                                     &right[start], n);
        LoudnessMeter::PairRun pair(*firstOfPair, *secondOfPair);
        for (int i = start; i < start + n; ++i)
            pair.push(left[i], right[i]);
        pair.store();
        analyser->process(&left[start], &right[start], n, *besideAnalyser);
    }

    const auto same = [&](const LoudnessMeter& m, const char* form)
    {
        SCOPED_TRACE(form);
        EXPECT_EQ(m.integratedLoudness(), reference->integratedLoudness());
        EXPECT_EQ(m.readout().momentaryLufs, reference->readout().momentaryLufs);
        EXPECT_EQ(m.readout().shortTermLufs, reference->readout().shortTermLufs);
        EXPECT_EQ(LoudnessMeterProbe::blockSum(m), LoudnessMeterProbe::blockSum(*reference));
        EXPECT_EQ(LoudnessMeterProbe::blockCount(m), LoudnessMeterProbe::blockCount(*reference));
        EXPECT_EQ(LoudnessMeterProbe::highPassL(m).z1, LoudnessMeterProbe::highPassL(*reference).z1);
        EXPECT_EQ(LoudnessMeterProbe::highPassR(m).z2, LoudnessMeterProbe::highPassR(*reference).z2);
        EXPECT_EQ(LoudnessMeterProbe::shelfR(m).z1, LoudnessMeterProbe::shelfR(*reference).z1);
    };
    same(*block, "processBlock");
    same(*firstOfTwo, "processBlocks, first");
    same(*secondOfTwo, "processBlocks, second");
    same(*firstOfPair, "PairRun, first");
    same(*secondOfPair, "PairRun, second");
    same(*besideAnalyser, "beside the song analyser");
    EXPECT_EQ(analyser->report().lufs, reference->integratedLoudness());
}

} // namespace vdr
