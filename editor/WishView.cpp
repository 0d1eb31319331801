// The wish view: categories, the frame round the wish text, the e-mail line, counter, footer.

#include "VeldraneEditor.h"

#include "Painting.h"
#include "ViewLayout.h"
#include "WishSubmission.h"

namespace vdr
{

namespace
{
// Index i names tab i, and the selected tab is the one whose label string equals wishCategory, so
// these strings are also the category values.
const char* const kCategories[] = {"FEATURE", "SOUND", "WORKFLOW", "BUG"};
}

// Each paint measures the four tab labels, lays the tabs out from those widths and stores their
// hit areas in hitAreas.categories, so the stored areas always match the tabs last drawn.
void VeldraneEditor::paintWishView(juce::Graphics& g)
{
    const vdrui::Palette& c = colours;
    const juce::Font small = vdrui::regularFont(fontSet, 7.5f);

    g.setColour(c.fg.withAlpha(0.55f));
    drawKernedText(g, small, "ABOUT", {20.0f, 52.0f, 60.0f, 30.0f}, juce::Justification::centredLeft, 0.16f);

    // The widths are measured in the 9-pixel regular font with extra kerning 0.2, and
    // layoutCategories places the tabs from these widths.
    const juce::Font tabFont = vdrui::regularFont(fontSet, 9.0f).withExtraKerningFactor(0.2f);
    std::array<float, 4> widths{};
    for (std::size_t i = 0; i < widths.size(); ++i)
        widths[i] = vdrui::textWidth(tabFont, kCategories[i]);
    const CategoryTabs tabs = layoutCategories(widths);
    for (std::size_t i = 0; i < widths.size(); ++i)
    {
        hitAreas.categories[i] = tabs.hitAreas[i];
        // If wishCategory equals none of the four labels, no tab is drawn as selected.
        drawTab(g, c, fontSet, kCategories[i], tabs.labelAreas[i], wishCategory == kCategories[i]);
    }

    g.setColour(c.fg.withAlpha(0.55f));
    drawKernedText(g, small, "WHAT SHOULD VELDRANE LEARN NEXT?", {360.0f, 52.0f, 300.0f, 30.0f},
                   juce::Justification::centredRight, 0.16f);
    g.setColour(c.fg);
    // The half-pixel origin puts the 1-pixel dashed frame on pixel centres, so it spans x 20.5 to
    // 659.5, inside the 20..660 column the other rows use.
    vdrui::drawDashedRoundedRect(g, {20.5f, 86.5f, 639.0f, 207.0f}, 9.0f, 4.0f, 4.0f);

    g.setColour(c.fg.withAlpha(0.55f));
    drawKernedText(g, small, "E-MAIL - OPTIONAL", {20.0f, 300.0f, 116.0f, 22.0f},
                   juce::Justification::centredLeft, 0.16f);
    // The underline is taken from the e-mail editor's current bounds, so moving that editor moves
    // its line with it.
    const juce::Rectangle<float> email = emailEditor.getBounds().toFloat();
    g.setColour(c.fg);
    drawDashedLine(g, email.getX(), email.getBottom(), email.getRight(), email.getBottom());

    g.setColour(c.fg.withAlpha(0.5f));
    // The counter is rebuilt from the wish editor's text on every paint, so it shows whatever the
    // text was at the last repaint.
    drawKernedText(g, vdrui::regularFont(fontSet, 7.0f), wishCounterText(wishEditor.getText()),
                   {596.0f, 300.0f, 64.0f, 22.0f}, juce::Justification::centredRight, 0.14f);
    g.setColour(c.fg);
    drawDashedLine(g, 20.0f, 334.0f, 660.0f, 334.0f);

    g.setColour(c.fg.withAlpha(0.6f));
    // The left footer is chosen from the operating system type read at run time; the right one
    // shows the build's wish contact address.
    drawKernedText(g, small, footerLeftText(juce::SystemStats::getOperatingSystemType()),
                   {20.0f, 340.0f, 400.0f, 30.0f}, juce::Justification::centredLeft, 0.14f);
    drawKernedText(g, small, footerRightText(wishContactAddress()), {420.0f, 340.0f, 240.0f, 30.0f},
                   juce::Justification::centredRight, 0.14f);
}

} // namespace vdr
