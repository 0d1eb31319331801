// The 20 parameters as the host sees them: order, IDs, versions, ranges, defaults and texts.

#include "Parameters.h"
#include "ProcessorRig.h"

#include <gtest/gtest.h>

namespace vdr
{

namespace
{
// One row per parameter as the host should see it; the table is compared by index, so its order
// must match the order in which the processor adds its parameters.
struct Expected
{
    const char* id;
    const char* name;
    int version;
    float minimum, maximum, interval; // plain values; switches and choices count their steps
    float defaultValue;
    const char* defaultText;
};

// The host lists the parameters in this order.
const Expected kExpected[] = {
    {"target", "Target", 1, -24.0f, -6.0f, 0.1f, -14.0f, "-14.0 LUFS"},
    {"ceiling", "Ceiling", 1, -3.0f, -0.1f, 0.1f, -1.0f, "-1.0 dBTP"},
    {"density", "Density", 1, 0.0f, 12.0f, 0.1f, 7.0f, "7.0 dB"},
    {"character", "Character", 1, 0.0f, 1.0f, 1.0f, 1.0f, "AI"},
    {"sag", "Sag", 1, 0.0f, 1.0f, 1.0f, 0.0f, "Off"},
    {"charmode", "Character Mode", 2, 0.0f, 4.0f, 1.0f, 0.0f, "OFF"},
    {"noise", "Noise", 2, 0.0f, 1.0f, 1.0f, 0.0f, "Off"},
    {"glue", "Glue", 2, 0.0f, 1.0f, 1.0f, 0.0f, "Off"},
    {"autosub", "Auto Sub", 3, 0.0f, 1.0f, 1.0f, 1.0f, "On"},
    {"refon", "Reference Match", 2, 0.0f, 1.0f, 1.0f, 0.0f, "Off"},
    {"match", "Match", 2, 0.0f, 100.0f, 1.0f, 70.0f, "70 %"},
    {"ref_bal", "Match Balance", 2, 0.0f, 1.0f, 1.0f, 1.0f, "On"},
    {"ref_den", "Match Density", 2, 0.0f, 1.0f, 1.0f, 1.0f, "On"},
    {"ref_pump", "Match Pump", 2, 0.0f, 1.0f, 1.0f, 1.0f, "On"},
    {"ref_wid", "Match Width", 2, 0.0f, 1.0f, 1.0f, 1.0f, "On"},
    {"ref_phase", "Match Phase", 2, 0.0f, 1.0f, 1.0f, 0.0f, "Off"},
    {"ref_loud", "Loudness Like Reference", 2, 0.0f, 1.0f, 1.0f, 0.0f, "Off"},
    {"tone", "Tone", 1, 0.0f, 150.0f, 1.0f, 100.0f, "100 %"},
    {"autoeq", "Auto EQ", 1, 0.0f, 100.0f, 1.0f, 60.0f, "60 %"},
    {"width", "Width", 1, 0.0f, 200.0f, 1.0f, 100.0f, "100 %"},
};
} // namespace

// Walks the processor's parameters and kExpected in step, checking each parameter's ID, version
// hint, name, range, default and default text against its row.
TEST(Parameters, LayoutMatchesTheTableInOrder)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    const juce::Array<juce::AudioProcessorParameter*>& params = proc.getParameters();
    // Fails the whole test before the loop, so kExpected[i] is never read past its end when the
    // counts differ.
    ASSERT_EQ(params.size(), static_cast<int>(std::size(kExpected)));
    EXPECT_EQ(proc.parameters.state.getType().toString(), "VELDRANE");

    for (int i = 0; i < params.size(); ++i)
    {
        const Expected& e = kExpected[i];
        SCOPED_TRACE(e.id);
        // ASSERT_NE returns from the test, so no later parameter is checked once one is not a
        // ranged parameter.
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getParameterID(), e.id);
        EXPECT_EQ(p->getVersionHint(), e.version);
        EXPECT_EQ(p->getName(100), e.name);
        EXPECT_EQ(p->getLabel(), "");
        EXPECT_TRUE(p->isAutomatable());
        const juce::NormalisableRange<float>& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, e.minimum);
        EXPECT_FLOAT_EQ(range.end, e.maximum);
        EXPECT_FLOAT_EQ(range.interval, e.interval);
        // A skew of 1 makes the range linear, which the normalised arithmetic in
        // ValuesSnapToTheirInterval depends on.
        EXPECT_FLOAT_EQ(range.skew, 1.0f);
        // A fresh processor holds the defaults, "autosub" on although nothing acts on it.
        EXPECT_FLOAT_EQ(proc.parameters.getRawParameterValue(e.id)->load(), e.defaultValue);
        // The default is stored normalised, so this round trip must give back the plain value: for
        // target, -14 over the range -24 to -6 is 10 / 18 = 0.556, which maps back to -14.
        EXPECT_FLOAT_EQ(p->convertFrom0to1(p->getDefaultValue()), e.defaultValue);
        EXPECT_EQ(p->getText(p->getDefaultValue(), 100), e.defaultText);
    }
}

