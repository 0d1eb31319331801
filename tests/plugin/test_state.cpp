// Saved state: the format of a save, round trips into fresh instances, older states, crafted
// values that the restore holds to the analysis's ranges, and damaged blobs.

#include "Analysis.h"
#include "MusicLike.h"
#include "Parameters.h"
#include "ProcessorProbe.h"
#include "ProcessorRig.h"
#include "RecordingFill.h"
#include "RepeatedText.h"
#include "SongAnalyzer.h"
#include "StateFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

namespace vdr
{

namespace
{
constexpr double kRate = 48000.0;

juce::MemoryBlock save(VeldraneProcessor& proc)
{
    juce::MemoryBlock block;
    proc.getStateInformation(block);
    return block;
}

std::unique_ptr<juce::XmlElement> savedXml(VeldraneProcessor& proc)
{
    const juce::MemoryBlock block = save(proc);
    return juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
}

void restore(VeldraneProcessor& proc, const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    proc.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

void restoreText(VeldraneProcessor& proc, const juce::String& text)
{
    const std::unique_ptr<juce::XmlElement> xml = juce::parseXML(text);
    ASSERT_NE(xml, nullptr) << text;
    restore(proc, *xml);
}

float plain(VeldraneProcessor& proc, const char* id)
{
    return proc.parameters.getRawParameterValue(id)->load();
}

MasterResult pending(VeldraneProcessor& proc)
{
    std::lock_guard<std::mutex> lock(probe(proc).resultMutex);
    return probe(proc).pendingResult;
}

// The restored result and its settings as the restore read them (what later quick results start
// from); what plays may be its re-evaluation for the restored parameters.
struct AsRead
{
    MasterResult result;
    MasterSettings settings;
};
AsRead restoredAsRead(VeldraneProcessor& proc)
{
    std::lock_guard<std::mutex> lock(probe(proc).resultMutex);
    return {probe(proc).measured.result, probe(proc).measured.settings};
}

// The settings the parameters show become the ones the held result was made from.
void keepShownSettings(VeldraneProcessor& proc)
{
    const MasterSettings shown = ProcessorProbe::worker(proc).snapshotSettings();
    std::lock_guard<std::mutex> lock(probe(proc).resultMutex);
    probe(proc).keptSettings = shown;
    probe(proc).measured.settings = shown;
}

// The rig plays result, with the parameters showing what it plays: the target, tone and
// character of sampleResult(), and the settings kept as the parameters show them.
void engageAsShown(ProcessorRig& rig, const MasterResult& result)
{
    rig.setParameter("target", -11.0f);
    rig.setParameter("tone", 120.0f);
    rig.setParameter("charmode", 1.0f);
    rig.engageWith(result);
    keepShownSettings(rig.proc());
}

SongMeasures sampleMeasures()
{
    SongMeasures m;
    m.valid = true;
    m.lufs = -9.25;
    m.crest = 11.5;
    m.lra = 5.75;
    m.pump = 1.5;
    m.width = 42.0;
    m.asym = 0.5;
    m.secs = 200.0;
    m.loudRms = -8.0;
    m.pkSpread = 7.25;
    m.spec = {3.0, 2.0, 1.0, 0.5, 0.0, -0.5, -1.0, -2.0, -3.0, -4.125};
    m.hasSpec = true;
    return m;
}

MasterResult sampleResult()
{
    MasterResult r = ProcessorRig::testResult();
    r.params.subN = 2;
    r.params.subHz = {48.0, 61.5, 0.0};
    r.params.subThr = {-20.0, -25.5, 0.0};
    r.outcome = {0.0, 0.5, 1.2, -11.0, true};
    r.params.prot = true;
    r.inLufs = -21.5;
    r.outLufs = -11.0;
    r.outTp = -1.25;
    r.inPeak = 0.875;
    r.limGr = 2.5;
    r.aLufs = -20.0;
    r.pkRef = -3.5;
    r.secs = 12.5;
    r.spectrum = {-30.0, -28.0, -27.0, -26.0, -25.0, -26.0, -28.0, -32.0, -36.0, -40.0};
    r.hasSpec = true;
    r.INM = sampleMeasures();
    r.OUTM.valid = true;
    r.OUTM.lufs = -11.0;
    return r;
}

void setReference(VeldraneProcessor& proc, const SongMeasures& m, const juce::String& name)
{
    ProcessorProbe::referenceStore(proc).setMeasures(m, name);
}

// A saved state of a processor holding sampleResult() (kept settings: target -11) and a
// reference, with the result's attributes replaced by those given.
juce::String resultState(const juce::String& resultAttributes,
                         const juce::String& rootExtra = "mode=\"master\"")
{
    return "<VELDRANE " + rootExtra + "><PARAM id=\"autosub\" value=\"1.0\"/><RESULT " + resultAttributes +
           "/></VELDRANE>";
}
} // namespace

TEST(PluginState, AFreshSaveHoldsTheParametersAndTheSixAttributes)
{
    ProcessorRig rig;
    const std::unique_ptr<juce::XmlElement> xml = savedXml(rig.proc());
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("VELDRANE"));
    const juce::StringArray names = {"mode", "dark", "scale", "refView", "wishView", "ownTarget"};
    ASSERT_EQ(xml->getNumAttributes(), names.size());
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(xml->getAttributeName(i), names[i]);
    EXPECT_EQ(xml->getStringAttribute("mode"), "idle");
    EXPECT_EQ(xml->getNumChildElements(), vdrparam::count);
    EXPECT_EQ(xml->getChildByName("RESULT"), nullptr);
    EXPECT_EQ(xml->getChildByName("REF"), nullptr);
}

TEST(PluginState, TheSavedXmlMatchesTheFormat)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    MasterResult r = sampleResult();
    {
        std::lock_guard<std::mutex> lock(probe(proc).resultMutex);
        probe(proc).pendingResult = r;
        probe(proc).keptSettings.target = -11.0;
    }
    probe(proc).pendingAvailable.store(true);
    proc.published.masterState.store(MasterState::analysing);
    proc.dark = true;
    proc.scale = 1.5f;
    proc.wishView = true;
    proc.ownTarget = -9.5f;
    setReference(proc, sampleMeasures(), "ref song.wav");

