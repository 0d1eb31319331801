#pragma once
// Finds up to three narrow resonances between 25 and 150 Hz in the recorded song, with a detector
// threshold for each, ready for the resonance-equaliser fields of MasterParams.

#include "MasterParams.h"
#include "SongRecording.h"
#include "Tuning.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace vdr
{

// Same names, types and order as the resonance fields of MasterParams.
struct LowResonances
{
    int32_t subN = 0;               // bands found, 0..3
    std::array<double, 3> subHz{};  // Hz; entries from subN on are 0
    std::array<double, 3> subThr{}; // dB (20 log10 of the detector envelope); entries from subN on are 0
};

// Centre of band i of the finder's semitone grid, 25 x 2^(i / 12) Hz, i = 0..31.
double lowResonanceBandHz(int band);

// Two passes over the pre-stage output of a chain configured from params (with the resonance
// equaliser off): band levels on a 32-band semitone grid pick the resonances, then a detector
// like the chain's sampled every 10 ms gives each one's threshold (75th percentile). A set cancel
// flag, checked before every block, ends the first pass with no bands and the second with the
// thresholds gathered so far. The chains are prepared with the job's tuning.
LowResonances findLowResonances(const SongRecording& recording, const MasterParams& params,
                                const Tuning& tuning, const std::atomic<bool>* cancel);

} // namespace vdr
