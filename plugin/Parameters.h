#pragma once
// The 20 host-automatable parameters. Every reader addresses them by these ID strings.

#include <juce_audio_processors/juce_audio_processors.h>

namespace vdr
{

namespace vdrparam
{
// IDs in the order the host lists the parameters.
inline constexpr const char* target = "target";
inline constexpr const char* ceiling = "ceiling";
inline constexpr const char* density = "density";
inline constexpr const char* character = "character";
inline constexpr const char* sag = "sag";
inline constexpr const char* charmode = "charmode";
inline constexpr const char* noise = "noise";
inline constexpr const char* glue = "glue";
inline constexpr const char* autosub = "autosub";
inline constexpr const char* refon = "refon";
inline constexpr const char* match = "match";
inline constexpr const char* ref_bal = "ref_bal";
inline constexpr const char* ref_den = "ref_den";
inline constexpr const char* ref_pump = "ref_pump";
inline constexpr const char* ref_wid = "ref_wid";
inline constexpr const char* ref_phase = "ref_phase";
inline constexpr const char* ref_loud = "ref_loud";
inline constexpr const char* tone = "tone";
inline constexpr const char* autoeq = "autoeq";
inline constexpr const char* width = "width";

inline constexpr int count = 20;
} // namespace vdrparam

// Value text of a float parameter: the plain value with a fixed number of decimals, then the
// unit suffix. maximumLength is the host's limit and is not applied.
juce::String valueToText(float value, int maximumLength, int decimals, const juce::String& suffix);

// Default float attributes with valueToText bound to decimals and suffix; the unit label stays
// empty because the suffix is already part of the text.
juce::AudioParameterFloatAttributes floatAttributes(int decimals, const juce::String& suffix);

juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

} // namespace vdr
