// The 30 Hz tick: cassette animation, meter smoothing, result and reference snapshots, button
// states, loudness like reference and the YOU curve. The painters only read what it leaves.

#include "VeldraneEditor.h"

#include "AutoEq.h"
#include "Common.h"
#include "Parameters.h"
#include "ViewLayout.h"

#include <cmath>

namespace vdr
{

namespace
{
constexpr int kSnapshotEveryTicks = 10;
constexpr int kActivityHoldTicks = 10;
constexpr float kGrowthSeconds = 0.001f; // smallest recording growth per tick that counts
constexpr float kRecordingStepLeft = 8.0f, kRecordingStepRight = 6.4f; // degrees per tick
constexpr float kPlayingStepLeft = 5.0f, kPlayingStepRight = 4.0f;     // degrees per tick
constexpr float kShortTermSmoothing = 0.35f;
constexpr float kGrSmoothing = 0.25f;
constexpr float kMasterAfterSeconds = 3.0f;
constexpr float kBlinkAfterSeconds = 30.0f;
constexpr int kBlinkHalfPeriodTicks = 15;
constexpr int kLiveCurveTicks = 14; // band levels unchanged this long still count as live
constexpr int kUnchangedTicksCap = 999;
constexpr double kPredictionRate = 48000.0; // Hz, whatever the host runs at
constexpr double kCurveGlide = 0.12;
constexpr float kTargetTolerance = 0.06f; // LU between the target and the reference's loudness

bool isOn(juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    return parameters.getRawParameterValue(id)->load() > 0.5f;
}
} // namespace

void VeldraneEditor::timerCallback()
{
    VeldraneProcessor& p = processorRef;
    juce::AudioProcessorValueTreeState& parameters = p.parameters;

    ++tickCount;
    const auto state = static_cast<MasterState>(p.published.masterState.load());
    const float rec = p.published.recordedSeconds.load();

    // Reels.
    bool active = false;
    float stepLeft = kPlayingStepLeft, stepRight = kPlayingStepRight;
    if (state == MasterState::recording)
    {
        active = rec > reels.lastRecordedSeconds + kGrowthSeconds;
        stepLeft = kRecordingStepLeft;
        stepRight = kRecordingStepRight;
    }
    else if (state == MasterState::master)
    {
        active = p.published.shortTermLufs.load() > -199.0f && p.published.momentaryLufs.load() > -199.0f &&
                 p.published.hostPlaying.load();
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
        if (reels.activityHold > 0)
        {
            reels.reelAngleLeft += stepLeft;
            reels.reelAngleRight += stepRight;
        }
    }
    reels.lastRecordedSeconds = rec;

    // Meters.
    float shortTermGoal = -30.0f;
    if (state == MasterState::recording || state == MasterState::master)
    {
        const float shortTerm = p.published.shortTermLufs.load();
        shortTermGoal = shortTerm < -199.0f ? -30.0f : juce::jlimit(-30.0f, -6.0f, shortTerm);
    }
    meters.smoothedShortTerm += (shortTermGoal - meters.smoothedShortTerm) * kShortTermSmoothing;
    meters.smoothedLevelGr += (p.published.levelGrDb.load() - meters.smoothedLevelGr) * kGrSmoothing;
    meters.smoothedLimiterGr += (p.published.limiterGrDb.load() - meters.smoothedLimiterGr) * kGrSmoothing;
    meters.smoothedGlueGr += (p.published.glueGrDb.load() - meters.smoothedGlueGr) * kGrSmoothing;

    // Snapshots: every tenth tick, and the reference at once when its state moved.
    if (tickCount % kSnapshotEveryTicks == 1)
    {
        snapshots.resultSnapshot = *p.published.result.read();
        snapshots.resultAppliedSnapshot = p.published.resultApplied.load();
        copyReferenceSnapshot();
    }
    else if (p.published.refState.load() != snapshots.snapshotRefState)
    {
        copyReferenceSnapshot();
    }

    // Buttons.
    const bool resultApplied = p.published.resultApplied.load();
    recButton.filled = state == MasterState::recording;
    masterButton.filled = state == MasterState::analysing || state == MasterState::master;
    masterButton.enabled = state == MasterState::recording ? rec >= kMasterAfterSeconds
                           : state == MasterState::idle    ? resultApplied
                                                           : true;
    masterButton.highlight = state == MasterState::recording && rec >= kBlinkAfterSeconds &&
                             (tickCount / kBlinkHalfPeriodTicks) % 2 == 0;
    abOriginalButton.filled = p.published.listenOriginal.load() && state == MasterState::master;
    abOriginalButton.enabled = state == MasterState::master;
    const auto refState = static_cast<RefState>(p.published.refState.load());
    matchButton.enabled = refState == RefState::loaded;
    matchButton.filled = matchButton.enabled && isOn(parameters, vdrparam::refon);
    abReferenceButton.filled = p.published.listenReference.load();
    abReferenceButton.enabled = p.published.referencePlayable.load();
    loadReferenceButton.filled = refState == RefState::loading;

    // SEND WISH.
    const auto wish = static_cast<WishState>(p.published.wishState.load());
    juce::String message;
    if (wish == WishState::failed) message = *p.published.wishMessage.read();
    // clear() does not run the text-change action, so the state stays sent.
    if (wish == WishState::sent && wishEditor.getText().isNotEmpty()) wishEditor.clear();
    sendWishButton.label = sendWishLabel(static_cast<int>(wish), message);
    sendWishButton.icon =
        wish == WishState::idle || wish == WishState::failed ? vdrui::iconEnvelope : vdrui::iconNone;
    sendWishButton.filled =
        wish == WishState::sending || wish == WishState::sent || wishEditor.getText().trim().length() > 2;
    sendWishButton.enabled = wish != WishState::sending;

    // Loudness like reference follows the target: a target moved away from the reference's
    // loudness means the user took over.
    if (isOn(parameters, vdrparam::ref_loud))
    {
        if (!snapshots.referenceSnapshot.valid)
        {
            setLoudnessLikeReference(false);
        }
        else
        {
            const float target = parameters.getRawParameterValue(vdrparam::target)->load();
            const float t = juce::jlimit(
                -24.0f, -6.0f, static_cast<float>(nearest(10.0 * snapshots.referenceSnapshot.lufs)) / 10.0f);
            if (std::abs(target - t) > kTargetTolerance)
            {
                juce::RangedAudioParameter& refLoud = *parameters.getParameter(vdrparam::ref_loud);
                refLoud.beginChangeGesture();
                refLoud.setValueNotifyingHost(0.0f);
                refLoud.endChangeGesture();
                p.ownTarget = parameters.getRawParameterValue(vdrparam::target)->load();
            }
        }
    }

    // YOU curve.
    if (p.refView)
    {
        bool live;
        const int counter = p.published.bandLevelsCounter.load();
        if (counter != youCurve.lastBandLevelsCounter)
        {
            youCurve.lastBandLevelsCounter = counter;
            youCurve.bandLevelsUnchangedTicks = 0;
            live = true;
        }
        else if (youCurve.bandLevelsUnchangedTicks > kUnchangedTicksCap)
        {
            live = false;
        }
        else
        {
            ++youCurve.bandLevelsUnchangedTicks;
            live = youCurve.bandLevelsUnchangedTicks <= kLiveCurveTicks;
        }

        std::array<double, 10> curve{};
        bool haveCurve = false;
        if (live && p.published.bandLevels[4].load() > 1e-12f)
        {
            double sum = 0.0;
            int count = 0;
            for (std::size_t i = 0; i < curve.size(); ++i)
            {
                curve[i] =
                    10.0 * std::log10(std::max(static_cast<double>(p.published.bandLevels[i].load()), 1e-20) /
                                      bandFrequencies[i]);
                if (bandFrequencies[i] >= 200.0 && bandFrequencies[i] <= 6000.0)
                {
                    sum += curve[i];
                    ++count;
                }
            }
            const double mean = sum / std::max(count, 1);
            for (double& y : curve)
                y -= mean;
            haveCurve = true;
        }
        else if (snapshots.resultAppliedSnapshot && snapshots.resultSnapshot.hasSpec)
        {
            const std::array<double, 10> response =
                autoEqResponse(snapshots.resultSnapshot.params.autoEq, kPredictionRate);
            for (std::size_t i = 0; i < curve.size(); ++i)
                curve[i] = snapshots.resultSnapshot.spectrum[i] + response[i];
            haveCurve = true;
        }

        if (haveCurve)
        {
            if (!youCurve.valid)
            {
                youCurve.levels = curve;
                youCurve.valid = true;
            }
            for (std::size_t i = 0; i < curve.size(); ++i)
                youCurve.levels[i] += (curve[i] - youCurve.levels[i]) * kCurveGlide;
        }
    }

    for (vdrui::PillButton* button : {&recButton, &masterButton, &abOriginalButton, &loadReferenceButton,
                                      &matchButton, &abReferenceButton, &backButton, &sendWishButton})
        button->repaint();
    content.repaint();
}

} // namespace vdr
