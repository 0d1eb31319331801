// analyseSong: determinism, the default-path settings, the gates, progress, cancellation and the
// rules that turn the measures into settings.

#include "Analysis.h"
#include "AnalysisSupport.h"
#include "AutoEq.h"
#include "MusicLike.h"
#include "RecordingFill.h"
#include "SongAnalyzer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace vdr
{

namespace
{
constexpr double kFs = 48000.0;

void fill(SongRecording& recording, double seconds, const testsig::MusicStyle& style, double fs = kFs)
{
    const testsig::StereoSignal song = testsig::musicLike(seconds, fs, style);
    testrec::fillRecording(recording, fs, song.left, song.right);
}

// Measures of a generated reference song, as the reference loader would store them.
SongMeasures referenceMeasures(const testsig::MusicStyle& style, double seconds = 12.0, double fs = kFs)
{
    const testsig::StereoSignal song = testsig::musicLike(seconds, fs, style);
    SongAnalyzer analyzer(fs, true);
    analyzer.process(song.left.data(), song.right.data(), static_cast<int>(song.left.size()));
    return analyzer.report();
}

std::vector<double> progressOf(const SongRecording& recording, const MasterSettings& settings)
{
    std::vector<double> values;
    analyseSong(recording, settings, nullptr, [&](double p) { values.push_back(p); });
    return values;
}

void expectSameMeasures(const SongMeasures& a, const SongMeasures& b)
{
    EXPECT_EQ(a.valid, b.valid);
    EXPECT_EQ(a.lufs, b.lufs);
    EXPECT_EQ(a.crest, b.crest);
    EXPECT_EQ(a.lra, b.lra);
    EXPECT_EQ(a.pump, b.pump);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.asym, b.asym);
    EXPECT_EQ(a.loudRms, b.loudRms);
    EXPECT_EQ(a.pkSpread, b.pkSpread);
    EXPECT_EQ(a.secs, b.secs);
    EXPECT_EQ(a.spec, b.spec);
    EXPECT_EQ(a.hasSpec, b.hasSpec);
}

void expectSameResult(const MasterResult& a, const MasterResult& b)
{
    EXPECT_EQ(a.valid, b.valid);
    const MasterParams& p = a.params;
    const MasterParams& q = b.params;
    EXPECT_EQ(p.inGain, q.inGain);
    EXPECT_EQ(p.tone, q.tone);
    EXPECT_EQ(p.autoEq, q.autoEq);
    EXPECT_EQ(p.width, q.width);
    EXPECT_EQ(p.ai, q.ai);
    EXPECT_EQ(p.thr, q.thr);
    EXPECT_EQ(p.outGain, q.outGain);
    EXPECT_EQ(p.ceil, q.ceil);
    EXPECT_EQ(p.sag, q.sag);
    EXPECT_EQ(p.cm, q.cm);
    EXPECT_EQ(p.noise, q.noise);
    EXPECT_EQ(p.glue, q.glue);
    EXPECT_EQ(p.prot, q.prot);
    EXPECT_EQ(p.asub, q.asub);
    EXPECT_EQ(p.clip, q.clip);
    EXPECT_EQ(p.subN, q.subN);
    EXPECT_EQ(p.subHz, q.subHz);
    EXPECT_EQ(p.subThr, q.subThr);
    EXPECT_EQ(p.lvl, q.lvl);
    EXPECT_EQ(a.inLufs, b.inLufs);
    EXPECT_EQ(a.outLufs, b.outLufs);
    EXPECT_EQ(a.outTp, b.outTp);
    EXPECT_EQ(a.inPeak, b.inPeak);
    EXPECT_EQ(a.inMaxSt, b.inMaxSt);
    EXPECT_EQ(a.dynLoss, b.dynLoss);
    EXPECT_EQ(a.limGr, b.limGr);
    EXPECT_EQ(a.secs, b.secs);
    EXPECT_EQ(a.aLufs, b.aLufs);
    EXPECT_EQ(a.pkRef, b.pkRef);
    EXPECT_EQ(a.preLufs, b.preLufs);
    EXPECT_EQ(a.dynLufs, b.dynLufs);
    EXPECT_EQ(a.spectrum, b.spectrum);
    EXPECT_EQ(a.hasSpec, b.hasSpec);
    EXPECT_EQ(a.tooLoud, b.tooLoud);
    EXPECT_EQ(a.autoDrive, b.autoDrive);
    EXPECT_EQ(a.clipDist, b.clipDist);
    expectSameMeasures(a.INM, b.INM);
    expectSameMeasures(a.OUTM, b.OUTM);
    EXPECT_EQ(a.outcome.mD, b.outcome.mD);
    EXPECT_EQ(a.outcome.mG, b.outcome.mG);
    EXPECT_EQ(a.outcome.mW, b.outcome.mW);
    EXPECT_EQ(a.outcome.mT, b.outcome.mT);
    EXPECT_EQ(a.outcome.mP, b.outcome.mP);
}

MasterSettings matchingSettings(const SongMeasures& ref)
{
    MasterSettings s;
    s.refon = true;
    s.ref = ref;
    s.match = 0.7;
    return s;
}
} // namespace

