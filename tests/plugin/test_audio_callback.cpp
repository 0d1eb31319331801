// processBlock: pass-through with latency, transport and metering, recording, the result
// hand-over, the A/B crossfades, the spectrum, the reference preview and the published values.

#include "AllocationCounter.h"
#include "ChainProbe.h"
#include "MusicLike.h"
#include "ProcessorProbe.h"
#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>

namespace vdr
{

namespace
{
constexpr double kRate = 48000.0;
constexpr int kLatency48k = 201;

StereoSignal sine(std::size_t frames, double hz, float amplitude)
{
    StereoSignal s(frames);
    for (std::size_t i = 0; i < frames; ++i)
    {
        s.left[i] = amplitude * static_cast<float>(std::sin(2.0 * kPi * hz * static_cast<double>(i) / kRate));
        s.right[i] = s.left[i];
    }
    return s;
}

// RMS over both channels of frames [from, from + length).
double windowRms(const StereoSignal& s, std::size_t from, std::size_t length)
{
    double sum = 0.0;
    for (std::size_t i = from; i < from + length; ++i)
        sum += static_cast<double>(s.left[i]) * s.left[i] + static_cast<double>(s.right[i]) * s.right[i];
    return std::sqrt(sum / (2.0 * static_cast<double>(length)));
}

// The quietest 1-ms window in the 20 ms from a switch at frame at, as a share of the RMS of the
// quieter of the 100 ms before and after it: about 0.5 or more for the dense generated song,
// near 0 where the switch leaves a hole.
double quietestAfterSwitch(const StereoSignal& s, std::size_t at, double rate)
{
    const auto ms = static_cast<std::size_t>(rate / 1000.0);
    double quietest = 1e9;
    for (std::size_t from = at; from < at + 20 * ms; from += ms)
        quietest = std::min(quietest, windowRms(s, from, ms));
    return quietest / std::min(windowRms(s, at - 100 * ms, 100 * ms), windowRms(s, at, 100 * ms));
}

// Hands the processor a playback copy of interleaved 16-bit frames; the caller may watch when it
// is released.
std::weak_ptr<RefAudio> installReference(VeldraneProcessor& proc, const std::vector<int16_t>& interleaved,
                                         double lufs)
{
    auto ref = std::make_shared<RefAudio>();
    ref->samples = interleaved;
    ref->frames = static_cast<int64_t>(interleaved.size() / 2);
    ref->lufs = lufs;
    int peak = 0; // the samples' own peak stands for the loader's measure
    for (const int16_t v : interleaved)
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    ref->peak = static_cast<double>(peak) / 32767.0;
    const std::weak_ptr<RefAudio> held = ref;
    ProcessorProbe::referenceStore(proc).setPlaybackCopy(std::move(ref));
    return held;
}
} // namespace

TEST(AudioCallback, MonoOrEmptyBuffersAreLeftAlone)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    proc.published.momentaryLufs.store(-55.0f);
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> mono(1, 64);
    for (int i = 0; i < 64; ++i)
        mono.setSample(0, i, 0.25f);
    proc.processBlock(mono, midi);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(mono.getSample(0, i), 0.25f);
    juce::AudioBuffer<float> empty(2, 0);
    proc.processBlock(empty, midi);
    EXPECT_EQ(proc.published.momentaryLufs.load(), -55.0f); // nothing published
    EXPECT_EQ(probe(proc).dryWritePos, 0);
}

TEST(AudioCallback, IdleOutputIsTheInputDelayedByTheLatency)
{
    const StereoSignal input = sine(20000, 441.0, 0.5f);
    for (const std::vector<int>& sizes :
         std::vector<std::vector<int>>{{1}, {512}, {1300}, {4096}, {3, 700, 64}})
    {
        ProcessorRig rig;
        rig.prepare(kRate, 4096);
        StereoSignal signal = input;
        rig.run(signal, sizes);
        for (std::size_t i = 0; i < input.size(); ++i)
        {
            const float expected = i < kLatency48k ? 0.0f : input.left[i - kLatency48k];
            ASSERT_EQ(signal.left[i], expected) << "block " << sizes.front() << " sample " << i;
            ASSERT_EQ(signal.right[i], expected);
        }
    }
}

