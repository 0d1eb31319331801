// A song file loaded as the reference from the built VELDRANE.vst3's editor, in a real window on an
// X server (Xvfb in CI), the way a user does it: LOAD REFERENCE clicked with xdotool opens the
// framework's file chooser, which runs the first zenity on PATH; a stand-in prints the file's path.
// One file per run, so that a file that kills the host fails alone:
//   vdr_host_reference_window FILE OUTPUT_DIRECTORY
// FILE is a name from the hostile song-file table, or GoodWav.
//
// Then the host must be alive, the plug-in must still pass audio, and the plug-in must have done
// with the file what the command does with it as --reference: refused or loaded. Loaded is read
// from the plug-in's saved state (its reference's name); done from the screen (EJECT is drawn once
// a reference is loaded or refused); refused also from the screen, as the status line drawn at full
// strength, which only the refusal's fixed text is. The screenshots stay in OUTPUT_DIRECTORY.

#include "ProgramRun.h"
#include "SongFileMakers.h"
#include "Vst3Rig.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

namespace vdr
{

namespace
{
constexpr int kWindowX = 60, kWindowY = 40; // screen position of the window
// Hang guards, not expectations: the command's run, and the whole script after the files exist.
constexpr int kCommandTimeoutMs = 300000;
constexpr auto kScriptHangGuard = std::chrono::minutes(5);
constexpr juce::uint32 kPollMs = 120000;

const juce::Colour kBackground(0xffbbbbbb); // the light palette's
// The reference view's canvas areas, as the editor lays them out: LOAD REFERENCE in the first of
// the button slots along the bottom (210 x 32 from x 20, y 390), the status line and EJECT.
const juce::Point<int> kLoadReference(125, 406);
const juce::Rectangle<int> kStatusLine(20, 354, 330, 24), kEject(604, 354, 56, 24);
// The status line's text is drawn at 0.7 of the foreground (0x22 over 0xbb: no channel under 0x50),
// except the refusal's, which is drawn at full strength.
constexpr juce::uint8 kFullStrength = 0x50;

struct Outcome
{
    bool refused = false;
    juce::String why; // what was seen
};

int failures = 0;

void check(bool ok, const juce::String& what)
{
    std::cout << (ok ? "ok: " : "FAILED: ") << what << std::endl;
    failures += ok ? 0 : 1;
}

std::optional<songfiles::HostileSongFile> fileOf(const juce::String& name)
{
    if (name == "GoodWav")
        return songfiles::HostileSongFile{
            "GoodWav", "good.wav",
            []
            {
                return songfiles::encoded("wav", songfiles::music(songfiles::kSeconds, songfiles::kRate),
                                          songfiles::kRate);
            },
            nullptr};
    for (const songfiles::HostileSongFile& f : songfiles::hostileSongFiles())
        if (name == f.name) return f;
    return std::nullopt;
}

// Runs a program while the message loop goes on (the plug-in paints and loads meanwhile).
bool runWhilePumping(const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (!process.start(command, 0)) return false;
    return host::pumpMessagesUntil([&process] { return !process.isRunning(); }) && process.getExitCode() == 0;
}

class Screen
{
  public:
    Screen(const juce::File& directory, juce::Component& canvas) : folder(directory), editor(canvas) {}

    // Takes screenshots until test holds on one or kPollMs pass; the last one is kept.
    bool shootUntil(const juce::String& name, const std::function<bool()>& test)
    {
        const juce::uint32 giveUp = juce::Time::getMillisecondCounter() + kPollMs;
        const juce::File file = folder.getChildFile(name + ".png");
        for (;;)
        {
            file.deleteFile();
            if (runWhilePumping({"import", "-window", "root", file.getFullPathName()}))
                shot = juce::ImageFileFormat::loadFrom(file);
            if (shot.isValid() && test()) return true;
            if (juce::Time::getMillisecondCounter() > giveUp) return false;
        }
    }

    juce::Point<int> onScreen(juce::Point<int> canvas) const { return editor.getScreenPosition() + canvas; }

    juce::Colour pixel(juce::Point<int> canvas) const
    {
        const juce::Point<int> p = onScreen(canvas);
        return shot.getPixelAt(p.x, p.y);
    }

