// Opens the built VELDRANE.vst3's editor through JUCE's VST3 hosting in a top-level window on
// a real X server (Xvfb in CI), clicks it with xdotool as a user would, and checks what the
// plug-in did through ImageMagick screenshots of the screen and the host's parameter values:
//   vdr_editor_window_test OUTPUT_DIRECTORY
//
// The click targets come from the editor's own layout code and fonts, compiled in here, so the
// REF tab is hit where the plug-in draws it. The screenshots stay in OUTPUT_DIRECTORY.

#include "ContentLayout.h"
#include "vdrui/Look.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

namespace vdr
{

namespace
{
constexpr int kWindowX = 60, kWindowY = 40; // screen position of the window
constexpr int kStepMs = 50;
// Hang guards, not expectations: a change that has not shown after a minute never will, and
// the whole script gives up after a few of those.
constexpr juce::uint32 kPollMs = 60000;
constexpr int kTimeoutMs = 400000;
constexpr const char* kWishServerLifetimeS = "450"; // outlives the script's own guard

const juce::Colour kBackground(0xffbbbbbb), kForeground(0xff222222); // the light palette

juce::File bundle()
{
    // The binary lives in VELDRANE.vst3/Contents/x86_64-linux/.
    return juce::File(VDR_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

// One step of the script: start runs once, done is polled until it returns true.
struct Step
{
    juce::String what;
    std::function<void()> start;
    std::function<bool()> done;
};

class WindowTest : public juce::Timer
{
  public:
    explicit WindowTest(const juce::File& outputDirectory) : directory(outputDirectory) {}

    bool open()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile(found, bundle().getFullPathName());
        if (found.size() != 1)
            return fail("the bundle " + bundle().getFullPathName() + " describes no plug-in");

        juce::String error;
        instance = format.createInstanceFromDescription(*found[0], 48000.0, 512, error);
        if (instance == nullptr) return fail("cannot create the plug-in: " + error);
        instance->enableAllBuses();
        instance->prepareToPlay(48000.0, 512);

        juce::AudioProcessorEditor* editor = instance->createEditorIfNeeded();
        if (editor == nullptr) return fail("the plug-in has no editor");
        check(editor->getWidth() == 680 && editor->getHeight() == 434,
              "the editor opens at 680 x 434 (got " + juce::String(editor->getWidth()) + " x " +
                  juce::String(editor->getHeight()) + ")");

        window = std::make_unique<juce::DocumentWindow>("VELDRANE", juce::Colours::black, 0, true);
        window->setUsingNativeTitleBar(true);
        window->setContentOwned(editor, true);
        window->setTopLeftPosition(kWindowX, kWindowY);
        window->setVisible(true);
        window->toFront(true);

        buildScript();
        startTimer(kStepMs);
        return true;
    }

    int failures() const { return failed; }
    int passes() const { return passed; }
    std::function<void()> onFinished;

  private:
    juce::AudioProcessorEditor& editor()
    {
        return *dynamic_cast<juce::AudioProcessorEditor*>(window->getContentComponent());
    }

    // Screen position of a canvas point (the editor shows the canvas at scale 1).
    juce::Point<int> onScreen(juce::Point<float> canvas)
    {
        return editor().getScreenPosition() + canvas.roundToInt();
    }

    bool fail(const juce::String& what)
    {
        std::cout << "FAILED: " << what << "\n";
        ++failed;
        return false;
    }

    void check(bool ok, const juce::String& what)
    {
        if (ok)
        {
            std::cout << "ok: " << what << "\n";
            ++passed;
        }
        else
            fail(what);
    }

    // Runs a command without blocking the message thread, which also runs the plug-in's run loop.
    Step run(const juce::String& what, std::function<juce::StringArray()> command)
    {
        auto process = std::make_shared<juce::ChildProcess>();
        return {what,
                [this, process, command, what]
                {
                    if (!process->start(command(), 0)) fail("cannot start: " + what);
                },
                [this, process, what]
                {
                    if (process->isRunning()) return false;
                    if (process->getExitCode() != 0)
                        fail(what + " exited with " + juce::String(process->getExitCode()));
                    return true;
                }};
    }

    Step click(const juce::String& what, std::function<juce::Point<float>()> canvasPoint)
    {
        return run("click " + what,
                   [this, canvasPoint]
                   {
                       const juce::Point<int> p = onScreen(canvasPoint());
                       return juce::StringArray{"xdotool",         "mousemove", "--sync", juce::String(p.x),
                                                juce::String(p.y), "click",     "1"};
                   });
    }

    Step verify(const juce::String& what, std::function<void()> body)
    {
        return {what, body, [] { return true; }};
    }

    // Results of looking at the screen or the host: each pair is (holds, what it says).
    using Checks = std::vector<std::pair<bool, juce::String>>;

    void report(const Checks& checks)
    {
        for (const auto& [ok, what] : checks)
            check(ok, what);
    }

    static bool allHold(const Checks& checks)
    {
        for (const auto& c : checks)
            if (!c.first) return false;
        return true;
    }

    // Polls the host until the checks hold or kPollMs pass, then reports them. A loaded machine
    // may take a while to deliver the click and run the plug-in's timer; a fixed wait would race.
    Step expect(const juce::String& what, std::function<Checks()> checks)
    {
        auto until = std::make_shared<juce::uint32>(0);
        return {what, [until] { *until = juce::Time::getMillisecondCounter() + kPollMs; },
                [this, until, checks]
                {
                    const Checks now = checks();
                    if (!allHold(now) && juce::Time::getMillisecondCounter() < *until) return false;
                    report(now);
                    return true;
                }};
    }

    // Takes screenshots until the checks on one of them hold or kPollMs pass, then reports the
    // checks on the last one.
    Step expectOnScreen(const juce::String& name, std::function<Checks(const juce::Image&)> checks)
    {
        const juce::File file = directory.getChildFile(name + ".png");
        auto process = std::make_shared<juce::ChildProcess>();
        auto until = std::make_shared<juce::uint32>(0);
        const auto shoot = [this, process, file, name]
        {
            file.deleteFile();
            if (!process->start(juce::StringArray{"import", "-window", "root", file.getFullPathName()}, 0))
                fail("cannot start: screenshot " + name);
        };
        return {"screenshot " + name,
                [until, shoot]
                {
                    *until = juce::Time::getMillisecondCounter() + kPollMs;
                    shoot();
                },
                [this, process, until, shoot, checks, name]
                {
                    if (process->isRunning()) return false;
                    const juce::Image shot = load(name);
                    const Checks now =
                        shot.isValid() ? checks(shot) : Checks{{false, "screenshot " + name + " taken"}};
                    if (!allHold(now) && juce::Time::getMillisecondCounter() < *until)
                    {
                        shoot();
                        return false;
                    }
                    report(now);
                    return true;
                }};
    }

    juce::Image load(const juce::String& name)
    {
        return juce::ImageFileFormat::loadFrom(directory.getChildFile(name + ".png"));
    }

    // The screen pixel under a canvas point.
    juce::Colour pixel(const juce::Image& shot, juce::Point<float> canvas)
    {
        const juce::Point<int> p = onScreen(canvas);
        return shot.getPixelAt(p.x, p.y);
    }

    int pixelsNotBackground(const juce::Image& shot, juce::Rectangle<int> canvasArea)
    {
        int count = 0;
        for (int y = canvasArea.getY(); y < canvasArea.getBottom(); ++y)
            for (int x = canvasArea.getX(); x < canvasArea.getRight(); ++x)
                count += pixel(shot, {static_cast<float>(x), static_cast<float>(y)}) != kBackground;
        return count;
    }

    // Where a selected header tab draws its underline.
    static juce::Rectangle<int> underline(juce::Rectangle<float> tab)
    {
        return {static_cast<int>(tab.getX()), static_cast<int>(tab.getCentreY() + 6.0f),
                static_cast<int>(tab.getWidth()) - 2, 2};
    }

    float parameterValue(const juce::String& name)
    {
        for (juce::AudioProcessorParameter* p : instance->getParameters())
            if (p->getName(64) == name) return p->getValue();
        fail("no parameter named " + name);
        return -1.0f;
    }

    void buildScript()
    {
        // The header tabs as the editor lays them out, from the same fonts and layout code.
        vdrui::loadFonts(fonts);
        const juce::Font tabFont = vdrui::regularFont(fonts, 9.0f).withExtraKerningFactor(0.2f);
        tabs = layoutHeaderTabs(vdrui::textWidth(tabFont, "FEEDBACK"), vdrui::textWidth(tabFont, "DARK"),
                                vdrui::textWidth(tabFont, "REF"), vdrui::textWidth(tabFont, "SAG"),
                                vdrui::textWidth(tabFont, "GLUE"));

        const juce::Point<float> recPill(34.0f, 406.0f); // inside the first button slot, left of the label
        const juce::Rectangle<int> belowWidthControl(560, 371, 100,
                                                     16); // empty canvas in the splash logo's corner
        // The WIDTH control's bar: in the reference view (no reference loaded) nothing else is
        // drawn there, unlike under the LUFS control, where the reference status line runs.
        const juce::Rectangle<int> widthControlBar(540, 360, 116, 8);

        // Screenshots until the window shows the drawn canvas, however long the machine takes.
        script.push_back(expectOnScreen("opened",
                                        [=](const juce::Image& shot)
                                        {
                                            return Checks{{pixel(shot, {5.0f, 5.0f}) == kBackground,
                                                           "the canvas is drawn in the light palette"},
                                                          {pixel(shot, recPill) == kBackground,
                                                           "REC / ANALYSE starts as an outline"},
                                                          {pixelsNotBackground(shot, widthControlBar) > 20,
                                                           "the main view shows its value controls"}};
                                        }));
        // The logo on the first drawn picture, not a later one: the framework's logo, were it
        // there, would fade out after a few seconds, and waiting for its absence would wait for that.
        script.push_back(verify("no logo",
                                [=]
                                {
                                    const juce::Image shot = load("opened");
                                    if (!shot.isValid()) return (void)fail("no screenshot");
                                    check(pixelsNotBackground(shot, belowWidthControl) == 0,
                                          "no framework logo in the bottom-right corner");
                                }));

        script.push_back(click("REC / ANALYSE", [=] { return recPill; }));
        script.push_back(expectOnScreen("recording",
                                        [=](const juce::Image& shot)
                                        {
                                            return Checks{
                                                {pixel(shot, recPill) == kForeground,
                                                 "REC / ANALYSE is filled: the processor is recording"}};
                                        }));

        script.push_back(click("REF tab", [this] { return tabs.ref.getCentre(); }));
        script.push_back(expectOnScreen("reference",
                                        [=](const juce::Image& shot)
                                        {
                                            return Checks{{pixel(shot, recPill) == kBackground,
                                                           "the first slot holds the LOAD REFERENCE outline"},
                                                          {pixelsNotBackground(shot, widthControlBar) == 0,
                                                           "the value controls are gone"},
                                                          {pixelsNotBackground(shot, underline(tabs.ref)) > 5,
                                                           "REF is underlined as the selected tab"}};
                                        }));

        script.push_back(verify("glue before", [this]
                                { check(parameterValue("Glue") < 0.5f, "Glue starts off in the host"); }));
        script.push_back(click("GLUE tab", [this] { return tabs.glue.getCentre(); }));
        script.push_back(expect("glue after",
                                [this] {
                                    return Checks{{parameterValue("Glue") > 0.5f,
                                                   "the GLUE tab reached the host as a parameter change"}};
                                }));

        addWishSteps();
    }

    // Types a wish into the wish view and sends it to the loopback test server.
    void addWishSteps()
    {
        const juce::File serverScript(VDR_WISH_SERVER_SCRIPT);
        const juce::File records = directory.getChildFile("wishes.jsonl");
        records.deleteFile();
        script.push_back(
            verify("wish server",
                   [this, serverScript, records]
                   {
                       if (!server.start(juce::StringArray{"python3", serverScript.getFullPathName(),
                                                           records.getFullPathName(), kWishServerLifetimeS},
                                         juce::ChildProcess::wantStdOut))
                           return (void)fail("cannot start the wish server");
                       // Its first line is the port; reading blocks until it listens.
                       juce::String port;
                       char c = 0;
                       while (server.readProcessOutput(&c, 1) == 1 && c != '\n')
                           port << c;
                       setenv("VDR_WISH_URL", ("http://127.0.0.1:" + port + "/reply/ok").toRawUTF8(), 1);
                   }));
        script.push_back(click("FEEDBACK tab", [this] { return tabs.feedback.getCentre(); }));
        script.push_back(expectOnScreen("wish",
                                        [this](const juce::Image& shot)
                                        {
                                            return Checks{
                                                {pixelsNotBackground(shot, underline(tabs.feedback)) > 5,
                                                 "FEEDBACK is underlined: the wish view is open"}};
                                        }));
        script.push_back(click("wish text", [] { return juce::Point<float>(300.0f, 150.0f); }));
        script.push_back(
            run("type a wish",
                [] {
                    return juce::StringArray{"xdotool", "type", "--delay", "20", "A wish typed for real"};
                }));
        script.push_back(click("SEND WISH", [] { return juce::Point<float>(447.0f, 406.0f); }));
        script.push_back(expect("wish arrived",
                                [records]
                                {
                                    return Checks{
                                        {records.loadFileAsString().contains("A wish typed for real"),
                                         "the typed wish reached the loopback server"}};
                                }));
    }

    void timerCallback() override
    {
        if (juce::Time::getMillisecondCounter() - startedAt > static_cast<juce::uint32>(kTimeoutMs))
        {
            fail("timed out in step: " + (next < script.size() ? script[next].what : juce::String("end")));
            return finish();
        }
        if (next >= script.size()) return finish();
        Step& step = script[next];
        if (!started)
        {
            step.start();
            started = true;
        }
        if (step.done())
        {
            ++next;
            started = false;
        }
    }

    void finish()
    {
        stopTimer();
        window.reset(); // the editor goes before the instance, as a host does it
        instance.reset();
        if (onFinished) onFinished();
    }

    juce::File directory;
    juce::ChildProcess server; // the loopback wish server; killed with the test
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    std::unique_ptr<juce::DocumentWindow> window;
    vdrui::Fonts fonts;
    HeaderTabs tabs;
    std::vector<Step> script;
    std::size_t next = 0;
    bool started = false;
    juce::uint32 startedAt = juce::Time::getMillisecondCounter();
    int passed = 0, failed = 0;
};

class WindowTestApplication : public juce::JUCEApplication
{
  public:
    const juce::String getApplicationName() override { return "vdr_editor_window_test"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise(const juce::String& commandLine) override
    {
        const juce::String outputPath = commandLine.unquoted().trim();
        const juce::File directory = juce::File::getCurrentWorkingDirectory().getChildFile(
            outputPath.isEmpty() ? juce::String("editor-window") : outputPath);
        directory.createDirectory();

        test = std::make_unique<WindowTest>(directory);
        test->onFinished = [this] { juce::MessageManager::callAsync([this] { report(); }); };
        if (!test->open()) report();
    }

    void shutdown() override { test.reset(); }
    void systemRequestedQuit() override { quit(); }

  private:
    void report()
    {
        std::cout << test->passes() << " passed, " << test->failures() << " failed\n";
        setApplicationReturnValue(test->failures() == 0 && test->passes() > 0 ? 0 : 1);
        quit();
    }

    std::unique_ptr<WindowTest> test;
};
} // namespace

} // namespace vdr

START_JUCE_APPLICATION(vdr::WindowTestApplication)