TEST(AudioCallback, MetersFollowTheTransport)
{
    // A full-scale 997-Hz sine reads 0 LUFS on both channels (-3.01 per channel).
    const struct
    {
        const char* name;
        bool hasPosition, playing, offline;
        bool metered, hostPlaying;
    } cases[] = {
        {"playing", true, true, false, true, true},
        {"stopped", true, false, false, false, false},
        {"stopped offline", true, false, true, true, true},
        {"no position", false, false, false, true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProcessorRig rig;
        VeldraneProcessor& proc = rig.proc();
        rig.prepare(kRate);
        proc.setNonRealtime(c.offline);
        rig.head.hasPosition = c.hasPosition;
        rig.head.playing = c.playing;
        StereoSignal signal = sine(48000, 997.0, 1.0f);
        rig.run(signal);
        EXPECT_EQ(proc.published.hostPlaying.load(), c.hostPlaying);
        if (c.metered)
        {
            EXPECT_NEAR(proc.published.momentaryLufs.load(), 0.0f, 0.05f);
            EXPECT_NEAR(proc.published.shortTermLufs.load(), 0.0f, 0.05f);
            EXPECT_NEAR(proc.published.integratedLufs.load(), 0.0f, 0.05f);
            EXPECT_NEAR(proc.published.truePeakDb.load(), 0.0f, 0.1f);
        }
        else
        {
            EXPECT_EQ(proc.published.momentaryLufs.load(), -200.0f);
            EXPECT_EQ(proc.published.integratedLufs.load(), -200.0f);
            EXPECT_EQ(proc.published.truePeakDb.load(), -600.0f); // 20 log10(1e-30): published, never fed
        }
    }
}

TEST(AudioCallback, TransportStartClearsMetersOnce)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    rig.head.hasPosition = false; // metered without a position
    StereoSignal warmUp = sine(48000, 500.0, 0.5f);
    rig.run(warmUp);
    const float before = proc.published.momentaryLufs.load();
    ASSERT_GT(before, -20.0f);

    // The first playing block clears the meter and the dry ring: 512 samples cannot make a
    // momentary value, and the ring's old content is gone (the output starts silent again).
    rig.head.hasPosition = true;
    rig.head.playing = true;
    StereoSignal first = sine(512, 500.0, 0.5f);
    const StereoSignal firstInput = first;
    rig.run(first);
    EXPECT_EQ(proc.published.momentaryLufs.load(), -200.0f);
    EXPECT_EQ(first.left[0], 0.0f);
    EXPECT_EQ(first.left[kLatency48k + 1], firstInput.left[1]);

    // Later playing blocks neither clear nor reset.
    const StereoSignal playingInput = sine(48000, 500.0, 0.5f);
    StereoSignal playing = playingInput;
    rig.run(playing);
    const float during = proc.published.momentaryLufs.load();
    EXPECT_GT(during, -20.0f);
    StereoSignal next = sine(512, 500.0, 0.5f);
    rig.run(next);
    EXPECT_EQ(next.left[0], playingInput.left[48000 - kLatency48k]); // the ring was kept
    EXPECT_NEAR(proc.published.momentaryLufs.load(), during, 0.05f);
}

TEST(AudioCallback, ResetTakesEffectAtTheNextBlock)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    StereoSignal tone = sine(48000, 500.0, 0.5f);
    rig.run(tone);
    const double momentary = probe(proc).liveMeter.readout().momentaryLufs;
    ASSERT_GT(momentary, -20.0);
    proc.reset();
    EXPECT_EQ(probe(proc).liveMeter.readout().momentaryLufs, momentary); // not at once
    rig.runConstant(64, 0.5f);
    EXPECT_EQ(probe(proc).liveMeter.readout().momentaryLufs, -200.0);
    EXPECT_FALSE(probe(proc).resetRequested.load());
}

TEST(AudioCallback, RecordingKeepsOnlySoundingChunksAndFlagsClipping)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    proc.published.masterState.store(MasterState::recording);

    rig.runConstant(4800, 0.0f);
    EXPECT_EQ(ProcessorProbe::worker(proc).songRecording().frameCount(), 0u);
    EXPECT_EQ(proc.published.recordedSeconds.load(), 0.0f);

    // 3e-5 is silence; one sub-block of 512 with a single louder sample is kept whole.
    rig.runConstant(512, 3e-5f);
    EXPECT_EQ(ProcessorProbe::worker(proc).songRecording().frameCount(), 0u);
    StereoSignal block(1300);
    block.left[700] = 0.5f; // falls into the second sub-block of 512, 512, 276
    rig.run(block, {1300});
    EXPECT_EQ(ProcessorProbe::worker(proc).songRecording().frameCount(), 512u);
    EXPECT_FALSE(proc.published.inputClipped.load());

    StereoSignal hot(256);
    hot.right[100] = 2.0f;
    rig.run(hot);
    EXPECT_TRUE(proc.published.inputClipped.load());
    EXPECT_EQ(ProcessorProbe::worker(proc).songRecording().frameCount(), 768u);
    EXPECT_FLOAT_EQ(proc.published.recordedSeconds.load(), 768.0f / 48000.0f);
    float l = 0.0f, r = 0.0f;
    ProcessorProbe::worker(proc).songRecording().readFrame(512 + 100, l, r);
    EXPECT_NEAR(r, 2.0f, 1e-3f);

    // Later blocks keep the flag up; only a new recording clears it.
    rig.runConstant(512, 0.1f);
    EXPECT_TRUE(proc.published.inputClipped.load());
}

TEST(AudioCallback, RecordingBeyondTheAllocatedChunksRaisesFull)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    // Without the worker nothing is allocated beyond the four chunks the preparation makes; it is
    // stopped first, so it cannot allocate ahead between the preparation and the recording.
    ProcessorProbe::worker(proc).stopThread(4000);
    rig.prepare(8000.0); // 80000-frame chunks: four of them hold 40 s
    proc.published.masterState.store(MasterState::recording);
    StereoSignal loud(8000 * 41, 0.25f);
    rig.run(loud, {4096});
    EXPECT_EQ(ProcessorProbe::worker(proc).songRecording().frameCount(), 4u * 80000u);
    EXPECT_TRUE(proc.published.recordingFull.load());
}

