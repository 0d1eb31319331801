#pragma once
// One wish request: the form post to the wish service and its outcome, as the sender thread
// runs it. WishSender owns the thread and the published state; this file owns the network.

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <mutex>

namespace vdr
{

// The form as it travels, each field already cut to its limit.
struct WishForm
{
    juce::String wish;
    juce::String email;
    juce::String category;
    juce::String version;
    juce::String os;
};

struct WishOutcome
{
    bool sent = false;
    juce::String message; // the error text; empty after success
};

constexpr int kWishConnectTimeoutMs = 10000;
// The whole request (connection, headers and body) is cut then, whatever the server does, and
// ends at most about a second later, while curl finishes waiting on its socket: about 15 s in
// all, which is what the processor's destructor may have to wait.
constexpr int kWishDeadlineMs = 14000;
// The service answers with a few bytes of JSON; a reply this long is not its answer.
constexpr int kWishReplyLimitBytes = 64 * 1024;

class WishCancel;

// https:// anywhere, http:// only to this machine (for tests); nothing else is ever contacted,
// since the address decides where the user's e-mail address goes.
bool isAllowedWishAddress(const juce::String& address);

// Posts the form to address and waits for the reply, at most deadlineMs or until cancel is
// cancelled. Redirects are not followed: a redirected POST arrives as a GET without the form.
WishOutcome postWish(const juce::String& address, const WishForm& form, WishCancel& cancel,
                     int deadlineMs = kWishDeadlineMs);

// Lets another thread stop a request in flight. Once cancelled it stays cancelled: it belongs
// to an owner that is going away.
class WishCancel
{
  public:
    void cancel();
    bool isCancelled() const;

  private:
    friend WishOutcome postWish(const juce::String&, const WishForm&, WishCancel&, int);

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
};

} // namespace vdr
