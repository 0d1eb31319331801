#pragma once
// The wish sender: one form post at a time on a thread of its own, its outcome published as
// wishState and wishMessage. send and stop run on the message thread; the sender thread writes
// only the published outcome.

#include "PublishedState.h"
#include "WishRequest.h"

#include <juce_core/juce_core.h>

#include <thread>

namespace vdr
{

class WishSender
{
  public:
    explicit WishSender(PublishedState& published);
    // Stops a request still in flight.
    ~WishSender();

    // Message thread: sends the wish unless one is on its way (each field cut to its limit).
    void send(const juce::String& wish, const juce::String& email, const juce::String& category);
    // Message thread: cuts a request in flight and waits for its thread, which then only
    // publishes its outcome and returns.
    void stop();

    // For tests: the whole request is cut this long after it starts (kWishDeadlineMs unless
    // set), and the thread that runs (or ran) the last request.
    void setDeadlineMs(int deadlineMs) { wishDeadlineMs = deadlineMs; }
    std::thread& senderThread() { return wishThread; }

  private:
    PublishedState& published;
    WishCancel wishCancel; // cuts a request in flight
    std::thread wishThread;
    int wishDeadlineMs = kWishDeadlineMs; // the whole request is cut then
};

} // namespace vdr
