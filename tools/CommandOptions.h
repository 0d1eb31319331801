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

constexpr const char* kTargetNeeds = "--target needs a loudness from -24 to -6 LUFS";
constexpr const char* kCeilingNeeds = "--ceiling needs a level from -3 to -0.1 dBTP";
constexpr const char* kMatchNeeds = "--match needs an amount from 0 to 100 %";

// "vdr-master: text" on standard error.
void fail(const juce::String& text);

void usage();

// Accepts "--name value" and "--name=value"; "--" ends the options. Prints why on failure;
// "--help" prints the usage and exits.
bool parseOptions(int argc, char** argv, Options& o);
} // namespace vdrmaster

} // namespace vdr
