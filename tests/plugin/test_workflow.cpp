// The mastering workflow through the real processor and its worker thread: recording, "MASTER",
// the analysis and its hand-over, the re-evaluation schedule, cancelling and shutdown.

#include "ProcessorProbe.h"
#include "ProcessorRig.h"

#include "Analysis.h"
#include "MusicLike.h"
#include "Parameters.h"
#include "QuickReevaluation.h"
#include "Signals.h"
#include "SongRecordingProbe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

namespace vdr
{

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

MasterState stateOf(VeldraneProcessor& proc)
{
    return proc.published.masterState.load();
}

// Music-like material, the first seconds of a song repeated to the length asked for.
StereoSignal song(double seconds, double fs = kRate, double loopSeconds = 8.0)
{
    const testsig::StereoSignal loop =
        testsig::musicLike(std::min(seconds, loopSeconds), fs, testsig::punchyStyle());
    const auto frames = static_cast<std::size_t>(std::llround(seconds * fs));
    StereoSignal s(frames);
    for (std::size_t i = 0; i < frames; ++i)
    {
        s.left[i] = loop.left[i % loop.left.size()];
        s.right[i] = loop.right[i % loop.right.size()];
    }
    return s;
}

// Plays the signal while the processor records, no faster than the worker keeps chunks ahead
// (a real host plays in real time, far slower than the worker allocates).
void playWhileRecording(ProcessorRig& rig, StereoSignal signal)
{
    VeldraneProcessor& proc = rig.proc();
    juce::MidiBuffer midi;
    for (std::size_t done = 0; done < signal.size();)
    {
        const int n = static_cast<int>(std::min<std::size_t>(kBlock, signal.size() - done));
        const auto needed =
            ProcessorProbe::worker(proc).songRecording().frameCount() + static_cast<uint64_t>(n);
        ASSERT_TRUE(waitUntil(
            [&] { return ProcessorProbe::worker(proc).songRecording().allocatedFrames() >= needed; }));
        float* channels[] = {signal.left.data() + done, signal.right.data() + done};
        juce::AudioBuffer<float> buffer(channels, 2, n);
        proc.processBlock(buffer, midi);
        done += static_cast<std::size_t>(n);
    }
}

void recordSong(ProcessorRig& rig, double seconds, double fs = kRate)
{
    rig.proc().startRecording();
    playWhileRecording(rig, song(seconds, fs));
}

// REC, a recording of the given length, "MASTER", the worker's result and the block that takes
// it over.
void masterSong(ProcessorRig& rig, double seconds)
{
    recordSong(rig, seconds);
    rig.proc().engageMaster();
    ASSERT_EQ(stateOf(rig.proc()), MasterState::analysing);
    ASSERT_TRUE(waitUntil([&] { return stateOf(rig.proc()) != MasterState::analysing; }));
    ASSERT_EQ(stateOf(rig.proc()), MasterState::master);
    rig.runConstant(kBlock, 0.0f);
    ASSERT_TRUE(rig.proc().published.resultApplied.load());
}

MasterResult pendingCopy(VeldraneProcessor& proc)
{
    std::lock_guard<std::mutex> lock(probe(proc).resultMutex);
    return probe(proc).pendingResult;
}

// A fresh instance given a saved master: prepared, restored and one block played, so the restored
// result is applied and mastering without a warning.
void restoreMaster(ProcessorRig& rig, const juce::MemoryBlock& state)
{
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    proc.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    rig.runConstant(kBlock, 0.0f);
    ASSERT_TRUE(proc.published.resultApplied.load());
    ASSERT_EQ(stateOf(proc), MasterState::master);
    ASSERT_FALSE(proc.published.resultTooLoud.load());
}

// Sets a parameter and waits until the job it starts has ended: the worker's pass after it has.
void changeAndWait(ProcessorRig& rig, const char* id, float value)
{
    VeldraneProcessor& proc = rig.proc();
    rig.setParameter(id, value);
    ASSERT_TRUE(waitUntil([&] { return !proc.published.reevaluationPending.load(); }));
    const uint64_t passes = probe(proc).workerPasses.load();
    ASSERT_TRUE(waitUntil([&] { return probe(proc).workerPasses.load() > passes; }));
}
} // namespace

