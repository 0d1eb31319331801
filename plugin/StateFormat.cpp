// Saved state: the parameter tree as XML in the framework's binary wrapper, with the editor
// settings as root attributes, the held result as "RESULT" and the reference measures as "REF".
//
// A project file is outside input: every number read back is finite and inside the range the
// analysis can produce, so a crafted or damaged state can neither switch the ceiling off nor
// drive the chain with absurd gains.

#include "StateFormat.h"

#include "Parameters.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vdr
{

namespace stateformat
{
namespace
{
constexpr int kListLength = 10;
// The framework's binary wrapper: this magic number, the text's length, the text.
constexpr juce::uint32 kXmlWrapperMagic = 0x21324356;
// No level of nesting can be deeper than the number of elements the text could open. The format
// writes the root, its twenty parameters, "RESULT" with its two measures and "REF": some
// twenty-five elements; a text that could open more than this is refused before it is parsed.
constexpr int kMaxElements = 256;

// --- before parsing ---------------------------------------------------------------------------

bool startsWith(const char* at, const char* end, const char* word)
{
    for (; *word != 0; ++word, ++at)
        if (at >= end || *at != *word) return false;
    return true;
}

// Finds the end of word from at on; end when it does not occur.
const char* skipPast(const char* at, const char* end, const char* word)
{
    for (; at < end; ++at)
        if (startsWith(at, end, word)) return at + std::strlen(word);
    return end;
}

// Whether no element in the text lies deeper than limit. Errs on the side of counting: every
// markup that is not a closing tag, a comment or a character section counts as an opening
// unless it closes itself.
bool nestingWithin(const char* text, std::size_t length, int limit)
{
    const char* const end = text + length;
    int depth = 0;
    for (const char* at = text; at < end;)
    {
        if (*at != '<')
        {
            ++at;
            continue;
        }
        if (startsWith(at, end, "<!--"))
        {
            at = skipPast(at + 4, end, "-->");
            continue;
        }
        if (startsWith(at, end, "<![CDATA["))
        {
            at = skipPast(at + 9, end, "]]>");
            continue;
        }
        const bool closing = startsWith(at, end, "</");
        // To the end of the tag, stepping over quoted attribute values.
        char quote = 0;
        char last = 0;
        for (++at; at < end; ++at)
        {
            if (quote != 0)
            {
                if (*at == quote) quote = 0;
            }
            else if (*at == '"' || *at == '\'')
                quote = *at;
            else if (*at == '>')
                break;
            else if (*at != ' ' && *at != '\t' && *at != '\r' && *at != '\n')
                last = *at;
        }
        ++at;
        if (closing)
            depth = std::max(0, depth - 1);
        else if (last != '/' && last != '?' && ++depth > limit)
            return false;
    }
    return true;
}

} // namespace

// Whether the text inside the framework's binary wrapper (a magic number, the text's length,
// the text) nests no deeper than limit; data too short to hold a text passes, it gives no tree.
bool wrappedTextWithin(const void* data, int sizeInBytes, int limit)
{
    if (sizeInBytes <= 8) return true;
    const auto announced =
        static_cast<std::size_t>(juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4)));
    const std::size_t length = std::min(announced, static_cast<std::size_t>(sizeInBytes - 8));
    return nestingWithin(static_cast<const char*>(data) + 8, length, limit);
}

namespace
{
bool follows(juce::CharPointer_UTF8 at, const char* word)
{
    return juce::CharacterFunctions::compareUpTo(at, juce::CharPointer_ASCII(word),
                                                 static_cast<int>(std::strlen(word))) == 0;
}

// Skips count characters that satisfy isDigit (at least one, at most limit), then a ';'.
template <typename IsDigit> bool skipNumber(juce::CharPointer_UTF8& at, int limit, IsDigit isDigit)
{
    int count = 0;
    for (; !at.isEmpty() && isDigit(*at); ++at)
        if (++count > limit) return false;
    if (count == 0 || *at != ';') return false;
    ++at;
    return true;
}

// Whether an entity reference (at points past its '&') is one of the five predefined ones or a
// character number; any other name would be looked up in a document type definition.
bool isPlainReference(juce::CharPointer_UTF8& at)
{
    for (const char* name : {"amp;", "lt;", "gt;", "quot;", "apos;"})
        if (follows(at, name))
        {
            at += static_cast<int>(std::strlen(name));
            return true;
        }
    if (*at != '#') return false;
    ++at;
    if (*at == 'x' || *at == 'X')
    {
        ++at;
        return skipNumber(
            at, 8, [](juce::juce_wchar c) { return juce::CharacterFunctions::getHexDigitValue(c) >= 0; });
    }
    return skipNumber(at, 10, [](juce::juce_wchar c) { return c >= '0' && c <= '9'; });
}

} // namespace

