#pragma once
// How the master of a passage would measure with given chain settings, drive and target loudness:
// the reference matching's probe render.

#include "MasterParams.h"
#include "SongAnalyzer.h"
#include "Tuning.h"

#include <atomic>
#include <vector>

namespace vdr
{

// Renders left/right (full scale 1.0; right must hold as many samples as left, extra samples of
// either are ignored) through fresh chains prepared with tuning (the product's default unless the
// caller gives its own) and configured from params: the limiter threshold from the
// drive (dB under the 99.9th percentile of the 10-ms pre-stage peaks, off when drive <= 0.05), the
// output gain that brings the chain output to target (LUFS), then the full chain with the output
// stage. Returns the measures of that render; the first 4096 frames, which hold the chain latency,
// are not measured. On return params.thr and params.outGain hold the values the render used.
//
// A passage whose chain output never passes the meter's -70 LUFS gate (silence, or n = 0) is not
// rendered at a made-up gain: params.outGain is left at 0 and the measures are invalid. A set
// cancel flag (checked at every block) abandons the render with invalid measures.
SongMeasures renderAndAnalyse(const std::vector<float>& left, const std::vector<float>& right,
                              double sampleRate, MasterParams& params, double drive, double target,
                              const std::atomic<bool>* cancel = nullptr, const Tuning& tuning = Tuning{});

} // namespace vdr