TEST(AnalyseSong, SameRecordingAndSettingsGiveIdenticalResults)
{
    SongRecording recording;
    fill(recording, 12.0, testsig::punchyStyle());
    MasterSettings settings;
    settings.glue = true;
    const MasterResult a = analyseSong(recording, settings, nullptr, {});
    const MasterResult b = analyseSong(recording, settings, nullptr, {});
    ASSERT_TRUE(a.valid);
    expectSameResult(a, b);
}

TEST(AnalyseSong, MatchingRunsAreIdenticalToo)
{
    SongRecording recording;
    fill(recording, 10.0, testsig::punchyStyle());
    const MasterSettings settings = matchingSettings(referenceMeasures(testsig::denseStyle()));
    ASSERT_TRUE(settings.ref.valid);
    const MasterResult a = analyseSong(recording, settings, nullptr, {});
    const MasterResult b = analyseSong(recording, settings, nullptr, {});
    ASSERT_TRUE(a.valid);
    expectSameResult(a, b);
}

// Without VDR_OLDOUT the drive reaches nothing and the output stage's pre-compressor aims 2 LU
// over the target, whatever the density and the reference.
struct DefaultPathCase
{
    double target;
    double density;
    bool withReference;
};

class DefaultPath : public ::testing::TestWithParam<DefaultPathCase>
{
};

TEST_P(DefaultPath, SettingsInvariants)
{
    const DefaultPathCase c = GetParam();
    SongRecording recording;
    fill(recording, 8.0, testsig::hotStyle());
    MasterSettings settings =
        c.withReference ? matchingSettings(referenceMeasures(testsig::punchyStyle(), 8.0)) : MasterSettings{};
    settings.target = c.target;
    settings.density = c.density;
    const MasterResult r = analyseSong(recording, settings, nullptr, {});
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.outcome.mD, 0.0);
    EXPECT_EQ(r.outcome.mT, c.target);
    EXPECT_FALSE(r.autoDrive);
    EXPECT_EQ(r.params.thr, 100.0);
    EXPECT_FALSE(r.params.clip);
    EXPECT_FALSE(r.params.asub);
    EXPECT_EQ(r.params.lvl, c.target + 2.0);
    EXPECT_EQ(r.params.inGain, -18.0 - r.aLufs);
    EXPECT_EQ(r.params.ceil, settings.ceiling);
    EXPECT_EQ(r.dynLoss, 0.0);
    EXPECT_EQ(r.clipDist, -200.0); // the soft clipper belongs to the older stage
    EXPECT_TRUE(r.hasSpec);
    EXPECT_EQ(r.spectrum, r.INM.spec);
    EXPECT_EQ(r.secs, 8.0);
}

INSTANTIATE_TEST_SUITE_P(Cases, DefaultPath,
                         ::testing::Values(DefaultPathCase{-14.0, 7.0, false},
                                           DefaultPathCase{-9.0, 0.0, false},
                                           DefaultPathCase{-6.0, 14.0, false},
                                           DefaultPathCase{-14.0, 7.0, true}));