    std::unique_ptr<juce::XmlElement> xml = savedXml(proc);
    ASSERT_NE(xml, nullptr);
    // The parameter children are the framework's; the rest is this format's.
    while (juce::XmlElement* param = xml->getChildByName("PARAM"))
        xml->removeChildElement(param, true);
    const juce::String expected =
        "<VELDRANE mode=\"master\" dark=\"1\" scale=\"1.5\" refView=\"0\" wishView=\"1\" ownTarget=\"-9.5\">"
        "<RESULT inGain=\"6.0\" tone=\"1.2\" width=\"1.2\" ai=\"1\" thr=\"100.0\" outGain=\"4.0\" "
        "ceil=\"-1.0\""
        " sag=\"0\" cm=\"1\" noise=\"0\" glue=\"0.5\" prot=\"1\" lvl=\"-12.0\" asub=\"0\" clip=\"0\" "
        "subN=\"2\""
        " subHz0=\"48.0\" subThr0=\"-20.0\" subHz1=\"61.5\" subThr1=\"-25.5\" mD=\"0.0\" mG=\"0.5\" "
        "mW=\"1.2\""
        " mT=\"-11.0\" mP=\"1\" autoEq=\"2.0000 1.0000 0.0000 -1.0000 0.5000 0.0000 1.0000 -0.5000 1.5000 "
        "2.0000\""
        " spectrum=\"-30.000 -28.000 -27.000 -26.000 -25.000 -26.000 -28.000 -32.000 -36.000 -40.000\""
        " hasSpec=\"1\" inLufs=\"-21.5\" inPeak=\"0.875\" outLufs=\"-11.0\" outTp=\"-1.25\" limGr=\"2.5\""
        " aLufs=\"-20.0\" pkRef=\"-3.5\" secs=\"12.5\" tooLoud=\"0\" autoDrive=\"0\" inMaxSt=\"-20.0\""
        " uT=\"-11.0\" uC=\"-1.0\" uD=\"7.0\" uA=\"1\" uTo=\"1.0\" uE=\"0.2\" uW=\"1.0\" uS=\"0\" uSub=\"0\">"
        "<INM valid=\"1\" lufs=\"-9.25\" crest=\"11.5\" lra=\"5.75\" pump=\"1.5\" width=\"42.0\" asym=\"0.5\""
        " secs=\"200.0\" loudRms=\"-8.0\" pkSpread=\"7.25\""
        " spec=\"3.000 2.000 1.000 0.500 0.000 -0.500 -1.000 -2.000 -3.000 -4.125\" hasSpec=\"1\"/>"
        "<OUTM valid=\"1\" lufs=\"-11.0\" crest=\"0.0\" lra=\"0.0\" pump=\"0.0\" width=\"0.0\" asym=\"0.0\""
        " secs=\"0.0\" loudRms=\"-200.0\" pkSpread=\"0.0\""
        " spec=\"0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000 0.000\" hasSpec=\"0\"/>"
        "</RESULT>"
        "<REF name=\"ref song.wav\" valid=\"1\" lufs=\"-9.25\" crest=\"11.5\" lra=\"5.75\" pump=\"1.5\""
        " width=\"42.0\" asym=\"0.5\" secs=\"200.0\" loudRms=\"-8.0\" pkSpread=\"7.25\""
        " spec=\"3.000 2.000 1.000 0.500 0.000 -0.500 -1.000 -2.000 -3.000 -4.125\" hasSpec=\"1\"/>"
        "</VELDRANE>";
    const auto oneLine = juce::XmlElement::TextFormat().singleLine().withoutHeader();
    EXPECT_EQ(xml->toString(oneLine), expected);
}

