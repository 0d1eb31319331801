#pragma once
// The words of the song-file door's lines that more than one of its parts says.

#include <juce_core/juce_core.h>

#include <cmath>

namespace vdr
{

namespace songfile
{
constexpr double kMinRate = 8000.0; // Hz, the rates the product takes
constexpr double kMaxRate = 768000.0;
constexpr double kLevelBound = 4.0; // +12.04 dBFS, four times full scale: the most the recording holds
// A channel's mean over its sounding samples beyond half a 24-bit step is a DC offset.
constexpr double kDcOffsetThreshold = 0.5 / 8388608.0;

inline bool supportedRate(double rate)
{
    return rate >= kMinRate && rate <= kMaxRate;
}

inline juce::String seconds(double s)
{
    return juce::String(s, 1) + " s";
}

inline juce::String kiloHertz(double rate)
{
    juce::String kHz(rate / 1000.0, 3);
    while (kHz.endsWithChar('0'))
        kHz = kHz.dropLastCharacters(1);
    if (kHz.endsWithChar('.')) kHz = kHz.dropLastCharacters(1);
    return kHz;
}

inline juce::String describeFormat(double rate, int channels)
{
    return kiloHertz(rate) + " kHz " +
           (channels == 1   ? juce::String("mono")
            : channels == 2 ? juce::String("stereo")
                            : juce::String(channels) + " channels");
}

inline juce::String tooManyChannels(const juce::String& name, int channels)
{
    return name + " has " + juce::String(channels) +
           " channels; only mono and stereo files can be mastered (mix it down to stereo first)";
}

inline juce::String rateRefused(const juce::String& name, double rate)
{
    return name + " is at " + kiloHertz(rate) + " kHz; songs are read at 8 to 768 kHz";
}

// Beyond four times full scale, the most the recording holds.
inline juce::String levelRefused(const juce::String& name, double peak)
{
    const double peakDb = 20.0 * std::log10(peak), holdsDb = 20.0 * std::log10(kLevelBound);
    return name + " peaks at " + juce::String(peakDb, 1) + " dBFS, above the " + juce::String(holdsDb, 1) +
           " dBFS the recording holds; lower it by at least " + juce::String(peakDb - holdsDb + 0.05, 1) +
           " dB";
}
} // namespace songfile

} // namespace vdr
