// Saved state: the parameter tree as XML in the framework's binary wrapper, with the editor
// settings as root attributes, the held result as "RESULT" and the reference measures as "REF".
//
// A project file is outside input: every number read back is finite and inside the range the
// analysis can produce, so a crafted or damaged state can neither switch the ceiling off nor
// drive the chain with absurd gains.

#include "StateFormat.h"

#include "MasteringRules.h"
#include "Parameters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>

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
// The format writes some 140 attributes and no character references but those of the reference
// song's file name (at most 255 bytes, each written as one reference at most); a text with more
// of either than these is not a state.
constexpr int kMaxAttributes = 1024;
constexpr int kMaxReferences = 1024;
// The largest number the framework's UTF-8 decoder makes of four bytes.
constexpr juce::uint32 kLastDecodedCharacter = 0x3FFFFF;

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
// The length of the UTF-8 sequence that starts at at (a character of U+0001 to U+10FFFF, neither
// overlong nor a surrogate), 0 when none does: the framework's decoder reads what is not UTF-8
// inconsistently, and its string functions then step past the ends of their buffers.
std::size_t utf8SequenceAt(const unsigned char* at, const unsigned char* end)
{
    const unsigned char lead = *at;
    if (lead >= 0x01 && lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // overlong below U+0800
        if (lead == 0xED) high = 0x9F; // the surrogates U+D800 to U+DFFF
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        if (lead == 0xF0) low = 0x90;  // overlong below U+10000
        if (lead == 0xF4) high = 0x8F; // above U+10FFFF
    }
    else
        return 0;
    if (static_cast<std::size_t>(end - at) < length || at[1] < low || at[1] > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (at[k] < 0x80 || at[k] > 0xBF) return 0;
    return length;
}

bool startsWithBytes(const unsigned char* at, const unsigned char* end, const char* word)
{
    return startsWith(reinterpret_cast<const char*>(at), reinterpret_cast<const char*>(end), word);
}

// Whether the entity reference that at points into (past its '&') is one of the five predefined
// ones or the number of a character from 1 to 0x3FFFFF, and steps past it. Any other name would
// be looked up in a document type definition. The numbers are those a save can write: the
// framework writes every character of a text as a number but ASCII, and its decoder makes a
// surrogate or a number up to 0x3FFFFF of a file name's bytes that are not UTF-8, so a reference
// song named so must still restore. Each such number becomes a whole sequence of lead and
// continuation bytes in the parsed text, which the framework's string functions step over as one.
bool isPlainReference(const unsigned char*& at, const unsigned char* end)
{
    for (const char* name : {"amp;", "lt;", "gt;", "quot;", "apos;"})
        if (startsWithBytes(at, end, name))
        {
            at += std::strlen(name);
            return true;
        }
    if (at == end || *at != '#') return false;
    ++at;
    const bool hexadecimal = at < end && (*at == 'x' || *at == 'X');
    if (hexadecimal) ++at;
    const unsigned char* const digits = at;
    while (at < end && at - digits <= 8 && *at != ';')
        ++at;
    if (at == end || *at != ';' || at == digits) return false;
    juce::uint32 code = 0;
    const auto [stop, error] =
        std::from_chars(reinterpret_cast<const char*>(digits), reinterpret_cast<const char*>(at), code,
                        hexadecimal ? 16 : 10);
    if (error != std::errc() || stop != reinterpret_cast<const char*>(at)) return false;
    ++at;
    return code >= 1 && code <= kLastDecodedCharacter;
}

} // namespace