TEST(PluginState, ARoundTripRestoresEverythingAndTheFirstBlocksAreMastered)
{
    MasterResult r = sampleResult();
    r.params.cm = 2;
    StereoSignal input(24000);
    for (std::size_t i = 0; i < input.size(); ++i)
    {
        input.left[i] = 0.3f * static_cast<float>(std::sin(0.031 * static_cast<double>(i)));
        input.right[i] = 0.2f * static_cast<float>(std::sin(0.017 * static_cast<double>(i)));
    }

    ProcessorRig a;
    a.prepare(kRate);
    a.setParameter("target", -11.0f);
    a.setParameter("charmode", 2.0f);
    a.setParameter("width", 150.0f);
    a.setParameter("tone", 120.0f);
    a.engageWith(r);
    keepShownSettings(a.proc()); // the parameters show what the result plays
    setReference(a.proc(), sampleMeasures(), "ref.flac");
    a.proc().refView = true;
    const juce::MemoryBlock first = save(a.proc());
    StereoSignal mastered = input;
    a.run(mastered); // the first blocks after the hand-over

    ProcessorRig b;
    b.proc().setStateInformation(first.getData(), static_cast<int>(first.getSize()));
    // Saved again before any block: the restored result waits as the pending one.
    const juce::MemoryBlock second = save(b.proc());
    EXPECT_EQ(second, first);

    VeldraneProcessor& proc = b.proc();
    EXPECT_EQ(plain(proc, "target"), -11.0f);
    EXPECT_EQ(plain(proc, "charmode"), 2.0f);
    EXPECT_EQ(plain(proc, "width"), 150.0f);
    EXPECT_TRUE(proc.refView);
    EXPECT_EQ(proc.published.masterState.load(), MasterState::master);
    EXPECT_EQ(proc.published.refState.load(), static_cast<int32_t>(RefState::loaded));
    EXPECT_FALSE(proc.published.referencePlayable.load());
    EXPECT_EQ(proc.published.resultOutLufs.load(), -11.0f);
    EXPECT_EQ(proc.published.resultInMaxSt.load(), -20.0f);
    {
        EXPECT_EQ(ProcessorProbe::referenceStore(proc).current().name, "ref.flac");
        EXPECT_EQ(ProcessorProbe::referenceStore(proc).measures().spec, sampleMeasures().spec);
    }
    const MasterResult restored = pending(proc);
    EXPECT_TRUE(restored.valid);
    EXPECT_EQ(restored.params.autoEq, r.params.autoEq);
    EXPECT_EQ(restored.params.subHz, r.params.subHz);
    EXPECT_EQ(restored.INM.spec, r.INM.spec);

    b.prepare(kRate);
    StereoSignal restoredOut = input;
    b.run(restoredOut);
    EXPECT_EQ(restoredOut.left, mastered.left);
    EXPECT_EQ(restoredOut.right, mastered.right);
    EXPECT_NE(restoredOut.left[20000], input.left[20000 - 201]); // not the delayed dry signal
}

namespace
{
// The schedule's clock standing still: a change saved at once is never re-evaluated before the
// save, as in a project saved within the debounce.
uint32_t standingClock()
{
    return 1000;
}
} // namespace

TEST(PluginState, AProjectSavedBeforeAChangeWasReevaluatedPlaysWhatItsParametersShow)
{
    struct Case
    {
        const char* id;
        float value;
        double MasterParams::*param;
        double plays; // the field as the restored project plays it
    };
    // sampleResult() was made at target -11 with 4 dB of output gain and a -1 ceiling.
    const Case cases[] = {
        {vdrparam::ceiling, -3.0f, &MasterParams::ceil, -3.0},
        {vdrparam::target, -13.0f, &MasterParams::outGain, 2.0},
        {vdrparam::tone, 80.0f, &MasterParams::tone, 0.8},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        const MasterResult r = sampleResult();
        juce::MemoryBlock saved;
        {
            ProcessorRig source;
            probe(source.proc()).clock.store(&standingClock);
            engageAsShown(source, r);
            source.setParameter(c.id, c.value);
            saved = save(source.proc());
            ASSERT_EQ(pending(source.proc()).params.*(c.param), r.params.*(c.param)); // not re-evaluated
        }

        ProcessorRig rig;
        VeldraneProcessor& proc = rig.proc();
        proc.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        EXPECT_NEAR(pending(proc).params.*(c.param), c.plays, 1e-6);
        EXPECT_EQ(proc.published.result.read()->params.*(c.param), pending(proc).params.*(c.param));
        // Later quick results start from the result as it was measured.
        EXPECT_EQ(restoredAsRead(proc).result.params.*(c.param), r.params.*(c.param));

        // Saved again, it is the result that plays, made for the parameters it shows: restored
        // once more, it plays as it is.
        const juce::MemoryBlock again = save(proc);
        ProcessorRig third;
        third.proc().setStateInformation(again.getData(), static_cast<int>(again.getSize()));
        EXPECT_EQ(save(third.proc()), again);
    }

    // The result's own ceiling held to another value than the parameter shows.
    ProcessorRig rig;
    restoreText(rig.proc(), resultState("ceil=\"-2.5\" uE=\"0.6\""));
    EXPECT_EQ(restoredAsRead(rig.proc()).result.params.ceil, -2.5);
    EXPECT_EQ(pending(rig.proc()).params.ceil, -1.0);
}

TEST(PluginState, ARestoredProjectWhoseCeilingMovedBeforeTheSavePlaysUnderTheShownCeiling)
{
    MasterResult r = sampleResult();
    r.params.outGain = 12.0; // far into the limiter
    juce::MemoryBlock saved;
    {
        ProcessorRig source;
        probe(source.proc()).clock.store(&standingClock);
        engageAsShown(source, r);
        source.setParameter("ceiling", -3.0f);
        saved = save(source.proc());
    }
    ProcessorRig rig;
    rig.prepare(kRate);
    rig.proc().setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    StereoSignal music(static_cast<std::size_t>(2.0 * kRate));
    const testsig::StereoSignal loud = testsig::musicLike(2.0, kRate, testsig::punchyStyle());
    music.left = std::vector<float>(loud.left.begin(), loud.left.end());
    music.right = std::vector<float>(loud.right.begin(), loud.right.end());
    rig.run(music);
    // After the hand-over's first tenth of a second, the limited output stays under -3 dBFS.
    float peak = 0.0f;
    for (std::size_t i = static_cast<std::size_t>(0.1 * kRate); i < music.size(); ++i)
        peak = std::max({peak, std::abs(music.left[i]), std::abs(music.right[i])});
    EXPECT_LE(20.0 * std::log10(static_cast<double>(peak)), -3.0) << peak;
    EXPECT_GT(20.0 * std::log10(static_cast<double>(peak)), -4.0) << "the limiter was not reached";
}

