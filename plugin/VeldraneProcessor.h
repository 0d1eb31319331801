#pragma once
// The object the host talks to: the bus layout, the parameters, the saved state and the entry
// points the editor calls. The work is done by its owners, one per thread:
//   AudioEngine     the host's audio thread: chain, recording into the worker's chunks, meters,
//                   A/B, spectrum and reference preview;
//   Worker          "VELDRANE worker": chunk allocation, re-evaluation jobs, the result hand-over
//                   (resultMutex) and the recording (recordingMutex);
//   ReferenceStore  the reference loader thread: measures and name (referenceMutex), the playback
//                   copy (refAudioLock);
//   WishSender      the wish sender thread;
// and PublishedState, what they publish for the editor, which reads nothing else of theirs.
//
// Locks are never nested; the audio thread only ever tries resultMutex and refAudioLock. The
// owners are declared in the order they are built and torn down; the destructor stops the
// threads first (wish, loader, worker), while every member is still there.

#include "AudioEngine.h"
#include "PublishedState.h"
#include "ReferenceStore.h"
#include "WishSender.h"
#include "Worker.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vdr
{

class VeldraneProcessor : public juce::AudioProcessor, public juce::AudioProcessorValueTreeState::Listener
{
  public:
    VeldraneProcessor();
    ~VeldraneProcessor() override;

    // --- juce::AudioProcessor -------------------------------------------------------------
    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // --- juce::AudioProcessorValueTreeState::Listener ---------------------------------------
    void parameterChanged(const juce::String& parameterID, float newValue) override;

    // --- entry points the editor calls (message thread) ------------------------------------------
    void startRecording();
    void engageMaster();
    void loadReference(const juce::File& file);
    void clearReference();
    static bool isSupportedAudioFile(const juce::String& path);
    void sendWish(const juce::String& wish, const juce::String& email, const juce::String& category)
    {
        wishes.send(wish, email, category);
    }

    // --- the chain's tuning -----------------------------------------------------------------------
    // The product's, with the developer's VDR_* variables over it as they were when the processor
    // was built. An owner that wants another (the command) sets it before prepareToPlay; every
    // later preparation and analysis job runs it.
    void setTuning(const Tuning& chainTuning) { jobs.setTuning(chainTuning); }
    Tuning tuning() const { return jobs.tuning(); }

    // --- what the owners hold, for the message thread ---------------------------------------------
    // Each reads an atomic or copies under the lock its owner guards the value with; the audio
    // thread only ever tries those locks, so it never waits for one of these reads.
    // Frames recorded since the last REC.
    uint64_t recordedFrames() const;
    // Whether the worker keeps room allocated for frames more of the recording, or can make no
    // more (a block then finds no room, and the recording says it is full).
    bool recordingHasRoomFor(uint64_t frames) const;
    // The result the audio thread took over (meaningful while published.resultApplied is set).
    MasterResult appliedResult() const;
    // The reference song's name and integrated loudness (LUFS), as the analysis reads them.
    juce::String referenceName() const;
    double referenceLufs() const;
    // Whether the worker thread runs; stopWorker ends it for good (a still of the editor, where
    // nothing may move but what its caller sets).
    bool workerRunning() const;
    void stopWorker();

    // --- framework parts ------------------------------------------------------------------------
    juce::AudioProcessorValueTreeState parameters;

    // --- what the threads publish, and the editor's requests to the audio thread -------------------
    PublishedState published;

    // --- editor settings (message thread only, saved with the state) -----------------------------
    bool dark = false;
    bool refView = false;
    bool wishView = false;
    float scale = 1.0f;       // editor width / 680
    float ownTarget = -14.0f; // LUFS

  private:
    // Tests reach the owners through it.
    friend struct ProcessorProbe;
    WishSender& wishSender() { return wishes; }
    ReferenceStore& referenceStore() { return references; }
    Worker& worker() { return jobs; }
    AudioEngine& audioEngine() { return engine; }

    WishSender wishes{published};
    ReferenceStore references;

    // Loader thread, once a new reference song shows as loaded.
    void referenceLoaded();

    AudioEngine engine{*this, published, jobs, references, parameters};
    // Last: its thread reads the members above. The engine binds to it before it is built and
    // uses it only once audio runs.
    Worker jobs{published, parameters, references, engine.sampleRate()};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VeldraneProcessor)
};

} // namespace vdr