// Whether the data is the framework's wrapper around a text that its parser can read without
// harm: the text is all there, no larger than a state can be, valid UTF-8, declares no document
// type and no entity, refers to no entity but the predefined and numeric ones, and holds few
// elements, attributes and references. The framework's parser expands declared entities
// recursively without bound and may read the files an external one names; it pools every
// attribute name it reads in a sorted list, and appends each character a reference stands for to
// its text one at a time, both at a cost that grows with the square of their number.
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
    if (announced > kMaxStateBytes) return false;
    // The framework's reader ends the text at a NUL: what follows would be left unseen here and
    // unread there, and the state would restore as defaults.
    // A writer may count the closing NUL in, or several: only NULs may follow the first one.
    const auto* const text = static_cast<const unsigned char*>(juce::addBytesToPointer(data, 8));
    const unsigned char* end = text + announced;
    if (const void* nul = std::memchr(text, 0, announced))
    {
        for (const auto* at = static_cast<const unsigned char*>(nul); at < end; ++at)
            if (*at != 0) return false;
        end = static_cast<const unsigned char*>(nul);
    }

    int elements = 0, attributes = 0, references = 0;
    for (const unsigned char* at = text; at < end;)
    {
        const unsigned char c = *at;
        const std::size_t length = utf8SequenceAt(at, end);
        if (length == 0) return false;
        at += length;
        if (c == '&')
        {
            if (++references > kMaxReferences || !isPlainReference(at, end)) return false;
        }
        else if (c == '<')
        {
            if (at < end && *at == '!' && !startsWithBytes(at, end, "!--") &&
                !startsWithBytes(at, end, "![CDATA["))
                return false;
            // The declaration a save writes first is the only processing instruction a state
            // holds; the framework's parser loops for ever on one followed by text in an element.
            if (at < end && *at == '?' && at - 1 != text) return false;
            if ((at == end || *at != '/') && ++elements > kMaxElements) return false;
        }
        // Every attribute the parser reads has one; more may stand in values, comments or text.
        else if (c == '=' && ++attributes > kMaxAttributes)
            return false;
    }
    return true;
}

namespace
{
// --- numbers ----------------------------------------------------------------------------------

// A number as a whole, as the framework writes it: an optional minus, digits with an optional
// point, an optional exponent, and nothing else (no space, plus, comma or hexadecimal). Its
// value is finite and does not underflow: "1e-320" is a subnormal and "1e-400" nothing at all,
// which the C library reports as out of range, and no save ever writes them. "-0" is a whole
// number, zero.
std::optional<double> parseDecimal(const char* begin, const char* end)
{
    double v = 0.0;
    const auto [stop, error] = std::from_chars(begin, end, v, std::chars_format::general);
    if (error != std::errc() || stop != end || !std::isfinite(v)) return std::nullopt;
    if (v != 0.0 && std::abs(v) < std::numeric_limits<double>::min()) return std::nullopt;
    if (v == 0.0)
        for (const char* at = begin; at < end && *at != 'e' && *at != 'E'; ++at)
            if (*at >= '1' && *at <= '9') return std::nullopt;
    return v;
}

std::optional<double> parseDecimal(const juce::String& text)
{
    const char* const begin = text.toRawUTF8();
    return parseDecimal(begin, begin + text.getNumBytesAsUTF8());
}

std::optional<int32_t> parseInteger(const juce::String& text)
{
    const char* const begin = text.toRawUTF8();
    const char* const end = begin + text.getNumBytesAsUTF8();
    int32_t v = 0;
    const auto [stop, error] = std::from_chars(begin, end, v);
    if (error != std::errc() || stop != end) return std::nullopt;
    return v;
}

// --- the fields -------------------------------------------------------------------------------
//
// Each element's attributes are listed once, in write order, by a function that hands every
// field to an Io: the Writer sets the attribute, the Reader reads it back with its default and
// range. An element's children are written apart from its attributes, so where a child stands
// in the list does not change the text.

struct Writer
{
    juce::XmlElement& e;

    void number(const char* name, double& v, double /*fallback*/, double /*lo*/, double /*hi*/)
    {
        e.setAttribute(name, v);
    }
    void number(const juce::String& name, double& v, double fallback, double lo, double hi)
    {
        number(name.toRawUTF8(), v, fallback, lo, hi);
    }
    void integer(const char* name, int32_t& v, int32_t /*fallback*/, int32_t lo, int32_t hi)
    {
        v = std::clamp(v, lo, hi);
        e.setAttribute(name, v);
    }
    void flag(const char* name, bool& v, bool /*fallback*/) { e.setAttribute(name, v ? 1 : 0); }
    void text(const char* name, juce::String& v) { e.setAttribute(name, v); }
    // Written from the record, never read back: the reader takes readAs.
    template <typename T> void writtenOnly(const char* name, T& v, T /*readAs*/)
    {
        if constexpr (std::is_same_v<T, bool>)
            flag(name, v, false);
        else
            e.setAttribute(name, v);
    }
    int list(const char* name, std::array<double, kListLength>& values, int decimals, double /*lo*/,
             double /*hi*/)
    {
        juce::StringArray parts;
        for (double v : values)
            parts.add(juce::String(v, decimals));
        e.setAttribute(name, parts.joinIntoString(" "));
        return kListLength;
    }
    void measures(const char* tag, SongMeasures& m);
};

struct Reader
{
    const juce::XmlElement& e;

