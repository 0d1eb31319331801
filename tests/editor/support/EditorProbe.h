#pragma once
// Test access to the editor's private state, by the names the editor gives it: its children,
// the hit areas the painters leave, and the display state the timer keeps. Read and written on
// the message thread, as the editor itself does.

#include "VeldraneEditor.h"

#include <array>
#include <memory>

namespace vdr
{

struct EditorProbe
{
    explicit EditorProbe(VeldraneEditor& editor)
        : content(editor.content), targetControl(editor.targetControl), ceilingControl(editor.ceilingControl),
          densityControl(editor.densityControl), toneControl(editor.toneControl),
          autoEqControl(editor.autoEqControl), widthControl(editor.widthControl), recButton(editor.recButton),
          masterButton(editor.masterButton), abOriginalButton(editor.abOriginalButton),
          loadReferenceButton(editor.loadReferenceButton), matchButton(editor.matchButton),
          abReferenceButton(editor.abReferenceButton), backButton(editor.backButton),
          sendWishButton(editor.sendWishButton), wishEditor(editor.wishEditor),
          emailEditor(editor.emailEditor), wishCategory(editor.wishCategory),
          categoryAreas(editor.categoryAreas), feedbackTabArea(editor.feedbackTabArea),
          titleArea(editor.titleArea), matchSlider(editor.matchSlider), themeTabArea(editor.themeTabArea),
          refTabArea(editor.refTabArea), sagTabArea(editor.sagTabArea), glueTabArea(editor.glueTabArea),
          truePeakArea(editor.truePeakArea), matchToggleAreas(editor.matchToggleAreas),
          loudnessToggleArea(editor.loudnessToggleArea), ejectArea(editor.ejectArea),
          resultSnapshot(editor.resultSnapshot), resultAppliedSnapshot(editor.resultAppliedSnapshot),
          youCurve(editor.youCurve), youCurveValid(editor.youCurveValid), dragOver(editor.dragOver),
          reelAngleLeft(editor.reelAngleLeft), reelAngleRight(editor.reelAngleRight),
          smoothedShortTerm(editor.smoothedShortTerm), smoothedLevelGr(editor.smoothedLevelGr),
          activityHold(editor.activityHold), tickCount(editor.tickCount), constrainer(editor.constrainer),
          resizer(editor.resizer)
    {
    }

    // --- children ---
    VeldraneEditor::Content& content;
    std::unique_ptr<vdrui::ValueControl>&targetControl, &ceilingControl, &densityControl, &toneControl,
        &autoEqControl, &widthControl;
    vdrui::PillButton &recButton, &masterButton, &abOriginalButton, &loadReferenceButton, &matchButton,
        &abReferenceButton, &backButton, &sendWishButton;
    juce::TextEditor& wishEditor;
    juce::TextEditor& emailEditor;
    juce::String& wishCategory;

    // --- hit areas ---
    std::array<juce::Rectangle<float>, 4>& categoryAreas;
    juce::Rectangle<float>&feedbackTabArea, &titleArea;
    std::unique_ptr<vdrui::HSlider>& matchSlider;
    juce::Rectangle<float>&themeTabArea, &refTabArea, &sagTabArea, &glueTabArea, &truePeakArea;
    std::array<juce::Rectangle<float>, 5>& matchToggleAreas;
    juce::Rectangle<float>&loudnessToggleArea, &ejectArea;

    // --- display state ---
    MasterResult& resultSnapshot;
    bool& resultAppliedSnapshot;
    std::array<double, 10>& youCurve;
    bool& youCurveValid;
    bool& dragOver;
    float &reelAngleLeft, &reelAngleRight;
    float& smoothedShortTerm;
    float& smoothedLevelGr;
    int& activityHold;
    int& tickCount;

    // --- size ---
    juce::ComponentBoundsConstrainer& constrainer;
    std::unique_ptr<juce::ResizableCornerComponent>& resizer;
};

inline EditorProbe probe(VeldraneEditor& editor)
{
    return EditorProbe(editor);
}

} // namespace vdr
