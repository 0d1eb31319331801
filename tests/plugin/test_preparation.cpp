// prepareToPlay: latency, dry ring, recording reset rule, meters and spectrum filters, the
// result carried into a new preparation, and running out of memory.

#include "AllocationCounter.h"
#include "ChainProbe.h"
#include "ProcessorProbe.h"
#include "ProcessorRig.h"
#include "ScopedEnvironment.h"
#include "SongRecordingProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

namespace vdr
{

// The processor's one tuning: the developer's VDR_* override as it was when the processor was
// built, whatever the environment says at prepareToPlay, until the owner sets another.
TEST(Preparation, TheTuningIsTheProcessorsOwnNotTheEnvironmentsAtPreparation)
{
    testenv::ScopedEnvironment environment;
    environment.set("VDR_TP", "0"); // the sample-peak form: 144 samples at 48 kHz
    ProcessorRig samplePeak;
    environment.unset("VDR_TP");
    samplePeak.prepare(48000.0);
    EXPECT_EQ(samplePeak.proc().getLatencySamples(), 144);
    EXPECT_FALSE(samplePeak.proc().tuning().tp);

    ProcessorRig byDefault;
    environment.set("VDR_TP", "0");
    byDefault.prepare(48000.0);
    EXPECT_EQ(byDefault.proc().getLatencySamples(), 201);

    // The owner's tuning holds from the next preparation on.
    byDefault.proc().setTuning(Tuning::samplePeakForm());
    byDefault.prepare(48000.0);
    EXPECT_EQ(byDefault.proc().getLatencySamples(), 144);
    EXPECT_EQ(probe(byDefault.proc()).chain.latency(), 144);
}

TEST(Preparation, LatencyIsTheChainsRealDelay)
{
    // Oversampler pair 23 + half the look-ahead and character delays + output stage:
    // 188, 201 and 365 samples on the default output stage (its eight-point detection and
    // 1-ms window).
    const struct
    {
        double rate;
        int latency;
    } cases[] = {{44100.0, 188}, {48000.0, 201}, {96000.0, 365}};
    for (const auto& c : cases)
    {
        ProcessorRig rig;
        rig.prepare(c.rate);
        VeldraneProcessor& proc = rig.proc();
        EXPECT_EQ(proc.getLatencySamples(), c.latency) << c.rate;
        EXPECT_EQ(probe(proc).latencySamples, probe(proc).chain.latency());
        EXPECT_EQ(probe(proc).dryRing.getNumChannels(), 2);
        EXPECT_EQ(probe(proc).dryRing.getNumSamples(), c.latency + 513);
        EXPECT_EQ(probe(proc).dryWritePos, 0);
        EXPECT_FALSE(proc.published.preparationFailed.load());
    }
}

TEST(Preparation, RecordingSurvivesOnlyAPreparationAtTheSameRate)
{
    const struct
    {
        double secondRate;
        bool analysing;
        bool kept;
    } cases[] = {
        {48000.0, false, true},  // same rate
        {48000.3, false, true},  // within 0.5 Hz
        {44100.0, false, false}, // another rate empties it
        {44100.0, true, true},   // ... unless an analysis reads it
    };
    // While recording, the worker re-sizes a recording kept at another rate on its next pass. A
    // re-analysis reads the frames in the master state, where the worker leaves them alone: so
    // what the preparation kept is read while no other thread may change it.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.secondRate);
        ProcessorRig rig;
        VeldraneProcessor& proc = rig.proc();
        rig.prepare(48000.0);
        EXPECT_EQ(SongRecordingProbe::chunkFrames(ProcessorProbe::worker(proc).songRecording()).load(),
                  480000);
        EXPECT_EQ(SongRecordingProbe::maxChunks(ProcessorProbe::worker(proc).songRecording()).load(), 180);
        EXPECT_EQ(SongRecordingProbe::allocatedChunks(ProcessorProbe::worker(proc).songRecording()).load(),
                  4);

        proc.published.masterState.store(MasterState::recording);
        rig.runConstant(48000 * 2, 0.1f); // 2 s recorded
        EXPECT_FLOAT_EQ(proc.published.recordedSeconds.load(), 2.0f);

        if (c.analysing) proc.published.masterState.store(MasterState::master);
        proc.published.analysisRunning.store(c.analysing);
        rig.prepare(c.secondRate);
        EXPECT_EQ(ProcessorProbe::worker(proc).songRecording().frameCount(), c.kept ? 96000u : 0u);
        EXPECT_EQ(ProcessorProbe::worker(proc).songRecording().sampleRate(), c.kept ? 48000.0 : 44100.0);
        EXPECT_EQ(probe(proc).currentSampleRate.load(), c.secondRate);
        proc.published.analysisRunning.store(false);
    }
}