    // A missing attribute, or one that is not a number as a whole, takes its default; a number
    // is then held to [lo, hi].
    void number(const char* name, double& v, double fallback, double lo, double hi)
    {
        const std::optional<double> read =
            e.hasAttribute(name) ? parseDecimal(e.getStringAttribute(name)) : std::nullopt;
        v = std::clamp(read.value_or(fallback), lo, hi);
    }
    void number(const juce::String& name, double& v, double fallback, double lo, double hi)
    {
        number(name.toRawUTF8(), v, fallback, lo, hi);
    }
    void integer(const char* name, int32_t& v, int32_t fallback, int32_t lo, int32_t hi)
    {
        const std::optional<int32_t> read =
            e.hasAttribute(name) ? parseInteger(e.getStringAttribute(name)) : std::nullopt;
        v = std::clamp(read.value_or(fallback), lo, hi);
    }
    void flag(const char* name, bool& v, bool fallback) { v = e.getBoolAttribute(name, fallback); }
    void text(const char* name, juce::String& v) { v = e.getStringAttribute(name); }
    template <typename T> void writtenOnly(const char* /*name*/, T& v, T readAs) { v = readAs; }
    // Value i is the i-th of the texts between single spaces (two spaces in a row hold an empty
    // one); a missing one, or one that is not a number, reads 0. Returns how many texts there
    // were.
    int list(const char* name, std::array<double, kListLength>& values, int /*decimals*/, double lo,
             double hi)
    {
        // Split on the bytes: a space is one byte in UTF-8 and never part of another character.
        const juce::String text = e.getStringAttribute(name);
        const char* at = text.toRawUTF8();
        const char* const end = at + text.getNumBytesAsUTF8();
        values = {};
        if (at == end) return 0;
        int count = 0;
        for (;; ++count)
        {
            const char* const stop = std::find(at, end, ' ');
            if (count < kListLength)
                values[static_cast<std::size_t>(count)] =
                    std::clamp(parseDecimal(at, stop).value_or(0.0), lo, hi);
            if (stop == end) return count + 1;
            at = stop + 1;
        }
    }
    void measures(const char* tag, SongMeasures& m);
};

// Ranges of what a measurement can hold; the reference's measures feed the matching, the
// others only the display.
template <typename Io> void measureFields(Io& io, SongMeasures& m)
{
    io.flag("valid", m.valid, false);
    io.number("lufs", m.lufs, kNoMeasurement, kNoMeasurement, 30.0);
    io.number("crest", m.crest, 0.0, 0.0, 100.0);
    io.number("lra", m.lra, 0.0, 0.0, 100.0);
    io.number("pump", m.pump, 0.0, 0.0, 12.0);
    io.number("width", m.width, 0.0, 0.0, 100.0);
    io.number("asym", m.asym, 0.0, 0.0, 100.0);
    io.number("secs", m.secs, 0.0, 0.0, 1.0e6);
    io.number("loudRms", m.loudRms, kNoMeasurement, kNoMeasurement, 30.0);
    io.number("pkSpread", m.pkSpread, 0.0, 0.0, 100.0);
    // A band without bins holds kNoMeasurement.
    const int bands = io.list("spec", m.spec, 3, kNoMeasurement, 100.0);
    io.flag("hasSpec", m.hasSpec, false);
    m.hasSpec = m.hasSpec && bands >= kListLength;
}

void Writer::measures(const char* tag, SongMeasures& m)
{
    Writer child{*e.createNewChildElement(tag)};
    measureFields(child, m);
}

void Reader::measures(const char* tag, SongMeasures& m)
{
    if (const juce::XmlElement* element = e.getChildByName(tag))
    {
        Reader child{*element};
        measureFields(child, m);
    }
}

// The user's settings that produced the result, in the record's units; the ranges are the
// parameters'.
template <typename Io> void settingFields(Io& io, MasterSettings& s)
{
    const auto setting = [&io, &s](const char* name, const char* id)
    {
        const vdrparam::Spec& p = vdrparam::spec(id);
        io.number(name, s.*p.numberField, MasterSettings{}.*p.numberField, p.settingLow(), p.settingHigh());
    };
    setting("uT", vdrparam::target);
    setting("uC", vdrparam::ceiling);
    setting("uD", vdrparam::density);
    io.flag("uA", s.character, true);
    setting("uTo", vdrparam::tone);
    setting("uE", vdrparam::autoeq);
    setting("uW", vdrparam::width);
    io.flag("uS", s.sag, false);
    io.flag("uSub", s.autosub, false);
}

// Read after settingFields: several result fields default to the settings.
template <typename Io> void resultFields(Io& io, MasterResult& r, const MasterSettings& s)
{
    const vdrparam::Spec& target = vdrparam::spec(vdrparam::target);
    const vdrparam::Spec& ceiling = vdrparam::spec(vdrparam::ceiling);
    const vdrparam::Spec& tone = vdrparam::spec(vdrparam::tone);
    const vdrparam::Spec& width = vdrparam::spec(vdrparam::width);
    MasterParams& p = r.params;
    // inGain brings a song of -69 .. +12 LUFS to -18; thr sits under the peak reference by at
    // most the largest drive, or is off at 100; lvl is target + 2 or off at 100.
    io.number("inGain", p.inGain, 0.0, -40.0, 51.0);
    io.number("tone", p.tone, 1.0, tone.settingLow(), tone.settingHigh());
    io.number("width", p.width, 1.0, width.settingLow(), width.settingHigh());
    io.flag("ai", p.ai, true);
    io.number("thr", p.thr, 100.0, -60.0, 100.0);
    io.number("outGain", p.outGain, 0.0, -48.0, 48.0);
    io.number("ceil", p.ceil, -1.0, ceiling.settingLow(), ceiling.settingHigh());
    io.flag("sag", p.sag, false);
    io.integer("cm", p.cm, 0, 0, static_cast<int32_t>(vdrparam::spec(vdrparam::charmode).end));
    io.flag("noise", p.noise, false);
    io.number("glue", p.glue, 0.0, 0.0, 1.0);
    io.flag("prot", p.prot, false);
    io.number("lvl", p.lvl, 100.0, -22.0, 100.0);
    io.writtenOnly("asub", p.asub, false);
    io.flag("clip", p.clip, true);
    io.integer("subN", p.subN, 0, 0, 3);
    for (int i = 0; i < p.subN; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        io.number("subHz" + juce::String(i), p.subHz[k], 60.0, 20.0, 200.0);
        io.number("subThr" + juce::String(i), p.subThr[k], 0.0, -120.0, 24.0);
    }
    io.number("mD", r.outcome.mD, s.density, 0.0, 14.0);
    io.writtenOnly("mG", r.outcome.mG, p.glue);
    io.number("mW", r.outcome.mW, p.width, width.settingLow(), width.settingHigh());
    io.number("mT", r.outcome.mT, s.target, target.settingLow(), target.settingHigh());
    io.writtenOnly("mP", r.outcome.mP, p.prot);
    io.measures("INM", r.INM);
    io.measures("OUTM", r.OUTM);
    io.list("autoEq", p.autoEq, 4, -6.0, 6.0);
    io.list("spectrum", r.spectrum, 3, kNoMeasurement, 50.0);
    io.flag("hasSpec", r.hasSpec, false);
    io.number("inLufs", r.inLufs, 0.0, kNoMeasurement, 30.0);
    io.number("inPeak", r.inPeak, 0.0, 0.0, 4.0);
    io.number("outLufs", r.outLufs, 0.0, kNoMeasurement, 30.0);
    io.number("outTp", r.outTp, 0.0, kNoMeasurement, 30.0);
    io.number("limGr", r.limGr, 0.0, 0.0, 100.0);
    io.number("aLufs", r.aLufs, 0.0, kNoMeasurement, 30.0);
    io.number("pkRef", r.pkRef, 0.0, kNoMeasurement, 30.0);
    io.number("secs", r.secs, 0.0, 0.0, 1.0e6);
    io.flag("tooLoud", r.tooLoud, false);
    io.flag("autoDrive", r.autoDrive, false);
    io.number("inMaxSt", r.inMaxSt, kNoMeasurement, kNoMeasurement, 30.0);
}

// The reference song's file name, then its measures.
template <typename Io> void referenceFields(Io& io, juce::String& name, SongMeasures& m)
{
    io.text("name", name);
    measureFields(io, m);
}

// The editor's settings and the mode, on the root.
template <typename Io> void rootFields(Io& io, RootSettings& root)
{
    const vdrparam::Spec& target = vdrparam::spec(vdrparam::target);
    juce::String mode = root.master ? "master" : "idle";
    io.text("mode", mode);
    root.master = mode == "master";
    io.flag("dark", root.dark, false);
    io.number("scale", root.scale, 1.0, -std::numeric_limits<float>::max(),
              std::numeric_limits<float>::max());
    io.flag("refView", root.refView, false);
    io.writtenOnly("wishView", root.wishView, false); // the wish view always opens closed
    io.number("ownTarget", root.ownTarget, target.defaultValue, target.start, target.end);
}

} // namespace