    int count(juce::Rectangle<int> canvasArea, const std::function<bool(juce::Colour)>& test) const
    {
        int n = 0;
        for (int y = canvasArea.getY(); y < canvasArea.getBottom(); ++y)
            for (int x = canvasArea.getX(); x < canvasArea.getRight(); ++x)
                n += test(pixel({x, y})) ? 1 : 0;
        return n;
    }

    int drawn(juce::Rectangle<int> canvasArea) const
    {
        return count(canvasArea, [](juce::Colour c) { return c != kBackground; });
    }

    int atFullStrength(juce::Rectangle<int> canvasArea) const
    {
        return count(canvasArea,
                     [](juce::Colour c) {
                         return c.getRed() < kFullStrength && c.getGreen() < kFullStrength &&
                                c.getBlue() < kFullStrength;
                     });
    }

  private:
    juce::File folder;
    juce::Component& editor;
    juce::Image shot;
};

// Music through the instance: the output is finite and not silent after the latency.
bool passesAudio(juce::AudioPluginInstance& instance)
{
    const juce::AudioBuffer<float> music = songfiles::music(2.0, songfiles::kRate);
    std::vector<float> left(music.getReadPointer(0), music.getReadPointer(0) + music.getNumSamples());
    std::vector<float> right(music.getReadPointer(1), music.getReadPointer(1) + music.getNumSamples());
    host::processInBlocks(instance, left, right, 512);
    double energy = 0.0;
    for (std::size_t i = left.size() / 2; i < left.size(); ++i)
    {
        if (!std::isfinite(left[i]) || !std::isfinite(right[i])) return false;
        energy += static_cast<double>(left[i]) * left[i] + static_cast<double>(right[i]) * right[i];
    }
    return energy / static_cast<double>(left.size()) > 1e-6;
}

// The command's outcome for the file as --reference; the same words as the table's where it
// refuses.
Outcome commandOutcome(const juce::File& dir, const songfiles::HostileSongFile& file)
{
    const juce::String input = dir.getChildFile("input.wav").getFullPathName();
    songfiles::save(
        dir.getChildFile("input.wav"),
        songfiles::encoded("wav", songfiles::music(songfiles::kSeconds, songfiles::kRate), songfiles::kRate));
    const testrun::ProgramRun run = testrun::runProgram(
        {VDR_MASTER_COMMAND, input, "-o", dir.getChildFile("master.wav").getFullPathName(), "--reference",
         dir.getChildFile(file.fileName).getFullPathName()},
        kCommandTimeoutMs);
    check(run.signal == 0 && run.exitCode >= 0, "the command ends by exiting (exit " +
                                                    juce::String(run.exitCode) + ", signal " +
                                                    juce::String(run.signal) + ")");
    if (file.message != nullptr)
        check(run.output.contains("vdr-master: the reference " + dir.getFullPathName() + "/" + file.message),
              "the command refuses the file with the table's line: " + run.output.trim());
    return {run.exitCode == 1, run.output.upToFirstOccurrenceOf("\n", false, false)};
}

int runFile(const juce::String& name, const juce::File& outputs)
{
    const std::optional<songfiles::HostileSongFile> file = fileOf(name);
    if (!file)
    {
        std::cout << "no song file named " << name << std::endl;
        return 2;
    }
    const juce::File dir = outputs.getChildFile("files");
    dir.deleteRecursively();
    dir.createDirectory();
    const juce::MemoryBlock bytes = file->make();
    if (bytes.getSize() == 0)
    {
        std::cout << "the file could not be made (lame missing?)" << std::endl;
        return 2;
    }
    const juce::File song = dir.getChildFile(file->fileName);
    songfiles::save(song, bytes);
    const Outcome command = commandOutcome(dir, *file);

    // The stand-in chooser, first on PATH before the framework first looks for one.
    const juce::File bin = dir.getChildFile("bin");
    bin.createDirectory();
    const juce::File zenity = bin.getChildFile("zenity");
    zenity.replaceWithText("#!/bin/sh\nprintf '%s\\n' '" + song.getFullPathName() + "'\n", false, false,
                           "\n");
    zenity.setExecutePermission(true);
    const char* const path = std::getenv("PATH");
    ::setenv("PATH", (bin.getFullPathName() + ":" + (path != nullptr ? path : "/usr/bin:/bin")).toRawUTF8(),
             1);

    // The files exist: from here on, a step that never ends is a hang.
    std::thread(
        []
        {
            std::this_thread::sleep_for(kScriptHangGuard);
            std::cout << "FAILED: the script hung" << std::endl;
            std::_Exit(3);
        })
        .detach();

    std::unique_ptr<juce::AudioPluginInstance> instance = host::createInstance();
    if (instance == nullptr)
    {
        std::cout << "FAILED: cannot create the plug-in" << std::endl;
        return 1;
    }
    instance->enableAllBuses();
    check(host::prepare(*instance, songfiles::kRate, 512), "the host knows the plug-in's latency");
    // The editor opens on the reference view, as a project saved there reopens it.
    std::unique_ptr<juce::XmlElement> state = host::savedPluginXml(*instance);
    if (state == nullptr)
    {
        std::cout << "FAILED: the host's state has no plug-in part" << std::endl;
        return 1;
    }
    state->setAttribute("refView", 1);
    juce::MemoryBlock refView;
    juce::AudioProcessor::copyXmlToBinary(*state, refView);
    check(host::restorePluginState(*instance, refView), "the host restores the plug-in's state");

    juce::AudioProcessorEditor* editor = instance->createEditorIfNeeded();
    if (editor == nullptr)
    {
        std::cout << "FAILED: the plug-in has no editor" << std::endl;
        return 1;
    }
    auto window = std::make_unique<juce::DocumentWindow>("VELDRANE", juce::Colours::black, 0, true);
    window->setUsingNativeTitleBar(true);
    window->setContentOwned(editor, true);
    window->setTopLeftPosition(kWindowX, kWindowY);
    window->setVisible(true);
    window->toFront(true);

    Screen screen(outputs, *editor);
    check(screen.shootUntil("opened",
                            [&]
                            {
                                return screen.pixel({5, 5}) == kBackground &&
                                       screen.drawn(kStatusLine) > 20 && screen.drawn(kEject) == 0;
                            }),
          "the reference view is drawn, with no reference and no EJECT");

    const juce::Point<int> load = screen.onScreen(kLoadReference);
    check(runWhilePumping(
              {"xdotool", "mousemove", "--sync", juce::String(load.x), juce::String(load.y), "click", "1"}),
          "LOAD REFERENCE clicked");
    check(screen.shootUntil("done", [&] { return screen.drawn(kEject) > 20; }),
          "EJECT is drawn: the file was loaded or refused");

    const std::unique_ptr<juce::XmlElement> after = host::savedPluginXml(*instance);
    const juce::XmlElement* reference = after != nullptr ? after->getChildByName("REF") : nullptr;
    const bool loaded = reference != nullptr && reference->getStringAttribute("name") == file->fileName;
    const bool refusalShown = screen.atFullStrength(kStatusLine) > 3;
    check(loaded != refusalShown, "the plug-in shows what it did (loaded " + juce::String(loaded ? 1 : 0) +
                                      ", refusal shown " + juce::String(refusalShown ? 1 : 0) + ")");
    check(refusalShown == command.refused,
          juce::String("the plug-in ") + (refusalShown ? "refused" : "loaded") + " the file; the command " +
              (command.refused ? "refused" : "took") + " it: " + command.why);
    check(passesAudio(*instance), "the plug-in still passes audio");

    window.reset(); // the editor goes before the instance, as a host does it
    instance.reset();
    std::cout << (failures == 0 ? "the host is alive and agrees with the command" : "") << std::endl;
    return failures == 0 ? 0 : 1;
}

// The framework's windows want an application around them.
class ReferenceWindowApplication : public juce::JUCEApplication
{
  public:
    const juce::String getApplicationName() override { return "vdr_host_reference_window"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String&) override
    {
        const juce::StringArray arguments = getCommandLineParameterArray();
        if (arguments.size() != 2)
        {
            std::cout << "usage: vdr_host_reference_window FILE OUTPUT_DIRECTORY" << std::endl;
            setApplicationReturnValue(2);
            return quit();
        }
        juce::MessageManager::callAsync(
            [this, arguments]
            {
                const juce::File outputs =
                    juce::File::getCurrentWorkingDirectory().getChildFile(arguments[1]);
                outputs.createDirectory();
                setApplicationReturnValue(runFile(arguments[0], outputs));
                quit();
            });
    }

    void shutdown() override {}
    void systemRequestedQuit() override { quit(); }
};
} // namespace

} // namespace vdr

START_JUCE_APPLICATION(vdr::ReferenceWindowApplication)