TEST(Workflow, MasterAfterMoreThanThreeSecondsAnalysesAndTheNextBlockAppliesTheResult)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    proc.startRecording();
    EXPECT_EQ(stateOf(proc), MasterState::recording);

    StereoSignal music = song(3.5);
    StereoSignal first(static_cast<std::size_t>(2.9 * kRate));
    std::copy(music.left.begin(), music.left.begin() + static_cast<long>(first.size()), first.left.begin());
    std::copy(music.right.begin(), music.right.begin() + static_cast<long>(first.size()),
              first.right.begin());
    playWhileRecording(rig, first);

    // Too short: nothing happens; nor do parameter changes while recording.
    proc.engageMaster();
    rig.setParameter(vdrparam::tone, 80.0f);
    EXPECT_EQ(stateOf(proc), MasterState::recording);
    EXPECT_FALSE(proc.published.reevaluationPending.load());

    StereoSignal rest(music.size() - first.size());
    std::copy(music.left.begin() + static_cast<long>(first.size()), music.left.end(), rest.left.begin());
    std::copy(music.right.begin() + static_cast<long>(first.size()), music.right.end(), rest.right.begin());
    playWhileRecording(rig, rest);
    EXPECT_NEAR(proc.published.recordedSeconds.load(), 3.5, 1e-3);

    {
        // The worker takes a request under the result mutex: held here, it cannot take this one
        // (due at once) and finish the analysis before the checks, however busy the machine.
        std::lock_guard<std::mutex> hold(probe(proc).resultMutex);
        proc.engageMaster();
        EXPECT_EQ(stateOf(proc), MasterState::analysing);
        EXPECT_TRUE(proc.published.reevaluationPending.load());
    }
    ASSERT_TRUE(waitUntil([&] { return stateOf(proc) != MasterState::analysing; }));
    ASSERT_EQ(stateOf(proc), MasterState::master);

    // Stored and published, not yet taken over.
    EXPECT_TRUE(probe(proc).pendingAvailable.load());
    EXPECT_FALSE(proc.published.resultApplied.load());
    EXPECT_EQ(proc.published.analysisProgress.load(), 1.0f);
    const MasterResult pending = pendingCopy(proc);
    ASSERT_TRUE(pending.valid);
    EXPECT_NEAR(pending.secs, 3.5, 1e-3);
    EXPECT_NEAR(pending.params.tone, 0.8, 1e-6);
    EXPECT_NEAR(pending.outLufs, -14.0, 0.3);
    EXPECT_EQ(proc.published.resultOutLufs.load(), static_cast<float>(pending.outLufs));

    // The next block takes it over and the chain runs: the output is no longer the delayed input.
    StereoSignal block = song(0.25);
    const StereoSignal input = block;
    rig.run(block);
    EXPECT_TRUE(proc.published.resultApplied.load());
    EXPECT_FALSE(probe(proc).pendingAvailable.load());
    EXPECT_TRUE(probe(proc).activeResult.valid);
    EXPECT_EQ(probe(proc).activeResult.params.outGain, pending.params.outGain);
    const int latency = proc.getLatencySamples();
    double difference = 0.0;
    for (std::size_t i = static_cast<std::size_t>(latency); i < block.size(); ++i)
        difference = std::max(
            difference,
            static_cast<double>(std::abs(block.left[i] - input.left[i - static_cast<std::size_t>(latency)])));
    EXPECT_GT(difference, 0.01);
}

struct UnusableRecording
{
    const char* name;
    std::size_t frames;
    float noiseAmplitude; // 0: music
};

class WorkflowUnusable : public ::testing::TestWithParam<UnusableRecording>
{
};

TEST(Workflow, TheEditorSeesTheStoredResultWithoutTheResultMutex)
{
    ProcessorRig rig;
    rig.prepare(kRate);
    masterSong(rig, 3.5);
    const MasterResult pending = pendingCopy(rig.proc());
    const std::shared_ptr<const MasterResult> shown = rig.proc().published.result.read();
    EXPECT_TRUE(shown->valid);
    EXPECT_EQ(shown->outLufs, pending.outLufs);
    EXPECT_EQ(shown->params.outGain, pending.params.outGain);
    EXPECT_EQ(shown->spectrum, pending.spectrum);
}

TEST_P(WorkflowUnusable, MasterGoesBackToRecordingWithoutAResult)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    proc.startRecording();
    const UnusableRecording& c = GetParam();
    StereoSignal signal;
    if (c.noiseAmplitude > 0.0f)
    {
        signal = StereoSignal(c.frames);
        signal.left = testsig::toFloat(testsig::whiteNoise(static_cast<int>(c.frames), c.noiseAmplitude, 7));
        signal.right = testsig::toFloat(testsig::whiteNoise(static_cast<int>(c.frames), c.noiseAmplitude, 8));
    }
    else
    {
        signal = song(static_cast<double>(c.frames) / kRate + 0.1);
        signal.left.resize(c.frames);
        signal.right.resize(c.frames);
    }
    playWhileRecording(rig, signal);
    ASSERT_EQ(ProcessorProbe::worker(proc).songRecording().frameCount(), c.frames);

    proc.engageMaster();
    EXPECT_EQ(stateOf(proc), MasterState::analysing);
    ASSERT_TRUE(waitUntil([&] { return stateOf(proc) != MasterState::analysing; }));
    EXPECT_EQ(stateOf(proc), MasterState::recording);
    EXPECT_FALSE(probe(proc).pendingAvailable.load());
    EXPECT_EQ(proc.published.resultOutLufs.load(), -200.0f);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkflowUnusable,
    ::testing::Values(
        // Above the recorder's silence threshold, far below the analysis's loudness floor.
        UnusableRecording{"NearlySilent", static_cast<std::size_t>(3.5 * kRate), 1e-4f}),
    [](const ::testing::TestParamInfo<UnusableRecording>& info) { return std::string(info.param.name); });

TEST(Workflow, MasterWaitsForMoreThanThreeSecondsAndTheWorkerMastersWhatItTakes)
{
    // One rule for MASTER, the worker and the editor's button: exactly 3 s is not enough (and
    // no analysis is started to end without a result); one frame more is mastered.
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    proc.startRecording();
    const auto exactly = static_cast<std::size_t>(3 * kRate);
    StereoSignal signal = song(3.1);
    StereoSignal first(exactly), last(1);
    std::copy_n(signal.left.begin(), exactly, first.left.begin());
    std::copy_n(signal.right.begin(), exactly, first.right.begin());
    last.left[0] = signal.left[exactly];
    last.right[0] = 0.5f; // sounding, so the one frame is recorded
    playWhileRecording(rig, first);
    ASSERT_EQ(ProcessorProbe::worker(proc).songRecording().frameCount(), exactly);
    EXPECT_FALSE(proc.published.recordingLongEnough.load());
    proc.engageMaster();
    EXPECT_EQ(stateOf(proc), MasterState::recording);
    EXPECT_FALSE(proc.published.reevaluationPending.load());

    playWhileRecording(rig, last);
    ASSERT_EQ(ProcessorProbe::worker(proc).songRecording().frameCount(), exactly + 1);
    EXPECT_TRUE(proc.published.recordingLongEnough.load());
    proc.engageMaster();
    EXPECT_EQ(stateOf(proc), MasterState::analysing);
    ASSERT_TRUE(waitUntil([&] { return stateOf(proc) != MasterState::analysing; }));
    EXPECT_EQ(stateOf(proc), MasterState::master);
    EXPECT_TRUE(pendingCopy(proc).valid);
}

