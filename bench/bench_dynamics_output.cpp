// Per-sample cost of the dynamics stage (at the 2x rate) and of both output-stage forms, the
// default one also with its true-peak detection at four and at eight points per sample.
#include "DynamicsStage.h"
#include "OutputStage.h"
#include "Signals.h"

#include <benchmark/benchmark.h>

namespace vdr
{

namespace
{
constexpr double kFs = 48000.0;
constexpr int kFrames = 4096;

// Both prepare and setParams get twice the base rate, 96000 Hz, so the stage's time constants
// match its rate. The stage is never reset between iterations, so every pass after the first runs
// on state left by the one before. The left output is summed so the loop cannot be dropped, and
// the item count makes the reported rate frames per second, at 4096 frames an iteration.
void runDynamics(benchmark::State& state, bool multiband, bool soft)
{
    Tuning t;
    t.mb = multiband;
    t.soft = soft;
    MasterParams p;
    p.thr = -12.0;
    DynamicsStage stage;
    stage.prepare(2.0 * kFs, t);
    stage.setParams(p, t, 2.0 * kFs);
    // Generated once, outside the timed loop, so only the stage's processing is measured.
    const std::vector<double> x = testsig::whiteNoise(kFrames, 1.0, 1);
    for (auto _ : state)
    {
        double sum = 0.0;
        for (const double v : x)
        {
            // The right channel is the left one inverted, so the channels are fully anti-phase.
            double l = v, r = -v;
            stage.process(l, r);
            sum += l;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

// Here old selects the older output form, and truePeak turns on true-peak detection. With truePeak
// also set, fine chooses eight points per sample instead of four. Tuning has its defaults apart
// from these.
void runOutput(benchmark::State& state, bool old, bool truePeak = false, bool fine = false)
{
    Tuning t;
    t.oldOut = old;
    t.tp = truePeak;
    t.tpFine = fine;
    // Set only together with true-peak detection, so the sample-peak runs keep the default value.
    if (truePeak) t.slLa = 1.0; // as the offline command runs it
    MasterParams p;
    p.ceil = -1.0;
    p.lvl = -9.0;
    OutputStage stage;
    stage.prepare(kFs, t);
    stage.setParams(p, t);
    const std::vector<double> x = testsig::whiteNoise(kFrames, 2.0, 2);
    for (auto _ : state)
    {
        double sum = 0.0;
        for (const double v : x)
        {
            double l = v, r = -v;
            stage.process(l, r);
            sum += l;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_DynamicsDefault(benchmark::State& s)
{
    runDynamics(s, false, false);
}
void BM_DynamicsMultiband(benchmark::State& s)
{
    runDynamics(s, true, false);
}
void BM_DynamicsSoft(benchmark::State& s)
{
    runDynamics(s, false, true);
}
void BM_OutputDefault(benchmark::State& s)
{
    runOutput(s, false);
}
void BM_OutputOlder(benchmark::State& s)
{
    runOutput(s, true);
}
// Four points per sample; BM_OutputFineTruePeak below uses eight.
void BM_OutputTruePeak(benchmark::State& s)
{
    runOutput(s, false, true);
}
void BM_OutputFineTruePeak(benchmark::State& s)
{
    runOutput(s, false, true, true);
}
} // namespace

BENCHMARK(BM_DynamicsDefault);
BENCHMARK(BM_DynamicsMultiband);
BENCHMARK(BM_DynamicsSoft);
BENCHMARK(BM_OutputDefault);
BENCHMARK(BM_OutputOlder);
BENCHMARK(BM_OutputTruePeak);
BENCHMARK(BM_OutputFineTruePeak);

} // namespace vdr

BENCHMARK_MAIN();
