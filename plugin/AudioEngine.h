#pragma once
// What runs on the host's audio thread: the result hand-over, transport, recording, the live
// chain with its latency-aligned dry signal, the live meters, the reference view's spectrum, the
// reference preview and the published meters. process and processBypassed run on the audio
// thread; prepare on the message thread while no audio runs; requestReset and clearInputWatch
// from any thread. Nothing here waits for a lock or allocates while audio runs: the worker's
// resultMutex and the reference store's refAudioLock are only tried.

#include "Biquad.h"
#include "DryWetCrossfade.h"
#include "LoudnessMeter.h"
#include "MasterChain.h"
#include "PublishedState.h"
#include "ReferenceStore.h"
#include "TruePeakEstimator.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace vdr
{

class Worker;
struct ProcessorProbe;

class AudioEngine
{
  public:
    static constexpr int kChunkFrames = 512; // the audio callback's sub-block, samples
    static constexpr int kBandCount = static_cast<int>(vdr::kBandCount);

    // host supplies the play head and the offline flag; the target parameter sets the preview's
    // gain while no result is there.
    AudioEngine(juce::AudioProcessor& host, PublishedState& published, Worker& worker,
                ReferenceStore& references, juce::AudioProcessorValueTreeState& parameters);

    // Message thread, prepareToPlay: stores the new rate and tells whether it moved from the
    // last one. The worker and the reference loader read the rate too.
    bool setSampleRate(double sampleRate);
    const std::atomic<double>& sampleRate() const { return currentSampleRate; }
    // Message thread while no audio runs: the chain, dry delay, meters and band filters for the
    // rate; false when memory ran out (the chain then stays off and the input passes through
    // the dry delay, or undelayed when even the delay line could not be had).
    bool prepare(double sampleRate);
    // The latency to report to the host, samples.
    int latency() const { return latencySamples; }

    // Audio thread.
    void process(juce::AudioBuffer<float>& buffer);
    void processBypassed(juce::AudioBuffer<float>& buffer);

    // Any thread: the audio thread clears its own state at the start of the next block.
    void requestReset() { resetRequested.store(true); }
    // Message thread, "REC / ANALYSE": the input watch starts over (relaxed stores suffice).
    void clearInputWatch();

  private:
    friend struct ProcessorProbe;

    // What the host's transport says for this block.
    struct Transport
    {
        bool metering = true;             // the live meters are fed
        juce::Optional<int64_t> hostTime; // samples, while the host plays
    };
    // What holds for the whole block once the resets are done.
    struct BlockState
    {
        MasterState state = MasterState::idle;
        bool active = false;    // the chain runs (chainActive)
        float dryTarget = 1.0f; // 0 while "A/B ORIGINAL" is heard
    };

    // The chain runs: a result is applied in the master state and the chain was prepared.
    bool chainActive() const;

    // The steps of process, in their order.
    void resumeAfterBypass();
    void takeResult();
    Transport followTransport();
    BlockState startBlock();
    void processChunk(float* left, float* right, int n, const BlockState& block, bool metering,
                      bool& clipSeen);
    void runSpectrum(const float* left, const float* right, int n);
    void playPreview(float* left, float* right, int n, const juce::Optional<int64_t>& hostTime);
    // Chunk-sized pieces, in the order a chunk runs through them.
    void recordChunk(const float* left, const float* right, int n, bool& clipSeen);
    void watchInputLevel(const float* left, const float* right, int n);
    void meterChunk(const float* left, const float* right, int n);
    // The loudness-matched reference over the block, from the playback copy ref.
    void previewReference(float* left, float* right, int n, const RefAudio& ref, bool previewOn,
                          const juce::Optional<int64_t>& hostTime);
    void publishMeters(bool active, bool clipSeen);
    // Clears the signal state without resizing (after a reset request).
    void resetAudioState();
    // Clears the live loudness meter and the true-peak detector, keeping the rate.
    void clearLiveMeters();
    // Resets the chain and fills it from the dry delay line: its output is in step with the
    // delayed dry signal from the next sample on.
    void restartChain();
    // What the mix heads for: 0 while "A/B ORIGINAL" is heard (not in an offline render), else 1.
    float mixTarget() const;

    juce::AudioProcessor& host;
    PublishedState& published;
    Worker& worker;
    ReferenceStore& references;

    // --- real-time state (audio thread; prepare and the constructor while no audio runs) ----------
    MasterChain chain;
    LoudnessMeter liveMeter;
    TruePeakEstimator truePeak;
    double truePeakMax = 0.0; // linear
    // Written by prepareToPlay, read by the worker and the reference loader as well.
    std::atomic<double> currentSampleRate{48000.0};
    int latencySamples = 0;
    DryWetCrossfade crossfade{48000.0};
    std::atomic<double> inputLevelFollower{0.0};
    std::atomic<int> inputLouderHold{0}; // samples
    std::atomic<bool> resetRequested{false};
    bool wasPlaying = false;
    bool lastNonRealtime = false;
    MasterState lastMeterState = MasterState::idle;
    bool lastMeterActive = false;
    int64_t refReadPos = 0;      // frames
    Fade refFade{48000.0};       // 1 reference, 0 own signal
    bool bypassedBefore = false; // the host bypassed the last block
    bool chainFed = false;       // the chain ran on the last block, heard or bypassed
    std::array<Biquad, kBandCount> bandFilters{};
    std::array<double, kBandCount> bandSmoothed{};
    bool chainReady = false;     // the last prepare sized the chain
    bool integratedStale = true; // the live meter's histogram moved since integratedCache
    double integratedCache = kNoMeasurement;
    std::atomic<float>* targetValue = nullptr;  // plain "target", read by the preview gain
    std::atomic<float>* ceilingValue = nullptr; // plain "ceiling" (dBTP), the preview's peak limit
};

} // namespace vdr
