// Construction and destruction without audio, the bus rule and the small overrides.

#include "ProcessorProbe.h"
#include "ProcessorRig.h"
#include "SongRecordingProbe.h"

#include <gtest/gtest.h>

#include <chrono>

namespace vdr
{

TEST(Lifetime, FreshProcessorPublishesNoMeasurement)
{
    VeldraneProcessor proc;
    EXPECT_EQ(proc.getName(), "VELDRANE");
    EXPECT_EQ(proc.published.masterState.load(), MasterState::idle);
    EXPECT_EQ(proc.published.momentaryLufs.load(), -200.0f);
    EXPECT_EQ(proc.published.shortTermLufs.load(), -200.0f);
    EXPECT_EQ(proc.published.integratedLufs.load(), -200.0f);
    EXPECT_EQ(proc.published.truePeakDb.load(), -200.0f);
    EXPECT_EQ(proc.published.resultOutLufs.load(), -200.0f);
    EXPECT_EQ(proc.published.resultInMaxSt.load(), -200.0f);
    EXPECT_EQ(proc.published.refState.load(), static_cast<int32_t>(RefState::none));
    EXPECT_EQ(proc.published.wishState.load(), static_cast<int32_t>(WishState::idle));
    EXPECT_FALSE(proc.published.resultApplied.load());
    EXPECT_FALSE(probe(proc).pendingAvailable.load());
    EXPECT_FALSE(probe(proc).activeResult.valid);
    EXPECT_EQ(proc.getLatencySamples(), 0);
    EXPECT_EQ(probe(proc).currentSampleRate.load(), 48000.0);
    EXPECT_EQ(proc.ownTarget, -14.0f);
    EXPECT_EQ(proc.scale, 1.0f);
    // Nothing can be recorded before the first preparation sizes the recording.
    EXPECT_EQ(SongRecordingProbe::maxChunks(ProcessorProbe::worker(proc).songRecording()).load(), 1);
    EXPECT_EQ(SongRecordingProbe::allocatedChunks(ProcessorProbe::worker(proc).songRecording()).load(), 0);
}

TEST(Lifetime, WorkerRunsFromConstructionAndStopsWithoutATimeOut)
{
    auto proc = std::make_unique<VeldraneProcessor>();
    EXPECT_EQ(ProcessorProbe::worker(*proc).getThreadName(), "VELDRANE worker");
    EXPECT_TRUE(ProcessorProbe::worker(*proc).isThreadRunning());
    // It polls before any audio arrives.
    const uint64_t passes = probe(*proc).workerPasses.load();
    ASSERT_TRUE(waitUntil([&] { return probe(*proc).workerPasses.load() >= passes + 2; }));

    // The destructor wakes the worker, which leaves at once; nothing is killed.
    EXPECT_TRUE(destructionReturns(proc));
}

TEST(Lifetime, DestructionJoinsTheHelperThreadsFirst)
{
    // The wish and reference threads are joined before the worker stops and before any member
    // goes; a loader that runs until told to abort must see the flag and be joined.
    std::atomic<bool> loaderSawAbort{false};
    std::atomic<bool> wishFinished{false};
    {
        VeldraneProcessor proc;
        ProcessorProbe::wishSender(proc).senderThread() = std::thread(
            [&wishFinished]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                wishFinished.store(true);
            });
        ProcessorProbe::referenceStore(proc).loaderThread() = std::thread(
            [&proc, &loaderSawAbort]
            {
                while (!ProcessorProbe::referenceStore(proc).abortFlag().load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                // Still alive: the worker and every member outlive the loader.
                loaderSawAbort.store(ProcessorProbe::worker(proc).isThreadRunning());
            });
    }
    EXPECT_TRUE(wishFinished.load());
    EXPECT_TRUE(loaderSawAbort.load());
}

TEST(Lifetime, OnlyStereoInAndOutIsSupported)
{
    VeldraneProcessor proc;
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();
    const auto disabled = juce::AudioChannelSet::disabled();
    const struct
    {
        juce::AudioChannelSet in, out;
        bool supported;
    } cases[] = {{stereo, stereo, true},    {mono, stereo, false},
                 {stereo, mono, false},     {disabled, stereo, false},
                 {stereo, disabled, false}, {juce::AudioChannelSet::create5point1(), stereo, false}};
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(proc.checkBusesLayoutSupported(layout), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
    EXPECT_EQ(proc.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(proc.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(proc.getMainBusNumInputChannels(), 2);
    EXPECT_EQ(proc.getMainBusNumOutputChannels(), 2);
}

TEST(Lifetime, SmallOverrides)
{
    VeldraneProcessor proc;
    EXPECT_FALSE(proc.acceptsMidi());
    EXPECT_FALSE(proc.producesMidi());
    EXPECT_EQ(proc.getTailLengthSeconds(), 0.0);
    EXPECT_EQ(proc.getNumPrograms(), 1);
    EXPECT_EQ(proc.getCurrentProgram(), 0);
    proc.setCurrentProgram(3);
    EXPECT_EQ(proc.getCurrentProgram(), 0);
    // The one program has a name: validators and hosts list it.
    EXPECT_EQ(proc.getProgramName(0), "Default");
    EXPECT_TRUE(proc.hasEditor());
}

} // namespace vdr
