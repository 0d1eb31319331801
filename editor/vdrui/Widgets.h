#pragma once
// The editor's three widgets. They keep no colours or fonts of their own: every paint asks the
// owner for both. All value changes go through a ParameterAttachment, so the host sees gestures.

#include "Look.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace vdr
{

namespace vdrui
{
// Icon codes of PillButton.
enum PillIcon
{
    iconNone = 0,
    iconDot = 1,
    iconPlay = 2,
    iconEject = 3,
    iconEnvelope = 4
};

// A pill-shaped push button that acts on the press.
class PillButton : public juce::Component
{
  public:
    PillButton(Owner* owner, const juce::String& label, int icon);
    ~PillButton() override = default;

    void mouseEnter(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseDown(const juce::MouseEvent&) override;
    void paint(juce::Graphics& g) override;

    std::function<void()> onClick;
    bool filled = false;
    bool enabled = true; // the widget's own flag; Component::setEnabled is not used
    bool highlight = false;
    juce::String label;
    int icon = iconNone;
    float fontHeight = 10.0f;
    float kerning = 0.28f;
    Owner* owner;
    bool hover = false;
};

// A labelled parameter value with a bar: drag (right and up raise it), wheel, double-click.
class ValueControl : public juce::Component
{
  public:
    ValueControl(Owner* owner, juce::RangedAudioParameter* parameter, const juce::String& label,
                 std::function<juce::String(float)> valueText);
    ~ValueControl() override = default;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;

    static constexpr float kDragPixelsPerRange = 240.0f;      // px for the whole range
    static constexpr float kSlowDragPixelsPerRange = 1200.0f; // px with Shift held
    // A wheel notch: about this much of the normalised range, in whole intervals of the
    // parameter and at least one (the range snaps anything smaller back); one interval with Shift.
    static constexpr float kWheelStep = 0.01f;

    Owner* owner;
    juce::RangedAudioParameter* parameter;
    juce::ParameterAttachment attachment;
    juce::String label;
    std::function<juce::String(float)> valueText;
    float value = 0.0f;          // in the parameter's own units
    float dragStartValue = 0.0f; // normalised
    bool dragging = false;
};

// A thin horizontal parameter slider; a click jumps to the pointer.
class HSlider : public juce::Component
{
  public:
    HSlider(Owner* owner, juce::RangedAudioParameter* parameter);
    ~HSlider() override = default;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;

    void setValueFromX(float x);

    Owner* owner;
    juce::RangedAudioParameter* parameter;
    juce::ParameterAttachment attachment;
    float value = 0.0f; // in the parameter's own units
};
} // namespace vdrui

} // namespace vdr