TEST(PluginState, TheLatestResultIsSavedAndAnEjectedReferenceStaysGone)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    MasterResult r = sampleResult();
    rig.setParameter("target", -11.0f);
    rig.setParameter("tone", 120.0f);
    rig.setParameter("charmode", 1.0f);
    rig.engageWith(r);
    keepShownSettings(proc);
    setReference(proc, sampleMeasures(), "ref.wav");
    const juce::MemoryBlock first = save(proc);

    ProcessorRig other;
    other.prepare(kRate);
    other.proc().setStateInformation(first.getData(), static_cast<int>(first.getSize()));
    StereoSignal block(512);
    other.run(block); // the restored result is taken over
    MasterResult remastered = r;
    remastered.params.outGain = 2.5;
    other.offerResult(remastered);
    other.proc().clearReference();
    const juce::MemoryBlock second = save(other.proc());

    ProcessorRig third;
    third.proc().setStateInformation(second.getData(), static_cast<int>(second.getSize()));
    EXPECT_EQ(pending(third.proc()).params.outGain, 2.5);
    EXPECT_EQ(third.proc().published.refState.load(), static_cast<int32_t>(RefState::none));
    const std::unique_ptr<juce::XmlElement> xml = savedXml(third.proc());
    EXPECT_EQ(xml->getChildByName("REF"), nullptr);
    int results = 0;
    for (const juce::XmlElement* c : xml->getChildIterator())
        results += c->hasTagName("RESULT");
    EXPECT_EQ(results, 1);
}

