// The audio callback: result hand-over, transport, recording, the chain with its latency-aligned
// dry signal, meters, spectrum, reference preview and publishing. No locks are waited for and
// nothing is allocated here; every buffer was sized by prepare.

#include "AudioEngine.h"

#include "Common.h"
#include "MasteringRules.h"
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
// The loudest sample the plug-in takes in, +12.04 dBFS: what the recording can hold (a quarter
// scale in 16 bits). Beyond it no song was ever recorded or analysed, so the meters, the chain and
// the dry signal never see more.
constexpr float kInputLimit = 4.0f;
constexpr double kInputFollowerSeconds = 1.5; // input-level watch, s
constexpr double kInputLouderDb = 3.0;        // above the analysed song's loudest 1.5 s
constexpr double kInputLouderHoldSeconds = 3.0;
constexpr double kNoLevelBelowDb = -150.0; // resultInMaxSt below this: nothing analysed
constexpr double kSpectrumSeconds = 1.2;   // band-level smoothing, s
constexpr double kReferenceGainLimitDb = 24.0;
// Below the ceiling by more than the copy's true-peak estimate can read under the peak (0.02 dB
// for tones) and the float rounding of the gain, the decoding and the fade can add (a few parts
// in 10^7), so that the preview never passes it.
constexpr double kPreviewPeakMarginDb = 0.025;
constexpr double kLevelFloor = 1e-30;
constexpr double kPowerFloor = 1e-20;

double toDb(double linear)
{
    return amplitudeDbAtLeast(linear, kLevelFloor);
}
constexpr double kRateToleranceHz = 0.5; // a smaller change keeps the recording
constexpr double kBandTopShare = 0.45;   // band centres stay below 0.45 fs
constexpr double kBandQ = 1.41;          // alpha = sin(w0) / 2.82

// The preview's gain: the loudness match of the reference to the own song (within +-24 dB),
// lowered where it would lift the copy's peak over the ceiling. The comparison must never be
// louder than the master is allowed to be.
struct PreviewGain
{
    float linear = 1.0f;
    bool limited = false; // the match asked for more than the ceiling leaves
};
PreviewGain previewGain(double ownLufs, const RefAudio& ref, double ceilingDb)
{
    const double matchDb = std::clamp(ownLufs - ref.lufs, -kReferenceGainLimitDb, kReferenceGainLimitDb);
    const double roomDb = ceilingDb - amplitudeDb(std::max(kLevelFloor, ref.peak)) - kPreviewPeakMarginDb;
    PreviewGain gain;
    gain.limited = matchDb > roomDb;
    gain.linear = static_cast<float>(std::pow(10.0, std::min(matchDb, roomDb) / 20.0));
    return gain;
}

// The one check of the host's signal, before anything reads it: a NaN or an infinity is no level
// and would stay in every filter, the dry ring and the meters, so it becomes silence; a finite
// sample beyond kInputLimit is held there.
void checkInput(float* left, float* right, int n)
{
    for (float* channel : {left, right})
        for (int k = 0; k < n; ++k)
        {
            const float x = channel[k];
            if (!std::isfinite(x))
                channel[k] = 0.0f;
            else
                channel[k] = std::clamp(x, -kInputLimit, kInputLimit);
        }
}
} // namespace

AudioEngine::AudioEngine(juce::AudioProcessor& hostProcessor, PublishedState& publishedState,
                         Worker& workerThread, ReferenceStore& referenceStore,
                         juce::AudioProcessorValueTreeState& parameters)
    : host(hostProcessor), published(publishedState), worker(workerThread), references(referenceStore),
      targetValue(parameters.getRawParameterValue(vdrparam::target)),
      ceilingValue(parameters.getRawParameterValue(vdrparam::ceiling))
{
    liveMeter.reset(currentSampleRate.load());
    truePeakMax = 0.0;
}

void AudioEngine::clearInputWatch()
{
    inputLevelFollower.store(0.0, std::memory_order_relaxed);
    inputLouderHold.store(0, std::memory_order_relaxed);
}

bool AudioEngine::chainActive() const
{
    return published.masterState.load() == MasterState::master && published.resultApplied.load() &&
           chainReady;
}

