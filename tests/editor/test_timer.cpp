// The 30 Hz tick, called by hand: reels, smoothing, snapshot schedule, button rules, loudness
// like reference following the target, the YOU curve and the SEND WISH button.

#include "EditorFixture.h"

#include "AutoEq.h"

#include <cmath>

namespace vdr
{

namespace
{
// A fixture with an open editor whose timer is stopped, so only the test's ticks drive the tick
// count, snapshots and smoothing.
class TimerTest : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        openEditor();
        editor->stopTimer(); // only the test ticks
    }
};
} // namespace

// While the recording grows, the left reel gains 8 per tick and the right 6.4 per tick, so three
// ticks give 24 and 19.2.
TEST_F(TimerTest, ReelsTurnWhileTheRecordingGrowsAndNineTicksAfter)
{
    setState(MasterState::recording);
    for (int i = 1; i <= 3; ++i)
    {
        processor->published.recordedSeconds.store(0.1f * static_cast<float>(i));
        ticks(1);
    }
    EXPECT_FLOAT_EQ(probe(*editor).reels.reelAngleLeft, 24.0f);
    EXPECT_FLOAT_EQ(probe(*editor).reels.reelAngleRight, 19.2f);

    // After growth stops, nine further ticks add 9 x 8 and leave activityHold at 1. The next five
    // ticks add nothing and leave the hold at 0.
    ticks(9);
    EXPECT_FLOAT_EQ(probe(*editor).reels.reelAngleLeft, 24.0f + 9 * 8.0f);
    EXPECT_EQ(probe(*editor).reels.activityHold, 1);
    ticks(5);
    EXPECT_FLOAT_EQ(probe(*editor).reels.reelAngleLeft, 24.0f + 9 * 8.0f);
    EXPECT_EQ(probe(*editor).reels.activityHold, 0);

    // Growth of a millisecond or less per tick is no growth.
    const float angle = probe(*editor).reels.reelAngleLeft;
    // Growth of 0.9 ms per tick is below the threshold, so five such ticks leave the angle as it
    // was.
    for (int i = 0; i < 5; ++i)
    {
        processor->published.recordedSeconds.store(processor->published.recordedSeconds.load() + 0.0009f);
        ticks(1);
    }
    EXPECT_FLOAT_EQ(probe(*editor).reels.reelAngleLeft, angle);
}

// In the master state the reels stay still without host playback, even with metered loudness. With
// playback they turn 5 and 4 per tick, so four ticks give 20 and 16.
TEST_F(TimerTest, InTheMasterStateReelsTurnOnlyWhileTheHostPlaysMeteredAudio)
{
    setState(MasterState::master);
    processor->published.shortTermLufs.store(-12.0f);
    processor->published.momentaryLufs.store(-11.0f);
    ticks(5);
    EXPECT_FLOAT_EQ(probe(*editor).reels.reelAngleLeft, 0.0f);

    processor->published.hostPlaying.store(true);
    ticks(4);
    EXPECT_FLOAT_EQ(probe(*editor).reels.reelAngleLeft, 20.0f);
    EXPECT_FLOAT_EQ(probe(*editor).reels.reelAngleRight, 16.0f);

    // Momentary -200 counts as no reading, so activity stops and the reels run out the nine-tick
    // hold: twelve ticks add only 9 x 5.
    processor->published.momentaryLufs.store(-200.0f); // no value yet: no activity, the hold runs out
    ticks(12);
    EXPECT_FLOAT_EQ(probe(*editor).reels.reelAngleLeft, 20.0f + 9 * 5.0f);
}

// When idle, the smoothed short-term loudness stays at the scale floor of -30 whatever is
// published. Recording clamps -3 to the top of the scale, -6, and each tick moves 35 % of the way:
// -30 + 24 x 0.35 = -21.6 after one tick, and about -6 after sixty more.
TEST_F(TimerTest, ShortTermIsSmoothedWithinTheScaleAndRestsAtMinus30WhenIdle)
{
    processor->published.shortTermLufs.store(-10.0f);
    ticks(40);
    EXPECT_FLOAT_EQ(probe(*editor).meters.smoothedShortTerm, -30.0f);

    setState(MasterState::recording);
    processor->published.shortTermLufs.store(-3.0f);
    ticks(1);
    EXPECT_FLOAT_EQ(probe(*editor).meters.smoothedShortTerm, -30.0f + 24.0f * 0.35f); // -3 counts as -6
    ticks(60);
    EXPECT_NEAR(probe(*editor).meters.smoothedShortTerm, -6.0f, 1e-3f);

    // Level gain reduction is smoothed with a 25 % step per tick.
    processor->published.levelGrDb.store(4.0f);
    const float before = probe(*editor).meters.smoothedLevelGr;
    ticks(1);
    EXPECT_FLOAT_EQ(probe(*editor).meters.smoothedLevelGr, before + (4.0f - before) * 0.25f);
}