TEST(PluginState, OlderAndPartialStatesTakeTheDefaults)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    // No "autosub" child: written before it existed, so it reads as off. No mode: idle.
    restoreText(proc,
                "<VELDRANE wishView=\"1\" dark=\"1\"><PARAM id=\"target\" value=\"-10.0\"/></VELDRANE>");
    EXPECT_EQ(plain(proc, "autosub"), 0.0f);
    EXPECT_EQ(plain(proc, "target"), -10.0f);
    EXPECT_FALSE(proc.wishView);
    EXPECT_TRUE(proc.dark);
    EXPECT_EQ(proc.scale, 1.0f);
    EXPECT_EQ(proc.ownTarget, -14.0f);
    EXPECT_EQ(proc.published.masterState.load(), MasterState::idle);

    restoreText(proc, "<VELDRANE mode=\"master\"><PARAM id=\"autosub\" value=\"1.0\"/></VELDRANE>");
    EXPECT_EQ(plain(proc, "autosub"), 1.0f);
    EXPECT_EQ(proc.published.masterState.load(), MasterState::idle); // no result

    // Outcome fields default to the settings and params as read; lists are padded with zeros.
    restoreText(proc, resultState("glue=\"0.3\" prot=\"1\" width=\"1.4\" uD=\"5.0\" uT=\"-10.0\" subN=\"7\""
                                  " subHz2=\"80.0\" autoEq=\"1.5000 -2.0000\" spectrum=\"-3.0\""));
    const MasterResult r = restoredAsRead(proc).result;
    EXPECT_EQ(proc.published.masterState.load(), MasterState::master);
    EXPECT_EQ(r.outcome.mD, 5.0);
    EXPECT_EQ(r.outcome.mG, 0.3);
    EXPECT_EQ(r.outcome.mW, 1.4);
    EXPECT_EQ(r.outcome.mT, -10.0);
    EXPECT_TRUE(r.outcome.mP);
    EXPECT_EQ(r.params.subN, 3);
    EXPECT_EQ(r.params.subHz[0], 60.0);
    EXPECT_EQ(r.params.subHz[2], 80.0);
    EXPECT_EQ(r.params.autoEq, (std::array<double, 10>{1.5, -2.0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(r.spectrum[0], -3.0);
    EXPECT_EQ(r.INM.lufs, -200.0);
    EXPECT_FALSE(r.INM.valid);
    EXPECT_TRUE(r.params.ai);
    EXPECT_TRUE(r.params.clip);
    EXPECT_EQ(r.params.thr, 100.0);
    EXPECT_EQ(r.params.lvl, 100.0);
    EXPECT_EQ(r.inMaxSt, -200.0);

    // A measures "spec" of fewer than ten values is no tonal balance.
    restoreText(
        proc,
        "<VELDRANE><REF name=\"x.wav\" valid=\"1\" lufs=\"-8\" spec=\"1 2 3\" hasSpec=\"1\"/></VELDRANE>");
    EXPECT_FALSE(ProcessorProbe::referenceStore(proc).measures().hasSpec);
    EXPECT_EQ(ProcessorProbe::referenceStore(proc).measures().spec[2], 3.0);
    EXPECT_EQ(ProcessorProbe::referenceStore(proc).current().name, "x.wav");
}

// Lists are split at every single space, as they always were: two spaces in a row hold an empty
// value (0), and a space at the end one more value, which fills the tenth band.
TEST(PluginState, ListsAreSplitAtEverySpace)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    restoreText(proc, resultState("autoEq=\"1.5  -2 x 3\" spectrum=\"-3 -4 -5 -6 -7 -8 -9 -10 -11 \""));
    const MasterResult r = pending(proc);
    EXPECT_EQ(r.params.autoEq, (std::array<double, 10>{1.5, 0, -2, 0, 3, 0, 0, 0, 0, 0}));
    EXPECT_EQ(r.spectrum, (std::array<double, 10>{-3, -4, -5, -6, -7, -8, -9, -10, -11, 0}));

    restoreText(proc, "<VELDRANE><REF name=\"x.wav\" valid=\"1\" spec=\"1 2 3 4 5 6 7 8 9 \" "
                      "hasSpec=\"1\"/></VELDRANE>");
    EXPECT_TRUE(ProcessorProbe::referenceStore(proc).measures().hasSpec);
    EXPECT_EQ(ProcessorProbe::referenceStore(proc).measures().spec[8], 9.0);
    EXPECT_EQ(ProcessorProbe::referenceStore(proc).measures().spec[9], 0.0);
}

// The largest state a session saves: a result with all three sub-bass bands and a reference whose
// file name is 255 bytes that are each written as a character reference. It fits the checks
// before the parser with room to spare, and comes back whole.
TEST(PluginState, TheLargestStateASessionSavesRestores)
{
    ProcessorRig source;
    MasterResult result = sampleResult();
    result.params.subN = 3;
    result.params.subHz = {48.0, 61.5, 90.25};
    result.params.subThr = {-20.0, -25.5, -30.125};
    engageAsShown(source, result);
    const juce::String name = juce::String::repeatedString(juce::String::charToString(0x1F), 255);
    setReference(source.proc(), sampleMeasures(), name);
    const juce::MemoryBlock state = save(source.proc());
    EXPECT_LT(state.getSize(), stateformat::kMaxStateBytes / 8);
    std::printf("the largest state: %zu bytes\n", state.getSize());

    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    proc.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(ProcessorProbe::referenceStore(proc).current().name, name);
    EXPECT_EQ(pending(proc).params.subThr[2], -30.125);
    const juce::MemoryBlock again = save(proc);
    EXPECT_EQ(again, state);
}

// The framework decodes a file name's bytes that are not UTF-8 into characters no text holds (a
// surrogate, numbers past U+10FFFF); the save writes them as references, which restore.
TEST(PluginState, AReferenceNamedByBytesThatAreNotUtf8Restores)
{
    ProcessorRig source;
    const char bytes[] = "\xED\xA0\x80 \xF7\xBF\xBF\xBF \xFF\xBF\xBF\xBF.wav";
    const juce::String name(juce::CharPointer_UTF8(bytes), juce::CharPointer_UTF8(bytes + sizeof(bytes) - 1));
    ASSERT_EQ(name[0], static_cast<juce::juce_wchar>(0xD800));
    ASSERT_EQ(name[2], static_cast<juce::juce_wchar>(0x1FFFFF));
    ASSERT_EQ(name[4], static_cast<juce::juce_wchar>(0x3FFFFF));
    setReference(source.proc(), sampleMeasures(), name);
    const juce::MemoryBlock state = save(source.proc());

    ProcessorRig rig;
    rig.proc().setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(ProcessorProbe::referenceStore(rig.proc()).current().name, name);
}

TEST(PluginState, AReferenceBandWithoutAMeasurementStaysUnmeasured)
{
    // The analyser marks a band without FFT bins (a low-rate file) with kNoMeasurement; restored
    // as a level it would drive the equaliser.
    ProcessorRig rig;
    restoreText(rig.proc(), "<VELDRANE><REF name=\"low.wav\" valid=\"1\" lufs=\"-9\" hasSpec=\"1\""
                            " spec=\"3 2 1 0.5 0 -0.5 -1 -2 -150 -200.000\"/></VELDRANE>");
    EXPECT_TRUE(ProcessorProbe::referenceStore(rig.proc()).measures().hasSpec);
    EXPECT_EQ(ProcessorProbe::referenceStore(rig.proc()).measures().spec[8], -150.0);
    EXPECT_EQ(ProcessorProbe::referenceStore(rig.proc()).measures().spec[9], kNoMeasurement);
}

TEST(PluginState, CraftedResultValuesAreHeldToWhatTheAnalysisProduces)
{
    struct Case
    {
        const char* attributes;
        double MasterResult::*field; // a result field, or
        double MasterParams::*param; // a params field
        double expected;
    };
    const Case cases[] = {
        {"outGain=\"200\"", nullptr, &MasterParams::outGain, 48.0},
        {"outGain=\"-1e300\"", nullptr, &MasterParams::outGain, -48.0},
        {"ceil=\"100\"", nullptr, &MasterParams::ceil, -0.1}, // the ceiling can not be switched off
        {"ceil=\"-40\"", nullptr, &MasterParams::ceil, -3.0},
        {"inGain=\"nan\"", nullptr, &MasterParams::inGain, 0.0},
        {"inGain=\"1e400\"", nullptr, &MasterParams::inGain, 0.0},
        {"inGain=\"-inf\"", nullptr, &MasterParams::inGain, 0.0},
        {"thr=\"-500\"", nullptr, &MasterParams::thr, -60.0},
        {"lvl=\"-90\"", nullptr, &MasterParams::lvl, -22.0},
        {"glue=\"9\"", nullptr, &MasterParams::glue, 1.0},
        {"width=\"-3\"", nullptr, &MasterParams::width, 0.0},
        {"tone=\"20\"", nullptr, &MasterParams::tone, 1.5},
        {"inPeak=\"1e9\"", &MasterResult::inPeak, nullptr, 4.0},
        {"limGr=\"-5\"", &MasterResult::limGr, nullptr, 0.0},
        {"outLufs=\"nan\"", &MasterResult::outLufs, nullptr, 0.0},
        {"inMaxSt=\"-1e9\"", &MasterResult::inMaxSt, nullptr, -200.0},
        // Not a number as a whole: missing, so the default, never a lenient reading held to the range.
        {"ceil=\"0x1F\"", nullptr, &MasterParams::ceil, -1.0},
        {"outGain=\"9,5\"", nullptr, &MasterParams::outGain, 0.0},
        {"thr=\"\"", nullptr, &MasterParams::thr, 100.0},
        {"lvl=\"1e-320\"", nullptr, &MasterParams::lvl, 100.0},
    };
    ProcessorRig rig;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.attributes);
        restoreText(rig.proc(), resultState(c.attributes));
        const MasterResult r = restoredAsRead(rig.proc()).result;
        EXPECT_EQ(c.field != nullptr ? r.*(c.field) : r.params.*(c.param), c.expected);
    }

    restoreText(rig.proc(),
                resultState("cm=\"99\" subN=\"1\" subHz0=\"1e6\" subThr0=\"nan\" mD=\"80\" mT=\"3\""
                            " uC=\"5\" autoEq=\"40 nan -40\"",
                            "mode=\"master\" ownTarget=\"nan\" scale=\"inf\""));
    const MasterResult r = restoredAsRead(rig.proc()).result;
    EXPECT_EQ(r.params.cm, 4);
    EXPECT_EQ(r.params.subHz[0], 200.0);
    EXPECT_EQ(r.params.subThr[0], 0.0);
    EXPECT_EQ(r.outcome.mD, 14.0);
    EXPECT_EQ(r.outcome.mT, -6.0);
    EXPECT_EQ(r.params.autoEq[0], 6.0);
    EXPECT_EQ(r.params.autoEq[1], 0.0);
    EXPECT_EQ(r.params.autoEq[2], -6.0);
    EXPECT_EQ(rig.proc().ownTarget, -14.0f);
    EXPECT_EQ(rig.proc().scale, 1.0f);
    EXPECT_EQ(restoredAsRead(rig.proc()).settings.ceiling, -0.1);
}

