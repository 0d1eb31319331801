// The editor class: size and scale, views and their children, drag and drop, loudness like
// reference (with the fresh-data rule), and the clicks on the frame.

#include "EditorFixture.h"

#include <cmath>
#include <limits>

namespace vdr
{

namespace
{
// Builds a full path in the system temporary directory. The test never creates these files, so the
// drag checks below pass the editor paths alone.
juce::String tempPath(const char* name)
{
    return juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile(name).getFullPathName();
}

// Publishes a reference snapshot whose measures carry only the given validity and LUFS, with every
// other field at its default. It then stores the reference state as its int32 code in the
// processor's published state.
void setReference(VeldraneProcessor& p, bool valid, double lufs, RefState state)
{
    ReferenceSnapshot reference;
    reference.measures.valid = valid;
    reference.measures.lufs = lufs;
    p.published.reference.publish(reference);
    p.published.refState.store(static_cast<int32_t>(state));
}
} // namespace

// A fresh editor is 680 x 434, the canvas size the scale tests divide by, and runs its timer every
// 33 ms. The live spectrum stays off because the main view does not show it. Hit areas stay empty
// until a paint lays them out, which is why the click tests paint the canvas first.
TEST_F(EditorTest, NewInstanceOpensAtCanvasSizeInTheLightMainView)
{
    VeldraneEditor& ed = openEditor();
    EXPECT_EQ(ed.getWidth(), 680);
    EXPECT_EQ(ed.getHeight(), 434);
    EXPECT_EQ(ed.currentView(), EditorView::main);
    EXPECT_EQ(ed.palette().bg.getARGB(), 0xffbbbbbbu);
    EXPECT_EQ(ed.palette().fg.getARGB(), 0xff222222u);
    EXPECT_TRUE(ed.isTimerRunning());
    EXPECT_EQ(ed.getTimerInterval(), 33);
    EXPECT_FALSE(processor->published.spectrumEnabled.load());
    EXPECT_EQ(probe(ed).wishCategory, "FEATURE");
    EXPECT_TRUE(probe(ed).hitAreas.title.isEmpty()); // hit areas wait for the first paint
}

// Width is kept between 476 and 1360, that is 0.7 and 2.0 times the 680 canvas, and height follows
// at 434 per 680. For 1.5 the editor opens at 1020 x 651. For 0.5 it clamps to 0.7 and opens at
// 476 x 304 (434 x 0.7 = 303.8). A NaN scale also lands on the minimum.
TEST_F(EditorTest, SavedScaleIsClampedWhenTheEditorOpens)
{
    struct Case
    {
        float scale;
        int width, height;
    };
    const Case cases[] = {{0.5f, 476, 304},  {3.0f, 1360, 868},
                          {1.5f, 1020, 651}, {0.7f, 476, 304},
                          {2.0f, 1360, 868}, {std::numeric_limits<float>::quiet_NaN(), 476, 304}};
    for (const Case& c : cases)
    {
        processor->scale = c.scale;
        VeldraneEditor& ed = openEditor();
        EXPECT_EQ(ed.getWidth(), c.width) << c.scale;
        EXPECT_EQ(ed.getHeight(), c.height) << c.scale;
        // The stored scale is rewritten to the clamped value and read back as width over 680, e.g.
        // 476 / 680 = 0.7 for the 0.5 case.
        EXPECT_FLOAT_EQ(processor->scale, static_cast<float>(c.width) / 680.0f) << c.scale;
        // Each case closes its editor so the next one opens from the scale just set.
        editor.reset();
    }
}

// The canvas never changes size. A 1020 x 651 window keeps the content at 680 x 434 and draws it
// through a 1.5 transform. The 16-pixel resize corner sits flush at 1020 - 16 = 1004, 651 - 16 =
// 635.
TEST_F(EditorTest, ResizingScalesTheCanvasAndMovesTheCorner)
{
    VeldraneEditor& ed = openEditor();
    ed.setSize(1020, 651);
    EXPECT_FLOAT_EQ(processor->scale, 1.5f);
    EXPECT_EQ(probe(ed).content.getBounds(), juce::Rectangle<int>(0, 0, 680, 434));
    EXPECT_TRUE(probe(ed).content.getTransform() == juce::AffineTransform::scale(1.5f));
    EXPECT_EQ(probe(ed).resizer->getBounds(), juce::Rectangle<int>(1004, 635, 16, 16));

    EXPECT_DOUBLE_EQ(probe(ed).constrainer.getFixedAspectRatio(), 680.0 / 434.0);
    EXPECT_EQ(probe(ed).constrainer.getMinimumWidth(), 476);
    EXPECT_EQ(probe(ed).constrainer.getMaximumWidth(), 1360);
    // The constrainer's minimum height is 303, one pixel below the 304 an editor opens with at
    // scale 0.7, since 434 x 0.7 = 303.8.
    EXPECT_EQ(probe(ed).constrainer.getMinimumHeight(), 303);
    EXPECT_EQ(probe(ed).constrainer.getMaximumHeight(), 868);
    EXPECT_TRUE(ed.isResizable()); // the host may resize within the limits
}

// The density control is hidden in every view. The five parameter controls and the main buttons
// show only in the main view, the reference widgets only in the reference view and the wish
// widgets only in the wish view. The live spectrum is enabled exactly while the reference view is
// shown.
TEST_F(EditorTest, EachViewShowsItsOwnChildrenAndNeverTheDensityControl)
{
    VeldraneEditor& ed = openEditor();
    struct Case
    {
        EditorView view;
        bool controls, mainButtons, referenceWidgets, wishWidgets;
    };
    const Case cases[] = {{EditorView::reference, false, false, true, false},
                          {EditorView::wish, false, false, false, true},
                          {EditorView::main, true, true, false, false}};
    for (const Case& c : cases)
    {
        ed.showView(c.view);
        EXPECT_EQ(ed.currentView(), c.view);
        EXPECT_FALSE(probe(ed).densityControl->isVisible());
        using Group = std::vector<juce::Component*>;
        // Each group of children is paired with the visibility the current case expects for all of
        // its members.
        const std::pair<Group, bool> groups[] = {
            {{probe(ed).targetControl.get(), probe(ed).ceilingControl.get(), probe(ed).toneControl.get(),
              probe(ed).autoEqControl.get(), probe(ed).widthControl.get()},
             c.controls},
            {{&probe(ed).recButton, &probe(ed).masterButton, &probe(ed).abOriginalButton}, c.mainButtons},
            {{&probe(ed).loadReferenceButton, &probe(ed).matchButton, &probe(ed).abReferenceButton,
              probe(ed).matchSlider.get()},
             c.referenceWidgets},
            {{&probe(ed).backButton, &probe(ed).sendWishButton, &probe(ed).wishEditor,
              &probe(ed).emailEditor},
             c.wishWidgets}};
        for (const auto& [group, visible] : groups)
            for (juce::Component* w : group)
                EXPECT_EQ(w->isVisible(), visible) << static_cast<int>(c.view);
        EXPECT_EQ(processor->published.spectrumEnabled.load(), c.view == EditorView::reference);
    }

    // These bounds are in the 680 x 434 canvas, checked once the loop has ended in the main view.
    EXPECT_EQ(probe(ed).widthControl->getBounds(), juce::Rectangle<int>(540, 322, 116, 46));
    EXPECT_EQ(probe(ed).abOriginalButton.getBounds(), juce::Rectangle<int>(448, 390, 210, 32));
    // A/B reference takes the very rectangle of A/B original. The two share one place, and the
    // view decides which of them is shown.
    EXPECT_EQ(probe(ed).abReferenceButton.getBounds(), probe(ed).abOriginalButton.getBounds());
    EXPECT_EQ(probe(ed).sendWishButton.getBounds(), juce::Rectangle<int>(234, 390, 426, 32));
    EXPECT_EQ(probe(ed).wishEditor.getBounds(), juce::Rectangle<int>(21, 87, 638, 206));
    EXPECT_EQ(probe(ed).emailEditor.getBounds(), juce::Rectangle<int>(138, 300, 452, 22));
    EXPECT_EQ(probe(ed).matchSlider->getBounds(), juce::Rectangle<int>(402, 124, 258, 22));
}

// The processor keeps the reference view for the next editor. The spectrum follows the editor's
// life, so destroying the editor turns it off again.
TEST_F(EditorTest, ANewEditorOpensInTheViewTheProcessorKept)
{
    processor->refView = true;
    VeldraneEditor& ed = openEditor();
    EXPECT_EQ(ed.currentView(), EditorView::reference);
    EXPECT_TRUE(processor->published.spectrumEnabled.load());
    editor.reset();
    EXPECT_FALSE(processor->published.spectrumEnabled.load()); // no editor, no live spectrum
}

// Opening the wish view resets a finished send (sent) to idle, but a send still running keeps its
// sending state.
TEST_F(EditorTest, OpeningTheWishViewClearsASentWishButNotARunningOne)
{
    VeldraneEditor& ed = openEditor();
    processor->published.wishState.store(static_cast<int32_t>(WishState::sent));
    ed.showView(EditorView::wish);
    EXPECT_EQ(processor->published.wishState.load(), static_cast<int32_t>(WishState::idle));

    ed.showView(EditorView::main);
    processor->published.wishState.store(static_cast<int32_t>(WishState::sending));
    ed.showView(EditorView::wish);
    EXPECT_EQ(processor->published.wishState.load(), static_cast<int32_t>(WishState::sending));
}

// Showing the reference view again while it is already shown keeps reference listening on; leaving
// the view for main turns it off.
TEST_F(EditorTest, LeavingTheReferenceViewStopsReferenceListening)
{
    VeldraneEditor& ed = openEditor();
    ed.showView(EditorView::reference);
    processor->published.listenReference.store(true);
    ed.showView(EditorView::reference);
    EXPECT_TRUE(processor->published.listenReference.load());
    ed.showView(EditorView::main);
    EXPECT_FALSE(processor->published.listenReference.load());
}

// A drag is accepted when at least one file is supported, and the extension check ignores case
// (.WAV). A drop clears the drag highlight even when no file qualifies, and such a drop leaves the
// view alone. A drop with a supported file switches to the reference view from the wish view and
// enables its spectrum.
TEST_F(EditorTest, OnlySupportedFilesAreDraggedAndTheDropOpensTheReferenceView)
{
    VeldraneEditor& ed = openEditor();
    const juce::StringArray textOnly{tempPath("notes.txt")};
    const juce::StringArray mixed{tempPath("notes.txt"), tempPath("song.WAV")};
    EXPECT_FALSE(ed.isInterestedInFileDrag(textOnly));
    EXPECT_TRUE(ed.isInterestedInFileDrag(mixed));

    ed.fileDragEnter(mixed, 10, 10);
    EXPECT_TRUE(probe(ed).dragOver);
    ed.fileDragExit(mixed);
    EXPECT_FALSE(probe(ed).dragOver);

    ed.fileDragEnter(mixed, 10, 10);
    ed.filesDropped(textOnly, 10, 10);
    EXPECT_FALSE(probe(ed).dragOver);
    EXPECT_EQ(ed.currentView(), EditorView::main);

    ed.showView(EditorView::wish);
    ed.filesDropped(mixed, 10, 10);
    EXPECT_EQ(ed.currentView(), EditorView::reference);
    EXPECT_TRUE(processor->published.spectrumEnabled.load());
}

// The target becomes the reference loudness rounded to one decimal and held within -24 to -6:
// -9.96 gives -10.0, -30 gives -24, -5.2 gives -6 and -12.05 gives -12.1. The target in force
// before switching on, -14, is kept as ownTarget and comes back when the toggle is switched off.
TEST_F(EditorTest, LoudnessLikeReferenceSetsTheRoundedClampedTargetAndRestoresTheOwnOne)
{
    VeldraneEditor& ed = openEditor();
    const std::pair<double, float> cases[] = {
        {-9.96, -10.0f}, {-30.0, -24.0f}, {-5.2, -6.0f}, {-12.05, -12.1f}};
    for (const auto& [lufs, expected] : cases)
    {
        // Each case starts from the same own target so the restore can be checked against -14.
        setValue(vdrparam::target, -14.0f);
        setReference(*processor, true, lufs, RefState::loaded);
        ed.setLoudnessLikeReference(true);
        EXPECT_FLOAT_EQ(value(vdrparam::target), expected) << lufs;
        EXPECT_FLOAT_EQ(value(vdrparam::ref_loud), 1.0f);
        EXPECT_FLOAT_EQ(processor->ownTarget, -14.0f);

        ed.setLoudnessLikeReference(false);
        EXPECT_FLOAT_EQ(value(vdrparam::target), -14.0f) << lufs;
        EXPECT_FLOAT_EQ(value(vdrparam::ref_loud), 0.0f);
    }
}

// With no valid reference the toggle stays off and the target is not touched. The only gesture
// begun is on ref_loud, so no gesture is ever opened on the target.
TEST_F(EditorTest, LoudnessLikeReferenceWithoutAValidReferenceStaysOff)
{
    VeldraneEditor& ed = openEditor();
    setValue(vdrparam::target, -11.0f);
    setReference(*processor, false, -9.0, RefState::failed);
    GestureLog log(*processor);
    ed.setLoudnessLikeReference(true);
    EXPECT_FLOAT_EQ(value(vdrparam::ref_loud), 0.0f);
    EXPECT_FLOAT_EQ(value(vdrparam::target), -11.0f);
    EXPECT_EQ(log.begins, std::vector<int>{parameter(vdrparam::ref_loud).getParameterIndex()});
}

// The toggle must read the reference the processor has just published, not the snapshot the timer
// took. The snapshot still holds the -9 LUFS song when the -12 LUFS song is published and the
// toggle is pressed, and the target must become -12.
TEST_F(EditorTest, LoudnessLikeReferenceJudgesAJustLoadedSongByItsOwnMeasures)
{
    VeldraneEditor& ed = openEditor();
    setValue(vdrparam::target, -14.0f);
    setReference(*processor, true, -9.0, RefState::loaded);
    // The first tick takes a snapshot, so from here on the editor's snapshot holds -9 LUFS.
    ticks(1); // the snapshot now holds the -9 LUFS song

    // A second song arrives between two snapshot ticks and the toggle is used at once.
    setReference(*processor, true, -9.0, RefState::loading); // the loader has not published yet
    ticks(1);
    setReference(*processor, true, -12.0, RefState::loaded);
    // No tick runs between publishing -12 and pressing, so only the freshly published measures can
    // give -12.
    ed.setLoudnessLikeReference(true);
    EXPECT_FLOAT_EQ(value(vdrparam::target), -12.0f);
    // Three more ticks must neither switch the toggle off nor move the target or the kept own
    // target.
    ticks(3);
    EXPECT_FLOAT_EQ(value(vdrparam::ref_loud), 1.0f);
    EXPECT_FLOAT_EQ(value(vdrparam::target), -12.0f);
    EXPECT_FLOAT_EQ(processor->ownTarget, -14.0f);

    // Ejecting (refState back to none, measures gone) turns it off on the next tick, not ten later.
    setReference(*processor, false, -200.0, RefState::none);
    // The eject must be seen on the very next tick rather than at the next tenth-tick snapshot.
    // The toggle goes off and the own -14 target returns.
    ticks(1);
    EXPECT_FLOAT_EQ(value(vdrparam::ref_loud), 0.0f);
    EXPECT_FLOAT_EQ(value(vdrparam::target), -14.0f);
}

// Hit areas are laid out by painting, so the canvas is painted once before any click. The click
// helper sends a single mouse-down at the centre of an area, in canvas coordinates.
TEST_F(EditorTest, FrameClicksSwitchViewsThemeAndParameters)
{
    VeldraneEditor& ed = openEditor();
    paintCanvas();
    ASSERT_FALSE(probe(ed).hitAreas.ref.isEmpty());
    const auto click = [&ed](juce::Rectangle<float> area)
    { probe(ed).content.mouseDown(mouseEvent(probe(ed).content, area.getCentre())); };

    // The ref tab toggles between the reference and main views and switches the spectrum with
    // them.
    click(probe(ed).hitAreas.ref);
    EXPECT_EQ(ed.currentView(), EditorView::reference);
    EXPECT_TRUE(processor->published.spectrumEnabled.load());
    click(probe(ed).hitAreas.ref);
    EXPECT_EQ(ed.currentView(), EditorView::main);
    EXPECT_FALSE(processor->published.spectrumEnabled.load());

    // From the wish view the ref tab goes straight to the reference view. From there the feedback
    // tab opens the wish view, and a second press on it returns to main.
    click(probe(ed).hitAreas.feedback);
    EXPECT_EQ(ed.currentView(), EditorView::wish);
    click(probe(ed).hitAreas.ref);
    EXPECT_EQ(ed.currentView(), EditorView::reference);
    click(probe(ed).hitAreas.feedback);
    click(probe(ed).hitAreas.feedback);
    EXPECT_EQ(ed.currentView(), EditorView::main);

    processor->published.listenReference.store(true);
    // A click on the title stops reference listening.
    click(probe(ed).hitAreas.title);
    EXPECT_FALSE(processor->published.listenReference.load());

    // Each flag tab flips its parameter inside one begin/end gesture of its own: two clicks give
    // two begins and two ends. A second click on glue takes it back from 1 to 0.
    GestureLog log(*processor);
    click(probe(ed).hitAreas.sag);
    click(probe(ed).hitAreas.glue);
    EXPECT_FLOAT_EQ(value(vdrparam::sag), 1.0f);
    EXPECT_FLOAT_EQ(value(vdrparam::glue), 1.0f);
    EXPECT_EQ(log.begins.size(), 2u);
    EXPECT_EQ(log.ends.size(), 2u);
    click(probe(ed).hitAreas.glue);
    EXPECT_FLOAT_EQ(value(vdrparam::glue), 0.0f);

    // The theme tab flips the processor's dark flag. The dark background takes the light
    // foreground's value, and the wish editor's text takes the light background's value, so child
    // widgets follow the palette too.
    click(probe(ed).hitAreas.theme);
    EXPECT_TRUE(processor->dark);
    EXPECT_EQ(ed.palette().bg.getARGB(), 0xff222222u);
    EXPECT_EQ(probe(ed).wishEditor.findColour(juce::TextEditor::textColourId).getARGB(), 0xffbbbbbbu);
    click(probe(ed).hitAreas.theme);
    EXPECT_FALSE(processor->dark);
}

// The hit areas are set by hand here, with no paint, and the same points are tried in each view.
// The true-peak cell resets the meter only in the main view. The eject cell acts in the reference
// view, and the category cell picks a wish category in the wish view but not in the main view.
TEST_F(EditorTest, ViewRowsActOnlyInTheirView)
{
    VeldraneEditor& ed = openEditor();
    const juce::Rectangle<float> cell(402, 226, 121, 22);
    probe(ed).hitAreas.truePeak = cell;
    probe(ed).hitAreas.eject = {604, 354, 56, 24};
    probe(ed).hitAreas.categories[2] = {300, 52, 60, 30};
    const auto click = [&ed](juce::Point<float> at)
    { probe(ed).content.mouseDown(mouseEvent(probe(ed).content, at)); };

    ed.showView(EditorView::reference);
    click(cell.getCentre());
    EXPECT_FALSE(processor->published.meterResetRequested.load());
    // Eject clears a failed load back to none. The point 610, 360 lies inside the eject rectangle,
    // which spans 604 to 660 across and 354 to 378 down.
    processor->published.refState.store(static_cast<int32_t>(RefState::failed));
    click({610, 360});
    EXPECT_EQ(processor->published.refState.load(), static_cast<int32_t>(RefState::none));

    ed.showView(EditorView::main);
    // x = 402 + 121 = 523, the cell's right edge, counts as outside it.
    click({cell.getRight(), cell.getCentreY()}); // the right edge misses
    EXPECT_FALSE(processor->published.meterResetRequested.load());
    click(cell.getCentre());
    EXPECT_TRUE(processor->published.meterResetRequested.load());
    // The main view ignores the category cell at 310, 60, so the default FEATURE stays.
    click({310, 60});
    EXPECT_EQ(probe(ed).wishCategory, "FEATURE");

    ed.showView(EditorView::wish);
    // The same point in the wish view selects category 2, WORKFLOW.
    click({310, 60});
    EXPECT_EQ(probe(ed).wishCategory, "WORKFLOW");
}

// Each button gets only a mouse-down, so they are expected to act on press. REC starts recording,
// and in the master state A/B original toggles listening to the original.
TEST_F(EditorTest, ButtonsCallTheProcessor)
{
    VeldraneEditor& ed = openEditor();
    probe(ed).recButton.mouseDown(mouseEvent(probe(ed).recButton, {10, 10}));
    EXPECT_EQ(processor->published.masterState.load(), MasterState::recording);

    setState(MasterState::master);
    probe(ed).abOriginalButton.mouseDown(mouseEvent(probe(ed).abOriginalButton, {10, 10}));
    EXPECT_TRUE(processor->published.listenOriginal.load());
    probe(ed).abOriginalButton.mouseDown(mouseEvent(probe(ed).abOriginalButton, {10, 10}));
    EXPECT_FALSE(processor->published.listenOriginal.load());

    // A/B reference needs playable audio.
    probe(ed).abReferenceButton.mouseDown(mouseEvent(probe(ed).abReferenceButton, {10, 10}));
    EXPECT_FALSE(processor->published.listenReference.load());
    processor->published.referencePlayable.store(true);
    probe(ed).abReferenceButton.mouseDown(mouseEvent(probe(ed).abReferenceButton, {10, 10}));
    EXPECT_TRUE(processor->published.listenReference.load());

    // MATCH switches the refon parameter on.
    probe(ed).matchButton.mouseDown(mouseEvent(probe(ed).matchButton, {10, 10}));
    EXPECT_FLOAT_EQ(value(vdrparam::refon), 1.0f);

    ed.showView(EditorView::wish);
    // BACK leaves the wish view for the main view.
    probe(ed).backButton.mouseDown(mouseEvent(probe(ed).backButton, {10, 10}));
    EXPECT_EQ(ed.currentView(), EditorView::main);
}

// Tab rectangles come from text measured in the regular face at height 9 with a 0.2 kerning
// factor, the same font this test builds. The title is a fixed 190 x 30 box at 20, 16. Feedback
// ends at 660 and is exactly as wide as its text. The theme tab ends 22 pixels left of feedback
// and, in the light theme, measures the word DARK.
TEST_F(EditorTest, PaintedTabsAreMeasuredInTheTabFontAndFollowTheThemeLabel)
{
    VeldraneEditor& ed = openEditor();
    paintCanvas();
    const juce::Font tabFont = vdrui::regularFont(ed.fonts(), 9.0f).withExtraKerningFactor(0.2f);
    const float feedbackWidth = vdrui::textWidth(tabFont, "FEEDBACK");
    EXPECT_EQ(probe(ed).hitAreas.title, juce::Rectangle<float>(20.0f, 16.0f, 190.0f, 30.0f));
    EXPECT_FLOAT_EQ(probe(ed).hitAreas.feedback.getRight(), 660.0f);
    EXPECT_FLOAT_EQ(probe(ed).hitAreas.feedback.getWidth(), feedbackWidth);
    EXPECT_FLOAT_EQ(probe(ed).hitAreas.theme.getWidth(), vdrui::textWidth(tabFont, "DARK"));
    EXPECT_FLOAT_EQ(probe(ed).hitAreas.theme.getRight(), probe(ed).hitAreas.feedback.getX() - 22.0f);
    const float lightGlueX = probe(ed).hitAreas.glue.getX();

    // "LIGHT" is one letter longer than "DARK": every tab left of it moves by that difference.
    processor->dark = true;
    // After switching to dark the canvas is painted again so the hit areas are laid out for the
    // new label.
    ed.applyTheme();
    paintCanvas();
    const float longer = vdrui::textWidth(tabFont, "LIGHT") - vdrui::textWidth(tabFont, "DARK");
    EXPECT_GT(longer, 4.0f);
    // The theme tab now measures LIGHT. Because tabs are laid out right to left, every tab left of
    // it, glue here, moves left by the width difference, while feedback keeps its width.
    EXPECT_FLOAT_EQ(probe(ed).hitAreas.glue.getX(), lightGlueX - longer);
    EXPECT_FLOAT_EQ(probe(ed).hitAreas.feedback.getWidth(), feedbackWidth);
}

} // namespace vdr
