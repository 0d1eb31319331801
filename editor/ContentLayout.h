#pragma once
// The frame's texts, geometry and hit-testing as plain functions of their inputs, so that the
// painter and the mouse handler share one definition and tests can read them without pixels.

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace vdr
{

enum class EditorView
{
    main = 0,
    reference = 1,
    wish = 2
};

// formatDb: "--" at or below kNoMeasurementAtOrBelow, else one decimal with U+2212 as minus sign.
juce::String formatDb(double x);
// formatTime: whole seconds as MM:SS, minutes growing past two digits when needed.
juce::String formatTime(double seconds);

// What the status line reads from the processor and the display state.
struct StatusInputs
{
    int masterState = 0; // MasterState
    bool resultApplied = false;
    float recordedSeconds = 0.0f;
    float analysisProgress = 0.0f;
    bool analysisRunning = false;
    bool reevaluationPending = false;
    bool listenReference = false;
    bool listenOriginal = false;
    bool inputClipped = false;
    bool inputLouder = false;
    bool recordingFull = false;
    bool resultTooLoud = false;
    float resultLimiterGrDb = 0.0f;
    bool preparationFailed = false;
    int activityHold = 0;
    bool wishView = false;
    int wishState = 0; // WishState
};

struct StatusLine
{
    juce::String text;
    bool emphasised = false;
    bool pulsing = false;
};

StatusLine statusLine(const StatusInputs& in);
// Alpha of the dot left of the status text.
float statusDotAlpha(const StatusLine& status, int masterState, int tickCount);

// Header tabs from their label widths, laid out right to left from x = 660.
struct HeaderTabs
{
    juce::Rectangle<float> feedback, theme, ref, sag, glue;
};
HeaderTabs layoutHeaderTabs(float feedbackWidth, float themeWidth, float refWidth, float sagWidth,
                            float glueWidth);

// The hit areas that the painters leave behind, in the editor's order of testing.
struct HitAreas
{
    juce::Rectangle<float> theme, sag, glue, ref, feedback, title;
    std::array<juce::Rectangle<float>, 4> categories;
    juce::Rectangle<float> truePeak;
    std::array<juce::Rectangle<float>, 5> matchToggles;
    juce::Rectangle<float> loudnessToggle, eject;
};

enum class HitRow
{
    theme,
    sag,
    glue,
    ref,
    feedback,
    title,
    category,
    truePeak,
    matchToggle,
    loudnessToggle,
    eject,
    none
};

struct Hit
{
    HitRow row = HitRow::none;
    int index = 0; // which category or match toggle
};

// The first row that the point hits; the view rows count only in their own view.
Hit hitTest(const HitAreas& areas, juce::Point<float> point, EditorView view);

} // namespace vdr
