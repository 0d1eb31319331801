#include "WishRequest.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace vdr
{

namespace
{
const juce::String kNoConnection = "NO CONNECTION";

juce::String errorText(int status)
{
    if (status == 404) return "SERVER NOT READY";
    if (status == 429) return "TOO MANY WISHES";
    return "SERVER ERROR " + juce::String(status);
}

// The service's answer is one flat object. The framework's JSON parser recurses once per level
// of nesting, so a reply nested thousands of levels deep would overflow this thread's stack; a
// deeper reply is refused before the parser sees it. The depth is counted as that parser reads
// the decoded text: a string opens with either quote (it also takes single quotes) and ends at
// the same quote, a backslash takes the next character with it. Wherever the parser starts a
// string this count does too, and a quote anywhere else stops the parser, so brackets inside a
// string never count and no bracket the parser nests on is missed.
constexpr int kMaxReplyDepth = 64;

bool nestsTooDeep(const juce::String& text)
{
    int depth = 0;
    juce::juce_wchar quote = 0;
    for (auto at = text.getCharPointer(); !at.isEmpty();)
    {
        const juce::juce_wchar c = at.getAndAdvance();
        if (quote != 0)
        {
            if (c == '\\' && !at.isEmpty())
                ++at;
            else if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if ((c == '[' || c == '{') && ++depth > kMaxReplyDepth)
            return true;
        else if ((c == ']' || c == '}') && depth > 0)
            --depth;
    }
    return false;
}

bool isLoopbackHost(const juce::String& host)
{
    const juce::String lower = host.toLowerCase();
    return lower == "127.0.0.1" || lower == "localhost" || lower == "[::1]";
}
} // namespace

void WishCancel::cancel()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        cancelled = true;
    }
    wake.notify_all();
}

bool WishCancel::isCancelled() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return cancelled;
}

bool isAllowedWishAddress(const juce::String& address)
{
    // curl would trim or refuse such characters, and then the host checked here might not be
    // the host contacted.
    for (const juce::juce_wchar c : address)
        if (c <= ' ' || c == 0x7f) return false;

    const int schemeEnd = address.indexOf("://");
    if (schemeEnd <= 0) return false;
    const juce::String scheme = address.substring(0, schemeEnd).toLowerCase();
    const juce::String rest = address.substring(schemeEnd + 3);
    const int authorityEnd = rest.indexOfAnyOf("/?#");
    const juce::String authority = authorityEnd < 0 ? rest : rest.substring(0, authorityEnd);

    // User information ("name@host") is never needed and would hide the real host.
    if (authority.isEmpty() || authority.containsAnyOf("@\\")) return false;

    juce::String host = authority;
    juce::String port;
    if (authority.startsWithChar('['))
    {
        const int close = authority.indexOfChar(']');
        if (close < 0) return false;
        host = authority.substring(0, close + 1);
        port = authority.substring(close + 1);
    }
    else if (const int colon = authority.indexOfChar(':'); colon >= 0)
    {
        host = authority.substring(0, colon);
        port = authority.substring(colon);
    }
    if (host.isEmpty() || host == "[]") return false;
    if (port.isNotEmpty() &&
        (port.length() < 2 || !port.startsWithChar(':') || !port.substring(1).containsOnly("0123456789")))
        return false;

    if (scheme == "https") return true;
    return scheme == "http" && isLoopbackHost(host);
}

WishOutcome postWish(const juce::String& address, const WishForm& form, WishCancel& cancel, int deadlineMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);

    if (!isAllowedWishAddress(address) || cancel.isCancelled()) return {false, kNoConnection};

    const juce::URL url = juce::URL(address)
                              .withParameter("wish", form.wish)
                              .withParameter("email", form.email)
                              .withParameter("cat", form.category)
                              .withParameter("v", form.version)
                              .withParameter("os", form.os);

    // Certificate checks keep curl's defaults (on); redirects are refused outright.
    juce::WebInputStream stream(url, true);
    stream.withConnectionTimeout(kWishConnectTimeoutMs).withNumRedirectsToFollow(0);

    // curl's own time-outs only catch a silent server; one that trickles or never ends its
    // body would hold the request, so a watchdog cuts the stream at the deadline or on cancel.
    // The stream's cancel may be called from another thread; it lives until the join below.
    bool requestDone = false;
    std::thread watchdog;
    try
    {
        watchdog = std::thread(
            [&]
            {
                {
                    std::unique_lock<std::mutex> lock(cancel.mutex);
                    cancel.wake.wait_until(lock, deadline, [&] { return requestDone || cancel.cancelled; });
                    if (requestDone) return;
                }
                stream.cancel();
            });
    }
    catch (const std::system_error&)
    {
        return {false, kNoConnection}; // without the watchdog nothing would bound the request
    }

    const bool opened = stream.connect(nullptr) && !stream.isError();
    juce::MemoryBlock reply;
    if (opened) stream.readIntoMemoryBlock(reply, kWishReplyLimitBytes);

    {
        const std::lock_guard<std::mutex> lock(cancel.mutex);
        requestDone = true;
    }
    cancel.wake.notify_all();
    watchdog.join();

    // The watchdog is gone: nothing else touches the stream from here on. A reply cut by the
    // deadline, broken off by the server or filling the limit is not the service's answer.
    const int status = stream.getStatusCode();
    if (!opened)
    {
        // The status is 0 when nothing answered at all, and stays unset when the request was
        // cut before the headers came.
        return {false, status > 0 ? "SERVER ERROR " + juce::String(status) : kNoConnection};
    }
    // Only a success status can carry the service's acceptance, whatever its body says.
    if (status < 200 || status >= 300) return {false, errorText(status)};

    const bool complete = !stream.isError() && reply.getSize() < static_cast<size_t>(kWishReplyLimitBytes);
    const juce::String body =
        complete ? juce::String::createStringFromData(reply.getData(), static_cast<int>(reply.getSize()))
                 : juce::String();
    const juce::var json = complete && !nestsTooDeep(body) ? juce::JSON::parse(body) : juce::var();
    const bool ok = static_cast<bool>(json.getProperty("ok", false));
    return {ok, ok ? juce::String() : errorText(status)};
}

} // namespace vdr
