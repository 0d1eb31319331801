#pragma once
// The reference song: its measures and name (for the analysis and the saved state), the playback
// copy the audio thread previews, and the loader thread that reads both. load, clear, followRate,
// restore and stop run on the message thread; the loader thread writes the measures (under
// referenceMutex), the playback copy (swapped under refAudioLock) and refState; the audio thread
// only tries refAudioLock. The two locks are never held together.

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
    // Stops a loader that still runs.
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

    // Audio thread: use(locked, copy) with the playback copy when refAudioLock could be had at
    // once (copy may still be null), else use(false, nullptr). The raw pointer is enough: the
    // copy is swapped only inside the lock, and the audio thread must never drop the last
    // reference (that would free on this thread).
    template <typename Use> void tryPlaybackCopy(Use&& use)
    {
        const juce::SpinLock::ScopedTryLockType lock(refAudioLock);
        use(lock.isLocked(), lock.isLocked() ? refAudio.get() : nullptr);
    }

    // Message thread: the copy held now, and a new one in its place (the previous is let go
    // after the lock, so the spin never waits for a free).
    std::shared_ptr<RefAudio> playbackCopy();
    void setPlaybackCopy(std::shared_ptr<RefAudio> copy);

    // For tests: the lock the audio thread tries, the loader thread and its abort flag.
    juce::SpinLock& playbackLock() { return refAudioLock; }
    std::thread& loaderThread() { return referenceThread; }
    const std::atomic<bool>& abortFlag() const { return referenceAbort; }

  private:
    // Loader thread body.
    void runReferenceLoader(juce::File file, double projectRate);
    // Message thread: lets go of the playback copy.
    void dropReferenceAudio();

    PublishedState& published;
    std::function<void()> loadedCallback;

    mutable std::mutex referenceMutex;
    SongMeasures referenceMeasures;
    juce::String referenceName;
    std::shared_ptr<RefAudio> refAudio;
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
