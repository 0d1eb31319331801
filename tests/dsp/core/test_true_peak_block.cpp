// The block forms of the true-peak estimator against push: per-frame estimates and the folded
// maximum (which may leave out frames that cannot raise it) must be the same bits.

#include "TruePeakEstimator.h"

#include <gtest/gtest.h>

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
struct Programme
{
    std::vector<float> left, right;
};

// Quiet noise with rare loud clicks and inter-sample overs, then a louder stretch, one infinity.
Programme programme(int frames)
{
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    Programme p{std::vector<float>(static_cast<std::size_t>(frames)),
                std::vector<float>(static_cast<std::size_t>(frames))};
    for (int i = 0; i < frames; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        const float loud = i > frames / 2 ? 8.0f : 1.0f;
        p.left[k] = loud * noise(rng);
        p.right[k] = loud * noise(rng);
        if (i % 997 == 0) p.left[k] = (i / 997) % 2 ? 0.95f : -0.9f;
        if (i % 1499 == 3) p.right[k] = p.right[k - 1 > 0 ? k - 1 : 0] = 0.9f;
    }
    p.right[static_cast<std::size_t>(frames - 700)] = std::numeric_limits<float>::infinity();
    return p;
}

uint64_t bits(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

TEST(TruePeakBlock, BlockFormsGiveTheBitsOfPush)
{
    constexpr int kFrames = 20000;
    const Programme p = programme(kFrames);
    for (const int block : {1, 3, 4, 64, 65, 4096})
    {
        TruePeakEstimator single, perFrame, folded;
        double expectedMax = 0.0, foldedMax = 0.0;
        bool checkedInfinity = false;
        for (int start = 0; start < kFrames; start += block)
        {
            const int n = std::min(block, kFrames - start);
            std::vector<double> frames(2 * static_cast<std::size_t>(n)), peaks(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i)
            {
                frames[2 * static_cast<std::size_t>(i)] = p.left[static_cast<std::size_t>(start + i)];
                frames[2 * static_cast<std::size_t>(i) + 1] = p.right[static_cast<std::size_t>(start + i)];
            }
            perFrame.pushBlock(frames.data(), n, peaks.data());
            for (int i = 0; i < n; ++i)
            {
                const double e = single.push(p.left[static_cast<std::size_t>(start + i)],
                                             p.right[static_cast<std::size_t>(start + i)]);
                ASSERT_EQ(bits(e), bits(peaks[static_cast<std::size_t>(i)]))
                    << "block " << block << " frame " << start + i;
                expectedMax = std::max(expectedMax, e);
            }
            foldedMax = folded.pushBlockMax(p.left.data() + start, p.right.data() + start, n, foldedMax);
            ASSERT_EQ(bits(expectedMax), bits(foldedMax))
                << "block " << block << " up to frame " << start + n;
            checkedInfinity = checkedInfinity || std::isinf(expectedMax);
        }
        EXPECT_TRUE(checkedInfinity);
    }
}

// The fold must not skip a frame whose estimate only just passes the peak so far: a steady tone
// whose peaks rise by one part in a million per frame.
TEST(TruePeakBlock, SlowlyRisingPeaksAreAllSeen)
{
    constexpr int kFrames = 6000;
    std::vector<float> left(kFrames), right(kFrames, 0.0f);
    for (int i = 0; i < kFrames; ++i)
        left[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * (1.0 + 1e-6 * i) * std::sin(0.9 * i));
    TruePeakEstimator single, folded;
    double expected = 0.0;
    for (int i = 0; i < kFrames; ++i)
        expected = std::max(expected, single.push(left[static_cast<std::size_t>(i)], 0.0));
    double peak = 0.0;
    for (int start = 0; start < kFrames; start += 100)
        peak = folded.pushBlockMax(left.data() + start, right.data() + start, 100, peak);
    EXPECT_EQ(bits(expected), bits(peak));
}
} // namespace

} // namespace vdr
