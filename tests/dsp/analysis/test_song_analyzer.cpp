#include "SongAnalyzer.h"

#include <cmath>
#include <limits>
#include <vector>

#include "Common.h"
#include "LoudnessMeter.h"
#include "Signals.h"

#include <gtest/gtest.h>

namespace vdr
{

namespace
{
constexpr double kFs = 48000.0;

struct Stereo
{
    std::vector<float> left, right;
    std::size_t frames() const { return left.size(); }
    void append(const std::vector<float>& l, const std::vector<float>& r)
    {
        left.insert(left.end(), l.begin(), l.end());
        right.insert(right.end(), r.begin(), r.end());
    }
};

Stereo mono(const std::vector<float>& x)
{
    return {x, x};
}

SongMeasures analyse(const Stereo& s, double fs, bool withSpectrum, int blockFrames = 4096)
{
    SongAnalyzer analyzer(fs, withSpectrum);
    for (std::size_t start = 0; start < s.frames(); start += static_cast<std::size_t>(blockFrames))
    {
        const int n = static_cast<int>(
            std::min<std::size_t>(static_cast<std::size_t>(blockFrames), s.frames() - start));
        analyzer.process(s.left.data() + start, s.right.data() + start, n);
    }
    return analyzer.report();
}

// A 1 kHz square wave at 48 kHz: every 10-ms window holds ten whole periods of constant
// magnitude, so each window's mean square is exactly the amplitude squared.
std::vector<float> square(double seconds, double levelDb)
{
    const int frames = static_cast<int>(std::lround(seconds * kFs));
    const float amplitude = levelDb <= -200.0 ? 0.0f : static_cast<float>(std::pow(10.0, levelDb / 20.0));
    std::vector<float> x(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i)
        x[static_cast<std::size_t>(i)] = (i % 48) < 24 ? amplitude : -amplitude;
    return x;
}

struct Segment
{
    double seconds, levelDb; // levelDb -300 for digital silence
};

Stereo squareSong(std::initializer_list<Segment> segments)
{
    Stereo s;
    for (const Segment& seg : segments)
    {
        const std::vector<float> x = square(seg.seconds, seg.levelDb);
        s.append(x, x);
    }
    return s;
}

std::vector<float> scaled(std::vector<float> x, double gain)
{
    for (float& v : x)
        v = static_cast<float>(v * gain);
    return x;
}

void expectIdentical(const SongMeasures& a, const SongMeasures& b, bool compareSecs = true)
{
    EXPECT_EQ(a.valid, b.valid);
    EXPECT_EQ(a.lufs, b.lufs);
    EXPECT_EQ(a.crest, b.crest);
    EXPECT_EQ(a.lra, b.lra);
    EXPECT_EQ(a.pump, b.pump);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.asym, b.asym);
    EXPECT_EQ(a.loudRms, b.loudRms);
    EXPECT_EQ(a.pkSpread, b.pkSpread);
    if (compareSecs)
    {
        EXPECT_EQ(a.secs, b.secs);
    }
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_EQ(a.spec[i], b.spec[i]) << "band " << i;
    EXPECT_EQ(a.hasSpec, b.hasSpec);
}

void expectOnlyLoudnessAndLength(const SongMeasures& m, double lufs, double secs)
{
    EXPECT_FALSE(m.valid);
    EXPECT_EQ(m.lufs, lufs);
    EXPECT_EQ(m.loudRms, -200.0);
    EXPECT_DOUBLE_EQ(m.secs, secs);
    EXPECT_EQ(m.crest, 0.0);
    EXPECT_EQ(m.lra, 0.0);
    EXPECT_EQ(m.pump, 0.0);
    EXPECT_EQ(m.width, 0.0);
    EXPECT_EQ(m.asym, 0.0);
    EXPECT_EQ(m.pkSpread, 0.0);
    for (double v : m.spec)
        EXPECT_EQ(v, 0.0);
    EXPECT_FALSE(m.hasSpec);
}
} // namespace

