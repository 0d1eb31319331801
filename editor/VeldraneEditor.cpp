// Construction, scaling, view switching, the button actions, drag and drop, the reference
// dialog, loudness like reference, the theme and SEND WISH.

#include "VeldraneEditor.h"

#include "Common.h"
#include "EditorFactory.h"
#include "Parameters.h"
#include "WishSubmission.h"

#include <algorithm>

namespace vdr
{

namespace
{
// Window scale limits relative to the 680 x 434 canvas. The constructor clamps a restored scale
// into this range before sizing the window.
constexpr float kMinScale = 0.7f, kMaxScale = 2.0f;
constexpr int kWishMaxCharacters = 600;
constexpr int kEmailMaxCharacters = 120;
constexpr int kResizerSize = 16; // px, bottom-right corner

// These are the extensions the reference file chooser offers. A drop is judged by
// VeldraneProcessor::isSupportedAudioFile instead, so the two lists are separate.
const char* const kReferencePatterns = "*.wav;*.aif;*.aiff;*.flac;*.mp3;*.m4a;*.caf";
const char* const kEmailPlaceholder = "NAME@EXAMPLE.COM";

// Swaps the two greys between the dark and the light theme. The wish editors take their text
// colour from the result's fg.
vdrui::Palette paletteFor(bool dark)
{
    const juce::Colour darkGrey(0xff222222), lightGrey(0xffbbbbbb);
    return dark ? vdrui::Palette{darkGrey, lightGrey} : vdrui::Palette{lightGrey, darkGrey};
}

// Formats a value through nearest with a space before the percent sign. matchPercentText leaves
// that space out.
juce::String percentText(float v)
{
    return juce::String(nearest(v)) + " %";
}

// One host gesture that sets a parameter to a normalised value.
void setAsGesture(juce::RangedAudioParameter& parameter, float normalised)
{
    // Bracketing the change with begin and end lets the host record the click as one gesture
    // rather than a bare value change.
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost(normalised);
    parameter.endChangeGesture();
}
} // namespace

// Returns a newly allocated editor bound to the processor. The caller owns the returned pointer.
juce::AudioProcessorEditor* createVeldraneEditor(VeldraneProcessor& processor)
{
    return new VeldraneEditor(processor);
}

// Every pill button is built with this editor as its vdrui::Owner, the interface through which
// palette() and fonts() are supplied.
VeldraneEditor::VeldraneEditor(VeldraneProcessor& processor)
    : juce::AudioProcessorEditor(processor), processorRef(processor), content(this),
      recButton(this, "REC / ANALYSE", vdrui::iconDot), masterButton(this, "MASTER", vdrui::iconPlay),
      abOriginalButton(this, "A/B ORIGINAL", vdrui::iconNone),
      loadReferenceButton(this, "LOAD REFERENCE", vdrui::iconEject),
      matchButton(this, "MATCH", vdrui::iconPlay), abReferenceButton(this, "A/B REFERENCE", vdrui::iconNone),
      backButton(this, "BACK", vdrui::iconNone), sendWishButton(this, "SEND WISH", vdrui::iconNone)
{
    // Fonts are loaded and the palette is chosen before any widget is styled, because
    // styleWishEditors reads both.
    vdrui::loadFonts(fontSet);
    colours = paletteFor(processorRef.dark);
    addAndMakeVisible(content);

    juce::AudioProcessorValueTreeState& parameters = processorRef.parameters;
    // Builds one ValueControl bound to the named parameter, and moves the given formatter into it.
    const auto control =
        [this, &parameters](const char* id, const char* label, std::function<juce::String(float)> valueText)
    {
        return std::make_unique<vdrui::ValueControl>(this, parameters.getParameter(id), label,
                                                     std::move(valueText));
    };
    // The LUFS readout gets no unit suffix because its label already carries LUFS. Ceiling and
    // density append DB.
    targetControl = control(vdrparam::target, "LUFS", [](float v) { return formatDb(v); });
    ceilingControl = control(vdrparam::ceiling, "CEILING", [](float v) { return formatDb(v) + " DB"; });
    densityControl = control(vdrparam::density, "DENSITY", [](float v) { return formatDb(v) + " DB"; });
    toneControl = control(vdrparam::tone, "TONE", percentText);
    autoEqControl = control(vdrparam::autoeq, "AUTO EQ", percentText);
    widthControl = control(vdrparam::width, "WIDTH", percentText);
    matchSlider = std::make_unique<vdrui::HSlider>(this, parameters.getParameter(vdrparam::match));

    // The parameter widgets are children of content, not of the editor, so the content's scale
    // transform also applies to them.
    juce::Component* const parameterWidgets[] = {
        targetControl.get(), ceilingControl.get(), densityControl.get(), toneControl.get(),
        autoEqControl.get(), widthControl.get(),   matchSlider.get()};
    for (juce::Component* child : parameterWidgets)
        content.addAndMakeVisible(child);
    for (vdrui::PillButton* button : {&recButton, &masterButton, &abOriginalButton, &loadReferenceButton,
                                      &matchButton, &abReferenceButton, &backButton, &sendWishButton})
        content.addAndMakeVisible(button);

    // BACK always returns to the main view, whichever view was shown before the wish view.
    backButton.onClick = [this] { showView(EditorView::main); };
    sendWishButton.onClick = [this] { submitWish(); };

    wishEditor.setMultiLine(true, true);
    wishEditor.setReturnKeyStartsNewLine(true);
    wishEditor.setInputRestrictions(kWishMaxCharacters);
    // Editing the wish resets a sent or failed state to idle, so sendWishLabel falls back to SEND
    // WISH. A send in progress keeps its state.
    wishEditor.onTextChange = [this]
    {
        if (processorRef.published.wishState.load() != static_cast<int32_t>(WishState::sending))
            processorRef.published.wishState.store(static_cast<int32_t>(WishState::idle));
        content.repaint();
    };
    // The email field stays single-line; only its length is limited.
    emailEditor.setInputRestrictions(kEmailMaxCharacters);
    content.addAndMakeVisible(wishEditor);
    content.addAndMakeVisible(emailEditor);
    styleWishEditors();

    recButton.onClick = [this] { processorRef.startRecording(); };
    masterButton.onClick = [this] { processorRef.engageMaster(); };
    abOriginalButton.onClick = [this]
    { processorRef.published.listenOriginal.store(!processorRef.published.listenOriginal.load()); };
    loadReferenceButton.onClick = [this] { chooseReference(); };
    matchButton.onClick = [this] { toggleParameter(vdrparam::refon); };
    // Reference listening can only be switched on while the reference is playable. When it is not,
    // every click stores false.
    abReferenceButton.onClick = [this]
    {
        processorRef.published.listenReference.store(!processorRef.published.listenReference.load() &&
                                                     processorRef.published.referencePlayable.load());
    };

    // The constrainer keeps the canvas aspect ratio. Its limits are the canvas at scales 0.7 and
    // 2.0: 680 x 0.7 = 476 and 434 x 2.0 = 868.
    constrainer.setFixedAspectRatio(static_cast<double>(kCanvasWidth) / kCanvasHeight);
    constrainer.setSizeLimits(476, 303, 1360, 868);
    resizer = std::make_unique<juce::ResizableCornerComponent>(this, &constrainer);
    addAndMakeVisible(*resizer);
    // The host's own resizer is turned off. The corner component made above, placed by resized,
    // does the resizing through the same constrainer.
    setResizable(false, false);
    setConstrainer(&constrainer);

    // A damaged state may carry any scale; the window opens within the limits.
    float s = processorRef.scale;
    float height = kCanvasHeight * s;
    // The negated test also catches NaN, which fails every comparison, and sends it to the
    // minimum. The fixed heights equal 434 x 0.7 = 303.8 and 434 x 2.0 = 868.
    if (!(s >= kMinScale))
    {
        s = kMinScale;
        height = 303.8f;
    }
    else if (s > kMaxScale)
    {
        s = kMaxScale;
        height = 868.0f;
    }
    // Width and height are rounded separately. resized later derives the scale back from the width
    // alone.
    setSize(static_cast<int>(nearest(kCanvasWidth * s)), static_cast<int>(nearest(height)));

    updateLayout();
    // The spectrum is only needed while the reference view is open, so the restored view decides
    // the initial flag.
    processorRef.published.spectrumEnabled.store(processorRef.refView);
    startTimerHz(30);
}

VeldraneEditor::~VeldraneEditor()
{
    // No tick may run on a half-destroyed editor.
    stopTimer();
    // Clears the spectrum flag once the timer is stopped, since no editor is left to show the
    // spectrum.
    processorRef.published.spectrumEnabled.store(false);
}

void VeldraneEditor::paint(juce::Graphics&)
{
    // The content covers the whole editor.
}

void VeldraneEditor::resized()
{
    // The scale comes from the width only, because the constrainer keeps the height in proportion.
    // For a 1020 px wide window, s = 1020 / 680 = 1.5.
    const float s = static_cast<float>(getWidth()) / kCanvasWidth;
    // Content always keeps its canvas size and is drawn through a scale transform. Every layout
    // number therefore stays in canvas pixels.
    content.setBounds(0, 0, kCanvasWidth, kCanvasHeight);
    content.setTransform(juce::AffineTransform::scale(s));
    // The scale is written back to the processor. The constructor reads it to reopen the window at
    // the same size.
    processorRef.scale = s;
    // The resizer lives in the editor's own unscaled coordinates, so it stays 16 px at any window
    // scale.
    if (resizer != nullptr)
        resizer->setBounds(getWidth() - kResizerSize, getHeight() - kResizerSize, kResizerSize, kResizerSize);
}

const vdrui::Palette& VeldraneEditor::palette() const
{
    return colours;
}
const vdrui::Fonts& VeldraneEditor::fonts() const
{
    return fontSet;
}

EditorView VeldraneEditor::currentView() const
{
    // The wish flag wins when both view flags are set.
    if (processorRef.wishView) return EditorView::wish;
    if (processorRef.refView) return EditorView::reference;
    return EditorView::main;
}

// Every widget is placed on each call and then shown or hidden according to the current view.
// Calling this again after a view change is enough to relayout the whole canvas.
void VeldraneEditor::updateLayout()
{
    const EditorView view = currentView();
    const bool mainView = view == EditorView::main;
    const bool referenceView = view == EditorView::reference;
    const bool wishViewShown = view == EditorView::wish;

    // Density has a control, but it is hidden in every view.
    densityControl->setVisible(false);

    vdrui::ValueControl* controls[] = {targetControl.get(), ceilingControl.get(), toneControl.get(),
                                       autoEqControl.get(), widthControl.get()};
    // Five controls sit on a 130 px pitch, so the last one (i = 4) spans x 540 to 656.
    for (int i = 0; i < 5; ++i)
    {
        controls[i]->setBounds(20 + 130 * i, 322, 116, 46);
        controls[i]->setVisible(mainView);
    }

    vdrui::PillButton* mainButtons[] = {&recButton, &masterButton, &abOriginalButton};
    vdrui::PillButton* referenceButtons[] = {&loadReferenceButton, &matchButton, &abReferenceButton};
    // The main and reference buttons share the same three slots, at x 20, 234 and 448. Only
    // visibility decides which set appears.
    for (int i = 0; i < 3; ++i)
    {
        const juce::Rectangle<int> slot(20 + 214 * i, 390, 210, 32);
        mainButtons[i]->setBounds(slot);
        mainButtons[i]->setVisible(mainView);
        referenceButtons[i]->setBounds(slot);
        referenceButtons[i]->setVisible(referenceView);
    }

    backButton.setBounds(20, 390, 210, 32);
    backButton.setVisible(wishViewShown);
    // SEND WISH covers the second and third slots together, from x 234 to 660.
    sendWishButton.setBounds(234, 390, 426, 32);
    sendWishButton.setVisible(wishViewShown);
    wishEditor.setBounds(21, 87, 638, 206);
    wishEditor.setVisible(wishViewShown);
    emailEditor.setBounds(138, 300, 452, 22);
    emailEditor.setVisible(wishViewShown);

    matchSlider->setBounds(402, 124, 258, 22);
    matchSlider->setVisible(referenceView);
}

void VeldraneEditor::showView(EditorView view)
{
    // Both flags are written on every call, so at most one view flag is set afterwards.
    processorRef.refView = view == EditorView::reference;
    processorRef.wishView = view == EditorView::wish;
    processorRef.published.spectrumEnabled.store(view == EditorView::reference);
    // Leaving the reference view always stops reference listening.
    if (view != EditorView::reference) processorRef.published.listenReference.store(false);
    if (view == EditorView::wish)
    {
        // Only a finished send goes back to idle; a running one keeps its state.
        int32_t sent = static_cast<int32_t>(WishState::sent);
        // A failed state is not swapped either, so its message stays on the button.
        processorRef.published.wishState.compare_exchange_strong(sent, static_cast<int32_t>(WishState::idle));
    }
    // Focus is dropped so that a text editor being hidden keeps no keyboard focus.
    juce::Component::unfocusAllComponents();
    updateLayout();
    content.repaint();
}

// Unlike showView, this leaves the wish state and reference listening untouched.
void VeldraneEditor::openReferenceView()
{
    processorRef.refView = true;
    processorRef.wishView = false;
    processorRef.published.spectrumEnabled.store(true);
    juce::Component::unfocusAllComponents();
    updateLayout();
    content.repaint();
}

bool VeldraneEditor::isInterestedInFileDrag(const juce::StringArray& files)
{
    // A drag is accepted when at least one of its files is supported. An empty list is never
    // accepted.
    return std::any_of(files.begin(), files.end(),
                       [](const juce::String& path)
                       { return VeldraneProcessor::isSupportedAudioFile(path); });
}

void VeldraneEditor::fileDragEnter(const juce::StringArray&, int, int)
{
    dragOver = true;
    content.repaint();
}

void VeldraneEditor::fileDragExit(const juce::StringArray&)
{
    dragOver = false;
    content.repaint();
}

void VeldraneEditor::filesDropped(const juce::StringArray& files, int, int)
{
    dragOver = false;
    // Only the first supported file is loaded; later files in the same drop are ignored. A drop
    // with no supported file only clears the drag flag.
    for (const juce::String& path : files)
    {
        if (!VeldraneProcessor::isSupportedAudioFile(path)) continue;
        processorRef.loadReference(juce::File(path));
        openReferenceView();
        break;
    }
    content.repaint();
}

void VeldraneEditor::chooseReference()
{
    // The chooser is kept as a member so it outlives this call while the async dialog is open. A
    // new call replaces it.
    fileChooser = std::make_unique<juce::FileChooser>("Reference song", juce::File(), kReferencePatterns,
                                                      true, false, nullptr);
    fileChooser->launchAsync(juce::FileBrowserComponent::openMode |
                                 juce::FileBrowserComponent::canSelectFiles,
                             [this](const juce::FileChooser& chooser)
                             {
                                 const juce::File chosen = chooser.getResult();
                                 // A cancelled dialog yields no existing file, so nothing is
                                 // loaded and the view stays as it is.
                                 if (!chosen.existsAsFile()) return;
                                 processorRef.loadReference(chosen);
                                 openReferenceView();
                             });
}

void VeldraneEditor::copyReferenceSnapshot()
{
    // The state is copied together with the measures, so a later refState change can be recognised
    // as a different song.
    snapshots.snapshotRefState = processorRef.published.refState.load();
    snapshots.referenceSnapshot = processorRef.published.reference.read()->measures;
}

// There are three cases. When switched on with a valid reference, it remembers the current target
// and moves the target to the reference loudness. When switched on without a valid reference, it
// forces the toggle off. When switched off, it restores the remembered target only if the toggle
// was on.
void VeldraneEditor::setLoudnessLikeReference(bool on)
{
    juce::AudioProcessorValueTreeState& parameters = processorRef.parameters;
    juce::RangedAudioParameter& target = *parameters.getParameter(vdrparam::target);
    juce::RangedAudioParameter& refLoud = *parameters.getParameter(vdrparam::ref_loud);

    // The timer judges the toggle by the snapshot, so the snapshot is the copy used here.
    copyReferenceSnapshot();
    const SongMeasures& reference = snapshots.referenceSnapshot;

    const float currentTarget = parameters.getRawParameterValue(vdrparam::target)->load();
    if (on && reference.valid)
    {
        processorRef.ownTarget = currentTarget;
        // The target is set to targetForReference of the reference loudness, mapped to the
        // parameter's 0 to 1 range. For -9.87 LUFS that is nearest(-98.7) / 10, clamped to the
        // target range.
        setAsGesture(target, target.convertTo0to1(targetForReference(reference.lufs)));
        setAsGesture(refLoud, 1.0f);
    }
    else if (on)
    {
        setAsGesture(refLoud, 0.0f);
    }
    else
    {
        // Restoring only when the toggle was on keeps an off click from replacing a target the
        // user has chosen since.
        if (isOn(parameters, vdrparam::ref_loud))
            setAsGesture(target, target.convertTo0to1(processorRef.ownTarget));
        setAsGesture(refLoud, 0.0f);
    }
    content.repaint();
}

void VeldraneEditor::applyTheme()
{
    // The text editors are restyled because their colours are set per component rather than read
    // from the palette when drawn.
    colours = paletteFor(processorRef.dark);
    styleWishEditors();
    content.repaint();
}

void VeldraneEditor::styleWishEditors()
{
    for (juce::TextEditor* editor : {&wishEditor, &emailEditor})
    {
        editor->setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
        editor->setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
        editor->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
        editor->setColour(juce::TextEditor::textColourId, colours.fg);
        editor->setColour(juce::TextEditor::highlightColourId, colours.fg.withAlpha(0.25f));
        editor->setColour(juce::CaretComponent::caretColourId, colours.fg);
    }
    const juce::Colour placeholder = colours.fg.withAlpha(0.42f);

    const juce::Font wishFont = vdrui::regularFont(fontSet, 13.0f);
    wishEditor.setFont(wishFont);
    // setFont only applies to text typed later, so the text already present is restyled too.
    wishEditor.applyFontToAllText(wishFont);
    wishEditor.setTextToShowWhenEmpty("Your wish - every one is read, the best go into future versions.",
                                      placeholder);
    wishEditor.setIndents(14, 12);

    const juce::Font emailFont = vdrui::regularFont(fontSet, 11.0f).withExtraKerningFactor(0.16f);
    emailEditor.setFont(emailFont);
    emailEditor.applyFontToAllText(emailFont);
    emailEditor.setTextToShowWhenEmpty(kEmailPlaceholder, placeholder);
    emailEditor.setIndents(2, 4);
}

void VeldraneEditor::toggleParameter(const juce::String& parameterId)
{
    juce::RangedAudioParameter& parameter = *processorRef.parameters.getParameter(parameterId);
    // Any value above one half counts as on, so a click always lands on exactly 0 or 1.
    setAsGesture(parameter, parameter.getValue() > 0.5f ? 0.0f : 1.0f);
    content.repaint();
}

void VeldraneEditor::submitWish()
{
    const int before = processorRef.published.wishState.load();
    // A press during a send is dropped before the text is even read.
    if (before == static_cast<int>(WishState::sending)) return;
    const juce::String wish = wishEditor.getText().trim();
    // The state is read a second time only when the trimmed wish reaches kShortestWish characters.
    // A shorter wish passes the first reading as both values.
    const int after = wish.length() >= kShortestWish ? processorRef.published.wishState.load() : before;

    switch (wishPressAction(before, wish.length(), after))
    {
    case WishPress::ignore:
        return;
    case WishPress::askMore:
        wishEditor.grabKeyboardFocus();
        return;
    case WishPress::mail:
        // When no launcher is set, the mail case does nothing.
        if (mailLinkLauncher)
            mailLinkLauncher(wishMailLink(wish, emailEditor.getText().trim(), wishCategory,
                                          juce::SystemStats::getOperatingSystemName(), wishContactAddress()));
        return;
    case WishPress::send:
        processorRef.sendWish(wish, emailEditor.getText().trim(), wishCategory);
        return;
    }
}

StatusInputs VeldraneEditor::statusInputs() const
{
    // Each published value is loaded separately, so the set does not come from a single instant.
    // The activity hold comes from the editor's own reels.
    const VeldraneProcessor& p = processorRef;
    StatusInputs in;
    in.masterState = static_cast<int>(p.published.masterState.load());
    in.resultApplied = p.published.resultApplied.load();
    in.recordedSeconds = p.published.recordedSeconds.load();
    in.analysisProgress = p.published.analysisProgress.load();
    in.analysisRunning = p.published.analysisRunning.load();
    in.reevaluationPending = p.published.reevaluationPending.load();
    in.listenReference = p.published.listenReference.load();
    in.listenOriginal = p.published.listenOriginal.load();
    in.inputClipped = p.published.inputClipped.load();
    in.inputLouder = p.published.inputLouder.load();
    in.recordingFull = p.published.recordingFull.load();
    in.resultTooLoud = p.published.resultTooLoud.load();
    in.resultLimiterGrDb = p.published.resultLimiterGrDb.load();
    in.preparationFailed = p.published.preparationFailed.load();
    in.activityHold = reels.activityHold;
    in.wishView = p.wishView;
    in.wishState = p.published.wishState.load();
    return in;
}

} // namespace vdr
