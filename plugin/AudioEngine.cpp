// The audio callback: result hand-over, transport, recording, the chain with its latency-aligned
// dry signal, meters, spectrum, reference preview and publishing. No locks are waited for and
// nothing is allocated here; every buffer was sized by prepare.

#include "AudioEngine.h"

#include "Common.h"
#include "Parameters.h"
#include "Worker.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vdr
{

namespace
{
constexpr float kSilencePeak = 3e-5f; // a sub-block at or below this is not recorded
constexpr float kFullScale = 1.0f;
constexpr double kFadeSeconds = 0.01;         // A/B and preview crossfade time constant, s
constexpr double kInputFollowerSeconds = 1.5; // input-level watch, s
constexpr double kInputLouderDb = 3.0;        // above the analysed song's loudest 1.5 s
constexpr double kInputLouderHoldSeconds = 3.0;
constexpr double kNoLevelBelowDb = -150.0; // resultInMaxSt below this: nothing analysed
constexpr double kSpectrumSeconds = 1.2;   // band-level smoothing, s
constexpr double kReferenceGainLimitDb = 24.0;
constexpr double kRefFadeEnd = 1e-4;
constexpr float kWetFadeEnd = 1e-4f; // the bypass's fade to the dry signal ends below this
constexpr float kSixteenBitScale = 32767.0f;
constexpr double kLevelFloor = 1e-30;
constexpr double kPowerFloor = 1e-20;

double toDb(double linear)
{
    return 20.0 * std::log10(std::max(kLevelFloor, linear));
}
constexpr double kRateToleranceHz = 0.5; // a smaller change keeps the recording
constexpr int kDryRingSpare = 513;       // samples beyond the latency: one sub-block and one
constexpr double kBandTopShare = 0.45;   // band centres stay below 0.45 fs
constexpr double kBandQ = 1.41;          // alpha = sin(w0) / 2.82
} // namespace

AudioEngine::AudioEngine(juce::AudioProcessor& hostProcessor, PublishedState& publishedState,
                         Worker& workerThread, ReferenceStore& referenceStore,
                         juce::AudioProcessorValueTreeState& parameters)
    : host(hostProcessor), published(publishedState), worker(workerThread), references(referenceStore),
      targetValue(parameters.getRawParameterValue(vdrparam::target))
{
    liveMeter.reset(currentSampleRate.load());
    truePeakMax = 0.0;
}

void AudioEngine::clearInputWatch()
{
    inputLevelFollower.store(0.0, std::memory_order_relaxed);
    inputLouderHold.store(0, std::memory_order_relaxed);
}

void AudioEngine::process(juce::AudioBuffer<float>& buffer)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    if (buffer.getNumChannels() < 2 || n <= 0) return;

    // The chain ran on through the bypass and plays on from where it is, fading in from the dry
    // signal the bypass played. Only a chain that stood still holds audio from before the
    // bypass in its look-ahead and filters. The dry ring kept running and stays.
    if (bypassedBefore)
    {
        bypassedBefore = false;
        if (chainReady && !chainFed) restartChain();
    }

    // A new recording asked for by "REC / ANALYSE" starts here, on the thread that writes it.
    worker.songRecording().applyRestart();

    // 1. Hand-over: the worker holds the mutex only for a copy, so a busy mutex costs one block.
    worker.takePendingResult(
        [this](const MasterResult& result, bool first)
        {
            if (!chainReady) return;
            // The first result after a recording starts from a clean chain at its own gains;
            // later ones glide there. The clean chain's look-ahead is empty, so the delayed dry
            // signal plays on until the chain has filled it and then crosses over to the chain.
            if (first)
            {
                restartChain();
                chain.setParams(result.params, true);
            }
            else
            {
                chain.setParams(result.params, false);
            }
        });

    // 2. Transport.
    bool metering = true;
    juce::Optional<int64_t> hostTime;
    if (juce::AudioPlayHead* head = host.getPlayHead())
    {
        if (const juce::Optional<juce::AudioPlayHead::PositionInfo> position = head->getPosition())
        {
            const bool playing = position->getIsPlaying();
            if (playing)
            {
                if (!wasPlaying)
                {
                    published.meterResetRequested.store(true);
                    resetRequested.store(true);
                }
                published.hostPlaying.store(true);
            }
            else
            {
                published.hostPlaying.store(host.isNonRealtime());
                metering = host.isNonRealtime();
            }
            wasPlaying = playing;
            // A stopped transport still reports its frozen position: the preview then plays on
            // from its own read position instead of repeating one block.
            if (playing) hostTime = position->getTimeInSamples();
        }
    }

    // 3. An offline render starts and ends with clean state.
    if (host.isNonRealtime() != lastNonRealtime)
    {
        lastNonRealtime = host.isNonRealtime();
        resetRequested.store(true);
    }

    // 4. Resets, then the state for this block.
    if (resetRequested.exchange(false)) resetAudioState();
    if (published.meterResetRequested.exchange(false)) clearLiveMeters();
    const MasterState state = published.masterState.load();
    const bool active = state == MasterState::master && published.resultApplied.load() && chainReady;
    if (state != lastMeterState || active != lastMeterActive) clearLiveMeters();
    lastMeterState = state;
    lastMeterActive = active;

    // 5. Block constants.
    const float dryTarget = (published.listenOriginal.load() && !host.isNonRealtime()) ? 0.0f : 1.0f;
    const float fadeStep = 1.0f - std::exp(-1.0f / static_cast<float>(kFadeSeconds * currentSampleRate));

    // 6. Sub-blocks of at most kChunkFrames.
    float* left = buffer.getWritePointer(0);
    float* right = buffer.getWritePointer(1);
    bool clipSeen = false;
    const bool recordingNow = state == MasterState::recording;
    for (int start = 0; start < n; start += kChunkFrames)
    {
        const int m = std::min(kChunkFrames, n - start);
        float* l = left + start;
        float* r = right + start;

        if (recordingNow)
            recordChunk(l, r, m, clipSeen);
        else if (active)
            watchInputLevel(l, r, m);

        float delayedL[kChunkFrames];
        float delayedR[kChunkFrames];
        delayDry(l, r, delayedL, delayedR, m);

        if (active)
        {
            chain.process(l, r, m);
            chainFed = true;
            if (metering) meterChunk(l, r, m);
            for (int k = 0; k < m; ++k)
            {
                if (chainFillLeft > 0)
                {
                    // The chain still fills its look-ahead: its output is not the music yet.
                    --chainFillLeft;
                    wetMix = 0.0f;
                }
                else
                {
                    wetMix += (dryTarget - wetMix) * fadeStep;
                }
                l[k] = delayedL[k] * (1.0f - wetMix) + wetMix * l[k];
                r[k] = delayedR[k] * (1.0f - wetMix) + wetMix * r[k];
            }
        }
        else
        {
            if (metering) meterChunk(delayedL, delayedR, m);
            std::copy(delayedL, delayedL + m, l);
            std::copy(delayedR, delayedR + m, r);
            wetMix = 1.0f;
            chainFed = false;
        }
    }

    // 7. The reference view's band levels, of the output before the preview.
    if (published.spectrumEnabled.load() && metering) runSpectrum(left, right, n);

    // 8. "A/B REFERENCE".
    const bool previewOn = published.listenReference.load() && !host.isNonRealtime();
    if (previewOn || refFade > 0.0f)
    {
        references.tryPlaybackCopy(
            [&](bool locked, const RefAudio* ref, const RefAudio* ejected)
            {
                if (!locked) return;
                if (ejected != nullptr)
                {
                    // A song let go of (ejected, or replaced by a newly loaded one) fades out
                    // before anything else is heard, so that the change does not cut the sound;
                    // the next song then starts from silence.
                    if (ejected->frames > 0)
                        previewReference(left, right, n, *ejected, false, hostTime, fadeStep);
                    else
                        refFade = 0.0f;
                }
                else if (ref != nullptr && ref->frames > 0)
                {
                    previewReference(left, right, n, *ref, previewOn, hostTime, fadeStep);
                }
                else
                {
                    // No reference audio (not yet copied): nothing to fade from, so the next song
                    // fades in rather than bursting out at the old position of the fade.
                    refFade = 0.0f;
                }
                references.previewHeard(refFade > 0.0f);
            });
    }

    // 9. Publishing.
    publishMeters(active, clipSeen);
}

