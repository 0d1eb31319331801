// A restored mastered project through the built VELDRANE.vst3 in JUCE's VST3 host holds its
// ceiling by true peak: generated songs (a bright and a hot style, at their level and 12 dB
// hotter) under ceilings of -0.1, -1 and -3 dBTP, read by a 64-point long-sinc reconstruction
// from the first sample the plug-in plays after the restore.

#include "GeneratedMusic.h"
#include "Signals.h"
#include "Vst3Rig.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace vdr
{

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kSongSeconds = 2.0;

// The golden mastered project with its ceiling (the parameter's and the result's) at ceilingDb.
juce::String masteredProject(double ceilingDb)
{
    const juce::File golden(VDR_STATE_GOLDEN);
    juce::String text = golden.loadFileAsString();
    const juce::String ceiling = juce::String(ceilingDb, 1);
    text = text.replace("<PARAM id=\"ceiling\" value=\"-1.0\"/>",
                        "<PARAM id=\"ceiling\" value=\"" + ceiling + "\"/>");
    text = text.replace("ceil=\"-1.0\"", "ceil=\"" + ceiling + "\"");
    return text;
}

// The largest reconstructed magnitude of both channels in dBFS. Points are read around every
// sample within 6 dB of the ceiling: a peak between samples lies next to loud samples.
double truePeakDb(const std::vector<float>& left, const std::vector<float>& right, double ceilingDb)
{
    static const testsig::LongSincPeak reconstruction;
    constexpr std::size_t kPad = 80;
    const double gate = std::pow(10.0, (ceilingDb - 6.0) / 20.0);
    double peak = 0.0;
    for (const std::vector<float>* channel : {&left, &right})
    {
        std::vector<double> x(kPad, 0.0);
        x.insert(x.end(), channel->begin(), channel->end());
        x.insert(x.end(), kPad, 0.0);
        for (std::size_t n = kPad - 2; n + kPad - 2 < x.size(); ++n)
        {
            bool loud = false;
            for (std::size_t k = n - 2; k <= n + 3 && !loud; ++k)
                loud = std::fabs(x[k]) >= gate;
            if (loud) peak = std::max(peak, reconstruction.over(x, n, n + 1));
        }
    }
    return 20.0 * std::log10(std::max(peak, 1e-30));
}

struct Style
{
    const char* name;
    songgen::MusicStyle style;
};
} // namespace

TEST(Vst3Ceiling, ARestoredMasterHoldsItsCeilingByTruePeakFromTheFirstSample)
{
    ASSERT_TRUE(juce::File(VDR_STATE_GOLDEN).existsAsFile()) << VDR_STATE_GOLDEN;
    const Style styles[] = {{"bright", songgen::brightStyle()}, {"hot", songgen::hotStyle()}};
    for (const Style& s : styles)
    {
        const songgen::StereoSignal song = songgen::musicLike(kSongSeconds, kRate, s.style);
        for (const double hotterDb : {0.0, 12.0})
            for (const double ceilingDb : {-0.1, -1.0, -3.0})
            {
                const std::string name = std::string(s.name) + " +" +
                                         std::to_string(static_cast<int>(hotterDb)) + " dB under " +
                                         juce::String(ceilingDb, 1).toStdString() + " dBTP";
                SCOPED_TRACE(name);
                const std::unique_ptr<juce::AudioPluginInstance> instance =
                    host::createInstance(kRate, kBlock);
                ASSERT_NE(instance, nullptr);
                ASSERT_TRUE(host::prepare(*instance, kRate, kBlock));
                ASSERT_TRUE(
                    host::restorePluginState(*instance, host::wrappedText(masteredProject(ceilingDb))));

                const auto gain = static_cast<float>(std::pow(10.0, hotterDb / 20.0));
                std::vector<float> left = song.left, right = song.right;
                for (std::size_t i = 0; i < left.size(); ++i)
                {
                    left[i] *= gain;
                    right[i] *= gain;
                }
                const std::vector<float> input = left;
                host::processInBlocks(*instance, left, right, kBlock);
                const auto latency = static_cast<std::size_t>(instance->getLatencySamples());
                ASSERT_NE(left[left.size() / 2], input[left.size() / 2 - latency]); // the chain plays

                const double peakDb = truePeakDb(left, right, ceilingDb);
                std::printf("%s: true peak %.3f dBTP\n", name.c_str(), peakDb);
                // At the hundredth the command holds the ceiling by.
                EXPECT_LE(std::round(peakDb * 100.0), std::round(ceilingDb * 100.0));
                instance->releaseResources();
            }
    }
}

} // namespace vdr
