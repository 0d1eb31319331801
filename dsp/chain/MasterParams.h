#pragma once
// The record that configures a MasterChain. Field names double as the attribute names of the
// saved state, so their order and spelling are part of the format.

#include <array>
#include <cstdint>

namespace vdr
{

struct MasterParams
{
    double inGain = 0.0;             // dB, applied first
    double tone = 1.0;               // 0..1.5, amount of the tone EQ and the side EQ
    std::array<double, 10> autoEq{}; // dB: low shelf, eight peaks, high shelf
    double width = 1.0;              // side gain, 1 = unchanged
    bool ai = true;                  // "AI" character: 1 dB knee, 8 ms release
    double thr = 100.0;              // dB, dynamics threshold; >= 50 off
    double outGain = 0.0;            // dB, after the down-sampling
    double ceil = -1.0;              // dBTP, output ceiling; >= 50 off
    bool sag = false;
    int32_t cm = 0; // character mode 0..4
    bool noise = false;
    double glue = 0.0;              // 0..1; <= 0.001 off
    bool prot = false;              // phase rotator
    bool asub = false;              // resonance EQ (acts only with subN > 0)
    bool clip = true;               // older output stage's soft clipper allowed
    int32_t subN = 0;               // resonance bands in use, 0..3
    std::array<double, 3> subHz{};  // Hz
    std::array<double, 3> subThr{}; // dB
    double lvl = 100.0;             // LUFS, loudness pre-compressor target; >= 50 off
};

} // namespace vdr
