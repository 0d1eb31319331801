// The block forms of the cascade and the oversampler against their frame-by-frame forms: whatever
// vector form the processor runs, the bits must be those of one section, one frame at a time.

#include "BiquadPair.h"
#include "Oversampler2x.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace vdr
{

namespace
{
// Sample rate shared by every section design in this file.
constexpr double kFs = 48000.0; // Hz

// Compares the raw 64-bit patterns rather than using ==, so 0.0 and -0.0 count as different, and a
// NaN counts as equal only to the same NaN pattern.
uint64_t bits(double v)
{
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Interleaved noise with a few loud frames, so every section's state moves.
std::vector<double> noiseFrames(int frames, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.2);
    std::vector<double> x(2 * static_cast<std::size_t>(frames));
    for (auto& v : x)
        v = noise(rng);
    // Every 211th value is set to 0.99; since 211 is odd the spikes alternate channels (index 0
    // left, 211 right, 422 left), so both lanes get loud frames.
    for (std::size_t i = 0; i < x.size(); i += 211)
        x[i] = 0.99;
    return x;
}

// Section s of a mixed cascade: shapes that differ from channel to channel.
void designSection(int s, Biquad& left, Biquad& right)
{
    // Centre frequencies grow as 40 (s+1)^2 Hz: 40 for s = 0, 640 for s = 3, 11560 for s = 16, all
    // below the 24 kHz Nyquist.
    const double hz = 40.0 * (s + 1) * (s + 1);
    switch (s % 4)
    {
    case 0:
        left.setPeaking(hz, kFs, 1.4, 3.0 + s);
        break;
    case 1:
        left.setHighShelf(hz, kFs, 0.7, -2.0);
        break;
    case 2:
        // The high-pass ignores hz and sits at 25 + s Hz.
        left.setHighPass(25.0 + s, kFs, 0.54);
        break;
    default:
        left.setLowShelf(hz, kFs, 0.8, 4.5);
        break;
    }
    // Scaling the copied b0 makes the right section a slightly different filter, so output lanes
    // swapped or given the other lane's coefficients would change the bits.
    right.copyCoefficients(left);
    right.b0 *= 0.999; // the lanes must not be confused
}

TEST(BlockForms, CascadeGivesTheBitsOfSectionBySection)
{
    constexpr int kFrames = 3000;
    const std::vector<double> input = noiseFrames(kFrames, 3);
    for (int sections = 1; sections <= 17; ++sections)
    {
        // right starts as default copies of left; designSection then overwrites both.
        std::vector<Biquad> left(static_cast<std::size_t>(sections)), right(left);
        for (int s = 0; s < sections; ++s)
            designSection(s, left[static_cast<std::size_t>(s)], right[static_cast<std::size_t>(s)]);

        std::vector<double> expected = input;
        {
            // Works on copies so left and right keep their fresh state for loading the pairs at
            // each block size.
            std::vector<Biquad> l = left, r = right;
            // Frame-major order, with each frame passing through all sections before the next
            // frame: the reference the block form must match bit for bit.
            for (int i = 0; i < kFrames; ++i)
                for (int s = 0; s < sections; ++s)
                {
                    expected[2 * i] = l[static_cast<std::size_t>(s)].process(expected[2 * i]);
                    expected[2 * i + 1] = r[static_cast<std::size_t>(s)].process(expected[2 * i + 1]);
                }
        }
        // Most sizes leave a short last block: 3000 frames in blocks of 16 end with 8, in blocks
        // of 17 with 8, in blocks of 64 with 56.
        for (const int block : {1, 5, 16, 17, 64, 1000})
        {
            // New pairs for each block size, so state from the previous size never carries over.
            std::vector<BiquadPair> pairs(static_cast<std::size_t>(sections));
            for (int s = 0; s < sections; ++s)
                pairs[static_cast<std::size_t>(s)].load(left[static_cast<std::size_t>(s)],
                                                        right[static_cast<std::size_t>(s)]);
            std::vector<double> got = input;
            // Filters in place at frame offset 2 start, with state carried from one call to the
            // next.
            for (int start = 0; start < kFrames; start += block)
                processCascade(pairs.data(), sections, got.data() + 2 * start,
                               std::min(block, kFrames - start));
            int differing = 0;
            for (std::size_t k = 0; k < got.size(); ++k)
                differing += bits(got[k]) != bits(expected[k]);
            EXPECT_EQ(differing, 0) << sections << " sections, blocks of " << block;
        }
    }
}

TEST(BlockForms, OversamplerGivesTheBitsOfFrameByFrame)
{
    constexpr int kFrames = 2000;
    const std::vector<double> input = noiseFrames(kFrames, 5);
    // Reference object, driven one frame at a time: each frame's four 2x-rate values go straight
    // back through downsample.
    Oversampler2x single;
    std::vector<double> up(4 * static_cast<std::size_t>(kFrames)),
        down(2 * static_cast<std::size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i)
    {
        double* a = &up[4 * static_cast<std::size_t>(i)];
        single.upsample(input[2 * i], input[2 * i + 1], a[0], a[1], a[2], a[3]);
        single.downsample(a[0], a[1], a[2], a[3], down[2 * i], down[2 * i + 1]);
    }
    // 2000 frames leave tails of 2, 5, 16 and 50 frames for block sizes 3, 7, 64 and 65.
    for (const int block : {1, 3, 4, 7, 64, 65, 1000})
    {
        // New object per block size, so its rings start as empty as the reference's did.
        Oversampler2x blocks;
        std::vector<double> gotUp(up.size()), gotDown(down.size());
        for (int start = 0; start < kFrames; start += block)
        {
            const int n = std::min(block, kFrames - start);
            blocks.upsampleBlock(input.data() + 2 * start, gotUp.data() + 4 * start, n);
            // Decimates the block just upsampled, giving the same call order per frame as the
            // reference loop.
            blocks.downsampleBlock(gotUp.data() + 4 * start, gotDown.data() + 2 * start, n);
        }
        int differing = 0;
        for (std::size_t k = 0; k < up.size(); ++k)
            differing += bits(gotUp[k]) != bits(up[k]);
        for (std::size_t k = 0; k < down.size(); ++k)
            differing += bits(gotDown[k]) != bits(down[k]);
        EXPECT_EQ(differing, 0) << "blocks of " << block;
    }
}
} // namespace

} // namespace vdr
