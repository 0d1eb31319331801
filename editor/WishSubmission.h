#pragma once
// What a press of SEND WISH does, and the mail link offered after a failed send, as plain
// functions; VeldraneEditor::submitWish puts them together.

#include <juce_core/juce_core.h>

#include <functional>

namespace vdr
{

// A wish shorter than this (in characters, trimmed) is not sent.
constexpr int kShortestWish = 3;

enum class WishPress
{
    ignore,  // a send is running
    askMore, // too short: the wish editor gets the focus
    mail,    // the last send failed: offer the wish by mail
    send
};

// wishState as the processor publishes it; trimmedLength counts characters.
WishPress wishPressAction(int wishStateBefore, int trimmedLength, int wishStateAfter);

// The address that receives wishes by mail (a build setting).
juce::String wishContactAddress();

// "mailto:" link with the subject and body escaped so that no character of the user's text
// reaches the shell or the URL parser unencoded.
juce::String wishMailLink(const juce::String& wish, const juce::String& email, const juce::String& category,
                          const juce::String& systemName, const juce::String& contactAddress);

// Hands a link to the system's mail program. Tests replace it, so none ever starts one.
extern std::function<void(const juce::String& link)> mailLinkLauncher;

} // namespace vdr
