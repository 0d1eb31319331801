// Renders every editor view in its main states to PNG at twice the canvas size (1360 x 868):
//   vdr_editor_screenshots OUTPUT_DIRECTORY
// Each picture comes from a fresh processor (worker stopped) set into the state, a fresh editor
// on it and a few timer ticks, so the buttons and snapshots are what a user would see.

#include "Parameters.h"
#include "VeldraneEditor.h"
#include "VeldraneProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <iostream>
#include <memory>

namespace
{
struct Shot
{
    const char* name;
    std::function<void(VeldraneProcessor&)> before;  // state set before the editor opens
    std::function<void(VeldraneEditor&)> after;      // state set once it is open
};

void setState(VeldraneProcessor& p, MasterState state) { p.masterState.store(static_cast<int32_t>(state)); }

void setMeters(VeldraneProcessor& p)
{
    p.momentaryLufs.store(-9.4f);
    p.shortTermLufs.store(-10.2f);
    p.integratedLufs.store(-10.6f);
    p.truePeakDb.store(-1.1f);
    p.hostPlaying.store(true);
}

void setReference(VeldraneProcessor& p)
{
    const std::lock_guard<std::mutex> lock(p.referenceMutex);
    p.referenceMeasures.valid = true;
    p.referenceMeasures.lufs = -9.2;
    p.referenceMeasures.secs = 201.0;
    p.referenceName = "reference song.wav";
    p.refState.store(static_cast<int32_t>(RefState::loaded));
    p.referencePlayable.store(true);
}

std::vector<Shot> shots()
{
    return {
        {"main-idle", [](VeldraneProcessor&) {}, nullptr},
        {"main-recording",
         [](VeldraneProcessor& p)
         {
             setState(p, MasterState::recording);
             p.recordedSeconds.store(75.0f);
         },
         nullptr},
        {"main-analysing",
         [](VeldraneProcessor& p)
         {
             setState(p, MasterState::analysing);
             p.recordedSeconds.store(75.0f);
             p.analysisProgress.store(0.459f);
         },
         nullptr},
        {"main-master",
         [](VeldraneProcessor& p)
         {
             setState(p, MasterState::master);
             p.resultApplied.store(true);
             setMeters(p);
         },
         nullptr},
        {"main-master-resolving",
         [](VeldraneProcessor& p)
         {
             setState(p, MasterState::master);
             p.resultApplied.store(true);
             p.inputLouder.store(true);
             p.analysisRunning.store(true);
             p.analysisProgress.store(0.6f);
         },
         nullptr},
        {"main-master-warning",
         [](VeldraneProcessor& p)
         {
             setState(p, MasterState::master);
             p.resultApplied.store(true);
             p.resultTooLoud.store(true);
             p.resultLimiterGrDb.store(-3.4f);
         },
         nullptr},
        {"main-dark", [](VeldraneProcessor& p) { p.dark = true; }, nullptr},
        {"reference-none", [](VeldraneProcessor& p) { p.refView = true; }, nullptr},
        {"reference-loaded",
         [](VeldraneProcessor& p)
         {
             p.refView = true;
             setReference(p);
             p.parameters.getParameter(vdrparam::refon)->setValueNotifyingHost(1.0f);
         },
         nullptr},
        {"reference-matched",
         [](VeldraneProcessor& p)
         {
             p.refView = true;
             setReference(p);
             {
                 const std::lock_guard<std::mutex> lock(p.referenceMutex);
                 SongMeasures& r = p.referenceMeasures;
                 r.crest = 8.1; r.lra = 5.2; r.pump = 1.4; r.width = 71.0; r.asym = 0.6; r.hasSpec = true;
                 r.spec = {17.0, 14.5, 8.5, 3.0, 0.0, -3.5, -7.0, -13.0, -18.0, -24.0};
             }
             {
                 const std::lock_guard<std::mutex> lock(p.resultMutex);
                 MasterResult& m = p.pendingResult;
                 m.valid = true;
                 m.hasSpec = true;
                 m.spectrum = {19.0, 15.0, 9.0, 3.0, 0.0, -4.5, -9.0, -15.0, -20.0, -27.0};
                 m.OUTM.valid = true;
                 m.OUTM.crest = 8.4; m.OUTM.lra = 4.8; m.OUTM.pump = 1.1; m.OUTM.width = 69.0; m.OUTM.asym = 0.4;
                 m.outcome.mD = 0.0; m.outcome.mG = 0.35; m.outcome.mW = 1.12; m.outcome.mT = -9.2; m.outcome.mP = true;
             }
             setState(p, MasterState::master);
             p.resultApplied.store(true);
             setMeters(p);
             p.parameters.getParameter(vdrparam::refon)->setValueNotifyingHost(1.0f);
         },
         nullptr},
        {"wish-idle", [](VeldraneProcessor& p) { p.wishView = true; },
         [](VeldraneEditor& e) { e.wishEditor.setText("A wish long enough to be sent", false); }},
        {"wish-sending",
         [](VeldraneProcessor& p)
         {
             p.wishView = true;
             p.wishState.store(static_cast<int32_t>(WishState::sending));
         },
         nullptr},
        {"wish-failed",
         [](VeldraneProcessor& p)
         {
             p.wishView = true;
             p.wishState.store(static_cast<int32_t>(WishState::failed));
             const juce::SpinLock::ScopedLockType lock(p.wishMessageLock);
             p.wishMessage = "NO CONNECTION";
         },
         [](VeldraneEditor& e) { e.wishEditor.setText("A wish that could not be sent", false); }},
        {"drop-overlay", [](VeldraneProcessor&) {},
         [](VeldraneEditor& e) { e.fileDragEnter({"/tmp/song.wav"}, 100, 100); }},
    };
}

constexpr int kTicks = 12;  // past the first snapshot and the first blink phase
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: vdr_editor_screenshots OUTPUT_DIRECTORY\n";
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI gui;
    const juce::File directory = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    if (!directory.createDirectory())
    {
        std::cerr << "cannot create " << directory.getFullPathName() << "\n";
        return 1;
    }

    int written = 0, failed = 0;
    for (const Shot& shot : shots())
    {
        VeldraneProcessor processor;
        processor.stopThread(4000);
        processor.scale = 2.0f;
        shot.before(processor);
        {
            VeldraneEditor editor(processor);
            editor.stopTimer();
            if (shot.after) shot.after(editor);
            for (int i = 0; i < kTicks; ++i) editor.timerCallback();

            const juce::Image image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
            const juce::File file = directory.getChildFile(juce::String(shot.name) + ".png");
            file.deleteFile();
            juce::FileOutputStream out(file);
            juce::PNGImageFormat png;
            const bool ok = image.getWidth() == 1360 && image.getHeight() == 868 && out.openedOk() &&
                            png.writeImageToStream(image, out);
            std::cout << (ok ? "wrote " : "FAILED ") << file.getFullPathName() << " (" << image.getWidth() << " x "
                      << image.getHeight() << ")\n";
            ok ? ++written : ++failed;
        }
    }
    std::cout << written << " passed, " << failed << " failed\n";
    return failed == 0 ? 0 : 1;
}
