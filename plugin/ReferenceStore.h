#pragma once
// The reference song: its measures and name (for the analysis and the saved state), the playback
// copy the audio thread previews, and the loader thread that reads both. load, clear, followRate,
// restore and stop run on the message thread; the loader thread writes the measures (under
// referenceMutex), the playback copy (swapped under refAudioLock) and refState; the audio thread
// only tries refAudioLock. The two locks are never held together. A song that an eject, a
// restore or a newly loaded song lets go of while the preview is heard fades out on the audio
// thread first, and the new song (if any) fades in after it; a releaser thread of its own lets go
// of the old one after that.

#include "PublishedState.h"
#include "RefAudio.h"
#include "SongMeasures.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vdr
{

class ReferenceStore
{
  public:
    // loaded runs on the loader thread once a load shows as loaded.
    ReferenceStore(PublishedState& published, std::function<void()> loaded);
    // Stops a loader that still runs, and the releaser.
    ~ReferenceStore();

    // Message thread: reads file (measures at its own rate, a playback copy at projectRate) on
    // the loader thread; a load that runs is stopped first.
    void load(const juce::File& file, double projectRate);
    // Message thread: the eject. No song, no audio, the preview off.
    void clear();
    // Message thread, from prepareToPlay: a playback copy made at another rate is replaced by one
    // at the new rate, made on the loader thread; a load that runs starts again at the new rate.
    void followRate(double projectRate);
    // Message thread, from a saved state: measures and name without audio (the song is not read).
    void restore(const SongMeasures& measures, const juce::String& name);
    // Message thread: aborts the loader and waits for it.
    void stop();

    // Any thread but the audio thread: copies made under referenceMutex.
    SongMeasures measures() const;
    ReferenceSnapshot current() const;
    // Any thread but the audio thread: replaces the measures and name and publishes them.
    void setMeasures(const SongMeasures& measures, const juce::String& name);

    // Audio thread: use(locked, copy, ejected) with the playback copy when refAudioLock could be
    // had at once (copy may still be null), else use(false, nullptr, nullptr). ejected is the
    // song an eject, a restore or a newer song let go of while the preview was heard; until the
    // preview is silent again it fades that one out and plays nothing else. use ends by telling
    // previewHeard whether the preview can be heard now. Raw pointers are enough: the copies
    // are swapped only inside the lock, and the audio thread must never drop the last reference
    // (that would free on this thread).
    template <typename Use> void tryPlaybackCopy(Use&& use)
    {
        const juce::SpinLock::ScopedTryLockType lock(refAudioLock);
        if (!lock.isLocked())
        {
            use(false, nullptr, nullptr);
            return;
        }
        use(true, refAudio.get(), ejectedAudible.load() ? ejectedAudio.get() : nullptr);
    }
    // Audio thread, inside tryPlaybackCopy's use: whether the preview is heard after this block
    // (its fade above 0). Once it is not, the ejected song may be released.
    void previewHeard(bool heard)
    {
        previewAudible.store(heard);
        if (!heard) ejectedAudible.store(false);
    }

    // Any thread but the audio thread: the copy held now, and a new one in its place. A previous
    // copy the preview plays fades out first (see tryPlaybackCopy); else it is let go after the
    // lock, so the spin never waits for a free.
    std::shared_ptr<RefAudio> playbackCopy();
    void setPlaybackCopy(std::shared_ptr<RefAudio> copy);

    // For tests: the lock the audio thread tries, the loader thread and its abort flag.
    juce::SpinLock& playbackLock() { return refAudioLock; }
    std::thread& loaderThread() { return referenceThread; }
    const std::atomic<bool>& abortFlag() const { return referenceAbort; }

  private:
    // Loader thread body.
    void runReferenceLoader(juce::File file, double projectRate);
    // Message thread: lets go of the playback copy at once (while no audio runs), or hands it
    // to the audio thread's fade-out first (while the preview may play it).
    void dropReferenceAudio();
    void ejectReferenceAudio();
    // Any thread but the audio thread: next in place of the playback copy. The one it replaces
    // goes to the ejected slot when fadeOut and the preview may play it, else after the lock.
    void replacePlaybackCopy(std::shared_ptr<RefAudio> next, bool fadeOut);
    // Stops a copy that is being made for a new rate.
    void stopRateCopy();
    // Message or loader thread: starts the releaser unless it runs. Releaser thread body: lets
    // go of the ejected song once the audio thread faded it out.
    void startReleaser();
    void runReleaser();

    PublishedState& published;
    std::function<void()> loadedCallback;

    mutable std::mutex referenceMutex;
    SongMeasures referenceMeasures;
    juce::String referenceName;
    std::shared_ptr<RefAudio> refAudio;
    // The song let go of while the preview was heard: set by the message or the loader thread
    // and emptied by the releaser, read by the audio thread, all under refAudioLock.
    // ejectedAudible is raised with it and cleared by the audio thread once the fade-out ended;
    // previewAudible is written by the audio thread. All three change only under the lock, so
    // whoever replaces a copy knows for sure whether the song it lets go of may be heard.
    std::shared_ptr<RefAudio> ejectedAudio;
    std::atomic<bool> ejectedAudible{false};
    std::atomic<bool> previewAudible{false};
    // Runs while an ejected song waits (started by the message or the loader thread under
    // releaserMutex, joined before the next).
    std::thread releaserThread;
    std::mutex releaserMutex;
    std::atomic<bool> releaserRunning{false}; // cleared by the releaser under refAudioLock
    std::atomic<bool> releaserStop{false};
    juce::SpinLock refAudioLock;
    std::atomic<bool> referenceAbort{false};
    std::thread referenceThread;
    // Message thread: the file of the load that runs, and of a playback copy being made for a new
    // project rate (empty when none is) with that rate.
    juce::File referenceLoadFile;
    juce::File referenceCopyFile;
    double referenceCopyRate = 0.0; // Hz
};

} // namespace vdr
