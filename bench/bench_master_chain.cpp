// MasterChain::process at 48 kHz stereo: the default path and the heaviest configuration, in
// blocks of 64, 512 and 4096 frames. Prints frames per second and the real-time factor.

#include "ChainProbe.h"
#include "FlushDenormals.h"
#include "MasterChain.h"
#include "Signals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace vdr
{

namespace
{
constexpr double kRate = 48000.0;
constexpr int kSignalFrames = 48000; // one second of programme, looped

// Pink noise with a low tone and a high tone on top: broadband, with peaks that make the limiters work.
struct Programme
{
    std::vector<float> left, right;
    Programme()
    {
        auto l = testsig::pinkNoise(kSignalFrames, 0.15, 3);
        auto r = testsig::pinkNoise(kSignalFrames, 0.15, 5);
        const auto bass = testsig::sine(55.0, kRate, kSignalFrames, 0.35);
        const auto lead = testsig::sine(1760.0, kRate, kSignalFrames, 0.1);
        for (int i = 0; i < kSignalFrames; ++i)
        {
            l[static_cast<std::size_t>(i)] +=
                bass[static_cast<std::size_t>(i)] + lead[static_cast<std::size_t>(i)];
            r[static_cast<std::size_t>(i)] +=
                bass[static_cast<std::size_t>(i)] - 0.5 * lead[static_cast<std::size_t>(i)];
        }
        left = testsig::toFloat(l);
        right = testsig::toFloat(r);
    }
};

const Programme& programme()
{
    static const Programme p;
    return p;
}

MasterParams defaultPath()
{
    MasterParams p;
    p.tone = 1.0;
    for (int i = 0; i < 10; ++i)
        p.autoEq[static_cast<std::size_t>(i)] = i % 2 == 0 ? 2.0 : -2.0;
    p.glue = 0.0;
    p.cm = 0;
    p.lvl = -12.0; // target -14 LUFS + 2
    p.ceil = -1.0;
    return p;
}

MasterParams heaviest()
{
    MasterParams p = defaultPath();
    p.cm = 1; // TAPE
    p.noise = true;
    p.glue = 0.5;
    p.sag = true;
    p.prot = true;
    p.thr = -9.0; // under the programme's peaks: the dynamics limiter works
    return p;
}

void run(benchmark::State& state, const MasterParams& params, bool olderOutput)
{
    Tuning tuning;
    tuning.oldOut = olderOutput;
    auto chain = std::make_unique<MasterChain>();
    chain->prepare(kRate, tuning);
    chain->setParams(params, true);

    const int block = static_cast<int>(state.range(0));
    std::vector<float> left(static_cast<std::size_t>(block)), right(static_cast<std::size_t>(block));
    const Programme& in = programme();
    ScopedFlushDenormals noDenormals; // as on the audio thread
    int pos = 0;
    for (auto _ : state)
    {
        // Copying a block costs a few ns next to processing it; it keeps every block real programme.
        std::copy_n(in.left.begin() + pos, block, left.begin());
        std::copy_n(in.right.begin() + pos, block, right.begin());
        pos += block;
        if (pos + block > kSignalFrames) pos = 0;
        chain->process(left.data(), right.data(), block);
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
    const double frames = static_cast<double>(state.iterations()) * block;
    state.counters["frames/s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x realtime"] = benchmark::Counter(frames / kRate, benchmark::Counter::kIsRate);
    // Deepest reductions of the run, to show which limiters took part.
    const double outputGain = olderOutput ? ChainProbe::oldOutputLimiter(ChainProbe::output(*chain)).minGain
                                          : ChainProbe::outputLimiter(ChainProbe::output(*chain)).minGain;
    state.counters["dyn GR dB"] =
        0.0 -
        20.0 * std::log10(std::max(1e-30, ChainProbe::mainLimiter(ChainProbe::dynamics(*chain)).minGain));
    state.counters["out GR dB"] = 0.0 - 20.0 * std::log10(std::max(1e-30, outputGain));
}

void BM_DefaultPath(benchmark::State& state)
{
    run(state, defaultPath(), false);
}
void BM_Heaviest(benchmark::State& state)
{
    run(state, heaviest(), true);
}
} // namespace

BENCHMARK(BM_DefaultPath)->Arg(64)->Arg(512)->Arg(4096)->UseRealTime();
BENCHMARK(BM_Heaviest)->Arg(64)->Arg(512)->Arg(4096)->UseRealTime();

} // namespace vdr

BENCHMARK_MAIN();