TEST(SongAnalyzer, DigitalSilenceIsInvalid)
{
    for (int frames : {0, 100, 5 * 48000, 3 * 65536})
    {
        SCOPED_TRACE(frames);
        const std::vector<float> zeros(static_cast<std::size_t>(frames), 0.0f);
        expectOnlyLoudnessAndLength(analyse(mono(zeros), kFs, true), -200.0, frames / kFs);
    }
}

TEST(SongAnalyzer, NeedsOneHundredSoundingWindows)
{
    for (int windows : {99, 100})
    {
        SCOPED_TRACE(windows);
        Stereo s = mono(square(windows * 0.01, -6.0));
        const std::vector<float> rest(static_cast<std::size_t>(3 * 48000) - s.frames(), 0.0f);
        s.append(rest, rest);
        const SongMeasures m = analyse(s, kFs, false);
        EXPECT_GT(m.lufs, -69.0);
        EXPECT_EQ(m.valid, windows == 100);
    }
}

TEST(SongAnalyzer, NeedsMinus69Lufs)
{
    const std::vector<float> tone = testsig::toFloat(testsig::sine(997.0, kFs, 5 * 48000, 0.1));
    const double reference = analyse(mono(tone), kFs, false).lufs;
    for (double lufs : {-69.5, -68.5})
    {
        SCOPED_TRACE(lufs);
        const SongMeasures m =
            analyse(mono(scaled(tone, std::pow(10.0, (lufs - reference) / 20.0))), kFs, false);
        EXPECT_NEAR(m.lufs, lufs, 0.02);
        EXPECT_EQ(m.valid, lufs > -69.0);
        if (!m.valid) expectOnlyLoudnessAndLength(m, m.lufs, 5.0);
    }
}