// The editor copies the published result only on ticks 1, 11, 21 and so on. Results published in
// between stay unseen until the next of these ticks.
TEST_F(TimerTest, SnapshotsAreTakenOnTheFirstTickAndEveryTenthAfter)
{
    // Republishes the current result with only its output loudness changed, so the snapshot's
    // value shows which publication it caught.
    const auto setPending = [this](double outLufs)
    {
        MasterResult result = *processor->published.result.read();
        result.outLufs = outLufs;
        processor->published.result.publish(result);
    };
    setPending(-9.0);
    processor->published.resultApplied.store(true);
    ticks(1);
    EXPECT_DOUBLE_EQ(probe(*editor).snapshots.resultSnapshot.outLufs, -9.0);
    EXPECT_TRUE(probe(*editor).snapshots.resultAppliedSnapshot);

    setPending(-8.0);
    for (int tick = 2; tick <= 10; ++tick)
    {
        ticks(1);
        EXPECT_DOUBLE_EQ(probe(*editor).snapshots.resultSnapshot.outLufs, -9.0) << tick;
    }
    ticks(1); // tick 11
    EXPECT_DOUBLE_EQ(probe(*editor).snapshots.resultSnapshot.outLufs, -8.0);
    setPending(-7.0);
    ticks(9);
    EXPECT_DOUBLE_EQ(probe(*editor).snapshots.resultSnapshot.outLufs, -8.0);
    ticks(1); // tick 21
    EXPECT_DOUBLE_EQ(probe(*editor).snapshots.resultSnapshot.outLufs, -7.0);
}

// The master button is enabled in recording only when the processor's length rule says so, and in
// idle only with an applied result. With nothing else set it is enabled and filled in analysing
// and master. REC is filled only while recording, and no case here reaches the blink.
TEST_F(TimerTest, MasterButtonIsUsableAfterThreeSecondsAndBlinksAfterThirty)
{
    struct Case
    {
        MasterState state;
        float seconds;
        bool longEnough; // the processor's length rule, published with the seconds
        bool resultApplied;
        bool enabled, filled;
    };
    const Case cases[] = {
        {MasterState::recording, 2.9f, false, false, false, false},
        // Exactly 3 s shows as 3.0 but is not mastered: only the rule enables the button.
        {MasterState::recording, 3.0f, false, false, false, false},
        {MasterState::recording, 3.0f, true, false, true, false},
        {MasterState::idle, 0.0f, false, false, false, false},
        {MasterState::idle, 0.0f, false, true, true, false},
        {MasterState::analysing, 0.0f, false, false, true, true},
        {MasterState::master, 0.0f, false, false, true, true},
    };
    for (const Case& c : cases)
    {
        setState(c.state);
        processor->published.recordedSeconds.store(c.seconds);
        processor->published.recordingLongEnough.store(c.longEnough);
        processor->published.resultApplied.store(c.resultApplied);
        ticks(1);
        EXPECT_EQ(probe(*editor).masterButton.enabled, c.enabled)
            << static_cast<int>(c.state) << " " << c.seconds;
        EXPECT_EQ(probe(*editor).masterButton.filled, c.filled) << static_cast<int>(c.state);
        EXPECT_EQ(probe(*editor).recButton.filled, c.state == MasterState::recording);
        EXPECT_FALSE(probe(*editor).masterButton.highlight);
    }

    // With 30 s recorded, the highlight blinks in blocks of 15 ticks and is on when the tick count
    // divided by 15 is even. The case loop has already ticked seven times, so this loop stops at
    // 59 and the next tick is 60.
    setState(MasterState::recording);
    processor->published.recordedSeconds.store(30.0f);
    std::vector<bool> highlight;
    while (probe(*editor).tickCount < 59)
    {
        ticks(1);
        highlight.push_back(probe(*editor).masterButton.highlight);
    }
    ticks(1); // tick 60: 60 / 15 = 4, even
    EXPECT_TRUE(probe(*editor).masterButton.highlight);
    ticks(15); // tick 75: 5, odd
    EXPECT_FALSE(probe(*editor).masterButton.highlight);
}

