#pragma once
// The editor's own look: the two-colour palette, the three compiled-in typefaces, the owner
// interface through which every widget reaches both, and the drawing helpers the painters share.

#include <juce_gui_basics/juce_gui_basics.h>

namespace vdr
{

namespace vdrui
{
struct Palette
{
    juce::Colour bg; // background
    juce::Colour fg; // foreground
};

// Declaration order matters: the typefaces are released thin, light, regular.
struct Fonts
{
    juce::Typeface::Ptr regular; // JetBrains Mono Regular
    juce::Typeface::Ptr light;   // JetBrains Mono ExtraLight
    juce::Typeface::Ptr thin;    // Roboto Mono Thin
};

class Owner
{
  public:
    virtual ~Owner() = default;
    virtual const Palette& palette() const = 0;
    virtual const Fonts& fonts() const = 0;
};

// Creates the three typefaces from the compiled-in font files, in the order regular, light,
// thin. A failure part-way releases what was made (in reverse) and passes the exception on.
void loadFonts(Fonts& fonts);

// Fonts of a kept typeface at a height in logical pixels; kerning is the caller's business.
juce::Font regularFont(const Fonts& fonts, float height);
juce::Font lightFont(const Fonts& fonts, float height);
juce::Font thinFont(const Fonts& fonts, float height);

// Width of text laid out on one line in font, whitespace included.
float textWidth(const juce::Font& font, const juce::String& text);

// A dashed rounded outline of thickness 1, filled in the current colour.
void drawDashedRoundedRect(juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, float dash,
                           float gap);

// The compiled-in font table: data and size by resource name (null and 0 for an unknown, empty
// or null name), and the file name a resource was made from (null when unknown).
const char* resourceByName(const char* name, int& size);
const char* sourceFileNameOf(const char* name);
} // namespace vdrui

} // namespace vdr
