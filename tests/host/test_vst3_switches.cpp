// The on/off and two-item parameters through the built VELDRANE.vst3 in JUCE's VST3 host: a
// host may send any normalised value, and reads back the value of a switch or item it chose.

#include "Vst3Rig.h"

#include <gtest/gtest.h>

namespace vdr
{

using namespace host;

TEST(Vst3Host, SwitchesAndTwoItemChoicesHoldExactlyZeroOrOne)
{
    const std::unique_ptr<juce::AudioPluginInstance> instance = createInstance();
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(prepare(*instance, 48000.0, 512));
    juce::Array<juce::AudioProcessorParameter*> twoValued;
    for (juce::AudioProcessorParameter* p : instance->getParameters())
        if (p->getNumSteps() == 2 && p != instance->getBypassParameter()) twoValued.add(p);
    // "Character" and the eleven switches.
    ASSERT_EQ(twoValued.size(), 12);

    for (const float sent : {0.5866f, 0.4134f, 0.99f, 0.01f})
    {
        SCOPED_TRACE(sent);
        for (juce::AudioProcessorParameter* p : twoValued)
            p->setValueNotifyingHost(sent);
        // The host hands the changes to the plug-in with the next block.
        std::vector<float> left(512, 0.0f), right(512, 0.0f);
        processInBlocks(*instance, left, right, 512);
        const float expected = sent >= 0.5f ? 1.0f : 0.0f;

        // What the host reads back from the plug-in after giving it its own state again.
        juce::MemoryBlock hostState;
        instance->getStateInformation(hostState);
        instance->setStateInformation(hostState.getData(), static_cast<int>(hostState.getSize()));
        for (juce::AudioProcessorParameter* p : twoValued)
            EXPECT_EQ(p->getValue(), expected) << p->getName(100);
    }
}

} // namespace vdr
