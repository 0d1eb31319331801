// VeldraneProcessor::processBlock as a host calls it while the master plays: chain active, live
// meters and true peak fed, the ten-band spectrum on. 64- and 512-frame blocks at 48 kHz; the
// same without a result shows the callback's own share beside the chain's.
// "core_%" is the share of one core the callback takes in real time (target: at most 1 %);
// Google Benchmark prints it with the "s" it appends to every inverted rate.

#include "ProcessorRig.h"
#include "Signals.h"

#include <juce_events/juce_events.h>

#include <benchmark/benchmark.h>

namespace vdr
{

namespace
{
constexpr double kRate = 48000.0;
constexpr int kProgrammeFrames = 48000; // one second, looped

// What an analysis with the default parameters leaves on the default output path: tone, an
// automatic EQ curve, the loudness pre-compressor 2 LU over the target and the output limiter.
MasterResult defaultPathResult()
{
    MasterResult r;
    r.valid = true;
    r.params.inGain = 3.0;
    r.params.outGain = 5.0;
    r.params.autoEq = {2.0, 1.0, 0.0, -1.0, 0.5, 0.0, 1.0, -0.5, 1.5, 2.0};
    r.params.clip = false;
    r.params.lvl = -12.0;
    r.outLufs = -14.0;
    r.inMaxSt = -20.0;
    return r;
}

void run(benchmark::State& state, bool mastered)
{
    const int n = static_cast<int>(state.range(0));
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate, n);
    proc.published.spectrumEnabled.store(true);
    if (mastered) rig.engageWith(defaultPathResult());

    const std::vector<float> left = testsig::toFloat(testsig::pinkNoise(kProgrammeFrames, 0.15, 3));
    const std::vector<float> right = testsig::toFloat(testsig::pinkNoise(kProgrammeFrames, 0.15, 5));
    juce::AudioBuffer<float> buffer(2, n);
    juce::MidiBuffer midi;
    int pos = 0;
    for (auto _ : state)
    {
        // Filling the buffer stays in the timing: a few hundred bytes, as a host's copy costs.
        for (int i = 0; i < n; ++i)
        {
            buffer.setSample(0, i, left[static_cast<std::size_t>((pos + i) % kProgrammeFrames)]);
            buffer.setSample(1, i, right[static_cast<std::size_t>((pos + i) % kProgrammeFrames)]);
        }
        pos = (pos + n) % kProgrammeFrames;
        proc.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
        rig.head.timeInSamples += n;
    }
    if (proc.published.resultApplied.load() != mastered || proc.published.bandLevelsCounter.load() == 0)
        state.SkipWithError("chain or spectrum not running as asked");

    // Inverted rate: seconds of processing per second of audio, in percent.
    const double audioSeconds = static_cast<double>(state.iterations()) * n / kRate;
    state.counters["core_%"] =
        benchmark::Counter(audioSeconds / 100.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void processBlockMastered(benchmark::State& state)
{
    run(state, true);
}
// The same callback with no result: dry delay, meters and spectrum only, the processor's own share.
void processBlockIdle(benchmark::State& state)
{
    run(state, false);
}
} // namespace

BENCHMARK(processBlockMastered)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(processBlockIdle)->Arg(64)->Arg(512)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

} // namespace vdr

int main(int argc, char** argv)
{
    using namespace vdr;
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