TEST(Parameters, KindsAreFloatSwitchAndChoice)
{
    ProcessorRig rig;
    juce::AudioProcessorValueTreeState& tree = rig.proc().parameters;
    for (const char* id : {"target", "ceiling", "density", "match", "tone", "autoeq", "width"})
        EXPECT_NE(dynamic_cast<juce::AudioParameterFloat*>(tree.getParameter(id)), nullptr) << id;
    for (const char* id : {"sag", "noise", "glue", "autosub", "refon", "ref_bal", "ref_den", "ref_pump",
                           "ref_wid", "ref_phase", "ref_loud"})
        EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(tree.getParameter(id)), nullptr) << id;
    // The order of the choices fixes their indices: CLEAN is 0 and AI is 1, so a normalised value
    // of 0 reads as CLEAN in the text test below.
    const auto* character = dynamic_cast<juce::AudioParameterChoice*>(tree.getParameter("character"));
    ASSERT_NE(character, nullptr);
    EXPECT_EQ(character->choices, juce::StringArray({"CLEAN", "AI"}));
    const auto* charmode = dynamic_cast<juce::AudioParameterChoice*>(tree.getParameter("charmode"));
    ASSERT_NE(charmode, nullptr);
    EXPECT_EQ(charmode->choices, juce::StringArray({"OFF", "TAPE", "CASSETTE", "SAMPLER", "VINYL"}));
}

// A normalised 0 or 1 gives the text of the range's start or end: for charmode, 1 is the last of
// its five choices, VINYL.
TEST(Parameters, ValueTextsAtTheEndsOfTheRanges)
{
    ProcessorRig rig;
    juce::AudioProcessorValueTreeState& tree = rig.proc().parameters;
    const struct
    {
        const char* id;
        float normalised;
        const char* text;
    } cases[] = {
        {"ceiling", 1.0f, "-0.1 dBTP"}, {"width", 1.0f, "200 %"},     {"target", 0.0f, "-24.0 LUFS"},
        {"density", 0.0f, "0.0 dB"},    {"tone", 1.0f, "150 %"},      {"match", 0.0f, "0 %"},
        {"charmode", 1.0f, "VINYL"},    {"character", 0.0f, "CLEAN"}, {"glue", 1.0f, "On"},
    };
    // Each text is requested with a length limit of 100.
    for (const auto& c : cases)
        EXPECT_EQ(tree.getParameter(c.id)->getText(c.normalised, 100), c.text) << c.id;
}

TEST(Parameters, ValuesSnapToTheirInterval)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    const struct
    {
        const char* id;
        float requested, stored;
    } cases[] = {{"match", 70.4f, 70.0f},
                 {"match", 70.6f, 71.0f},
                 {"target", -13.96f, -14.0f},
                 {"target", -12.34f, -12.3f},
                 {"width", 199.5f, 200.0f}};
    // Each requested value is normalised linearly and then snapped to the parameter's interval:
    // match 70.4 gives 0.704, which snaps to 70 at an interval of 1; target -12.34 gives (−12.34 +
    // 24) / 18 = 0.648, which snaps to -12.3 at an interval of 0.1.
    for (const auto& c : cases)
    {
        juce::RangedAudioParameter* p = proc.parameters.getParameter(c.id);
        // Through a normalised value, as a host sets it.
        p->setValueNotifyingHost((c.requested - p->getNormalisableRange().start) /
                                 (p->getNormalisableRange().end - p->getNormalisableRange().start));
        // The tolerance allows for float error in the round trip through the normalised value.
        EXPECT_NEAR(proc.parameters.getRawParameterValue(c.id)->load(), c.stored, 1e-4f)
            << c.id << " " << c.requested;
    }
}

// Calls valueToText directly with a value, a length limit, a number of decimals and a suffix.
TEST(Parameters, TextWithNoDecimalsIsThePlainInteger)
{
    // With zero decimals the text has no decimal point at all.
    EXPECT_EQ(valueToText(70.0f, 100, 0, " %"), "70 %");
    EXPECT_EQ(valueToText(-14.0f, 4, 1, " LUFS"), "-14.0 LUFS"); // the host's length limit is not applied
    // The value is rounded to the requested decimals: 0.05f shows as 0.1.
    EXPECT_EQ(valueToText(0.05f, 100, 1, " dB"), "0.1 dB");
}

} // namespace vdr
