#pragma once
// A processor driven the way a host drives it: an own play head (playing, stopped, without a
// position), the offline flag, and blocks of any size.

#include "VeldraneProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace vdr
{

// Waits until condition holds, polling; false only when it still does not after a minute, which
// is a hang, never a slow machine. The wait is never the check itself.
bool waitUntil(const std::function<bool()>& condition);

// Destroys what owner holds on a thread of its own; false when the destruction has not returned
// after a minute (a hang). It is joined either way.
template <typename T> bool destructionReturns(std::unique_ptr<T>& owner)
{
    std::atomic<bool> destroyed{false};
    std::thread destroyer(
        [&]
        {
            owner.reset();
            destroyed.store(true);
        });
    const bool returned = waitUntil([&] { return destroyed.load(); });
    destroyer.join();
    return returned;
}

struct TestPlayHead : juce::AudioPlayHead
{
    bool hasPosition = true; // false: getPosition gives nothing
    bool playing = true;
    bool hasTime = true;
    int64_t timeInSamples = 0;
    bool advance = true; // move timeInSamples on by each block while playing

    juce::Optional<PositionInfo> getPosition() const override;
};

struct StereoSignal
{
    std::vector<float> left, right;
    explicit StereoSignal(std::size_t frames = 0, float value = 0.0f)
        : left(frames, value), right(frames, value)
    {
    }
    std::size_t size() const { return left.size(); }
};

class ProcessorRig
{
  public:
    ProcessorRig();
    ~ProcessorRig();

    VeldraneProcessor& proc() { return *processor; }
    TestPlayHead head;

    void prepare(double sampleRate, int blockSize = 512);
    // Runs the signal through processBlock in place, in blocks whose sizes repeat from sizes.
    void run(StereoSignal& signal, const std::vector<int>& sizes = {512});
    // Runs frames of a constant value and returns the output.
    StereoSignal runConstant(std::size_t frames, float value, int blockSize = 512);

    // Puts a valid result in place of the worker and lets the next block take it over.
    void offerResult(const MasterResult& result);
    // A valid result that exercises the whole chain on the default output path.
    static MasterResult testResult();
    // Takes a result over and enters the master state, as an engaged analysis leaves it.
    void engageWith(const MasterResult& result);

    void setParameter(const char* id, float plainValue);

  private:
    std::unique_ptr<VeldraneProcessor> processor;
};

} // namespace vdr