void AudioEngine::processBypassed(juce::AudioBuffer<float>& buffer)
{
    // The host keeps compensating the reported latency while bypassed, so the input is delayed
    // by exactly that much here too; the dry ring keeps running, so toggling the bypass neither
    // shifts the audio in time nor replays stale samples.
    //
    // An active chain keeps running on the input, unheard: its look-ahead then holds the music
    // of the last few milliseconds when the bypass ends, where a chain that stood still would
    // start empty and leave a hole as long as the latency. Both ways the output crosses over
    // with the 10-ms fade of "A/B ORIGINAL". Nothing else of the callback runs: no hand-over,
    // no recording, no meters.
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    if (buffer.getNumChannels() < 2 || n <= 0) return;
    bypassedBefore = true;
    const bool active =
        published.masterState.load() == MasterState::master && published.resultApplied.load() && chainReady;
    if (active && !chainFed)
    {
        // What the chain holds is from before it stood still, and there is nothing to fade from.
        restartChain();
        wetMix = 0.0f;
    }
    const float fadeStep = 1.0f - std::exp(-1.0f / static_cast<float>(kFadeSeconds * currentSampleRate));
    float* left = buffer.getWritePointer(0);
    float* right = buffer.getWritePointer(1);
    for (int start = 0; start < n; start += kChunkFrames)
    {
        const int m = std::min(kChunkFrames, n - start);
        float* l = left + start;
        float* r = right + start;
        float delayedL[kChunkFrames];
        float delayedR[kChunkFrames];
        delayDry(l, r, delayedL, delayedR, m);
        if (active)
        {
            chain.process(l, r, m);
            chainFillLeft = std::max(0, chainFillLeft - m);
            for (int k = 0; k < m; ++k)
            {
                if (wetMix > 0.0f)
                {
                    wetMix += (0.0f - wetMix) * fadeStep;
                    if (wetMix < kWetFadeEnd) wetMix = 0.0f;
                }
                // Once faded out, exactly the dry signal, whatever the chain gives.
                l[k] = wetMix > 0.0f ? delayedL[k] * (1.0f - wetMix) + wetMix * l[k] : delayedL[k];
                r[k] = wetMix > 0.0f ? delayedR[k] * (1.0f - wetMix) + wetMix * r[k] : delayedR[k];
            }
        }
        else
        {
            std::copy(delayedL, delayedL + m, l);
            std::copy(delayedR, delayedR + m, r);
        }
    }
    chainFed = active;
    // What the chain reduced unheard is not the next block's gain reduction.
    if (active) chain.takeMeters();
}