void writeRoot(RootSettings root, juce::XmlElement& e)
{
    Writer io{e};
    rootFields(io, root);
}

RootSettings readRoot(const juce::XmlElement& e)
{
    RootSettings root;
    Reader io{e};
    rootFields(io, root);
    return root;
}

void writeReference(juce::String name, SongMeasures m, juce::XmlElement& e)
{
    Writer io{e};
    referenceFields(io, name, m);
}

void writeResult(MasterResult r, MasterSettings s, juce::XmlElement& e)
{
    Writer io{e};
    resultFields(io, r, s);
    settingFields(io, s);
}

bool resultPlaysSettings(const MasterResult& r, const MasterSettings& kept, const MasterSettings& now)
{
    MasterResult followed = r;
    // Without a spectrum no equaliser is designed, so no rate is needed.
    followSettings(followed.params, now, r.outcome, 0.0, nullptr);
    juce::XmlElement asKept(kResultTag), asShown(kResultTag);
    writeResult(r, kept, asKept);
    writeResult(followed, now, asShown);
    return asKept.isEquivalentTo(&asShown, false);
}

SongMeasures readReference(const juce::XmlElement& e, juce::String& name)
{
    SongMeasures m;
    Reader io{e};
    referenceFields(io, name, m);
    return m;
}

