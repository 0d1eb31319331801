// Bit-exactness guard of the mastering chain: fixed configurations rendered through
// MasterChain::process (and the two shorter paths) in several block sizes must reproduce recorded
// 64-bit hashes of every output sample and meter. The hashes were taken from the plain
// sample-by-sample form of the chain; any rewrite for speed has to keep them. The chain calls no
// C library function whose bits vary by processor, so they hold on every x86-64 machine.
// Each case gives its tuning: the product's default, or the output stage's sample-peak form with
// one switch more.

#include "ChainProbe.h"
#include "FlushDenormals.h"
#include "Fnv.h"
#include "MasterChainFixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vdr
{

using namespace chaintest;

namespace
{
// The render is split at kFrames / 2 = 6000 frames. The bursts (2000 to 3499), the NaN at 1234 and
// the infinity at 4321 fall in the first half. The silent stretch from 5000 to 7999 straddles the
// switch to second-half parameters.
constexpr int kFrames = 12000;
// The first entry runs each half as one call. 37 does not divide 6000 evenly, and 1 runs frame by
// frame, so block edges fall at many different points in the signal.
constexpr int kBlockSizes[] = {kFrames, 4096, 512, 64, 37, 1};

using testhash::Fnv;

// Programme with loud bursts over the ceiling, a stretch of digital silence (decays, exact-zero
// paths of the followers), one NaN and one infinity.
Stereo goldenSignal(double fs)
{
    Stereo x = programme(fs, kFrames, 0.35);
    for (int i = 0; i < kFrames; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        // The left and right channels are scaled by different factors, so the two channels reach
        // the dynamics and output stages at different levels.
        if (i >= 2000 && i < 3500)
        {
            x.left[k] *= 3.5f;
            x.right[k] *= 2.5f;
        }
        // The silence starts before and ends after the parameter change at frame 6000. Followers
        // are therefore decaying to exact zero while new settings take effect.
        if (i >= 5000 && i < 8000) x.left[k] = x.right[k] = 0.0f;
    }
    // The NaN and the infinity are in different channels and both in the first half. Whatever
    // guards the chain has against them must also leave the later samples reproducible.
    x.left[1234] = std::numeric_limits<float>::quiet_NaN();
    x.right[4321] = std::numeric_limits<float>::infinity();
    return x;
}

// What a configuration changes to halfway through the render (setParams without snapping gains).
MasterParams secondHalf(MasterParams p, std::optional<double> laterThreshold,
                        std::optional<int32_t> laterMode)
{
    // An empty optional keeps the first-half value. Only the cases that set Later change the
    // threshold or the character mode.
    if (laterThreshold) p.thr = *laterThreshold;
    if (laterMode) p.cm = *laterMode;
    // Every case changes these fields at the midpoint. So every render, whatever its
    // configuration, also covers the move from one set of gains, tone, width and EQ to another.
    p.inGain += 2.0;
    p.outGain -= 1.5;
    p.tone *= 0.5;
    p.width = 0.8;
    p.autoEq[3] += 1.0;
    // Glue is raised only when it was already above 0.001. A configuration with glue off keeps it
    // off.
    if (p.glue > 0.001) p.glue = 0.9;
    // Only a ceiling below kOffThreshold is lowered. A ceiling at or above it is left as it is.
    if (p.ceil < kOffThreshold) p.ceil -= 0.5;
    return p;
}

// Route selects which of the three MasterChain entry points render passes to runBlocks.
enum class Route
{
    Live,
    WithoutOutputStage,
    PreStage
};

struct Later
{
    std::optional<double> threshold; // dynamics threshold of the second half
    std::optional<int32_t> mode;     // character mode of the second half
};

uint64_t render(double fs, const MasterParams& p, const Tuning& tuning, Route route, int blockSize,
                bool flushDenormals, const Later& later)
{
    // The flush guard lives until render returns. The flushed cases expect the same hash as their
    // unflushed twins, so flushing must leave every output bit unchanged.
    std::optional<ScopedFlushDenormals> flush;
    if (flushDenormals) flush.emplace();
    // Each call builds a new chain. The six block sizes of a case therefore start from identical
    // state and can only differ through block handling.
    auto chain = preparedChain(fs, p, tuning);
    const ProcessFn fn = route == Route::Live                 ? &MasterChain::process
                         : route == Route::WithoutOutputStage ? &MasterChain::processWithoutOutputStage
                                                              : &MasterChain::processPreStage;
    // x is processed in place, so after both runs it holds the chain's output, which is hashed
    // below.
    Stereo x = goldenSignal(fs);
    runBlocks(*chain, fn, x, 0, kFrames / 2, blockSize);
    // Passing false keeps the running gains instead of snapping them to the new settings. The
    // second half therefore begins with whatever transition the chain makes between the two
    // parameter sets.
    chain->setParams(secondHalf(p, later.threshold, later.mode), false);
    runBlocks(*chain, fn, x, kFrames / 2, kFrames, blockSize);

    // Samples are folded in frame order, left then right, followed by the meters in a fixed order.
    // Reordering any add changes the hash even for identical values.
    Fnv h;
    for (int i = 0; i < kFrames; ++i)
    {
        h.add(x.left[static_cast<std::size_t>(i)]);
        h.add(x.right[static_cast<std::size_t>(i)]);
    }
    // These meters capture state that the samples alone may not show: the lowest gain each limiter
    // reached, the output level reduction, and the clip stage's error and output energies.
    h.add(ChainProbe::glueMinGain(*chain));
    h.add(ChainProbe::mainLimiter(ChainProbe::dynamics(*chain)).minGain);
    h.add(ChainProbe::lowLimiter(ChainProbe::dynamics(*chain)).minGain);
    h.add(ChainProbe::highLimiter(ChainProbe::dynamics(*chain)).minGain);
    h.add(ChainProbe::levelGrMax(ChainProbe::output(*chain)));
    h.add(ChainProbe::outputLimiter(ChainProbe::output(*chain)).minGain);
    h.add(ChainProbe::oldOutputLimiter(ChainProbe::output(*chain)).minGain);
    h.add(ChainProbe::clipErrorEnergy(ChainProbe::output(*chain)));
    h.add(ChainProbe::clipOutputEnergy(ChainProbe::output(*chain)));
    // Latency is folded in as a double through the same add as the samples.
    h.add(static_cast<double>(chain->latency()));
    return h.h;
}

MasterParams defaultPath()
{
    MasterParams p;
    p.tone = 1.0;
    // The ten autoEq bands alternate +2 and -2, starting with +2 on band 0.
    for (int i = 0; i < 10; ++i)
        p.autoEq[static_cast<std::size_t>(i)] = i % 2 == 0 ? 2.0 : -2.0;
    p.cm = 0;
    p.lvl = -12.0;
    p.ceil = -1.0;
    return p;
}

MasterParams withCharacter(int mode, bool noise)
{
    MasterParams p = defaultPath();
    // withCharacter builds on the default path and also sets the dynamics threshold to -9. The
    // character cases therefore engage the dynamics too.
    p.cm = mode;
    p.noise = noise;
    p.thr = -9.0;
    return p;
}

MasterParams heaviest()
{
    // heaviest stacks glue, sag and prot on character mode 1 with noise on.
    MasterParams p = withCharacter(1, true);
    p.glue = 0.5;
    p.sag = true;
    p.prot = true;
    return p;
}

MasterParams withoutCharacter(MasterParams p)
{
    // Only the character mode is cleared. The "off to tape" case uses this to start from heaviest
    // without character and switch mode 1 on at the midpoint.
    p.cm = 0;
    return p;
}

MasterParams resonance()
{
    MasterParams p = busyParams();
    // subN is 3, matching the three entries given in subHz and subThr.
    p.subN = 3;
    p.subHz = {48.0, 75.0, 120.0};
    p.subThr = {-34.0, -30.0, -36.0};
    return p;
}

MasterParams ceilingOnly()
{
    MasterParams p = neutralParams();
    // Everything stays neutral except the ceiling, so only the output stage acts.
    p.ceil = -3.0;
    return p;
}

// The output stage's sample-peak form, with one switch more when given.
Tuning samplePeak(bool Tuning::*also = nullptr)
{
    // Every case built here starts from the sample-peak form of the output stage.
    Tuning t = Tuning::samplePeakForm();
    // A member pointer such as &Tuning::tp turns on exactly one further switch. nullptr leaves the
    // form unchanged.
    if (also != nullptr) t.*also = true;
    return t;
}

struct Case
{
    const char* name;
    double fs;
    MasterParams params;
    Tuning tuning;
    Route route;
    bool flushDenormals;
    uint64_t expected;
    // The default, an empty Later, leaves the second half's threshold and mode as they were in the
    // first half.
    Later later = {};
};

void expectEveryBlockSize(const Case& c)
{
    // The trace names the failing case. The message below adds the block size.
    SCOPED_TRACE(c.name);
    for (const int block : kBlockSizes)
    {
        const uint64_t got = render(c.fs, c.params, c.tuning, c.route, block, c.flushDenormals, c.later);
        // A mismatch prints the hash just produced in the same literal form as the tables.
        if (got != c.expected)
            std::printf("%s, blocks of %d: 0x%016llxull\n", c.name, block,
                        static_cast<unsigned long long>(got));
        // One expected hash serves all six block sizes, so output and meters must not depend on
        // how frames are grouped into calls.
        EXPECT_EQ(got, c.expected) << c.name << ", blocks of " << block;
    }
}

TEST(ChainGolden, EveryBlockSizeReproducesTheRecordedOutput)
{
    // The Later entries switch features at the midpoint. {-9.0, {}} turns the limiter on from the
    // default path. {kOff, {}} turns it off from a threshold of -9. {{}, 0} and {{}, 1} switch the
    // character mode off and on.
    const Case cases[] = {
        {"default 48k", 48000.0, defaultPath(), samplePeak(), Route::Live, false, 0x9ad858c90383ca92ull},
        {"default 48k flushed", 48000.0, defaultPath(), samplePeak(), Route::Live, true,
         0x9ad858c90383ca92ull},
        {"default 44.1k", 44100.0, defaultPath(), samplePeak(), Route::Live, false, 0xb376de8caf7caf49ull},
        {"default 96k", 96000.0, defaultPath(), samplePeak(), Route::Live, false, 0x645f36ec752cfbacull},
        {"default 48k true peak", 48000.0, defaultPath(), samplePeak(&Tuning::tp), Route::Live, false,
         0x5b14a451f18bb21bull},
        {"ceiling only 48k", 48000.0, ceilingOnly(), samplePeak(), Route::Live, false, 0xb8e1c5c8818e6f90ull},
        {"neutral 48k", 48000.0, neutralParams(), samplePeak(), Route::Live, false, 0xf13fee92b501a3d8ull},
        {"heaviest 48k older output", 48000.0, heaviest(), samplePeak(&Tuning::oldOut), Route::Live, false,
         0x6a18a397c7b163c1ull},
        {"heaviest 48k older output flushed", 48000.0, heaviest(), samplePeak(&Tuning::oldOut), Route::Live,
         true, 0x6a18a397c7b163c1ull},
        {"heaviest 44.1k", 44100.0, heaviest(), samplePeak(), Route::Live, false, 0x0f60df49d81cdb68ull},
        {"tape 96k", 96000.0, withCharacter(1, false), samplePeak(), Route::Live, false,
         0xb305ee9f2bc2cf63ull},
        {"cassette noise 48k", 48000.0, withCharacter(2, true), samplePeak(), Route::Live, false,
         0x668971a674faf4f9ull},
        {"sampler noise 44.1k", 44100.0, withCharacter(3, true), samplePeak(), Route::Live, false,
         0x34ea8f3be0541799ull},
        {"vinyl noise 48k", 48000.0, withCharacter(4, true), samplePeak(), Route::Live, false,
         0xe234328708635e3cull},
        {"vinyl noise 96k", 96000.0, withCharacter(4, true), samplePeak(), Route::Live, false,
         0x019a1eea302f6c74ull},
        {"resonance 48k", 48000.0, resonance(), samplePeak(), Route::Live, false, 0xf2bfe546369388f2ull},
        {"resonance 192k", 192000.0, resonance(), samplePeak(), Route::Live, false, 0xac0d949ade6e8b33ull},
        {"busy 48k high-passes", 48000.0, busyParams(), samplePeak(&Tuning::hp), Route::Live, false,
         0x604925fae19f0821ull},
        {"busy 48k side high-pass", 48000.0, busyParams(), samplePeak(&Tuning::sideHp), Route::Live, false,
         0x2557395bce79488full},
        {"busy 48k soft dynamics", 48000.0, busyParams(), samplePeak(&Tuning::soft), Route::Live, false,
         0x04ea185b6cc0971aull},
        {"busy 48k multiband", 48000.0, busyParams(), samplePeak(&Tuning::mb), Route::Live, false,
         0xb2a9f264607b72faull},
        {"busy 48k without output stage", 48000.0, busyParams(), samplePeak(), Route::WithoutOutputStage,
         false, 0x5c7d08ddf46ec3a3ull},
        {"limiter switched on 48k",
         48000.0,
         defaultPath(),
         samplePeak(),
         Route::Live,
         false,
         0x314c85ccd36541a8ull,
         {-9.0, {}}},
        {"limiter switched off 48k",
         48000.0,
         withCharacter(0, false),
         samplePeak(),
         Route::Live,
         false,
         0x1a9350f55290f3b5ull,
         {kOff, {}}},
        {"tape to off 48k",
         48000.0,
         withCharacter(1, false),
         samplePeak(),
         Route::Live,
         false,
         0x74721a01d6c6c4e4ull,
         {{}, 0}},
        {"off to tape 44.1k",
         44100.0,
         withoutCharacter(heaviest()),
         samplePeak(&Tuning::oldOut),
         Route::Live,
         false,
         0x1a86485dee0e4ffaull,
         {{}, 1}},
        {"resonance 48k pre-stage", 48000.0, resonance(), samplePeak(), Route::PreStage, false,
         0xb862bfc098c7c270ull},
    };
    // Every case runs at all block sizes. A failure in one case does not stop the remaining cases.
    for (const Case& c : cases)
        expectEveryBlockSize(c);
}

// The product's default tuning: the output stage detects true peaks at eight points per sample
// behind its 1-ms window.
TEST(ChainGolden, TheDefaultTuningReproducesItsRecordedOutput)
{
    // Tuning{} is the product's default tuning, unlike samplePeak() in the test above. Its
    // expected hashes therefore differ even where the parameters match.
    const Case cases[] = {
        {"true-peak default 48k", 48000.0, defaultPath(), Tuning{}, Route::Live, false,
         0xfebf3fc52a034226ull},
        {"true-peak default 48k flushed", 48000.0, defaultPath(), Tuning{}, Route::Live, true,
         0xfebf3fc52a034226ull},
        {"true-peak default 44.1k", 44100.0, defaultPath(), Tuning{}, Route::Live, false,
         0x6882faaca0d5a03eull},
        {"true-peak default 96k", 96000.0, defaultPath(), Tuning{}, Route::Live, false,
         0x8be45ac9ee37b989ull},
        {"true-peak ceiling only 48k", 48000.0, ceilingOnly(), Tuning{}, Route::Live, false,
         0xc56b7dc3bea00ea7ull},
        {"true-peak heaviest 44.1k", 44100.0, heaviest(), Tuning{}, Route::Live, false,
         0x86964f82c6b4ec43ull},
        {"true-peak limiter switched on 48k",
         48000.0,
         defaultPath(),
         Tuning{},
         Route::Live,
         false,
         0x5952a4afb4d50e2dull,
         {-9.0, {}}},
    };
    // The same loop runs these cases through all six block sizes.
    for (const Case& c : cases)
        expectEveryBlockSize(c);
}

} // namespace

} // namespace vdr
