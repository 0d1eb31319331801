// analyseSong on a generated 215-s, 48-kHz stereo song: default settings without a reference,
// and with a reference and every match switch on, each with the output stage detecting sample
// peaks (the 0.02 ms limiter window) and with the finer true-peak detection (the 1 ms window).
// Reports the CPU seconds of one analysis (the best of the iterations), the real-time factor, the
// number of output-stage renders of the solve and the peak resident memory of the process.
//
// Run without VDR_SIMD, the program runs itself once per instruction-set level the processor has,
// each time with VDR_SIMD naming the level; each run labels its rows with the level and a
// fingerprint of the result, and at the end a table gives every level's CPU seconds and
// fingerprints, which must be the same at every level. With VDR_SIMD set it runs that level alone.

#include "Analysis.h"
#include "Fnv.h"
#include "MusicLike.h"
#include "RecordingFill.h"
#include "Simd.h"
#include "SongAnalyzer.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vdr
{

namespace
{
constexpr double kFs = 48000.0;
constexpr double kSongSeconds = 215.0;

const SongRecording& song()
{
    static const std::unique_ptr<SongRecording> recording = []
    {
        auto r = std::make_unique<SongRecording>();
        testsig::MusicStyle style = testsig::punchyStyle();
        style.chords = 0.25;
        style.noise = 0.03;
        const testsig::StereoSignal s = testsig::musicLike(kSongSeconds, kFs, style);
        testrec::fillRecording(*r, kFs, s.left, s.right);
        return r;
    }();
    return *recording;
}

SongMeasures reference()
{
    const testsig::StereoSignal s = testsig::musicLike(60.0, kFs, testsig::denseStyle());
    SongAnalyzer analyzer(kFs, true);
    analyzer.process(s.left.data(), s.right.data(), static_cast<int>(s.left.size()));
    return analyzer.report();
}

// Forgets the peak resident size so far (Linux), so that the song generator's working memory
// does not count as the analysis'.
void resetPeakResident()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peakResidentMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

// The result's loudness, peak and settings measures, bit for bit.
uint64_t fingerprint(const MasterResult& r)
{
    testhash::Fnv h;
    for (const double v :
         {r.inLufs, r.outLufs, r.outTp, r.inPeak, r.dynLoss, r.limGr, r.preLufs, r.dynLufs, r.clipDist,
          r.params.inGain, r.params.thr, r.params.outGain, r.params.glue, r.params.width, r.params.tone})
        h.add(v);
    return h.h;
}

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The output stage's detection: the product's default (eight points per sample, 1 ms window) or
// its sample-peak form.
enum class Detection
{
    samplePeak,
    fineTruePeak
};

Tuning tuningFor(Detection d)
{
    return d == Detection::fineTruePeak ? Tuning{} : Tuning::samplePeakForm();
}

// Where a child run appends its rows for the parent's table (VDR_BENCH_SUMMARY names the file).
void appendSummary(const char* name, double cpuSeconds, uint64_t print)
{
    const char* path = std::getenv("VDR_BENCH_SUMMARY");
    if (path == nullptr) return;
    std::ofstream out(path, std::ios::app);
    char row[160];
    std::snprintf(row, sizeof row, "%s %s %.3f %016" PRIx64 "\n", simd::levelName(simd::level()), name,
                  cpuSeconds, print);
    out << row;
}

void runAnalysis(benchmark::State& state, const char* name, const MasterSettings& settings,
                 Detection detection)
{
    const SongRecording& recording = song();
    const Tuning tuning = tuningFor(detection);
    int solveRenders = 0;
    double seconds = 0.0, cpuSeconds = 1e30;
    bool valid = true;
    uint64_t print = 0;
    resetPeakResident();
    for (auto _ : state)
    {
        int reports = 0;
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuSeconds();
        const MasterResult r = analyseSong(recording, settings, tuning, nullptr,
                                           [&](double p)
                                           {
                                               if (p >= 0.7 && p < 1.0) ++reports;
                                           });
        cpuSeconds = std::min(cpuSeconds, threadCpuSeconds() - cpuStart);
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        benchmark::DoNotOptimize(r.outLufs);
        valid = valid && r.valid;
        print = fingerprint(r);
        solveRenders = reports - 1; // the first 0.7 reports the render without the output stage
    }
    if (!valid) state.SkipWithError("analysis gave no valid result");
    char label[64];
    std::snprintf(label, sizeof label, "%s result %016" PRIx64, simd::levelName(simd::level()), print);
    state.SetLabel(label);
    appendSummary(name, cpuSeconds, print);
    state.counters["cpu_seconds"] = cpuSeconds;
    state.counters["seconds"] = seconds;
    state.counters["realtime_x"] = kSongSeconds / seconds;
    state.counters["solve_renders"] = solveRenders;
    state.counters["peak_rss_MB"] = peakResidentMb();
    // The memory budget: the recording's chunks, the 16-bit render buffer (4 bytes a frame) and 64 MB.
    const double chunksMb = static_cast<double>(recording.allocatedFrames()) * 4.0 / 1048576.0;
    state.counters["budget_MB"] =
        chunksMb + static_cast<double>(recording.frameCount()) * 4.0 / 1048576.0 + 64.0;
}

MasterSettings matchingEverything()
{
    MasterSettings settings;
    settings.refon = true;
    settings.ref = reference();
    settings.ref_bal = settings.ref_den = settings.ref_pump = settings.ref_wid = settings.ref_phase = true;
    return settings;
}

void BM_AnalyseSongNoReference(benchmark::State& state)
{
    runAnalysis(state, "NoReference", MasterSettings{}, Detection::samplePeak);
}

void BM_AnalyseSongNoReferenceFineTruePeak(benchmark::State& state)
{
    runAnalysis(state, "NoReferenceFineTruePeak", MasterSettings{}, Detection::fineTruePeak);
}

void BM_AnalyseSongMatchingEverything(benchmark::State& state)
{
    runAnalysis(state, "MatchingEverything", matchingEverything(), Detection::samplePeak);
}

void BM_AnalyseSongMatchingEverythingFineTruePeak(benchmark::State& state)
{
    runAnalysis(state, "MatchingEverythingFineTruePeak", matchingEverything(), Detection::fineTruePeak);
}

// The children's rows as one table: per benchmark, each level's CPU seconds, and whether the
// fingerprint is the same at every level.
void printSummary(const char* path)
{
    std::ifstream in(path);
    std::vector<std::string> levels, names;
    std::map<std::string, std::map<std::string, std::pair<double, std::string>>> rows; // name, level
    std::string level, name, print;
    double cpu = 0.0;
    while (in >> level >> name >> cpu >> print)
    {
        if (std::find(levels.begin(), levels.end(), level) == levels.end()) levels.push_back(level);
        if (rows.find(name) == rows.end()) names.push_back(name);
        rows[name][level] = {cpu, print};
    }
    std::printf("\nCPU seconds of one analysis (best of the iterations) and the result's fingerprint\n");
    std::printf("%-52s", "benchmark");
    for (const std::string& l : levels)
        std::printf(" %8s", l.c_str());
    std::printf("  fingerprint\n");
    for (const std::string& n : names)
    {
        std::printf("%-52s", n.c_str());
        std::string first;
        bool same = true;
        for (const std::string& l : levels)
        {
            const auto found = rows[n].find(l);
            if (found == rows[n].end())
            {
                std::printf(" %8s", "-");
                continue;
            }
            std::printf(" %8.2f", found->second.first);
            if (first.empty()) first = found->second.second;
            same = same && found->second.second == first;
        }
        std::printf("  %s%s\n", first.c_str(), same ? " at every level" : " DIFFERS BETWEEN LEVELS");
    }
}
} // namespace

BENCHMARK(BM_AnalyseSongNoReference)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_AnalyseSongNoReferenceFineTruePeak)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_AnalyseSongMatchingEverything)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_AnalyseSongMatchingEverythingFineTruePeak)->Unit(benchmark::kSecond)->Iterations(2);

} // namespace vdr

