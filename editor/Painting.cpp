/*
 * Draws underlined tab and toggle labels, dashed lines and kerned text for the view painters.
 * drawTab and drawToggle share one helper that sets the colour and font, right-justifies the
 * label, and adds a 1-pixel underline only when the label is selected. drawKernedText sets only
 * the font, and drawDashedLine sets neither colour nor font, so both draw in whatever colour the
 * caller set last.
 */
#include "Painting.h"

namespace vdr
{

namespace
{
void drawUnderlinedLabel(juce::Graphics& g, const vdrui::Palette& palette, const juce::Font& font,
                         const juce::String& label, juce::Rectangle<float> area, bool selected,
                         float underlineDrop, float underlineShortening)
{
    const juce::Colour colour = selected ? palette.fg : palette.fg.withAlpha(0.55f);
    g.setColour(colour);
    g.setFont(font);
    g.drawText(label, area, juce::Justification::centredRight, false);
    if (!selected) return;
    const float w = vdrui::textWidth(font, label);
    // Since the label is right-justified, the underline starts at its measured left edge. It stops
    // underlineShortening short of the area's right edge.
    g.fillRect(area.getRight() - w, area.getCentreY() + underlineDrop, w - underlineShortening, 1.0f);
}
} // namespace

void drawTab(juce::Graphics& g, const vdrui::Palette& palette, const vdrui::Fonts& fonts,
             const juce::String& label, juce::Rectangle<float> area, bool selected)
{
    const juce::Font font = vdrui::regularFont(fonts, 9.0f).withExtraKerningFactor(0.2f);
    drawUnderlinedLabel(g, palette, font, label, area, selected, 6.75f, 1.8f);
}

void drawToggle(juce::Graphics& g, const vdrui::Palette& palette, const vdrui::Fonts& fonts,
                const juce::String& label, juce::Rectangle<float> area, bool selected, float height)
{
    const juce::Font font = vdrui::regularFont(fonts, height).withExtraKerningFactor(0.2f);
    // The underline scales with the height. At 9 this gives the tab's 6.75 and 1.8, and at 11 it
    // gives a drop of 8.25 and a shortening of 2.2.
    drawUnderlinedLabel(g, palette, font, label, area, selected, 0.75f * height, 0.2f * height);
}

void drawDashedLine(juce::Graphics& g, float x1, float y1, float x2, float y2, float dash, float gap,
                    float thickness)
{
    const float dashes[] = {dash, gap};
    // The two-entry pattern alternates dash and gap, starting with a dash at the first point.
    g.drawDashedLine({x1, y1, x2, y2}, dashes, 2, thickness, 0);
}

void drawKernedText(juce::Graphics& g, const juce::Font& font, const juce::String& text,
                    juce::Rectangle<float> area, juce::Justification justification, float kerning)
{
    g.setFont(font.withExtraKerningFactor(kerning));
    g.drawText(text, area, justification, false);
}

} // namespace vdr