TEST(AudioCallback, FirstResultSnapsLaterResultsRamp)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    MasterResult first = ProcessorRig::testResult();
    rig.engageWith(first);
    rig.runConstant(1, 0.1f);
    EXPECT_TRUE(proc.published.resultApplied.load());
    EXPECT_FALSE(probe(proc).pendingAvailable.load());
    EXPECT_DOUBLE_EQ(ChainProbe::inGainNow(probe(proc).chain), ChainProbe::inGainTarget(probe(proc).chain));
    EXPECT_DOUBLE_EQ(ChainProbe::outGainNow(probe(proc).chain), ChainProbe::outGainTarget(probe(proc).chain));

    MasterResult second = first;
    second.params.inGain = 0.0;
    second.params.outGain = 0.0;
    rig.offerResult(second);
    rig.runConstant(1, 0.1f);
    EXPECT_EQ(probe(proc).activeResult.params.inGain, 0.0);
    EXPECT_DOUBLE_EQ(ChainProbe::inGainTarget(probe(proc).chain), 1.0);
    EXPECT_GT(ChainProbe::inGainNow(probe(proc).chain), 1.0); // still on its way down from +6 dB
}

TEST(AudioCallback, BusyResultMutexDelaysTheHandOverByABlock)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    rig.engageWith(ProcessorRig::testResult());
    {
        std::lock_guard<std::mutex> lock(probe(proc).resultMutex);
        rig.runConstant(512, 0.1f);
        EXPECT_TRUE(probe(proc).pendingAvailable.load());
        EXPECT_FALSE(proc.published.resultApplied.load());
    }
    rig.runConstant(512, 0.1f);
    EXPECT_TRUE(proc.published.resultApplied.load());
}

TEST(AudioCallback, ActiveChainPublishesItsGainReduction)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    rig.engageWith(ProcessorRig::testResult());
    StereoSignal loud = sine(48000, 200.0, 0.9f);
    rig.run(loud);
    EXPECT_GT(proc.published.limiterGrDb.load(), 0.0f);
    EXPECT_GT(proc.published.levelGrDb.load(), 0.0f);
    EXPECT_GT(proc.published.glueGrDb.load(), 0.0f);
    // Re-armed after each publish; the next quiet block shows no reduction.
    EXPECT_EQ(ChainProbe::outputLimiter(ChainProbe::output(probe(proc).chain)).minGain, 1.0);
    EXPECT_EQ(ChainProbe::glueMinGain(probe(proc).chain), 1.0);

    proc.published.masterState.store(MasterState::idle);
    rig.run(loud);
    EXPECT_EQ(proc.published.limiterGrDb.load(), 0.0f);
    EXPECT_EQ(proc.published.levelGrDb.load(), 0.0f);
    EXPECT_EQ(proc.published.glueGrDb.load(), 0.0f);
}

TEST(AudioCallback, OriginalCrossfadeReachesTheDelayedDrySignal)
{
    for (const bool offline : {false, true})
    {
        SCOPED_TRACE(offline);
        ProcessorRig rig;
        VeldraneProcessor& proc = rig.proc();
        rig.prepare(kRate);
        proc.setNonRealtime(offline);
        rig.engageWith(ProcessorRig::testResult());
        const StereoSignal input = sine(48000, 300.0, 0.3f);
        StereoSignal processed = input;
        rig.run(processed);

        // The same input again, now with "A/B ORIGINAL" on from sample 48000.
        proc.published.listenOriginal.store(true);
        StereoSignal switched = input;
        rig.run(switched);
        const std::size_t after50ms = 2400;
        double worst = 0.0;
        for (std::size_t i = after50ms; i < switched.size(); ++i)
        {
            const float dry = input.left[(i + input.size() - kLatency48k) % input.size()];
            worst = std::max(worst, static_cast<double>(std::abs(switched.left[i] - dry)));
        }
        if (offline)
            EXPECT_GT(worst, 0.05); // the button does nothing: still the mastered sound
        else
            EXPECT_LT(worst, 0.01); // 1 % of full scale
    }
}

TEST(AudioCallback, OriginalCrossfadeLandsExactlyOnEitherSide)
{
    // "A/B ORIGINAL" on and off again, 250 ms each: once the fade has ended the output is exactly
    // the delayed input, and then exactly what a rig that never switched plays. A fade that only
    // approaches its end would leave a trace of the other side for good.
    const StereoSignal input = sine(48000 * 2, 300.0, 0.3f);
    ProcessorRig switching, steady;
    for (ProcessorRig* rig : {&switching, &steady})
    {
        rig->prepare(kRate);
        rig->engageWith(ProcessorRig::testResult());
    }
    const auto runPart = [&](ProcessorRig& rig, std::size_t from, std::size_t to)
    {
        StereoSignal part(to - from);
        std::copy(input.left.begin() + static_cast<std::ptrdiff_t>(from),
                  input.left.begin() + static_cast<std::ptrdiff_t>(to), part.left.begin());
        std::copy(input.right.begin() + static_cast<std::ptrdiff_t>(from),
                  input.right.begin() + static_cast<std::ptrdiff_t>(to), part.right.begin());
        rig.run(part);
        return part;
    };
    runPart(switching, 0, 48000);
    runPart(steady, 0, 48000);

    switching.proc().published.listenOriginal.store(true);
    const StereoSignal original = runPart(switching, 48000, 60000);
    runPart(steady, 48000, 60000);
    for (std::size_t i = original.size() - 512; i < original.size(); ++i)
        ASSERT_EQ(original.left[i], input.left[48000 + i - kLatency48k]) << i;

    switching.proc().published.listenOriginal.store(false);
    const StereoSignal back = runPart(switching, 60000, 72000);
    const StereoSignal expected = runPart(steady, 60000, 72000);
    for (std::size_t i = back.size() - 512; i < back.size(); ++i)
    {
        ASSERT_EQ(back.left[i], expected.left[i]) << i;
        ASSERT_EQ(back.right[i], expected.right[i]) << i;
    }
}