void AudioEngine::restartChain()
{
    chain.reset();
    chainFillLeft = latencySamples;
}

void AudioEngine::recordChunk(const float* left, const float* right, int n, bool& clipSeen)
{
    float peak = 0.0f;
    for (int k = 0; k < n; ++k)
        peak = std::max({peak, std::abs(left[k]), std::abs(right[k])});
    // Only sounding stretches are kept, joined end to end. Nothing is stored while a cancelled
    // analysis still reads the frames (it ends within milliseconds) or while the recording waits
    // to be re-sized for a new rate.
    const bool writable = !published.analysisRunning.load() && worker.pendingRecordingRate() == 0.0;
    if (peak > kSilencePeak && writable) worker.songRecording().append(left, right, n);
    if (peak > kFullScale) clipSeen = true;
}

void AudioEngine::watchInputLevel(const float* left, const float* right, int n)
{
    const double c = std::exp(-1.0 / (kInputFollowerSeconds * currentSampleRate));
    double follower = inputLevelFollower.load(std::memory_order_relaxed);
    double loudest = 0.0;
    for (int k = 0; k < n; ++k)
    {
        // Like the meters, the watch skips what is not a level; it would hold the follower.
        if (!std::isfinite(left[k]) || !std::isfinite(right[k])) continue;
        const double l = left[k];
        const double r = right[k];
        follower += ((l * l + r * r) * 0.5 - follower) * (1.0 - c);
        loudest = std::max(loudest, follower);
    }
    inputLevelFollower.store(follower, std::memory_order_relaxed);

    const double analysedDb = published.resultInMaxSt.load();
    int hold = inputLouderHold.load(std::memory_order_relaxed);
    if (analysedDb > kNoLevelBelowDb &&
        10.0 * std::log10(loudest + kPowerFloor) > analysedDb + kInputLouderDb)
        hold = static_cast<int>(kInputLouderHoldSeconds * currentSampleRate);
    else
        hold = std::max(0, hold - n);
    inputLouderHold.store(hold, std::memory_order_relaxed);
    published.inputLouder.store(hold > 0);
}

