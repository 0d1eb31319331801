// The wish request against a real HTTP server on 127.0.0.1: replies, error texts, the address
// rule, the reply limit, the overall deadline and cancelling from another thread.

#include "ProcessorRig.h"
#include "WishRequest.h"
#include "WishServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace vdr
{

namespace
{
// Short of curl's own ten-second low-speed guard, so that only the deadline ends the held case;
// long enough that the trickling reply's headers reach the sender before it even on a busy
// machine, and that a loopback request that answers at once never meets it.
constexpr int kShortDeadlineMs = 5000;
// Far beyond the one-minute hang guard and the server's own lifetime: a request with this
// deadline ends only by its answer or by a cancel.
constexpr int kNeverMs = 10 * 60 * 1000;

WishForm sampleForm()
{
    return {"more glue & less \"pump\" = ü", "me@example.org", "SOUND", "1.3", "Linux"};
}

class WishSenderTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isRunning()) << "python3 and tests/support/wish_server.py are needed";
    }

    WishServer server;
    WishCancel cancel;
};

struct ReplyCase
{
    const char* reply;
    bool sent;
    const char* message;
};

void PrintTo(const ReplyCase& c, std::ostream* os)
{
    *os << c.reply;
}

class WishReplyTest : public WishSenderTest, public ::testing::WithParamInterface<ReplyCase>
{
};

TEST_P(WishReplyTest, ReplyGivesOutcomeAndText)
{
    const ReplyCase& c = GetParam();
    const WishOutcome outcome = postWish(server.address(c.reply), sampleForm(), cancel);
    EXPECT_EQ(outcome.sent, c.sent);
    EXPECT_EQ(outcome.message, juce::String(c.message));
    // One POST and nothing else: in particular no GET to a redirect's target.
    const auto requests = server.received();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0]["method"].toString(), "POST");
}

INSTANTIATE_TEST_SUITE_P(
    Replies, WishReplyTest,
    ::testing::Values(ReplyCase{"ok", true, ""}, ReplyCase{"notok", false, "SERVER ERROR 200"},
                      ReplyCase{"nojson", false, "SERVER ERROR 200"},
                      ReplyCase{"404", false, "SERVER NOT READY"}, ReplyCase{"429", false, "TOO MANY WISHES"},
                      ReplyCase{"500", false, "SERVER ERROR 500"},
                      // The redirect target would answer "ok" true to a GET without the form.
                      ReplyCase{"302", false, "SERVER ERROR 302"},
                      // Starts with {"ok":true} but never ends: cut at the reply limit, not accepted.
                      ReplyCase{"endless", false, "SERVER ERROR 200"},
                      // Would overflow the stack of a recursive parser: refused before parsing.
                      ReplyCase{"deep", false, "SERVER ERROR 200"},
                      // As deep behind a string in single quotes, which the framework's parser takes.
                      ReplyCase{"quoteddeep", false, "SERVER ERROR 200"},
                      // A little nesting, with brackets inside a string, is an answer like any other.
                      ReplyCase{"nested", true, ""},
                      // Only a success status is an acceptance, whatever the body says.
                      ReplyCase{"500ok", false, "SERVER ERROR 500"},
                      ReplyCase{"404ok", false, "SERVER NOT READY"}, ReplyCase{"201ok", true, ""},
                      // Brackets inside strings are text, not nesting, however many there are.
                      ReplyCase{"brackettext", true, ""},
                      // An escaped quote does not end a string: what follows is still nested.
                      ReplyCase{"escapeddeep", false, "SERVER ERROR 200"}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string("Reply_") + info.param.reply; });

