#include "Parameters.h"

#include <memory>
#include <vector>

namespace vdr
{

juce::String valueToText(float value, int /*maximumLength*/, int decimals, const juce::String& suffix)
{
    // With no decimals the framework's plain number format is used: these parameters step in
    // whole numbers, so it prints the integer.
    const juce::String number = decimals > 0 ? juce::String(value, decimals) : juce::String(value);
    return number + suffix;
}

juce::AudioParameterFloatAttributes floatAttributes(int decimals, const juce::String& suffix)
{
    return juce::AudioParameterFloatAttributes().withStringFromValueFunction(
        [decimals, suffix](float value, int maximumLength)
        { return valueToText(value, maximumLength, decimals, suffix); });
}

namespace
{
using Parameters = std::vector<std::unique_ptr<juce::RangedAudioParameter>>;

void addFloat(Parameters& out, const char* id, int version, const char* name, float start, float end,
              float interval, float defaultValue, int decimals, const char* suffix)
{
    out.push_back(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{id, version}, name, juce::NormalisableRange<float>(start, end, interval, 1.0f),
        defaultValue, floatAttributes(decimals, suffix)));
}

// The framework's switch keeps any value a host sends (0.5866) and reads it as on from 0.5; it
// reads back as the 0 or 1 it means, as a two-item choice does. Nothing that reads it as on or
// off, nor the saved value, changes.
class Switch final : public juce::AudioParameterBool
{
  public:
    using juce::AudioParameterBool::AudioParameterBool;

  private:
    float getValue() const override { return get() ? 1.0f : 0.0f; }
};

void addSwitch(Parameters& out, const char* id, int version, const char* name, bool defaultValue)
{
    out.push_back(std::make_unique<Switch>(juce::ParameterID{id, version}, name, defaultValue));
}

void addChoice(Parameters& out, const char* id, int version, const char* name, const juce::StringArray& items,
               int defaultIndex)
{
    out.push_back(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{id, version}, name, items,
                                                               defaultIndex));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    using namespace vdrparam;
    Parameters p;
    addFloat(p, target, 1, "Target", -24.0f, -6.0f, 0.1f, -14.0f, 1, " LUFS");
    addFloat(p, ceiling, 1, "Ceiling", -3.0f, -0.1f, 0.1f, -1.0f, 1, " dBTP");
    addFloat(p, density, 1, "Density", 0.0f, 12.0f, 0.1f, 7.0f, 1, " dB");
    addChoice(p, character, 1, "Character", {"CLEAN", "AI"}, 1);
    addSwitch(p, sag, 1, "Sag", false);
    addChoice(p, charmode, 2, "Character Mode", {"OFF", "TAPE", "CASSETTE", "SAMPLER", "VINYL"}, 0);
    addSwitch(p, noise, 2, "Noise", false);
    addSwitch(p, glue, 2, "Glue", false);
    addSwitch(p, autosub, 3, "Auto Sub", true);
    addSwitch(p, refon, 2, "Reference Match", false);
    addFloat(p, match, 2, "Match", 0.0f, 100.0f, 1.0f, 70.0f, 0, " %");
    addSwitch(p, ref_bal, 2, "Match Balance", true);
    addSwitch(p, ref_den, 2, "Match Density", true);
    addSwitch(p, ref_pump, 2, "Match Pump", true);
    addSwitch(p, ref_wid, 2, "Match Width", true);
    addSwitch(p, ref_phase, 2, "Match Phase", false);
    addSwitch(p, ref_loud, 2, "Loudness Like Reference", false);
    addFloat(p, tone, 1, "Tone", 0.0f, 150.0f, 1.0f, 100.0f, 0, " %");
    addFloat(p, autoeq, 1, "Auto EQ", 0.0f, 100.0f, 1.0f, 60.0f, 0, " %");
    addFloat(p, width, 1, "Width", 0.0f, 200.0f, 1.0f, 100.0f, 0, " %");
    return {p.begin(), p.end()};
}

} // namespace vdr