TEST(Workflow, ChangesInMasterRunOneQuickReevaluationAQuarterSecondAfterTheLast)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    masterSong(rig, 3.5);
    ASSERT_TRUE(waitUntil([&] { return !proc.published.reevaluationPending.load(); }));
    const MasterResult before = probe(proc).activeResult;

    // Each change moves the schedule to a quarter second after itself. The worker is held off
    // meanwhile (its job starts under the result mutex), so a slow test thread cannot split the
    // burst: the one job sees all three changes.
    uint32_t due = 0;
    {
        std::lock_guard<std::mutex> hold(probe(proc).resultMutex);
        const auto change = [&](const char* id, float value)
        {
            const uint32_t from = juce::Time::getMillisecondCounter();
            rig.setParameter(id, value);
            const uint32_t to = juce::Time::getMillisecondCounter();
            due = static_cast<uint32_t>(probe(proc).reevaluationDue.load());
            EXPECT_GE(due - from, 250u);
            EXPECT_LE(due - to, 250u);
            EXPECT_TRUE(proc.published.reevaluationPending.load());
        };
        change(vdrparam::tone, 80.0f);
        change(vdrparam::target, -13.0f);
        change(vdrparam::tone, 90.0f);
    }

    // The job starts when the last due time is reached and stores the quick result at once.
    ASSERT_TRUE(waitUntil([&] { return probe(proc).pendingAvailable.load(); }));
    EXPECT_TRUE(Worker::reevaluationReached(juce::Time::getMillisecondCounter(), due));

    // Only the settings moved: one decibel of target is one decibel of output gain. The tone
    // moved too, and no render has measured that yet: the quick result claims no loudness.
    const MasterResult quick = pendingCopy(proc);
    ASSERT_TRUE(quick.valid);
    EXPECT_NEAR(quick.params.tone, 0.9, 1e-6);
    EXPECT_DOUBLE_EQ(quick.params.outGain, before.params.outGain + 1.0);
    EXPECT_DOUBLE_EQ(quick.outLufs, -200.0);
    EXPECT_DOUBLE_EQ(quick.outcome.mT, -13.0);
    EXPECT_DOUBLE_EQ(quick.params.lvl, -11.0);

    // The full analysis follows and replaces it; one job, no second one scheduled.
    ASSERT_TRUE(waitUntil(
        [&] {
            return !proc.published.analysisRunning.load() && proc.published.analysisProgress.load() == 1.0f;
        }));
    ASSERT_TRUE(waitUntil([&] { return pendingCopy(proc).outLufs != quick.outLufs; }));
    EXPECT_FALSE(proc.published.reevaluationPending.load());
    EXPECT_NEAR(pendingCopy(proc).outLufs, -13.0, 0.3);
    EXPECT_EQ(stateOf(proc), MasterState::master);
}

TEST(Workflow, RecDuringAnAnalysisReturnsToRecordingAndDiscardsItsResult)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    recordSong(rig, 40.0);
    proc.engageMaster();
    ASSERT_TRUE(waitUntil([&] { return proc.published.analysisRunning.load(); }));

    proc.startRecording();
    EXPECT_EQ(stateOf(proc), MasterState::recording);
    EXPECT_EQ(ProcessorProbe::worker(proc).songRecording().frameCount(), 0u);

    // Once the cancelled analysis has let go and its job has ended, nothing of it is stored.
    ASSERT_TRUE(waitUntil([&] { return !proc.published.analysisRunning.load(); }));
    const uint64_t passes = probe(proc).workerPasses.load();
    ASSERT_TRUE(waitUntil([&] { return probe(proc).workerPasses.load() > passes; }));
    EXPECT_EQ(stateOf(proc), MasterState::recording);
    EXPECT_FALSE(probe(proc).pendingAvailable.load());
    EXPECT_FALSE(proc.published.resultApplied.load());
    EXPECT_EQ(proc.published.resultOutLufs.load(), -200.0f);
    EXPECT_FALSE(pendingCopy(proc).valid);

    // The new recording goes on once the analysis has let go.
    const uint64_t before = ProcessorProbe::worker(proc).songRecording().frameCount();
    StereoSignal more = song(0.1);
    rig.run(more);
    EXPECT_EQ(ProcessorProbe::worker(proc).songRecording().frameCount(), before + more.size());
}

TEST(Workflow, NothingIsRecordedOverTheFramesWhileAnAnalysisReadsThem)
{
    // A cancelled analysis may still be reading when the new recording's first blocks arrive.
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    proc.startRecording();
    proc.published.analysisRunning.store(true);
    StereoSignal block = song(0.05);
    rig.run(block);
    EXPECT_EQ(ProcessorProbe::worker(proc).songRecording().frameCount(), 0u);
    proc.published.analysisRunning.store(false);
    rig.run(block);
    EXPECT_EQ(ProcessorProbe::worker(proc).songRecording().frameCount(), block.size());
}

namespace
{
double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
} // namespace

TEST(Workflow, DestroyingTheProcessorDuringALongAnalysisIsPrompt)
{
    // Measured in work done, not in time: the processor's threads use the CPU only for the
    // analysis, so a destructor that waited for it to finish would spend the rest of it.
    auto rig = std::make_unique<ProcessorRig>();
    rig->prepare(kRate);
    recordSong(*rig, 120.0);
    const double engaged = processCpuSeconds();
    rig->proc().engageMaster();
    ASSERT_TRUE(waitUntil([&] { return rig->proc().published.analysisProgress.load() >= 0.5f; }));
    ASSERT_TRUE(rig->proc().published.analysisRunning.load()); // half of the analysis is done, half to come
    const double firstHalf = processCpuSeconds() - engaged;

    const double start = processCpuSeconds();
    rig.reset();
    // At most the pass under way (the analysis checks its cancel flag between passes).
    EXPECT_LT(processCpuSeconds() - start, 0.5 * firstHalf);
}

