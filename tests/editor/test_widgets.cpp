// The widget set: drags, Shift, wheel, double-click and the gestures the host sees; the pill
// button's press rule and its dimmed drawing.

#include "EditorFixture.h"

namespace vdr
{

namespace
{
// Fixture that opens the editor after the base setup, so probe(*editor) reaches live controls
// bound to the processor's parameters.
class WidgetTest : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        openEditor();
    }

    // Presses the control at (50, 20), drags through the offsets (dx, dy), releases.
    void drag(juce::Component& c, std::initializer_list<juce::Point<float>> offsets,
              juce::ModifierKeys mods = {})
    {
        const juce::Point<float> start(50.0f, 20.0f);
        // Every drag and release event carries the press point as its mouse-down position, the
        // point the controls measure distance from.
        c.mouseDown(mouseEvent(c, start));
        juce::Point<float> last = start;
        for (const juce::Point<float>& offset : offsets)
        {
            last = start + offset;
            c.mouseDrag(mouseEvent(c, last, start, mods));
        }
        // The release lands on the last drag point, with the same modifiers.
        c.mouseUp(mouseEvent(c, last, start, mods));
    }

    // Sends a single wheel event at the press point, with the given delta, direction flag and
    // modifiers.
    void wheel(juce::Component& c, float deltaY, bool reversed = false, juce::ModifierKeys mods = {})
    {
        juce::MouseWheelDetails details{};
        details.deltaY = deltaY;
        details.isReversed = reversed;
        c.mouseWheelMove(mouseEvent(c, {50.0f, 20.0f}, {50.0f, 20.0f}, mods), details);
    }
};

// Modifier set holding Shift alone, used for the slow-drag and fine-wheel cases.
const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier);
} // namespace

TEST_F(WidgetTest, DragSweepsTheRangeIn240PixelsUpAndClampsThere)
{
    vdrui::ValueControl& target = *probe(*editor).targetControl;
    setValue(vdrparam::target, -24.0f);
    EXPECT_FLOAT_EQ(target.value, -24.0f); // the attachment delivered the change

    // 240 px up sweeps the whole 18 dB range, so −24 + 18 = −6, the top. Passing through −120 on
    // the way makes no difference to the end value.
    drag(target, {{0.0f, -120.0f}, {0.0f, -240.0f}});
    EXPECT_FLOAT_EQ(value(vdrparam::target), -6.0f);

    setValue(vdrparam::target, -24.0f);
    // 300 px would overshoot by 60 px, so the value stops at the top.
    drag(target, {{0.0f, -300.0f}});
    EXPECT_FLOAT_EQ(value(vdrparam::target), -6.0f);

    setValue(vdrparam::target, -14.0f);
    // A drag equally right and down leaves the value where it was.
    drag(target, {{120.0f, 120.0f}});
    EXPECT_FLOAT_EQ(value(vdrparam::target), -14.0f);
}

TEST_F(WidgetTest, ShiftSlowsTheWholeDragFivefold)
{
    vdrui::ValueControl& width = *probe(*editor).widthControl; // 0..200 %
    setValue(vdrparam::width, 0.0f);
    // With Shift the full range takes 1200 px, five times 240.
    drag(width, {{0.0f, -120.0f}}, shift);
    EXPECT_FLOAT_EQ(value(vdrparam::width), 20.0f); // 120 / 1200 of 200 %

    setValue(vdrparam::width, 0.0f);
    drag(width, {{0.0f, -24.0f}});
    EXPECT_FLOAT_EQ(value(vdrparam::width), 20.0f); // the same change takes 24 px without Shift

    // Shift pressed mid-drag rates the whole distance from the press at the slow rate.
    setValue(vdrparam::width, 0.0f);
    width.mouseDown(mouseEvent(width, {50.0f, 20.0f}));
    width.mouseDrag(mouseEvent(width, {50.0f, -100.0f}, {50.0f, 20.0f}));
    // Without Shift, 120 px is half of 240, so half of 200 %: 100.
    EXPECT_FLOAT_EQ(value(vdrparam::width), 100.0f);
    width.mouseDrag(mouseEvent(width, {50.0f, -100.0f}, {50.0f, 20.0f}, shift));
    // The same 120 px at the slow rate give 20. The whole distance is re-rated, rather than the
    // slow rate being added on top of 100.
    EXPECT_FLOAT_EQ(value(vdrparam::width), 20.0f);
    width.mouseUp(mouseEvent(width, {50.0f, -100.0f}, {50.0f, 20.0f}, shift));
}

