// Renders every editor view in its main states to PNG:
//   vdr_editor_screenshots [--scale S] OUTPUT_DIRECTORY
// S is the window's scale of the 680 x 434 canvas, 0.7 to 2 (default 2: 1360 x 868).
// Each picture comes from a fresh processor (worker stopped) set into the state, settled as the
// worker would leave it, a fresh editor on it and a few timer ticks, so the buttons and
// snapshots are what a user would see. Then the pictures of one view are compared where that
// view shows its state (status line, table and hint, send button): two states that paint the
// same pixels there mean a picture shows the wrong state, and the command fails.

#include "Parameters.h"
#include "VeldraneEditor.h"
#include "VeldraneProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vdr
{

namespace
{
// Where a view shows its state, canvas coordinates.
enum class StateArea
{
    statusLine,     // the top row: status text and tabs (main view, overlay)
    referenceTable, // the comparison table and the hint beside EJECT
    sendButton      // the wish view's SEND WISH button
};

// The wish text: the first text editor on the canvas (the e-mail line comes after it).
juce::TextEditor& wishTextEditor(VeldraneEditor& editor)
{
    for (juce::Component* canvas : editor.getChildren())
        for (juce::Component* child : canvas->getChildren())
            if (auto* text = dynamic_cast<juce::TextEditor*>(child)) return *text;
    std::cerr << "the editor has no text editor\n";
    std::abort();
}

juce::Rectangle<int> canvasArea(StateArea area)
{
    switch (area)
    {
    case StateArea::statusLine:
        return {20, 16, 640, 30};
    case StateArea::referenceTable:
        return {350, 172, 310, 206};
    case StateArea::sendButton:
        return {234, 390, 426, 32};
    }
    return {};
}

struct Shot
{
    const char* name;
    StateArea area;
    std::function<void(VeldraneProcessor&)> before; // state set before the editor opens
    std::function<void(VeldraneEditor&)> after;     // state set once it is open
    // Settled: the re-evaluation that a parameter change schedules has been done, as the worker
    // does within a quarter second. Only a picture of the waiting itself leaves it pending.
    bool settled = true;
};

void setState(VeldraneProcessor& p, MasterState state)
{
    p.published.masterState.store(state);
}

void setMeters(VeldraneProcessor& p)
{
    p.published.momentaryLufs.store(-9.4f);
    p.published.shortTermLufs.store(-10.2f);
    p.published.integratedLufs.store(-10.6f);
    p.published.truePeakDb.store(-1.1f);
    p.published.hostPlaying.store(true);
}

void setReference(VeldraneProcessor& p)
{
    ReferenceSnapshot reference;
    reference.measures.valid = true;
    reference.measures.lufs = -9.2;
    reference.measures.secs = 201.0;
    reference.name = "reference song.wav";
    p.published.reference.publish(reference);
    p.published.refState.store(static_cast<int32_t>(RefState::loaded));
    p.published.referencePlayable.store(true);
}

// The reference view after a matched analysis: reference, result and outcome in place.
void setMatched(VeldraneProcessor& p)
{
    p.refView = true;
    setReference(p);
    {
        ReferenceSnapshot reference = *p.published.reference.read();
        SongMeasures& r = reference.measures;
        r.crest = 8.1;
        r.lra = 5.2;
        r.pump = 1.4;
        r.width = 71.0;
        r.asym = 0.6;
        r.hasSpec = true;
        r.spec = {17.0, 14.5, 8.5, 3.0, 0.0, -3.5, -7.0, -13.0, -18.0, -24.0};
        p.published.reference.publish(reference);
    }
    {
        MasterResult m;
        m.valid = true;
        m.hasSpec = true;
        m.spectrum = {19.0, 15.0, 9.0, 3.0, 0.0, -4.5, -9.0, -15.0, -20.0, -27.0};
        m.OUTM.valid = true;
        m.OUTM.crest = 8.4;
        m.OUTM.lra = 4.8;
        m.OUTM.pump = 1.1;
        m.OUTM.width = 69.0;
        m.OUTM.asym = 0.4;
        m.outcome.mD = 0.0;
        m.outcome.mG = 0.35;
        m.outcome.mW = 1.12;
        m.outcome.mT = -9.2;
        m.outcome.mP = true;
        p.published.result.publish(m);
    }
    setState(p, MasterState::master);
    p.published.resultApplied.store(true);
    setMeters(p);
    p.parameters.getParameter(vdrparam::refon)->setValueNotifyingHost(1.0f);
}

std::vector<Shot> shots()
{
    return {
        {"main-idle", StateArea::statusLine, [](VeldraneProcessor&) {}, nullptr},
        {"main-recording", StateArea::statusLine,
         [](VeldraneProcessor& p)
         {
             setState(p, MasterState::recording);
             p.published.recordedSeconds.store(75.0f);
         },
         nullptr},
        {"main-analysing", StateArea::statusLine,
         [](VeldraneProcessor& p)
         {
             setState(p, MasterState::analysing);
             p.published.recordedSeconds.store(75.0f);
             p.published.analysisProgress.store(0.459f);
         },
         nullptr},
        {"main-master", StateArea::statusLine,
         [](VeldraneProcessor& p)
         {
             setState(p, MasterState::master);
             p.published.resultApplied.store(true);
             setMeters(p);
         },
         nullptr},
        {"main-master-resolving", StateArea::statusLine,
         [](VeldraneProcessor& p)
         {
             setState(p, MasterState::master);
             p.published.resultApplied.store(true);
             p.published.inputLouder.store(true);
             p.published.analysisRunning.store(true);
             p.published.analysisProgress.store(0.6f);
         },
         nullptr},
        {"main-master-warning", StateArea::statusLine,
         [](VeldraneProcessor& p)
         {
             setState(p, MasterState::master);
             p.published.resultApplied.store(true);
             p.published.resultTooLoud.store(true);
             p.published.resultLimiterGrDb.store(-3.4f);
         },
         nullptr},
        {"main-dark", StateArea::statusLine, [](VeldraneProcessor& p) { p.dark = true; }, nullptr},
        {"reference-none", StateArea::referenceTable, [](VeldraneProcessor& p) { p.refView = true; },
         nullptr},
        {"reference-loaded", StateArea::referenceTable,
         [](VeldraneProcessor& p)
         {
             p.refView = true;
             setReference(p);
             p.parameters.getParameter(vdrparam::refon)->setValueNotifyingHost(1.0f);
         },
         nullptr},
        {"reference-matched", StateArea::referenceTable, setMatched, nullptr},
        // A load that failed keeps the song before; the door's line says what was wrong.
        {"reference-failed", StateArea::referenceTable,
         [](VeldraneProcessor& p)
         {
             p.refView = true;
             setReference(p);
             p.published.refFailurePath.publish("/home/user/music/live take.flac");
             p.published.refFailureReason.publish("/home/user/music/live take.flac is cut short: its header "
                                                  "gives 245.3 s, the file holds 131.0 s");
             p.published.refState.store(static_cast<int32_t>(RefState::failed));
         },
         nullptr},
        // A parameter change schedules the next re-evaluation; until the worker takes it the
        // view shows the wait.
        {"reference-matched-resolving", StateArea::referenceTable, setMatched, nullptr, false},
        {"wish-idle", StateArea::sendButton, [](VeldraneProcessor& p) { p.wishView = true; },
         [](VeldraneEditor& e) { wishTextEditor(e).setText("A wish long enough to be sent", false); }},
        {"wish-sending", StateArea::sendButton,
         [](VeldraneProcessor& p)
         {
             p.wishView = true;
             p.published.wishState.store(static_cast<int32_t>(WishState::sending));
         },
         nullptr},
        {"wish-failed", StateArea::sendButton,
         [](VeldraneProcessor& p)
         {
             p.wishView = true;
             p.published.wishState.store(static_cast<int32_t>(WishState::failed));
             p.published.wishMessage.publish(juce::String("NO CONNECTION"));
         },
         [](VeldraneEditor& e) { wishTextEditor(e).setText("A wish that could not be sent", false); }},
        {"drop-overlay", StateArea::statusLine, [](VeldraneProcessor&) {},
         [](VeldraneEditor& e) { e.fileDragEnter({"/tmp/song.wav"}, 100, 100); }},
    };
}

constexpr int kTicks = 12; // past the first snapshot and the first blink phase
constexpr float kCanvasWidth = 680.0f, kCanvasHeight = 434.0f;

// What the stopped worker would have done by the time a user looks: the scheduled
// re-evaluation is taken.
void settle(VeldraneProcessor& p)
{
    p.published.reevaluationPending.store(false);
}

bool parseScale(const char* text, float& scale)
{
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(value >= 0.7 && value <= 2.0)) return false;
    scale = static_cast<float>(value);
    return true;
}

bool samePixels(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db(b, juce::Image::BitmapData::readOnly);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (da.getPixelColour(x, y) != db.getPixelColour(x, y)) return false;
    return true;
}
} // namespace

} // namespace vdr