TEST(AnalyseSong, ThreeSecondsAreEnoughOneFrameLessIsNot)
{
    const testsig::StereoSignal song = testsig::musicLike(4.0, kFs, testsig::denseStyle());
    for (const int frames : {144000, 143999}) // floor(3 fs)
    {
        SongRecording recording;
        testrec::fillRecording(recording, kFs,
                               std::vector<float>(song.left.begin(), song.left.begin() + frames),
                               std::vector<float>(song.right.begin(), song.right.begin() + frames));
        std::vector<double> progress;
        const MasterResult r =
            analyseSong(recording, MasterSettings{}, nullptr, [&](double p) { progress.push_back(p); });
        EXPECT_EQ(r.valid, frames == 144000) << frames;
        EXPECT_EQ(r.secs, frames / kFs);
        if (frames < 144000)
        {
            EXPECT_TRUE(progress.empty());
            EXPECT_EQ(r.inLufs, -200.0); // nothing measured
        }
    }
}

TEST(AnalyseSong, SilenceIsMeasuredButNotMastered)
{
    SongRecording recording;
    const std::vector<float> silence(static_cast<std::size_t>(5 * kFs), 0.0f);
    testrec::fillRecording(recording, kFs, silence, silence);
    std::vector<double> progress;
    const MasterResult r =
        analyseSong(recording, MasterSettings{}, nullptr, [&](double p) { progress.push_back(p); });
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(r.secs, 5.0);
    EXPECT_EQ(r.inLufs, -200.0);
    EXPECT_EQ(r.inPeak, 0.0);
    EXPECT_EQ(r.inMaxSt, 10.0 * std::log10(1e-20));
    EXPECT_EQ(r.aLufs, -200.0);
    EXPECT_FALSE(r.INM.valid);
    EXPECT_EQ(r.INM.secs, 5.0);
    EXPECT_EQ(progress, std::vector<double>{0.1});
    EXPECT_EQ(r.outLufs, -200.0); // never rendered
}

TEST(AnalyseSong, ProgressRunsThroughEveryStageInOrder)
{
    SongRecording recording;
    fill(recording, 8.0, testsig::punchyStyle());
    const std::vector<double> p = progressOf(recording, MasterSettings{});
    ASSERT_GE(p.size(), 7u);
    ASSERT_LE(p.size(), 13u); // at most seven solve renders
    const std::vector<double> head = {0.1, 0.3, 0.4, 0.5, 0.7};
    EXPECT_EQ(std::vector<double>(p.begin(), p.begin() + 5), head);
    for (std::size_t i = 5; i + 1 < p.size(); ++i)
        EXPECT_DOUBLE_EQ(p[i], 0.7 + 0.04 * static_cast<double>(i - 5));
    EXPECT_EQ(p.back(), 1.0);
}

// The cancel flag raised at each progress report stops the job there: no further report, and
// the result is not valid, also when the solve had already rendered.
TEST(AnalyseSong, CancelAtEveryCheckpointAbandonsTheRun)
{
    SongRecording recording;
    fill(recording, 6.0, testsig::punchyStyle());
    const std::vector<double> full = progressOf(recording, MasterSettings{});
    ASSERT_GE(full.size(), 8u) << "needs a solve of at least two renders";
    for (std::size_t k = 0; k + 1 < full.size(); ++k)
    {
        std::atomic<bool> cancel{false};
        std::size_t calls = 0;
        const MasterResult r = analyseSong(recording, MasterSettings{}, &cancel,
                                           [&](double)
                                           {
                                               if (calls++ == k) cancel = true;
                                           });
        EXPECT_FALSE(r.valid) << "cancelled at report " << k;
        EXPECT_EQ(calls, k + 1) << "cancelled at report " << k;
    }
}

TEST(AnalyseSong, CancelBeforeTheStartReportsNothing)
{
    SongRecording recording;
    fill(recording, 5.0, testsig::denseStyle());
    std::atomic<bool> cancel{true};
    int calls = 0;
    const MasterResult r = analyseSong(recording, MasterSettings{}, &cancel, [&](double) { ++calls; });
    EXPECT_FALSE(r.valid);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(r.inLufs, -200.0);
}