// Whether the data is the framework's wrapper around a text that its parser can read without
// harm: the text is all there, declares no document type and no entity, refers to no entity but
// the predefined and numeric ones, and opens few elements. The framework's parser expands
// declared entities recursively without bound and may read the files an external one names.
// Nothing here trusts quotes: the parser carries on after a malformed tag, so a quote that a
// scanner takes for the start of a value can hide markup that the parser reads.
bool isPlainState(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt(data) != kXmlWrapperMagic)
        return false;
    // A wrapper cut short of the length it announces is damaged, even though the framework's
    // lenient reader would still make a tree of what is left.
    const juce::uint32 announced = juce::ByteOrder::littleEndianInt(juce::addBytesToPointer(data, 4));
    if (announced == 0 || announced > static_cast<juce::uint32>(sizeInBytes - 8)) return false;

    // Read as the framework's reader decodes it, so that no byte sequence can decode to markup
    // unseen here.
    const juce::String text =
        juce::String::fromUTF8(static_cast<const char*>(data) + 8, static_cast<int>(announced));
    int elements = 0;
    for (juce::CharPointer_UTF8 at = text.getCharPointer(); !at.isEmpty();)
    {
        const juce::juce_wchar c = at.getAndAdvance();
        if (c == '&')
        {
            if (!isPlainReference(at)) return false;
        }
        else if (c == '<')
        {
            if (*at == '!' && !follows(at, "!--") && !follows(at, "![CDATA[")) return false;
            if (*at != '/' && ++elements > kMaxElements) return false;
        }
    }
    return true;
}

namespace
{
// --- writing ----------------------------------------------------------------------------------

juce::String listText(const std::array<double, 10>& values, int decimals)
{
    juce::StringArray parts;
    for (double v : values)
        parts.add(juce::String(v, decimals));
    return parts.joinIntoString(" ");
}

} // namespace

void writeMeasures(const SongMeasures& m, juce::XmlElement& e)
{
    e.setAttribute("valid", m.valid ? 1 : 0);
    e.setAttribute("lufs", m.lufs);
    e.setAttribute("crest", m.crest);
    e.setAttribute("lra", m.lra);
    e.setAttribute("pump", m.pump);
    e.setAttribute("width", m.width);
    e.setAttribute("asym", m.asym);
    e.setAttribute("secs", m.secs);
    e.setAttribute("loudRms", m.loudRms);
    e.setAttribute("pkSpread", m.pkSpread);
    e.setAttribute("spec", listText(m.spec, 3));
    e.setAttribute("hasSpec", m.hasSpec ? 1 : 0);
}

void writeResult(const MasterResult& r, const MasterSettings& s, juce::XmlElement& e)
{
    const MasterParams& p = r.params;
    e.setAttribute("inGain", p.inGain);
    e.setAttribute("tone", p.tone);
    e.setAttribute("width", p.width);
    e.setAttribute("ai", p.ai ? 1 : 0);
    e.setAttribute("thr", p.thr);
    e.setAttribute("outGain", p.outGain);
    e.setAttribute("ceil", p.ceil);
    e.setAttribute("sag", p.sag ? 1 : 0);
    e.setAttribute("cm", p.cm);
    e.setAttribute("noise", p.noise ? 1 : 0);
    e.setAttribute("glue", p.glue);
    e.setAttribute("prot", p.prot ? 1 : 0);
    e.setAttribute("lvl", p.lvl);
    e.setAttribute("asub", p.asub ? 1 : 0);
    e.setAttribute("clip", p.clip ? 1 : 0);
    const int subN = std::clamp(p.subN, 0, 3);
    e.setAttribute("subN", subN);
    for (int i = 0; i < subN; ++i)
    {
        e.setAttribute("subHz" + juce::String(i), p.subHz[static_cast<std::size_t>(i)]);
        e.setAttribute("subThr" + juce::String(i), p.subThr[static_cast<std::size_t>(i)]);
    }
    e.setAttribute("mD", r.outcome.mD);
    e.setAttribute("mG", r.outcome.mG);
    e.setAttribute("mW", r.outcome.mW);
    e.setAttribute("mT", r.outcome.mT);
    e.setAttribute("mP", r.outcome.mP ? 1 : 0);
    writeMeasures(r.INM, *e.createNewChildElement("INM"));
    writeMeasures(r.OUTM, *e.createNewChildElement("OUTM"));
    e.setAttribute("autoEq", listText(p.autoEq, 4));
    e.setAttribute("spectrum", listText(r.spectrum, 3));
    e.setAttribute("hasSpec", r.hasSpec ? 1 : 0);
    e.setAttribute("inLufs", r.inLufs);
    e.setAttribute("inPeak", r.inPeak);
    e.setAttribute("outLufs", r.outLufs);
    e.setAttribute("outTp", r.outTp);
    e.setAttribute("limGr", r.limGr);
    e.setAttribute("aLufs", r.aLufs);
    e.setAttribute("pkRef", r.pkRef);
    e.setAttribute("secs", r.secs);
    e.setAttribute("tooLoud", r.tooLoud ? 1 : 0);
    e.setAttribute("autoDrive", r.autoDrive ? 1 : 0);
    e.setAttribute("inMaxSt", r.inMaxSt);
    e.setAttribute("uT", s.target);
    e.setAttribute("uC", s.ceiling);
    e.setAttribute("uD", s.density);
    e.setAttribute("uA", s.character ? 1 : 0);
    e.setAttribute("uTo", s.tone);
    e.setAttribute("uE", s.autoeq);
    e.setAttribute("uW", s.width);
    e.setAttribute("uS", s.sag ? 1 : 0);
    e.setAttribute("uSub", s.autosub ? 1 : 0);
}

