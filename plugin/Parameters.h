#pragma once
// The 20 host-automatable parameters, one row each in kTable: the layout, the settings snapshot,
// the state restore, the editor and the command take their facts from it. Every reader addresses
// them by these ID strings.

#include "AnalysisRecords.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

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

enum class Kind
{
    number, // juce::AudioParameterFloat, linear
    toggle, // a switch: on above 0.5
    choice  // juce::AudioParameterChoice: the item index
};

// Everything known about one parameter, a row of kTable written with the names of its fields; a
// field a row leaves out keeps the value below (a switch's range 0..1 in steps of 1 among them).
// The settings snapshot fills the MasterSettings field named here: a number's plain value divided
// by perUnit (100 for a percentage that the record holds as a fraction), a switch's on, a
// choice's nearest index. No field: the snapshot leaves the record's own value.
struct Spec
{
    const char* id = "";
    const char* name = ""; // shown to the host
    Kind kind = Kind::number;
    int version = 1;
    // Plain values; a switch 0..1, a choice its item indices.
    double start = 0.0;
    double end = 1.0;
    double interval = 1.0;
    double defaultValue = 0.0; // a switch: 1 on
    int decimals = 0;          // a number's value text: decimals, then the suffix
    const char* suffix = "";   // also its unit
    const char* const* items = nullptr;
    int itemCount = 0;
    double perUnit = 1.0;
    double MasterSettings::*numberField = nullptr;
    bool MasterSettings::*switchField = nullptr; // a switch's, or a two-item choice's: the second item
    int32_t MasterSettings::*choiceField = nullptr;

    // The plain range in the MasterSettings field's unit.
    constexpr double settingLow() const { return start / perUnit; }
    constexpr double settingHigh() const { return end / perUnit; }
};

inline constexpr const char* kCharacterItems[] = {"CLEAN", "AI"};
inline constexpr const char* kCharacterModeItems[] = {"OFF", "TAPE", "CASSETTE", "SAMPLER", "VINYL"};

// The parameters in the order the host lists them. "character" is a two-item choice that the
// record reads as a switch; "autosub" is registered and saved, but the resonance finder is never
// asked for from the plug-in.
inline constexpr Spec kTable[] = {
    {.id = target,
     .name = "Target",
     .kind = Kind::number,
     .version = 1,
     .start = -24.0,
     .end = -6.0,
     .interval = 0.1,
     .defaultValue = -14.0,
     .decimals = 1,
     .suffix = " LUFS",
     .numberField = &MasterSettings::target},
    {.id = ceiling,
     .name = "Ceiling",
     .kind = Kind::number,
     .version = 1,
     .start = -3.0,
     .end = -0.1,
     .interval = 0.1,
     .defaultValue = -1.0,
     .decimals = 1,
     .suffix = " dBTP",
     .numberField = &MasterSettings::ceiling},
    {.id = density,
     .name = "Density",
     .kind = Kind::number,
     .version = 1,
     .start = 0.0,
     .end = 12.0,
     .interval = 0.1,
     .defaultValue = 7.0,
     .decimals = 1,
     .suffix = " dB",
     .numberField = &MasterSettings::density},
    {.id = character,
     .name = "Character",
     .kind = Kind::choice,
     .version = 1,
     .end = 1.0,
     .defaultValue = 1.0,
     .items = kCharacterItems,
     .itemCount = 2,
     .switchField = &MasterSettings::character},
    {.id = sag,
     .name = "Sag",
     .kind = Kind::toggle,
     .version = 1,
     .defaultValue = 0.0,
     .switchField = &MasterSettings::sag},
    {.id = charmode,
     .name = "Character Mode",
     .kind = Kind::choice,
     .version = 2,
     .end = 4.0,
     .defaultValue = 0.0,
     .items = kCharacterModeItems,
     .itemCount = 5,
     .choiceField = &MasterSettings::charmode},
    {.id = noise,
     .name = "Noise",
     .kind = Kind::toggle,
     .version = 2,
     .defaultValue = 0.0,
     .switchField = &MasterSettings::noise},
    {.id = glue,
     .name = "Glue",
     .kind = Kind::toggle,
     .version = 2,
     .defaultValue = 0.0,
     .switchField = &MasterSettings::glue},
    {.id = autosub, .name = "Auto Sub", .kind = Kind::toggle, .version = 3, .defaultValue = 1.0},
    {.id = refon,
     .name = "Reference Match",
     .kind = Kind::toggle,
     .version = 2,
     .defaultValue = 0.0,
     .switchField = &MasterSettings::refon},
    {.id = match,
     .name = "Match",
     .kind = Kind::number,
     .version = 2,
     .start = 0.0,
     .end = 100.0,
     .interval = 1.0,
     .defaultValue = 70.0,
     .decimals = 0,
     .suffix = " %",
     .perUnit = 100.0,
     .numberField = &MasterSettings::match},
    {.id = ref_bal,
     .name = "Match Balance",
     .kind = Kind::toggle,
     .version = 2,
     .defaultValue = 1.0,
     .switchField = &MasterSettings::ref_bal},
    {.id = ref_den,
     .name = "Match Density",
     .kind = Kind::toggle,
     .version = 2,
     .defaultValue = 1.0,
     .switchField = &MasterSettings::ref_den},
    {.id = ref_pump,
     .name = "Match Pump",
     .kind = Kind::toggle,
     .version = 2,
     .defaultValue = 1.0,
     .switchField = &MasterSettings::ref_pump},
    {.id = ref_wid,
     .name = "Match Width",
     .kind = Kind::toggle,
     .version = 2,
     .defaultValue = 1.0,
     .switchField = &MasterSettings::ref_wid},
    {.id = ref_phase,
     .name = "Match Phase",
     .kind = Kind::toggle,
     .version = 2,
     .defaultValue = 0.0,
     .switchField = &MasterSettings::ref_phase},
    {.id = ref_loud,
     .name = "Loudness Like Reference",
     .kind = Kind::toggle,
     .version = 2,
     .defaultValue = 0.0,
     .switchField = &MasterSettings::ref_loud},
    {.id = tone,
     .name = "Tone",
     .kind = Kind::number,
     .version = 1,
     .start = 0.0,
     .end = 150.0,
     .interval = 1.0,
     .defaultValue = 100.0,
     .decimals = 0,
     .suffix = " %",
     .perUnit = 100.0,
     .numberField = &MasterSettings::tone},
    {.id = autoeq,
     .name = "Auto EQ",
     .kind = Kind::number,
     .version = 1,
     .start = 0.0,
     .end = 100.0,
     .interval = 1.0,
     .defaultValue = 60.0,
     .decimals = 0,
     .suffix = " %",
     .perUnit = 100.0,
     .numberField = &MasterSettings::autoeq},
    {.id = width,
     .name = "Width",
     .kind = Kind::number,
     .version = 1,
     .start = 0.0,
     .end = 200.0,
     .interval = 1.0,
     .defaultValue = 100.0,
     .decimals = 0,
     .suffix = " %",
     .perUnit = 100.0,
     .numberField = &MasterSettings::width},
};
static_assert(std::size(kTable) == count);

