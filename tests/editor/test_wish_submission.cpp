// SEND WISH: too short, while sending, after a failure (the mail link, captured instead of
// launched), and end to end against a closed loopback port.

#include "EditorFixture.h"
#include "WishSubmission.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace vdr
{

namespace
{
// The query value of name in a mailto: link, decoded.
juce::String linkParameter(const juce::String& link, const juce::String& name)
{
    // Takes the text after the first '?', splits it on '&' and matches the part before each '=',
    // so a value may itself contain '='; returns "<missing>" when no pair matches, which shows up
    // plainly in a failed EXPECT_EQ.
    const juce::String query = link.fromFirstOccurrenceOf("?", false, false);
    juce::StringArray pairs;
    pairs.addTokens(query, "&", {});
    for (const juce::String& pair : pairs)
        if (pair.upToFirstOccurrenceOf("=", false, false) == name)
            return juce::URL::removeEscapeChars(pair.fromFirstOccurrenceOf("=", false, false));
    return "<missing>";
}

// Swaps the global mail launcher for one that only records links, then opens the editor in the
// wish view.
class WishSubmissionTest : public EditorTest
{
  protected:
    void SetUp() override
    {
        EditorTest::SetUp();
        // Kept so TearDown puts the launcher back and later tests see the real one.
        saved = mailLinkLauncher;
        mailLinkLauncher = [this](const juce::String& link) { links.add(link); };
        openEditor();
        // The editor's periodic callback then runs only when a test calls timerCallback itself, as
        // the end-to-end test does.
        editor->stopTimer();
        processor->wishView = true;
        editor->updateLayout();
    }

    void TearDown() override
    {
        mailLinkLauncher = saved;
        EditorTest::TearDown();
    }

    // The published wish state is an atomic int32, so WishState is cast in and out of it.
    void setWish(WishState state) { processor->published.wishState.store(static_cast<int32_t>(state)); }
    WishState wish() const { return static_cast<WishState>(processor->published.wishState.load()); }

    std::function<void(const juce::String&)> saved;
    juce::StringArray links;
};
} // namespace

// With a second argument of 2 the answer is askMore whatever the other two are, so a short wish is
// never sent or mailed; at 3 the (3, 3, 3) case mails while (0, 3, 0) and (2, 3, 2) send, and (1,
// 50, 1) is ignored despite a long second argument.
TEST(WishPress, Decisions)
{
    EXPECT_EQ(wishPressAction(1, 50, 1), WishPress::ignore);
    EXPECT_EQ(wishPressAction(0, 2, 0), WishPress::askMore);
    EXPECT_EQ(wishPressAction(3, 2, 3), WishPress::askMore) << "too short even after a failure";
    EXPECT_EQ(wishPressAction(3, 3, 3), WishPress::mail);
    EXPECT_EQ(wishPressAction(0, 3, 0), WishPress::send);
    EXPECT_EQ(wishPressAction(2, 3, 2), WishPress::send);
}

TEST(WishMailLink, SubjectAndBodyLinesInOrder)
{
    // An empty reply address leaves the body ending at the System line, with no Reply line.
    const juce::String link = wishMailLink("More presets", {}, "SOUND", "Linux", "wishes@example.org");
    EXPECT_TRUE(link.startsWith("mailto:wishes@example.org?subject=")) << link;
    EXPECT_EQ(linkParameter(link, "subject"), "[VELDRANE WISH] SOUND");
    EXPECT_EQ(linkParameter(link, "body"), "More presets\n\n--\nAbout: SOUND\nVersion: 1.1\nSystem: Linux");
    EXPECT_FALSE(link.contains("Reply")) << "no reply line without an e-mail";

    const juce::String withMail =
        wishMailLink("More presets", "me@example.org", "BUG", "Linux", "w@example.org");
    EXPECT_TRUE(linkParameter(withMail, "body").endsWith("\nSystem: Linux\nReply to: me@example.org"));
}

TEST(WishMailLink, EveryMetacharacterIsPercentEncoded)
{
    // Shell and URL metacharacters, a newline, a space and two non-ASCII UTF-8 characters, all of
    // which must come out percent-encoded and decode back unchanged.
    const juce::String nasty = juce::String("a;b&c|d$e`f\"g'h(i)j<k>l*m?n[o]p{q}r!s#t%u+v=w\\x y\nz/,:@^") +
                               juce::String(juce::CharPointer_UTF8("\xc3\xa9\xe2\x82\xac"));
    const juce::String link =
        wishMailLink(nasty, "x;rm -rf ~@example.org", "FEATURE", "Linux", "w@example.org");
    const juce::String query = link.fromFirstOccurrenceOf("?", false, false);
    juce::StringArray pairs;
    pairs.addTokens(query, "&", {});
    // ASSERT stops here, since a split query would make the per-pair checks below meaningless.
    ASSERT_EQ(pairs.size(), 2) << "the user's '&' must not split the query";
    for (const juce::String& pair : pairs)
    {
        const juce::String value = pair.fromFirstOccurrenceOf("=", false, false);
        EXPECT_TRUE(value.containsOnly("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%_.~-"))
            << value;
    }
    EXPECT_TRUE(linkParameter(link, "body").startsWith(nasty + "\n\n--\n"));
    EXPECT_TRUE(linkParameter(link, "body").endsWith("Reply to: x;rm -rf ~@example.org"));
}

TEST_F(WishSubmissionTest, TwoLettersAreNotSent)
{
    // The surrounding spaces and newlines are trimmed, leaving two letters, which is too short to
    // send, so the state stays idle.
    probe(*editor).wishEditor.setText("  ab \n ", false);
    editor->submitWish();
    EXPECT_EQ(wish(), WishState::idle);
    // Not mailed either: after a failure, too short still only asks for more.
    setWish(WishState::failed);
    editor->submitWish();
    EXPECT_TRUE(links.isEmpty());
}

TEST_F(WishSubmissionTest, PressWhileSendingDoesNothing)
{
    // A press during a send is ignored: the state stays sending and no mail link is built.
    setWish(WishState::sending);
    probe(*editor).wishEditor.setText("A brand new wish", false);
    editor->submitWish();
    EXPECT_EQ(wish(), WishState::sending);
    EXPECT_TRUE(links.isEmpty());
}

TEST_F(WishSubmissionTest, AfterAFailureThePressBuildsTheMailLink)
{
    // Whitespace around the wish and the e-mail is trimmed before they go into the body.
    probe(*editor).wishEditor.setText("\n  Louder presets  \n", false);
    probe(*editor).emailEditor.setText("  me@example.org  ", false);
    probe(*editor).wishCategory = "SOUND";
    setWish(WishState::failed);
    editor->submitWish();
    ASSERT_EQ(links.size(), 1);
    // The address and the system name are taken from the same functions the editor uses, so the
    // test does not hard-code them.
    EXPECT_TRUE(links[0].startsWith("mailto:" + wishContactAddress() + "?subject="));
    EXPECT_EQ(linkParameter(links[0], "subject"), "[VELDRANE WISH] SOUND");
    EXPECT_EQ(linkParameter(links[0], "body"), "Louder presets\n\n--\nAbout: SOUND\nVersion: 1.1\nSystem: " +
                                                   juce::SystemStats::getOperatingSystemName() +
                                                   "\nReply to: me@example.org");
    EXPECT_EQ(wish(), WishState::failed) << "the state stays failed";
    editor->submitWish();
    EXPECT_EQ(links.size(), 2) << "every press after a failure offers the mail again";
}

TEST_F(WishSubmissionTest, CategoryClickAndPaintedAreas)
{
    paintCanvas();
    // Hit areas are recorded while painting, so paintCanvas must come first; an empty rectangle
    // would mean the click lands nowhere.
    const juce::Rectangle<float> workflow = probe(*editor).hitAreas.categories[2];
    ASSERT_FALSE(workflow.isEmpty());
    probe(*editor).content.mouseDown(mouseEvent(probe(*editor).content, workflow.getCentre()));
    EXPECT_EQ(probe(*editor).wishCategory, "WORKFLOW");
    EXPECT_FLOAT_EQ(probe(*editor).hitAreas.categories[0].getX(), 74.0f);
}

TEST_F(WishSubmissionTest, ReferenceViewAreasFollowTheReference)
{
    processor->wishView = false;
    processor->refView = true;
    editor->updateLayout();
    paintCanvas();
    // With no reference loaded, no eject area is recorded; it appears once the reference state is
    // failed and goes again at none.
    EXPECT_TRUE(probe(*editor).hitAreas.eject.isEmpty());
    EXPECT_FLOAT_EQ(probe(*editor).hitAreas.matchToggles[0].getY(), 318.0f);
    EXPECT_FLOAT_EQ(probe(*editor).hitAreas.loudnessToggle.getY(), 318.0f);
    // The row spans 20..660, so the last area ends half a gap past 660 and the first starts
    // half a gap before 20.
    EXPECT_NEAR(660.0f - probe(*editor).hitAreas.loudnessToggle.getRight(),
                probe(*editor).hitAreas.matchToggles[0].getX() - 20.0f, 1e-3f);
    processor->published.refState.store(static_cast<int32_t>(RefState::failed));
    paintCanvas();
    EXPECT_EQ(probe(*editor).hitAreas.eject, juce::Rectangle<float>(604.0f, 354.0f, 56.0f, 24.0f));
    processor->published.refState.store(static_cast<int32_t>(RefState::none));
    paintCanvas();
    EXPECT_TRUE(probe(*editor).hitAreas.eject.isEmpty());
}

TEST_F(WishSubmissionTest, TruePeakCellIsTheMainViewsHitArea)
{
    processor->wishView = false;
    editor->updateLayout();
    paintCanvas();
    // The click at (450, 230) falls inside this cell, which spans x 402 to 523 and y 226 to 248.
    EXPECT_EQ(probe(*editor).hitAreas.truePeak, juce::Rectangle<float>(402.0f, 226.0f, 121.0f, 22.0f));
    probe(*editor).content.mouseDown(mouseEvent(probe(*editor).content, {450.0f, 230.0f}));
    EXPECT_TRUE(processor->published.meterResetRequested.load());
}

// The one test here that changes the environment; it restores it.
TEST_F(WishSubmissionTest, EndToEndClosedPortOffersTheMail)
{
    // Binding port 0 gets a free port from the system; closing it afterwards makes any connection
    // to it be refused.
    juce::StreamingSocket closedPort;
    ASSERT_TRUE(closedPort.createListener(0, "127.0.0.1"));
    const int port = closedPort.getBoundPort();
    closedPort.close(); // nothing listens there now
    // The value is copied because getenv's pointer may not survive the setenv below.
    const char* previous = std::getenv("VDR_WISH_URL");
    const std::string kept = previous != nullptr ? previous : "";
    setenv("VDR_WISH_URL", ("http://127.0.0.1:" + std::to_string(port) + "/wish").c_str(), 1);

    probe(*editor).wishEditor.setText("A wish for the loopback", false);
    editor->submitWish();
    // The refused connection ends the send at once; the guard only stops a hung sender.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (wish() == WishState::sending && std::chrono::steady_clock::now() < guard)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The variable is restored before the asserts, so a failing ASSERT, which returns early,
    // cannot leave it changed.
    if (previous != nullptr)
        setenv("VDR_WISH_URL", kept.c_str(), 1);
    else
        unsetenv("VDR_WISH_URL");

    ASSERT_EQ(wish(), WishState::failed) << "the sender did not finish within a minute";
    // Called by hand because SetUp stopped the timer; this refreshes the button label from the
    // failed state.
    editor->timerCallback();
    EXPECT_EQ(probe(*editor).sendWishButton.label, "NO CONNECTION - SEND BY MAIL");
    editor->submitWish();
    EXPECT_EQ(links.size(), 1);
}

} // namespace vdr
