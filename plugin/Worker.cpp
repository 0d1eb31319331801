// The worker thread: keeps recording memory ahead of the audio thread, takes settings snapshots,
// runs the quick re-evaluation and the full song analysis, and hands results to the audio thread.
// It holds each lock alone and only for copies; nothing is computed under a lock.

#include "Worker.h"

#include "Analysis.h"
#include "Common.h"
#include "MasteringRules.h"
#include "Parameters.h"
#include "QuickReevaluation.h"
#include "Tuning.h"

#include <cmath>
#include <new>

namespace vdr
{

namespace
{
constexpr int kWorkerPassMs = 20;
constexpr double kRateToleranceHz = 0.5; // a smaller change keeps the recording

// Raises the analysis's cancel flag when the thread is told to exit, so that a stop that comes
// while a job is just starting (and clearing the flag) still ends its analysis at once.
struct CancelOnExit : juce::Thread::Listener
{
    std::atomic<bool>& cancel;
    explicit CancelOnExit(std::atomic<bool>& flag) : cancel(flag) {}
    void exitSignalSent() override { cancel.store(true); }
};

bool sameMeasures(const SongMeasures& a, const SongMeasures& b)
{
    return a.valid == b.valid && a.lufs == b.lufs && a.crest == b.crest && a.lra == b.lra &&
           a.pump == b.pump && a.width == b.width && a.asym == b.asym && a.loudRms == b.loudRms &&
           a.pkSpread == b.pkSpread && a.secs == b.secs && a.spec == b.spec && a.hasSpec == b.hasSpec;
}

// Every parameter's setting and the reference's measures alike: an analysis of one is the
// analysis of the other.
bool sameSettings(const MasterSettings& a, const MasterSettings& b)
{
    for (const vdrparam::Spec& spec : vdrparam::kTable)
    {
        if (spec.numberField != nullptr && a.*spec.numberField != b.*spec.numberField) return false;
        if (spec.switchField != nullptr && a.*spec.switchField != b.*spec.switchField) return false;
        if (spec.choiceField != nullptr && a.*spec.choiceField != b.*spec.choiceField) return false;
    }
    return a.autosub == b.autosub && sameMeasures(a.ref, b.ref);
}
} // namespace

Worker::Worker(PublishedState& publishedState, juce::AudioProcessorValueTreeState& parameterTree,
               ReferenceStore& referenceStore, const std::atomic<double>& sampleRate)
    : juce::Thread("VELDRANE worker"), published(publishedState), parameters(parameterTree),
      references(referenceStore), currentSampleRate(sampleRate)
{
}

Worker::~Worker()
{
    stop();
}

void Worker::setTuning(const Tuning& chainTuning)
{
    std::lock_guard<std::mutex> lock(tuningMutex);
    heldTuning = chainTuning;
}

Tuning Worker::tuning() const
{
    std::lock_guard<std::mutex> lock(tuningMutex);
    return heldTuning;
}

void Worker::start()
{
    startThread(juce::Thread::Priority::low);
}

void Worker::stop()
{
    cancelRequested.store(true);
    signalThreadShouldExit();
    notify();
    waitForThreadToExit(-1);
}

void Worker::run()
{
    CancelOnExit cancelOnExit(cancelRequested);
    juce::Thread::addListener(&cancelOnExit);

    while (!threadShouldExit())
    {
        if (isState(published.masterState, MasterState::recording))
        {
            resizeStaleRecording();
            recording.allocateAhead(recordingMutex);
        }
        // A full analysis owed to settings that moved while the last one ran starts at once,
        // unless a request waits for its time: that request's job runs it.
        if (requestDue() || (analysisOwed.load() && !published.reevaluationPending.load())) runJob();
        workerPasses.fetch_add(1);
        // stopThread and the destructor notify the thread, which ends the wait early.
        wait(kWorkerPassMs);
    }

    juce::Thread::removeListener(&cancelOnExit);
}

void Worker::resizeStaleRecording()
{
    // Safe here: the state is recording, so no analysis reads the frames (analyses run on this
    // thread), and the audio thread stores nothing while the re-size is pending.
    const double rate = recordingResizeRate.load();
    if (rate == 0.0) return;
    std::lock_guard<std::mutex> lock(recordingMutex);
    try
    {
        recording.resetForRate(rate);
        recordingResizeRate.store(0.0);
    }
    catch (const std::bad_alloc&)
    {
        // The next pass tries again; meanwhile the recording stays empty.
    }
}

bool Worker::requestDue() const
{
    return published.reevaluationPending.load() &&
           reevaluationReached(clock.load()(), reevaluationDue.load());
}

void Worker::runJob()
{
    bool requested = false;
    if (!takeScheduledJob(requested)) return;
    if (threadShouldExit()) return;

    // The job's tuning, the processor's: the analysis prepares every chain with it (at the
    // recording's rate), and the quick results take from it which output stage they assume.
    Job job{.settings = snapshotSettings(), .tuning = tuning(), .requested = requested};
    if (recordingLongEnough())
    {
        serveHeardChange(job);
        if (raiseAnalysisRunning()) analyseRecording(job);
    }
    else if (job.requested && published.resultApplied.load())
    {
        reevaluateMeasuredBasis(job);
    }
    const bool analysisFollows = followNewestSettings(job);
    storeJobResult(job, analysisFollows);
}

bool Worker::takeScheduledJob(bool& requested)
{
    // startRecording and a state restore clear the schedule and then raise the cancel flag
    // under this mutex: a job that gets here first has its cleared flag raised again, one
    // that comes after them finds nothing scheduled (or the recording state).
    std::lock_guard<std::mutex> lock(resultMutex);
    requested = requestDue() && published.reevaluationPending.exchange(false);
    const bool owed = analysisOwed.exchange(false);
    if (!requested && !owed) return false;
    if (isState(published.masterState, MasterState::recording)) return false;
    cancelRequested.store(false);
    return true;
}

bool Worker::recordingLongEnough()
{
    // The layout is read under the mutex: prepareToPlay may re-size the recording meanwhile.
    std::lock_guard<std::mutex> lock(recordingMutex);
    return longEnoughToMaster(recording.frameCount(), recording.sampleRate());
}

void Worker::serveHeardChange(const Job& job)
{
    // Heard within the debounce, before the full analysis refines it. A job that only runs
    // the analysis owed to earlier changes has nothing new to be heard.
    if (job.requested && published.resultApplied.load() &&
        isState(published.masterState, MasterState::master))
        storeQuickResult(job.settings, job.tuning.oldOut);
}

bool Worker::raiseAnalysisRunning()
{
    std::lock_guard<std::mutex> lock(recordingMutex);
    // A recording re-sized since holds no frames.
    if (!longEnoughToMaster(recording.frameCount(), recording.sampleRate())) return false;
    published.analysisRunning.store(true);
    // A REC that came before the flag went up stores into the frames only if it came after
    // this test too, and then the analysis never starts.
    const bool analyse = !cancelRequested.load();
    if (!analyse) published.analysisRunning.store(false);
    return analyse;
}

void Worker::analyseRecording(Job& job)
{
    analysesStarted.fetch_add(1);
    published.analysisProgress.store(0.0f);
    published.analysisFailure.store(static_cast<int32_t>(AnalysisFailure::none));
    const AnalysisProgress progress = [this](double p)
    {
        if (!cancelRequested.load()) published.analysisProgress.store(static_cast<float>(p));
    };
    // Changes that come meanwhile do not stop the analysis, or steady changes would never let
    // one finish: each is heard at once through its quick result, served between two blocks of
    // the analysis.
    const bool oldOutput = job.tuning.oldOut;
    const std::function<void()> serveChanges = [&] { job.settingsMoved |= serveDueRequest(oldOutput); };
    {
        const CheckpointWork checkpoints(serveChanges);
        job.result = analyseSong(recording, job.settings, job.tuning, &cancelRequested, progress);
    }
    job.analysed = true;
}

void Worker::reevaluateMeasuredBasis(Job& job)
{
    const MeasuredBasis basis = measuredBasis();
    if (basis.result.valid)
        job.result = quickReevaluation(basis.result, job.settings, basis.settings, currentSampleRate.load(),
                                       job.tuning.oldOut);
}

bool Worker::followNewestSettings(Job& job)
{
    // The song was measured for settings that have moved on since (the audio already plays the
    // newer ones, or a newer request waits): what it measured stands, and the newest settings
    // follow from it as from any stored result, so that no change is undone. A full analysis
    // of the newest settings follows. Changes heard meanwhile that ended where the analysis
    // began (a change served after the snapshot that already held it, or one undone) leave the
    // analysis standing as it is: none follows.
    if (job.analysed) job.analysedBasis = MeasuredBasis{job.result, job.settings};
    if (!job.analysed || !job.result.valid || !(job.settingsMoved || published.reevaluationPending.load()))
        return false;
    const MasterSettings newest = snapshotSettings();
    if (sameSettings(newest, job.settings)) return false;
    job.result =
        quickReevaluation(job.result, newest, job.settings, currentSampleRate.load(), job.tuning.oldOut);
    job.settings = newest;
    return job.settingsMoved;
}

void Worker::storeJobResult(const Job& job, bool analysisFollows)
{
    // The analysis counts as running until its result is stored, so that nobody sees the worker
    // idle between the two, with an analysis still owed. A result that sends the state back to
    // recording must find the recording writable, so the flag goes down before that store.
    if (job.analysed && !job.result.valid) published.analysisRunning.store(false);
    if (storeResult(job.result, job.settings, true, analysisFollows,
                    job.analysed ? &job.analysedBasis : nullptr) &&
        job.analysed)
        analysesStored.fetch_add(1);
    if (job.analysed) published.analysisRunning.store(false);
}

bool Worker::serveDueRequest(bool oldOutput)
{
    if (!requestDue()) return false;
    {
        std::lock_guard<std::mutex> lock(resultMutex);
        if (cancelRequested.load() || isState(published.masterState, MasterState::recording)) return false;
        if (!published.reevaluationPending.exchange(false)) return false;
    }
    if (published.resultApplied.load() && isState(published.masterState, MasterState::master))
    {
        // The progress shown is the running analysis's, not the quick result's.
        const float progress = published.analysisProgress.load();
        if (storeQuickResult(snapshotSettings(), oldOutput)) published.analysisProgress.store(progress);
    }
    return true;
}

Worker::MeasuredBasis Worker::measuredBasis()
{
    std::lock_guard<std::mutex> lock(resultMutex);
    return measured;
}

bool Worker::storeQuickResult(const MasterSettings& settings, bool oldOutput)
{
    const MeasuredBasis basis = measuredBasis();
    if (!basis.result.valid) return false;
    if (!storeResult(
            quickReevaluation(basis.result, settings, basis.settings, currentSampleRate.load(), oldOutput),
            settings, false))
        return false;
    quickResultsStored.fetch_add(1);
    return true;
}

bool Worker::storeResult(const MasterResult& result, const MasterSettings& settings, bool fromAnalysis,
                         bool analysisFollows, const MeasuredBasis* measuredBy)
{
    // The cancel test, the store and the state change happen under the mutex that startRecording
    // takes, so a result of a recording the user has replaced can never be stored and the state
    // never flips to master after "REC / ANALYSE". The editor's copy is made before the lock.
    auto shown = std::make_shared<const MasterResult>(result);
    std::lock_guard<std::mutex> lock(resultMutex);
    if (cancelRequested.load() || isState(published.masterState, MasterState::recording)) return false;
    if (!result.valid)
    {
        // Too short for the worker, silent, or out of memory: back to recording, without a
        // message here; the reason is published first.
        if (fromAnalysis)
        {
            const AnalysisFailure why =
                result.failure == AnalysisFailure::none ? AnalysisFailure::noResult : result.failure;
            published.analysisFailure.store(static_cast<int32_t>(why));
            auto expected = MasterState::analysing;
            published.masterState.compare_exchange_strong(expected, MasterState::recording);
        }
        return false;
    }
    pendingResult = result;
    published.result.publish(std::move(shown));
    keptSettings = settings;
    if (measuredBy != nullptr) measured = *measuredBy;
    pendingAvailable.store(true);
    publishResult(result);
    if (analysisFollows) analysisOwed.store(true);
    if (fromAnalysis)
    {
        auto expected = MasterState::analysing;
        published.masterState.compare_exchange_strong(expected, MasterState::master);
    }
    return true;
}

MasterSettings Worker::snapshotSettings()
{
    // Each parameter's field and unit come from its row; "autosub" has none, so the record's
    // own off stands: the resonance finder is never asked for from the plug-in.
    MasterSettings s;
    for (const vdrparam::Spec& spec : vdrparam::kTable)
        storeSetting(spec, static_cast<double>(parameters.getRawParameterValue(spec.id)->load()), s);

    s.ref = references.measures();
    return s;
}

void Worker::publishResult(const MasterResult& result)
{
    published.resultOutLufs.store(static_cast<float>(result.outLufs));
    published.resultLimiterGrDb.store(static_cast<float>(result.limGr));
    published.resultTooLoud.store(result.tooLoud);
    published.resultInMaxSt.store(static_cast<float>(result.inMaxSt));
    published.analysisProgress.store(1.0f);
}

void Worker::requestReevaluation(uint32_t delayMs)
{
    // Each request moves the due time on, so a burst of changes runs one job; but never further
    // than kLongestWaitMs after the first request that found none waiting, or a change at every
    // block (automation) would never be heard. A job that takes the request between the flag's
    // test and its store leaves an older first request standing: that one job comes early.
    const uint32_t now = clock.load()();
    if (!published.reevaluationPending.load()) firstWaitingRequest.store(static_cast<int64_t>(now));
    const uint32_t latest = static_cast<uint32_t>(firstWaitingRequest.load()) + kLongestWaitMs;
    uint32_t due = now + delayMs;
    if (static_cast<int32_t>(due - latest) > 0) due = latest;
    // The due time goes first: the worker reads the flag before the time, so it never starts a
    // job on a stale due time.
    reevaluationDue.store(static_cast<int64_t>(due));
    published.reevaluationPending.store(true);
    // A running analysis goes on: the worker serves the request between its blocks.
}

bool Worker::reevaluationReached(uint32_t now, int64_t due)
{
    // Signed difference of the two counter values, so a due time set just before the counter
    // wraps is reached just after it.
    const uint32_t difference = now - static_cast<uint32_t>(due);
    return static_cast<int32_t>(difference) >= 0;
}

void Worker::beginRecording()
{
    // The worker stores results and starts jobs under the same mutex and only outside the
    // recording state, so after this section no result of the old recording can arrive, the
    // audio thread finds none waiting, and a job that was just starting sees the cancel. The
    // published result values are cleared in here too: a store in progress publishes under the
    // mutex, so it cannot bring the old ones back afterwards.
    std::lock_guard<std::mutex> lock(resultMutex);
    cancelRequested.store(true);
    analysisOwed.store(false);
    pendingAvailable.store(false);
    published.resultApplied.store(false);
    published.resultTooLoud.store(false);
    published.resultOutLufs.store(kNoMeasurementFloat);
    published.analysisProgress.store(0.0f);
    published.masterState.store(MasterState::recording);
}

MasterResult Worker::appliedResultCopy() const
{
    std::lock_guard<std::mutex> lock(resultMutex);
    return activeResult;
}

bool Worker::heldResult(MasterResult& result, MasterSettings& settings)
{
    bool haveResult = false;
    std::lock_guard<std::mutex> lock(resultMutex);
    if (pendingAvailable.load())
    {
        result = pendingResult;
        haveResult = true;
    }
    else if (published.resultApplied.load())
    {
        result = activeResult;
        haveResult = true;
    }
    if (haveResult) settings = keptSettings;
    return haveResult;
}

void Worker::restoreResult(const MasterResult* result, const MasterSettings& settings,
                           const MasterSettings* shownSettings)
{
    // What plays from the first block on, computed (and the editor's copy made) before the lock.
    MasterResult stored = result != nullptr ? *result : MasterResult{};
    if (result != nullptr && shownSettings != nullptr)
        stored =
            quickReevaluation(*result, *shownSettings, settings, currentSampleRate.load(), tuning().oldOut);
    auto shown = std::make_shared<const MasterResult>(stored);
    // A running analysis belongs to the old session: its result would land over the restored
    // one (or in a state restored as idle). Its store step tests the cancel flag under this mutex.
    std::lock_guard<std::mutex> lock(resultMutex);
    cancelRequested.store(true);
    analysisOwed.store(false);
    if (result != nullptr)
    {
        keptSettings = shownSettings != nullptr ? *shownSettings : settings;
        pendingResult = stored;
        activeResult = stored;
        measured = MeasuredBasis{*result, settings};
        pendingAvailable.store(true);
        publishResult(stored);
    }
    else
    {
        // A project saved without a result has none: the one held belongs to another song and
        // must neither play nor be engaged again by "MASTER". The audio thread writes
        // activeResult only inside its try-locked hand-over, so it may be cleared here.
        keptSettings = MasterSettings{};
        measured = MeasuredBasis{};
        pendingResult = MasterResult{};
        activeResult = MasterResult{};
        pendingAvailable.store(false);
        published.resultApplied.store(false);
        published.resultOutLufs.store(kNoMeasurementFloat);
        published.resultLimiterGrDb.store(0.0f);
        published.resultTooLoud.store(false);
        published.resultInMaxSt.store(kNoMeasurementFloat);
        published.analysisProgress.store(0.0f);
    }
    published.result.publish(std::move(shown));
    // The recording belongs to the song of the result it replaces: a later change must not
    // analyse that song over the restored master, nor "MASTER" master it in a project that
    // never held it.
    recording.restart();
}

bool Worker::recordingHasRoomFor(uint64_t frames) const
{
    std::lock_guard<std::mutex> lock(recordingMutex);
    return recording.allocatedFrames() >= recording.frameCount() + frames || !recording.canGrow();
}

bool Worker::prepareRecording(double sampleRate, bool rateMoved)
{
    if (!rateMoved && recording.frameCount() != 0) return true;
    bool prepared = true;
    std::lock_guard<std::mutex> lock(recordingMutex);
    // An analysis may be reading the frames: then they keep their old rate until it ends.
    const bool analysing = published.masterState.load() == MasterState::analysing;
    if (!analysing && !published.analysisRunning.load())
    {
        try
        {
            recording.resetForRate(sampleRate);
        }
        catch (const std::bad_alloc&)
        {
            prepared = false;
        }
    }
    // A recording kept for an analysis is re-sized by the worker once a new one starts.
    const bool otherRate = std::abs(recording.sampleRate() - sampleRate) > kRateToleranceHz;
    recordingResizeRate.store(otherRate ? sampleRate : 0.0);
    return prepared;
}

} // namespace vdr
