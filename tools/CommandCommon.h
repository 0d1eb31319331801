#pragma once
// What the parts of vdr-master share: the exit status of a failure, the progress line and the wall
// time of each phase (the one-line message is CommandOptions.h's, the song SongReading.h's).

#include "CommandOptions.h"
#include "Common.h"
#include "SongReading.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

namespace vdr
{

namespace vdrmaster
{
constexpr int kFailed = 1; // exit status: failed, nothing written

// One line on a terminal that follows the phases; nothing on a pipe or when asked to be quiet.
class Progress
{
  public:
    explicit Progress(bool shown) : shown(shown) {}
    ~Progress() { clear(); }

    void show(const char* phase, double fraction)
    {
        if (!shown) return;
        const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
        if (active && phase == lastPhase && percent == lastPercent) return;
        std::fprintf(stderr, "\r%-10s %3d %%\033[K", phase, percent);
        std::fflush(stderr);
        active = true;
        lastPhase = phase;
        lastPercent = percent;
    }
    // Before any other line is printed.
    void clear()
    {
        if (!active) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        active = false;
    }

  private:
    bool shown;
    bool active = false;
    const char* lastPhase = nullptr;
    int lastPercent = -1;
};

// Wall time spent in each phase, for --stats.
struct PhaseTimes
{
    double reading = 0.0, recording = 0.0, analysing = 0.0, writing = 0.0; // s
    int passes = 0;                                                        // masterings of the song
    double firstAnalysis = 0.0; // s, the first pass's analysis alone
};
inline PhaseTimes phaseTimes;

class PhaseClock
{
  public:
    explicit PhaseClock(double& total) : total(total), started(std::chrono::steady_clock::now()) {}
    ~PhaseClock()
    {
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    PhaseClock(const PhaseClock&) = delete;
    PhaseClock& operator=(const PhaseClock&) = delete;

  private:
    double& total;
    std::chrono::steady_clock::time_point started;
};

inline juce::String db(double v, int decimals = 2)
{
    return v <= kNoMeasurementAtOrBelow ? juce::String("--") : juce::String(v, decimals);
}
} // namespace vdrmaster

} // namespace vdr