void readResult(const juce::XmlElement& e, MasterResult& r, MasterSettings& s)
{
    Reader io{e};
    settingFields(io, s);
    resultFields(io, r, s);
    r.valid = true;
}

// The parameter tree as the framework will read it: the root and, for each known parameter, the
// last element with its ID (the framework's own rule) in its place, with that ID and its value
// when the value is a number as a whole. Nothing else of the saved root comes in: whatever a
// state carries besides is dropped, so the next save costs what a fresh one does. A parameter
// without a value takes its default.
juce::ValueTree restorableParameters(const juce::XmlElement& root)
{
    static const juce::Identifier kId("id"), kValue("value");
    std::array<const juce::XmlElement*, vdrparam::count> last{};
    const auto rowOf = [](const juce::XmlElement& child) -> int
    {
        if (child.hasTagName(kResultTag) || child.hasTagName(kReferenceTag)) return -1;
        const juce::String id = child.getStringAttribute(kId);
        for (int i = 0; i < vdrparam::count; ++i)
            if (id == vdrparam::kTable[i].id) return i;
        return -1;
    };
    for (const juce::XmlElement* child : root.getChildIterator())
        if (const int row = rowOf(*child); row >= 0) last[static_cast<std::size_t>(row)] = child;

    juce::ValueTree tree(root.getTagName());
    for (const juce::XmlElement* child : root.getChildIterator())
    {
        const int row = rowOf(*child);
        if (row < 0 || last[static_cast<std::size_t>(row)] != child) continue;
        juce::ValueTree parameter(child->getTagName());
        parameter.setProperty(kId, vdrparam::kTable[row].id, nullptr);
        // Kept as the text it was: the framework saves it back unchanged while it still holds.
        const juce::String value = child->getStringAttribute(kValue);
        if (parseDecimal(value)) parameter.setProperty(kValue, value, nullptr);
        tree.appendChild(parameter, nullptr);
    }
    return tree;
}

bool hasParameterChild(const juce::XmlElement& root, const char* id)
{
    for (const juce::XmlElement* child : root.getChildIterator())
        if (child->getStringAttribute("id") == id) return true;
    return false;
}
} // namespace stateformat

} // namespace vdr
