/*
 * Three painted controls drawn from their owner's palette and fonts, which are fetched anew on
 * each paint. PillButton is a pill-shaped button with an optional small icon, and it calls onClick
 * on the press. ValueControl and HSlider each keep a copy of their parameter's value in real
 * units. The attachment callback updates that copy and repaints, and the constructor's initial
 * update fills it in. Drags are wrapped in begin and end gestures. A double-click or a wheel step
 * is sent as one complete gesture.
 */
#include "Widgets.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vdr
{

namespace vdrui
{
namespace
{
// Multiplies the alpha of the pill and of its label and icon when enabled is false.
constexpr float kDimmedAlpha = 0.35f; // a disabled button's pill and label

void drawLabel(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area)
{
    // Left-aligned on one line, without an ellipsis.
    g.drawText(text, area, juce::Justification::centredLeft, false);
}
} // namespace

// --- PillButton -------------------------------------------------------------------------------

PillButton::PillButton(Owner* ownerIn, const juce::String& labelIn, int iconIn)
    : label(labelIn), icon(iconIn), owner(ownerIn)
{
    setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void PillButton::mouseEnter(const juce::MouseEvent&)
{
    hover = true;
    repaint();
}

void PillButton::mouseExit(const juce::MouseEvent&)
{
    hover = false;
    repaint();
}

void PillButton::mouseDown(const juce::MouseEvent&)
{
    // The click fires on the press rather than on release. A disabled button, or one with no
    // handler, does nothing.
    if (onClick && enabled) onClick();
}

void PillButton::paint(juce::Graphics& g)
{
    const Palette& colours = owner->palette();
    const Fonts& typefaces = owner->fonts();
    const juce::Rectangle<float> bounds = getLocalBounds().toFloat();
    const float x = bounds.getX(), y = bounds.getY();
    // The pill is inset by half a pixel and shrunk by one, so its 1-pixel outline lands on pixel
    // centres. The size is clamped at 0 for empty bounds. For example, 100 by 24 bounds give a
    // pill at (0.5, 0.5) of 99 by 23 with a corner of 11.5.
    const float rw = std::max(bounds.getWidth() - 1.0f, 0.0f);
    const float rh = std::max(bounds.getHeight() - 1.0f, 0.0f);
    const juce::Rectangle<float> pill(x + 0.5f, y + 0.5f, rw, rh);
    const float corner = rh / 2.0f;
    const float a = enabled ? 1.0f : kDimmedAlpha;
    const float cx = x + 0.5f + rw / 2.0f;
    const float cy = y + 0.5f + rh / 2.0f;

    juce::Colour ink;
    if (filled)
    {
        g.setColour(colours.fg.withMultipliedAlpha(a));
        g.fillRoundedRectangle(pill, corner);
        // A filled pill takes the foreground colour, and its label and icon are drawn in the
        // background colour.
        ink = colours.bg;
    }
    else
    {
        // The outline is at full strength only while hovered and enabled, and otherwise 85 % of
        // it. A disabled button's outline ends at about 0.35 × 0.85 ≈ 0.30 alpha.
        g.setColour(colours.fg.withMultipliedAlpha(hover && enabled ? a : a * 0.85f));
        if (highlight)
            g.drawRoundedRectangle(pill, corner, 1.2f);
        else
            drawDashedRoundedRect(g, pill, corner, 4.0f, 4.0f);
        ink = colours.fg.withMultipliedAlpha(a);
    }

    g.setColour(ink);
    const juce::Font font = regularFont(typefaces, fontHeight).withExtraKerningFactor(kerning);
    g.setFont(font);
    const float tw = textWidth(font, label);

    // Icon and label are centred as one group. The envelope takes 17 pixels and the other icons
    // 13. With cx = 50, a label 40 wide and a dot, left = 50 − 53 / 2 = 23.5; the dot spans 23.5
    // to 30.5 and the label starts at 36.5.
    const float iconSpace = icon == iconNone ? 0.0f : icon == iconEnvelope ? 17.0f : 13.0f;
    const float left = cx - (iconSpace + tw) / 2.0f;

    switch (icon)
    {
    case iconDot:
        g.fillEllipse(left, cy - 3.5f, 7.0f, 7.0f);
        break;
    case iconPlay:
    {
        juce::Path triangle;
        triangle.addTriangle(left, cy - 4.0f, left, cy + 4.0f, left + 7.0f, cy);
        g.fillPath(triangle);
        break;
    }
    case iconEject:
    {
        juce::Path triangle;
        // Upward triangle with a bar 1.5 below its base.
        triangle.addTriangle(left, cy + 1.0f, left + 8.0f, cy + 1.0f, left + 4.0f, cy - 4.5f);
        g.fillPath(triangle);
        g.fillRect(left, cy + 2.5f, 8.0f, 1.5f);
        break;
    }
    case iconEnvelope:
    {
        juce::Path envelope;
        envelope.addRoundedRectangle(left, cy - 4.0f, 11.0f, 8.0f, 1.0f);
        // The flap: two lines from the top corners meeting near the middle.
        envelope.startNewSubPath(left + 0.4f, cy - 3.6f);
        envelope.lineTo(left + 5.5f, cy + 0.4f);
        envelope.lineTo(left + 10.6f, cy - 3.6f);
        g.strokePath(envelope, juce::PathStrokeType(1.0f));
        break;
    }
    default:
        break; // unknown codes keep their space empty
    }

    // The label box is 8 pixels wider than the measured text, leaving slack so the label is not
    // cut off.
    drawLabel(g, label, {left + iconSpace, y + 0.5f, tw + 8.0f, rh});
}

// --- ValueControl -----------------------------------------------------------------------------

ValueControl::ValueControl(Owner* ownerIn, juce::RangedAudioParameter* parameterIn,
                           const juce::String& labelIn, std::function<juce::String(float)> valueTextIn)
    : owner(ownerIn), parameter(parameterIn), attachment(*parameterIn,
                                                         [this](float newValue)
                                                         {
                                                             // The callback stores the parameter's value in real
                                                             // units and repaints; the initial update below fills
                                                             // it in at construction.
                                                             value = newValue;
                                                             repaint();
                                                         }),
      label(labelIn), valueText(std::move(valueTextIn))
{
    attachment.sendInitialUpdate();
    setMouseCursor(juce::MouseCursor::UpDownResizeCursor);
}

void ValueControl::mouseDown(const juce::MouseEvent&)
{
    // The start is kept normalised, so that drag distances add to it in 0..1 units.
    dragStartValue = parameter->convertTo0to1(value);
    dragging = true;
    // This gesture stays open until mouseUp ends it; every drag step in between is sent as part of
    // it.
    attachment.beginGesture();
    repaint();
}

void ValueControl::mouseDrag(const juce::MouseEvent& e)
{
    // Shift applies the slow rate to the whole distance from the press, not just from the
    // moment it was pressed, so the value jumps back towards the start when Shift goes down.
    const int d = e.getDistanceFromDragStartX() - e.getDistanceFromDragStartY();
    // d grows for drags to the right or upward. A drag 30 right and 10 up gives d = 30 − (−10) =
    // 40, so from 0.5 the normalised value becomes 0.5 + 40 / pixelsPerRange, clamped to 0..1.
    const float pixelsPerRange = e.mods.isShiftDown() ? kSlowDragPixelsPerRange : kDragPixelsPerRange;
    const float n = juce::jlimit(0.0f, 1.0f, dragStartValue + static_cast<float>(d) / pixelsPerRange);
    attachment.setValueAsPartOfGesture(parameter->convertFrom0to1(n));
}

void ValueControl::mouseUp(const juce::MouseEvent&)
{
    dragging = false;
    attachment.endGesture();
    repaint();
}

void ValueControl::mouseDoubleClick(const juce::MouseEvent&)
{
    // getDefaultValue is normalised, so it is converted back to real units before it is sent.
    attachment.setValueAsCompleteGesture(parameter->convertFrom0to1(parameter->getDefaultValue()));
}

void ValueControl::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // A zero deltaY counts as a step down, and a reversed wheel flips the direction.
    float direction = wheel.deltaY > 0.0f ? 1.0f : -1.0f;
    if (wheel.isReversed) direction = -direction;
    const juce::NormalisableRange<float>& range = parameter->getNormalisableRange();
    // A continuous range (interval 0) steps by kWheelStep in normalised space.
    if (!(range.interval > 0.0f))
    {
        const float n = juce::jlimit(0.0f, 1.0f, parameter->convertTo0to1(value) + direction * kWheelStep);
        attachment.setValueAsCompleteGesture(parameter->convertFrom0to1(n));
        return;
    }
    // A stepped range moves by kWheelStep of its span, rounded to whole intervals and at least
    // one. With Shift it moves exactly one interval. For -24..-6 in steps of 0.1 the span is 180
    // intervals, so a step moves by round(kWheelStep × 180) of them.
    const float intervals =
        e.mods.isShiftDown()
            ? 1.0f
            : std::max(1.0f, std::round(kWheelStep * (range.end - range.start) / range.interval));
    const float next = juce::jlimit(range.start, range.end, value + direction * intervals * range.interval);
    // The step is taken in real units from the kept value, clamped to the range and snapped onto a
    // legal value.
    attachment.setValueAsCompleteGesture(range.snapToLegalValue(next));
}

void ValueControl::paint(juce::Graphics& g)
{
    const Palette& colours = owner->palette();
    const Fonts& typefaces = owner->fonts();
    const juce::Rectangle<float> bounds = getLocalBounds().toFloat();
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();
    // A label row at most 14 high, a value row at most 22 high from what remains, and the track 6
    // pixels below them. A height of 50 gives rows of 14 and 22 and puts the track at y + 42.
    const float lh = std::min(h, 14.0f);
    const float vh = std::min(h - lh, 22.0f);
    const float yl = y + lh + vh + 6.0f;

    g.setColour(colours.fg.withAlpha(0.55f));
    g.setFont(regularFont(typefaces, 8.5f).withExtraKerningFactor(0.18f));
    drawLabel(g, label, {x, y, w, lh});

    g.setColour(colours.fg);
    g.setFont(lightFont(typefaces, 15.0f));
    drawLabel(g, valueText(value), {x, y + lh, w, vh});

    g.setColour(colours.fg.withAlpha(0.35f));
    const float dashes[] = {2.0f, 3.0f};
    g.drawDashedLine({x, yl, x + w, yl}, dashes, 2, 1.0f, 0);

    g.setColour(colours.fg);
    const float t = parameter->convertTo0to1(value);
    // The solid part runs along the dashed track in proportion to the normalised value, and it
    // thickens from 1.5 to 2 while a drag is running.
    g.fillRect(x, yl - 0.75f, w * t, dragging ? 2.0f : 1.5f);
}

// --- HSlider ----------------------------------------------------------------------------------

HSlider::HSlider(Owner* ownerIn, juce::RangedAudioParameter* parameterIn)
    : owner(ownerIn), parameter(parameterIn), attachment(*parameterIn,
                                                         [this](float newValue)
                                                         {
                                                             value = newValue;
                                                             repaint();
                                                         })
{
    attachment.sendInitialUpdate();
    setMouseCursor(juce::MouseCursor::LeftRightResizeCursor);
}

void HSlider::setValueFromX(float x)
{
    // A zero width is treated as 1 so that the division below stays finite.
    const float w = getWidth() > 0 ? static_cast<float>(getWidth()) : 1.0f;
    // Positions left of the slider or past its right edge clamp to the range's ends.
    const float n = juce::jlimit(0.0f, 1.0f, x / w);
    attachment.setValueAsPartOfGesture(parameter->convertFrom0to1(n));
}

void HSlider::mouseDown(const juce::MouseEvent& e)
{
    // A press opens the gesture and at once jumps the value to the pressed point; drags continue
    // it and mouseUp closes it.
    attachment.beginGesture();
    setValueFromX(e.position.x);
}

void HSlider::mouseDrag(const juce::MouseEvent& e)
{
    setValueFromX(e.position.x);
}

void HSlider::mouseUp(const juce::MouseEvent&)
{
    attachment.endGesture();
}

void HSlider::mouseDoubleClick(const juce::MouseEvent&)
{
    attachment.setValueAsCompleteGesture(parameter->convertFrom0to1(parameter->getDefaultValue()));
}

void HSlider::paint(juce::Graphics& g)
{
    const Palette& colours = owner->palette();
    const juce::Rectangle<float> bounds = getLocalBounds().toFloat();
    const float x = bounds.getX(), w = bounds.getWidth();
    const float t = parameter->convertTo0to1(value);
    const float cy = bounds.getY() + bounds.getHeight() / 2.0f;

    g.setColour(colours.fg.withAlpha(0.5f));
    // A faint full-width line is drawn first, and the value's part of it is then drawn thicker at
    // full strength.
    g.fillRect(x, cy - 0.5f, w, 1.0f);
    g.setColour(colours.fg);
    g.fillRect(x, cy - 0.75f, w * t, 1.5f);
    // The 3-pixel thumb moves over 0..w−3, so it stays inside the bounds. With w = 200 and t = 0.5
    // it starts at x + 98.5.
    g.fillRect(x + (w - 3.0f) * t, cy - 8.0f, 3.0f, 16.0f);
}
} // namespace vdrui

} // namespace vdr
