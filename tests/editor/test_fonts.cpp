// The compiled-in fonts: the resource table holds the fetched files byte for byte, its lookups
// answer only exact names, and the three typefaces load with the glyphs the editor draws.

#include "VdrFonts.h"
#include "vdrui/Look.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstring>

namespace vdr
{

namespace
{
struct FontResource
{
    const char* name;
    const char* fileName;
    const char* data;
    int size;
};

const FontResource kResources[] = {
    {"JetBrainsMonoRegular_ttf", "JetBrainsMono-Regular.ttf", VdrFonts::JetBrainsMonoRegular_ttf,
     VdrFonts::JetBrainsMonoRegular_ttfSize},
    {"JetBrainsMonoExtraLight_ttf", "JetBrainsMono-ExtraLight.ttf", VdrFonts::JetBrainsMonoExtraLight_ttf,
     VdrFonts::JetBrainsMonoExtraLight_ttfSize},
    {"RobotoMonoThin_ttf", "RobotoMono-Thin.ttf", VdrFonts::RobotoMonoThin_ttf,
     VdrFonts::RobotoMonoThin_ttfSize},
};
} // namespace

TEST(Fonts, ResourcesAreTheFetchedFilesByteForByte)
{
    for (const FontResource& r : kResources)
    {
        juce::MemoryBlock file;
        ASSERT_TRUE(juce::File(VDR_FONT_DIR).getChildFile(r.fileName).loadFileAsData(file)) << r.fileName;
        EXPECT_EQ(static_cast<std::size_t>(r.size), file.getSize()) << r.name;
        EXPECT_EQ(std::memcmp(r.data, file.getData(), file.getSize()), 0) << r.name;
        const unsigned char sfnt[] = {0x00, 0x01, 0x00, 0x00}; // TrueType outlines
        EXPECT_EQ(std::memcmp(r.data, sfnt, 4), 0) << r.name;
    }
}

TEST(Fonts, LookupsAnswerExactNamesOnly)
{
    for (const FontResource& r : kResources)
    {
        int size = -1;
        EXPECT_EQ(vdrui::resourceByName(r.name, size), r.data);
        EXPECT_EQ(size, r.size);
        EXPECT_STREQ(vdrui::sourceFileNameOf(r.name), r.fileName);
    }
    for (const char* other : {"", "JetBrainsMonoRegular", "jetbrainsmonoregular_ttf", "RobotoMonoThin_ttf "})
    {
        int size = -1;
        EXPECT_EQ(vdrui::resourceByName(other, size), nullptr) << other;
        EXPECT_EQ(size, 0);
        EXPECT_EQ(vdrui::sourceFileNameOf(other), nullptr) << other;
    }
    int size = -1;
    EXPECT_EQ(vdrui::resourceByName(nullptr, size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(vdrui::sourceFileNameOf(nullptr), nullptr);
}

TEST(Fonts, TypefacesLoadWithTheirNamesAndTheMinusSign)
{
    vdrui::Fonts fonts;
    vdrui::loadFonts(fonts);
    ASSERT_NE(fonts.regular, nullptr);
    ASSERT_NE(fonts.light, nullptr);
    ASSERT_NE(fonts.thin, nullptr);
    EXPECT_EQ(fonts.regular->getName(), "JetBrains Mono");
    EXPECT_EQ(fonts.thin->getName(), "Roboto Mono");
    EXPECT_NE(fonts.regular->getStyle(), fonts.light->getStyle());

    // U+2212 must have a glyph of its own in the readout's thin face and in the regular face;
    // a missing glyph would be measured as zero width.
    const juce::String minus = juce::String::charToString(static_cast<juce::juce_wchar>(0x2212));
    for (const juce::Font& font :
         {vdrui::thinFont(fonts, 100.0f), vdrui::regularFont(fonts, 100.0f), vdrui::lightFont(fonts, 100.0f)})
        EXPECT_GT(vdrui::textWidth(font, minus), 20.0f);

    // The makers set the height only; the font is the kept typeface.
    const juce::Font font = vdrui::regularFont(fonts, 9.0f);
    EXPECT_FLOAT_EQ(font.getHeight(), 9.0f);
    EXPECT_EQ(font.getTypefacePtr(), fonts.regular);
}

TEST(Fonts, TextWidthGrowsWithTheTextAndTheKerning)
{
    vdrui::Fonts fonts;
    vdrui::loadFonts(fonts);
    const juce::Font font = vdrui::regularFont(fonts, 10.0f);
    const float one = vdrui::textWidth(font, "0");
    EXPECT_GT(one, 3.0f);
    // A monospaced face: ten digits are ten advances.
    EXPECT_NEAR(vdrui::textWidth(font, "0000000000"), 10.0f * vdrui::textWidth(font, "00") / 2.0f, 0.5f);
    EXPECT_GT(vdrui::textWidth(font, "A B"), vdrui::textWidth(font, "AB")); // whitespace counts
    EXPECT_GT(vdrui::textWidth(font.withExtraKerningFactor(0.28f), "MASTER"),
              vdrui::textWidth(font, "MASTER"));
    EXPECT_EQ(vdrui::textWidth(font, ""), 0.0f);
}

} // namespace vdr
