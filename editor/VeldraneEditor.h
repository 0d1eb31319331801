#pragma once
// The plug-in window: one drawing surface (Content) on a fixed 680 x 434 canvas scaled to the
// window, the widgets placed on it, the view switching and actions, and the 30 Hz poll of the
// processor that prepares everything the painters read.
//
// The state is private: the painters and Content (a nested class) read it directly, the tests
// through EditorProbe. Everything here runs on the message thread.

#include "ContentLayout.h"
#include "VeldraneProcessor.h"
#include "ViewLayout.h"
#include "vdrui/Look.h"
#include "vdrui/Widgets.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>

namespace vdr
{

class VeldraneEditor : public juce::AudioProcessorEditor,
                       public vdrui::Owner,
                       public juce::FileDragAndDropTarget,
                       public juce::Timer
{
  public:
    static constexpr int kCanvasWidth = 680;
    static constexpr int kCanvasHeight = 434;

    // The drawing surface: frame, status line, tabs and the current view; hit-tests clicks.
    class Content : public juce::Component
    {
      public:
        explicit Content(VeldraneEditor* editor);
        ~Content() override = default;
        void mouseDown(const juce::MouseEvent& e) override;
        void paint(juce::Graphics& g) override;
        // The drop overlay is drawn over the widgets, which are this component's children.
        void paintOverChildren(juce::Graphics& g) override;

      private:
        VeldraneEditor* editor;
    };

    explicit VeldraneEditor(VeldraneProcessor& processor);
    ~VeldraneEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    const vdrui::Palette& palette() const override;
    const vdrui::Fonts& fonts() const override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void timerCallback() override;

    EditorView currentView() const;
    void updateLayout();
    void showView(EditorView view);
    void chooseReference();
    void setLoudnessLikeReference(bool on);
    void applyTheme();
    void styleWishEditors();
    void toggleParameter(const juce::String& parameterId);
    void submitWish();

  private:
    friend struct EditorProbe;

    // Painters of the three views; Content::paint calls the one of the current view.
    void paintMainView(juce::Graphics& g);
    void paintReferenceView(juce::Graphics& g);
    void paintWishView(juce::Graphics& g);
    // Parts of the main and reference views, drawn into area (only its position counts for
    // the cassette).
    void paintCassette(juce::Graphics& g, juce::Rectangle<float> area);
    void paintTonalBalance(juce::Graphics& g, juce::Rectangle<float> area);

    // The timer's steps, in the order timerCallback runs them.
    void advanceReels(MasterState state, float recordedSeconds);
    void smoothMeters(MasterState state);
    void takeSnapshots();
    void updateButtons(MasterState state, float recordedSeconds);
    void updateSendWishButton();
    void followReferenceLoudness();
    void updateYouCurve(); // only while the reference view is shown
    void repaintButtonsAndContent();

    // The status line's inputs as the processor publishes them now.
    StatusInputs statusInputs() const;

    VeldraneProcessor& processorRef;
    vdrui::Fonts fontSet;
    vdrui::Palette colours;
    Content content;
    std::unique_ptr<vdrui::ValueControl> targetControl, ceilingControl, densityControl, toneControl,
        autoEqControl, widthControl;
    vdrui::PillButton recButton, masterButton, abOriginalButton, loadReferenceButton, matchButton,
        abReferenceButton, backButton, sendWishButton;
    juce::TextEditor wishEditor;
    juce::TextEditor emailEditor;
    juce::String wishCategory{"FEATURE"};
    std::unique_ptr<vdrui::HSlider> matchSlider;
    std::unique_ptr<juce::FileChooser> fileChooser;

    // --- display state: written by the constructor, the timer and the painters ---------------
    // The cassette: hub rotations, and the hold that keeps them turning a while after the
    // recording stopped growing or the metered audio stopped.
    struct Reels
    {
        float reelAngleLeft = 0.0f, reelAngleRight = 0.0f; // degrees
        float lastRecordedSeconds = 0.0f;
        int activityHold = 0; // ticks
    };
    // The meters as the painters show them, moved towards the processor's values every tick.
    struct SmoothedMeters
    {
        float smoothedShortTerm = -30.0f;                                              // LUFS
        float smoothedLevelGr = 0.0f, smoothedLimiterGr = 0.0f, smoothedGlueGr = 0.0f; // dB
    };
    // Copies of the processor's records, taken every tenth tick.
    struct Snapshots
    {
        MasterResult resultSnapshot;
        bool resultAppliedSnapshot = false;
        SongMeasures referenceSnapshot;
        // refState at the last copy of the reference: a change refreshes the copy at once, so
        // loudness like reference never judges a newly loaded song by the old one's measures.
        int snapshotRefState = static_cast<int>(RefState::none);
    };

    HitAreas hitAreas; // written by the painters, read by Content::mouseDown
    Reels reels;
    SmoothedMeters meters;
    Snapshots snapshots;
    YouCurve youCurve;
    bool dragOver = false;
    int tickCount = 0;

    juce::ComponentBoundsConstrainer constrainer;
    std::unique_ptr<juce::ResizableCornerComponent> resizer;

    // Copies the processor's reference measures (and the refState they belong to) into the snapshot.
    void copyReferenceSnapshot();
    // The reference view as a drop, a chosen file or the REF tab opens it.
    void openReferenceView();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VeldraneEditor)
};

} // namespace vdr
