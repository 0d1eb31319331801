// Loads the built VELDRANE.vst3 through JUCE's own VST3 hosting, the way a host sees it: the
// factory's description, buses, parameters and their VST3 IDs, latency against the real delay,
// saved state, repeated creation and odd block sizes.

#include "GeneratedMusic.h"
#include "RepeatedText.h"
#include "Vst3Rig.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace vdr
{

namespace
{
using host::bundlePath;
using host::createInstance;
using host::description;
using host::format;
using host::processInBlocks;
using host::pumpMessagesUntil;
using host::wrappedText;

// Activation, and the latency the plug-in reports with it. A plug-in without an editor has no
// run loop of the host's: its announcement (restartComponent) leaves from the framework's own
// message thread inside the plug-in and reaches the host's message thread, where JUCE's host
// applies it, whenever those threads run. So the host knows the latency once it is no longer
// the 0 of an instance that was never prepared; every preparation gives a positive one.
void prepare(juce::AudioPluginInstance& instance, double sampleRate, int blockSize)
{
    EXPECT_TRUE(host::prepare(instance, sampleRate, blockSize));
}

int firstNonZero(const std::vector<float>& samples)
{
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0.0f) return static_cast<int>(i);
    return -1;
}

// Index of the impulse after it went through the idle plug-in.
int impulseArrival(juce::AudioPluginInstance& instance, int length, int blockSize)
{
    std::vector<float> left(static_cast<std::size_t>(length), 0.0f);
    std::vector<float> right(static_cast<std::size_t>(length), 0.0f);
    left[0] = 1.0f;
    right[0] = 1.0f;
    processInBlocks(instance, left, right, {blockSize});
    return firstNonZero(left);
}
// The host's saved state of the instance with the plug-in's own part replaced by pluginState
// (the framework's binary XML wrapper, or any bytes shaped like it), then restored: the way a
// project file reaches the plug-in.
void restorePluginState(juce::AudioPluginInstance& instance, const juce::MemoryBlock& pluginState)
{
    ASSERT_TRUE(host::restorePluginState(instance, pluginState));
}

float peakOf(const std::vector<float>& left, const std::vector<float>& right)
{
    float peak = 0.0f;
    for (std::size_t i = 0; i < left.size(); ++i)
        peak = std::max({peak, std::abs(left[i]), std::abs(right[i])});
    return peak;
}

// RMS over both channels of frames [from, from + length).
double windowRms(const std::vector<float>& left, const std::vector<float>& right, std::size_t from,
                 std::size_t length)
{
    double sum = 0.0;
    for (std::size_t i = from; i < from + length; ++i)
        sum += static_cast<double>(left[i]) * left[i] + static_cast<double>(right[i]) * right[i];
    return std::sqrt(sum / (2.0 * static_cast<double>(length)));
}

// Runs frames [from, to) of left/right through the instance in place, in blocks of blockSize.
void processRange(juce::AudioPluginInstance& instance, std::vector<float>& left, std::vector<float>& right,
                  std::size_t from, std::size_t to, int blockSize)
{
    const auto first = static_cast<std::ptrdiff_t>(from), last = static_cast<std::ptrdiff_t>(to);
    std::vector<float> l(left.begin() + first, left.begin() + last);
    std::vector<float> r(right.begin() + first, right.begin() + last);
    processInBlocks(instance, l, r, blockSize);
    std::copy(l.begin(), l.end(), left.begin() + first);
    std::copy(r.begin(), r.end(), right.begin() + first);
}

// No 1-ms window of the 20 ms from switchAt falls silent: the quietest keeps a quarter of the
// level of the 100 ms around it (the dense song's quietest 1-ms window anywhere is about half).
void expectNoHoleAfter(const std::vector<float>& left, const std::vector<float>& right, std::size_t switchAt,
                       std::size_t latency, const char* what)
{
    constexpr std::size_t kMs = 48; // samples at 48 kHz
    double quietest = 1e9;
    for (std::size_t from = switchAt; from < switchAt + 20 * kMs; from += kMs)
        quietest = std::min(quietest, windowRms(left, right, from, kMs));
    const double before = windowRms(left, right, switchAt - 100 * kMs, 100 * kMs);
    const double after = windowRms(left, right, switchAt, 100 * kMs);
    std::printf("after %s: quietest 1-ms RMS %.4f, the latency's RMS %.4f; 100 ms before %.4f, after %.4f\n",
                what, quietest, windowRms(left, right, switchAt, latency), before, after);
    EXPECT_GT(quietest, 0.25 * std::min(before, after));
}
} // namespace

