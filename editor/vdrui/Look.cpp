/*
 * Builds the three typefaces from the font data compiled into VdrFonts, makes fonts of a chosen
 * height from them, measures text and draws dashed rounded outlines for the painters. The font
 * helpers only read the typeface pointers that loadFonts stored in the Fonts record they are
 * given. The last two functions look up the generated resource table by name.
 */
#include "Look.h"

#include "VdrFonts.h"

#include <cstring>

namespace vdr
{

namespace vdrui
{
void loadFonts(Fonts& fonts)
{
    try
    {
        fonts.regular = juce::Typeface::createSystemTypefaceFor(VdrFonts::JetBrainsMonoRegular_ttf,
                                                                VdrFonts::JetBrainsMonoRegular_ttfSize);
        fonts.light = juce::Typeface::createSystemTypefaceFor(VdrFonts::JetBrainsMonoExtraLight_ttf,
                                                              VdrFonts::JetBrainsMonoExtraLight_ttfSize);
        fonts.thin = juce::Typeface::createSystemTypefaceFor(VdrFonts::RobotoMonoThin_ttf,
                                                             VdrFonts::RobotoMonoThin_ttfSize);
    }
    catch (...)
    {
        // All three pointers are reset, including any that held typefaces before this call, so
        // after a throw the record holds no typeface at all rather than a mix of old and new.
        fonts.thin = nullptr;
        fonts.light = nullptr;
        fonts.regular = nullptr;
        throw;
    }
}

namespace
{
juce::Font fontOf(const juce::Typeface::Ptr& typeface, float height)
{
#if JUCE_MAJOR_VERSION >= 8
    // With JUCE 8 the font is built through FontOptions.
    return juce::Font(juce::FontOptions(typeface).withHeight(height));
#else
    // JUCE 7 has no FontOptions; a font made from the typeface and given a height is the same.
    return juce::Font(typeface).withHeight(height);
#endif
}
} // namespace

juce::Font regularFont(const Fonts& fonts, float height)
{
    return fontOf(fonts.regular, height);
}
juce::Font lightFont(const Fonts& fonts, float height)
{
    return fontOf(fonts.light, height);
}
juce::Font thinFont(const Fonts& fonts, float height)
{
    return fontOf(fonts.thin, height);
}

float textWidth(const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(font, text, 0.0f, 0.0f);
    // The width comes from the laid-out glyphs' bounding box with whitespace counted, so trailing
    // spaces add to it.
    return glyphs.getBoundingBox(0, -1, true).getWidth();
}

void drawDashedRoundedRect(juce::Graphics& g, juce::Rectangle<float> area, float cornerSize, float dash,
                           float gap)
{
    juce::Path outline;
    outline.addRoundedRectangle(area, cornerSize);
    // One dash followed by one gap, repeated along the rounded outline; butt caps end each dash
    // square at its length.
    const float dashes[] = {dash, gap};
    juce::Path dashed;
    juce::PathStrokeType(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
        .createDashedStroke(dashed, outline, dashes, 2, juce::AffineTransform(), 1.0f);
    g.fillPath(dashed);
}

const char* resourceByName(const char* name, int& size)
{
    // size is cleared before the checks, so the early return for a null or empty name also reports
    // 0.
    size = 0;
    if (name == nullptr || *name == 0) return nullptr;
    return VdrFonts::getNamedResource(name, size);
}

const char* sourceFileNameOf(const char* name)
{
    // The generated lookup compares with strcmp, which must not see a null pointer.
    if (name == nullptr) return nullptr;
    return VdrFonts::getNamedResourceOriginalFilename(name);
}
} // namespace vdrui

} // namespace vdr