// A pass over a long recording takes far longer than one block, so a cancel from another thread
// must not wait for the pass to end: every block of every pass is a cancel checkpoint. The
// checkpoint count between two progress reports is the number of blocks that stage went through,
// at least one per 4096 frames of what it reads. Stages: the raw pass (to 0.1), the pre-stage
// pass (to 0.3), reference matching (to 0.4, renders of the 20 s section), the render (to 0.7)
// and each solve render (0.04 further).
TEST(AnalyseSong, EveryBlockOfEveryPassIsACancelCheckpoint)
{
    constexpr double kSeconds = 30.0;
    SongRecording recording;
    fill(recording, kSeconds, testsig::denseStyle());
    const uint64_t songBlocks = static_cast<uint64_t>(kSeconds * kFs) / analysis::kBlockFrames;
    const uint64_t sectionBlocks = static_cast<uint64_t>(20.0 * kFs) / analysis::kBlockFrames;
    const MasterSettings matching = matchingSettings(referenceMeasures(testsig::punchyStyle()));

    std::vector<std::pair<double, uint64_t>> reports; // progress, checkpoints passed by then
    const uint64_t before = analysis::cancelCheckpoints.passed;
    const MasterResult r =
        analyseSong(recording, matching, nullptr,
                    [&](double p) { reports.emplace_back(p, analysis::cancelCheckpoints.passed - before); });
    ASSERT_TRUE(r.valid);
    ASSERT_GE(reports.size(), 7u);
    uint64_t last = 0;
    double lastProgress = 0.0;
    for (const auto& [progress, passed] : reports)
    {
        const uint64_t blocks = passed - last;
        uint64_t least = 0;
        if (progress == 0.1 || progress == 0.3)
            least = songBlocks;
        else if (progress == 0.4)
            least = sectionBlocks;
        else if (progress >= 0.7 && progress < 1.0)
            least = songBlocks;
        EXPECT_GE(blocks, least) << "between progress " << lastProgress << " and " << progress;
        last = passed;
        lastProgress = progress;
    }
}

// The work a thread does at its checkpoints runs once at each of them, with matching as well, and
// changes nothing of the result; the guard's end takes it away.
TEST(AnalyseSong, CheckpointWorkRunsAtEveryCheckpointAndLeavesTheResult)
{
    SongRecording recording;
    fill(recording, 8.0, testsig::denseStyle());
    const MasterSettings matching = matchingSettings(referenceMeasures(testsig::punchyStyle()));
    const MasterResult without = analyseSong(recording, matching, nullptr, {});

    uint64_t calls = 0;
    const std::function<void()> work = [&] { ++calls; };
    const uint64_t before = analysis::cancelCheckpoints.passed;
    MasterResult with;
    {
        const CheckpointWork guard(work);
        with = analyseSong(recording, matching, nullptr, {});
    }
    EXPECT_GT(calls, 0u);
    EXPECT_EQ(calls, analysis::cancelCheckpoints.passed - before);
    ASSERT_TRUE(with.valid);
    EXPECT_EQ(with.params.outGain, without.params.outGain);
    EXPECT_EQ(with.params.autoEq, without.params.autoEq);
    EXPECT_EQ(with.outcome.mW, without.outcome.mW);
    EXPECT_EQ(with.outLufs, without.outLufs);
    EXPECT_EQ(with.outTp, without.outTp);

    const uint64_t guarded = calls;
    analyseSong(recording, matching, nullptr, {});
    EXPECT_EQ(calls, guarded);
}

