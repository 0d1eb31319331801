/*
 * Pure helpers for the editor's header and canvas: formatting of decibel values and times, the
 * choice of status-line text and emphasis from a snapshot of processor state, the status dot's
 * opacity, the right-to-left layout of the header tabs, and the mapping of a click point to a hit
 * row. They take plain inputs and return values and hold no state. While painting, Content calls
 * layoutHeaderTabs and stores its rectangles in the hit areas, and draws statusLine's text. On a
 * click, hitTest reads those same rectangles back, so a click finds the tabs where they were last
 * painted.
 */
#include "ContentLayout.h"

#include "Common.h"

#include <cmath>

namespace vdr
{

namespace
{
// Processor states as the status line sees them.
constexpr int kIdle = 0, kRecording = 1, kAnalysing = 2, kMaster = 3;
// Values of StatusInputs::wishState; any other value leaves the status text to the processor
// state.
constexpr int kWishSending = 1, kWishSent = 2;

constexpr float kTabsRight = 660.0f;
constexpr float kTabTop = 16.0f, kTabHeight = 30.0f;
// Gap between two tabs: 8 px, then the 6-px separator box that Content draws 8 px past a tab's
// right edge, then 8 px again.
constexpr float kTabSpacing = 22.0f; // 8 + separator 6 + 8

juce::String solvingText(float progress)
{
    return "SOLVING " + juce::String(static_cast<int>(progress * 100.0f)) + " %";
}
} // namespace

juce::String formatDb(double x)
{
    // Values at or below the no-measurement threshold print as "--". Any other value gets one
    // decimal, with its hyphen swapped for the typographic minus sign U+2212, so -12.0 shows as
    // "−12.0".
    if (x <= kNoMeasurementAtOrBelow) return "--";
    return juce::String(x, 1).replace("-", juce::String::charToString(static_cast<juce::juce_wchar>(0x2212)));
}

juce::String formatTime(double seconds)
{
    // Truncates to whole seconds, and minutes never wrap into hours: 125.7 gives "02:05" and 6000
    // gives "100:00".
    const int s = static_cast<int>(seconds);
    return juce::String(s / 60).paddedLeft('0', 2) + ":" + juce::String(s % 60).paddedLeft('0', 2);
}

StatusLine statusLine(const StatusInputs& in)
{
    StatusLine out;
    // Outside the master state, the text comes from the state first. Reference listening then
    // replaces it, and an input-clip or recording-full warning replaces that in turn. Only the
    // recording and analysing states pulse.
    if (in.masterState != kMaster)
    {
        if (in.masterState == kIdle)
            out.text = in.resultApplied ? "READY" : "STOP";
        else if (in.masterState == kRecording)
        {
            out.text = "REC " + formatTime(in.recordedSeconds);
            out.pulsing = true;
        }
        else if (in.masterState == kAnalysing)
        {
            out.text = solvingText(in.analysisProgress);
            out.pulsing = true;
        }
        if (in.listenReference) out.text = "PLAY - REFERENCE";
        if (in.inputClipped)
        {
            out.text = "! INPUT CLIPS - TURN DOWN";
            out.emphasised = true;
        }
        else if (in.recordingFull)
        {
            out.text = "! RECORDING FULL";
            out.emphasised = true;
        }
    }
    else
    {
        // In the master state the playback text is chosen in this order: reference, then original,
        // then recent activity (activityHold above 0), and otherwise MASTERED.
        if (in.listenReference)
            out.text = "PLAY - REFERENCE";
        else if (in.listenOriginal)
            out.text = "PLAY - ORIGINAL";
        else if (in.activityHold > 0)
            out.text = "PLAY - MASTER";
        else
            out.text = "MASTERED";

        // Warnings outrank the playback text, in this order: clipping, louder input, full
        // recording, then a too-loud result showing the limiter reduction.
        if (in.inputClipped || in.inputLouder || in.recordingFull || in.resultTooLoud)
        {
            out.emphasised = true;
            if (in.inputClipped)
                out.text = "! INPUT CLIPS - TURN DOWN";
            else if (in.inputLouder)
                out.text = "! INPUT LOUDER - RE-ANALYSE";
            else if (in.recordingFull)
                out.text = "! RECORDING FULL";
            else
                out.text = "! LOUD - LIMITER " + formatDb(in.resultLimiterGrDb) + " DB";
        }

        // A running or pending analysis replaces even a warning's text, but the emphasis the
        // warning set stays. A pending re-evaluation shows 0 %.
        if (in.analysisRunning || in.reevaluationPending)
        {
            out.text = solvingText(in.analysisRunning ? in.analysisProgress : 0.0f);
            out.pulsing = true;
        }
    }

    if (in.preparationFailed)
    {
        // The chain is off whatever the state says, so no other text on the line holds.
        out.text = "! OUT OF MEMORY - CHAIN OFF";
        out.emphasised = true;
    }

    // The wish view's send states come last and so override everything above, out-of-memory
    // included. WISH SENT changes only the text and keeps any earlier emphasis and pulse.
    if (in.wishView)
    {
        if (in.wishState == kWishSending)
        {
            out.text = "SENDING";
            out.pulsing = true;
        }
        else if (in.wishState == kWishSent)
            out.text = "WISH SENT";
    }
    return out;
}

float statusDotAlpha(const StatusLine& status, int masterState, int tickCount)
{
    // Pulsing alpha swings between 0.25 and 1.0, with one cycle per 2π/0.35, or about 18 ticks.
    if (status.pulsing)
        return 0.25f + 0.75f * (0.5f + 0.5f * std::sin(0.35f * static_cast<float>(tickCount)));
    return masterState == kMaster ? 1.0f : 0.5f;
}

HeaderTabs layoutHeaderTabs(float feedbackWidth, float themeWidth, float refWidth, float sagWidth,
                            float glueWidth)
{
    HeaderTabs tabs;
    float right = kTabsRight;
    // Each call places a tab flush against the current right edge, then moves that edge 22 px left
    // of the tab. For example, a 50-px FEEDBACK tab spans 610 to 660, and the theme tab then ends
    // at 588.
    const auto next = [&right](float width)
    {
        const juce::Rectangle<float> tab(right - width, kTabTop, width, kTabHeight);
        right = tab.getX() - kTabSpacing;
        return tab;
    };
    tabs.feedback = next(feedbackWidth);
    tabs.theme = next(themeWidth);
    tabs.ref = next(refWidth);
    tabs.sag = next(sagWidth);
    tabs.glue = next(glueWidth);
    return tabs;
}

Hit hitTest(const HitAreas& areas, juce::Point<float> point, EditorView view)
{
    // Header areas are tested first and in every view, so a header tab wins over any view area
    // beneath it.
    const std::pair<const juce::Rectangle<float>*, HitRow> anyView[] = {
        {&areas.theme, HitRow::theme}, {&areas.sag, HitRow::sag},           {&areas.glue, HitRow::glue},
        {&areas.ref, HitRow::ref},     {&areas.feedback, HitRow::feedback}, {&areas.title, HitRow::title}};
    for (const auto& [area, row] : anyView)
        if (area->contains(point)) return {row, 0};

    // Only the current view's own areas are tested, so the areas left over from a view that is not
    // shown never answer a click.
    if (view == EditorView::wish)
    {
        for (int i = 0; i < static_cast<int>(areas.categories.size()); ++i)
            if (areas.categories[static_cast<std::size_t>(i)].contains(point)) return {HitRow::category, i};
    }
    if (view == EditorView::main && areas.truePeak.contains(point)) return {HitRow::truePeak, 0};
    if (view == EditorView::reference)
    {
        for (int i = 0; i < static_cast<int>(areas.matchToggles.size()); ++i)
            if (areas.matchToggles[static_cast<std::size_t>(i)].contains(point))
                return {HitRow::matchToggle, i};
        if (areas.loudnessToggle.contains(point)) return {HitRow::loudnessToggle, 0};
        if (areas.eject.contains(point)) return {HitRow::eject, 0};
    }
    // No area contains the point.
    return {};
}

} // namespace vdr