int main(int argc, char** argv)
{
    using namespace vdr;
    if (std::getenv("VDR_SIMD") == nullptr)
    {
        // One child per level, the same arguments; the first failing one ends the runs.
        char summary[] = "/tmp/bench_analysis_XXXXXX";
        const int fd = mkstemp(summary);
        if (fd < 0)
        {
            std::perror("mkstemp");
            return 1;
        }
        close(fd);
        setenv("VDR_BENCH_SUMMARY", summary, 1);
        const auto top = static_cast<int>(simd::processorLevel());
        for (int l = std::min(static_cast<int>(simd::Level::sse2), top); l <= top; ++l)
        {
            std::fflush(stdout);
            const pid_t child = fork();
            if (child == 0)
            {
                setenv("VDR_SIMD", simd::levelName(static_cast<simd::Level>(l)), 1);
                execv("/proc/self/exe", argv);
                std::perror("execv");
                _exit(127);
            }
            int status = 0;
            if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
                WEXITSTATUS(status) != 0)
            {
                unlink(summary);
                return 1;
            }
        }
        printSummary(summary);
        unlink(summary);
        return 0;
    }
    std::printf("Instruction-set level: %s (processor: %s)\n", simd::levelName(simd::level()),
                simd::levelName(simd::processorLevel()));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
