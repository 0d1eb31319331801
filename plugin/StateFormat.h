#pragma once
// The saved state's format: the parameter tree as XML in the framework's binary wrapper, with the
// editor settings as root attributes, the held result as "RESULT" and the reference measures as
// "REF". VeldraneProcessor's getStateInformation and setStateInformation write and read it
// through these functions.

#include "AnalysisRecords.h"
#include "SongMeasures.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vdr
{

namespace stateformat
{
constexpr const char* kResultTag = "RESULT";
constexpr const char* kReferenceTag = "REF";
// The format nests the root, "RESULT" and its measures: three levels. The framework's parser
// recurses once per level, so a crafted state nested tens of thousands deep would overflow the
// stack; anything deeper than this is refused before it is parsed.
constexpr int kMaxNesting = 8;
// A state that holds a result with its three sub-bass bands and a reference whose file name takes
// the most room a name can (255 bytes, each written as a character reference) is 3.5 KB of text,
// a real analysis with a reference 2.6 KB; a text beyond this is refused before it is parsed.
constexpr juce::uint32 kMaxStateBytes = 64 * 1024;

// Before any parsing: the wrapper holds what it claims, its text is no longer than
// kMaxStateBytes, is valid UTF-8, holds no NUL, declares no document type or entity, uses no
// entity but the predefined ones and numbers of characters, and holds no more elements,
// attributes and references than a state can.
bool isPlainState(const void* data, int sizeInBytes);
// The wrapped text nests no deeper than limit.
bool wrappedTextWithin(const void* data, int sizeInBytes, int limit);

// The mode and the editor's settings, the root's attributes.
struct RootSettings
{
    bool master = false; // "mode": the master state, or analysing
    bool dark = false;
    double scale = 1.0;
    bool refView = false;
    bool wishView = false; // written; always read as closed
    double ownTarget = -14.0;
};

// Each element's attributes are listed once, for the writer and the reader alike. Every number
// read back is a number as a whole (else it takes its default), finite and inside the range the
// analysis or the parameter can hold.
void writeRoot(RootSettings root, juce::XmlElement& e);
RootSettings readRoot(const juce::XmlElement& e);
void writeResult(MasterResult r, MasterSettings s, juce::XmlElement& e);
void readResult(const juce::XmlElement& e, MasterResult& r, MasterSettings& s);
// Whether a result made from the settings kept plays what the settings now show, as far as a
// save can tell: kept holds now's settings, and the chain settings that follow straight from the
// settings (the rules' followSettings on the result's own decisions) are the result's, both as a
// save writes them (so a parameter's float and its saved text count as one value).
bool resultPlaysSettings(const MasterResult& r, const MasterSettings& kept, const MasterSettings& now);
void writeReference(juce::String name, SongMeasures m, juce::XmlElement& e);
SongMeasures readReference(const juce::XmlElement& e, juce::String& name);

// The known parameters of a restored root with their values, when those are numbers; nothing
// else of the root.
juce::ValueTree restorableParameters(const juce::XmlElement& root);
bool hasParameterChild(const juce::XmlElement& root, const char* id);
} // namespace stateformat

} // namespace vdr