TEST(Preparation, EmptyRecordingIsResizedForTheNewRate)
{
    ProcessorRig rig;
    rig.prepare(48000.0);
    rig.prepare(96000.0);
    EXPECT_EQ(SongRecordingProbe::chunkFrames(ProcessorProbe::worker(rig.proc()).songRecording()).load(),
              960000);
    rig.prepare(44100.0);
    EXPECT_EQ(SongRecordingProbe::chunkFrames(ProcessorProbe::worker(rig.proc()).songRecording()).load(),
              441000);
}

TEST(Preparation, CarriesTheAppliedResultWithSnappedGains)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(48000.0);
    rig.engageWith(ProcessorRig::testResult());
    rig.runConstant(512, 0.0f);
    ASSERT_TRUE(proc.published.resultApplied.load());

    rig.prepare(44100.0);
    EXPECT_DOUBLE_EQ(ChainProbe::inGainNow(probe(proc).chain), std::pow(10.0, 6.0 / 20.0));
    EXPECT_DOUBLE_EQ(ChainProbe::outGainNow(probe(proc).chain), std::pow(10.0, 4.0 / 20.0));
    EXPECT_EQ(ChainProbe::lastParams(probe(proc).chain).cm, 1);
}

TEST(Preparation, ClearsMetersAndTheSpectrumCounter)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(48000.0);
    proc.published.spectrumEnabled.store(true);
    StereoSignal noise(48000);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise.left[i] = noise.right[i] = 0.3f * static_cast<float>(std::sin(0.07 * static_cast<double>(i)));
    rig.run(noise);
    EXPECT_GT(proc.published.bandLevelsCounter.load(), 0);
    EXPECT_GT(probe(proc).liveMeter.readout().momentaryLufs, -200.0);

    rig.prepare(48000.0);
    EXPECT_EQ(proc.published.bandLevelsCounter.load(), 0);
    EXPECT_EQ(probe(proc).liveMeter.readout().momentaryLufs, -200.0);
    EXPECT_EQ(probe(proc).truePeakMax, 0.0);
    for (const Biquad& f : probe(proc).bandFilters)
    {
        EXPECT_EQ(f.z1, 0.0);
        EXPECT_EQ(f.z2, 0.0);
    }
}

TEST(Preparation, BandFiltersAreClampedBandPasses)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(32000.0);
    // Band 9 (16 kHz) sits at 0.45 x 32 kHz = 14.4 kHz; alpha = sin(w0) / 2.82.
    const double w0 = 2.0 * kPi * 14400.0 / 32000.0;
    const double alpha = std::sin(w0) / 2.82;
    const double a0 = 1.0 + alpha;
    const Biquad& f = probe(proc).bandFilters[9];
    EXPECT_NEAR(f.b0, alpha / a0, 1e-15);
    EXPECT_EQ(f.b1, 0.0);
    EXPECT_NEAR(f.b2, -alpha / a0, 1e-15);
    EXPECT_NEAR(f.a1, -2.0 * std::cos(w0) / a0, 1e-15);
    EXPECT_NEAR(f.a2, (1.0 - alpha) / a0, 1e-15);
}