TEST(AudioCallback, InputLouderThanTheAnalysedSongWarnsForThreeSeconds)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    MasterResult result = ProcessorRig::testResult();
    rig.engageWith(result);
    proc.published.resultInMaxSt.store(-20.0f);
    rig.runConstant(48000, 0.05f); // -26 dB mean square: quieter
    EXPECT_FALSE(proc.published.inputLouder.load());
    rig.runConstant(48000 * 5, 0.5f); // -6 dB: far louder
    EXPECT_TRUE(proc.published.inputLouder.load());
    // In silence the 1.5-s follower falls from about -6 to -17 dB in 1.5 ln(12) = 3.7 s, and the
    // warning holds 3 s beyond that.
    rig.runConstant(48000 * 5, 0.0f);
    EXPECT_TRUE(proc.published.inputLouder.load());
    rig.runConstant(48000 * 3, 0.0f);
    EXPECT_FALSE(proc.published.inputLouder.load());
}

TEST(AudioCallback, SpectrumFindsTheBandOfASine)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    StereoSignal quiet = sine(48000, 1000.0, 0.5f);
    rig.run(quiet);
    EXPECT_EQ(proc.published.bandLevelsCounter.load(), 0); // off until the reference view asks

    proc.published.spectrumEnabled.store(true);
    StereoSignal tone = sine(48000 * 3, 1000.0, 0.5f);
    rig.run(tone);
    EXPECT_EQ(proc.published.bandLevelsCounter.load(), (48000 * 3 + 511) / 512);
    std::array<float, 10> levels{};
    for (int i = 0; i < 10; ++i)
        levels[static_cast<std::size_t>(i)] = proc.published.bandLevels[static_cast<std::size_t>(i)].load();
    EXPECT_EQ(std::max_element(levels.begin(), levels.end()) - levels.begin(), 4);
    // A 0.5 sine has a mean square of 0.125; its own band passes nearly all of it.
    EXPECT_NEAR(levels[4], 0.125f, 0.02f);
}

TEST(AudioCallback, ReferencePreviewIsBroughtToTheMastersLoudness)
{
    const struct
    {
        float resultOutLufs, target;
        double refLufs;
        double gainDb;
    } cases[] = {
        {-200.0f, -14.0f, -44.0, 24.0}, // 30 dB quieter: raised by 24 only
        {-200.0f, -20.0f, -26.0, 6.0},  // no result loudness: the target parameter
        {-10.0f, -14.0f, -4.0, -6.0},   // the result's loudness wins over the target
        {-200.0f, -14.0f, 20.0, -24.0}, // far louder: lowered by 24 only
    };
    for (const auto& c : cases)
    {
        ProcessorRig rig;
        VeldraneProcessor& proc = rig.proc();
        rig.prepare(kRate);
        rig.setParameter("target", c.target);
        proc.published.resultOutLufs.store(c.resultOutLufs);
        installReference(proc, std::vector<int16_t>(2000, 1000), c.refLufs);
        proc.published.listenReference.store(true);
        StereoSignal out = rig.runConstant(9600, 0.0f); // 200 ms: 20 fade time constants
        const double expected = 1000.0 / 32767.0 * std::pow(10.0, c.gainDb / 20.0);
        EXPECT_NEAR(out.left.back(), expected, expected * 1e-4) << c.refLufs;
        EXPECT_NEAR(out.right.back(), expected, expected * 1e-4);
    }
}