TEST(SongAnalyzer, Width)
{
    const std::vector<float> a = testsig::toFloat(testsig::whiteNoise(10 * 48000, 0.3, 1));
    const std::vector<float> b = testsig::toFloat(testsig::whiteNoise(10 * 48000, 0.3, 2));
    struct Case
    {
        const char* name;
        Stereo song;
        double width, tol;
    };
    const Case cases[] = {
        {"left = right", {a, a}, 0.0, 0.0},
        {"left = -right", {a, scaled(a, -1.0)}, 100.0, 0.0},
        // Independent channels of equal power: mid and side carry the same energy.
        {"independent", {a, b}, 100.0 * std::sqrt(0.5), 0.5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(analyse(c.song, kFs, false).width, c.width, c.tol);
    }
}

TEST(SongAnalyzer, PeakMeasures)
{
    const int frames = 5 * 48000;
    std::vector<float> positive = testsig::toFloat(testsig::sine(997.0, kFs, frames, 0.5));
    for (float& v : positive)
        v = std::abs(v);
    const std::vector<float> sine = testsig::toFloat(testsig::sine(997.0, kFs, frames, 0.5));
    struct Case
    {
        const char* name;
        std::vector<float> x;
        double crest, pkSpread, asym;
    };
    const Case cases[] = {
        {"square", square(5.0, -6.0), 0.0, 0.0, 0.0},
        {"sine", sine, 10.0 * std::log10(2.0), 0.0, 0.0},
        // Never negative: every negative peak is 0, floored at 1e-30 (-600 dB).
        {"rectified sine", positive, 10.0 * std::log10(2.0), 0.0, 20.0 * std::log10(0.5) + 600.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SongMeasures m = analyse(mono(c.x), kFs, false);
        ASSERT_TRUE(m.valid);
        EXPECT_NEAR(m.crest, c.crest, 0.01);
        EXPECT_NEAR(m.pkSpread, c.pkSpread, 0.01);
        EXPECT_NEAR(m.asym, c.asym, 0.01);
    }
}

TEST(SongAnalyzer, LoudestSection)
{
    struct Case
    {
        const char* name;
        Stereo song;
        double loudRms;
    };
    const Case cases[] = {
        // Fewer than 2000 windows: the whole song is the section.
        {"short song", squareSong({{5, -10}, {5, -20}}), 10.0 * std::log10((0.1 + 0.01) / 2.0)},
        {"loud 20 s at the end", squareSong({{10, -20}, {20, -10}}), -10.0},
        {"loud 20 s inside", squareSong({{4, -20}, {20, -10}, {7, -30}}), -10.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(analyse(c.song, kFs, false).loudRms, c.loudRms, 1e-6);
    }
}

TEST(SongAnalyzer, LoudestSectionTieKeepsTheEarliest)
{
    // Two 20-s sections with bit-identical window levels but different peaks: a square at 0.25
    // (crest 0 dB) and pulses of 0.5 on every fourth sample (the same mean square, crest 6 dB).
    // Whichever comes first decides crest.
    const int frames = 20 * 48000;
    std::vector<float> pulses(static_cast<std::size_t>(frames), 0.0f);
    for (int i = 0; i < frames; i += 4)
        pulses[static_cast<std::size_t>(i)] = (i / 4) % 2 ? -0.5f : 0.5f;
    const std::vector<float> flat = square(20.0, 20.0 * std::log10(0.25));
    const std::vector<float> gap = square(2.0, -30.0);

    for (bool squareFirst : {true, false})
    {
        SCOPED_TRACE(squareFirst);
        Stereo s;
        s.append(squareFirst ? flat : pulses, squareFirst ? flat : pulses);
        s.append(gap, gap);
        s.append(squareFirst ? pulses : flat, squareFirst ? pulses : flat);
        const SongMeasures m = analyse(s, kFs, false);
        EXPECT_NEAR(m.loudRms, 20.0 * std::log10(0.25), 1e-9);
        EXPECT_NEAR(m.crest, squareFirst ? 0.0 : 20.0 * std::log10(2.0), 1e-9);
    }
}

TEST(SongAnalyzer, LoudnessRange)
{
    struct Case
    {
        const char* name;
        Stereo song;
        double lra;
    };
    const Case cases[] = {
        {"299 windows", squareSong({{1.49, -20}, {1.5, -10}}), 0.0},
        {"300 windows give one value", squareSong({{1.5, -20}, {1.5, -10}}), 0.0},
        // Eight 3-s levels: three at -20, two in between, three at -10.
        {"10 dB step", squareSong({{5, -20}, {5, -10}}), 10.0},
        // Levels more than 20 dB under the mean are dropped: only the fade of the loud part counts.
        {"relative gate", squareSong({{5, -10}, {5, -45}}), 4.7684666959},
        // Levels at or under -70 are dropped before the relative gate, which would keep them here.
        {"absolute gate", squareSong({{5, -60}, {5, -75}}), 4.5048767967},
        // Exactly three levels pass (3 s of sound, then silence): still a range.
        {"three levels", squareSong({{3, -10}, {7, -300}}), 10.0 * std::log10(2.0)},
        {"two levels", squareSong({{3, -10}, {1.99, -300}}), 0.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SongMeasures m = analyse(c.song, kFs, false);
        ASSERT_TRUE(m.valid);
        EXPECT_NEAR(m.lra, c.lra, 1e-6);
    }
}

TEST(SongAnalyzer, PumpMeasuresTheDuckAfterLowPeaks)
{
    // A 100-ms 60 Hz kick every 500 ms over white noise; in the ducked version the noise drops
    // by 6 dB from 110 ms to 360 ms after each kick starts, as a compressor keyed on the kick would.
    const int frames = 10 * 48000;
    const std::vector<double> noise = testsig::whiteNoise(frames, 0.1, 7);
    for (bool ducked : {false, true})
    {
        SCOPED_TRACE(ducked);
        std::vector<float> x(static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i)
        {
            const int sincekick = (i + 24000 - 12000) % 24000; // kicks start at 0.25 s, then every 0.5 s
            const double kick = sincekick < 4800 ? 0.5 * std::sin(2.0 * kPi * 60.0 * sincekick / kFs) : 0.0;
            const double duck = ducked && sincekick >= 5280 && sincekick < 17280 ? 0.5 : 1.0;
            x[static_cast<std::size_t>(i)] =
                static_cast<float>(kick + duck * noise[static_cast<std::size_t>(i)]);
        }
        const SongMeasures m = analyse(mono(x), kFs, false);
        ASSERT_TRUE(m.valid);
        if (ducked)
        {
            EXPECT_GT(m.pump, 6.0);
            EXPECT_LT(m.pump, 8.0);
        }
        else
        {
            EXPECT_LT(m.pump, 1.5);
        }
    }
    // Too short for pump: 100 windows.
    EXPECT_EQ(analyse(mono(square(1.0, -10)), kFs, false).pump, 0.0);
}

TEST(SongAnalyzer, TonalBalanceOfNoise)
{
    const int frames = 30 * 48000;
    struct Case
    {
        const char* name;
        std::vector<float> x;
        bool pink;
        double tol;
    };
    const Case cases[] = {
        {"white", testsig::toFloat(testsig::whiteNoise(frames, 0.3, 3)), false, 0.3},
        // Pink noise falls 3 dB per octave: per band 10 log10(1000 / f) against the mid bands.
        {"pink", testsig::toFloat(testsig::pinkNoise(frames, 0.1, 4)), true, 0.3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const SongMeasures m = analyse(mono(c.x), kFs, true);
        ASSERT_TRUE(m.hasSpec);
        for (std::size_t b = 0; b < 10; ++b)
            EXPECT_NEAR(m.spec[b], c.pink ? 10.0 * std::log10(1000.0 / bandFrequencies[b]) : 0.0, c.tol)
                << "band " << b;
    }
}

TEST(SongAnalyzer, BandsWithoutBinsAtLowRatesAreNotMeasured)
{
    // No FFT bin lies in the 16 kHz band below about 22.6 kHz, nor in the 12 kHz band below
    // about 17 kHz: those bands read kNoMeasurement, the others still measure white noise as flat.
    struct Case
    {
        double fs;
        int firstEmptyBand;
    };
    for (const Case c : {Case{22050, 9}, Case{16000, 8}})
    {
        SCOPED_TRACE(c.fs);
        const int frames = static_cast<int>(20 * c.fs);
        const SongMeasures m =
            analyse(mono(testsig::toFloat(testsig::whiteNoise(frames, 0.3, 5))), c.fs, true);
        ASSERT_TRUE(m.valid);
        EXPECT_TRUE(m.hasSpec);
        for (int b = 0; b < 10; ++b)
        {
            if (b >= c.firstEmptyBand)
                EXPECT_EQ(m.spec[static_cast<std::size_t>(b)], kNoMeasurement) << "band " << b;
            else
                EXPECT_NEAR(m.spec[static_cast<std::size_t>(b)], 0.0, 0.5) << "band " << b;
        }
    }
}

TEST(SongAnalyzer, SpectrumNeedsEightFramesAndAValidSong)
{
    const std::vector<float> noise = testsig::toFloat(testsig::whiteNoise(65536, 0.3, 6));
    // The eighth frame completes at frame 65536.
    const Stereo seven{{noise.begin(), noise.end() - 1}, {noise.begin(), noise.end() - 1}};
    EXPECT_FALSE(analyse(seven, kFs, true).hasSpec);
    EXPECT_TRUE(analyse(mono(noise), kFs, true).hasSpec);
    EXPECT_TRUE(analyse(mono(noise), kFs, true).valid);
    EXPECT_FALSE(analyse(mono(noise), kFs, false).hasSpec);

    // Far below -69 LUFS: invalid, so no spectrum however many frames.
    const Stereo quiet = mono(scaled(testsig::toFloat(testsig::whiteNoise(10 * 48000, 1.0, 6)), 1e-4));
    const SongMeasures m = analyse(quiet, kFs, true);
    EXPECT_FALSE(m.valid);
    EXPECT_FALSE(m.hasSpec);
}

TEST(SongAnalyzer, BlockSizeDoesNotChangeTheResult)
{
    // A music-like stereo mix long enough for every measure: pink noise with a kick, a bass
    // line and a level change halfway.
    const int frames = 25 * 48000;
    const std::vector<double> l = testsig::pinkNoise(frames, 0.1, 8);
    const std::vector<double> r = testsig::pinkNoise(frames, 0.1, 9);
    const std::vector<double> bass = testsig::sine(55.0, kFs, frames, 0.3);
    Stereo s;
    for (int i = 0; i < frames; ++i)
    {
        const double kick = (i % 24000) < 3000 ? 0.4 * std::sin(2.0 * kPi * 50.0 * (i % 24000) / kFs) : 0.0;
        const double gain = i < frames / 2 ? 0.5 : 1.0;
        const std::size_t k = static_cast<std::size_t>(i);
        s.left.push_back(static_cast<float>(gain * (l[k] + 0.7 * r[k] + bass[k]) + kick));
        s.right.push_back(static_cast<float>(gain * (r[k] + 0.7 * l[k] + bass[k]) + kick));
    }
    const SongMeasures reference = analyse(s, kFs, true, 4096);
    ASSERT_TRUE(reference.valid);
    ASSERT_TRUE(reference.hasSpec);
    ASSERT_GT(reference.lra, 0.0);
    ASSERT_GT(reference.pump, 0.0);
    for (int block : {8192, 1, 333, 48000})
    {
        SCOPED_TRACE(block);
        expectIdentical(analyse(s, kFs, true, block), reference);
    }
}

TEST(SongAnalyzer, TrailingPartialWindowChangesOnlyTheLength)
{
    // 614400 frames end on a whole 10-ms window, 100-ms meter block and analysed FFT frame; the
    // 100 frames after them complete none of those.
    const std::vector<float> noise = testsig::toFloat(testsig::pinkNoise(614400 + 100, 0.2, 10));
    const Stereo whole{{noise.begin(), noise.end() - 100}, {noise.begin(), noise.end() - 100}};
    const SongMeasures a = analyse(whole, kFs, true);
    const SongMeasures b = analyse(mono(noise), kFs, true);
    expectIdentical(a, b, false);
    EXPECT_DOUBLE_EQ(a.secs, 12.8);
    EXPECT_DOUBLE_EQ(b.secs, 614500 / kFs);
}

TEST(SongAnalyzer, ReportMayBeCalledWhileFeeding)
{
    const Stereo s = mono(testsig::toFloat(testsig::pinkNoise(10 * 48000, 0.2, 11)));
    SongAnalyzer analyzer(kFs, true);
    const int half = 5 * 48000;
    analyzer.process(s.left.data(), s.right.data(), half);
    const SongMeasures early = analyzer.report();
    expectIdentical(analyzer.report(), early);
    analyzer.process(s.left.data() + half, s.right.data() + half, half);
    expectIdentical(analyzer.report(), analyse(s, kFs, true));
    EXPECT_DOUBLE_EQ(early.secs, 5.0);
}

TEST(SongAnalyzer, NonFiniteSamplesCountAsSilence)
{
    const std::vector<float> noise = testsig::toFloat(testsig::pinkNoise(10 * 48000, 0.2, 12));
    std::vector<float> damaged = noise;
    std::vector<float> zeroed = noise;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (std::size_t k = 1000, n = 0; k < damaged.size(); k += 40000, ++n)
    {
        damaged[k] = bad[n % 3];
        zeroed[k] = 0.0f;
    }
    const SongMeasures m = analyse(mono(damaged), kFs, true);
    ASSERT_TRUE(m.valid);
    expectIdentical(m, analyse(mono(zeroed), kFs, true));
}

} // namespace vdr