// A cancel raised from another thread while a pass runs is seen at a checkpoint of that pass and
// ends the job there with an invalid result. The job waits at the stage's progress report until
// the other thread is about to raise the flag, so the flag lands in the pass after it; where it
// lands exactly is up to the scheduler, so the checks hold wherever that is: a job that saw the
// flag is invalid and stopped at once (its way out checks again at most at each enclosing stage),
// one that never saw it ran to its end.
TEST(AnalyseSong, CancelFromAnotherThreadEndsTheJobAtTheNextCheckpoint)
{
    SongRecording recording;
    fill(recording, 60.0, testsig::denseStyle());
    const MasterSettings plain;
    const MasterSettings matching = matchingSettings(referenceMeasures(testsig::punchyStyle()));
    const std::pair<const MasterSettings*, double> stages[] = {
        {&plain, 0.1}, {&matching, 0.3}, {&plain, 0.5}, {&plain, 0.7}};
    for (const auto& [settings, stage] : stages)
    {
        std::atomic<bool> cancel{false};
        std::atomic<bool> reached{false};
        std::atomic<bool> armed{false};
        analysis::CancelCheckpoints seen;
        MasterResult r;
        std::thread job(
            [&, settings = settings, stage = stage]
            {
                const analysis::CancelCheckpoints start = analysis::cancelCheckpoints;
                r = analyseSong(recording, *settings, &cancel,
                                [&](double p)
                                {
                                    if (p < stage || reached) return;
                                    reached = true;
                                    // Hang guard only: the other thread arms at once.
                                    for (int i = 0; i < 600000 && !armed; ++i)
                                        std::this_thread::sleep_for(std::chrono::microseconds(100));
                                });
                seen.passed = analysis::cancelCheckpoints.passed - start.passed;
                seen.raised = analysis::cancelCheckpoints.raised - start.raised;
            });
        for (int i = 0; i < 600000 && !reached; ++i)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        armed = true;
        cancel = true;
        job.join();
        ASSERT_TRUE(reached) << "never reached progress " << stage;
        if (seen.raised == 0)
        {
            EXPECT_TRUE(r.valid) << "a job that never saw the flag ends normally, after progress " << stage;
            continue;
        }
        EXPECT_FALSE(r.valid) << "after progress " << stage;
        EXPECT_LE(seen.raised, 3u) << "after progress " << stage;
    }
}

#if defined(__x86_64__) || defined(_M_X64)
// The job flushes denormals to zero as the audio thread does, and gives the caller's floating-
// point state back afterwards.
TEST(AnalyseSong, RunsWithDenormalsFlushedAndRestoresTheControlState)
{
    constexpr unsigned kFtzDaz = 0x8040;
    SongRecording recording;
    fill(recording, 4.0, testsig::denseStyle());
    const unsigned before = _mm_getcsr();
    ASSERT_EQ(before & kFtzDaz, 0u);
    bool flushedThroughout = true;
    analyseSong(recording, MasterSettings{}, nullptr,
                [&](double)
                { flushedThroughout = flushedThroughout && (_mm_getcsr() & kFtzDaz) == kFtzDaz; });
    EXPECT_TRUE(flushedThroughout);
    EXPECT_EQ(_mm_getcsr(), before);
}
#endif

// Matching with the rotator switch: the match amount decides from 0.5 on.
TEST(AnalyseSong, PhaseRotatorFollowsTheReferenceFromHalfMatch)
{
    SongRecording recording;
    fill(recording, 6.0, testsig::punchyStyle());
    MasterSettings settings = matchingSettings(referenceMeasures(testsig::denseStyle(), 6.0));
    settings.ref_den = settings.ref_pump = settings.ref_wid = false;
    settings.ref_phase = true;
    for (const double match : {0.5, 0.49})
    {
        settings.match = match;
        const MasterResult r = analyseSong(recording, settings, nullptr, {});
        ASSERT_TRUE(r.valid);
        EXPECT_EQ(r.outcome.mP, match >= 0.5);
        EXPECT_EQ(r.params.prot, match >= 0.5);
    }
    settings.refon = false;
    settings.match = 1.0;
    EXPECT_FALSE(analyseSong(recording, settings, nullptr, {}).params.prot);
}

