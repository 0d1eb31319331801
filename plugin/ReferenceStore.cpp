// The reference song's owner: the loader thread, the playback copy at the project rate, the eject
// and the restore from a saved state.

#include "ReferenceStore.h"

#include "ReferenceLoader.h"

#include <chrono>
#include <cmath>
#include <utility>

namespace vdr
{

namespace
{
constexpr double kSameRateWithinHz = 0.5;                    // a copy this close to the project rate is kept
constexpr auto kEjectedPoll = std::chrono::milliseconds(20); // the fade-out takes about 100 ms
} // namespace

ReferenceStore::ReferenceStore(PublishedState& publishedState, std::function<void()> loaded)
    : published(publishedState), loadedCallback(std::move(loaded))
{
}

ReferenceStore::~ReferenceStore()
{
    stop();
    // No audio runs any more: what the releaser still holds goes with the members.
    releaserStop.store(true);
    const std::lock_guard<std::mutex> starting(releaserMutex);
    if (releaserThread.joinable()) releaserThread.join();
}

void ReferenceStore::stop()
{
    referenceAbort.store(true);
    if (referenceThread.joinable()) referenceThread.join();
}

void ReferenceStore::load(const juce::File& file, double projectRate)
{
    stop();
    referenceAbort.store(false);
    published.refFailure.store(static_cast<int32_t>(RefFailure::none));
    published.refState.store(static_cast<int32_t>(RefState::loading));
    referenceLoadFile = file;
    referenceCopyFile = juce::File();
    try
    {
        referenceThread = std::thread([this, file, projectRate] { runReferenceLoader(file, projectRate); });
    }
    catch (const std::exception&)
    {
        // No thread could be started.
        published.refFailure.store(static_cast<int32_t>(RefFailure::noMemory));
        published.refState.store(static_cast<int32_t>(RefState::failed));
    }
}

void ReferenceStore::runReferenceLoader(juce::File file, double projectRate)
{
    ReferenceReadOutcome outcome = readReferenceSong(file, projectRate, referenceAbort);
    // Whoever aborted the load owns refState now.
    if (outcome.status == ReferenceReadOutcome::Status::aborted || referenceAbort.load()) return;
    if (outcome.status == ReferenceReadOutcome::Status::failed)
    {
        using Failure = ReferenceReadOutcome::Failure;
        const RefFailure why = outcome.failure == Failure::noMemory   ? RefFailure::noMemory
                               : outcome.failure == Failure::tooQuiet ? RefFailure::tooQuiet
                               : outcome.failure == Failure::onlyDc   ? RefFailure::onlyDc
                                                                      : RefFailure::unreadable;
        published.refFailurePath.publish(file.getFullPathName());
        published.refFailureReason.publish(outcome.reason);
        published.refFailure.store(static_cast<int32_t>(why));
        published.refState.store(static_cast<int32_t>(RefState::failed));
        return;
    }

    setMeasures(outcome.measures, file.getFileName());
    const bool playable = outcome.audio->frames > 0;
    outcome.audio->file = file;
    setPlaybackCopy(std::move(outcome.audio));
    published.referencePlayable.store(playable);
    published.refState.store(static_cast<int32_t>(RefState::loaded));

    if (loadedCallback) loadedCallback();
}

void ReferenceStore::stopRateCopy()
{
    // A copy still being made for a new rate belongs to the audio let go of. The abort stays
    // raised, as after an eject, until a new load or copy starts.
    if (referenceCopyFile != juce::File())
    {
        stop();
        referenceCopyFile = juce::File();
    }
}

void ReferenceStore::dropReferenceAudio()
{
    // The copy at the old rate would play at the wrong speed, even while fading out.
    stopRateCopy();
    published.referencePlayable.store(false);
    replacePlaybackCopy(nullptr, false);
}

void ReferenceStore::ejectReferenceAudio()
{
    stopRateCopy();
    published.referencePlayable.store(false);
    replacePlaybackCopy(nullptr, true);
}

void ReferenceStore::replacePlaybackCopy(std::shared_ptr<RefAudio> next, bool fadeOut)
{
    // The copy may be playing ("A/B REFERENCE"): cut in one sample it would click. Then the
    // audio thread fades it out, and only once the preview is silent does the releaser let go
    // of it, so that the audio thread never frees it. The next copy is heard after that, fading
    // in from silence.
    std::shared_ptr<RefAudio> unheard;
    bool handedOver = false;
    {
        const juce::SpinLock::ScopedLockType lock(refAudioLock);
        std::shared_ptr<RefAudio> leaving = std::exchange(refAudio, std::move(next));
        if (!fadeOut || ejectedAudible.load() || !previewAudible.load())
        {
            // Not heard: the preview is silent, or it still fades out a song let go of before
            // and plays nothing else meanwhile.
            unheard = std::move(leaving);
        }
        else if (leaving != nullptr)
        {
            // A song let go of before has faded out by now and goes too.
            unheard = std::exchange(ejectedAudio, std::move(leaving));
            ejectedAudible.store(true);
            handedOver = true;
        }
    }
    // unheard goes after the lock, so the spin never waits for a free.
    if (handedOver) startReleaser();
}

void ReferenceStore::startReleaser()
{
    // The loader thread and the message thread may both hand a song over.
    const std::lock_guard<std::mutex> starting(releaserMutex);
    // A releaser that still runs takes the new song too: it ends only under the lock, once no
    // song waits (see runReleaser).
    if (releaserRunning.load()) return;
    if (releaserThread.joinable()) releaserThread.join();
    releaserRunning.store(true);
    try
    {
        releaserThread = std::thread([this] { runReleaser(); });
    }
    catch (const std::exception&)
    {
        // No thread: the song stays until the next eject or the end of the processor.
        releaserRunning.store(false);
    }
}

void ReferenceStore::runReleaser()
{
    // Polls rather than waits: the audio thread signals nothing it would have to lock for.
    while (!releaserStop.load())
    {
        {
            std::shared_ptr<RefAudio> released;
            const juce::SpinLock::ScopedLockType lock(refAudioLock);
            if (!ejectedAudible.load())
            {
                released = std::exchange(ejectedAudio, nullptr);
                releaserRunning.store(false);
                // released goes after the lock (declared before it), so the audio thread's try
                // never meets a free.
                return;
            }
        }
        std::this_thread::sleep_for(kEjectedPoll);
    }
}

void ReferenceStore::followRate(double projectRate)
{
    const double rate = projectRate;
    // A load that runs makes its copy at the rate it started with: it starts again.
    if (published.refState.load() == static_cast<int32_t>(RefState::loading))
    {
        load(referenceLoadFile, rate);
        return;
    }

    // The copy held, or else the one being made.
    juce::File file = referenceCopyFile;
    double copyRate = referenceCopyRate;
    bool held = false;
    double lufs = kNoMeasurement;
    {
        const juce::SpinLock::ScopedLockType lock(refAudioLock);
        if (refAudio != nullptr)
        {
            held = true;
            file = refAudio->file;
            copyRate = refAudio->sampleRate;
            lufs = refAudio->lufs;
        }
    }
    if (file == juce::File() || std::abs(copyRate - rate) <= kSameRateWithinHz) return;
    if (!held) lufs = measures().lufs;

    // The copy at the old rate would play at the wrong speed: the preview stays silent until
    // the new one is there.
    dropReferenceAudio();
    stop();
    referenceAbort.store(false);
    referenceCopyFile = file;
    referenceCopyRate = rate;
    try
    {
        referenceThread = std::thread(
            [this, file, rate, lufs]
            {
                ReferenceReadOutcome outcome = copyReferenceSong(file, rate, referenceAbort);
                if (outcome.status != ReferenceReadOutcome::Status::read || referenceAbort.load()) return;
                if (!(outcome.audio->lufs > kNoMeasurementAtOrBelow)) outcome.audio->lufs = lufs;
                outcome.audio->file = file;
                const bool playable = outcome.audio->frames > 0;
                setPlaybackCopy(std::move(outcome.audio));
                published.referencePlayable.store(playable);
            });
    }
    catch (const std::exception&)
    {
        // No thread: the preview stays silent until the song is loaded again.
    }
}

void ReferenceStore::clear()
{
    stop();
    published.listenReference.store(false);
    ejectReferenceAudio();
    setMeasures(SongMeasures{}, juce::String());
    published.refState.store(static_cast<int32_t>(RefState::none));
}

void ReferenceStore::restore(const SongMeasures& measures, const juce::String& name)
{
    // The audio of the previous reference would play under the restored name.
    published.listenReference.store(false);
    ejectReferenceAudio();
    setMeasures(measures, name);
    int32_t expected = published.refState.load();
    while (expected != static_cast<int32_t>(RefState::loading) &&
           !published.refState.compare_exchange_weak(expected, static_cast<int32_t>(RefState::loaded)))
    {
    }
}

SongMeasures ReferenceStore::measures() const
{
    std::lock_guard<std::mutex> lock(referenceMutex);
    return referenceMeasures;
}

ReferenceSnapshot ReferenceStore::current() const
{
    std::lock_guard<std::mutex> lock(referenceMutex);
    return {referenceMeasures, referenceName};
}

void ReferenceStore::setMeasures(const SongMeasures& measures, const juce::String& name)
{
    std::lock_guard<std::mutex> lock(referenceMutex);
    referenceMeasures = measures;
    referenceName = name;
    published.reference.publish({referenceMeasures, referenceName});
}

std::shared_ptr<RefAudio> ReferenceStore::playbackCopy()
{
    const juce::SpinLock::ScopedLockType lock(refAudioLock);
    return refAudio;
}

void ReferenceStore::setPlaybackCopy(std::shared_ptr<RefAudio> copy)
{
    replacePlaybackCopy(std::move(copy), true);
}

} // namespace vdr