TEST(PluginState, NonNumericParameterValuesFallBackToTheirDefaults)
{
    ProcessorRig rig;
    rig.setParameter("target", -8.0f);
    restoreText(rig.proc(),
                "<VELDRANE><PARAM id=\"target\" value=\"nan\"/><PARAM id=\"width\" value=\"inf\"/>"
                "<PARAM id=\"tone\" value=\"900\"/></VELDRANE>");
    EXPECT_EQ(plain(rig.proc(), "target"), -14.0f);
    EXPECT_EQ(plain(rig.proc(), "width"), 100.0f);
    EXPECT_EQ(plain(rig.proc(), "tone"), 150.0f);
}

TEST(PluginState, ARestoreCancelsTheAnalysisAndDropsTheOldReferenceAudio)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    auto audio = std::make_shared<RefAudio>();
    audio->samples.assign(2000, 1000);
    audio->frames = 1000;
    {
        ProcessorProbe::referenceStore(proc).setPlaybackCopy(audio);
    }
    proc.published.referencePlayable.store(true);
    proc.published.listenReference.store(true);
    proc.published.reevaluationPending.store(true);

    restoreText(proc, "<VELDRANE mode=\"master\"><RESULT outGain=\"1\"/>"
                      "<REF name=\"other.wav\" valid=\"1\" lufs=\"-10\"/></VELDRANE>");
    EXPECT_TRUE(probe(proc).cancelRequested.load());
    EXPECT_FALSE(proc.published.reevaluationPending.load());
    EXPECT_FALSE(proc.published.referencePlayable.load());
    EXPECT_FALSE(proc.published.listenReference.load());
    EXPECT_EQ(audio.use_count(), 1); // the processor let go of it
    EXPECT_EQ(proc.published.refState.load(), static_cast<int32_t>(RefState::loaded));

    // Without "REF" the reference in place stays, audio included; any restore cancels.
    {
        ProcessorProbe::referenceStore(proc).setPlaybackCopy(audio);
    }
    probe(proc).cancelRequested.store(false);
    restoreText(proc, "<VELDRANE/>");
    EXPECT_EQ(audio.use_count(), 2);
    EXPECT_TRUE(probe(proc).cancelRequested.load());
    // Measures that are not valid are no reference: nothing changes.
    restoreText(proc, "<VELDRANE><REF name=\"bad.wav\" valid=\"0\"/></VELDRANE>");
    EXPECT_EQ(audio.use_count(), 2);
    EXPECT_EQ(ProcessorProbe::referenceStore(proc).current().name, "other.wav");
}

TEST(PluginState, TheRestoredResultAndReferenceAreShownToTheEditor)
{
    VeldraneProcessor proc;
    restoreText(proc, "<VELDRANE mode=\"master\"><RESULT outGain=\"1\" outLufs=\"-9.5\" uE=\"0.6\"/>"
                      "<REF name=\"shown.wav\" valid=\"1\" lufs=\"-10\"/></VELDRANE>");
    const std::shared_ptr<const MasterResult> result = proc.published.result.read();
    EXPECT_EQ(result->outLufs, -9.5);
    EXPECT_EQ(result->outLufs, probe(proc).pendingResult.outLufs);
    const std::shared_ptr<const ReferenceSnapshot> reference = proc.published.reference.read();
    EXPECT_EQ(reference->name, "shown.wav");
    EXPECT_EQ(reference->measures.lufs, -10.0);
}