TEST_F(WidgetTest, ADragIsOneGestureAndMarksTheBarAsDragging)
{
    vdrui::ValueControl& tone = *probe(*editor).toneControl;
    const int index = parameter(vdrparam::tone).getParameterIndex();
    // GestureLog collects the begin, end and change notices the processor reports, by parameter
    // index.
    GestureLog log(*processor);

    tone.mouseDown(mouseEvent(tone, {50.0f, 20.0f}));
    // The dragging flag is set by the press and cleared by the release.
    EXPECT_TRUE(tone.dragging);
    for (float dy : {-10.0f, -20.0f, -30.0f})
        tone.mouseDrag(mouseEvent(tone, {50.0f, 20.0f + dy}, {50.0f, 20.0f}));
    tone.mouseUp(mouseEvent(tone, {50.0f, -10.0f}, {50.0f, 20.0f}));
    EXPECT_FALSE(tone.dragging);

    // The press brings one begin and the release one end, with one change per drag event.
    EXPECT_EQ(log.begins, std::vector<int>{index});
    EXPECT_EQ(log.ends, std::vector<int>{index});
    EXPECT_EQ(log.changes.size(), 3u);
}

TEST_F(WidgetTest, WheelStepsOnePercentOfTheRangePerEvent)
{
    vdrui::ValueControl& autoEq = *probe(*editor).autoEqControl; // 0..100 %, default 60
    struct Case
    {
        float deltaY;
        bool reversed;
        float expected;
    };
    // Each event moves 1 of the 100-wide range, whatever the delta's size: 0.5 and 3.0 both give
    // 61. A zero delta steps down, and the reversed flag flips the direction.
    const Case cases[] = {{0.5f, false, 61.0f}, {3.0f, false, 61.0f}, {-0.1f, false, 59.0f},
                          {0.0f, false, 59.0f}, {0.5f, true, 59.0f},  {-0.5f, true, 61.0f}};
    for (const Case& c : cases)
    {
        setValue(vdrparam::autoeq, 60.0f);
        wheel(autoEq, c.deltaY, c.reversed);
        EXPECT_FLOAT_EQ(value(vdrparam::autoeq), c.expected) << c.deltaY << (c.reversed ? " reversed" : "");
    }

    // At either end of the range, the step clamps.
    setValue(vdrparam::autoeq, 100.0f);
    wheel(autoEq, 1.0f);
    EXPECT_FLOAT_EQ(value(vdrparam::autoeq), 100.0f);
    setValue(vdrparam::autoeq, 0.0f);
    wheel(autoEq, -1.0f);
    EXPECT_FLOAT_EQ(value(vdrparam::autoeq), 0.0f);
}

