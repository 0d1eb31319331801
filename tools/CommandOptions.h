#pragma once
// The command line of vdr-master: its options as given, checked for form only (the numbers are
// taken to the parameters' steps later), and the one-line failure message every part prints.

#include <juce_core/juce_core.h>

#include <optional>

namespace vdr
{

namespace vdrmaster
{
struct Options
{
    juce::String input;  // empty: the demo song
    juce::String output; // empty: derived from the input
    juce::String reference;
    std::optional<double> target, ceiling, match; // as given; checked against the parameters later
    bool samplePeak = false, quiet = false, stats = false;
};

// A number option's range as the user types it, from its parameter's row: "-24 to -6 LUFS".
juce::String rangeText(const char* parameterId);

// The line a number option out of its range or not a number gets, e.g. "--target needs a loudness
// from -24 to -6 LUFS".
juce::String targetNeeds();
juce::String ceilingNeeds();
juce::String matchNeeds();

// "vdr-master: text" on standard error.
void fail(const juce::String& text);

void usage();

// Accepts "--name value" and "--name=value"; "--" ends the options. Prints why on failure;
// "--help" prints the usage and exits.
bool parseOptions(int argc, char** argv, Options& o);
} // namespace vdrmaster

} // namespace vdr