TEST(PluginState, ForeignDamagedAndTruncatedBlobsRestoreNothing)
{
    ProcessorRig source;
    source.setParameter("target", -9.0f);
    source.engageWith(sampleResult());
    setReference(source.proc(), sampleMeasures(), "ref.wav");
    const juce::MemoryBlock good = save(source.proc());

    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    auto untouched = [&]
    {
        return plain(proc, "target") == -14.0f && !probe(proc).pendingAvailable.load() &&
               proc.published.refState.load() == static_cast<int32_t>(RefState::none) && !proc.dark;
    };

    restoreText(proc, "<OTHER dark=\"1\"><PARAM id=\"target\" value=\"-9.0\"/></OTHER>");
    EXPECT_TRUE(untouched());
    proc.setStateInformation(nullptr, 100);
    proc.setStateInformation(good.getData(), -5);
    proc.setStateInformation(good.getData(), 0);
    EXPECT_TRUE(untouched());

    // A blob cut anywhere short of the text it announces (all but its closing zero byte),
    // even just inside the last tags.
    const int size = static_cast<int>(good.getSize());
    for (int cut = 0; cut < size - 1; ++cut)
    {
        proc.setStateInformation(good.getData(), cut);
        ASSERT_TRUE(untouched()) << "cut at " << cut << " of " << size;
    }

    // Random bytes behind a valid header, and random flips in a good blob: no crash, and the
    // processor stays usable.
    std::mt19937 random(12345);
    for (int i = 0; i < 3000; ++i)
    {
        juce::MemoryBlock blob(good);
        auto* bytes = static_cast<uint8_t*>(blob.getData());
        if (i % 2 == 0)
        {
            for (std::size_t k = 8; k < blob.getSize(); ++k)
                bytes[k] = static_cast<uint8_t>(random());
        }
        else
        {
            for (int flips = 0; flips < 4; ++flips)
                bytes[random() % blob.getSize()] = static_cast<uint8_t>(random());
        }
        proc.setStateInformation(blob.getData(), static_cast<int>(random() % (blob.getSize() + 1)));
    }
    rig.prepare(kRate);
    StereoSignal block(4096, 0.1f);
    rig.run(block);
    for (float v : block.left)
        ASSERT_TRUE(std::isfinite(v));
}

namespace
{
// The framework's binary wrapper around a text that need not parse: magic number, the text's
// length with its closing zero, the text.
juce::MemoryBlock wrappedText(const juce::String& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out(block, false);
    out.writeInt(0x21324356);
    out.writeInt(static_cast<int>(text.getNumBytesAsUTF8()) + 1);
    out << text;
    out.writeByte(0);
    return block;
}

juce::String nested(int depth)
{
    const auto count = static_cast<std::size_t>(depth);
    const std::string text = testtext::repeated("<a>", count) + testtext::repeated("</a>", count);
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}
} // namespace

TEST(PluginState, AStateNestedDeeperThanTheFormatRestoresNothing)
{
    // Deep enough to overflow the stack of the framework's recursive parser.
    const juce::String head = "<VELDRANE dark=\"1\" mode=\"master\"><PARAM id=\"target\" value=\"-9.0\"/>"
                              "<RESULT outGain=\"1\"><INM valid=\"1\"/></RESULT>";
    for (const int depth : {40000, 9})
    {
        ProcessorRig rig;
        VeldraneProcessor& proc = rig.proc();
        const juce::MemoryBlock blob = wrappedText(head + nested(depth) + "</VELDRANE>");
        proc.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
        EXPECT_FALSE(proc.dark) << depth;
        EXPECT_FALSE(probe(proc).pendingAvailable.load()) << depth;
        EXPECT_EQ(plain(proc, "target"), -14.0f) << depth;
        EXPECT_EQ(proc.published.masterState.load(), MasterState::idle) << depth;
    }

    // The format's own nesting, and a little more, restores; comments and quoted markup do
    // not count as levels.
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    const juce::MemoryBlock blob =
        wrappedText(head + "<!-- <a><a><a><a><a><a><a><a><a> --><b note=\"<a><a><a><a><a><a><a><a>\">" +
                    nested(6) + "</b></VELDRANE>");
    proc.setStateInformation(blob.getData(), static_cast<int>(blob.getSize()));
    EXPECT_TRUE(proc.dark);
    EXPECT_TRUE(probe(proc).pendingAvailable.load());
    EXPECT_EQ(plain(proc, "target"), -9.0f);
    EXPECT_EQ(proc.published.masterState.load(), MasterState::master);
}

TEST(PluginState, ARestoredResultRestartsTheRecordingOfAnotherSong)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    proc.startRecording();
    StereoSignal other(static_cast<std::size_t>(4.0 * kRate));
    for (std::size_t i = 0; i < other.size(); ++i)
        other.left[i] = other.right[i] = 0.4f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    rig.run(other);
    ASSERT_GT(ProcessorProbe::worker(proc).songRecording().frameCount(), static_cast<uint64_t>(3.0 * kRate));

    juce::MemoryBlock state;
    {
        ProcessorRig source;
        source.engageWith(sampleResult());
        state = save(source.proc());
    }
    proc.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    // The other song's frames are gone at once, before any block, so no job can analyse them.
    EXPECT_EQ(ProcessorProbe::worker(proc).songRecording().frameCount(), 0u);
    rig.runConstant(512, 0.0f);
    EXPECT_EQ(ProcessorProbe::worker(proc).songRecording().frameCount(), 0u);
    EXPECT_EQ(proc.published.recordedSeconds.load(), 0.0f);
    ASSERT_TRUE(proc.published.resultApplied.load());

    // A change now re-evaluates the restored master from its own measures only.
    rig.setParameter("tone", 80.0f);
    ASSERT_TRUE(waitUntil(
        [&] { return !proc.published.reevaluationPending.load() && pending(proc).params.tone == 0.8; }));
    const MasterResult result = pending(proc);
    ASSERT_NEAR(result.params.tone, 0.8, 1e-6);
    EXPECT_FALSE(proc.published.analysisRunning.load());
    EXPECT_EQ(result.secs, sampleResult().secs);
    EXPECT_EQ(result.inLufs, sampleResult().inLufs);
}

