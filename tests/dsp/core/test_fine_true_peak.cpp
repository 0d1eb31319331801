// The finer true-peak detection on tones in the top octave: at any phase, its peak reads within
// 0.02 dB of the tone's amplitude and of a long reconstruction at 64 points per sample. The block
// form of its estimator (and of the 48-sample one of the command's check) against push: the same
// bits wherever it estimates, and it leaves out only frames whose estimate is at most its threshold.

#include "FineTruePeakEstimator.h"
#include "KaiserSinc.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace vdr
{

namespace
{
constexpr double kFs = 48000.0;
constexpr int kFrames = 3000;
constexpr double kAmplitude = 0.7;

double toDb(double v)
{
    return 20.0 * std::log10(v);
}

uint64_t bits(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The 48-sample span of the command's check of its file, its points' taps from a Kaiser-windowed
// sinc over 385 taps at the 8x rate (as the check designs them, without its scaling).
PointRunEstimator<48> longSpan()
{
    PointRunEstimator<48> e;
    const std::vector<double> h = kaiserSinc(8 * 48 + 1, 0.5 * 8 * 48, 1.0 / 8.0, 10.0);
    for (std::size_t p = 0; p < 8; ++p)
        for (std::size_t i = 0; i < 48; ++i)
            e.phase[p][i] = h[8 * i + p];
    e.prepareTaps();
    return e;
}

// Interleaved frames that drive the bounds to their limits: runs whose Span inputs carry the signs
// of one phase's taps at full scale (that phase's sum is then the largest any input of that size
// gives), the same outside the core ages only, full-scale clicks and steps, loud and quiet noise, inputs near
// the bottom of the range, and one NaN and one infinity far apart.
template <typename Estimator> std::vector<double> hardFrames(const Estimator& taps)
{
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<double> x;
    const auto frame = [&x](double l, double r)
    {
        x.push_back(l);
        x.push_back(r);
    };
    for (int p = 0; p < Estimator::kPhases; ++p)
        for (const double amplitude : {0.9, -0.4})
        {
            for (int j = Estimator::kPhaseTaps - 1; j >= 0; --j)
            {
                const double sign =
                    taps.phase[static_cast<std::size_t>(p)][static_cast<std::size_t>(j)] < 0.0 ? -1.0 : 1.0;
                frame(amplitude * sign, p % 2 == 0 ? 0.0 : -amplitude * sign);
            }
            for (int k = 0; k < 40; ++k)
                frame(0.0, 0.0);
        }
    // The same with the core ages silent: the tail alone makes the estimate.
    for (int p = 0; p < Estimator::kPhases; ++p)
    {
        for (int j = Estimator::kPhaseTaps - 1; j >= 0; --j)
        {
            const bool core = j >= Estimator::kCoreBegin && j < Estimator::kCoreEnd;
            const double tap = taps.phase[static_cast<std::size_t>(p)][static_cast<std::size_t>(j)];
            frame(core ? 0.0 : tap < 0.0 ? -1.0 : 1.0, 0.0);
        }
        for (int k = 0; k < 40; ++k)
            frame(0.0, 0.0);
    }
    for (int k = 0; k < 3000; ++k)
    {
        const double level = k < 1000 ? 0.3 : k < 2000 ? 0.02 : 1e-300;
        frame(level * noise(rng), level * noise(rng));
        if (k % 301 == 0) x[x.size() - 2] = k % 2 == 0 ? 1.0 : -1.0;
        if (k % 457 == 5) x.back() = 0.95;
    }
    for (int k = 0; k < 200; ++k)
        frame(k < 100 ? 0.8 : -0.8, 0.5);
    x[2 * 1800] = std::numeric_limits<double>::quiet_NaN();
    x[2 * 4200 + 1] = kInfinity;
    return x;
}

// push's estimates of every frame.
template <typename Estimator> std::vector<double> pushed(const Estimator& start, const std::vector<double>& x)
{
    Estimator fine = start;
    std::vector<double> e(x.size() / 2);
    for (std::size_t i = 0; i < e.size(); ++i)
        e[i] = fine.push(x[2 * i], x[2 * i + 1]);
    return e;
}
} // namespace

TEST(FineTruePeak, TopOctaveTonesReadTheirPeakAtAnyPhase)
{
    const testsig::LongSincPeak longSinc;
    double worst = 0.0;
    for (const double f : {0.40, 0.41, 0.42, 0.43, 0.44, 0.45})
        for (const double phase : {0.0, 0.3, 0.7, 1.1, 1.9, 2.6})
        {
            const std::vector<double> x = testsig::sine(f * kFs, kFs, kFrames, kAmplitude, phase);
            FineTruePeakEstimator fine;
            double peak = 0.0;
            for (int i = 0; i < kFrames; ++i)
            {
                const double p = fine.push(x[static_cast<std::size_t>(i)], -x[static_cast<std::size_t>(i)]);
                // Once the span is filled: the points then lie on the steady tone.
                if (i >= 2 * FineTruePeakEstimator::kPhaseTaps) peak = std::max(peak, p);
            }
            const double reference = longSinc.over(x, 100, kFrames - 100);
            EXPECT_NEAR(toDb(reference), toDb(kAmplitude), 0.003) << f << " fs, phase " << phase;
            EXPECT_NEAR(toDb(peak), toDb(kAmplitude), 0.02) << f << " fs, phase " << phase;
            EXPECT_NEAR(toDb(peak), toDb(reference), 0.02) << f << " fs, phase " << phase;
            worst = std::max(worst, std::abs(toDb(peak) - toDb(kAmplitude)));
        }
    RecordProperty("worst_db", std::to_string(worst));
}

// A click between silence: the estimate follows it kDelay samples late, as the stage compensates.
TEST(FineTruePeak, AClickIsSeenAtTheDelay)
{
    FineTruePeakEstimator fine;
    std::vector<double> estimates;
    for (int i = 0; i < 64; ++i)
        estimates.push_back(fine.push(i == 10 ? 1.0 : 0.0, 0.0));
    const auto largest = std::max_element(estimates.begin(), estimates.end()) - estimates.begin();
    EXPECT_NEAR(static_cast<double>(largest), 10.0 + FineTruePeakEstimator::kDelay, 1.0);
    EXPECT_NEAR(estimates[static_cast<std::size_t>(largest)], 1.0, 0.01);
}

namespace
{
// In blocks of every size, at thresholds from none to all, changing from block to block, with push
// between blocks: each estimate is push's bits, or 0 where push's is at most the threshold.
template <typename Estimator> void checkBlocks(const Estimator& start)
{
    const std::vector<double> x = hardFrames(start);
    const std::vector<double> expected = pushed(start, x);
    const int frames = static_cast<int>(expected.size());
    const double thresholds[] = {-kInfinity, 0.0, 0.05, 0.3, 0.9, 1.5, 3.0, kInfinity};
    for (const int block : {1, 2, 31, 33, 256, 257, 5000})
    {
        Estimator fine = start;
        std::vector<double> peaks(static_cast<std::size_t>(block));
        int estimated = 0;
        for (int start = 0, call = 0; start < frames; start += block, ++call)
        {
            const int n = std::min(block, frames - start);
            const double threshold = thresholds[call % 8];
            const double* in = x.data() + 2 * start;
            if (call % 5 == 4)
                for (int i = 0; i < n; ++i)
                    peaks[static_cast<std::size_t>(i)] = fine.push(in[2 * i], in[2 * i + 1]);
            else
                fine.pushBlockAbove(in, n, threshold, peaks.data());
            for (int i = 0; i < n; ++i)
            {
                const double e = expected[static_cast<std::size_t>(start + i)];
                const double got = peaks[static_cast<std::size_t>(i)];
                if (bits(got) == bits(e))
                {
                    ++estimated;
                    continue;
                }
                ASSERT_TRUE(got == 0.0 && e <= threshold)
                    << "block " << block << " frame " << start + i << ": " << got << " for " << e
                    << " at threshold " << threshold;
            }
        }
        EXPECT_GT(estimated, 0);
    }

    Estimator all = start;
    std::vector<double> peaks(expected.size());
    all.pushBlock(x.data(), frames, peaks.data());
    for (std::size_t i = 0; i < peaks.size(); ++i)
        ASSERT_EQ(bits(peaks[i]), bits(expected[i])) << "frame " << i;
}

// A threshold just under a frame's estimate has it estimated: the bounds never leave out a frame
// that goes over, even where the inputs take the signs of the taps. Each frame comes in a block
// with the frame before it, whose bound then narrows its own.
template <typename Estimator> void checkJustOver(const Estimator& start)
{
    const std::vector<double> x = hardFrames(start);
    const std::vector<double> expected = pushed(start, x);
    Estimator before = start; // has had the frames before the pair
    const auto holds = [](double got, double e, double threshold)
    { return bits(got) == bits(e) || (got == 0.0 && e <= threshold); };
    for (std::size_t i = 1; i < expected.size(); ++i)
    {
        const double e = expected[i];
        const double threshold = std::isfinite(e) ? std::nextafter(e, -kInfinity) : 0.0;
        Estimator fine = before;
        double peaks[2] = {-1.0, -1.0};
        fine.pushBlockAbove(x.data() + 2 * (i - 1), 2, threshold, peaks);
        ASSERT_TRUE(holds(peaks[0], expected[i - 1], threshold)) << "frame " << i - 1;
        if (e > threshold)
            ASSERT_EQ(bits(peaks[1]), bits(e)) << "frame " << i << " estimate " << e;
        else
            ASSERT_TRUE(holds(peaks[1], e, threshold)) << "frame " << i;
        before.push(x[2 * (i - 1)], x[2 * (i - 1) + 1]);
    }
}

} // namespace

TEST(FineTruePeak, BlockFormGivesPushsBitsWhereverItMayExceedItsThreshold)
{
    checkBlocks(FineTruePeakEstimator());
    checkBlocks(longSpan());
}

TEST(FineTruePeak, BlockFormEstimatesEveryFrameJustOverItsThreshold)
{
    checkJustOver(FineTruePeakEstimator());
    checkJustOver(longSpan());
}

} // namespace vdr