TEST(AnalyseSong, ReferenceBandWithoutBinsLeavesTheEqualiserToTheTarget)
{
    // The same song as reference, once at 22.05 kHz, where the 16 kHz band holds no FFT bin.
    constexpr double kSongFs = 44100.0;
    SongRecording recording;
    fill(recording, 8.0, testsig::punchyStyle(), kSongFs);
    MasterSettings settings = matchingSettings(referenceMeasures(testsig::punchyStyle(), 8.0, 22050.0));
    settings.ref_den = settings.ref_pump = settings.ref_wid = false;
    ASSERT_TRUE(settings.ref.hasSpec);
    ASSERT_EQ(settings.ref.spec[9], kNoMeasurement);

    const MasterResult r = analyseSong(recording, settings, nullptr, {});
    ASSERT_TRUE(r.valid);
    ASSERT_TRUE(r.hasSpec);
    ASSERT_NE(r.spectrum[9], kNoMeasurement);

    // Band 9 wants only the target curve's pull, (T - M) x amount, as without a reference: a
    // reference band of M + (T - M) x amount asks for exactly that under any blend.
    std::array<double, 10> standIn = settings.ref.spec;
    standIn[9] = r.spectrum[9] + (autoEqTarget[9] - r.spectrum[9]) * settings.autoeq;
    std::array<double, 10> expected{};
    computeAutoEq(expected, kSongFs, r.spectrum, settings.autoeq, &standIn, settings.match);
    for (std::size_t i = 0; i < 10; ++i)
        EXPECT_NEAR(r.params.autoEq[i], expected[i], 1e-9) << "band " << i;
}

TEST(AnalyseSong, GlueSwitchAndPeakSpreadSetTheGlue)
{
    SongRecording recording;
    fill(recording, 6.0, testsig::punchyStyle());
    MasterSettings settings;
    settings.glue = false;
    EXPECT_EQ(analyseSong(recording, settings, nullptr, {}).params.glue, 0.0);
    settings.glue = true;
    const MasterResult r = analyseSong(recording, settings, nullptr, {});
    ASSERT_TRUE(r.valid);
    EXPECT_EQ(r.params.glue, glueForPeakSpread(0.5, r.INM.pkSpread, true));
    EXPECT_EQ(r.outcome.mG, r.params.glue);
}

struct GlueCase
{
    double glue;
    double pkSpread;
    bool glueOn;
    double expected;
};

TEST(AnalysisRules, GlueFallsWithThePeakSpread)
{
    const GlueCase cases[] = {
        {0.5, 0.0, true, 0.5},                              // no peak spread measured
        {0.5, -1.0, true, 0.5},      {0.5, 9.0, true, 0.5}, // x < 0
        {0.5, 8.5, true, 0.5},                              // x = 0
        {0.5, 7.0, true, 0.325},                            // x = 0.5: 0.5 (1 - 0.35)
        {0.5, 5.5, true, 0.5 * 0.3},                        // x = 1: 0.15
        {0.5, 5.0, true, 0.15},                             // x > 1
        {0.0, 5.0, false, 0.0},      {0.0, 7.0, false, 0.0},
    };
    for (const GlueCase& c : cases)
        EXPECT_NEAR(glueForPeakSpread(c.glue, c.pkSpread, c.glueOn), c.expected, 1e-12) << c.pkSpread;
}

struct HeadroomCase
{
    double crest, loudRms, lufs, target, ceiling, density;
    bool cut;
    double drive;
};

TEST(AnalysisRules, HeadroomCutsTheDriveOnlyByMoreThanATenth)
{
    // loudest section at the target: loudRms - lufs + target; headroom = ceiling - that;
    // needed = max(0, crest - headroom - 3).
    const HeadroomCase cases[] = {
        {12.0, -15.0, -17.0, -14.0, -1.0, 7.0, true, 0.0},   // 12 - 11 - 3 < 0
        {20.0, -15.0, -17.0, -14.0, -1.0, 7.0, true, 6.0},   // 20 - 11 - 3
        {21.0, -15.0, -17.0, -14.0, -1.0, 7.0, false, 7.0},  // needs the full density
        {20.95, -15.0, -17.0, -14.0, -1.0, 7.0, false, 7.0}, // 6.95: a cut of 0.05
        {20.85, -15.0, -17.0, -14.0, -1.0, 7.0, true, 6.85},
        {20.0, -15.0, -17.0, -14.0, -1.0, 0.0, false, 0.0}, // no density to cut
    };
    for (const HeadroomCase& c : cases)
    {
        SongMeasures inm;
        inm.valid = true;
        inm.crest = c.crest;
        inm.loudRms = c.loudRms;
        inm.lufs = c.lufs;
        double drive = -1.0;
        EXPECT_EQ(headroomDrive(inm, c.target, c.ceiling, c.density, drive), c.cut) << c.crest;
        EXPECT_NEAR(drive, c.drive, 1e-12) << c.crest;
    }
}

} // namespace vdr