TEST(AudioCallback, ReferencePreviewFollowsTheHostTimelineMinusTheLatency)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    constexpr int kFrames = 1000;
    std::vector<int16_t> ramp(2 * kFrames);
    for (int i = 0; i < kFrames; ++i)
    {
        ramp[static_cast<std::size_t>(2 * i)] = static_cast<int16_t>(i);
        ramp[static_cast<std::size_t>(2 * i + 1)] = static_cast<int16_t>(-i);
    }
    installReference(proc, ramp, -14.0); // same loudness as the target: unity gain
    proc.published.listenReference.store(true);
    rig.head.timeInSamples = 123456;
    rig.runConstant(9600, 0.0f); // fade in

    // 2.5 passes of the loop, checked against the host's time.
    const int64_t start = rig.head.timeInSamples;
    StereoSignal out = rig.runConstant(2500, 0.0f, 256);
    for (int j = 0; j < 2500; ++j)
    {
        const int64_t idx = ((start + j - kLatency48k) % kFrames + kFrames) % kFrames;
        const float expected = static_cast<float>(idx) / 32767.0f;
        ASSERT_NEAR(out.left[static_cast<std::size_t>(j)], expected, 1e-6f) << j;
        ASSERT_NEAR(out.right[static_cast<std::size_t>(j)], -expected, 1e-6f) << j;
    }

    // A stopped transport still reports its frozen position (as the framework's VST3 wrapper
    // does): the preview plays on from its own position instead of repeating one block.
    rig.head.playing = false;
    const int64_t frozen = rig.head.timeInSamples;
    StereoSignal stopped = rig.runConstant(900, 0.0f, 300);
    EXPECT_EQ(rig.head.timeInSamples, frozen);
    for (int j = 0; j < 900; ++j)
    {
        const int64_t idx = ((frozen + j - kLatency48k) % kFrames + kFrames) % kFrames;
        ASSERT_NEAR(stopped.left[static_cast<std::size_t>(j)], static_cast<float>(idx) / 32767.0f, 1e-6f)
            << j;
    }

    // Without a host time the preview continues where the last block ended.
    rig.head.playing = true;
    rig.head.hasTime = false;
    StereoSignal c = rig.runConstant(300, 0.0f, 300);
    EXPECT_NEAR(c.left[0], static_cast<float>(((frozen + 900 - kLatency48k) % kFrames)) / 32767.0f, 1e-6f);

    // Playing again, the preview follows the host's time once more.
    rig.head.hasTime = true;
    rig.head.timeInSamples = 5000;
    StereoSignal d = rig.runConstant(300, 0.0f, 300);
    EXPECT_NEAR(d.left[0], static_cast<float>(((5000 - kLatency48k) % kFrames)) / 32767.0f, 1e-6f);
}

TEST(AudioCallback, ReferencePreviewFadesOutAndSkipsABusyLock)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    installReference(proc, std::vector<int16_t>(2000, 8000), -14.0);
    proc.published.listenReference.store(true);
    rig.runConstant(9600, 0.0f);
    EXPECT_GT(probe(proc).refFade, 0.999f);

    {
        // The loader holds the lock: the own signal passes unmixed, the fade stays.
        const juce::SpinLock::ScopedLockType lock(ProcessorProbe::referenceStore(proc).playbackLock());
        StereoSignal out = rig.runConstant(512, 0.0f);
        EXPECT_EQ(out.left.back(), 0.0f);
        EXPECT_GT(probe(proc).refFade, 0.999f);
    }

    proc.published.listenReference.store(false);
    rig.runConstant(9600, 0.0f);
    EXPECT_EQ(probe(proc).refFade, 0.0f);

    // Offline renders never hear the reference.
    proc.published.listenReference.store(true);
    proc.setNonRealtime(true);
    StereoSignal out = rig.runConstant(9600, 0.0f);
    EXPECT_EQ(out.left.back(), 0.0f);
    EXPECT_EQ(probe(proc).refFade, 0.0f);
}

TEST(AudioCallback, BypassDelaysTheInputLikeTheIdlePath)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    juce::MidiBuffer midi;
    for (const bool bypassed : {false, true, false})
    {
        std::vector<float> left(2048, 0.0f), right(2048, 0.0f);
        left[5] = 1.0f;
        right[5] = 1.0f;
        for (int start = 0; start < 2048; start += 512)
        {
            float* channels[] = {left.data() + start, right.data() + start};
            juce::AudioBuffer<float> buffer(channels, 2, 512);
            if (bypassed)
                proc.processBlockBypassed(buffer, midi);
            else
                proc.processBlock(buffer, midi);
        }
        const auto arrival = std::find(left.begin(), left.end(), 1.0f) - left.begin();
        EXPECT_EQ(arrival, 5 + kLatency48k) << bypassed;
        EXPECT_EQ(std::accumulate(left.begin(), left.end(), 0.0f), 1.0f);
    }
}

TEST(AudioCallback, UnbypassInMasterPlaysNothingFromBeforeTheBypass)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    rig.engageWith(ProcessorRig::testResult());
    StereoSignal loud = sine(48000, 200.0, 0.9f);
    rig.run(loud);
    ASSERT_TRUE(proc.published.resultApplied.load());

    juce::MidiBuffer midi;
    for (int block = 0; block < 100; ++block)
    {
        StereoSignal quiet(512);
        float* channels[] = {quiet.left.data(), quiet.right.data()};
        juce::AudioBuffer<float> buffer(channels, 2, 512);
        proc.processBlockBypassed(buffer, midi);
    }

    // Silence in, silence out (under -60 dBFS) from the first block after the bypass.
    StereoSignal after = rig.runConstant(4800, 0.0f);
    float peak = 0.0f;
    for (std::size_t i = 0; i < after.size(); ++i)
        peak = std::max({peak, std::abs(after.left[i]), std::abs(after.right[i])});
    EXPECT_LT(peak, 1e-3f);
}

