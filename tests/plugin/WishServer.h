#pragma once
// The loopback HTTP server of the wish tests (tests/support/wish_server.py) as a test object:
// started on a free port of 127.0.0.1, killed when the object goes; what it received is read
// back from its record file, one JSON object per request. With tls it speaks HTTPS with a
// self-signed certificate.

#include <juce_core/juce_core.h>

#include <chrono>
#include <thread>

namespace vdr
{

class WishServer
{
  public:
    static constexpr int kLifetimeS = 90; // the server ends itself after this, whatever happens

    explicit WishServer(bool tls = false) : scheme(tls ? "https" : "http")
    {
        // The build passes the script's absolute path: __FILE__ may be relative under ccache.
        const juce::File script(VDR_WISH_SERVER_SCRIPT);
        if (!script.existsAsFile()) return;
        juce::StringArray command{"python3", script.getFullPathName(), records.getFile().getFullPathName(),
                                  juce::String(kLifetimeS)};
        if (tls) command.add("--tls");
        if (!process.start(command, juce::ChildProcess::wantStdOut)) return;

        // The first line of its output is the port; reading blocks until the server listens.
        juce::String line;
        char c = 0;
        while (process.readProcessOutput(&c, 1) == 1 && c != '\n')
            line << c;
        port = line.trim().getIntValue();
    }

    ~WishServer()
    {
        process.kill();
        process.waitForProcessToFinish(2000);
    }

    WishServer(const WishServer&) = delete;
    WishServer& operator=(const WishServer&) = delete;

    bool isRunning() const { return port > 0; }

    // The address that makes the server answer the given way (see wish_server.py).
    juce::String address(const juce::String& reply) const
    {
        return scheme + "://127.0.0.1:" + juce::String(port) + "/reply/" + reply;
    }

    juce::Array<juce::var> received() const
    {
        juce::Array<juce::var> requests;
        juce::StringArray lines;
        lines.addLines(records.getFile().loadFileAsString());
        for (const juce::String& line : lines)
            if (line.isNotEmpty()) requests.add(juce::JSON::parse(line));
        return requests;
    }

    // Waits until count requests have arrived; false only when they have not after a minute,
    // which is a hang, never a slow machine.
    bool waitForRequests(int count) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (received().size() < count)
        {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    int port = 0;

  private:
    juce::String scheme;
    juce::TemporaryFile records{".jsonl"};
    juce::ChildProcess process;
};

} // namespace vdr
