/*
 * A test rig that owns one processor, points it at its own play head and drives it as a host
 * would. Tests prepare it first, then feed signals through processBlock in blocks of repeating
 * sizes, moving the play head's time on as they go. Results reach the processor through the probe,
 * which writes straight into the worker's hand-over state under its mutex.
 */
#include "ProcessorRig.h"
#include "ProcessorProbe.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace vdr
{

bool waitUntil(const std::function<bool()>& condition)
{
    constexpr auto kHangGuard = std::chrono::minutes(1);
    // One minute is the limit: only a hang runs past it.
    const auto end = std::chrono::steady_clock::now() + kHangGuard;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> TestPlayHead::getPosition() const
{
    // Without a position the host gives nothing; without time, the position has no sample time
    // set.
    if (!hasPosition) return {};
    PositionInfo info;
    info.setIsPlaying(playing);
    if (hasTime) info.setTimeInSamples(timeInSamples);
    return info;
}

ProcessorRig::ProcessorRig() : processor(std::make_unique<VeldraneProcessor>())
{
    processor->setPlayHead(&head);
}

ProcessorRig::~ProcessorRig()
{
    // Destroys the processor while the play head it points at is still alive.
    processor.reset();
}

void ProcessorRig::prepare(double sampleRate, int blockSize)
{
    processor->setRateAndBufferSizeDetails(sampleRate, blockSize);
    processor->prepareToPlay(sampleRate, blockSize);
}

void ProcessorRig::run(StereoSignal& signal, const std::vector<int>& sizes)
{
    juce::MidiBuffer midi;
    std::size_t done = 0;
    // Sizes repeat and the last block is cut short: sizes {3, 700} over 1000 frames give blocks of
    // 3, 700, 3 and 294, each processed in place in the signal's own memory.
    for (std::size_t b = 0; done < signal.size(); ++b)
    {
        const int n = static_cast<int>(
            std::min<std::size_t>(static_cast<std::size_t>(sizes[b % sizes.size()]), signal.size() - done));
        float* channels[] = {signal.left.data() + done, signal.right.data() + done};
        juce::AudioBuffer<float> buffer(channels, 2, n);
        processor->processBlock(buffer, midi);
        if (head.playing && head.advance) head.timeInSamples += n;
        done += static_cast<std::size_t>(n);
    }
}

StereoSignal ProcessorRig::runConstant(std::size_t frames, float value, int blockSize)
{
    StereoSignal signal(frames, value);
    run(signal, {blockSize});
    return signal;
}

void ProcessorRig::offerResult(const MasterResult& result)
{
    {
        // Stands for an analysis's result: later quick results start from it.
        std::lock_guard<std::mutex> lock(probe(*processor).resultMutex);
        probe(*processor).pendingResult = result;
        // Under the same lock as the result, so a later quick result starts from this one.
        probe(*processor).measured = {result, probe(*processor).keptSettings};
    }
    // Raised only after the lock is released, so a block that sees the flag finds the whole result
    // written.
    probe(*processor).pendingAvailable.store(true);
}

MasterResult ProcessorRig::testResult()
{
    MasterResult r;
    r.valid = true;
    r.params.inGain = 6.0;
    r.params.outGain = 4.0;
    r.params.tone = 1.2;
    r.params.autoEq = {2.0, 1.0, 0.0, -1.0, 0.5, 0.0, 1.0, -0.5, 1.5, 2.0};
    r.params.width = 1.2;
    r.params.glue = 0.5;
    r.params.cm = 1;
    r.params.ceil = -1.0;
    r.params.clip = false;
    r.params.lvl = -12.0;
    r.outLufs = -14.0;
    r.inMaxSt = -20.0;
    return r;
}

void ProcessorRig::engageWith(const MasterResult& result)
{
    offerResult(result);
    processor->published.masterState.store(MasterState::master);
}

void ProcessorRig::setParameter(const char* id, float plainValue)
{
    juce::RangedAudioParameter* p = processor->parameters.getParameter(id);
    // The parameter takes a normalised value, so the plain value is converted first.
    p->setValueNotifyingHost(p->convertTo0to1(plainValue));
}

} // namespace vdr