TEST(AudioCallback, ANewReferenceAfterAnEjectDuringTheComparisonFadesIn)
{
    // A/B reference on, then "EJECT" (or a restore with another reference) while it plays: the
    // next song must not burst out at the old fade position with A/B off.
    for (const bool byRestore : {false, true})
    {
        SCOPED_TRACE(byRestore);
        ProcessorRig rig;
        VeldraneProcessor& proc = rig.proc();
        rig.prepare(kRate);
        installReference(proc, std::vector<int16_t>(20000, 20000), -14.0);
        proc.published.referencePlayable.store(true);
        proc.published.listenReference.store(true);
        rig.runConstant(9600, 0.0f);
        ASSERT_GT(probe(proc).refFade, 0.999f);

        if (byRestore)
        {
            juce::MemoryBlock state;
            const std::unique_ptr<juce::XmlElement> xml =
                juce::parseXML("<VELDRANE><REF name=\"other.wav\" valid=\"1\" lufs=\"-10\"/></VELDRANE>");
            juce::AudioProcessor::copyXmlToBinary(*xml, state);
            proc.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        }
        else
        {
            proc.clearReference();
        }
        ASSERT_FALSE(proc.published.listenReference.load());
        rig.runConstant(512, 0.0f);

        // The next song (of the other sign) arrives, A/B stays off: the ejected song ends its
        // fade-out, then the own (silent) signal only; the new song is never heard.
        installReference(proc, std::vector<int16_t>(20000, -20000), -14.0);
        proc.published.referencePlayable.store(true);
        StereoSignal out = rig.runConstant(9600, 0.0f);
        for (std::size_t i = 1; i < out.size(); ++i)
        {
            ASSERT_GE(out.left[i], 0.0f) << i;
            ASSERT_LE(out.left[i], out.left[i - 1]) << i;
        }
        EXPECT_EQ(out.left.back(), 0.0f);
        EXPECT_EQ(probe(proc).refFade, 0.0f);

        // Switched on, it fades in from silence (512 samples are about one time constant).
        proc.published.listenReference.store(true);
        StereoSignal on = rig.runConstant(512, 0.0f);
        const float full = 20000.0f / 32767.0f;
        EXPECT_LT(std::abs(on.left[0]), 0.01f * full);
        EXPECT_GT(-on.left[511], 0.5f * full);
        EXPECT_LT(-on.left[511], 0.8f * full);
    }
}

TEST(AudioCallback, EjectDuringTheComparisonFadesTheReferenceOut)
{
    // "EJECT" (or a restore that brings another reference) while A/B reference plays a constant
    // over silence: the output falls by at most the fade's step per sample (fadeStep of the
    // level, 0.21 % with the 10-ms time constant), where letting go of the copy at once cut it
    // to 0 in one sample. The audio thread frees nothing; the copy is released on another
    // thread once the fade ended.
    for (const bool byRestore : {false, true})
    {
        SCOPED_TRACE(byRestore);
        ProcessorRig rig;
        VeldraneProcessor& proc = rig.proc();
        rig.prepare(kRate);
        const std::weak_ptr<RefAudio> held =
            installReference(proc, std::vector<int16_t>(20000, 20000), -14.0);
        proc.published.referencePlayable.store(true);
        proc.published.listenReference.store(true);
        rig.runConstant(9600, 0.0f);
        const StereoSignal before = rig.runConstant(512, 0.0f);
        const float full = before.left.back();
        ASSERT_GT(full, 0.99f * 20000.0f / 32767.0f);

        if (byRestore)
        {
            juce::MemoryBlock state;
            const std::unique_ptr<juce::XmlElement> xml =
                juce::parseXML("<VELDRANE><REF name=\"other.wav\" valid=\"1\" lufs=\"-10\"/></VELDRANE>");
            juce::AudioProcessor::copyXmlToBinary(*xml, state);
            proc.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        }
        else
        {
            proc.clearReference();
        }
        EXPECT_FALSE(held.expired()); // the fade still plays it

        StereoSignal after(9600);
        const std::vector<int> blocks{512};
        const long long releasedBefore = alloccount::releases();
        {
            alloccount::Counting counting;
            rig.run(after, blocks);
        }
        EXPECT_EQ(alloccount::releases() - releasedBefore, 0);

        const float fadeStep = 1.0f - std::exp(-1.0f / static_cast<float>(0.01 * kRate));
        float largestStep = 0.0f;
        float previous = full;
        for (const float v : after.left)
        {
            largestStep = std::max(largestStep, std::abs(v - previous));
            previous = v;
        }
        std::printf("largest step after the eject %.6f, the fade allows %.6f of a level of %.4f\n",
                    largestStep, full * fadeStep, full);
        EXPECT_LE(largestStep, full * fadeStep * 1.001f);
        EXPECT_EQ(after.left.back(), 0.0f);

        // Released off the audio thread once the fade ended.
        EXPECT_TRUE(waitUntil([&] { return held.expired(); }));
    }
}