TEST_F(WishSenderTest, FormFieldsArriveInOrderAsPostedForm)
{
    ASSERT_TRUE(postWish(server.address("ok"), sampleForm(), cancel).sent);
    const auto requests = server.received();
    ASSERT_EQ(requests.size(), 1);
    const juce::var& request = requests[0];
    EXPECT_TRUE(request["contentType"].toString().contains("application/x-www-form-urlencoded"));
    const juce::var& fields = request["fields"];
    const WishForm form = sampleForm();
    EXPECT_EQ(fields["wish"].toString(), form.wish);
    EXPECT_EQ(fields["email"].toString(), form.email);
    EXPECT_EQ(fields["cat"].toString(), form.category);
    EXPECT_EQ(fields["v"].toString(), form.version);
    EXPECT_EQ(fields["os"].toString(), form.os);
    juce::StringArray order;
    for (const juce::var& name : *request["order"].getArray())
        order.add(name.toString());
    EXPECT_EQ(order.joinIntoString(","), "wish,email,cat,v,os");
}

TEST_F(WishSenderTest, LocalhostByNameReachesTheServer)
{
    const juce::String address = "http://localhost:" + juce::String(server.port) + "/reply/ok";
    EXPECT_TRUE(postWish(address, sampleForm(), cancel).sent);
}

TEST_F(WishSenderTest, ClosedPortGivesNoConnection)
{
    // A port that was free a moment ago: bound, read back, released.
    int closedPort = 0;
    {
        juce::StreamingSocket probe;
        ASSERT_TRUE(probe.createListener(0, "127.0.0.1"));
        closedPort = probe.getBoundPort();
    }
    const WishOutcome outcome =
        postWish("http://127.0.0.1:" + juce::String(closedPort) + "/reply/ok", sampleForm(), cancel);
    EXPECT_FALSE(outcome.sent);
    EXPECT_EQ(outcome.message, "NO CONNECTION");
}

TEST_F(WishSenderTest, RefusedAddressesAreNeverContacted)
{
    const juce::String port = juce::String(server.port);
    // 0.0.0.0 and an IPv4-mapped address reach this machine's 127.0.0.1 listener, so each of
    // these would arrive at the server if the rule let it through.
    const juce::StringArray refused{"http://0.0.0.0:" + port + "/reply/ok",
                                    "http://localhost@0.0.0.0:" + port + "/reply/ok",
                                    "http://[::ffff:127.0.0.1]:" + port + "/reply/ok",
                                    "ftp://127.0.0.1:" + port + "/reply/ok",
                                    "file:///etc/hostname",
                                    "127.0.0.1:" + port + "/reply/ok",
                                    "not a url",
                                    ""};
    for (const juce::String& address : refused)
    {
        const WishOutcome outcome = postWish(address, sampleForm(), cancel);
        EXPECT_FALSE(outcome.sent) << address;
        EXPECT_EQ(outcome.message, "NO CONNECTION") << address;
    }
    // The server records a request before it answers and every post above has returned: a
    // request that had slipped through would be on record by now.
    EXPECT_EQ(server.received().size(), 0);
}

TEST(WishCertificate, SelfSignedServerIsRefusedBeforeTheForm)
{
    WishServer server(true);
    ASSERT_TRUE(server.isRunning()) << "python3 and the openssl command are needed";
    WishCancel cancel;
    const WishOutcome outcome = postWish(server.address("ok"), sampleForm(), cancel);
    EXPECT_FALSE(outcome.sent);
    EXPECT_EQ(outcome.message, "NO CONNECTION");
    // The client reached the server and broke off the handshake: no request was ever made. The
    // server logs the broken handshake on its own time, possibly after the client has given up.
    ASSERT_TRUE(server.waitForRequests(1));
    const auto events = server.received();
    ASSERT_EQ(events.size(), 1);
    EXPECT_TRUE(events[0].hasProperty("tlsError"));
    EXPECT_FALSE(events[0].hasProperty("method"));
}