TEST(Workflow, ARateChangeDuringTheAnalysisResizesTheNextRecording)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    recordSong(rig, 3.5);
    {
        // Held here, the worker cannot take the request and end the analysis before the
        // preparation, however busy the machine (see the first test).
        std::lock_guard<std::mutex> hold(probe(proc).resultMutex);
        proc.engageMaster();
        ASSERT_EQ(stateOf(proc), MasterState::analysing);

        // The analysis may be reading the frames: they keep their rate.
        rig.prepare(44100.0);
        EXPECT_EQ(ProcessorProbe::worker(proc).songRecording().sampleRate(), kRate);
        EXPECT_EQ(probe(proc).recordingResizeRate.load(), 44100.0);
    }
    ASSERT_TRUE(waitUntil([&] { return stateOf(proc) == MasterState::master; }));

    proc.startRecording();
    ASSERT_TRUE(waitUntil([&] { return probe(proc).recordingResizeRate.load() == 0.0; }));
    EXPECT_EQ(ProcessorProbe::worker(proc).songRecording().sampleRate(), 44100.0);
    EXPECT_EQ(SongRecordingProbe::chunkFrames(ProcessorProbe::worker(proc).songRecording()).load(), 441000);

    playWhileRecording(rig, song(3.5, 44100.0));
    EXPECT_NEAR(proc.published.recordedSeconds.load(), 3.5, 1e-3);
    proc.engageMaster();
    ASSERT_TRUE(waitUntil([&] { return stateOf(proc) != MasterState::analysing; }));
    ASSERT_EQ(stateOf(proc), MasterState::master);
    EXPECT_NEAR(pendingCopy(proc).secs, 3.5, 1e-3);
}

TEST(Workflow, MasterFromIdleNeedsAnAppliedResult)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    proc.engageMaster();
    EXPECT_EQ(stateOf(proc), MasterState::idle);
    EXPECT_FALSE(proc.published.reevaluationPending.load());

    rig.offerResult(ProcessorRig::testResult());
    rig.runConstant(kBlock, 0.0f);
    ASSERT_TRUE(proc.published.resultApplied.load());
    std::lock_guard<std::mutex> hold(probe(proc).resultMutex); // the worker cannot take the request yet
    proc.engageMaster();
    EXPECT_EQ(stateOf(proc), MasterState::master);
    EXPECT_TRUE(proc.published.reevaluationPending.load());
}

struct DueCase
{
    uint32_t now;
    int64_t due;
    bool reached;
};

class WorkflowDue : public ::testing::TestWithParam<DueCase>
{
};

TEST_P(WorkflowDue, DueTimeSurvivesTheCounterWrap)
{
    const DueCase& c = GetParam();
    EXPECT_EQ(Worker::reevaluationReached(c.now, c.due), c.reached);
}

INSTANTIATE_TEST_SUITE_P(Cases, WorkflowDue,
                         ::testing::Values(DueCase{1000, 1250, false}, DueCase{1250, 1250, true},
                                           DueCase{1251, 1250, true},
                                           // Due just after the wrap, asked just before it.
                                           DueCase{0xFFFFFF00u, 0x64, false},
                                           // Due just before the wrap, reached just after it.
                                           DueCase{0x10, 0xFFFFFFF0u, true}));

// --- the quick re-evaluation's rules -------------------------------------------------------------

namespace
{
// A stored result as the full analysis leaves it, with input measures that make the headroom
// rule cut the drive: the loudest section at the target of -13 LUFS sits at -10 dB, 9 dB under
// a ceiling of -1 dB, so a crest of 14 dB needs a drive of 14 - 9 - 3 = 2 dB.
MasterResult storedResult()
{
    MasterResult r = ProcessorRig::testResult();
    r.INM.valid = true;
    r.INM.lufs = -20.0;
    r.INM.loudRms = -17.0;
    r.INM.crest = 14.0;
    r.INM.pkSpread = 9.0;
    r.pkRef = -3.0;
    r.hasSpec = false;
    r.outLufs = -14.02;
    r.params.outGain = 4.0;
    r.params.thr = -6.3;
    r.autoDrive = true;
    r.outcome = MatchOutcome{3.3, 0.33, 1.4, -14.0, false};
    return r;
}

MasterSettings keptSettings()
{
    MasterSettings s;
    s.target = -14.0;
    s.ceiling = -1.0;
    s.density = 7.0;
    s.glue = true;
    return s;
}
} // namespace

// The stored result as the default output path leaves it for the kept settings.
MasterResult storedDefaultPathResult()
{
    MasterResult r = quickReevaluation(storedResult(), keptSettings(), keptSettings(), kRate, false);
    r.outLufs = storedResult().outLufs;
    r.tooLoud = false;
    return r;
}

TEST(QuickReevaluation, DefaultPathMovesTheOutputGainByTheTargetChange)
{
    MasterSettings now = keptSettings();
    now.target = -13.0;
    const MasterResult d = quickReevaluation(storedDefaultPathResult(), now, keptSettings(), kRate, false);
    EXPECT_TRUE(d.valid);
    EXPECT_DOUBLE_EQ(d.params.outGain, 5.0);
    EXPECT_DOUBLE_EQ(d.outLufs, -13.02);
    EXPECT_DOUBLE_EQ(d.outcome.mT, -13.0);
    EXPECT_DOUBLE_EQ(d.outcome.mD, 0.0);
    EXPECT_FALSE(d.autoDrive);
    EXPECT_DOUBLE_EQ(d.params.thr, 100.0);
    EXPECT_DOUBLE_EQ(d.params.lvl, -11.0);
    EXPECT_FALSE(d.params.clip);
    // The stored measurements stay.
    EXPECT_DOUBLE_EQ(d.params.inGain, storedResult().params.inGain);
    EXPECT_EQ(d.params.autoEq, storedResult().params.autoEq);
}

