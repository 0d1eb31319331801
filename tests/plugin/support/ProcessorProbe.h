#pragma once
// Test access to the processor's owners and to their private state, by the names the design gives
// it: the worker's result hand-over and schedule, and the audio engine's real-time state. Tests that pose
// as another thread hold the same locks that thread would; the real-time state is read between
// blocks.

#include "VeldraneProcessor.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace vdr
{

struct ProcessorProbe
{
    // The processor's owners.
    static Worker& worker(VeldraneProcessor& processor) { return processor.worker(); }
    static AudioEngine& audioEngine(VeldraneProcessor& processor) { return processor.audioEngine(); }
    static ReferenceStore& referenceStore(VeldraneProcessor& processor) { return processor.referenceStore(); }
    static WishSender& wishSender(VeldraneProcessor& processor) { return processor.wishSender(); }

    explicit ProcessorProbe(VeldraneProcessor& processor)
        : ProcessorProbe(processor.worker(), processor.audioEngine())
    {
    }
    ProcessorProbe(Worker& worker, AudioEngine& engine)
        : resultMutex(worker.resultMutex), pendingResult(worker.pendingResult),
          pendingAvailable(worker.pendingAvailable), activeResult(worker.activeResult),
          keptSettings(worker.keptSettings), measured(worker.measured),
          cancelRequested(worker.cancelRequested), reevaluationDue(worker.reevaluationDue),
          workerPasses(worker.workerPasses), clock(worker.clock), analysisOwed(worker.analysisOwed),
          analysesStarted(worker.analysesStarted), analysesStored(worker.analysesStored),
          quickResultsStored(worker.quickResultsStored), recordingResizeRate(worker.recordingResizeRate),
          chain(engine.chain), liveMeter(engine.liveMeter), truePeakMax(engine.truePeakMax),
          currentSampleRate(engine.currentSampleRate), latencySamples(engine.latencySamples),
          dryRing(engine.crossfade.dryRing), dryWritePos(engine.crossfade.dryWritePos),
          wetMix(engine.crossfade.wetMix.level), resetRequested(engine.resetRequested),
          refFade(engine.refFade.level), bandFilters(engine.bandFilters)
    {
    }

    // --- the worker ---
    std::mutex& resultMutex;
    MasterResult& pendingResult; // under resultMutex
    std::atomic<bool>& pendingAvailable;
    MasterResult& activeResult;      // under resultMutex, or while no audio runs
    MasterSettings& keptSettings;    // under resultMutex
    Worker::MeasuredBasis& measured; // under resultMutex: what quick results start from
    std::atomic<bool>& cancelRequested;
    std::atomic<int64_t>& reevaluationDue;
    std::atomic<uint64_t>& workerPasses;
    std::atomic<Worker::Clock>& clock; // the schedule's millisecond counter, for a test to drive
    std::atomic<bool>& analysisOwed;
    std::atomic<uint64_t>& analysesStarted;
    std::atomic<uint64_t>& analysesStored;
    std::atomic<uint64_t>& quickResultsStored;
    std::atomic<double>& recordingResizeRate;

    // --- the audio engine ---
    MasterChain& chain;
    LoudnessMeter& liveMeter;
    double& truePeakMax;
    std::atomic<double>& currentSampleRate;
    int& latencySamples;
    juce::AudioBuffer<float>& dryRing;
    int& dryWritePos;
    float& wetMix;
    std::atomic<bool>& resetRequested;
    float& refFade;
    std::array<Biquad, kBandCount>& bandFilters;
};

inline ProcessorProbe probe(VeldraneProcessor& processor)
{
    return ProcessorProbe(processor);
}

} // namespace vdr
