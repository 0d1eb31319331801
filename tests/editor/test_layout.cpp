// The frame's texts and geometry as pure functions: decibel and time texts, the status line
// for each state, the status dot, the header tabs and the hit-test rows.

#include "ContentLayout.h"

#include <gtest/gtest.h>

namespace vdr
{

namespace
{
// U+2212, the minus sign the formatters write in place of the ASCII hyphen.
const juce::String minus = juce::String::charToString(static_cast<juce::juce_wchar>(0x2212));

// Default status inputs with only the master state set; each case then changes just the fields it
// needs.
StatusInputs inState(int masterState)
{
    StatusInputs in;
    in.masterState = masterState;
    return in;
}
// The integer codes these tests pass as the master state into the layout functions.
constexpr int idle = 0, recording = 1, analysing = 2, master = 3;
} // namespace

// Values at or below -199 print as two dashes. The cut is made on the raw value: -198.96 is above
// it and prints as -199.0 after rounding. A small negative such as -0.04 keeps its minus sign and
// prints as -0.0.
TEST(FormatDb, OneDecimalWithTheMinusSignAndDashesForNoValue)
{
    const std::pair<double, juce::String> cases[] = {
        {-14.0, minus + "14.0"},    {-199.0, "--"}, {-200.0, "--"},
        {-198.96, minus + "199.0"}, {0.0, "0.0"},   {3.26, "3.3"},
        {-0.04, minus + "0.0"},     {12.0, "12.0"},
    };
    for (const auto& [x, text] : cases)
        EXPECT_EQ(formatDb(x), text) << x;
    // A negative value is written with U+2212, never with an ASCII hyphen.
    EXPECT_FALSE(formatDb(-5.5).containsChar('-'));
}

// Fractions of a second are dropped, not rounded: 125.7 s becomes 125 s and prints as 02:05, and
// 59.999 prints as 00:59. Minutes are not capped at two digits, so 6000 s prints as 100:00.
TEST(FormatTime, WholeSecondsAsMinutesAndSeconds)
{
    const std::pair<double, const char*> cases[] = {
        {125.7, "02:05"}, {6000.0, "100:00"}, {0.0, "00:00"}, {59.999, "00:59"}, {75.0, "01:15"}};
    for (const auto& [s, text] : cases)
        EXPECT_EQ(formatTime(s), text) << s;
}

TEST(StatusLine, TextAndFlagsPerState)
{
    struct Case
    {
        const char* what;
        StatusInputs in;
        juce::String text;
        bool emphasised, pulsing;
    };
    // The blocks below build cases by changing one input after each push. Each push copies the
    // inputs, so every later case keeps the earlier flags and shows which text wins over the one
    // before.
    std::vector<Case> cases;
    cases.push_back({"idle without result", inState(idle), "STOP", false, false});
    {
        StatusInputs in = inState(idle);
        in.resultApplied = true;
        cases.push_back({"idle with result", in, "READY", false, false});
    }
    {
        StatusInputs in = inState(recording);
        in.recordedSeconds = 75.4f;
        // 75.4 s shows as 01:15, in whole seconds.
        cases.push_back({"recording", in, "REC 01:15", false, true});
        in.listenReference = true;
        // While recording, reference listening replaces the recording time text.
        cases.push_back({"recording, reference on", in, "PLAY - REFERENCE", false, true});
        in.recordingFull = true;
        cases.push_back({"recording full", in, "! RECORDING FULL", true, true});
        in.inputClipped = true;
        // Clipping, once set, wins over recording full, and both are emphasised.
        cases.push_back({"clipping beats full", in, "! INPUT CLIPS - TURN DOWN", true, true});
    }
    {
        StatusInputs in = inState(analysing);
        in.analysisProgress = 0.459f;
        // 0.459 shows as 45 %, with the fraction dropped.
        cases.push_back({"analysing", in, "SOLVING 45 %", false, true});
    }
    {
        StatusInputs in = inState(master);
        cases.push_back({"mastered", in, "MASTERED", false, false});
        // A non-zero activity hold turns MASTERED into PLAY - MASTER. The original and reference
        // flags then replace the source word, and reference wins over original.
        in.activityHold = 3;
        cases.push_back({"playing", in, "PLAY - MASTER", false, false});
        in.listenOriginal = true;
        cases.push_back({"original", in, "PLAY - ORIGINAL", false, false});
        in.listenReference = true;
        cases.push_back({"reference", in, "PLAY - REFERENCE", false, false});
    }
    {
        StatusInputs in = inState(master);
        in.inputLouder = true;
        in.resultTooLoud = true;
        // A louder input wins over too loud. With it cleared, the limiter gain reduction appears
        // through formatDb as -2.5.
        cases.push_back({"louder beats too loud", in, "! INPUT LOUDER - RE-ANALYSE", true, false});
        in.inputLouder = false;
        in.resultLimiterGrDb = -2.5f;
        cases.push_back({"too loud", in, "! LOUD - LIMITER " + minus + "2.5 DB", true, false});
        in.reevaluationPending = true;
        // A pending re-evaluation hides the warning, shows SOLVING 0 % although no progress is
        // set, and pulses. Running with a progress of 0.5 shows 50 %.
        cases.push_back({"pending hides the warning", in, "SOLVING 0 %", true, true});
        in.analysisRunning = true;
        in.analysisProgress = 0.5f;
        cases.push_back({"running", in, "SOLVING 50 %", true, true});
    }
    {
        StatusInputs in = inState(master);
        in.inputClipped = true;
        in.wishView = true;
        in.wishState = 1;
        // In the wish view a running send hides every other text, even clipping. Sent shows WISH
        // SENT without pulsing, and a failed send (3) brings the state text back. Outside the wish
        // view the sending state is ignored.
        cases.push_back({"sending hides everything", in, "SENDING", true, true});
        in.wishState = 2;
        cases.push_back({"sent", in, "WISH SENT", true, false});
        in.wishState = 3;
        cases.push_back({"failed shows the state again", in, "! INPUT CLIPS - TURN DOWN", true, false});
        in.wishView = false;
        in.wishState = 1;
        cases.push_back({"sending outside the wish view", in, "! INPUT CLIPS - TURN DOWN", true, false});
    }
    {
        // The chain could not be prepared: no state text is true then.
        StatusInputs in = inState(master);
        in.preparationFailed = true;
        // Preparation failure wins over the other texts in both the master and recording states,
        // while pulsing still follows a running analysis or a recording.
        cases.push_back({"preparation failed", in, "! OUT OF MEMORY - CHAIN OFF", true, false});
        in.analysisRunning = true;
        cases.push_back({"failure beats solving", in, "! OUT OF MEMORY - CHAIN OFF", true, true});
        StatusInputs rec = inState(recording);
        rec.preparationFailed = true;
        rec.inputClipped = true;
        cases.push_back({"failure while recording", rec, "! OUT OF MEMORY - CHAIN OFF", true, true});
    }

    for (const Case& c : cases)
    {
        const StatusLine s = statusLine(c.in);
        EXPECT_EQ(s.text, c.text) << c.what;
        EXPECT_EQ(s.emphasised, c.emphasised) << c.what;
        EXPECT_EQ(s.pulsing, c.pulsing) << c.what;
    }
}

// A pulsing dot swings between 0.25 and 1.0 around a midpoint of 0.625. It sits exactly on that
// midpoint at tick 0 and is back near it at tick 18. A steady dot is fully opaque in the master
// state and at half alpha when idle.
TEST(StatusLine, DotPulsesAboutEveryEighteenTicksElseStands)
{
    StatusLine pulsing;
    pulsing.pulsing = true;
    float lowest = 1.0f, highest = 0.0f;
    for (int tick = 0; tick < 36; ++tick)
    {
        const float a = statusDotAlpha(pulsing, recording, tick);
        lowest = std::min(lowest, a);
        highest = std::max(highest, a);
    }
    EXPECT_NEAR(lowest, 0.25f, 0.01f);
    EXPECT_NEAR(highest, 1.0f, 0.01f);
    EXPECT_NEAR(statusDotAlpha(pulsing, recording, 0), 0.625f, 1e-6f);
    EXPECT_NEAR(statusDotAlpha(pulsing, recording, 18), 0.625f, 0.03f); // period 2 pi / 0.35 = 17.95 ticks

    const StatusLine steady;
    EXPECT_FLOAT_EQ(statusDotAlpha(steady, master, 7), 1.0f);
    EXPECT_FLOAT_EQ(statusDotAlpha(steady, idle, 7), 0.5f);
}

// The arguments are the widths of feedback, theme, ref, sag and glue. Feedback ends at 660, so it
// starts at 610, and each next tab ends 22 left of the previous start: 588 gives 558, 536 gives
// 516, 494 gives 473, and 451 gives 426. All tabs share y 16 and height 30.
TEST(HeaderTabs, RightToLeftFrom660With22PixelGaps)
{
    const HeaderTabs tabs = layoutHeaderTabs(50.0f, 30.0f, 20.0f, 21.0f, 25.0f);
    EXPECT_EQ(tabs.feedback, juce::Rectangle<float>(610.0f, 16.0f, 50.0f, 30.0f));
    EXPECT_EQ(tabs.theme, juce::Rectangle<float>(558.0f, 16.0f, 30.0f, 30.0f));
    EXPECT_EQ(tabs.ref, juce::Rectangle<float>(516.0f, 16.0f, 20.0f, 30.0f));
    EXPECT_EQ(tabs.sag, juce::Rectangle<float>(473.0f, 16.0f, 21.0f, 30.0f));
    EXPECT_EQ(tabs.glue, juce::Rectangle<float>(426.0f, 16.0f, 25.0f, 30.0f));
}

// Rows are tried in a fixed order and the first one containing the point wins, with right and
// bottom edges outside. One rectangle serves as category, true-peak and match-toggle cell, and the
// view decides: wish reports category 2, main the true peak, reference match toggle 4. The
// loudness toggle hits in the reference view but not in main.
TEST(HitTest, FirstRowWinsEdgesAreExclusiveAndViewRowsNeedTheirView)
{
    HitAreas areas;
    areas.theme = {100, 10, 20, 10};
    areas.title = {90, 10, 40, 10}; // overlaps the theme tab: the theme comes first
    areas.categories[2] = {200, 100, 30, 30};
    areas.truePeak = {200, 100, 30, 30};
    areas.matchToggles[4] = {200, 100, 30, 30};
    areas.loudnessToggle = {300, 100, 30, 30};
    areas.eject = {400, 100, 30, 30};

    EXPECT_EQ(hitTest(areas, {105, 15}, EditorView::main).row, HitRow::theme);
    EXPECT_EQ(hitTest(areas, {95, 15}, EditorView::wish).row, HitRow::title);
    EXPECT_EQ(hitTest(areas, {120, 15}, EditorView::main).row,
              HitRow::title); // x = right edge misses the tab
    EXPECT_EQ(hitTest(areas, {130, 15}, EditorView::main).row, HitRow::none);
    EXPECT_EQ(hitTest(areas, {95, 20}, EditorView::main).row, HitRow::none); // bottom edge misses

    const Hit category = hitTest(areas, {210, 110}, EditorView::wish);
    EXPECT_EQ(category.row, HitRow::category);
    EXPECT_EQ(category.index, 2);
    EXPECT_EQ(hitTest(areas, {210, 110}, EditorView::main).row, HitRow::truePeak);
    const Hit toggle = hitTest(areas, {210, 110}, EditorView::reference);
    EXPECT_EQ(toggle.row, HitRow::matchToggle);
    EXPECT_EQ(toggle.index, 4);
    EXPECT_EQ(hitTest(areas, {310, 110}, EditorView::reference).row, HitRow::loudnessToggle);
    EXPECT_EQ(hitTest(areas, {310, 110}, EditorView::main).row, HitRow::none);
    EXPECT_EQ(hitTest(areas, {410, 110}, EditorView::reference).row, HitRow::eject);

    // Empty areas never hit, not even at their own corner.
    EXPECT_EQ(hitTest(HitAreas{}, {0, 0}, EditorView::reference).row, HitRow::none);
}

} // namespace vdr