TEST(QuickReevaluation, OlderOutputStageKeepsTheDriveUnlessItsInputsMove)
{
    const MasterResult stored = storedResult();

    MasterSettings toneOnly = keptSettings();
    toneOnly.tone = 0.6;
    const MasterResult kept = quickReevaluation(stored, toneOnly, keptSettings(), kRate, true);
    EXPECT_DOUBLE_EQ(kept.outcome.mD, 3.3);
    EXPECT_TRUE(kept.autoDrive);
    EXPECT_DOUBLE_EQ(kept.params.thr, -3.0 - 3.3);
    EXPECT_DOUBLE_EQ(kept.params.tone, 0.6);
    EXPECT_EQ(kept.params.clip, stored.params.clip);
    EXPECT_EQ(kept.params.lvl, stored.params.lvl);

    MasterSettings louder = keptSettings();
    louder.target = -13.0;
    const MasterResult moved = quickReevaluation(stored, louder, keptSettings(), kRate, true);
    EXPECT_DOUBLE_EQ(moved.outcome.mD, 2.0);
    EXPECT_TRUE(moved.autoDrive);
    EXPECT_DOUBLE_EQ(moved.params.thr, -5.0);
    // A peak spread of 9 dB leaves the glue at its full amount.
    EXPECT_DOUBLE_EQ(moved.params.glue, 0.5);
}

TEST(QuickReevaluation, MatchedPumpKeepsTheStoredGlueWhateverChanged)
{
    MasterSettings now = keptSettings();
    now.refon = true;
    now.match = 0.7;
    now.ref.valid = true;
    now.ref_pump = true;
    now.ref_wid = false;
    now.target = -10.0;
    now.width = 0.8;
    const MasterResult d = quickReevaluation(storedResult(), now, keptSettings(), kRate, false);
    EXPECT_DOUBLE_EQ(d.params.glue, 0.33);
    EXPECT_DOUBLE_EQ(d.outcome.mG, 0.33);
    EXPECT_DOUBLE_EQ(d.params.width, 0.8);
    EXPECT_DOUBLE_EQ(d.params.outGain, 8.0);
}

// What a quick result may claim without a render to confirm it.
struct ClaimCase
{
    const char* name;
    double targetChange;   // LU
    double ceiling;        // dBTP
    double limiterGrDb;    // of the stored render
    double storedTruePeak; // dBTP
    double toneChange;
    double storedOutLufs;
    double claimedOutLufs; // -200: no loudness
    bool tooLoud;
};

void PrintTo(const ClaimCase& c, std::ostream* os)
{
    *os << c.name;
}

class QuickClaims : public ::testing::TestWithParam<ClaimCase>
{
};

TEST_P(QuickClaims, AQuickResultClaimsOnlyWhatTheStoredOneMeasured)
{
    const ClaimCase& c = GetParam();
    MasterResult stored = storedDefaultPathResult();
    stored.limGr = c.limiterGrDb;
    stored.outTp = c.storedTruePeak;
    stored.outLufs = c.storedOutLufs;
    MasterSettings now = keptSettings();
    now.target += c.targetChange;
    now.ceiling = c.ceiling;
    now.tone += c.toneChange;
    const MasterResult d = quickReevaluation(stored, now, keptSettings(), kRate, false);
    EXPECT_DOUBLE_EQ(d.params.outGain, stored.params.outGain + c.targetChange);
    EXPECT_NEAR(d.outLufs, c.claimedOutLufs, 1e-9);
    EXPECT_EQ(d.tooLoud, c.tooLoud);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuickClaims,
    ::testing::Values(
        // The limiter had nothing to do and the peaks stay under the ceiling: the gain tells.
        ClaimCase{"LouderWithHeadroom", 2.0, -1.0, 0.0, -4.0, 0.0, -14.02, -12.02, false},
        // A limiter that already worked is driven further: the target is not known to be met.
        ClaimCase{"LouderIntoTheLimiter", 6.0, -1.0, 2.5, -1.0, 0.0, -14.02, -200.0, true},
        // Peaks pushed over the ceiling bring the limiter in.
        ClaimCase{"LouderOverTheCeiling", 3.0, -1.0, 0.0, -3.0, 0.0, -14.02, -200.0, true},
        ClaimCase{"LowerCeiling", 0.0, -2.0, 0.0, -1.2, 0.0, -14.02, -200.0, true},
        // Quieter: the limiter does less, the loudness follows the gain.
        ClaimCase{"Quieter", -3.0, -1.0, 2.5, -1.0, 0.0, -14.02, -17.02, false},
        // Anything else in the chain moved: no render has measured it.
        ClaimCase{"ToneMoved", 0.0, -1.0, 0.0, -4.0, 0.2, -14.02, -200.0, false},
        // A stored result without loudness never gains one.
        ClaimCase{"NoStoredLoudness", -3.0, -1.0, 0.0, -4.0, 0.0, -200.0, -200.0, false}),
    [](const ::testing::TestParamInfo<ClaimCase>& info) { return std::string(info.param.name); });

// A stored render whose true peak sits just over its ceiling, as the default output stage leaves
// it (it limits sample peaks), with the limiter at work: only a change that drives the limiter
// further, or the peaks further over the ceiling, is flagged.
struct OvershootCase
{
    const char* name;
    void (*change)(MasterSettings&);
    bool tooLoud;
};

void PrintTo(const OvershootCase& c, std::ostream* os)
{
    *os << c.name;
}

class QuickOvershoot : public ::testing::TestWithParam<OvershootCase>
{
};