// What a row of each kind must hold beyond its names: a switch spans 0..1 in steps of 1, a
// choice its items' indices, and a row fills at most the MasterSettings field of its kind.
constexpr bool wellFormed(const Spec& s)
{
    const bool indices = s.start == 0.0 && s.interval == 1.0 && s.perUnit == 1.0 && s.decimals == 0 &&
                         s.numberField == nullptr;
    switch (s.kind)
    {
    case Kind::number:
        return s.start < s.end && s.interval > 0.0 && s.itemCount == 0 && s.switchField == nullptr &&
               s.choiceField == nullptr;
    case Kind::toggle:
        return indices && s.end == 1.0 && s.itemCount == 0 && s.choiceField == nullptr;
    case Kind::choice:
        return indices && s.itemCount > 0 && s.end == s.itemCount - 1 &&
               (s.switchField == nullptr || (s.itemCount == 2 && s.choiceField == nullptr));
    }
    return false;
}
constexpr bool allWellFormed()
{
    for (const Spec& s : kTable)
        if (!wellFormed(s)) return false;
    return true;
}
static_assert(allWellFormed());

// Reached only for an ID that no row holds: a call to this function is no constant expression,
// so a row looked up at compile time by an unknown ID does not build.
[[noreturn]] inline void noParameterHasThisId(const char* id)
{
    throw std::invalid_argument(std::string("no parameter has the ID ") + id);
}

// The row of id; the table holds every ID above. Evaluated at compile time (the callers' constexpr
// rows), an unknown ID fails to build.
constexpr const Spec& spec(const char* id)
{
    for (const Spec& s : kTable)
        if (std::string_view(s.id) == id) return s;
    noParameterHasThisId(id);
}
} // namespace vdrparam

// Value text of a float parameter: the plain value with a fixed number of decimals, then the
// unit suffix. maximumLength is the host's limit and is not applied.
juce::String valueToText(float value, int maximumLength, int decimals, const juce::String& suffix);

// Default float attributes with valueToText bound to decimals and suffix; the unit label stays
// empty because the suffix is already part of the text.
juce::AudioParameterFloatAttributes floatAttributes(int decimals, const juce::String& suffix);

juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

// Whether a switch is on (or a two-item choice on its second item): its plain value above 0.5.
bool isOn(const juce::AudioProcessorValueTreeState& parameters, const char* id);

// Stores a parameter's plain value in its MasterSettings field (see vdrparam::Spec).
void storeSetting(const vdrparam::Spec& spec, double plainValue, MasterSettings& settings);

} // namespace vdr
