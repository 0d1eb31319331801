// Hostile project files restored through the built VELDRANE.vst3 in JUCE's VST3 host: entity
// declarations, deep nesting, text that is not UTF-8, states bloated with attributes, character
// references or bytes, random bytes and damaged wrappers. Each restores nothing, the plug-in
// keeps playing, and a normal state restores after it; each restore prints how long it took. Each case runs
// in a child process (a death test), so that a case that kills the host fails alone and the table goes on.

#include "RepeatedText.h"
#include "Vst3Rig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

namespace vdr
{

namespace
{
using namespace host;

const juce::String kTargetChange = "<PARAM id=\"target\" value=\"-9.0\"/>";

juce::String repeated(const juce::String& piece, std::size_t count)
{
    const std::string text = testtext::repeated(piece.toStdString(), count);
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

// A state that would move "target" to -9 if any of it were restored.
juce::MemoryBlock withTargetChange(const juce::String& prologue, const juce::String& inside)
{
    return wrappedText(prologue + "<VELDRANE dark=\"1\">" + kTargetChange + inside + "</VELDRANE>");
}

// A state that would move "target" to -9, with inside (any bytes) after the target's element.
juce::MemoryBlock bytesWithTargetChange(const std::string& inside)
{
    return wrappedBytes("<VELDRANE dark=\"1\">" + kTargetChange.toStdString() + inside + "</VELDRANE>");
}

// Ten list values whose fifth space has its top bit flipped (0xA0, a byte that starts no UTF-8
// character): one bit of a project file gone bad.
std::string listWithAFlippedSpace()
{
    return "1.0000 2.0000 3.0000 4.0000 5.0000\xA0"
           "6.0000 7.0000 8.0000 9.0000 10.0000";
}

// count attributes on the root whose names descend, each a new name for the parser's pool.
juce::MemoryBlock descendingAttributes(int count)
{
    std::string text = "<VELDRANE dark=\"1\"";
    text.reserve(static_cast<std::size_t>(count) * 16 + 256);
    for (int i = count; i > 0; --i)
        text.append(" a").append(std::to_string(1000000000 + i)).append("=\"\"");
    return wrappedBytes(text + ">" + kTargetChange.toStdString() + "</VELDRANE>");
}

juce::MemoryBlock billionLaughs()
{
    juce::String dtd = "<!DOCTYPE VELDRANE [<!ENTITY a0 \"lol\">";
    for (int level = 1; level <= 9; ++level)
        dtd << "<!ENTITY a" << level << " \"" << repeated("&a" + juce::String(level - 1) + ";", 10) << "\">";
    dtd << "]>";
    return wrappedText(dtd + "<VELDRANE dark=\"&a9;\">" + kTargetChange + "</VELDRANE>");
}

juce::MemoryBlock randomBytes(bool behindTheMagicNumber)
{
    std::mt19937 random(23);
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    if (behindTheMagicNumber)
    {
        out.writeInt(0x21324356);
        out.writeInt(4088);
    }
    while (out.getPosition() < 4096)
        out.writeByte(static_cast<char>(random()));
    return block;
}

struct HostileState
{
    const char* name;
    std::function<juce::MemoryBlock()> make;
};

std::ostream& operator<<(std::ostream& out, const HostileState& s)
{
    return out << s.name;
}

const HostileState kHostileStates[] = {
    {"RecursiveEntityInAnAttribute",
     [] { return wrappedText("<!DOCTYPE VELDRANE [<!ENTITY a \"x&a;\">]><VELDRANE dark=\"&a;\"/>"); }},
    {"RecursiveEntityInElementText",
     [] { return withTargetChange("<!DOCTYPE VELDRANE [<!ENTITY a \"x&a;\">]>", "&a;"); }},
    {"MutuallyRecursiveEntities",
     []
     {
         return wrappedText(
             "<!DOCTYPE VELDRANE [<!ENTITY a \"&b;\"><!ENTITY b \"&a;\">]><VELDRANE dark=\"&a;\">" +
             kTargetChange + "</VELDRANE>");
     }},
    {"ExponentiallyGrowingEntities", billionLaughs},
    {"ExternalEntity",
     []
     {
         return wrappedText(
             "<!DOCTYPE VELDRANE [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><VELDRANE dark=\"&x;\">" +
             kTargetChange + "</VELDRANE>");
     }},
    {"ExternalDocumentType",
     [] { return withTargetChange("<!DOCTYPE VELDRANE SYSTEM \"file:///etc/passwd\">", ""); }},
    {"UndeclaredEntity", [] { return withTargetChange("", "&undeclared;"); }},
    // The framework's parser skips the instruction, rolls back to it to read the text, and so on
    // for ever.
    {"ProcessingInstructionBeforeText", [] { return withTargetChange("", "<?a?>b"); }},
    {"DeepNesting", [] { return withTargetChange("", repeated("<a>", 100000) + repeated("</a>", 100000)); }},
    // The parser reports the stray quote and reads on: what follows it is markup to the parser.
    {"DeepNestingBehindAStrayQuote",
     [] { return withTargetChange("", "<b x\"" + repeated("<a>", 100000) + "\"/>"); }},
    {"RandomBytes", [] { return randomBytes(false); }},
    {"RandomBytesBehindTheMagicNumber", [] { return randomBytes(true); }},
    {"WrapperClaimsMoreThanItHolds",
     []
     {
         const juce::String text = "<VELDRANE dark=\"1\">" + kTargetChange + "</VELDRANE>";
         return wrappedText(text, static_cast<int>(text.getNumBytesAsUTF8()) + 100);
     }},
    {"WrapperClaimsFourGigabytes", [] { return wrappedText("<VELDRANE dark=\"1\">" + kTargetChange, -2); }},
    {"TruncatedWrapper",
     []
     {
         juce::MemoryBlock block = withTargetChange("", "");
         block.setSize(6);
         return block;
     }},
    {"NotUtf8InAMeasuresList",
     [] {
         return bytesWithTargetChange("<REF name=\"r\" valid=\"1\" spec=\"" + listWithAFlippedSpace() +
                                      "\"/>");
     }},
    {"NotUtf8InTheAutoEqualiserList",
     [] { return bytesWithTargetChange("<RESULT autoEq=\"" + listWithAFlippedSpace() + "\"/>"); }},
    {"NotUtf8InTheSpectrumList",
     [] { return bytesWithTargetChange("<RESULT spectrum=\"" + listWithAFlippedSpace() + "\"/>"); }},
    {"NotUtf8InAName", [] { return bytesWithTargetChange("<REF name=\"\xFF\xFE\" valid=\"1\"/>"); }},
    {"OverlongUtf8", [] { return bytesWithTargetChange("<REF name=\"\xC0\xAF\" valid=\"1\"/>"); }},
    {"Utf8Surrogate", [] { return bytesWithTargetChange("<REF name=\"\xED\xA0\x80\" valid=\"1\"/>"); }},
    {"Utf8BeyondTheLastCharacter",
     [] { return bytesWithTargetChange("<REF name=\"\xF4\x90\x80\x80\" valid=\"1\"/>"); }},
    {"Utf8CutBeforeAQuote", [] { return bytesWithTargetChange("<REF name=\"ab\xE2\x82\" valid=\"1\"/>"); }},
    {"ReferenceToNoCharacter", [] { return bytesWithTargetChange("<REF name=\"&#0;\" valid=\"1\"/>"); }},
    {"ReferenceBeyondWhatASaveWrites",
     [] { return bytesWithTargetChange("<REF name=\"&#x400000;\" valid=\"1\"/>"); }},
    {"DecimalReferenceBeyondWhatASaveWrites",
     [] { return bytesWithTargetChange("<REF name=\"&#4294967297;\" valid=\"1\"/>"); }},
    {"MillionAttributesWithDescendingNames", [] { return descendingAttributes(1000000); }},
    // Few enough to fit the size a state may have, more than a state holds.
    {"TwoThousandAttributes", [] { return descendingAttributes(2000); }},
    {"TenMegabytesOfCharacterReferences",
     []
     {
         return bytesWithTargetChange("<REF name=\"" + testtext::repeated("&#233;", 1750000) +
                                      "\" valid=\"1\"/>");
     }},
    {"TwoThousandCharacterReferences",
     [] {
         return bytesWithTargetChange("<REF name=\"" + testtext::repeated("&#233;", 2000) +
                                      "\" valid=\"1\"/>");
     }},
    {"FarLargerThanAState",
     [] { return bytesWithTargetChange("<!-- " + testtext::repeated("padding ", 100000) + "-->"); }},
    {"WrapperCutInsideTheText",
     []
     {
         juce::MemoryBlock block = withTargetChange("", "");
         block.setSize(block.getSize() - 12);
         return block;
     }},
};

// Runs the case in this (child) process; returns what went wrong, empty when nothing did.
std::string restoreAndPlay(const HostileState& hostile)
{
    // The state is built before the guard starts, so that only the plug-in's time counts.
    const juce::MemoryBlock state = hostile.make();

    // A hang guard: a case that never returns ends the child, and fails.
    std::thread(
        []
        {
            std::this_thread::sleep_for(std::chrono::minutes(1));
            std::fputs("the restore or the audio after it hung\n", stderr);
            std::_Exit(3);
        })
        .detach();

    const std::unique_ptr<juce::AudioPluginInstance> instance = createInstance();
    if (instance == nullptr) return "no instance";
    if (!prepare(*instance, 48000.0, 512)) return "no latency";
    juce::AudioProcessorParameter* target = instance->getParameters()[0];
    const float before = target->getValue();

    const auto start = std::chrono::steady_clock::now();
    if (!restorePluginState(*instance, state)) return "the host's state has another shape";
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    std::printf("%s: %zu bytes restored in %.1f ms\n", hostile.name, state.getSize(), took.count());
    std::fflush(stdout);
    if (target->getValue() != before) return "the hostile state restored its target";

    // Idle, the plug-in is a pure delay of its latency.
    const int latency = instance->getLatencySamples();
    std::vector<float> input(9600);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = 0.5f * static_cast<float>(std::sin(0.031 * static_cast<double>(i)));
    std::vector<float> left = input, right = input;
    processInBlocks(*instance, left, right, 512);
    for (std::size_t i = static_cast<std::size_t>(latency); i < input.size(); ++i)
        if (left[i] != input[i - static_cast<std::size_t>(latency)] || right[i] != left[i])
            return "the audio after the restore is not the delayed input at sample " + std::to_string(i);

    // A normal state still restores.
    if (!restorePluginState(*instance, withTargetChange("", ""))) return "the host's state has another shape";
    if (target->getValue() == before) return "a normal state did not restore after the hostile one";
    return {};
}

class HostileStateTest : public ::testing::TestWithParam<HostileState>
{
};

TEST_P(HostileStateTest, RestoresNothingAndThePlugInKeepsWorking)
{
    EXPECT_EXIT(
        {
            const std::string fault = restoreAndPlay(GetParam());
            std::fputs((fault.empty() ? "ok" : fault + "\n").c_str(), stderr);
            std::fflush(stderr);
            std::_Exit(fault.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^ok$");
}

INSTANTIATE_TEST_SUITE_P(Vst3Host, HostileStateTest, ::testing::ValuesIn(kHostileStates),
                         [](const ::testing::TestParamInfo<HostileState>& info) { return info.param.name; });

// Every character UTF-8 can carry restores, written as itself or as a reference.
TEST(Vst3Host, PredefinedAndNumericEntitiesRestore)
{
    const std::unique_ptr<juce::AudioPluginInstance> instance = createInstance();
    ASSERT_NE(instance, nullptr);
    juce::AudioProcessorParameter* target = instance->getParameters()[0];
    const float before = target->getValue();
    ASSERT_TRUE(restorePluginState(
        *instance, withTargetChange("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- saved -->",
                                    "<REF name=\"&amp;&lt;&gt;&quot;&apos; &#233;&#xE9;&#X41;&#x10FFFF;" +
                                        juce::String::fromUTF8("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80") +
                                        "\" valid=\"1\" lufs=\"-10\"/>")));
    EXPECT_NE(target->getValue(), before);
}

} // namespace
} // namespace vdr

int main(int argc, char** argv)
{
    // A death test's child runs this program again up to the case: the JUCE set-up with it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
