#pragma once
// Test access to the editor's private state, by the names the editor gives it: its children,
// the hit areas the painters leave, and the display state the timer keeps. Read and written on
// the message thread, as the editor itself does.

#include "VeldraneEditor.h"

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
          emailEditor(editor.emailEditor), wishCategory(editor.wishCategory), matchSlider(editor.matchSlider),
          hitAreas(editor.hitAreas), reels(editor.reels), meters(editor.meters), snapshots(editor.snapshots),
          youCurve(editor.youCurve), dragOver(editor.dragOver), tickCount(editor.tickCount),
          constrainer(editor.constrainer), resizer(editor.resizer)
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
    std::unique_ptr<vdrui::HSlider>& matchSlider;

    // --- display state ---
    HitAreas& hitAreas;
    VeldraneEditor::Reels& reels;
    VeldraneEditor::SmoothedMeters& meters;
    VeldraneEditor::Snapshots& snapshots;
    YouCurve& youCurve;
    bool& dragOver;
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