TEST_P(QuickOvershoot, TheStoredOvershootIsNoWarning)
{
    MasterResult stored = storedDefaultPathResult();
    stored.limGr = 1.5;
    stored.outTp = -0.95;
    stored.hasSpec = true;
    stored.spectrum = {-30.0, -28.0, -27.0, -26.0, -25.0, -26.0, -28.0, -32.0, -36.0, -40.0};
    ASSERT_FALSE(stored.tooLoud);
    MasterSettings now = keptSettings();
    GetParam().change(now);
    const MasterResult d = quickReevaluation(stored, now, keptSettings(), kRate, false);
    EXPECT_EQ(d.tooLoud, GetParam().tooLoud);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuickOvershoot,
    ::testing::Values(OvershootCase{"Nothing", [](MasterSettings&) {}, false},
                      OvershootCase{"Width", [](MasterSettings& s) { s.width = 1.3; }, false},
                      OvershootCase{"Density", [](MasterSettings& s) { s.density = 3.0; }, false},
                      OvershootCase{"AutoEq", [](MasterSettings& s) { s.autoeq = 0.6; }, false},
                      OvershootCase{"HigherCeiling", [](MasterSettings& s) { s.ceiling = -0.5; }, false},
                      OvershootCase{"QuieterTarget", [](MasterSettings& s) { s.target = -15.0; }, false},
                      // The gain rises into a limiter that already worked.
                      OvershootCase{"LouderTarget", [](MasterSettings& s) { s.target = -13.5; }, true},
                      // The peaks land 0.45 dB further over the new ceiling than they were.
                      OvershootCase{"LowerCeiling", [](MasterSettings& s) { s.ceiling = -1.5; }, true}),
    [](const ::testing::TestParamInfo<OvershootCase>& info) { return std::string(info.param.name); });

// A quick result saved with the project is the start of the next session's quick results: its
// peaks have moved with its gain, so moving the target back claims what the measured result did.
TEST(QuickReevaluation, ASavedQuickResultMovedBackClaimsWhatTheMeasuredOneDid)
{
    MasterResult measured = storedDefaultPathResult();
    measured.limGr = 0.0;
    measured.outTp = -1.5;
    for (const double away : {-15.0, -16.0, -13.5})
    {
        SCOPED_TRACE(away);
        MasterSettings moved = keptSettings();
        moved.target = away;
        const MasterResult saved = quickReevaluation(measured, moved, keptSettings(), kRate, false);
        ASSERT_FALSE(saved.tooLoud);
        const MasterResult back = quickReevaluation(saved, keptSettings(), moved, kRate, false);
        EXPECT_FALSE(back.tooLoud);
        EXPECT_DOUBLE_EQ(back.outLufs, measured.outLufs);
        EXPECT_DOUBLE_EQ(back.outTp, measured.outTp);
    }
}

// --- mends of the workflow: what a result claims, when a change is heard ---------------------------

namespace
{
juce::MemoryBlock saveState(VeldraneProcessor& proc)
{
    juce::MemoryBlock block;
    proc.getStateInformation(block);
    return block;
}

// Integrated loudness of what the processor makes of the signal, after a lead-in that lets the
// chain's gains settle.
double outputLoudness(ProcessorRig& rig, const StereoSignal& signal, std::size_t leadIn)
{
    StereoSignal out = signal;
    rig.run(out);
    LoudnessMeter meter;
    meter.reset(kRate);
    for (std::size_t i = leadIn; i < out.size(); ++i)
        meter.processSample(out.left[i], out.right[i]);
    return meter.integratedLoudness();
}

// The saved state of an instance that took r as its master.
juce::MemoryBlock savedMaster(const MasterResult& r)
{
    ProcessorRig source;
    source.engageWith(r);
    return saveState(source.proc());
}
} // namespace

TEST(Workflow, ARestoredMasterDoesNotClaimALoudnessItDoesNotReach)
{
    juce::MemoryBlock state;
    {
        ProcessorRig source;
        source.prepare(kRate);
        masterSong(source, 8.0);
        state = saveState(source.proc());
    }

    // A fresh instance: the restored result, no recording, so a change runs the quick path only.
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    proc.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    rig.runConstant(kBlock, 0.0f);
    ASSERT_TRUE(proc.published.resultApplied.load());

    for (const float target : {-16.0f, -8.0f, -6.0f})
    {
        SCOPED_TRACE(target);
        rig.setParameter(vdrparam::target, target);
        ASSERT_TRUE(waitUntil(
            [&]
            {
                return !proc.published.reevaluationPending.load() &&
                       pendingCopy(proc).outcome.mT == static_cast<double>(target);
            }));
        const float claimed = proc.published.resultOutLufs.load();
        const bool tooLoud = proc.published.resultTooLoud.load();
        const double real = outputLoudness(rig, song(8.0), static_cast<std::size_t>(kRate));
        // Either the shown loudness is what comes out, or none is shown; a target missed by more
        // than the analysis allows is always flagged.
        if (claimed > -199.0f)
        {
            EXPECT_NEAR(real, claimed, 0.3);
        }
        if (real < target - 0.3)
        {
            EXPECT_TRUE(tooLoud) << real;
        }
    }
}

TEST(Workflow, ARestoredMasterJustOverItsCeilingIsFlaggedOnlyForAGainRise)
{
    // As the default output stage leaves a render: limited sample peaks, a true peak just over
    // the ceiling.
    MasterResult r = ProcessorRig::testResult();
    r.outTp = -0.95;
    r.limGr = 1.5;
    const juce::MemoryBlock state = savedMaster(r);
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    restoreMaster(rig, state);
    ASSERT_FALSE(HasFatalFailure());

    struct Change
    {
        const char* id;
        float value;
        bool tooLoud;
    };
    for (const Change& c : {Change{vdrparam::width, 130.0f, false}, Change{vdrparam::density, 3.0f, false},
                            Change{vdrparam::autoeq, 20.0f, false}, Change{vdrparam::target, -12.0f, true}})
    {
        SCOPED_TRACE(c.id);
        changeAndWait(rig, c.id, c.value);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(proc.published.resultTooLoud.load(), c.tooLoud);
    }
}

