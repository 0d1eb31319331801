// The editor's entry points into the mastering workflow: "REC / ANALYSE", "MASTER", the reference
// song's load and eject, and parameter changes, each scheduling the worker's re-evaluation. The
// worker side lives in Worker.cpp.

#include "VeldraneProcessor.h"

#include "Parameters.h"
#include "ReferenceLoader.h"

namespace vdr
{

namespace
{
constexpr uint32_t kChangeDelayMs = 250; // a burst of changes runs one job after this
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
    jobs.cancelAnalysis();
    published.reevaluationPending.store(false);
    jobs.songRecording().restart();
    published.resultApplied.store(false);
    published.recordingFull.store(false);
    published.inputClipped.store(false);
    published.inputLouder.store(false);
    engine.clearInputWatch();
    published.listenOriginal.store(false);
    published.meterResetRequested.store(true);

    // No result of the old recording can arrive after this.
    jobs.beginRecording();
}

void VeldraneProcessor::engageMaster()
{
    if (isState(published.masterState, MasterState::recording))
    {
        // A recording that waits to be re-sized for a new rate holds nothing yet, and its
        // layout must not be read meanwhile.
        if (jobs.pendingRecordingRate() != 0.0) return;
        const SongRecording& recording = jobs.songRecording();
        const double secs = static_cast<double>(recording.frameCount()) / recording.sampleRate;
        if (secs < kMinRecordingSeconds) return;
        published.masterState.store(static_cast<int32_t>(MasterState::analysing));
        published.analysisProgress.store(0.0f);
        jobs.requestReevaluation(kRecordingDoneDelayMs);
    }
    else if (isState(published.masterState, MasterState::idle))
    {
        if (!published.resultApplied.load()) return;
        published.masterState.store(static_cast<int32_t>(MasterState::master));
        jobs.requestReevaluation(kChangeDelayMs);
    }
}

bool VeldraneProcessor::isSupportedAudioFile(const juce::String& path)
{
    return isReferenceAudioFile(path);
}

void VeldraneProcessor::loadReference(const juce::File& file)
{
    references.load(file, engine.sampleRate().load());
}

void VeldraneProcessor::referenceLoaded()
{
    if (isState(published.masterState, MasterState::master) &&
        parameters.getRawParameterValue(vdrparam::refon)->load() > 0.5f)
        jobs.requestReevaluation(kReferenceDelayMs);
}

void VeldraneProcessor::clearReference()
{
    references.clear();
    if (isState(published.masterState, MasterState::master)) jobs.requestReevaluation(kReferenceDelayMs);
}

void VeldraneProcessor::parameterChanged(const juce::String&, float)
{
    // Also called on the audio thread for automation: atomics and the counter only.
    if (isState(published.masterState, MasterState::analysing) ||
        isState(published.masterState, MasterState::master))
        jobs.requestReevaluation(kChangeDelayMs);
}

} // namespace vdr
