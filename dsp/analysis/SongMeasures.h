#pragma once
// The measures of one song. Field names are also the attribute names in the saved state, so
// their order and spelling are part of the format. A record without a measurement keeps these
// defaults: lufs and loudRms at kNoMeasurement, everything else 0 or false.

#include <array>

#include "Common.h"

namespace vdr
{

struct SongMeasures
{
    bool valid = false;              // long and loud enough: lufs >= -69 and >= 100 sounding windows
    double lufs = kNoMeasurement;    // gated integrated loudness, LUFS
    double crest = 0.0;              // peak-to-loudness ratio of the loudest section, dB
    double lra = 0.0;                // loudness range, dB
    double pump = 0.0;               // median dip of the high band after low-band peaks, dB, 0..12
    double width = 0.0;              // stereo width, percent, 0..100
    double asym = 0.0;               // positive minus negative peak level, dB, >= 0
    double loudRms = kNoMeasurement; // mean square of the loudest section, dB re full-scale square
    double pkSpread = 0.0;           // 99.9th percentile of the section's window peaks over their median, dB
    double secs = 0.0;               // frames fed / sample rate, s
    std::array<double, 10> spec{};   // tonal balance per band, dB re the mean of the 250..4000 Hz bands;
                                     // kNoMeasurement for a band without FFT bins at the song's rate
    bool hasSpec = false;            // the tonal balance was measured
};

} // namespace vdr