void AudioEngine::process(juce::AudioBuffer<float>& buffer)
{
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    if (buffer.getNumChannels() < 2 || n <= 0) return;
    float* left = buffer.getWritePointer(0);
    float* right = buffer.getWritePointer(1);

    resumeAfterBypass();
    // A new recording asked for by "REC / ANALYSE" starts here, on the thread that writes it.
    worker.songRecording().applyRestart();
    takeResult();
    const Transport transport = followTransport();
    const BlockState block = startBlock();
    bool clipSeen = false;
    for (int start = 0; start < n; start += kChunkFrames)
        processChunk(left + start, right + start, std::min(kChunkFrames, n - start), block,
                     transport.metering, clipSeen);
    // The reference view's band levels, of the output before the preview.
    if (published.spectrumEnabled.load() && transport.metering) runSpectrum(left, right, n);
    playPreview(left, right, n, transport.hostTime);
    publishMeters(block.active, clipSeen);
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
    // with the fade of "A/B ORIGINAL". Nothing else of the callback runs: no hand-over, no
    // recording, no meters.
    juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    if (buffer.getNumChannels() < 2 || n <= 0) return;
    bypassedBefore = true;
    const bool active = chainActive();
    if (active && !chainFed)
    {
        // What the chain holds is from before it stood still, and there is nothing to fade from.
        restartChain();
        crossfade.cutToDry();
    }
    float* left = buffer.getWritePointer(0);
    float* right = buffer.getWritePointer(1);
    for (int start = 0; start < n; start += kChunkFrames)
    {
        const int m = std::min(kChunkFrames, n - start);
        float* l = left + start;
        float* r = right + start;
        checkInput(l, r, m);
        float delayedL[kChunkFrames];
        float delayedR[kChunkFrames];
        crossfade.delayDry(l, r, delayedL, delayedR, m);
        if (active)
        {
            chain.process(l, r, m);
            crossfade.mix(l, r, delayedL, delayedR, m, 0.0f);
        }
        else
        {
            crossfade.passDry(l, r, delayedL, delayedR, m);
        }
    }
    chainFed = active;
    // What the chain reduced unheard is not the next block's gain reduction.
    if (active) chain.takeMeters();
}

void AudioEngine::resumeAfterBypass()
{
    // The chain ran on through the bypass and plays on from where it is, fading in from the dry
    // signal the bypass played. Only a chain that stood still holds audio from before the
    // bypass in its look-ahead and filters. The dry ring kept running and stays.
    if (!bypassedBefore) return;
    bypassedBefore = false;
    if (chainReady && !chainFed) restartChain();
}

void AudioEngine::takeResult()
{
    // The worker holds the mutex only for a copy, so a busy mutex costs one block.
    worker.takePendingResult(
        [this](const MasterResult& result, bool first)
        {
            if (!chainReady) return;
            // The first result after a recording (or a restored one) starts from a clean chain,
            // filled from the dry delay line so that its output is the music at once, and cuts
            // in without a fade: a fade would carry the unlimited input over the ceiling. The
            // chain's gains glide from unity to the result's, so that the cut moves the level
            // only by what the chain's tone and dynamics change; later results glide there.
            if (first)
            {
                MasterParams unity = result.params;
                unity.inGain = 0.0;
                unity.outGain = 0.0;
                chain.setParams(unity, true);
                restartChain();
                chain.setParams(result.params, false);
                crossfade.cutTo(mixTarget());
            }
            else
            {
                chain.setParams(result.params, false);
            }
        });
}

AudioEngine::Transport AudioEngine::followTransport()
{
    Transport transport;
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
                transport.metering = host.isNonRealtime();
            }
            wasPlaying = playing;
            // A stopped transport still reports its frozen position: the preview then plays on
            // from its own read position instead of repeating one block.
            if (playing) transport.hostTime = position->getTimeInSamples();
        }
    }
    // An offline render starts and ends with clean state.
    if (host.isNonRealtime() != lastNonRealtime)
    {
        lastNonRealtime = host.isNonRealtime();
        resetRequested.store(true);
    }
    return transport;
}

AudioEngine::BlockState AudioEngine::startBlock()
{
    if (resetRequested.exchange(false)) resetAudioState();
    if (published.meterResetRequested.exchange(false)) clearLiveMeters();
    BlockState block;
    block.state = published.masterState.load();
    block.active = chainActive();
    if (block.state != lastMeterState || block.active != lastMeterActive) clearLiveMeters();
    lastMeterState = block.state;
    lastMeterActive = block.active;
    block.dryTarget = mixTarget();
    return block;
}

void AudioEngine::processChunk(float* l, float* r, int m, const BlockState& block, bool metering,
                               bool& clipSeen)
{
    checkInput(l, r, m);
    if (block.state == MasterState::recording)
        recordChunk(l, r, m, clipSeen);
    else if (block.active)
        watchInputLevel(l, r, m);

    float delayedL[kChunkFrames];
    float delayedR[kChunkFrames];
    crossfade.delayDry(l, r, delayedL, delayedR, m);
    if (block.active)
    {
        chain.process(l, r, m);
        chainFed = true;
        if (metering) meterChunk(l, r, m);
        crossfade.mix(l, r, delayedL, delayedR, m, block.dryTarget);
    }
    else
    {
        if (metering) meterChunk(delayedL, delayedR, m);
        crossfade.passDry(l, r, delayedL, delayedR, m);
        chainFed = false;
    }
}

