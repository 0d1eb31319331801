// LoudnessMeter against libebur128 (momentary, short-term and integrated) on the same 60 s of
// 48-kHz stereo pink noise. Prints frames per second, the real-time factor and the ratio.

#include "LoudnessMeter.h"
#include "Signals.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vdr
{

namespace
{
constexpr double kSampleRate = 48000.0; // Hz
// 2,880,000 frames in each channel.
constexpr int kFrames = 60 * 48000;     // 60 s

// The same noise is held twice: as separate channels for LoudnessMeter's per-sample calls, and
// interleaved L,R,L,R for libebur128's frame call.
struct Buffer
{
    std::vector<float> left, right, interleaved;
};

const Buffer& audio()
{
    // Built once, on the first call. main calls it before any benchmark runs, so the noise
    // generation never counts toward the first benchmark's time.
    static const Buffer buffer = []
    {
        Buffer b;
        b.left = testsig::toFloat(testsig::pinkNoise(kFrames, 0.1, 1));
        b.right = testsig::toFloat(testsig::pinkNoise(kFrames, 0.1, 2));
        b.interleaved.resize(2 * static_cast<std::size_t>(kFrames));
        for (std::size_t i = 0; i < static_cast<std::size_t>(kFrames); ++i)
        {
            b.interleaved[2 * i] = b.left[i];
            b.interleaved[2 * i + 1] = b.right[i];
        }
        return b;
    }();
    return buffer;
}

// kIsRate divides each value by the run's elapsed time. For example, 2 iterations of 2,880,000
// frames in 0.5 s give 11.52 M frames/s and 240x real time.
void setRates(benchmark::State& state)
{
    const double frames = static_cast<double>(state.iterations()) * kFrames;
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter(frames / kSampleRate, benchmark::Counter::kIsRate);
}

void BM_LoudnessMeter(benchmark::State& state)
{
    const Buffer& b = audio();
    auto meter = std::make_unique<LoudnessMeter>();
    for (auto _ : state)
    {
        // Resetting with the rate each iteration gives every pass an empty history, so the
        // integrated value covers that pass's 60 s alone. The meter is allocated outside the loop,
        // so its allocation is not timed.
        meter->reset(kSampleRate);
        for (int i = 0; i < kFrames; ++i)
            meter->processSample(b.left[static_cast<std::size_t>(i)], b.right[static_cast<std::size_t>(i)]);
        benchmark::DoNotOptimize(meter->readout().momentaryLufs);
        benchmark::DoNotOptimize(meter->readout().shortTermLufs);
        double integrated = meter->integratedLoudness();
        benchmark::DoNotOptimize(integrated);
    }
    setRates(state);
}
BENCHMARK(BM_LoudnessMeter)->Unit(benchmark::kMillisecond);

void BM_Libebur128(benchmark::State& state)
{
    const Buffer& b = audio();
    for (auto _ : state)
    {
        // Unlike the meter above, this state is created and destroyed inside the loop, so
        // libebur128's setup and teardown fall within the timing.
        ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(kSampleRate),
                                         EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I);
        ebur128_add_frames_float(st, b.interleaved.data(), static_cast<std::size_t>(kFrames));
        double momentary = 0.0, shortTerm = 0.0, integrated = 0.0;
        ebur128_loudness_momentary(st, &momentary);
        ebur128_loudness_shortterm(st, &shortTerm);
        ebur128_loudness_global(st, &integrated);
        benchmark::DoNotOptimize(momentary);
        benchmark::DoNotOptimize(shortTerm);
        benchmark::DoNotOptimize(integrated);
        ebur128_destroy(&st);
    }
    setRates(state);
}
BENCHMARK(BM_Libebur128)->Unit(benchmark::kMillisecond);

// Console output as usual, plus the meter's speed relative to libebur128 at the end.
class RatioReporter : public benchmark::ConsoleReporter
{
  public:
    // Keeps frames_per_s from plain iteration runs and from "mean" aggregates, keyed by function
    // name. A later entry for the same name replaces the earlier one.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            if (run.run_type != Run::RT_Iteration && run.aggregate_name != "mean") continue;
            const auto it = run.counters.find("frames_per_s");
            if (it != run.counters.end()) rates[run.run_name.function_name] = it->second.value;
        }
    }

    // Prints the comparison only when both benchmarks ran, so a filter that selects just one of
    // them prints nothing extra. A ratio above 1 means LoudnessMeter processed more frames per
    // second.
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto ours = rates.find("BM_LoudnessMeter");
        const auto theirs = rates.find("BM_Libebur128");
        if (ours == rates.end() || theirs == rates.end()) return;
        std::printf("\nLoudnessMeter: %.1f Mframes/s (%.0fx real time at 48 kHz)\n", ours->second / 1e6,
                    ours->second / kSampleRate);
        std::printf("libebur128 M|S|I: %.1f Mframes/s (%.0fx real time at 48 kHz)\n", theirs->second / 1e6,
                    theirs->second / kSampleRate);
        std::printf("ratio LoudnessMeter / libebur128: %.2f\n", ours->second / theirs->second);
    }

  private:
    std::map<std::string, double> rates;
};
} // namespace

} // namespace vdr

int main(int argc, char** argv)
{
    using namespace vdr;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Builds the shared audio before timing starts; see audio().
    audio();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
