// What a press of SEND WISH does and the mail link offered after a failed send.

#include "WishSubmission.h"

#include "PublishedState.h"

#ifndef VDR_WISH_CONTACT_ADDRESS
#define VDR_WISH_CONTACT_ADDRESS "wishes@veldrane.invalid"
#endif

namespace vdr
{

namespace
{
constexpr int kSending = static_cast<int>(WishState::sending);
constexpr int kFailed = static_cast<int>(WishState::failed);

// Everything but letters, digits and "_-.~" is percent-encoded, round brackets included: the
// link passes through a shell on its way to the mail program.
juce::String escape(const juce::String& text)
{
    return juce::URL::addEscapeChars(text, true, false);
}

void openInMailProgram(const juce::String& link)
{
    // Without parsing: a parsed URL would decode the query and encode it again more loosely.
    juce::URL::createWithoutParsing(link).launchInDefaultBrowser();
}
} // namespace

std::function<void(const juce::String&)> mailLinkLauncher = openInMailProgram;

WishPress wishPressAction(int wishStateBefore, int trimmedLength, int wishStateAfter)
{
    if (wishStateBefore == kSending) return WishPress::ignore;
    if (trimmedLength < kShortestWish) return WishPress::askMore;
    if (wishStateAfter == kFailed) return WishPress::mail;
    // A send that started between the two reads is left alone; sendWish would ignore it too.
    if (wishStateAfter == kSending) return WishPress::ignore;
    return WishPress::send;
}

juce::String wishContactAddress()
{
    return VDR_WISH_CONTACT_ADDRESS;
}

juce::String wishMailLink(const juce::String& wish, const juce::String& email, const juce::String& category,
                          const juce::String& systemName, const juce::String& contactAddress)
{
    const juce::String reply = email.isNotEmpty() ? "\nReply to: " + email : juce::String();
    const juce::String body =
        wish + "\n\n--\nAbout: " + category + "\nVersion: 1.1\nSystem: " + systemName + reply;
    const juce::String subject = "[VELDRANE WISH] " + category;
    return "mailto:" + contactAddress + "?subject=" + escape(subject) + "&body=" + escape(body);
}

} // namespace vdr
