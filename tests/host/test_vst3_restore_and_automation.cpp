// The built VELDRANE.vst3 in JUCE's VST3 host, playing a mastered project the way a host does:
// a project saved before a change was re-evaluated plays the parameters it shows, and parameters
// automated at every block reach the chain while the automation goes on.

#include "GeneratedMusic.h"
#include "Vst3Rig.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace vdr
{

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// The golden mastered project (ceiling -1, target -11), its ceiling parameter moved to
// ceilingText before the save: the result still plays the old ceiling.
juce::MemoryBlock goldenProject(const juce::String& ceilingText = "-1.0")
{
    const juce::String golden = juce::File(VDR_STATE_GOLDEN).loadFileAsString();
    const juce::String moved = golden.replace("<PARAM id=\"ceiling\" value=\"-1.0\"/>",
                                              "<PARAM id=\"ceiling\" value=\"" + ceilingText + "\"/>");
    EXPECT_TRUE(ceilingText == "-1.0" || moved != golden);
    const std::unique_ptr<juce::XmlElement> xml = juce::parseXML(moved);
    juce::MemoryBlock block;
    if (xml != nullptr) juce::AudioProcessor::copyXmlToBinary(*xml, block);
    return block;
}

juce::AudioProcessorParameter* parameterNamed(juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (juce::AudioProcessorParameter* p : instance.getParameters())
        if (p->getName(100) == name) return p;
    return nullptr;
}

double toDb(double linear)
{
    return 20.0 * std::log10(std::max(1e-30, linear));
}

struct Played
{
    std::vector<float> left, right;
};

// A hot generated song: the dense style 6 dB over its own level.
Played hotSong(double seconds)
{
    const songgen::StereoSignal music = songgen::musicLike(seconds, kRate, songgen::denseStyle());
    Played p{music.left, music.right};
    for (std::size_t i = 0; i < p.left.size(); ++i)
    {
        p.left[i] *= 2.0f;
        p.right[i] *= 2.0f;
    }
    return p;
}
} // namespace

TEST(Vst3Host, AProjectSavedBeforeTheCeilingChangeWasHeardPlaysTheCeilingItShows)
{
    const std::unique_ptr<juce::AudioPluginInstance> instance = host::createInstance();
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(host::prepare(*instance, kRate, kBlock));
    ASSERT_TRUE(host::restorePluginState(*instance, goldenProject("-3.0")));
    juce::AudioProcessorParameter* ceiling = parameterNamed(*instance, "Ceiling");
    ASSERT_NE(ceiling, nullptr);
    ASSERT_EQ(ceiling->getCurrentValueAsText(), "-3.0 dBTP");

    Played song = hotSong(4.0);
    host::processInBlocks(*instance, song.left, song.right, kBlock);
    // After the hand-over's first half second, the output stays under the ceiling shown (sample
    // peaks; the limiter works on the song).
    float peak = 0.0f;
    for (std::size_t i = static_cast<std::size_t>(0.5 * kRate); i < song.left.size(); ++i)
        peak = std::max({peak, std::abs(song.left[i]), std::abs(song.right[i])});
    std::printf("output peak %.2f dBFS under a ceiling of -3\n", toDb(peak));
    EXPECT_LE(toDb(peak), -3.0);
    EXPECT_GT(toDb(peak), -4.0) << "the limiter was never reached";
    instance->releaseResources();
}

TEST(Vst3Host, ParametersAutomatedAtEveryBlockReachTheChainWhileTheAutomationRuns)
{
    const std::unique_ptr<juce::AudioPluginInstance> instance = host::createInstance();
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(host::prepare(*instance, kRate, kBlock));
    ASSERT_TRUE(host::restorePluginState(*instance, goldenProject()));
    juce::AudioProcessorParameter* target = parameterNamed(*instance, "Target");
    ASSERT_NE(target, nullptr);

    // The song is built before the hang guard starts, and played in a loop.
    const Played song = hotSong(8.0);
    const std::size_t length = song.left.size() / kBlock * kBlock;
    std::size_t at = 0;
    std::vector<float> left(kBlock), right(kBlock);
    juce::MidiBuffer midi;
    // The output's level against the input's over the last 48 blocks (half a second), dB.
    std::vector<double> inPower, outPower;
    const auto playBlock = [&]
    {
        std::copy_n(song.left.begin() + static_cast<std::ptrdiff_t>(at), kBlock, left.begin());
        std::copy_n(song.right.begin() + static_cast<std::ptrdiff_t>(at), kBlock, right.begin());
        double in = 0.0;
        for (int k = 0; k < kBlock; ++k)
            in += static_cast<double>(left[k]) * left[k] + static_cast<double>(right[k]) * right[k];
        float* channels[] = {left.data(), right.data()};
        juce::AudioBuffer<float> buffer(channels, 2, kBlock);
        instance->processBlock(buffer, midi);
        double out = 0.0;
        for (int k = 0; k < kBlock; ++k)
            out += static_cast<double>(left[k]) * left[k] + static_cast<double>(right[k]) * right[k];
        inPower.push_back(in);
        outPower.push_back(out);
        at = (at + kBlock) % length;
    };
    const auto recentGainDb = [&]
    {
        double in = 0.0, out = 0.0;
        for (std::size_t b = inPower.size() - 48; b < inPower.size(); ++b)
        {
            in += inPower[b];
            out += outPower[b];
        }
        return 10.0 * std::log10(out / in);
    };

    // The restored master at -11 LUFS, not automated.
    for (int b = 0; b < 200; ++b)
        playBlock();
    const double restoredGain = recentGainDb();

    // "Target" automated at every block between -20.0 and -20.1 LUFS: the master comes down by
    // several dB once a quick result reaches the chain (the restored one varies by less than one
    // over the song's loop). Each block moves the schedule on; the
    // blocks come faster than real time, so a result that waits for the changes to stop never
    // comes before the guard gives up.
    const float low = (-20.0f + 24.0f) / 18.0f, lower = (-20.1f + 24.0f) / 18.0f; // of -24 .. -6
    ASSERT_EQ(target->getText(low, 100), "-20.0 LUFS");
    ASSERT_EQ(target->getText(lower, 100), "-20.1 LUFS");
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool heard = false;
    int automatedBlocks = 0;
    while (!heard && std::chrono::steady_clock::now() < giveUp)
    {
        target->setValue(automatedBlocks % 2 == 0 ? low : lower);
        playBlock();
        ++automatedBlocks;
        heard = automatedBlocks >= 48 && recentGainDb() < restoredGain - 3.0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::printf("restored gain %.2f dB; after %d automated blocks %.2f dB\n", restoredGain, automatedBlocks,
                recentGainDb());
    EXPECT_TRUE(heard) << "no quick result reached the chain while the automation ran";
    instance->releaseResources();
}

} // namespace vdr