// Every quick result starts from the restored result, never from the quick result before it: a
// change that brings a warning and loses the loudness, once undone, leaves the restored result's
// own warning and loudness.
TEST(Workflow, AChangeUndoneInARestoredProjectLeavesNoWarningAndKeepsTheLoudness)
{
    // A result made for the default parameters, whose render the limiter worked on, with its true
    // peak at the ceiling.
    const MasterSettings defaults = ProcessorProbe::worker(ProcessorRig().proc()).snapshotSettings();
    MasterResult r = quickReevaluation(ProcessorRig::testResult(), defaults, defaults, kRate, false);
    r.outLufs = -14.0;
    r.outTp = -1.0;
    r.limGr = 1.5;
    r.tooLoud = false;
    const juce::MemoryBlock state = savedMaster(r);
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    restoreMaster(rig, state);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(proc.published.resultOutLufs.load(), -14.0f);

    struct Undone
    {
        const char* id;
        float away;
        float back;
    };
    for (const Undone& c :
         {Undone{vdrparam::target, -13.0f, -14.0f}, Undone{vdrparam::target, -15.0f, -14.0f},
          Undone{vdrparam::ceiling, -3.0f, -1.0f}})
    {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.away));
        changeAndWait(rig, c.id, c.away);
        changeAndWait(rig, c.id, c.back);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_FALSE(proc.published.resultTooLoud.load());
        EXPECT_EQ(proc.published.resultOutLufs.load(), -14.0f);
    }
}

TEST(Workflow, AChangeDuringAFullAnalysisIsHeardWithoutWaitingForIt)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    // The worker's schedule is watched here, not the peak detection: the output stage's
    // sample-peak form keeps the analyses of 120 s of song short enough for a sanitised build on
    // a busy machine.
    proc.setTuning(Tuning::samplePeakForm());
    rig.prepare(kRate);
    masterSong(rig, 120.0);
    ASSERT_TRUE(waitUntil([&] { return !proc.published.reevaluationPending.load(); }));

    // A first change: its quick result, then its full analysis on 120 s of song.
    rig.setParameter(vdrparam::target, -12.0f);
    ASSERT_TRUE(waitUntil([&] { return proc.published.analysisRunning.load(); }));

    // The worker cannot store while this is held: the analysis under way ends only after the
    // second change, whatever the machine's speed.
    MasterResult firstQuick;
    {
        std::lock_guard<std::mutex> hold(probe(proc).resultMutex);
        firstQuick = probe(proc).pendingResult;
        rig.setParameter(vdrparam::target, -10.0f);
    }
    ASSERT_DOUBLE_EQ(firstQuick.outcome.mT, -12.0);

    // From here on the first change's analysis is stale: its result never lands for the old
    // target, and the second change's quick result is the next one to arrive.
    bool staleStored = false;
    ASSERT_TRUE(waitUntil(
        [&]
        {
            const MasterResult now = pendingCopy(proc);
            if (now.outcome.mT == -12.0 &&
                (now.outLufs != firstQuick.outLufs || now.params.outGain != firstQuick.params.outGain))
                staleStored = true;
            return now.outcome.mT == -10.0;
        }));
    EXPECT_FALSE(staleStored);

    // The full analysis of the newest settings follows.
    ASSERT_TRUE(waitUntil(
        [&]
        {
            return !proc.published.reevaluationPending.load() && !proc.published.analysisRunning.load() &&
                   proc.published.analysisProgress.load() == 1.0f && pendingCopy(proc).outLufs > -199.0;
        }));
    EXPECT_NEAR(pendingCopy(proc).outLufs, -10.0, 0.3);
}

namespace
{
// The schedule's millisecond counter in the test's hands: a request falls due only when the test
// moves it on.
std::atomic<uint32_t> testMilliseconds{1000};
uint32_t testClock()
{
    return testMilliseconds.load();
}
} // namespace

TEST(Workflow, ChangesAtEveryDebounceExpiryStillLetFullAnalysesLand)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    probe(proc).clock.store(&testClock);
    recordSong(rig, 20.0);

    // Each change of width falls due at once, and the next one comes as soon as the worker has
    // taken it: every analysis has newer changes arriving all through it.
    float width = 100.0f;
    const auto change = [&]
    {
        width = width >= 150.0f ? 60.0f : width + 1.0f;
        rig.setParameter(vdrparam::width, width);
        testMilliseconds += 250;
    };
    const auto taken = [&] { return !proc.published.reevaluationPending.load(); };
    const auto heard = [&](const MasterResult& r)
    { return r.params.width == static_cast<double>(width) / 100.0; };

    // "MASTER": the first result lands while the changes keep coming, from the first analysis.
    proc.engageMaster();
    ASSERT_TRUE(waitUntil(
        [&]
        {
            if (stateOf(proc) != MasterState::analysing) return true;
            change();
            EXPECT_TRUE(waitUntil([&] { return taken() || stateOf(proc) != MasterState::analysing; }));
            return false;
        }));
    ASSERT_EQ(stateOf(proc), MasterState::master);
    ASSERT_TRUE(waitUntil([&] { return probe(proc).analysesStored.load() == 1; }));
    // The first one, and at most the one of the newest settings after it.
    EXPECT_LE(probe(proc).analysesStarted.load(), 2u);

    // Master: every change is heard through its quick result, and full analyses keep landing.
    ASSERT_TRUE(waitUntil([&] { return taken(); }));
    rig.runConstant(kBlock, 0.0f);
    ASSERT_TRUE(proc.published.resultApplied.load());
    ASSERT_TRUE(waitUntil(
        [&]
        {
            const uint64_t quick = probe(proc).quickResultsStored.load();
            change();
            EXPECT_TRUE(waitUntil(
                [&] { return probe(proc).quickResultsStored.load() > quick && heard(pendingCopy(proc)); }));
            rig.runConstant(kBlock, 0.0f);
            EXPECT_TRUE(heard(probe(proc).activeResult));
            return probe(proc).analysesStored.load() >= 3;
        }));
    EXPECT_EQ(stateOf(proc), MasterState::master);

    // Once the changes stop, the full analysis of the newest settings lands (the quick results
    // of newer widths that landed meanwhile may already carry a loudness, so the analysed
    // settings tell it), and none is owed after it.
    const auto analysedWidth = [&]
    {
        std::lock_guard<std::mutex> lock(probe(proc).resultMutex);
        return probe(proc).measured.settings.width;
    };
    ASSERT_TRUE(waitUntil(
        [&]
        {
            const MasterResult r = pendingCopy(proc);
            return !proc.published.analysisRunning.load() && heard(r) && r.outLufs > -199.0 &&
                   analysedWidth() == static_cast<double>(width) / 100.0;
        }));
    EXPECT_NEAR(pendingCopy(proc).outLufs, -14.0, 0.3);
    EXPECT_FALSE(probe(proc).analysisOwed.load());
}