namespace
{
// --- reading ----------------------------------------------------------------------------------

// A missing or non-finite attribute takes its default; the value is then held to [lo, hi].
double readNumber(const juce::XmlElement& e, const char* name, double fallback, double lo, double hi)
{
    const double v = e.getDoubleAttribute(name, fallback);
    return std::clamp(std::isfinite(v) ? v : fallback, lo, hi);
}

std::array<double, 10> readList(const juce::XmlElement& e, const char* name, double lo, double hi, int& count)
{
    juce::StringArray parts;
    parts.addTokens(e.getStringAttribute(name), " ", "");
    count = parts.size();
    std::array<double, 10> values{};
    for (int i = 0; i < kListLength && i < parts.size(); ++i)
    {
        const double v = parts[i].getDoubleValue();
        values[static_cast<std::size_t>(i)] = std::isfinite(v) ? std::clamp(v, lo, hi) : 0.0;
    }
    return values;
}

} // namespace

// Ranges of what a measurement can hold; the reference's measures feed the matching, the
// others only the display.
SongMeasures readMeasures(const juce::XmlElement& e)
{
    SongMeasures m;
    m.valid = e.getBoolAttribute("valid", false);
    m.lufs = readNumber(e, "lufs", kNoMeasurement, kNoMeasurement, 30.0);
    m.crest = readNumber(e, "crest", 0.0, 0.0, 100.0);
    m.lra = readNumber(e, "lra", 0.0, 0.0, 100.0);
    m.pump = readNumber(e, "pump", 0.0, 0.0, 12.0);
    m.width = readNumber(e, "width", 0.0, 0.0, 100.0);
    m.asym = readNumber(e, "asym", 0.0, 0.0, 100.0);
    m.secs = readNumber(e, "secs", 0.0, 0.0, 1.0e6);
    m.loudRms = readNumber(e, "loudRms", kNoMeasurement, kNoMeasurement, 30.0);
    m.pkSpread = readNumber(e, "pkSpread", 0.0, 0.0, 100.0);
    int count = 0;
    m.spec = readList(e, "spec", kNoMeasurement, 100.0, count); // a band without bins reads kNoMeasurement
    m.hasSpec = e.getBoolAttribute("hasSpec", false) && count >= kListLength;
    return m;
}