// MATCH and A/B reference wait for a reference, so with none both are disabled. Loading fills
// LOAD. Loaded with playable audio enables MATCH, which is filled while refon is on, and enables
// A/B reference.
TEST_F(TimerTest, ReferenceButtonsFollowTheReferenceState)
{
    ticks(1);
    EXPECT_FALSE(probe(*editor).matchButton.enabled);
    EXPECT_FALSE(probe(*editor).abReferenceButton.enabled);

    processor->published.refState.store(static_cast<int32_t>(RefState::loading));
    ticks(1);
    EXPECT_TRUE(probe(*editor).loadReferenceButton.filled);

    processor->published.refState.store(static_cast<int32_t>(RefState::loaded));
    processor->published.referencePlayable.store(true);
    setValue(vdrparam::refon, 1.0f);
    ticks(1);
    EXPECT_FALSE(probe(*editor).loadReferenceButton.filled);
    EXPECT_TRUE(probe(*editor).matchButton.enabled);
    EXPECT_TRUE(probe(*editor).matchButton.filled);
    EXPECT_TRUE(probe(*editor).abReferenceButton.enabled);

    processor->published.refState.store(static_cast<int32_t>(RefState::failed));
    ticks(1);
    EXPECT_FALSE(probe(*editor).matchButton.enabled);
    EXPECT_FALSE(probe(*editor).matchButton.filled); // refon is still on, but MATCH cannot act

    // A/B original is usable in the master state. Back in idle it is disabled and unfilled even
    // though listenOriginal is still set.
    setState(MasterState::master);
    processor->published.listenOriginal.store(true);
    ticks(1);
    EXPECT_TRUE(probe(*editor).abOriginalButton.enabled);
    EXPECT_TRUE(probe(*editor).abOriginalButton.filled);
    setState(MasterState::idle);
    ticks(1);
    EXPECT_FALSE(probe(*editor).abOriginalButton.enabled);
    EXPECT_FALSE(probe(*editor).abOriginalButton.filled);
}

// -10.04 rounds to a -10.0 target. Moving the target by hand switches the toggle off on the next
// tick without restoring anything: the moved -10.1 stays and becomes the new own target.
TEST_F(TimerTest, LoudnessLikeReferenceTurnsOffWhenTheTargetMovesAway)
{
    {
        ReferenceSnapshot reference = *processor->published.reference.read();
        reference.measures.valid = true;
        reference.measures.lufs = -10.04;
        processor->published.reference.publish(reference);
    }
    processor->published.refState.store(static_cast<int32_t>(RefState::loaded));
    editor->setLoudnessLikeReference(true);
    EXPECT_FLOAT_EQ(value(vdrparam::target), -10.0f);
    ticks(3);
    EXPECT_FLOAT_EQ(value(vdrparam::ref_loud), 1.0f);

    setValue(vdrparam::target, -10.1f);
    ticks(1);
    EXPECT_FLOAT_EQ(value(vdrparam::ref_loud), 0.0f);
    EXPECT_FLOAT_EQ(value(vdrparam::target), -10.1f);
    EXPECT_FLOAT_EQ(processor->ownTarget, -10.1f);
}

