#include "Parameters.h"

#include "Common.h"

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

std::unique_ptr<juce::RangedAudioParameter> makeParameter(const vdrparam::Spec& s)
{
    const juce::ParameterID id{s.id, s.version};
    switch (s.kind)
    {
    case vdrparam::Kind::number:
        return std::make_unique<juce::AudioParameterFloat>(
            id, s.name,
            juce::NormalisableRange<float>(static_cast<float>(s.start), static_cast<float>(s.end),
                                           static_cast<float>(s.interval), 1.0f),
            static_cast<float>(s.defaultValue), floatAttributes(s.decimals, s.suffix));
    case vdrparam::Kind::toggle:
        return std::make_unique<Switch>(id, s.name, s.defaultValue > 0.5);
    case vdrparam::Kind::choice:
        break;
    }
    juce::StringArray items;
    for (int i = 0; i < s.itemCount; ++i)
        items.add(s.items[i]);
    return std::make_unique<juce::AudioParameterChoice>(id, s.name, items, static_cast<int>(s.defaultValue));
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> p;
    for (const vdrparam::Spec& s : vdrparam::kTable)
        p.push_back(makeParameter(s));
    return {p.begin(), p.end()};
}

namespace
{
constexpr double kOnAbove = 0.5; // a switch's plain value above this is on
}

bool isOn(const juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    return parameters.getRawParameterValue(id)->load() > kOnAbove;
}

void storeSetting(const vdrparam::Spec& spec, double plainValue, MasterSettings& settings)
{
    if (spec.numberField != nullptr) settings.*spec.numberField = plainValue / spec.perUnit;
    if (spec.switchField != nullptr) settings.*spec.switchField = plainValue > kOnAbove;
    if (spec.choiceField != nullptr) settings.*spec.choiceField = static_cast<int32_t>(nearest(plainValue));
}

} // namespace vdr
