// The painted canvas sampled at a few points per state: background, filled pill, progress
// line, drop overlay, and the 2x scale.

#include "EditorFixture.h"

namespace vdr
{

namespace
{
class PixelTest : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        openEditor();
        editor->stopTimer();
    }

    juce::Colour at(const juce::Image& image, int x, int y) { return image.getPixelAt(x, y); }
};

// A point inside the REC pill's body, left of its icon and label.
constexpr int kRecPillX = 34, kRecPillY = 406;
// In a gap of the dashed lower rule (dashes of 4 from x = 20), on the progress line's top row.
constexpr int kRuleGapX = 25, kProgressRowY = 311;
} // namespace

TEST_F(PixelTest, BackgroundFollowsTheTheme)
{
    EXPECT_EQ(at(paintCanvas(), 5, 5).getARGB(), bgLight().getARGB());
    processor->dark = true;
    editor->applyTheme();
    EXPECT_EQ(at(paintCanvas(), 5, 5).getARGB(), 0xff222222u);
}

TEST_F(PixelTest, RecordingFillsTheRecPill)
{
    EXPECT_EQ(at(paintCanvas(), kRecPillX, kRecPillY).getARGB(), bgLight().getARGB());
    setState(MasterState::recording);
    ticks(1);
    EXPECT_EQ(at(paintCanvas(), kRecPillX, kRecPillY).getARGB(), fgLight().getARGB());
}

TEST_F(PixelTest, ProgressLineRunsWhileTheMasterIsReSolved)
{
    setState(MasterState::master);
    EXPECT_EQ(at(paintCanvas(), kRuleGapX, kProgressRowY).getARGB(), bgLight().getARGB());

    processor->published.analysisRunning.store(true);
    processor->published.analysisProgress.store(0.5f);
    const juce::Image running = paintCanvas();
    EXPECT_EQ(at(running, kRuleGapX, kProgressRowY).getARGB(), fgLight().getARGB());
    EXPECT_EQ(at(running, 340, 309).getARGB(), fgLight().getARGB()); // the marker at x = 340
    EXPECT_EQ(at(running, 500, kProgressRowY - 2).getARGB(), bgLight().getARGB());

    // Pending but not running: the marker alone, at the start.
    processor->published.analysisRunning.store(false);
    processor->published.reevaluationPending.store(true);
    const juce::Image pending = paintCanvas();
    EXPECT_EQ(at(pending, 20, 309).getARGB(), fgLight().getARGB());
    EXPECT_EQ(at(pending, kRuleGapX, kProgressRowY).getARGB(), bgLight().getARGB());
}

TEST_F(PixelTest, DropOverlayCoversTheWidgetsToo)
{
    setState(MasterState::recording);
    ticks(1);
    editor->fileDragEnter({"/tmp/song.wav"}, 100, 100);
    const juce::Image image = paintCanvas();
    // Over the filled REC pill, the overlay leaves 14 % of the dark pill showing.
    const juce::Colour overPill = at(image, kRecPillX, kRecPillY);
    EXPECT_NEAR(overPill.getBrightness(),
                0.86f * bgLight().getBrightness() + 0.14f * fgLight().getBrightness(), 0.02f);
    // The dashed frame's top edge runs along y = 14, half on each of the rows 13 and 14.
    int inked = 0;
    for (int x = 100; x < 580; ++x)
        inked += at(image, x, 14).getBrightness() < bgLight().getBrightness() - 0.1f;
    EXPECT_GT(inked, 150);
    EXPECT_LT(inked, 330);
}

TEST_F(PixelTest, DoubleScaleDrawsTheSameCanvasTwiceAsLarge)
{
    editor->setSize(1360, 868);
    setState(MasterState::recording);
    ticks(1);
    const juce::Image image = paintCanvas();
    ASSERT_EQ(image.getWidth(), 1360);
    EXPECT_EQ(at(image, 2 * kRecPillX, 2 * kRecPillY).getARGB(), fgLight().getARGB());
    EXPECT_EQ(at(image, 2 * kRuleGapX, 2 * 46).getARGB(), bgLight().getARGB());
    EXPECT_EQ(at(image, 2 * 21, 2 * 46).getARGB(), fgLight().getARGB()); // upper rule, first dash
}

} // namespace vdr