TEST_F(TimerTest, YouCurveIsLiveWhileBandsArriveThenGlidesToThePrediction)
{
    // Bands set at 1e-3 times their centre frequency give a flat live curve at 0, and a counter
    // value of 1 marks them as new.
    editor->showView(EditorView::reference);
    // Live bands of equal power per band centre: flat after the division by f.
    for (std::size_t i = 0; i < 10; ++i)
        processor->published.bandLevels[i].store(static_cast<float>(1e-3 * bandFrequencies[i]));
    processor->published.bandLevelsCounter.store(1);
    ticks(1);
    ASSERT_TRUE(probe(*editor).youCurve.valid);
    for (double y : probe(*editor).youCurve.levels)
        EXPECT_NEAR(y, 0.0, 1e-4);

    // A mastered result with a spectrum 3 dB above flat and no equaliser.
    MasterResult result;
    result.hasSpec = true;
    result.spectrum.fill(3.0);
    // A result with a flat 3 dB spectrum, default parameters and the applied flag reaches the
    // curve only through the snapshot on tick 11.
    processor->published.result.publish(result);
    processor->published.resultApplied.store(true);
    ticks(9); // up to tick 10: still no new snapshot, and the live curve holds for 14 ticks
    ticks(1); // tick 11 takes the snapshot
    EXPECT_TRUE(probe(*editor).snapshots.resultAppliedSnapshot);
    for (double y : probe(*editor).youCurve.levels)
        EXPECT_NEAR(y, 0.0, 1e-4); // 10 unchanged ticks: live, the same bands

    ticks(4); // ticks 12..15: 11..14 unchanged, still live
    for (double y : probe(*editor).youCurve.levels)
        EXPECT_NEAR(y, 0.0, 1e-4);
    // The prediction's target for each band is the result spectrum plus the response of the
    // result's auto EQ at 48 kHz, here 3 + zero[i].
    const std::array<double, 10> zero = autoEqResponse(result.params.autoEq, 48000.0);
    // The curve moves 12 % of the remaining distance per tick: 0.12 x target after one tick, and
    // target x (1 - 0.88 x 0.88) after two.
    ticks(1); // 15 unchanged ticks: the prediction takes over, 12 % per tick
    EXPECT_NEAR(probe(*editor).youCurve.levels[4], 0.12 * (3.0 + zero[4]), 1e-6);
    ticks(1);
    EXPECT_NEAR(probe(*editor).youCurve.levels[4], (3.0 + zero[4]) * (1.0 - 0.88 * 0.88), 1e-6);

    // Without an applied result the curve freezes.
    processor->published.resultApplied.store(false);
    // Ticks 18 to 27 include the snapshot on tick 21, which sees no applied result, and from then
    // on the curve stays put.
    ticks(10); // the next snapshot sees no applied result
    const double frozen = probe(*editor).youCurve.levels[4];
    ticks(3);
    EXPECT_DOUBLE_EQ(probe(*editor).youCurve.levels[4], frozen);
}

// The failed label is the published wish message followed by " - SEND BY MAIL". Among these states
// only sending disables the button, and sending and sent show no icon.
TEST_F(TimerTest, SendWishButtonTellsWhatAPressWillDo)
{
    struct Case
    {
        WishState state;
        const char* label;
        int icon;
        bool enabled;
    };
    processor->published.wishMessage.publish(juce::String("NO CONNECTION"));
    const Case cases[] = {{WishState::idle, "SEND WISH", vdrui::iconEnvelope, true},
                          {WishState::sending, "SENDING . . .", vdrui::iconNone, false},
                          {WishState::failed, "NO CONNECTION - SEND BY MAIL", vdrui::iconEnvelope, true},
                          {WishState::sent, "SENT - THANK YOU", vdrui::iconNone, true}};
    for (const Case& c : cases)
    {
        processor->published.wishState.store(static_cast<int32_t>(c.state));
        ticks(1);
        EXPECT_EQ(probe(*editor).sendWishButton.label, c.label);
        EXPECT_EQ(probe(*editor).sendWishButton.icon, c.icon) << c.label;
        EXPECT_EQ(probe(*editor).sendWishButton.enabled, c.enabled) << c.label;
    }

    processor->published.wishState.store(static_cast<int32_t>(WishState::idle));
    // Whitespace is trimmed before the length counts: "  ab \n " leaves two characters and does
    // not fill the button, while "abc" does.
    probe(*editor).wishEditor.setText("  ab \n ", false);
    ticks(1);
    EXPECT_FALSE(probe(*editor).sendWishButton.filled);
    probe(*editor).wishEditor.setText("abc", false);
    ticks(1);
    EXPECT_TRUE(probe(*editor).sendWishButton.filled);

    // After a successful send the text goes, the state stays sent until the user types.
    processor->published.wishState.store(static_cast<int32_t>(WishState::sent));
    // The tick in the sent state clears the text but keeps the state, and the button stays filled.
    ticks(1);
    EXPECT_TRUE(probe(*editor).wishEditor.getText().isEmpty());
    EXPECT_EQ(processor->published.wishState.load(), static_cast<int32_t>(WishState::sent));
    EXPECT_TRUE(probe(*editor).sendWishButton.filled);
    probe(*editor).wishEditor.setText("x", false);
    // Calling onTextChange by hand delivers the edit at once, and typing after a sent wish returns
    // the state to idle.
    probe(*editor).wishEditor.onTextChange(); // the framework delivers the change asynchronously
    EXPECT_EQ(processor->published.wishState.load(), static_cast<int32_t>(WishState::idle));
}

} // namespace vdr
