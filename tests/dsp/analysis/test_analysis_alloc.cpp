// The jobs when memory runs out: an invalid result, never an exception out of the worker. This
// program replaces the global allocation functions so that large requests can be made to fail.

#include "Analysis.h"
#include "ReferenceMatch.h"
#include "RenderAndAnalyse.h"

#include "MusicLike.h"
#include "RecordingFill.h"
#include "SongAnalyzer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace vdr
{

namespace
{
// Requests above this many bytes fail while it is not 0.
std::atomic<std::size_t> failAbove{0};

struct FailLargeAllocations
{
    explicit FailLargeAllocations(std::size_t bytes) { failAbove = bytes; }
    ~FailLargeAllocations() { failAbove = 0; }
};

constexpr double kFs = 48000.0;
// Larger than a 10-s recording chunk (1.92 MB), smaller than the render buffer of a 20-s song
// (3.84 MB) and its 20-s matching section (3.84 MB per channel).
constexpr std::size_t kLimit = 3u << 20;
} // namespace

} // namespace vdr

void* operator new(std::size_t bytes)
{
    const std::size_t limit = vdr::failAbove.load();
    if (limit != 0 && bytes > limit) throw std::bad_alloc();
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace vdr
{

TEST(AnalysisMemory, RenderBufferThatCannotBeAllocatedGivesAnInvalidResult)
{
    const testsig::StereoSignal song = testsig::musicLike(20.0, kFs, testsig::punchyStyle());
    SongRecording recording;
    testrec::fillRecording(recording, kFs, song.left, song.right);
    std::vector<double> progress;
    MasterResult r;
    {
        FailLargeAllocations guard(kLimit);
        EXPECT_NO_THROW(
            r = analyseSong(recording, MasterSettings{}, nullptr, [&](double p) { progress.push_back(p); }));
    }
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.failure, AnalysisFailure::outOfMemory);
    EXPECT_EQ(progress, (std::vector<double>{0.1, 0.3, 0.4, 0.5})); // the passes before the render ran
    // The same job with memory to spare succeeds; a silent one fails for want of sound.
    EXPECT_TRUE(analyseSong(recording, MasterSettings{}, nullptr, {}).valid);
    const std::vector<float> silence(song.left.size(), 0.0f);
    SongRecording silent;
    testrec::fillRecording(silent, kFs, silence, silence);
    EXPECT_EQ(analyseSong(silent, MasterSettings{}, nullptr, {}).failure, AnalysisFailure::noResult);
}

TEST(AnalysisMemory, MatchingWithoutMemoryIsInvalidToo)
{
    const testsig::StereoSignal song = testsig::musicLike(20.0, kFs, testsig::punchyStyle());
    SongRecording recording;
    testrec::fillRecording(recording, kFs, song.left, song.right);
    SongAnalyzer analyzer(kFs, true);
    analyzer.process(song.left.data(), song.right.data(), static_cast<int>(song.left.size()));
    MasterSettings settings;
    settings.refon = true;
    settings.ref = analyzer.report();
    ASSERT_TRUE(settings.ref.valid);
    MasterResult r;
    SongMeasures m;
    MasterParams p;
    {
        FailLargeAllocations guard(kLimit);
        EXPECT_NO_THROW(r = analyseSong(recording, settings, nullptr, {}));
        EXPECT_NO_THROW(m = renderAndAnalyse(song.left, song.right, kFs, p, 0.0, -14.0));
    }
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.failure, AnalysisFailure::outOfMemory);
    EXPECT_FALSE(m.valid);
}

TEST(AnalysisMemory, MatchingTellsWhenItRanOutOfMemory)
{
    const testsig::StereoSignal song = testsig::musicLike(20.0, kFs, testsig::punchyStyle());
    SongRecording recording;
    testrec::fillRecording(recording, kFs, song.left, song.right);
    MasterSettings settings;
    settings.refon = true;
    settings.ref.valid = true;
    settings.ref.width = 40.0;
    MatchOutcome outcome;
    int renders = 0;
    const Tuning tuning = readTuning();
    {
        FailLargeAllocations guard(kLimit);
        EXPECT_NO_THROW(renders =
                            matchReference(recording, MasterParams{}, tuning, settings, outcome, nullptr));
    }
    EXPECT_EQ(renders, -1);
}

} // namespace vdr