TEST_F(WidgetTest, EveryWheelNotchMovesAtLeastOneIntervalBothWays)
{
    // A hundredth of the range in whole intervals, at least one; one interval with Shift.
    struct Case
    {
        const char* id;
        vdrui::ValueControl* control;
        float start, notch, interval;
    };
    // A notch is a hundredth of the range rounded to whole intervals, at least one: 0.18 becomes
    // 0.2, 0.029 becomes 0.1, 0.12 becomes 0.1, and 1.5 becomes 2.
    const Case cases[] = {
        {vdrparam::target, probe(*editor).targetControl.get(), -14.0f, 0.2f, 0.1f},  // 0.18 of 18 dB
        {vdrparam::ceiling, probe(*editor).ceilingControl.get(), -1.0f, 0.1f, 0.1f}, // 0.029 of 2.9 dB
        {vdrparam::density, probe(*editor).densityControl.get(), 7.0f, 0.1f, 0.1f},  // 0.12 of 12 dB
        {vdrparam::tone, probe(*editor).toneControl.get(), 100.0f, 2.0f, 1.0f},      // 1.5 of 150 %
        {vdrparam::autoeq, probe(*editor).autoEqControl.get(), 60.0f, 1.0f, 1.0f},
        {vdrparam::width, probe(*editor).widthControl.get(), 100.0f, 2.0f, 1.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        struct Notch
        {
            float deltaY;
            juce::ModifierKeys mods;
            float change;
        };
        const Notch notches[] = {{1.0f, {}, c.notch},
                                 {-1.0f, {}, -c.notch},
                                 {1.0f, shift, c.interval},
                                 {-1.0f, shift, -c.interval}};
        for (const Notch& n : notches)
        {
            // Each notch starts from the same value, so every case checks a single step.
            setValue(c.id, c.start);
            wheel(*c.control, n.deltaY, false, n.mods);
            EXPECT_NEAR(value(c.id), c.start + n.change, 1e-4f)
                << (n.deltaY > 0.0f ? "up" : "down") << (n.mods.isShiftDown() ? " with Shift" : "");
        }
        // Five notches up and five down come back to the start.
        setValue(c.id, c.start);
        // Five notches up and five down return to the start, so no rounding drift builds up.
        for (int i = 0; i < 5; ++i)
            wheel(*c.control, 1.0f);
        EXPECT_NEAR(value(c.id), c.start + 5.0f * c.notch, 1e-3f);
        for (int i = 0; i < 5; ++i)
            wheel(*c.control, -1.0f);
        EXPECT_NEAR(value(c.id), c.start, 1e-3f);
    }
}

TEST_F(WidgetTest, DoubleClickRestoresTheDefaultAsOneGesture)
{
    GestureLog log(*processor);
    setValue(vdrparam::ceiling, -2.5f);
    probe(*editor).ceilingControl->mouseDoubleClick(
        mouseEvent(*probe(*editor).ceilingControl, {10.0f, 10.0f}));
    // The ceiling's default is −1 dB.
    EXPECT_FLOAT_EQ(value(vdrparam::ceiling), -1.0f);

    setValue(vdrparam::match, 10.0f);
    probe(*editor).matchSlider->mouseDoubleClick(mouseEvent(*probe(*editor).matchSlider, {10.0f, 10.0f}));
    // The match slider's default is 70.
    EXPECT_FLOAT_EQ(value(vdrparam::match), 70.0f);

    // Each double-click is one begin and one end, so two of each for two resets.
    EXPECT_EQ(log.begins.size(), 2u);
    EXPECT_EQ(log.ends.size(), 2u);
}

TEST_F(WidgetTest, SliderJumpsToThePointerAndFollowsTheDrag)
{
    vdrui::HSlider& slider = *probe(*editor).matchSlider; // 258 px wide in the reference view
    ASSERT_EQ(slider.getWidth(), 258);
    GestureLog log(*processor);

    slider.mouseDown(mouseEvent(slider, {129.0f, 11.0f}));
    // The press alone moves the value to the pointer: 129 / 258 = 0.5 of 0..100.
    EXPECT_FLOAT_EQ(value(vdrparam::match), 50.0f);
    slider.mouseDrag(mouseEvent(slider, {400.0f, 11.0f}, {129.0f, 11.0f}));
    // Drag positions beyond either end clamp to 100 and 0.
    EXPECT_FLOAT_EQ(value(vdrparam::match), 100.0f);
    slider.mouseDrag(mouseEvent(slider, {-20.0f, 11.0f}, {129.0f, 11.0f}));
    EXPECT_FLOAT_EQ(value(vdrparam::match), 0.0f);
    slider.mouseUp(mouseEvent(slider, {-20.0f, 11.0f}, {129.0f, 11.0f}));
    // Press, drags and release together form a single gesture.
    EXPECT_EQ(log.begins.size(), 1u);
    EXPECT_EQ(log.ends.size(), 1u);

    // Without a width the pointer's x is taken as the fraction itself.
    vdrui::HSlider narrow(editor.get(), &parameter(vdrparam::match));
    narrow.setValueFromX(0.25f);
    EXPECT_FLOAT_EQ(value(vdrparam::match), 25.0f);
}

TEST_F(WidgetTest, ButtonActsOnThePressOnlyWhileEnabled)
{
    int presses = 0;
    vdrui::PillButton button(editor.get(), "TEST", vdrui::iconNone);
    button.setBounds(0, 0, 100, 30);
    button.onClick = [&presses] { ++presses; };

    button.mouseDown(mouseEvent(button, {5.0f, 5.0f}));
    button.mouseUp(mouseEvent(button, {5.0f, 5.0f}));
    button.mouseDoubleClick(mouseEvent(button, {5.0f, 5.0f}));
    // Only the press counts; the release and the double-click add nothing.
    EXPECT_EQ(presses, 1);

    button.enabled = false;
    // With enabled cleared, a press no longer calls onClick.
    button.mouseDown(mouseEvent(button, {5.0f, 5.0f}));
    EXPECT_EQ(presses, 1);
}

TEST_F(WidgetTest, FilledPillIsDimmedWhenDisabledButItsLabelStaysFullStrength)
{
    vdrui::PillButton button(editor.get(), "MMMMMMMM", vdrui::iconNone);
    button.setBounds(0, 0, 210, 32);
    button.filled = true;
    // Paints the button into a fresh transparent image of its own size.
    const auto render = [&button]
    {
        juce::Image image(juce::Image::ARGB, 210, 32, true);
        juce::Graphics g(image);
        button.paintEntireComponent(g, false);
        return image;
    };

    const juce::Image enabledImage = render();
    // x 12 at mid-height lies inside the filled body, clear of the label.
    EXPECT_EQ(enabledImage.getPixelAt(12, 16).getARGB(), fgLight().getARGB()); // pill body

    button.enabled = false;
    const juce::Image disabledImage = render();
    // When disabled, the body is drawn at about 35 % alpha.
    EXPECT_NEAR(disabledImage.getPixelAt(12, 16).getFloatAlpha(), 0.35f, 0.01f);

    // The label's ink is bg at full alpha: some pixel of the text is opaque light grey.
    bool opaqueInk = false;
    // Scans the pill's middle for a bright, near-opaque pixel, which only full-alpha label ink
    // could give over a 35 % body.
    for (int x = 60; x < 150 && !opaqueInk; ++x)
        for (int y = 8; y < 24 && !opaqueInk; ++y)
        {
            const juce::Colour c = disabledImage.getPixelAt(x, y);
            opaqueInk = c.getAlpha() > 200 && c.getBrightness() > 0.6f;
        }
    EXPECT_TRUE(opaqueInk);

    button.setBounds(0, 0, 40, 1); // a pill of height 0 still paints
    juce::Image flat(juce::Image::ARGB, 40, 1, true);
    juce::Graphics g(flat);
    // Painting at this height has to complete without error; nothing is asserted on the image.
    button.paintEntireComponent(g, false);
}

} // namespace vdr