TEST(AudioCallback, NonFiniteInputIsNotMetered)
{
    // One bad sample in two seconds of a -6 dBFS sine: the meters read what the clean run reads
    // (one pair fewer measured), not +inf or NaN until the next reset.
    const float bad[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::quiet_NaN()};
    for (const MasterState state : {MasterState::idle, MasterState::recording})
    {
        for (const float value : bad)
        {
            SCOPED_TRACE(testing::Message() << "state " << static_cast<int>(state) << ", value " << value);
            const auto meters = [&](bool withBadSample)
            {
                ProcessorRig rig;
                VeldraneProcessor& proc = rig.proc();
                rig.prepare(kRate);
                proc.published.masterState.store(state);
                StereoSignal signal = sine(96000, 997.0, 0.5f);
                if (withBadSample) signal.left[48000] = value;
                rig.run(signal);
                return std::array<float, 4>{
                    proc.published.truePeakDb.load(), proc.published.momentaryLufs.load(),
                    proc.published.shortTermLufs.load(), proc.published.integratedLufs.load()};
            };
            const std::array<float, 4> clean = meters(false);
            const std::array<float, 4> hit = meters(true);
            EXPECT_NEAR(clean[0], -6.02f, 0.1f); // true peak of a 0.5 sine, dBTP
            for (std::size_t i = 0; i < hit.size(); ++i)
            {
                EXPECT_TRUE(std::isfinite(hit[i])) << i;
                EXPECT_NEAR(hit[i], clean[i], 0.01f) << i;
            }
        }
    }
}

TEST(AudioCallback, HostileInputLeavesMetersAndSpectrumWithinWhatARecordingHolds)
{
    // One block of NaN, infinities or the largest floats amid a -6 dBFS sine, idle and mastered:
    // the meters never read more than a signal of +12.04 dBFS (the most the recording holds) can
    // give, and the band levels come back to the clean run's by themselves.
    constexpr float kMax = std::numeric_limits<float>::max();
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), kMax, -kMax};
    for (const bool mastered : {false, true})
    {
        const auto runWith = [&](bool hostile, float value)
        {
            ProcessorRig rig;
            VeldraneProcessor& proc = rig.proc();
            rig.prepare(kRate);
            if (mastered) rig.engageWith(ProcessorRig::testResult());
            proc.published.spectrumEnabled.store(true);
            StereoSignal signal = sine(48000 * 12, 997.0, 0.5f);
            if (hostile)
                for (std::size_t i = 48000; i < 48000 + 512; ++i)
                    signal.left[i] = signal.right[i] = (i % 2 == 0 ? value : -value);
            rig.run(signal);
            std::array<float, 10> bands{};
            for (std::size_t i = 0; i < bands.size(); ++i)
                bands[i] = proc.published.bandLevels[i].load();
            return std::make_pair(bands, std::array<float, 2>{proc.published.truePeakDb.load(),
                                                              proc.published.integratedLufs.load()});
        };
        const auto clean = runWith(false, 0.0f);
        for (const float value : bad)
        {
            SCOPED_TRACE(testing::Message() << (mastered ? "mastered" : "idle") << ", value " << value);
            const auto hit = runWith(true, value);
            // A +-4.0 square at half the rate: 12.04 dB of peak, K-weighting lifts its loudness
            // by about 4 dB more; the true-peak estimator's overshoot stays within a dB.
            EXPECT_TRUE(std::isfinite(hit.second[0]));
            EXPECT_LE(hit.second[0], 13.1f);
            EXPECT_TRUE(std::isfinite(hit.second[1]));
            EXPECT_LE(hit.second[1], 17.0f);
            for (std::size_t i = 0; i < hit.first.size(); ++i)
            {
                EXPECT_TRUE(std::isfinite(hit.first[i])) << i;
                EXPECT_NEAR(hit.first[i], clean.first[i], 0.05f * clean.first[4] + 1e-4f) << i;
            }
        }
    }
}

TEST(AudioCallback, NonFiniteInputLeavesTheInputWatchWorking)
{
    // The follower would hold +inf, then NaN, and never warn again.
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    rig.engageWith(ProcessorRig::testResult());
    proc.published.resultInMaxSt.store(-20.0f);
    StereoSignal spike(512, 0.05f);
    spike.left[100] = std::numeric_limits<float>::infinity();
    rig.run(spike);
    rig.runConstant(48000 * 5, 0.0f);
    EXPECT_FALSE(proc.published.inputLouder.load());
    rig.runConstant(48000 * 5, 0.5f); // -6 dB against the song's -20: louder
    EXPECT_TRUE(proc.published.inputLouder.load());
}

TEST(AudioCallback, BypassDuringMusicLeavesNoHole)
{
    // Mastered music, the host's bypass on for half a second and off again: the chain ran on
    // through the bypass, so no 1-ms window after either switch falls silent (an empty
    // look-ahead would leave the latency, 201 samples, near silence after the bypass).
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    rig.engageWith(ProcessorRig::testResult());
    const testsig::StereoSignal music = testsig::musicLike(2.0, kRate, testsig::denseStyle());
    StereoSignal out;
    out.left = music.left;
    out.right = music.right;
    constexpr std::size_t kBlock = 512;
    constexpr std::size_t kBypassFrom = 100 * kBlock; // 1.07 s: the chain has settled
    constexpr std::size_t kBypassTo = 150 * kBlock;
    juce::MidiBuffer midi;
    for (std::size_t start = 0; start + kBlock <= out.size(); start += kBlock)
    {
        float* channels[] = {out.left.data() + start, out.right.data() + start};
        juce::AudioBuffer<float> buffer(channels, 2, static_cast<int>(kBlock));
        if (start >= kBypassFrom && start < kBypassTo)
            proc.processBlockBypassed(buffer, midi);
        else
            proc.processBlock(buffer, midi);
    }
    ASSERT_TRUE(proc.published.resultApplied.load());
    const double intoBypass = quietestAfterSwitch(out, kBypassFrom, kRate);
    const double outOfBypass = quietestAfterSwitch(out, kBypassTo, kRate);
    std::printf("quietest 1-ms window after the switch, share of the level around: into bypass %.3f, "
                "out of it %.3f; RMS of the latency after the bypass %.3f, of the 100 ms after %.3f\n",
                intoBypass, outOfBypass, windowRms(out, kBypassTo, kLatency48k),
                windowRms(out, kBypassTo, 4800));
    EXPECT_GT(intoBypass, 0.25);
    EXPECT_GT(outOfBypass, 0.25);
    // Once faded over, the bypass plays exactly the delayed input.
    for (std::size_t i = kBypassTo - kBlock; i < kBypassTo; ++i)
        ASSERT_EQ(out.left[i], music.left[i - kLatency48k]) << i;
}