int main(int argc, char** argv)
{
    using namespace vdr;
    float scale = 2.0f;
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 3 && arguments[0] == "--scale")
    {
        if (!parseScale(arguments[1].c_str(), scale))
            arguments.clear();
        else
            arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    if (arguments.size() != 1)
    {
        std::cerr << "usage: vdr_editor_screenshots [--scale 0.7..2] OUTPUT_DIRECTORY\n";
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI gui;
    const juce::File directory = juce::File::getCurrentWorkingDirectory().getChildFile(arguments[0]);
    if (!directory.createDirectory())
    {
        std::cerr << "cannot create " << directory.getFullPathName() << "\n";
        return 1;
    }
    // The editor's own rounding of its size from the scale.
    const int width = static_cast<int>(std::lround(kCanvasWidth * scale));
    const int height = static_cast<int>(std::lround(kCanvasHeight * scale));

    int written = 0, failed = 0;
    const std::vector<Shot> all = shots();
    std::map<std::string, juce::Image> images;
    for (const Shot& shot : all)
    {
        VeldraneProcessor processor;
        processor.stopWorker();
        processor.scale = scale;
        shot.before(processor);
        if (shot.settled) settle(processor);
        {
            VeldraneEditor editor(processor);
            editor.stopTimer();
            if (shot.after) shot.after(editor);
            for (int i = 0; i < kTicks; ++i)
                editor.timerCallback();

            const juce::Image image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
            const juce::File file = directory.getChildFile(juce::String(shot.name) + ".png");
            file.deleteFile();
            juce::FileOutputStream out(file);
            juce::PNGImageFormat png;
            const bool ok = image.getWidth() == width && image.getHeight() == height && out.openedOk() &&
                            png.writeImageToStream(image, out);
            std::cout << (ok ? "wrote " : "FAILED ") << file.getFullPathName() << " (" << image.getWidth()
                      << " x " << image.getHeight() << ", expected " << width << " x " << height << ")\n";
            ok ? ++written : ++failed;
            if (ok) images[shot.name] = image;
        }
    }

    // Every state of a view paints its own picture where the view shows its state.
    int compared = 0;
    for (std::size_t i = 0; i < all.size(); ++i)
        for (std::size_t j = i + 1; j < all.size(); ++j)
        {
            if (all[i].area != all[j].area) continue;
            const auto a = images.find(all[i].name), b = images.find(all[j].name);
            if (a == images.end() || b == images.end()) continue;
            const juce::Rectangle<int> area = (canvasArea(all[i].area).toFloat() * scale)
                                                  .getSmallestIntegerContainer()
                                                  .getIntersection(a->second.getBounds());
            ++compared;
            if (samePixels(a->second, b->second, area))
            {
                std::cout << "SAME STATE " << all[i].name << " and " << all[j].name
                          << " paint the same pixels in " << area.toString() << "\n";
                ++failed;
            }
        }
    std::cout << written << " written, " << compared << " pairs compared, " << failed << " failed\n";
    return failed == 0 ? 0 : 1;
}
