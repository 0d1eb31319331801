#pragma once
// Generated music-like stereo material for the demo song, the tests and the benchmarks: a drum kit (kick,
// snare, hats), a bass line, chords and a noise bed, four bars repeating at a tempo. The balance
// of the parts sets the crest factor: loud drums over quiet pads peak far above their loudness,
// pads and noise over soft drums hardly at all. Deterministic for a given style and seed.

#include <cstdint>
#include <vector>

namespace vdr
{

namespace songgen
{
struct MusicStyle
{
    double drums = 1.0;  // level of the drum kit
    double bass = 0.5;   // level of the bass line
    double chords = 0.3; // level of the chords
    double noise = 0.05; // RMS of the noise bed
    double width = 0.5;  // 0 mono .. 1 chords and noise fully decorrelated between the channels
    double bpm = 120.0;
    double gain = 0.25;      // overall scale of the mix (full scale 1.0)
    double saturation = 0.0; // > 0: the mix through tanh(s x) / s, as an already limited master

    uint64_t seed = 1;
};

// Punchy drums over a thin bed, high crest.
MusicStyle punchyStyle();
// Pads and noise over soft drums, saturated like a master that was already limited: low crest.
MusicStyle denseStyle();
// A hot mix whose drum peaks pass full scale (the recording keeps 12 dB of headroom).
MusicStyle hotStyle();
// Hats and a wide noise bed: a strong top octave.
MusicStyle brightStyle();

struct StereoSignal
{
    std::vector<float> left, right;
};

StereoSignal musicLike(double seconds, double fs, const MusicStyle& style);
} // namespace songgen

} // namespace vdr