void AudioEngine::playPreview(float* left, float* right, int n, const juce::Optional<int64_t>& hostTime)
{
    // "A/B REFERENCE".
    const bool previewOn = published.listenReference.load() && !host.isNonRealtime();
    if (!previewOn && refFade.value() <= 0.0f) return;
    references.tryPlaybackCopy(
        [&](bool locked, const RefAudio* ref, const RefAudio* ejected)
        {
            if (!locked) return;
            if (ejected != nullptr)
            {
                // A song let go of (ejected, or replaced by a newly loaded one) fades out before
                // anything else is heard, so that the change does not cut the sound; the next
                // song then starts from silence.
                if (ejected->frames > 0)
                    previewReference(left, right, n, *ejected, false, hostTime);
                else
                    refFade.jumpTo(0.0f);
            }
            else if (ref != nullptr && ref->frames > 0)
            {
                previewReference(left, right, n, *ref, previewOn, hostTime);
            }
            else
            {
                // No reference audio (not yet copied): nothing to fade from, so the next song
                // fades in rather than bursting out at the old position of the fade.
                refFade.jumpTo(0.0f);
            }
            references.previewHeard(refFade.value() > 0.0f);
        });
}

float AudioEngine::mixTarget() const
{
    return (published.listenOriginal.load() && !host.isNonRealtime()) ? 0.0f : 1.0f;
}

void AudioEngine::restartChain()
{
    chain.reset();
    // Fed the input of the latency ago, whose output nobody hears: the chain's look-ahead then
    // holds the music the delayed dry signal plays now.
    crossfade.replayDelayLine([this](float* left, float* right, int count)
                              { chain.process(left, right, count); });
    chain.takeMeters();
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
        const double l = left[k];
        const double r = right[k];
        follower += ((l * l + r * r) * 0.5 - follower) * (1.0 - c);
        loudest = std::max(loudest, follower);
    }
    inputLevelFollower.store(follower, std::memory_order_relaxed);

    const double analysedDb = published.resultInMaxSt.load();
    int hold = inputLouderHold.load(std::memory_order_relaxed);
    if (analysedDb > kNoLevelBelowDb && powerDbPlusFloor(loudest, kPowerFloor) > analysedDb + kInputLouderDb)
        hold = static_cast<int>(kInputLouderHoldSeconds * currentSampleRate);
    else
        hold = std::max(0, hold - n);
    inputLouderHold.store(hold, std::memory_order_relaxed);
    published.inputLouder.store(hold > 0);
}

void AudioEngine::meterChunk(const float* left, const float* right, int n)
{
    const uint64_t blocksBefore = liveMeter.readout().blocks;
    for (int k = 0; k < n; ++k)
    {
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
                                   const juce::Optional<int64_t>& hostTime)
{
    const float resultLufs = published.resultOutLufs.load();
    const double own = resultLufs > kNoMeasurementAtOrBelow ? static_cast<double>(resultLufs)
                                                            : static_cast<double>(targetValue->load());
    const PreviewGain gain = previewGain(own, ref, static_cast<double>(ceilingValue->load()));
    if (previewOn) published.referenceMatchLimited.store(gain.limited);
    const float scale = referenceDecodeScale(gain.linear);
    const float fadeTarget = previewOn ? 1.0f : 0.0f;
    // Follow the host's timeline, shifted back by the latency so the reference lines up with the
    // delayed own signal; without a host time, continue where the last block ended.
    const int64_t pos = hostTime.hasValue() ? *hostTime : refReadPos;
    const int64_t frames = ref.frames;
    const int16_t* samples = ref.samples.data();
    for (int j = 0; j < n; ++j)
    {
        const float fade = refFade.glideTowards(fadeTarget);
        const int64_t idx = ((pos - latencySamples + j) % frames + frames) % frames;
        left[j] = static_cast<float>(samples[2 * idx]) * scale * fade + left[j] * (1.0f - fade);
        right[j] = static_cast<float>(samples[2 * idx + 1]) * scale * fade + right[j] * (1.0f - fade);
    }
    refReadPos = pos + n;
    if (!previewOn) refFade.settleOut();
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
        const uint64_t frames = recording.frameCount();
        published.recordedSeconds.store(
            static_cast<float>(static_cast<double>(frames) / recording.sampleRate()));
        published.recordingLongEnough.store(longEnoughToMaster(frames, recording.sampleRate()));
        published.recordingFull.store(recording.isFull());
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
        chain.prepare(sampleRate, worker.tuning());
        if (published.resultApplied.load()) chain.setParams(worker.appliedResult().params, true);
        chainReady = true;
    }
    catch (const std::bad_alloc&)
    {
        failed = true;
    }

    // Without a delay line the input can only pass undelayed, so that is what is reported.
    if (!crossfade.prepare(sampleRate, chain.latency())) failed = true;
    refFade.setRate(sampleRate);
    latencySamples = crossfade.delay();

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
    crossfade.reset(mixTarget());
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
