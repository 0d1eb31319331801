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

// Before any parsing: the wrapper holds what it claims, and its text declares no document type or
// entity, uses no entity but the predefined and numeric ones, and cannot open too many elements.
bool isPlainState(const void* data, int sizeInBytes);
// The wrapped text nests no deeper than limit.
bool wrappedTextWithin(const void* data, int sizeInBytes, int limit);

void writeMeasures(const SongMeasures& m, juce::XmlElement& e);
void writeResult(const MasterResult& r, const MasterSettings& s, juce::XmlElement& e);
// Every number read back is finite and inside the range the analysis can produce.
SongMeasures readMeasures(const juce::XmlElement& e);
void readResult(const juce::XmlElement& e, MasterResult& r, MasterSettings& s);

// The parameters of a restored root, without "RESULT", "REF" and values that are not numbers.
juce::ValueTree restorableParameters(const juce::XmlElement& root);
bool hasParameterChild(const juce::XmlElement& root, const char* id);
} // namespace stateformat

} // namespace vdr