TEST(Preparation, AnAllocationFailureNeverReachesTheHost)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.engageWith(ProcessorRig::testResult());
    {
        // Everything taken through operator new fails: the recording table and the chain's lines.
        alloccount::Failing failing;
        EXPECT_NO_THROW(rig.prepare(48000.0));
    }
    EXPECT_TRUE(proc.published.preparationFailed.load());

    // The plug-in still plays: the input comes out delayed by the latency it reported, the
    // chain stays off although a result waits.
    StereoSignal signal(4096);
    signal.left[10] = 1.0f;
    signal.right[10] = -1.0f;
    rig.run(signal);
    const int latency = proc.getLatencySamples();
    for (int i = 0; i < 4096; ++i)
    {
        const float expected = i == 10 + latency ? 1.0f : 0.0f;
        ASSERT_EQ(signal.left[static_cast<std::size_t>(i)], expected) << i;
        ASSERT_EQ(signal.right[static_cast<std::size_t>(i)], -expected) << i;
    }

    // A later preparation with memory recovers.
    rig.prepare(48000.0);
    EXPECT_FALSE(proc.published.preparationFailed.load());
    EXPECT_EQ(proc.getLatencySamples(), 201);
    EXPECT_EQ(SongRecordingProbe::allocatedChunks(ProcessorProbe::worker(proc).songRecording()).load(), 4);
}

TEST(Preparation, TheRateIsReadByOtherThreadsAsAnAtomic)
{
    // prepareToPlay writes it on the message thread while the worker and the reference loader
    // read it on theirs.
    static_assert(std::is_same_v<decltype(ProcessorProbe::currentSampleRate), std::atomic<double>&>);
    ProcessorRig rig;
    rig.prepare(44100.0);
    EXPECT_EQ(probe(rig.proc()).currentSampleRate.load(), 44100.0);
}

TEST(Preparation, AFailedRecordingTableLeavesNoChunkCountBehind)
{
    // A table that has to be allocated anew (its storage was given up) and cannot be: no chunk
    // count may stay standing over the empty table, or the writer would store into it.
    SongRecording recording;
    recording.resetForRate(48000.0);
    ASSERT_EQ(SongRecordingProbe::allocatedChunks(recording).load(), 4);
    std::vector<std::unique_ptr<int16_t[]>>().swap(SongRecordingProbe::chunks(recording));
    {
        alloccount::Failing failing;
        EXPECT_THROW(recording.resetForRate(44100.0), std::bad_alloc);
    }
    EXPECT_LE(static_cast<std::size_t>(SongRecordingProbe::allocatedChunks(recording).load()),
              SongRecordingProbe::chunks(recording).size());
    EXPECT_EQ(recording.frameCount(), 0u);
    const float sample[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    recording.append(sample, sample, 4);
    EXPECT_EQ(recording.frameCount(), 0u);
    EXPECT_TRUE(recording.isFull());
}

TEST(Preparation, ResetAudioStateJumpsTheOriginalCrossfade)
{
    const struct
    {
        bool listenOriginal, offline;
        float wetMix;
    } cases[] = {{true, false, 0.0f}, {true, true, 1.0f}, {false, false, 1.0f}};
    for (const auto& c : cases)
    {
        ProcessorRig rig;
        VeldraneProcessor& proc = rig.proc();
        rig.prepare(48000.0);
        rig.engageWith(ProcessorRig::testResult());
        rig.runConstant(512, 0.1f);
        proc.published.listenOriginal.store(c.listenOriginal);
        proc.setNonRealtime(c.offline);
        proc.reset();
        // One sample: the block first runs resetAudioState, then moves wetMix one fade step.
        rig.runConstant(1, 0.0f);
        EXPECT_NEAR(probe(proc).wetMix, c.wetMix, 0.01f) << c.listenOriginal << c.offline;
    }
}

} // namespace vdr