void AudioEngine::delayDry(const float* left, const float* right, float* delayedL, float* delayedR, int n)
{
    const int ringLength = dryRing.getNumSamples();
    if (ringLength <= latencySamples)
    {
        // No delay line (before the first preparation, or when it could not be allocated): the
        // input passes undelayed, which is then also the latency reported.
        std::copy(left, left + n, delayedL);
        std::copy(right, right + n, delayedR);
        return;
    }
    float* ringL = dryRing.getWritePointer(0);
    float* ringR = dryRing.getWritePointer(1);
    for (int k = 0; k < n; ++k)
    {
        ringL[dryWritePos] = left[k];
        ringR[dryWritePos] = right[k];
        int readPos = dryWritePos - latencySamples;
        if (readPos < 0) readPos += ringLength;
        delayedL[k] = ringL[readPos];
        delayedR[k] = ringR[readPos];
        if (++dryWritePos == ringLength) dryWritePos = 0;
    }
}

void AudioEngine::meterChunk(const float* left, const float* right, int n)
{
    const uint64_t blocksBefore = liveMeter.readout().blocks;
    for (int k = 0; k < n; ++k)
    {
        // An infinite or NaN sample would stay in the filters and the peak hold until the next
        // meter reset, and the meters would show nothing else: such a pair is not measured.
        if (!std::isfinite(left[k]) || !std::isfinite(right[k])) continue;
        liveMeter.processSample(left[k], right[k]);
        truePeakMax = std::max(truePeakMax, truePeak.push(left[k], right[k]));
    }
    // The histogram only moves when a 100-ms block ends; the integrated value is recomputed only
    // then.
    if (liveMeter.readout().blocks != blocksBefore) integratedStale = true;
}

void AudioEngine::runSpectrum(const float* left, const float* right, int n)
{
    const double c = std::exp(-static_cast<double>(n) / (kSpectrumSeconds * currentSampleRate));
    for (int i = 0; i < kBandCount; ++i)
    {
        Biquad& filter = bandFilters[static_cast<std::size_t>(i)];
        double sum = 0.0;
        for (int k = 0; k < n; ++k)
        {
            const double y =
                filter.process((static_cast<double>(left[k]) + static_cast<double>(right[k])) * 0.5);
            sum += y * y;
        }
        double& smoothed = bandSmoothed[static_cast<std::size_t>(i)];
        smoothed += (sum / n - smoothed) * (1.0 - c);
        published.bandLevels[static_cast<std::size_t>(i)].store(static_cast<float>(smoothed));
    }
    published.bandLevelsCounter.fetch_add(1);
}

void AudioEngine::previewReference(float* left, float* right, int n, const RefAudio& ref, bool previewOn,
                                   const juce::Optional<int64_t>& hostTime, float fadeStep)
{
    const float resultLufs = published.resultOutLufs.load();
    const double own = resultLufs > kNoMeasurementAtOrBelow ? static_cast<double>(resultLufs)
                                                            : static_cast<double>(targetValue->load());
    const double d = std::clamp(own - ref.lufs, -kReferenceGainLimitDb, kReferenceGainLimitDb);
    const float gain = static_cast<float>(std::pow(10.0, d / 20.0));
    const float scale = gain / kSixteenBitScale;
    const float fadeTarget = previewOn ? 1.0f : 0.0f;
    // Follow the host's timeline, shifted back by the latency so the reference lines up with the
    // delayed own signal; without a host time, continue where the last block ended.
    const int64_t pos = hostTime.hasValue() ? *hostTime : refReadPos;
    const int64_t frames = ref.frames;
    const int16_t* samples = ref.samples.data();
    for (int j = 0; j < n; ++j)
    {
        refFade += (fadeTarget - refFade) * fadeStep;
        const int64_t idx = ((pos - latencySamples + j) % frames + frames) % frames;
        left[j] = static_cast<float>(samples[2 * idx]) * scale * refFade + left[j] * (1.0f - refFade);
        right[j] = static_cast<float>(samples[2 * idx + 1]) * scale * refFade + right[j] * (1.0f - refFade);
    }
    refReadPos = pos + n;
    if (refFade < kRefFadeEnd && !previewOn) refFade = 0.0f;
}

