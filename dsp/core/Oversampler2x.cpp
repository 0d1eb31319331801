/*
 * Builds the oversampler's tap tables once. The 47-tap low-pass is split into two polyphase halves
 * scaled by 2, each repeated per lane, and reset clears only the rings.
 */
#include "Oversampler2x.h"

#include "KaiserSinc.h"

namespace vdr
{

Oversampler2x::Oversampler2x()
{
    const auto taps = kaiserSinc(kTaps, 23.0, 0.46, 9.0);
    for (int j = 0; j < kTaps; ++j)
        h[static_cast<std::size_t>(j)] = taps[static_cast<std::size_t>(j)];
    for (int j = 0; j < kPhaseTaps; ++j)
        phaseA[static_cast<std::size_t>(j)] = 2.0 * h[static_cast<std::size_t>(2 * j)];
    for (int j = 0; j < kPhaseTaps - 1; ++j)
        phaseB[static_cast<std::size_t>(j)] = 2.0 * h[static_cast<std::size_t>(2 * j + 1)];
    // 47 taps leave phase B only 23 odd taps, so its last slot is padded with 0.
    phaseB[kPhaseTaps - 1] = 0.0;
    for (int j = 0; j < kTaps; ++j)
        hPairs[static_cast<std::size_t>(2 * j)] = hPairs[static_cast<std::size_t>(2 * j + 1)] =
            h[static_cast<std::size_t>(j)];
    for (int j = 0; j < kPhaseTaps; ++j)
    {
        phaseAPairs[static_cast<std::size_t>(2 * j)] = phaseAPairs[static_cast<std::size_t>(2 * j + 1)] =
            phaseA[static_cast<std::size_t>(j)];
        phaseBPairs[static_cast<std::size_t>(2 * j)] = phaseBPairs[static_cast<std::size_t>(2 * j + 1)] =
            phaseB[static_cast<std::size_t>(j)];
    }
}

void Oversampler2x::reset()
{
    // Both copies of every doubled ring are zeroed, so the mirrored halves stay consistent.
    upRing.fill(0.0);
    downRing.fill(0.0);
    upPos = 0;
    downPos = 0;
}

} // namespace vdr