TEST(Workflow, ChangesAtEveryBlockAreHeardWhileTheyGoOn)
{
    // Automation moves a parameter at every block of 20 ms. Each change moves the due time on,
    // but never past kLongestWaitMs after the first change still waiting: quick results keep
    // coming while the changes do (a restored project: no recording, quick results only).
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    probe(proc).clock.store(&testClock);
    rig.engageWith(ProcessorRig::testResult());
    rig.runConstant(kBlock, 0.0f);
    ASSERT_TRUE(proc.published.resultApplied.load());

    constexpr uint32_t kChangeMs = 20;
    constexpr int kChanges = 100; // 2 s of automation: four of the longest waits
    float width = 100.0f;
    double playing = probe(proc).activeResult.params.width;
    uint32_t heard = 0; // blocks that took over a result of a newer width
    for (int i = 0; i < kChanges; ++i)
    {
        width = width >= 150.0f ? 60.0f : width + 1.0f;
        rig.setParameter(vdrparam::width, width);
        // A whole pass of the worker sees the change at this time.
        const uint64_t passes = probe(proc).workerPasses.load();
        ASSERT_TRUE(waitUntil([&] { return probe(proc).workerPasses.load() > passes + 1; }));
        rig.runConstant(kBlock, 0.0f);
        if (probe(proc).activeResult.params.width != playing) ++heard;
        playing = probe(proc).activeResult.params.width;
        testMilliseconds += kChangeMs;
    }
    constexpr uint32_t kWaits = kChanges * kChangeMs / Worker::kLongestWaitMs;
    EXPECT_GE(heard, kWaits - 1);
    // Still a debounce: one job per wait, not one per change.
    EXPECT_LE(heard, kWaits + 1);
}

TEST(Workflow, ANewRecordingIsNeverLostToABlockInProgress)
{
    // The audio thread records without pause while "REC / ANALYSE" is pressed again and again;
    // after every press the recording holds no more than the blocks that came after it.
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    proc.startRecording();
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> blocks{0};
    std::thread audio(
        [&]
        {
            StereoSignal loud(kBlock, 0.5f);
            juce::MidiBuffer midi;
            while (!stop.load())
            {
                float* channels[] = {loud.left.data(), loud.right.data()};
                juce::AudioBuffer<float> buffer(channels, 2, kBlock);
                std::fill(loud.left.begin(), loud.left.end(), 0.5f);
                std::fill(loud.right.begin(), loud.right.end(), 0.5f);
                proc.processBlock(buffer, midi);
                blocks.fetch_add(1);
            }
        });

    int lost = 0;
    for (int press = 0; press < 3000; ++press)
    {
        const uint64_t before = blocks.load();
        proc.startRecording();
        ASSERT_TRUE(waitUntil([&] { return blocks.load() >= before + 2; }));
        const uint64_t frames = ProcessorProbe::worker(proc).songRecording().frameCount();
        const uint64_t after = blocks.load();
        // One block more than counted: the block that stored its frames but has not counted itself.
        if (frames > (after - before + 1) * static_cast<uint64_t>(kBlock)) ++lost;
    }
    stop.store(true);
    audio.join();
    EXPECT_EQ(lost, 0);
}

TEST(Workflow, ANewRecordingClearsTheResultValuesAfterAStoreInProgress)
{
    // The worker publishes a result under the result mutex; a REC that comes meanwhile must
    // not leave that result's values showing.
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    MasterResult old = ProcessorRig::testResult();
    old.outLufs = -9.5;
    old.tooLoud = true;
    proc.published.meterResetRequested.store(false);

    std::thread rec;
    {
        std::lock_guard<std::mutex> store(probe(proc).resultMutex); // the worker's store step
        rec = std::thread([&] { proc.startRecording(); });
        // The meter reset is REC's last step before the mutex: what it does outside the mutex
        // is done once it shows (no audio runs here to take it).
        ASSERT_TRUE(waitUntil([&] { return proc.published.meterResetRequested.load(); }));
        ProcessorProbe::worker(proc).publishResult(old);
    }
    rec.join();
    EXPECT_EQ(proc.published.resultOutLufs.load(), -200.0f);
    EXPECT_FALSE(proc.published.resultTooLoud.load());
    EXPECT_EQ(proc.published.analysisProgress.load(), 0.0f);
    EXPECT_EQ(stateOf(proc), MasterState::recording);
}

} // namespace vdr
