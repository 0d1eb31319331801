/*
 * Renders the songs as stereo buffers: four style presets and one generator that mixes a kick,
 * snare, hats, bass, chords and two pink-noise beds one frame at a time. Each frame's index gives
 * its sixteenth-note step, which picks the drums and restarts their decays, and its bar, which
 * picks the root for bass and chords. Oscillator and filter memories carry from frame to frame, so
 * frames are made in order. All noise is drawn up front from seed, seed + 1 and seed + 2, so the
 * output depends only on the arguments.
 */
#include "GeneratedMusic.h"

#include "GeneratedNoise.h"
#include "Maths.h"

#include <cmath>

namespace vdr
{

namespace songgen
{
namespace
{
constexpr int kStepsPerBar = 16;
constexpr int kBars = 4;
// Bass roots of the four bars (Hz) and the chord of each bar as ratios over its root.
constexpr double kRoots[kBars] = {55.0, 43.65, 65.41, 49.0};
// Equal-tempered major third and fifth (2^(4/12), 2^(7/12)); for bar 0's 55 Hz root the voices sit
// at 110, about 138.6 and about 164.8 Hz.
constexpr double kChord[3] = {2.0, 2.0 * 1.2599, 2.0 * 1.4983}; // an octave up: root, third, fifth

// Naive sawtooth oscillator smoothed by a one-pole low-pass: cheap, bright enough for the
// analysis' bands, not meant to be alias-free.
struct Saw
{
    double phase = 0.0;
    double lp = 0.0;
    double next(double hz, double fs, double lpCoef)
    {
        phase += hz / fs;
        // Keeps the phase in [0, 1), so 2 * phase - 1 below ramps from -1 up to 1.
        phase -= std::floor(phase);
        lp += (2.0 * phase - 1.0 - lp) * lpCoef;
        return lp;
    }
};

double onePole(double hz, double fs)
{
    // Coefficient of a one-pole low-pass for cutoff hz; 300 Hz at 48 kHz gives 1 - exp(-0.0393),
    // about 0.0385.
    return 1.0 - expmath::exponential(-2.0 * kPi * hz / fs);
}
} // namespace

MusicStyle punchyStyle()
{
    MusicStyle s;
    s.drums = 1.8;
    s.bass = 0.25;
    s.chords = 0.08;
    s.noise = 0.01;
    s.seed = 11;
    return s;
}

MusicStyle denseStyle()
{
    MusicStyle s;
    s.drums = 0.12;
    s.bass = 0.45;
    s.chords = 0.7;
    s.noise = 0.15;
    s.width = 0.7;
    s.bpm = 96.0;
    s.saturation = 6.0;
    s.seed = 23;
    return s;
}

MusicStyle hotStyle()
{
    MusicStyle s;
    s.drums = 1.2;
    s.bass = 0.6;
    s.chords = 0.35;
    s.noise = 0.06;
    s.bpm = 128.0;
    s.gain = 0.9;
    s.seed = 37;
    return s;
}

MusicStyle brightStyle()
{
    MusicStyle s;
    s.drums = 0.7;
    s.bass = 0.3;
    s.chords = 0.5;
    s.noise = 0.3;
    s.width = 0.9;
    s.bpm = 140.0;
    s.seed = 5;
    return s;
}

StereoSignal musicLike(double seconds, double fs, const MusicStyle& style)
{
    const int frames = static_cast<int>(seconds * fs);
    StereoSignal out;
    out.left.resize(static_cast<std::size_t>(frames));
    out.right.resize(static_cast<std::size_t>(frames));

    const std::vector<double> hits = whiteNoise(frames, 1.0, style.seed);
    const std::vector<double> bedCommon = pinkNoise(frames, 1.0, style.seed + 1);
    const std::vector<double> bedSide = pinkNoise(frames, 1.0, style.seed + 2);

    const double stepSeconds = 60.0 / style.bpm / 4.0;
    // Truncated to whole frames: 120 bpm at 48 kHz gives 0.125 s, 6000 frames a step.
    const long long stepFrames = static_cast<long long>(stepSeconds * fs);
    const double bassLp = onePole(300.0, fs), chordLp = onePole(2500.0, fs), hatHp = onePole(6000.0, fs);
    const double snareLp = onePole(5000.0, fs);
    Saw bass;
    Saw chordL[3], chordR[3];
    double hatLow = 0.0, snareTone = 0.0;
    double kickPhase = 0.0;

    for (int i = 0; i < frames; ++i)
    {
        const long long step = i / stepFrames;
        const double t = static_cast<double>(i - step * stepFrames) / fs; // time since the step began
        const int inBar = static_cast<int>(step % kStepsPerBar);
        const int bar = static_cast<int>((step / kStepsPerBar) % kBars);
        // Restarts every two steps, so the hat and bass envelopes retrigger on each eighth note
        // (12000 frames in the example above).
        const double tBeat = static_cast<double>(i % (2 * stepFrames)) / fs;

        // Kick on the quarters 1 and 3 and an off-beat pickup, a falling sine.
        double kick = 0.0;
        // Steps 0 and 8 are beats 1 and 3; step 10 is the eighth after beat 3.
        const bool kickStep = inBar == 0 || inBar == 8 || inBar == 10;
        if (kickStep)
        {
            // The kick's pitch falls from 138 Hz toward 48 Hz with a 30 ms time constant.
            const double hz = 48.0 + 90.0 * expmath::exponential(-t / 0.03);
            kickPhase += hz / fs;
            kick = expmath::sine(2.0 * kPi * kickPhase) * expmath::exponential(-t / 0.18);
        }
        else
        {
            // Resetting between kicks makes each kick start at phase zero.
            kickPhase = 0.0;
        }
        // Snare on 2 and 4: a noise burst with a tone.
        double snare = 0.0;
        if (inBar == 4 || inBar == 12)
        {
            // The snare's filtered noise is updated only on snare steps and holds its last value
            // between them.
            snareTone += (hits[static_cast<std::size_t>(i)] - snareTone) * snareLp;
            snare = 0.7 * snareTone * expmath::exponential(-t / 0.09) +
                    0.4 * expmath::sine(2.0 * kPi * 190.0 * t) * expmath::exponential(-t / 0.05);
        }
        // Closed hats on the eighths: high-passed noise.
        hatLow += (hits[static_cast<std::size_t>(i)] - hatLow) * hatHp;
        const double hat =
            (hits[static_cast<std::size_t>(i)] - hatLow) * 0.25 * expmath::exponential(-tBeat / 0.025);
        const double drums = style.drums * (kick + snare + hat);

        // Bass: the bar's root on every eighth note, plucked.
        const double root = kRoots[bar];
        const double b =
            style.bass * bass.next(root, fs, bassLp) * (0.5 + 0.5 * expmath::exponential(-tBeat / 0.12));

        // Chords: three saws per channel, detuned between the channels for width.
        double cl = 0.0, cr = 0.0;
        for (int n = 0; n < 3; ++n)
        {
            const double hz = root * kChord[n];
            cl += chordL[n].next(hz * (1.0 + 0.002 * style.width), fs, chordLp);
            cr += chordR[n].next(hz * (1.0 - 0.002 * style.width), fs, chordLp);
        }
        // Each channel takes some of the other: at width 0.5, L = 0.75 cl + 0.25 cr, then divided
        // by the three voices.
        const double mixChordL =
            style.chords * (cl * (1.0 - 0.5 * style.width) + cr * 0.5 * style.width) / 3.0;
        const double mixChordR =
            style.chords * (cr * (1.0 - 0.5 * style.width) + cl * 0.5 * style.width) / 3.0;

        const double common = bedCommon[static_cast<std::size_t>(i)];
        const double side = bedSide[static_cast<std::size_t>(i)] * style.width;
        // The side bed is added to the left and subtracted from the right, so width 0 makes both
        // beds identical.
        const double bedL = style.noise * (common + side), bedR = style.noise * (common - side);

        double l = style.gain * (drums + b + mixChordL + bedL);
        double r = style.gain * (drums + b + mixChordR + bedR);
        if (style.saturation > 0.0)
        {
            // tanh(s x) / s has slope 1 near zero and never exceeds 1 / s; denseStyle's s = 6 caps
            // the mix near 0.167.
            l = expmath::hyperbolicTangent(style.saturation * l) / style.saturation;
            r = expmath::hyperbolicTangent(style.saturation * r) / style.saturation;
        }
        out.left[static_cast<std::size_t>(i)] = static_cast<float>(l);
        out.right[static_cast<std::size_t>(i)] = static_cast<float>(r);
    }
    return out;
}
} // namespace songgen

} // namespace vdr