TEST(WishAddress, HttpsAnywhereHttpOnlyToLoopback)
{
    const char* allowed[] = {"https://wishes.example/mastering/api/wish.php",
                             "HTTPS://Wishes.Example:8443/x",
                             "http://127.0.0.1:8080/mastering/api/wish.php",
                             "http://localhost/x",
                             "http://LOCALHOST:1/",
                             "http://[::1]:9000/x",
                             "http://127.0.0.1?x=1"};
    const char* refused[] = {"http://wishes.example/mastering/api/wish.php",
                             "http://127.0.0.2/x",
                             "http://localhost.example/x",
                             "http://127.0.0.1.example/x",
                             "http://user@127.0.0.1/x",
                             "http://127.0.0.1\\@example.org/",
                             "https://",
                             "https:///x",
                             "https://:443/x",
                             "http://[::1/x",
                             "http://127.0.0.1:80a/x",
                             "http://127.0.0.1:/x",
                             "https://exa mple.org/",
                             "https://example.org/\n",
                             "//example.org/x",
                             "javascript://example.org"};
    for (const char* address : allowed)
        EXPECT_TRUE(isAllowedWishAddress(address)) << address;
    for (const char* address : refused)
        EXPECT_FALSE(isAllowedWishAddress(address)) << address;
}

struct StuckCase
{
    const char* reply;
    const char* message; // held: no headers ever came; trickle: a 200 whose body never completed
};

void PrintTo(const StuckCase& c, std::ostream* os)
{
    *os << c.reply;
}

class WishDeadlineTest : public WishSenderTest, public ::testing::WithParamInterface<StuckCase>
{
};

TEST_P(WishDeadlineTest, StuckServerIsCutAtTheDeadline)
{
    // The server would hold the request for longer than the hang guard waits: only the deadline
    // ends it.
    WishOutcome outcome;
    std::atomic<bool> done{false};
    std::thread sender(
        [&]
        {
            outcome = postWish(server.address(GetParam().reply), sampleForm(), cancel, kShortDeadlineMs);
            done.store(true);
        });
    const bool ended = waitUntil([&] { return done.load(); });
    if (!ended) cancel.cancel();
    sender.join();
    ASSERT_TRUE(ended);
    EXPECT_FALSE(outcome.sent);
    EXPECT_EQ(outcome.message, juce::String(GetParam().message));
}

INSTANTIATE_TEST_SUITE_P(Stuck, WishDeadlineTest,
                         ::testing::Values(StuckCase{"hold", "NO CONNECTION"},
                                           StuckCase{"trickle", "SERVER ERROR 200"}),
                         [](const ::testing::TestParamInfo<StuckCase>& info)
                         { return std::string(info.param.reply); });

TEST_F(WishSenderTest, CancelFromAnotherThreadEndsAStuckRequest)
{
    // With a deadline that never comes, only the cancel can end a trickling request (a held
    // one curl's own low-speed guard would end after about ten seconds as well).
    WishOutcome outcome;
    std::atomic<bool> done{false};
    std::thread sender(
        [&]
        {
            outcome = postWish(server.address("trickle"), sampleForm(), cancel, kNeverMs);
            done.store(true);
        });
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_FALSE(done.load());
    cancel.cancel();
    const bool ended = waitUntil([&] { return done.load(); });
    sender.join();
    EXPECT_TRUE(ended);
    EXPECT_FALSE(outcome.sent);
    // The server has the request when the cancel comes, but its headers may or may not have
    // reached the sender yet: cut before them the request never connected, after them its body
    // was cut. Either is the failure the user sees; which one is up to the scheduler.
    EXPECT_TRUE(outcome.message == "SERVER ERROR 200" || outcome.message == "NO CONNECTION")
        << outcome.message;
}

TEST_F(WishSenderTest, CancelledTokenSendsNothing)
{
    cancel.cancel();
    const WishOutcome outcome = postWish(server.address("ok"), sampleForm(), cancel);
    EXPECT_FALSE(outcome.sent);
    EXPECT_EQ(outcome.message, "NO CONNECTION");
    EXPECT_EQ(server.received().size(), 0); // see RefusedAddressesAreNeverContacted
}
} // namespace

} // namespace vdr