TEST(Vst3Host, FactoryDescribesOneStereoEffect)
{
    const juce::PluginDescription d = description();
    EXPECT_EQ(d.name, "VELDRANE");
    EXPECT_EQ(d.pluginFormatName, "VST3");
    EXPECT_EQ(d.manufacturerName, VDR_COMPANY_NAME);
    EXPECT_EQ(d.version, "1.3.0");
    EXPECT_EQ(d.category, "Fx|Mastering|Dynamics");
    EXPECT_FALSE(d.isInstrument);
    EXPECT_EQ(d.numInputChannels, 2);
    EXPECT_EQ(d.numOutputChannels, 2);
}

TEST(Vst3Host, AcceptsOnlyStereoInAndOut)
{
    const std::unique_ptr<juce::AudioPluginInstance> instance = createInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->getBusCount(true), 1);
    EXPECT_EQ(instance->getBusCount(false), 1);
    EXPECT_FALSE(instance->acceptsMidi());
    EXPECT_FALSE(instance->producesMidi());
    EXPECT_EQ(instance->getTailLengthSeconds(), 0.0);

    const auto stereo = juce::AudioChannelSet::stereo();
    const auto mono = juce::AudioChannelSet::mono();
    const auto disabled = juce::AudioChannelSet::disabled();
    struct Case
    {
        juce::AudioChannelSet in, out;
        bool supported;
    };
    // A VST3 host may switch any bus off (activateBus) and JUCE's wrapper must then feed the
    // processor silence rather than refuse, so a disabled bus is accepted at this level; the
    // processor's own refusal is covered by the in-process tests.
    const Case cases[] = {{stereo, stereo, true},
                          {mono, stereo, false},
                          {stereo, mono, false},
                          {mono, mono, false},
                          {disabled, stereo, true}};
    for (const Case& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.in);
        layout.outputBuses.add(c.out);
        EXPECT_EQ(instance->checkBusesLayoutSupported(layout), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST(Vst3Host, ExposesTwentyParametersAndTheBypass)
{
    const std::unique_ptr<juce::AudioPluginInstance> instance = createInstance();
    ASSERT_NE(instance, nullptr);

    // The VST3 IDs are what hosts store automation and project state under: a change of any
    // ID string breaks every saved session, so the numbers are pinned here.
    struct Expected
    {
        const char* name;
        juce::uint32 vstId;
        const char* defaultText;
    };
    const Expected expected[] = {
        {"Target", 1266577809u, "-14.0 LUFS"},
        {"Ceiling", 660387005u, "-1.0 dBTP"},
        {"Density", 1552717032u, "7.0 dB"},
        {"Character", 1564195625u, "AI"},
        {"Sag", 113625u, "Off"},
        {"Character Mode", 1436299769u, "OFF"},
        {"Noise", 104998682u, "Off"},
        {"Glue", 3175989u, "Off"},
        {"Auto Sub", 1501187633u, "On"},
        {"Reference Match", 108391858u, "Off"},
        {"Match", 103668165u, "70 %"},
        {"Match Balance", 1084875361u, "On"},
        {"Match Density", 1084877409u, "On"},
        {"Match Pump", 1419317908u, "On"},
        {"Match Width", 1084895782u, "On"},
        {"Match Phase", 1048783567u, "Off"},
        {"Loudness Like Reference", 1419193214u, "Off"},
        {"Tone", 3565938u, "100 %"},
        {"Auto EQ", 741161627u, "60 %"},
        {"Width", 113126854u, "100 %"},
        {"Bypass", 0x62797073u, "Off"}, // the wrapper's own bypass, 'byps'
    };

    const juce::Array<juce::AudioProcessorParameter*>& params = instance->getParameters();
    ASSERT_EQ(params.size(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < params.size(); ++i)
    {
        const Expected& e = expected[i];
        juce::AudioProcessorParameter* p = params[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(p->getName(100), e.name);
        const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(p);
        ASSERT_NE(hosted, nullptr);
        EXPECT_EQ(hosted->getParameterID(), juce::String(e.vstId));
        EXPECT_FLOAT_EQ(p->getValue(), p->getDefaultValue());
        EXPECT_EQ(p->getText(p->getDefaultValue(), 100), e.defaultText);
    }
    EXPECT_EQ(instance->getBypassParameter(), params.getLast());

    // Texts at the ends of the ranges.
    EXPECT_EQ(params[1]->getText(1.0f, 100), "-0.1 dBTP");
    EXPECT_EQ(params[19]->getText(1.0f, 100), "200 %");
    EXPECT_EQ(params[0]->getText(0.0f, 100), "-24.0 LUFS");
}

TEST(Vst3Host, ReportedLatencyIsTheDelayOfAnImpulse)
{
    // The chain's real delay: 188, 201 and 365 samples with the default output stage.
    const struct
    {
        double rate;
        int latency;
    } cases[] = {{44100.0, 188}, {48000.0, 201}, {96000.0, 365}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.rate);
        const std::unique_ptr<juce::AudioPluginInstance> instance = createInstance(c.rate, 512);
        ASSERT_NE(instance, nullptr);
        prepare(*instance, c.rate, 512);
        EXPECT_EQ(instance->getLatencySamples(), c.latency);
        EXPECT_EQ(impulseArrival(*instance, 4096, 512), instance->getLatencySamples());
        instance->releaseResources();
    }
}

TEST(Vst3Host, BypassKeepsTheLatency)
{
    const std::unique_ptr<juce::AudioPluginInstance> instance = createInstance();
    ASSERT_NE(instance, nullptr);
    prepare(*instance, 48000.0, 512);
    const int latency = instance->getLatencySamples();
    ASSERT_GT(latency, 0);

    EXPECT_EQ(impulseArrival(*instance, 2048, 512), latency);
    juce::AudioProcessorParameter* bypass = instance->getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    bypass->setValueNotifyingHost(1.0f);
    // The first bypassed block still carries the ring's tail of silence, so a fresh impulse
    // arrives exactly as late as without bypass.
    EXPECT_EQ(impulseArrival(*instance, 2048, 512), latency);
    bypass->setValueNotifyingHost(0.0f);
    EXPECT_EQ(impulseArrival(*instance, 2048, 512), latency);
    instance->releaseResources();
}

TEST(Vst3Host, StateRestoresIntoAFreshInstance)
{
    juce::MemoryBlock saved;
    std::vector<float> values;
    {
        const std::unique_ptr<juce::AudioPluginInstance> source = createInstance();
        ASSERT_NE(source, nullptr);
        const juce::Array<juce::AudioProcessorParameter*>& params = source->getParameters();
        // Move every own parameter off its default to a value that lies on its step grid.
        const float targets[] = {0.25f, 1.0f, 0.75f, 0.0f, 1.0f, 0.5f, 1.0f, 1.0f, 0.0f, 1.0f,
                                 0.25f, 0.0f, 0.0f,  0.0f, 0.0f, 1.0f, 1.0f, 0.2f, 0.3f, 0.75f};
        for (int i = 0; i < 20; ++i)
            params[i]->setValueNotifyingHost(targets[i]);
        for (int i = 0; i < 20; ++i)
            values.push_back(params[i]->getValue());
        source->getStateInformation(saved);
    }
    ASSERT_GT(saved.getSize(), 0u);

    const std::unique_ptr<juce::AudioPluginInstance> restored = createInstance();
    ASSERT_NE(restored, nullptr);
    restored->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    const juce::Array<juce::AudioProcessorParameter*>& params = restored->getParameters();
    for (int i = 0; i < 20; ++i)
    {
        SCOPED_TRACE(params[i]->getName(100));
        EXPECT_NEAR(params[i]->getValue(), values[static_cast<std::size_t>(i)], 1e-6);
        EXPECT_NE(params[i]->getValue(), params[i]->getDefaultValue());
    }
}

TEST(Vst3Host, SurvivesRepeatedCreation)
{
    for (int cycle = 0; cycle < 50; ++cycle)
    {
        std::unique_ptr<juce::AudioPluginInstance> instance = createInstance();
        ASSERT_NE(instance, nullptr);
        instance.reset();
    }
    for (int cycle = 0; cycle < 50; ++cycle)
    {
        std::unique_ptr<juce::AudioPluginInstance> instance = createInstance();
        ASSERT_NE(instance, nullptr);
        instance->prepareToPlay(cycle % 2 == 0 ? 48000.0 : 44100.0, 256);
        std::vector<float> left(256, 0.5f), right(256, -0.5f);
        processInBlocks(*instance, left, right, {256});
        instance->releaseResources();
    }
}

TEST(Vst3Host, AnyBlockSizeGivesTheSameDelayedSignal)
{
    constexpr int kLength = 20000;
    std::vector<float> input(kLength);
    for (int i = 0; i < kLength; ++i)
        input[static_cast<std::size_t>(i)] =
            0.5f * static_cast<float>(std::sin(0.031 * i)) + (i % 997 == 0 ? 0.4f : 0.0f);

    const std::vector<std::vector<int>> schedules = {{1},    {32},   {512},
                                                     {1300}, {4096}, {7, 1, 300, 4096, 64, 1000}};
    for (const std::vector<int>& sizes : schedules)
    {
        SCOPED_TRACE(sizes.front());
        const std::unique_ptr<juce::AudioPluginInstance> instance = createInstance(48000.0, 4096);
        ASSERT_NE(instance, nullptr);
        prepare(*instance, 48000.0, 4096);
        const int latency = instance->getLatencySamples();
        std::vector<float> left = input, right = input;
        processInBlocks(*instance, left, right, sizes);
        for (int i = 0; i < kLength; ++i)
        {
            const float expected = i < latency ? 0.0f : input[static_cast<std::size_t>(i - latency)];
            ASSERT_EQ(left[static_cast<std::size_t>(i)], expected) << "sample " << i;
            ASSERT_EQ(right[static_cast<std::size_t>(i)], expected) << "sample " << i;
        }
        instance->releaseResources();
    }
}

TEST(Vst3Host, UnbypassInMasterPlaysNothingFromBeforeTheBypass)
{
    const std::unique_ptr<juce::AudioPluginInstance> instance = createInstance();
    ASSERT_NE(instance, nullptr);
    prepare(*instance, 48000.0, 512);
    // A project saved in the master state: its result drives the chain from the first block.
    restorePluginState(
        *instance, wrappedText("<VELDRANE mode=\"master\"><RESULT inGain=\"6\" outGain=\"3\"/></VELDRANE>"));
    const int latency = instance->getLatencySamples();

    std::vector<float> left(48000), right(48000);
    for (std::size_t i = 0; i < left.size(); ++i)
        left[i] = right[i] = 0.9f * static_cast<float>(std::sin(0.026 * static_cast<double>(i)));
    const std::vector<float> input = left;
    processInBlocks(*instance, left, right, {512});
    ASSERT_NE(left[40000], input[static_cast<std::size_t>(40000 - latency)]); // the chain runs

    juce::AudioProcessorParameter* bypass = instance->getBypassParameter();
    ASSERT_NE(bypass, nullptr);
    bypass->setValueNotifyingHost(1.0f);
    std::vector<float> quietL(512 * 100, 0.0f), quietR(512 * 100, 0.0f);
    processInBlocks(*instance, quietL, quietR, {512});
    bypass->setValueNotifyingHost(0.0f);

    // Silence in, silence out (under -60 dBFS) from the first block after the bypass.
    std::vector<float> afterL(4800, 0.0f), afterR(4800, 0.0f);
    processInBlocks(*instance, afterL, afterR, {512});
    EXPECT_LT(peakOf(afterL, afterR), 1e-3f);
    instance->releaseResources();
}

TEST(Vst3Host, UnbypassDuringMusicLeavesNoHole)
{
    // Mastered music through the host's bypass, on for half a second and off again while it
    // plays: no 1-ms window of the 20 ms after the bypass falls silent. A chain that stood still
    // restarts with an empty look-ahead: near silence for the latency.
    const std::unique_ptr<juce::AudioPluginInstance> instance = createInstance();
    ASSERT_NE(instance, nullptr);
    prepare(*instance, 48000.0, 512);
    restorePluginState(
        *instance, wrappedText("<VELDRANE mode=\"master\"><RESULT inGain=\"6\" outGain=\"3\"/></VELDRANE>"));
    juce::AudioProcessorParameter* bypass = instance->getBypassParameter();
    ASSERT_NE(bypass, nullptr);

    const songgen::StereoSignal music = songgen::musicLike(2.0, 48000.0, songgen::denseStyle());
    std::vector<float> left = music.left, right = music.right;
    constexpr std::size_t kBlock = 512;
    constexpr std::size_t kBypassFrom = 100 * kBlock; // 1.07 s: the chain has settled
    constexpr std::size_t kBypassTo = 150 * kBlock;
    const auto run = [&](std::size_t from, std::size_t to)
    { processRange(*instance, left, right, from, to, static_cast<int>(kBlock)); };
    run(0, kBypassFrom);
    bypass->setValueNotifyingHost(1.0f);
    run(kBypassFrom, kBypassTo);
    bypass->setValueNotifyingHost(0.0f);
    run(kBypassTo, left.size() / kBlock * kBlock);
    const int latency = instance->getLatencySamples();
    ASSERT_NE(left[kBypassFrom - 1],
              music.left[kBypassFrom - 1 - static_cast<std::size_t>(latency)]);                    // mastered
    ASSERT_EQ(left[kBypassTo - 1], music.left[kBypassTo - 1 - static_cast<std::size_t>(latency)]); // bypassed

    expectNoHoleAfter(left, right, kBypassTo, static_cast<std::size_t>(latency), "the bypass");
    instance->releaseResources();
}

TEST(Vst3Host, ARestoredResultDuringMusicLeavesNoHole)
{
    // A project with a result restored while the music plays through the idle plug-in: the
    // chain starts clean and the delayed dry signal plays on until its look-ahead holds the
    // music, so no 1-ms window of the 20 ms after the hand-over falls silent.
    const std::unique_ptr<juce::AudioPluginInstance> instance = createInstance();
    ASSERT_NE(instance, nullptr);
    prepare(*instance, 48000.0, 512);
    const songgen::StereoSignal music = songgen::musicLike(1.6, 48000.0, songgen::denseStyle());
    std::vector<float> left = music.left, right = music.right;
    constexpr std::size_t kBlock = 512;
    constexpr std::size_t kHandOver = 100 * kBlock; // 1.07 s
    const auto run = [&](std::size_t from, std::size_t to)
    { processRange(*instance, left, right, from, to, static_cast<int>(kBlock)); };
    run(0, kHandOver);
    restorePluginState(
        *instance, wrappedText("<VELDRANE mode=\"master\"><RESULT inGain=\"6\" outGain=\"3\"/></VELDRANE>"));
    run(kHandOver, left.size() / kBlock * kBlock);
    const auto latency = static_cast<std::size_t>(instance->getLatencySamples());
    ASSERT_EQ(left[kHandOver - 1], music.left[kHandOver - 1 - latency]);       // idle: the delayed input
    ASSERT_NE(left[kHandOver + 4800], music.left[kHandOver + 4800 - latency]); // mastered

    expectNoHoleAfter(left, right, kHandOver, latency, "the restore");
    instance->releaseResources();
}

TEST(Vst3Host, NonFiniteOrHugeInputNeverReachesTheOutput)
{
    // One block of NaN, infinities or the largest floats amid a sine, through the plug-in idle,
    // mastering and bypassed while mastering: every output sample is finite and at most
    // +12.04 dBFS (the most the plug-in takes in), and the sine comes back undisturbed.
    constexpr float kMax = std::numeric_limits<float>::max();
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), kMax, -kMax};
    enum class Mode
    {
        idle,
        master,
        bypassed
    };
    for (const Mode mode : {Mode::idle, Mode::master, Mode::bypassed})
        for (const float value : bad)
        {
            SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(mode) << ", value " << value);
            const std::unique_ptr<juce::AudioPluginInstance> instance = createInstance();
            ASSERT_NE(instance, nullptr);
            prepare(*instance, 48000.0, 512);
            if (mode != Mode::idle)
                restorePluginState(*instance, wrappedText("<VELDRANE mode=\"master\"><RESULT inGain=\"6\" "
                                                          "outGain=\"3\"/></VELDRANE>"));
            if (mode == Mode::bypassed) instance->getBypassParameter()->setValueNotifyingHost(1.0f);
            std::vector<float> left(48000), right(48000);
            for (std::size_t i = 0; i < left.size(); ++i)
                left[i] = right[i] = 0.5f * static_cast<float>(std::sin(0.026 * static_cast<double>(i)));
            const std::vector<float> input = left;
            for (std::size_t i = 12800; i < 12800 + 512; ++i)
                left[i] = right[i] = i % 2 == 0 ? value : -value;
            processInBlocks(*instance, left, right, 512);

            for (std::size_t i = 0; i < left.size(); ++i)
            {
                ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << i;
                ASSERT_LE(std::max(std::abs(left[i]), std::abs(right[i])), 4.0f) << i;
            }
            // The last half second: the delayed sine again, or the chain's sound of it.
            const auto latency = static_cast<std::size_t>(instance->getLatencySamples());
            const std::vector<float> tailL(left.begin() + 24000, left.end()),
                tailR(right.begin() + 24000, right.end());
            if (mode == Mode::master)
            {
                EXPECT_GT(peakOf(tailL, tailR), 0.3f);
                EXPECT_LE(peakOf(tailL, tailR), 1.0f);
            }
            else
            {
                for (std::size_t i = 24000; i < left.size(); ++i)
                    ASSERT_EQ(left[i], input[i - latency]) << i;
            }
            instance->releaseResources();
        }
}

TEST(Vst3Host, AProjectNestedTooDeepRestoresNothing)
{
    // Deep enough to overflow the stack of the framework's recursive XML parser in the plug-in.
    const std::string text = "<VELDRANE dark=\"1\"><PARAM id=\"target\" value=\"-9.0\"/>" +
                             testtext::repeated("<a>", 40000) + testtext::repeated("</a>", 40000) +
                             "</VELDRANE>";
    const std::unique_ptr<juce::AudioPluginInstance> instance = createInstance();
    ASSERT_NE(instance, nullptr);
    juce::AudioProcessorParameter* target = instance->getParameters()[0];
    const float before = target->getValue();
    restorePluginState(*instance,
                       wrappedText(juce::String::fromUTF8(text.data(), static_cast<int>(text.size()))));
    EXPECT_EQ(target->getValue(), before);

    // The same state at the format's own depth restores.
    restorePluginState(*instance, wrappedText("<VELDRANE><PARAM id=\"target\" value=\"-9.0\"/></VELDRANE>"));
    EXPECT_NE(target->getValue(), before);
}

} // namespace vdr

int main(int argc, char** argv)
{
    // The test thread is the message thread, as a host's UI thread is.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