void readResult(const juce::XmlElement& e, MasterResult& r, MasterSettings& s)
{
    // The settings first: several result fields default to them.
    s.target = readNumber(e, "uT", -14.0, -24.0, -6.0);
    s.ceiling = readNumber(e, "uC", -1.0, -3.0, -0.1);
    s.density = readNumber(e, "uD", 7.0, 0.0, 12.0);
    s.character = e.getBoolAttribute("uA", true);
    s.tone = readNumber(e, "uTo", 1.0, 0.0, 1.5);
    s.autoeq = readNumber(e, "uE", 0.2, 0.0, 1.0);
    s.width = readNumber(e, "uW", 1.0, 0.0, 2.0);
    s.sag = e.getBoolAttribute("uS", false);
    s.autosub = e.getBoolAttribute("uSub", false);

    MasterParams& p = r.params;
    // inGain brings a song of -69 .. +12 LUFS to -18; thr sits under the peak reference by at
    // most the largest drive, or is off at 100; lvl is target + 2 or off at 100.
    p.inGain = readNumber(e, "inGain", 0.0, -40.0, 51.0);
    p.tone = readNumber(e, "tone", 1.0, 0.0, 1.5);
    p.width = readNumber(e, "width", 1.0, 0.0, 2.0);
    p.ai = e.getBoolAttribute("ai", true);
    p.thr = readNumber(e, "thr", 100.0, -60.0, 100.0);
    p.outGain = readNumber(e, "outGain", 0.0, -48.0, 48.0);
    p.ceil = readNumber(e, "ceil", -1.0, -3.0, -0.1);
    p.sag = e.getBoolAttribute("sag", false);
    p.cm = std::clamp(e.getIntAttribute("cm", 0), 0, 4);
    p.noise = e.getBoolAttribute("noise", false);
    p.glue = readNumber(e, "glue", 0.0, 0.0, 1.0);
    p.prot = e.getBoolAttribute("prot", false);
    p.lvl = readNumber(e, "lvl", 100.0, -22.0, 100.0);
    p.asub = false;
    p.clip = e.getBoolAttribute("clip", true);
    p.subN = std::clamp(e.getIntAttribute("subN", 0), 0, 3);
    for (int i = 0; i < p.subN; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        p.subHz[k] = readNumber(e, ("subHz" + juce::String(i)).toRawUTF8(), 60.0, 20.0, 200.0);
        p.subThr[k] = readNumber(e, ("subThr" + juce::String(i)).toRawUTF8(), 0.0, -120.0, 24.0);
    }

    r.outcome.mD = readNumber(e, "mD", s.density, 0.0, 14.0);
    r.outcome.mG = p.glue;
    r.outcome.mW = readNumber(e, "mW", p.width, 0.0, 2.0);
    r.outcome.mT = readNumber(e, "mT", s.target, -24.0, -6.0);
    r.outcome.mP = p.prot;
    if (const juce::XmlElement* inm = e.getChildByName("INM")) r.INM = readMeasures(*inm);
    if (const juce::XmlElement* outm = e.getChildByName("OUTM")) r.OUTM = readMeasures(*outm);

    int count = 0;
    p.autoEq = readList(e, "autoEq", -6.0, 6.0, count);
    r.spectrum = readList(e, "spectrum", kNoMeasurement, 50.0, count);
    r.hasSpec = e.getBoolAttribute("hasSpec", false);
    r.inLufs = readNumber(e, "inLufs", 0.0, kNoMeasurement, 30.0);
    r.inPeak = readNumber(e, "inPeak", 0.0, 0.0, 4.0);
    r.outLufs = readNumber(e, "outLufs", 0.0, kNoMeasurement, 30.0);
    r.outTp = readNumber(e, "outTp", 0.0, kNoMeasurement, 30.0);
    r.limGr = readNumber(e, "limGr", 0.0, 0.0, 100.0);
    r.aLufs = readNumber(e, "aLufs", 0.0, kNoMeasurement, 30.0);
    r.pkRef = readNumber(e, "pkRef", 0.0, kNoMeasurement, 30.0);
    r.secs = readNumber(e, "secs", 0.0, 0.0, 1.0e6);
    r.tooLoud = e.getBoolAttribute("tooLoud", false);
    r.autoDrive = e.getBoolAttribute("autoDrive", false);
    r.inMaxSt = readNumber(e, "inMaxSt", kNoMeasurement, kNoMeasurement, 30.0);
    r.valid = true;
}

// The parameter tree as the framework will read it: without the result and reference, and
// without values that are not finite numbers (the framework would store a NaN as it is; a
// parameter without a value takes its default).
juce::ValueTree restorableParameters(const juce::XmlElement& root)
{
    juce::XmlElement copy(root);
    copy.deleteAllChildElementsWithTagName(kResultTag);
    copy.deleteAllChildElementsWithTagName(kReferenceTag);
    for (juce::XmlElement* child : copy.getChildIterator())
        if (child->hasAttribute("value") && !std::isfinite(child->getDoubleAttribute("value")))
            child->removeAttribute("value");
    return juce::ValueTree::fromXml(copy);
}

bool hasParameterChild(const juce::XmlElement& root, const char* id)
{
    for (const juce::XmlElement* child : root.getChildIterator())
        if (child->getStringAttribute("id") == id) return true;
    return false;
}
} // namespace stateformat

} // namespace vdr
