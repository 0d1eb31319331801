// The 30 Hz tick: cassette animation, meter smoothing, result and reference snapshots, button
// states, loudness like reference and the YOU curve. The painters only read what it leaves.

#include "VeldraneEditor.h"

#include "Common.h"
#include "Parameters.h"
#include "ViewLayout.h"
#include "WishSubmission.h"

#include <cmath>

namespace vdr
{

namespace
{
// At 30 Hz this takes snapshots three times a second. Because the test is tickCount % 10 == 1,
// they fall on ticks 1, 11, 21 and so on.
constexpr int kSnapshotEveryTicks = 10;
// After the last active tick the reels keep turning for nine more ticks. The hold runs 10, then 9
// down to 1 while stepping, and reaching 0 stops them.
constexpr int kActivityHoldTicks = 10;
// Real recording grows about 33 ms per tick at 30 Hz, so a 1 ms threshold only ignores a recording
// that is standing still.
constexpr float kGrowthSeconds = 0.001f; // smallest recording growth per tick that counts
// Both modes turn the left reel 1.25 times as fast as the right one.
constexpr float kRecordingStepLeft = 8.0f, kRecordingStepRight = 6.4f; // degrees per tick
constexpr float kPlayingStepLeft = 5.0f, kPlayingStepRight = 4.0f;     // degrees per tick
// Each tick covers this fraction of the remaining distance to the goal. For example, a meter at
// -30 with a goal of -10 moves 0.35 × 20 = 7 and reaches -23.
constexpr float kShortTermSmoothing = 0.35f;
constexpr float kGrSmoothing = 0.25f;
// Once a recording passes 30 s, the master button's highlight alternates every 15 ticks, a full
// blink taking 30 ticks.
constexpr float kBlinkAfterSeconds = 30.0f;
constexpr int kBlinkHalfPeriodTicks = 15;
// With a reference target of -9.00, a target of -9.04 still counts as following the reference, but
// -9.10 does not.
constexpr float kTargetTolerance = 0.06f; // LU between the target and the reference's loudness

} // namespace

// The master state and recorded seconds are read once, so every step sees the same values.
// Snapshots are taken before followReferenceLoudness and updateYouCurve, which read them.
// Repainting comes last so the painters see this tick's state.
void VeldraneEditor::timerCallback()
{
    ++tickCount;
    const auto state = processorRef.published.masterState.load();
    const float rec = processorRef.published.recordedSeconds.load();

    advanceReels(state, rec);
    smoothMeters(state);
    takeSnapshots();
    updateButtons(state, rec);
    updateSendWishButton();
    followReferenceLoudness();
    // The YOU curve is only advanced while processorRef.refView is set.
    if (processorRef.refView) updateYouCurve();
    repaintButtonsAndContent();
}

void VeldraneEditor::advanceReels(MasterState state, float rec)
{
    const PublishedState& published = processorRef.published;
    bool active = false;
    float stepLeft = kPlayingStepLeft, stepRight = kPlayingStepRight;
    if (state == MasterState::recording)
    {
        // While recording, the reels count as active only when the recording grew since the
        // previous tick.
        active = rec > reels.lastRecordedSeconds + kGrowthSeconds;
        stepLeft = kRecordingStepLeft;
        stepRight = kRecordingStepRight;
    }
    else if (state == MasterState::master)
    {
        // In master the reels turn only with both short-term and momentary loudness measured and
        // the host playing.
        active = published.shortTermLufs.load() > kNoMeasurementAtOrBelow &&
                 published.momentaryLufs.load() > kNoMeasurementAtOrBelow && published.hostPlaying.load();
    }
    if (active)
    {
        reels.activityHold = kActivityHoldTicks;
        reels.reelAngleLeft += stepLeft;
        reels.reelAngleRight += stepRight;
    }
    else if (reels.activityHold > 0)
    {
        --reels.activityHold;
        // This check keeps the tick that reaches 0 from stepping. The cassette's middle button
        // stays filled while the hold is above 0.
        if (reels.activityHold > 0)
        {
            reels.reelAngleLeft += stepLeft;
            reels.reelAngleRight += stepRight;
        }
    }
    // The recorded seconds are stored in every state, so the next growth test always compares
    // against the previous tick.
    reels.lastRecordedSeconds = rec;
}

void VeldraneEditor::smoothMeters(MasterState state)
{
    const PublishedState& published = processorRef.published;
    // Outside recording and master the short-term meter glides back to -30, its bottom.
    float shortTermGoal = -30.0f;
    if (state == MasterState::recording || state == MasterState::master)
    {
        const float shortTerm = published.shortTermLufs.load();
        // An unmeasured value counts as -30, and others are clamped to the -30 to -6 range. For
        // example, -3 shows as -6.
        shortTermGoal = shortTerm < kNoMeasurementAtOrBelow ? -30.0f : juce::jlimit(-30.0f, -6.0f, shortTerm);
    }
    meters.smoothedShortTerm += (shortTermGoal - meters.smoothedShortTerm) * kShortTermSmoothing;
    meters.smoothedLevelGr += (published.levelGrDb.load() - meters.smoothedLevelGr) * kGrSmoothing;
    meters.smoothedLimiterGr += (published.limiterGrDb.load() - meters.smoothedLimiterGr) * kGrSmoothing;
    meters.smoothedGlueGr += (published.glueGrDb.load() - meters.smoothedGlueGr) * kGrSmoothing;
}

void VeldraneEditor::takeSnapshots()
{
    // Every tenth tick, and the reference at once when its state moved.
    const PublishedState& published = processorRef.published;
    // The result, its applied flag and the reference are copied together here. Between these ticks
    // only a change of the reference state forces a new reference copy.
    if (tickCount % kSnapshotEveryTicks == 1)
    {
        snapshots.resultSnapshot = *published.result.read();
        snapshots.resultAppliedSnapshot = published.resultApplied.load();
        copyReferenceSnapshot();
    }
    else if (published.refState.load() != snapshots.snapshotRefState)
    {
        copyReferenceSnapshot();
    }
}

void VeldraneEditor::updateButtons(MasterState state, float rec)
{
    const PublishedState& published = processorRef.published;
    const bool resultApplied = published.resultApplied.load();
    recButton.filled = state == MasterState::recording;
    masterButton.filled = state == MasterState::analysing || state == MasterState::master;
    // While recording, the master button needs a recording that is long enough. When idle it needs
    // an applied result. In analysing and master it is always enabled.
    masterButton.enabled = state == MasterState::recording ? published.recordingLongEnough.load()
                           : state == MasterState::idle    ? resultApplied
                                                           : true;
    masterButton.highlight = state == MasterState::recording && rec >= kBlinkAfterSeconds &&
                             (tickCount / kBlinkHalfPeriodTicks) % 2 == 0;
    abOriginalButton.filled = published.listenOriginal.load() && state == MasterState::master;
    abOriginalButton.enabled = state == MasterState::master;
    const auto refState = static_cast<RefState>(published.refState.load());
    // Match is enabled only with a loaded reference and is shown on only when it is also enabled
    // and refon is set.
    matchButton.enabled = refState == RefState::loaded;
    matchButton.filled = matchButton.enabled && isOn(processorRef.parameters, vdrparam::refon);
    abReferenceButton.filled = published.listenReference.load();
    abReferenceButton.enabled = published.referencePlayable.load();
    loadReferenceButton.filled = refState == RefState::loading;
}

void VeldraneEditor::updateSendWishButton()
{
    const PublishedState& published = processorRef.published;
    const auto wish = static_cast<WishState>(published.wishState.load());
    juce::String message;
    // A message is read only for a failed send and is otherwise left empty for sendWishLabel.
    if (wish == WishState::failed) message = *published.wishMessage.read();
    // clear() does not run the text-change action, so the state stays sent.
    if (wish == WishState::sent && wishEditor.getText().isNotEmpty()) wishEditor.clear();
    sendWishButton.label = sendWishLabel(static_cast<int>(wish), message);
    sendWishButton.icon =
        wish == WishState::idle || wish == WishState::failed ? vdrui::iconEnvelope : vdrui::iconNone;
    // The button is also filled once the trimmed text reaches kShortestWish characters, showing
    // that it can be sent.
    sendWishButton.filled = wish == WishState::sending || wish == WishState::sent ||
                            wishEditor.getText().trim().length() >= kShortestWish;
    sendWishButton.enabled = wish != WishState::sending;
}

void VeldraneEditor::followReferenceLoudness()
{
    // A target moved away from the reference's loudness means the user took over.
    juce::AudioProcessorValueTreeState& parameters = processorRef.parameters;
    if (!isOn(parameters, vdrparam::ref_loud)) return;
    if (!snapshots.referenceSnapshot.valid)
    {
        setLoudnessLikeReference(false);
        return;
    }
    const float target = parameters.getRawParameterValue(vdrparam::target)->load();
    const float t = targetForReference(snapshots.referenceSnapshot.lufs);
    // A gap of more than 0.06 LU means the target was changed away from the reference's loudness.
    // Like-reference mode is then switched off as a host-visible gesture, and the current target
    // is kept as the user's own target.
    if (std::abs(target - t) > kTargetTolerance)
    {
        juce::RangedAudioParameter& refLoud = *parameters.getParameter(vdrparam::ref_loud);
        refLoud.beginChangeGesture();
        refLoud.setValueNotifyingHost(0.0f);
        refLoud.endChangeGesture();
        processorRef.ownTarget = parameters.getRawParameterValue(vdrparam::target)->load();
    }
}

void VeldraneEditor::updateYouCurve()
{
    const PublishedState& published = processorRef.published;
    const int counter = published.bandLevelsCounter.load();
    // Each band level is its own atomic, so this copy is read element by element after the
    // counter.
    std::array<float, kBandCount> bandLevels{};
    for (std::size_t i = 0; i < kBandCount; ++i)
        bandLevels[i] = published.bandLevels[i].load();
    youCurve = nextYouCurve(youCurve, counter, bandLevels, snapshots.resultAppliedSnapshot,
                            snapshots.resultSnapshot);
}

void VeldraneEditor::repaintButtonsAndContent()
{
    // The button fields above are plain assignments, so every button and the content are repainted
    // each tick to show them.
    for (vdrui::PillButton* button : {&recButton, &masterButton, &abOriginalButton, &loadReferenceButton,
                                      &matchButton, &abReferenceButton, &backButton, &sendWishButton})
        button->repaint();
    content.repaint();
}

} // namespace vdr