void AudioEngine::publishMeters(bool active, bool clipSeen)
{
    published.momentaryLufs.store(static_cast<float>(liveMeter.readout().momentaryLufs));
    published.shortTermLufs.store(static_cast<float>(liveMeter.readout().shortTermLufs));
    if (integratedStale)
    {
        integratedCache = liveMeter.integratedLoudness();
        integratedStale = false;
    }
    published.integratedLufs.store(static_cast<float>(integratedCache));
    published.truePeakDb.store(static_cast<float>(toDb(truePeakMax)));

    if (active)
    {
        const ChainMeters meters = chain.takeMeters();
        published.levelGrDb.store(static_cast<float>(meters.levelGrMaxDb));
        published.limiterGrDb.store(static_cast<float>(-toDb(meters.limiterMinGain)));
        published.glueGrDb.store(static_cast<float>(-toDb(meters.glueMinGain)));
    }
    else
    {
        published.levelGrDb.store(0.0f);
        published.limiterGrDb.store(0.0f);
        published.glueGrDb.store(0.0f);
    }

    // The worker may be re-sizing a recording that waits for a new rate.
    if (worker.pendingRecordingRate() == 0.0)
    {
        const SongRecording& recording = worker.songRecording();
        published.recordedSeconds.store(
            static_cast<float>(static_cast<double>(recording.frameCount()) / recording.sampleRate));
        published.recordingFull.store(recording.full.load());
    }
    if (clipSeen) published.inputClipped.store(true);
}

// --- preparation and the audio thread's reset ----------------------------------------------

bool AudioEngine::setSampleRate(double sampleRate)
{
    const bool rateMoved = std::abs(sampleRate - currentSampleRate) > kRateToleranceHz;
    currentSampleRate.store(sampleRate);
    return rateMoved;
}

bool AudioEngine::prepare(double sampleRate)
{
    bool failed = false;
    chainReady = false;
    try
    {
        chain.prepare(sampleRate, readTuning(sampleRate));
        if (published.resultApplied.load()) chain.setParams(worker.appliedResult().params, true);
        chainReady = true;
    }
    catch (const std::bad_alloc&)
    {
        failed = true;
    }

    latencySamples = chain.latency();
    try
    {
        dryRing.setSize(2, latencySamples + kDryRingSpare);
    }
    catch (const std::bad_alloc&)
    {
        failed = true;
        // Without a delay line the input can only pass undelayed, so that is what is reported.
        dryRing.setSize(0, 0);
        latencySamples = 0;
    }
    dryRing.clear();
    dryWritePos = 0;
    chainFillLeft = 0; // the chain and the dry delay start empty together

    liveMeter.reset(sampleRate);
    integratedStale = true;
    truePeak.reset();
    truePeakMax = 0.0;

    for (int i = 0; i < kBandCount; ++i)
    {
        const double hz = std::min(kBandTopShare * sampleRate, bandFrequencies[static_cast<std::size_t>(i)]);
        bandFilters[static_cast<std::size_t>(i)].setBandPass(hz, sampleRate, kBandQ);
        bandFilters[static_cast<std::size_t>(i)].clear();
        bandSmoothed[static_cast<std::size_t>(i)] = 0.0;
    }
    published.bandLevelsCounter.store(0);
    return !failed;
}

void AudioEngine::resetAudioState()
{
    if (chainReady) chain.reset();
    dryRing.clear();
    dryWritePos = 0;
    chainFillLeft = 0; // the dry delay starts empty as well: the two stay in step without a fill
    wetMix = (published.listenOriginal.load() && !host.isNonRealtime()) ? 0.0f : 1.0f;
    clearLiveMeters();
}

void AudioEngine::clearLiveMeters()
{
    liveMeter.reset(liveMeter.sampleRate());
    integratedStale = true;
    truePeak.reset();
    truePeakMax = 0.0;
}

} // namespace vdr
