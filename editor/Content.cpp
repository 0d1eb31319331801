// The frame all three views share, the drop overlay and the hit-test of clicks on the canvas.

#include "VeldraneEditor.h"

#include "Painting.h"
#include "Parameters.h"

namespace vdr
{

namespace
{
// The two dashed rules span x 20 to 660. The analysis progress bar uses the same span, so its full
// width is 640 px.
constexpr float kRuleLeft = 20.0f, kRuleRight = 660.0f;
constexpr float kUpperRuleY = 46.0f, kLowerRuleY = 312.0f;
constexpr float kOverlayInset = 14.0f;

// Entry i is toggled by a click on hitAreas.matchToggles[i], so this order must follow the order
// of those areas.
const char* const kMatchToggleParameters[] = {vdrparam::ref_bal, vdrparam::ref_den, vdrparam::ref_pump,
                                              vdrparam::ref_wid, vdrparam::ref_phase};
// Indexed by the position of the clicked rectangle in hitAreas.categories.
const char* const kCategories[] = {"FEATURE", "SOUND", "WORKFLOW", "BUG"};

} // namespace

// Keeps only the editor pointer: every method reads the processor, palette and hit areas through
// it, so the editor must outlive this component.
VeldraneEditor::Content::Content(VeldraneEditor* editorIn) : editor(editorIn) {}

void VeldraneEditor::Content::paint(juce::Graphics& g)
{
    VeldraneEditor& ed = *editor;
    VeldraneProcessor& p = ed.processorRef;
    const vdrui::Palette& colours = ed.colours;
    const vdrui::Fonts& fonts = ed.fontSet;

    g.fillAll(colours.bg);

    g.setColour(colours.fg);
    drawKernedText(g, vdrui::regularFont(fonts, 11.0f), "VELDRANE 1.3", {20.0f, 16.0f, 300.0f, 30.0f},
                   juce::Justification::centredLeft, 0.34f);
    // The title's hit area is narrower than its text box, so the status text's area, which starts
    // at x 190, stays clear of it.
    ed.hitAreas.title = {20.0f, 16.0f, 190.0f, 30.0f};

    // The status text's area ends at the GLUE tab, so the tabs are laid out first.
    const juce::Font tabFont = vdrui::regularFont(fonts, 9.0f).withExtraKerningFactor(0.2f);
    // The tab names the theme a click switches to, not the current one.
    const juce::String themeLabel = p.dark ? "LIGHT" : "DARK";
    const HeaderTabs tabs =
        layoutHeaderTabs(vdrui::textWidth(tabFont, "FEEDBACK"), vdrui::textWidth(tabFont, themeLabel),
                         vdrui::textWidth(tabFont, "REF"), vdrui::textWidth(tabFont, "SAG"),
                         vdrui::textWidth(tabFont, "GLUE"));
    ed.hitAreas.feedback = tabs.feedback;
    ed.hitAreas.theme = tabs.theme;
    ed.hitAreas.ref = tabs.ref;
    ed.hitAreas.sag = tabs.sag;
    ed.hitAreas.glue = tabs.glue;

    const StatusInputs inputs = ed.statusInputs();
    const StatusLine status = statusLine(inputs);
    const juce::Font statusFont = vdrui::regularFont(fonts, 10.0f).withExtraKerningFactor(0.12f);
    g.setColour(status.emphasised ? colours.fg : colours.fg.withAlpha(0.75f));
    g.setFont(statusFont);
    // The status text is right-justified in a box from x 190 to 16 px left of the GLUE tab, which
    // is why the width is glue.x − 206.
    g.drawText(status.text, juce::Rectangle<float>(190.0f, 16.0f, tabs.glue.getX() - 206.0f, 30.0f),
               juce::Justification::centredRight, false);

    const float statusWidth = vdrui::textWidth(statusFont, status.text);
    g.setColour(colours.fg.withAlpha(statusDotAlpha(status, inputs.masterState, ed.tickCount)));
    // The dot sits 13 px left of where the right-justified text begins: text end (glue.x − 16)
    // minus the text's width, minus 13.
    g.fillEllipse(tabs.glue.getX() - 16.0f - statusWidth - 13.0f, 28.5f, 5.0f, 5.0f);

    juce::AudioProcessorValueTreeState& parameters = p.parameters;
    const EditorView view = ed.currentView();
    // GLUE and SAG light from their parameters, REF and FEEDBACK from the current view; the theme
    // tab never lights.
    drawTab(g, colours, fonts, "GLUE", tabs.glue, isOn(parameters, vdrparam::glue));
    drawTab(g, colours, fonts, "SAG", tabs.sag, isOn(parameters, vdrparam::sag));
    drawTab(g, colours, fonts, "REF", tabs.ref, view == EditorView::reference);
    drawTab(g, colours, fonts, themeLabel, tabs.theme, false);
    drawTab(g, colours, fonts, "FEEDBACK", tabs.feedback, view == EditorView::wish);

    g.setColour(colours.fg.withAlpha(0.3f));
    g.setFont(vdrui::regularFont(fonts, 9.0f));
    // A separator follows each tab except FEEDBACK, the rightmost, which gives the four gaps
    // between five tabs.
    for (const juce::Rectangle<float>& tab : {tabs.glue, tabs.sag, tabs.ref, tabs.theme})
        g.drawText("|", juce::Rectangle<float>(tab.getRight() + 8.0f, 16.0f, 6.0f, 30.0f),
                   juce::Justification::centred, false);

    g.setColour(colours.fg);
    drawDashedLine(g, kRuleLeft, kUpperRuleY, kRuleRight, kUpperRuleY);

    if (view == EditorView::wish)
    {
        // The wish view has no lower rule and no progress bar, so painting ends here.
        ed.paintWishView(g);
        return;
    }
    if (view == EditorView::reference)
        ed.paintReferenceView(g);
    else
        ed.paintMainView(g);

    g.setColour(colours.fg);
    drawDashedLine(g, kRuleLeft, kLowerRuleY, kRuleRight, kLowerRuleY);

    // The progress bar appears only in the master state while an analysis runs or awaits
    // re-evaluation. A pending one draws at progress 0.
    if (inputs.masterState == static_cast<int>(MasterState::master) &&
        (inputs.analysisRunning || inputs.reevaluationPending))
    {
        const float progress =
            inputs.analysisRunning ? juce::jlimit(0.0f, 1.0f, inputs.analysisProgress) : 0.0f;
        const float width = kRuleRight - kRuleLeft;
        g.fillRect(kRuleLeft, 311.0f, width * progress, 2.0f);
        // A 2-px bar lies over the lower rule at y 312, with a 7-px marker at its end. For
        // example, progress 0.5 fills 320 px and puts the marker at x 340.
        g.fillRect(kRuleLeft + width * progress, 308.5f, 2.0f, 7.0f);
    }
}

void VeldraneEditor::Content::paintOverChildren(juce::Graphics& g)
{
    const VeldraneEditor& ed = *editor;
    // Only paints while a file is dragged over the editor; the veil then covers the child
    // components as well.
    if (!ed.dragOver) return;
    const vdrui::Palette& colours = ed.colours;
    const juce::Rectangle<float> bounds = getLocalBounds().toFloat();

    g.setColour(colours.bg.withAlpha(0.86f));
    g.fillRect(bounds);
    g.setColour(colours.fg);
    // The frame is clamped at zero size, so bounds smaller than twice the inset give an empty
    // frame rather than a negative one.
    const juce::Rectangle<float> frame(bounds.getX() + kOverlayInset, bounds.getY() + kOverlayInset,
                                       std::max(0.0f, bounds.getWidth() - 2.0f * kOverlayInset),
                                       std::max(0.0f, bounds.getHeight() - 2.0f * kOverlayInset));
    vdrui::drawDashedRoundedRect(g, frame, 12.0f, 4.0f, 4.0f);
    drawKernedText(g, vdrui::regularFont(ed.fontSet, 11.0f), "DROP SONG = REFERENCE", bounds,
                   juce::Justification::centred, 0.3f);
}

void VeldraneEditor::Content::mouseDown(const juce::MouseEvent& e)
{
    VeldraneEditor& ed = *editor;
    VeldraneProcessor& p = ed.processorRef;
    const EditorView view = ed.currentView();
    // Uses the hit areas the last paint stored, so a click matches what is on screen.
    const Hit hit = vdr::hitTest(ed.hitAreas, e.position, view);

    // Leaves both side views, turns off spectrum display and reference listening, drops keyboard
    // focus and lays the editor out again.
    const auto backToMain = [&]
    {
        p.refView = false;
        p.wishView = false;
        p.published.spectrumEnabled.store(false);
        p.published.listenReference.store(false);
        juce::Component::unfocusAllComponents();
        ed.updateLayout();
        repaint();
    };

    switch (hit.row)
    {
    case HitRow::theme:
        p.dark = !p.dark;
        ed.applyTheme();
        break;
    case HitRow::sag:
        ed.toggleParameter(vdrparam::sag);
        break;
    case HitRow::glue:
        ed.toggleParameter(vdrparam::glue);
        break;
    case HitRow::ref:
        // REF toggles between the reference and main views; TITLE always returns to main.
        if (view == EditorView::reference)
            backToMain();
        else
            ed.openReferenceView();
        break;
    case HitRow::feedback:
        // FEEDBACK toggles the wish view on the processor's flag rather than on the view this
        // click was tested against.
        ed.showView(p.wishView ? EditorView::main : EditorView::wish);
        break;
    case HitRow::title:
        backToMain();
        break;
    case HitRow::category:
        ed.wishCategory = kCategories[hit.index];
        repaint();
        break;
    case HitRow::truePeak:
        // Only raises the request flag; the meter itself is reset wherever the flag is consumed.
        p.published.meterResetRequested.exchange(true);
        break;
    case HitRow::matchToggle:
        ed.toggleParameter(kMatchToggleParameters[hit.index]);
        break;
    case HitRow::loudnessToggle:
        // Goes through the editor's own setter rather than toggleParameter, with the negation of
        // the current state.
        ed.setLoudnessLikeReference(!isOn(p.parameters, vdrparam::ref_loud));
        break;
    case HitRow::eject:
        p.clearReference();
        repaint();
        break;
    case HitRow::none:
        // A click on empty canvas only takes keyboard focus away.
        juce::Component::unfocusAllComponents();
        break;
    }
}

} // namespace vdr
