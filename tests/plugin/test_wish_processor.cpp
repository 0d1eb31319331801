// sendWish through the processor against a real HTTP server on 127.0.0.1, reached through
// "VDR_WISH_URL": the form as it travels, the published state and text, one sender at a time,
// and destruction while a request hangs.

#include "ProcessorProbe.h"
#include "ProcessorRig.h"
#include "VeldraneProcessor.h"
#include "WishServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace vdr
{

namespace
{
// Far beyond the tests' one-minute hang guard and the server's own lifetime: a request with
// this deadline ends only by its answer or by a cancel.
constexpr int kNeverMs = 10 * 60 * 1000;

juce::String repeatedText(int length)
{
    juce::String text;
    for (int i = 0; i < length; ++i)
        text << juce::String::charToString(static_cast<juce::juce_wchar>('a' + i % 26));
    return text;
}

// The only place these tests touch the environment: every test sets "VDR_WISH_URL" through
// it, and the previous value comes back afterwards.
class WishProcessorTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isRunning()) << "python3 and tests/support/wish_server.py are needed";
        if (const char* value = std::getenv(kVariable)) saved = std::string(value);
    }

    void TearDown() override
    {
        processor.reset();
        if (saved)
            setenv(kVariable, saved->c_str(), 1);
        else
            unsetenv(kVariable);
    }

    void useAddress(const juce::String& address) { setenv(kVariable, address.toRawUTF8(), 1); }

    WishState state() const { return static_cast<WishState>(processor->published.wishState.load()); }

    juce::String message() const { return *processor->published.wishMessage.read(); }

    // Waits for the sender to publish its outcome (every request ends by its deadline).
    WishState outcome() const
    {
        waitUntil([this] { return state() != WishState::sending; });
        return state();
    }

    static constexpr const char* kVariable = "VDR_WISH_URL";
    WishServer server;
    std::unique_ptr<VeldraneProcessor> processor = std::make_unique<VeldraneProcessor>();
    std::optional<std::string> saved;
};

TEST_F(WishProcessorTest, FieldsAreCutToTheirLimits)
{
    useAddress(server.address("ok"));
    const juce::String wish = repeatedText(700);
    const juce::String email = repeatedText(150) + "@example.org";
    processor->sendWish(wish, email, "SOUND");
    ASSERT_EQ(outcome(), WishState::sent);
    EXPECT_EQ(message(), "");

    const auto requests = server.received();
    ASSERT_EQ(requests.size(), 1);
    const juce::var& fields = requests[0]["fields"];
    EXPECT_EQ(fields["wish"].toString(), wish.substring(0, 600));
    EXPECT_EQ(fields["email"].toString(), email.substring(0, 120));
    EXPECT_EQ(fields["cat"].toString(), "SOUND");
    EXPECT_EQ(fields["v"].toString(), "1.3");
    EXPECT_EQ(fields["os"].toString(), juce::SystemStats::getOperatingSystemName().substring(0, 60));
    EXPECT_TRUE(fields["os"].toString().isNotEmpty());
}

TEST_F(WishProcessorTest, EmptyEmailIsSentAsEmptyField)
{
    useAddress(server.address("ok"));
    processor->sendWish("louder please", "", "FEATURE");
    ASSERT_EQ(outcome(), WishState::sent);
    const auto requests = server.received();
    ASSERT_EQ(requests.size(), 1);
    const juce::var& fields = requests[0]["fields"];
    ASSERT_TRUE(fields.hasProperty("email"));
    EXPECT_EQ(fields["email"].toString(), "");
}

TEST_F(WishProcessorTest, FailureTextStaysUntilTheNextSendEnds)
{
    useAddress(server.address("404"));
    processor->sendWish("a", "", "BUG");
    ASSERT_EQ(outcome(), WishState::failed);
    EXPECT_EQ(message(), "SERVER NOT READY");

    useAddress(server.address("slow"));
    processor->sendWish("b", "", "BUG");
    EXPECT_EQ(state(), WishState::sending);
    EXPECT_EQ(message(), "SERVER NOT READY");
    ASSERT_EQ(outcome(), WishState::sent);
    EXPECT_EQ(message(), "");
}

TEST_F(WishProcessorTest, SecondSendWhileSendingIsIgnored)
{
    // The first request trickles until the processor goes, so the second send certainly comes
    // while it is sending.
    useAddress(server.address("trickle"));
    ProcessorProbe::wishSender(*processor).setDeadlineMs(kNeverMs);
    processor->sendWish("first", "", "FEATURE");
    ASSERT_TRUE(server.waitForRequests(1));
    const std::thread::id sender = ProcessorProbe::wishSender(*processor).senderThread().get_id();
    processor->sendWish("second", "", "FEATURE");
    EXPECT_EQ(state(), WishState::sending);
    EXPECT_EQ(ProcessorProbe::wishSender(*processor).senderThread().get_id(), sender); // no second sender
    processor.reset();

    const auto requests = server.received();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0]["fields"]["wish"].toString(), "first");
}

TEST_F(WishProcessorTest, ClosedPortGivesNoConnection)
{
    int closedPort = 0;
    {
        juce::StreamingSocket probe;
        ASSERT_TRUE(probe.createListener(0, "127.0.0.1"));
        closedPort = probe.getBoundPort();
    }
    useAddress("http://127.0.0.1:" + juce::String(closedPort) + "/reply/ok");
    processor->sendWish("a", "", "BUG");
    ASSERT_EQ(outcome(), WishState::failed);
    EXPECT_EQ(message(), "NO CONNECTION");
}

TEST_F(WishProcessorTest, RefusedAddressIsNeverContacted)
{
    // 0.0.0.0 reaches this machine's 127.0.0.1 listener, so the form would arrive if sent.
    for (const juce::String& address :
         {"http://0.0.0.0:" + juce::String(server.port) + "/reply/ok", juce::String("not a url")})
    {
        useAddress(address);
        processor->sendWish("a", "me@example.org", "BUG");
        ASSERT_EQ(outcome(), WishState::failed) << address;
        EXPECT_EQ(message(), "NO CONNECTION") << address;
    }
    // The server records a request before it answers, and the sender has ended: a request
    // that had gone out would be on record by now.
    EXPECT_EQ(server.received().size(), 0);
}

class WishDestructionTest : public WishProcessorTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(WishDestructionTest, DestroyingDuringAStuckRequestCutsIt)
{
    // With a deadline that never comes, only the destructor's cancel can end the trickling
    // request; a destructor that waited for it would still be waiting when the hang guard gives
    // up. (The held one curl's own low-speed guard ends after about ten seconds as well.)
    useAddress(server.address(GetParam()));
    ProcessorProbe::wishSender(*processor).setDeadlineMs(kNeverMs);
    processor->sendWish("a", "", "BUG");
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_TRUE(destructionReturns(processor));
}

INSTANTIATE_TEST_SUITE_P(Stuck, WishDestructionTest, ::testing::Values("hold", "trickle"),
                         [](const ::testing::TestParamInfo<const char*>& info)
                         { return std::string(info.param); });
} // namespace

} // namespace vdr
