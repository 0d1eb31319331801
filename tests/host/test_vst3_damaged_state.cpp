// Damaged and overgrown project files restored through the built VELDRANE.vst3 in JUCE's VST3
// host: what the format does not define is dropped, a value that is not a number as a whole is
// missing, and a text with a NUL inside is refused.

#include "Vst3Rig.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace vdr
{

namespace
{
using namespace host;

// As many as a state may hold besides its own (more are refused whole, see
// test_vst3_hostile_state.cpp).
constexpr int kUnknownAttributes = 800;

// A state with kUnknownAttributes attributes on the root that the format does not define, more on
// a parameter and an element of its own, around a target of -9. Built as one std::string, in
// linear time.
juce::MemoryBlock overgrownState()
{
    std::string text = "<VELDRANE dark=\"1\"";
    text.reserve(static_cast<std::size_t>(kUnknownAttributes) * 16 + 256);
    for (int i = 0; i < kUnknownAttributes; ++i)
        text.append(" x").append(std::to_string(i)).append("=\"1\"");
    text += "><PARAM id=\"target\" value=\"-9.0\" stray=\"1\"/><EXTRA id=\"extra\" value=\"1\"/></VELDRANE>";
    return wrappedText(juce::String::fromUTF8(text.data(), static_cast<int>(text.size())));
}

// The plain value of the parameter the host lists by name, read back through its own text.
float plainValue(juce::AudioPluginInstance& instance, const juce::String& name)
{
    for (juce::AudioProcessorParameter* p : instance.getParameters())
        if (p->getName(100) == name) return p->getText(p->getValue(), 100).getFloatValue();
    ADD_FAILURE() << "no parameter " << name;
    return 0.0f;
}

TEST(Vst3Host, AStateOfManyUnknownAttributesIsNotSavedAgain)
{
    const juce::MemoryBlock overgrown = overgrownState();
    const std::unique_ptr<juce::AudioPluginInstance> instance = createInstance();
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(restorePluginState(*instance, overgrown));
    EXPECT_FLOAT_EQ(plainValue(*instance, "Target"), -9.0f);

    const std::unique_ptr<juce::XmlElement> saved = savedPluginXml(*instance);
    ASSERT_NE(saved, nullptr);
    const juce::StringArray names = {"mode", "dark", "scale", "refView", "wishView", "ownTarget"};
    ASSERT_EQ(saved->getNumAttributes(), names.size());
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(saved->getAttributeName(i), names[i]);
    EXPECT_EQ(saved->getStringAttribute("dark"), "1");
    EXPECT_EQ(saved->getNumChildElements(), 20);
    for (const juce::XmlElement* child : saved->getChildIterator())
    {
        EXPECT_TRUE(child->hasTagName("PARAM")) << child->getTagName();
        for (int i = 0; i < child->getNumAttributes(); ++i)
            EXPECT_TRUE(child->getAttributeName(i) == "id" || child->getAttributeName(i) == "value")
                << child->getAttributeName(i);
    }
}

// A state that sets text as the value of id, beside "dark".
juce::MemoryBlock valueState(const char* id, const juce::String& text)
{
    return wrappedText("<VELDRANE dark=\"1\"><PARAM id=\"" + juce::String(id) + "\" value=\"" + text +
                       "\"/></VELDRANE>");
}

// A whole state, a NUL, then a target of -12 and dark off.
juce::MemoryBlock stateWithANul()
{
    const std::string text = std::string("<VELDRANE/>") + '\0' +
                             "<VELDRANE dark=\"0\"><PARAM id=\"target\" value=\"-12.0\"/></VELDRANE>";
    return wrappedBytes(text);
}

// The framework's reader would end the text at the NUL and restore the editor's settings of an
// empty state; it is refused whole, and nothing of it restores.
TEST(Vst3Host, AStateWithANulInsideItsTextIsRefused)
{
    const std::unique_ptr<juce::AudioPluginInstance> instance = createInstance();
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(restorePluginState(
        *instance, wrappedText("<VELDRANE dark=\"1\"><PARAM id=\"target\" value=\"-9.0\"/></VELDRANE>")));
    ASSERT_TRUE(restorePluginState(*instance, stateWithANul()));
    EXPECT_FLOAT_EQ(plainValue(*instance, "Target"), -9.0f);
    const std::unique_ptr<juce::XmlElement> saved = savedPluginXml(*instance);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->getStringAttribute("dark"), "1");
}

struct DamagedState
{
    const char* name;
    std::function<juce::MemoryBlock()> make;
    const char* parameter; // by the name the host shows
    float expected;        // its plain value after the restore
};

std::ostream& operator<<(std::ostream& out, const DamagedState& s)
{
    return out << s.name;
}

// Before each case the instance holds a target of -9 and a density of 3. A value that is not a
// number as a whole is missing: the parameter takes its default (target -14, density 7), not the
// 0 that a lenient reading makes of it and the range then turns into -6 LUFS. A number is a
// plain decimal, finite and not so small that it underflows ("1e-320"); "-0" is zero.
const DamagedState kDamagedStates[] = {
    {"Empty", [] { return valueState("target", ""); }, "Target", -14.0f},
    {"Hexadecimal", [] { return valueState("target", "0x1F"); }, "Target", -14.0f},
    {"DecimalComma", [] { return valueState("density", "9,5"); }, "Density", 7.0f},
    {"Subnormal", [] { return valueState("target", "1e-320"); }, "Target", -14.0f},
    {"UnderflowsToZero", [] { return valueState("density", "1e-400"); }, "Density", 7.0f},
    {"TrailingText", [] { return valueState("target", "-9.5dB"); }, "Target", -14.0f},
    {"LeadingSpace", [] { return valueState("target", " -9.5"); }, "Target", -14.0f},
    {"Word", [] { return valueState("density", "loud"); }, "Density", 7.0f},
    {"NotANumber", [] { return valueState("target", "nan"); }, "Target", -14.0f},
    {"Overflow", [] { return valueState("target", "-1e400"); }, "Target", -14.0f},
    {"MinusZero", [] { return valueState("density", "-0"); }, "Density", 0.0f},
    {"Exponent", [] { return valueState("target", "-0.95e1"); }, "Target", -9.5f},
    {"FarBelowTheRange", [] { return valueState("target", "-1e300"); }, "Target", -24.0f},
};

class DamagedStateTest : public ::testing::TestWithParam<DamagedState>
{
};

TEST_P(DamagedStateTest, RestoresTheParameterAsExpected)
{
    const DamagedState& c = GetParam();
    const std::unique_ptr<juce::AudioPluginInstance> instance = createInstance();
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(
        restorePluginState(*instance, wrappedText("<VELDRANE><PARAM id=\"target\" value=\"-9.0\"/>"
                                                  "<PARAM id=\"density\" value=\"3.0\"/></VELDRANE>")));
    ASSERT_FLOAT_EQ(plainValue(*instance, "Target"), -9.0f);
    ASSERT_FLOAT_EQ(plainValue(*instance, "Density"), 3.0f);

    ASSERT_TRUE(restorePluginState(*instance, c.make()));
    EXPECT_FLOAT_EQ(plainValue(*instance, c.parameter), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Vst3Host, DamagedStateTest, ::testing::ValuesIn(kDamagedStates),
                         [](const ::testing::TestParamInfo<DamagedState>& info) { return info.param.name; });

} // namespace
} // namespace vdr
