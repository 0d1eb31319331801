// The wish sender: send on the message thread, the request on a thread of its own.

#include "WishSender.h"

#include <system_error>

#ifndef VDR_WISH_ENDPOINT
#error "VDR_WISH_ENDPOINT (the wish service's address) comes from the build"
#endif

namespace vdr
{

namespace
{
constexpr int kWishLimit = 600;  // characters
constexpr int kEmailLimit = 120; // characters
constexpr int kOsLimit = 60;     // characters
constexpr const char* kWishVersion = "1.3";
} // namespace

WishSender::WishSender(PublishedState& publishedState) : published(publishedState) {}

WishSender::~WishSender()
{
    stop();
}

void WishSender::stop()
{
    wishCancel.cancel();
    if (wishThread.joinable()) wishThread.join();
}

void WishSender::send(const juce::String& wish, const juce::String& email, const juce::String& category)
{
    if (static_cast<WishState>(published.wishState.load()) == WishState::sending) return;
    // A previous sender has set its outcome and is at most returning: this join is short.
    if (wishThread.joinable()) wishThread.join();

    published.wishState.store(static_cast<int32_t>(WishState::sending));
    WishForm form{wish.substring(0, kWishLimit), email.substring(0, kEmailLimit), category, kWishVersion,
                  juce::SystemStats::getOperatingSystemName().substring(0, kOsLimit)};

    try
    {
        wishThread = std::thread(
            [this, form = std::move(form), deadlineMs = wishDeadlineMs]
            {
                // Read at every send: a changed "VDR_WISH_URL" counts without a restart.
                const juce::String address =
                    juce::SystemStats::getEnvironmentVariable("VDR_WISH_URL", VDR_WISH_ENDPOINT);
                const WishOutcome outcome = postWish(address, form, wishCancel, deadlineMs);
                published.wishMessage.publish(outcome.message);
                // After the text, so that a reader who sees failed finds the matching message.
                published.wishState.store(
                    static_cast<int32_t>(outcome.sent ? WishState::sent : WishState::failed));
            });
    }
    catch (const std::system_error&)
    {
        // No thread, no request: the editor offers the mail link as after any failure.
        published.wishMessage.publish(juce::String("NO CONNECTION"));
        published.wishState.store(static_cast<int32_t>(WishState::failed));
    }
}

} // namespace vdr
