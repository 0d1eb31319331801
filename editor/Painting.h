#pragma once
// Drawing helpers shared by the frame and the three view painters. Coordinates are canvas
// coordinates; text is drawn without ellipsis.

#include "vdrui/Look.h"

namespace vdr
{

// A header or category tab: the label right-justified in area, underlined when selected.
void drawTab(juce::Graphics& g, const vdrui::Palette& palette, const vdrui::Fonts& fonts,
             const juce::String& label, juce::Rectangle<float> area, bool selected);
// The same at a chosen font height, with the underline placed for that height.
void drawToggle(juce::Graphics& g, const vdrui::Palette& palette, const vdrui::Fonts& fonts,
                const juce::String& label, juce::Rectangle<float> area, bool selected, float height);
void drawDashedLine(juce::Graphics& g, float x1, float y1, float x2, float y2, float dash = 4.0f,
                    float gap = 4.0f, float thickness = 1.0f);
void drawKernedText(juce::Graphics& g, const juce::Font& font, const juce::String& text,
                    juce::Rectangle<float> area, juce::Justification justification, float kerning);

} // namespace vdr