TEST(AudioCallback, FirstResultDuringMusicCutsInFilledAndLeavesNoHole)
{
    // The first result handed over while music plays (an analysis finishing during playback, or
    // a restored result): the chain starts clean, is filled with the latency's input before the
    // hand-over (what the delayed dry signal plays next), and is heard from the first sample on,
    // without a fade that would carry the unlimited input over the ceiling. Its gains glide from
    // unity to the result's, so the cut is no step of its own: no larger than the steps of the
    // music around it, and no 1-ms window after it falls silent. Blocks of 512 and of odd sizes
    // give the same bits.
    const testsig::StereoSignal music = testsig::musicLike(1.6, kRate, testsig::denseStyle());
    const MasterResult result = ProcessorRig::testResult();
    for (const int block : {512, 100, 37})
    {
        SCOPED_TRACE(block);
        ProcessorRig rig;
        VeldraneProcessor& proc = rig.proc();
        rig.prepare(kRate);
        proc.published.masterState.store(MasterState::analysing);
        StereoSignal out;
        out.left = music.left;
        out.right = music.right;
        const auto handOver = static_cast<std::size_t>((48000 / block + 1) * block); // just after 1 s
        juce::MidiBuffer midi;
        for (std::size_t start = 0; start < out.size(); start += static_cast<std::size_t>(block))
        {
            if (start == handOver) rig.engageWith(result);
            const int n =
                static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(block), out.size() - start));
            float* channels[] = {out.left.data() + start, out.right.data() + start};
            juce::AudioBuffer<float> buffer(channels, 2, n);
            proc.processBlock(buffer, midi);
            rig.head.timeInSamples += n;
        }
        ASSERT_TRUE(proc.published.resultApplied.load());

        const double quietest = quietestAfterSwitch(out, handOver, kRate);
        EXPECT_GT(quietest, 0.25);

        // A clean chain at unity gains fed the latency's input before the hand-over, unheard,
        // then gliding to the result's gains over the music from the hand-over on.
        MasterChain clean;
        clean.prepare(kRate, Tuning{});
        MasterParams unity = result.params;
        unity.inGain = unity.outGain = 0.0;
        clean.setParams(unity, true);
        clean.reset();
        std::vector<float> fillL(music.left.begin() + static_cast<std::ptrdiff_t>(handOver - kLatency48k),
                                 music.left.begin() + static_cast<std::ptrdiff_t>(handOver));
        std::vector<float> fillR(music.right.begin() + static_cast<std::ptrdiff_t>(handOver - kLatency48k),
                                 music.right.begin() + static_cast<std::ptrdiff_t>(handOver));
        clean.process(fillL.data(), fillR.data(), kLatency48k);
        clean.setParams(result.params, false);
        StereoSignal expected;
        expected.left.assign(music.left.begin() + static_cast<std::ptrdiff_t>(handOver), music.left.end());
        expected.right.assign(music.right.begin() + static_cast<std::ptrdiff_t>(handOver), music.right.end());
        for (std::size_t start = 0; start < expected.size(); start += AudioEngine::kChunkFrames)
        {
            const int n =
                static_cast<int>(std::min<std::size_t>(AudioEngine::kChunkFrames, expected.size() - start));
            clean.process(expected.left.data() + start, expected.right.data() + start, n);
        }
        for (std::size_t j = 0; j < expected.size(); ++j)
        {
            ASSERT_EQ(out.left[handOver + j], expected.left[j]) << j;
            ASSERT_EQ(out.right[handOver + j], expected.right[j]) << j;
        }

        // The cut against the music's own steps in the 100 ms before and after it.
        const auto stepAt = [&](std::size_t i) {
            return std::max(std::abs(out.left[i] - out.left[i - 1]),
                            std::abs(out.right[i] - out.right[i - 1]));
        };
        float before = 0.0f, after = 0.0f;
        for (std::size_t i = handOver - 4800; i < handOver; ++i)
            before = std::max(before, stepAt(i));
        for (std::size_t i = handOver + 1; i < handOver + 4800; ++i)
            after = std::max(after, stepAt(i));
        std::printf("block %d: step at the cut %.4f, largest before %.4f, after %.4f; quietest 1-ms window "
                    "%.3f of the level around\n",
                    block, stepAt(handOver), before, after, quietest);
        EXPECT_LE(stepAt(handOver), std::max(before, after));
    }
}

} // namespace vdr
