// prepareToPlay and the audio thread's reset: the real-time state in a known condition.

#include "VeldraneProcessor.h"

#include "Common.h"
#include "Worker.h"

#include <cmath>
#include <new>

namespace vdr
{

namespace
{
constexpr double kRateToleranceHz = 0.5; // a smaller change keeps the recording
constexpr int kDryRingSpare = 513;       // samples beyond the latency: one sub-block and one
constexpr double kBandTopShare = 0.45;   // band centres stay below 0.45 fs
constexpr double kBandQ = 1.41;          // alpha = sin(w0) / 2.82
} // namespace

void VeldraneProcessor::prepareToPlay(double sampleRate, int /*maximumExpectedSamplesPerBlock*/)
{
    // Nothing here may throw into the host. When memory runs out the plug-in still plays: the
    // chain stays off and the input passes through the dry delay (or undelayed, when even the
    // delay line could not be had), and preparationFailed tells the editor.
    bool failed = false;

    const bool rateMoved = engine.setSampleRate(sampleRate);
    if (!jobs.prepareRecording(sampleRate, rateMoved)) failed = true;
    if (!engine.prepare(sampleRate)) failed = true;
    setLatencySamples(engine.latency());

    references.followRate(sampleRate);
    published.preparationFailed.store(failed);
}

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
