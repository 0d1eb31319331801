#pragma once
// The object the host talks to: bus layout, parameters, the audio callback with recording,
// metering, A/B and reference preview, and the worker that runs the song analysis.
//
// Threads meet only through the atomics below, resultMutex, recordingMutex, referenceMutex and
// the two spin locks. Locks are never nested; the audio thread only ever tries resultMutex and
// refAudioLock.

#include <juce_audio_processors/juce_audio_processors.h>

#include "AnalysisRecords.h"
#include "Filters.h"
#include "LoudnessMeter.h"
#include "MasterChain.h"
#include "PublishedState.h"
#include "ReferenceStore.h"
#include "SongMeasures.h"
#include "SongRecording.h"
#include "WishSender.h"
#include "Worker.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class VeldraneProcessor : public juce::AudioProcessor, public juce::AudioProcessorValueTreeState::Listener
{
  public:
    static constexpr int kChunkFrames = 512; // the audio callback's sub-block, samples
    static constexpr int kBandCount = PublishedState::kBandCount;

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

    // --- framework parts ------------------------------------------------------------------------
    juce::AudioProcessorValueTreeState parameters;

    // --- what the threads publish, and the editor's requests to the audio thread -------------------
    PublishedState published;

    // --- the owners -----------------------------------------------------------------------------------
    WishSender& wishSender() { return wishes; }
    ReferenceStore& referenceStore() { return references; }
    Worker& worker() { return jobs; }

    // --- editor settings (message thread only, saved with the state) -----------------------------
    bool dark = false;
    bool refView = false;
    bool wishView = false;
    float scale = 1.0f;       // editor width / 680
    float ownTarget = -14.0f; // LUFS

    // --- real-time state (audio thread; prepareToPlay and the constructor while no audio runs) ---
    MasterChain chain;
    LoudnessMeter liveMeter;
    TruePeakEstimator truePeak;
    double truePeakMax = 0.0; // linear
    // Written by prepareToPlay, read by the worker and the reference loader as well.
    std::atomic<double> currentSampleRate{48000.0};
    int latencySamples = 0;
    juce::AudioBuffer<float> dryRing;
    int dryWritePos = 0;
    float wetMix = 0.0f; // 1 processed, 0 latency-aligned dry
    std::atomic<double> inputLevelFollower{0.0};
    std::atomic<int> inputLouderHold{0}; // samples
    std::atomic<bool> resetRequested{false};
    bool wasPlaying = false;
    bool lastNonRealtime = false;
    int32_t lastMeterState = static_cast<int32_t>(MasterState::idle);
    bool lastMeterActive = false;
    int64_t refReadPos = 0;      // frames
    float refFade = 0.0f;        // 1 reference, 0 own signal
    bool bypassedBefore = false; // the host bypassed the last block
    std::array<Biquad, kBandCount> bandFilters{};
    std::array<double, kBandCount> bandSmoothed{};
    bool chainReady = false;     // the last prepareToPlay sized the chain
    bool integratedStale = true; // the live meter's histogram moved since integratedCache
    double integratedCache = kNoMeasurement;
    std::atomic<float>* targetValue = nullptr; // plain "target", read by the preview gain

  private:
    WishSender wishes{published};
    ReferenceStore references;

    // Chunk-sized pieces of the audio callback, in the order a chunk runs through them.
    void recordChunk(const float* left, const float* right, int n, bool& clipSeen);
    void watchInputLevel(const float* left, const float* right, int n);
    void delayDry(const float* left, const float* right, float* delayedL, float* delayedR, int n);
    void meterChunk(const float* left, const float* right, int n);
    void runSpectrum(const float* left, const float* right, int n);
    void previewReference(float* left, float* right, int n);
    void publishMeters(bool active, bool clipSeen);

    // Loader thread, once a new reference song shows as loaded.
    void referenceLoaded();

    // Clears the signal state without resizing (audio thread, after a reset request).
    void resetAudioState();
    // Clears the live loudness meter and the true-peak detector, keeping the rate.
    void clearLiveMeters();

    // Last: it reads the members above from its own thread.
    Worker jobs{published, parameters, references, currentSampleRate};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VeldraneProcessor)
};