TEST(PluginState, ARestoreWithoutAResultDropsTheMasterOfAnotherSong)
{
    // An instance that recorded and mastered its song...
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(kRate);
    proc.startRecording();
    StereoSignal song(static_cast<std::size_t>(4.0 * kRate));
    for (std::size_t i = 0; i < song.size(); ++i)
        song.left[i] = song.right[i] = 0.4f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
    rig.run(song);
    proc.engageMaster();
    ASSERT_TRUE(waitUntil([&] { return proc.published.masterState.load() == MasterState::master; }));
    rig.runConstant(512, 0.0f);
    ASSERT_TRUE(proc.published.resultApplied.load());
    ASSERT_TRUE(proc.published.result.read()->valid);

    // ...given the project of a fresh instance.
    juce::MemoryBlock state;
    {
        ProcessorRig fresh;
        state = save(fresh.proc());
    }
    proc.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(proc.published.masterState.load(), MasterState::idle);
    EXPECT_FALSE(probe(proc).pendingAvailable.load());
    EXPECT_FALSE(proc.published.resultApplied.load());
    EXPECT_FALSE(pending(proc).valid);
    EXPECT_FALSE(probe(proc).activeResult.valid);
    EXPECT_FALSE(proc.published.result.read()->valid);
    EXPECT_EQ(proc.published.resultOutLufs.load(), -200.0f);
    EXPECT_EQ(ProcessorProbe::worker(proc).songRecording().frameCount(), 0u);
    EXPECT_EQ(savedXml(proc)->getChildByName("RESULT"), nullptr);

    // "MASTER" has nothing to engage: a new recording is needed, and the audio passes as in
    // any idle instance, delayed by the latency.
    proc.engageMaster();
    EXPECT_EQ(proc.published.masterState.load(), MasterState::idle);
    StereoSignal block(4096);
    for (std::size_t i = 0; i < block.size(); ++i)
        block.left[i] = block.right[i] = 0.3f * static_cast<float>(std::sin(0.031 * static_cast<double>(i)));
    const StereoSignal input = block;
    rig.run(block);
    const auto latency = static_cast<std::size_t>(proc.getLatencySamples());
    for (std::size_t i = latency; i < block.size(); ++i)
        ASSERT_EQ(block.left[i], input.left[i - latency]) << i;
    EXPECT_EQ(proc.published.recordedSeconds.load(), 0.0f);
}

// The whole saved text of a processor that holds a real analysis of a short generated song,
// matched to a generated reference, with parameters and editor settings off their defaults. The
// golden file was written once from this code: any change of an attribute's name, order or
// number format breaks the projects that hosts have saved.
TEST(PluginState, TheSaveOfAnAnalysedSongIsTheGoldenText)
{
    const juce::File goldenFile(VDR_STATE_GOLDEN);
    ASSERT_TRUE(goldenFile.existsAsFile()) << VDR_STATE_GOLDEN;
    const juce::String golden = goldenFile.loadFileAsString();

    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    // Changed while idle, so no re-evaluation is scheduled that could replace the held result.
    rig.setParameter("target", -11.0f);
    rig.setParameter("charmode", 2.0f);
    rig.setParameter("width", 130.0f);
    rig.setParameter("glue", 1.0f);
    rig.setParameter("refon", 1.0f);
    rig.setParameter("match", 80.0f);

    const testsig::StereoSignal reference = testsig::musicLike(8.0, kRate, testsig::denseStyle());
    SongAnalyzer analyzer(kRate, true);
    analyzer.process(reference.left.data(), reference.right.data(), static_cast<int>(reference.left.size()));
    setReference(proc, analyzer.report(), "dense reference.wav");

    SongRecording song;
    const testsig::StereoSignal music = testsig::musicLike(10.0, kRate, testsig::punchyStyle());
    testrec::fillRecording(song, kRate, music.left, music.right);
    const MasterSettings settings = ProcessorProbe::worker(proc).snapshotSettings();
    // The golden text holds a result of the output stage's sample-peak form.
    const MasterResult result = analyseSong(song, settings, Tuning::samplePeakForm(), nullptr, {});
    ASSERT_TRUE(result.valid);
    {
        std::lock_guard<std::mutex> lock(probe(proc).resultMutex);
        probe(proc).pendingResult = result;
        probe(proc).keptSettings = settings;
    }
    probe(proc).pendingAvailable.store(true);
    proc.published.masterState.store(MasterState::master);
    proc.dark = true;
    proc.scale = 1.25f;
    proc.refView = true;
    proc.wishView = true;
    proc.ownTarget = -10.5f;

    const std::unique_ptr<juce::XmlElement> xml = savedXml(proc);
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->toString(), golden);

    // The golden state restores into a fresh processor, which saves the same text again, but for
    // the wish view: it always opens closed after a restore.
    ProcessorRig other;
    restoreText(other.proc(), golden);
    const std::unique_ptr<juce::XmlElement> again = savedXml(other.proc());
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(golden.indexOf("wishView=\"1\""), golden.lastIndexOf("wishView=\"1\""));
    const juce::String restoredGolden = golden.replace("wishView=\"1\"", "wishView=\"0\"");
    ASSERT_NE(restoredGolden, golden);
    EXPECT_EQ(again->toString(), restoredGolden);
}

} // namespace vdr
