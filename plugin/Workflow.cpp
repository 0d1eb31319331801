// The mastering workflow's entry points: "REC / ANALYSE", "MASTER", parameter changes and the
// debounced re-evaluation schedule. The worker side lives in Worker.cpp.

#include "VeldraneProcessor.h"

#include "Parameters.h"
#include "ReferenceLoader.h"

namespace
{
constexpr double kMinimumRecordingSeconds = 3.0; // "MASTER" needs at least this much
constexpr uint32_t kChangeDelayMs = 250;         // a burst of changes runs one job after this
constexpr uint32_t kRecordingDoneDelayMs = 0;
constexpr uint32_t kReferenceDelayMs = 250; // after a new reference song or its eject

bool isState(const std::atomic<int32_t>& state, MasterState s)
{
    return state.load() == static_cast<int32_t>(s);
}
} // namespace

void VeldraneProcessor::startRecording()
{
    // A running analysis stops at its next block check; whatever it produces is discarded.
    cancelRequested.store(true);
    published.reevaluationPending.store(false);
    recording.restart();
    published.resultApplied.store(false);
    published.recordingFull.store(false);
    published.inputClipped.store(false);
    published.inputLouder.store(false);
    inputLevelFollower.store(0.0, std::memory_order_relaxed);
    inputLouderHold.store(0, std::memory_order_relaxed);
    published.listenOriginal.store(false);
    published.meterResetRequested.store(true);

    // The worker stores results and starts jobs under the same mutex and only outside the
    // recording state, so after this section no result of the old recording can arrive, the
    // audio thread finds none waiting, and a job that was just starting sees the cancel. The
    // published result values are cleared in here too: a store in progress publishes under the
    // mutex, so it cannot bring the old ones back afterwards.
    std::lock_guard<std::mutex> lock(resultMutex);
    cancelRequested.store(true);
    pendingAvailable.store(false);
    published.resultApplied.store(false);
    published.resultTooLoud.store(false);
    published.resultOutLufs.store(-200.0f);
    published.analysisProgress.store(0.0f);
    published.masterState.store(static_cast<int32_t>(MasterState::recording));
}

void VeldraneProcessor::engageMaster()
{
    if (isState(published.masterState, MasterState::recording))
    {
        // A recording that waits to be re-sized for a new rate holds nothing yet, and its
        // layout must not be read meanwhile.
        if (recordingResizeRate.load() != 0.0) return;
        const double secs = static_cast<double>(recording.frameCount()) / recording.sampleRate;
        if (secs < kMinimumRecordingSeconds) return;
        published.masterState.store(static_cast<int32_t>(MasterState::analysing));
        published.analysisProgress.store(0.0f);
        requestReevaluation(kRecordingDoneDelayMs);
    }
    else if (isState(published.masterState, MasterState::idle))
    {
        if (!published.resultApplied.load()) return;
        published.masterState.store(static_cast<int32_t>(MasterState::master));
        requestReevaluation(kChangeDelayMs);
    }
}

bool VeldraneProcessor::isSupportedAudioFile(const juce::String& path)
{
    return isReferenceAudioFile(path);
}

void VeldraneProcessor::loadReference(const juce::File& file)
{
    references.load(file, currentSampleRate.load());
}

void VeldraneProcessor::referenceLoaded()
{
    if (isState(published.masterState, MasterState::master) &&
        parameters.getRawParameterValue(vdrparam::refon)->load() > 0.5f)
        requestReevaluation(kReferenceDelayMs);
}

void VeldraneProcessor::clearReference()
{
    references.clear();
    if (isState(published.masterState, MasterState::master)) requestReevaluation(kReferenceDelayMs);
}

void VeldraneProcessor::parameterChanged(const juce::String&, float)
{
    // Also called on the audio thread for automation: atomics and the counter only.
    if (isState(published.masterState, MasterState::analysing) ||
        isState(published.masterState, MasterState::master))
        requestReevaluation(kChangeDelayMs);
}

void VeldraneProcessor::requestReevaluation(uint32_t delayMs)
{
    // The due time goes first: the worker reads the flag before the time, so it never starts a
    // job on a stale due time.
    const uint32_t due = juce::Time::getMillisecondCounter() + delayMs;
    reevaluationDue.store(static_cast<int64_t>(due));
    published.reevaluationPending.store(true);
    // A running analysis works on settings this request has replaced: it stops at its next
    // check and stores nothing, so the next job's quick result is heard in time and the full
    // analysis starts again on the newest settings. A job that raises analysisRunning after
    // this test sees the pending flag instead (both sides write first, then read).
    if (published.analysisRunning.load()) cancelRequested.store(true);
}

bool VeldraneProcessor::reevaluationReached(uint32_t now, int64_t due)
{
    // Signed difference of the two counter values, so a due time set just before the counter
    // wraps is reached just after it.
    const uint32_t difference = now - static_cast<uint32_t>(due);
    return static_cast<int32_t>(difference) >= 0;
}
