#pragma once
// The 20 host-automatable parameters, one row each in kTable: the layout, the settings snapshot,
// the state restore, the editor and the command take their facts from it. Every reader addresses
// them by these ID strings.

#include "AnalysisRecords.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <iterator>
#include <string_view>
#include <type_traits>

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

// Everything known about one parameter. The settings snapshot fills the MasterSettings field
// named here: a number's plain value divided by perUnit (100 for a percentage that the record
// holds as a fraction), a switch's on, a choice's nearest index. No field: the snapshot leaves
// the record's own value.
struct Spec
{
    const char* id;
    const char* name; // shown to the host
    Kind kind;
    int version;
    double start, end, interval; // plain values; a switch 0..1, a choice its item indices
    double defaultValue;
    int decimals;       // a number's value text: decimals, then the suffix
    const char* suffix; // also its unit
    const char* const* items;
    int itemCount;
    double perUnit;
    double MasterSettings::*numberField;
    bool MasterSettings::*switchField;
    int32_t MasterSettings::*choiceField;

    // The plain range in the MasterSettings field's unit.
    constexpr double settingLow() const { return start / perUnit; }
    constexpr double settingHigh() const { return end / perUnit; }
};

constexpr Spec number(const char* id, const char* name, int version, double start, double end,
                      double interval, double defaultValue, int decimals, const char* suffix,
                      double MasterSettings::*field, double perUnit = 1.0)
{
    return {id,       name,   Kind::number, version, start,   end,   interval, defaultValue,
            decimals, suffix, nullptr,      0,       perUnit, field, nullptr,  nullptr};
}

constexpr Spec toggle(const char* id, const char* name, int version, bool defaultValue,
                      bool MasterSettings::*field)
{
    return {id, name, Kind::toggle, version, 0.0, 1.0,     1.0,   defaultValue ? 1.0 : 0.0,
            0,  "",   nullptr,      0,       1.0, nullptr, field, nullptr};
}

// A choice whose record field is its index, or, for two items, whether the second is chosen.
template <int N, typename Field>
constexpr Spec choice(const char* id, const char* name, int version, const char* const (&items)[N],
                      int defaultIndex, Field MasterSettings::*field)
{
    Spec s{id,
           name,
           Kind::choice,
           version,
           0.0,
           static_cast<double>(N - 1),
           1.0,
           static_cast<double>(defaultIndex),
           0,
           "",
           items,
           N,
           1.0,
           nullptr,
           nullptr,
           nullptr};
    if constexpr (std::is_same_v<Field, bool>)
        s.switchField = field;
    else
        s.choiceField = field;
    return s;
}

inline constexpr const char* kCharacterItems[] = {"CLEAN", "AI"};
inline constexpr const char* kCharacterModeItems[] = {"OFF", "TAPE", "CASSETTE", "SAMPLER", "VINYL"};

// The parameters in the order the host lists them. "character" is a two-item choice that the
// record reads as a switch; "autosub" is registered and saved, but the resonance finder is never
// asked for from the plug-in.
inline constexpr Spec kTable[] = {
    number(target, "Target", 1, -24.0, -6.0, 0.1, -14.0, 1, " LUFS", &MasterSettings::target),
    number(ceiling, "Ceiling", 1, -3.0, -0.1, 0.1, -1.0, 1, " dBTP", &MasterSettings::ceiling),
    number(density, "Density", 1, 0.0, 12.0, 0.1, 7.0, 1, " dB", &MasterSettings::density),
    choice(character, "Character", 1, kCharacterItems, 1, &MasterSettings::character),
    toggle(sag, "Sag", 1, false, &MasterSettings::sag),
    choice(charmode, "Character Mode", 2, kCharacterModeItems, 0, &MasterSettings::charmode),
    toggle(noise, "Noise", 2, false, &MasterSettings::noise),
    toggle(glue, "Glue", 2, false, &MasterSettings::glue),
    toggle(autosub, "Auto Sub", 3, true, nullptr),
    toggle(refon, "Reference Match", 2, false, &MasterSettings::refon),
    number(match, "Match", 2, 0.0, 100.0, 1.0, 70.0, 0, " %", &MasterSettings::match, 100.0),
    toggle(ref_bal, "Match Balance", 2, true, &MasterSettings::ref_bal),
    toggle(ref_den, "Match Density", 2, true, &MasterSettings::ref_den),
    toggle(ref_pump, "Match Pump", 2, true, &MasterSettings::ref_pump),
    toggle(ref_wid, "Match Width", 2, true, &MasterSettings::ref_wid),
    toggle(ref_phase, "Match Phase", 2, false, &MasterSettings::ref_phase),
    toggle(ref_loud, "Loudness Like Reference", 2, false, &MasterSettings::ref_loud),
    number(tone, "Tone", 1, 0.0, 150.0, 1.0, 100.0, 0, " %", &MasterSettings::tone, 100.0),
    number(autoeq, "Auto EQ", 1, 0.0, 100.0, 1.0, 60.0, 0, " %", &MasterSettings::autoeq, 100.0),
    number(width, "Width", 1, 0.0, 200.0, 1.0, 100.0, 0, " %", &MasterSettings::width, 100.0),
};
static_assert(std::size(kTable) == count);

// The row of id; the table holds every ID above, so a caller that names one of them gets its row.
constexpr const Spec& spec(const char* id)
{
    for (const Spec& s : kTable)
        if (std::string_view(s.id) == id) return s;
    return kTable[0]; // unreachable for the IDs above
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
