#pragma once
// Filter primitives: the biquad section and its cookbook designs, one-pole coefficients, the
// Kaiser-windowed sinc design, the 2x polyphase oversampler and the 4x true-peak estimator.
// All double precision; coefficient tables are made at construction, never on the audio path.

#include <array>
#include <vector>

namespace vdr
{

// Second-order section in transposed direct form II. Coefficients are divided by a0.
// b0 = 1 and the rest 0 is the identity, the initial design of every section.
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double z1 = 0.0, z2 = 0.0;

    double process(double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    void clear() { z1 = z2 = 0.0; }

    // Designs write the five coefficients and keep z1, z2, so a redesign continues the signal.
    // Q enters as alpha = sin(w0) / (2 Q); gains in dB enter as A = 10^(dB / 40).
    void setIdentity();
    void setLowPass(double hz, double fs, double q);
    void setHighPass(double hz, double fs, double q);
    void setBandPass(double hz, double fs, double q); // 0 dB peak gain
    void setAllPass(double hz, double fs, double q);
    void setPeaking(double hz, double fs, double q, double gainDb);
    void setLowShelf(double hz, double fs, double q, double gainDb);
    void setHighShelf(double hz, double fs, double q, double gainDb);
    void copyCoefficients(const Biquad& other)
    {
        b0 = other.b0;
        b1 = other.b1;
        b2 = other.b2;
        a1 = other.a1;
        a2 = other.a2;
    }
};

// Fraction a follower moves towards its input per sample: 1 - exp(-1 / (T fs)).
double onePoleCoefficient(double seconds, double fs);
// As onePoleCoefficient, but the exponent is -1 whenever T fs <= 1, so it never exceeds 1 - 1/e.
double onePoleCoefficientGuarded(double seconds, double fs);
// Per-sample multiplier exp(-1 / (T fs)).
double decayFactor(double seconds, double fs);
// Pole of a one-pole filter with corner frequency hz: exp(-2 pi hz / fs).
double cornerPole(double hz, double fs);

// Modified Bessel function of order 0 by its 40-term power series.
double besselI0(double x);
// Kaiser-windowed sinc of the given length and centre; cutoff as a fraction of Nyquist; taps sum to 1.
std::vector<double> kaiserSinc(int length, double centre, double cutoff, double beta);

// 2x polyphase oversampler on a 47-tap low-pass; one instance serves both channels.
struct Oversampler2x
{
    static constexpr int kTaps = 47;
    static constexpr int kPhaseTaps = 24;

    std::array<double, kTaps> h{};
    std::array<double, kPhaseTaps> phaseA{};
    std::array<double, kPhaseTaps> phaseB{};
    // Interleaved (left, right) rings written twice, so every dot product reads contiguous memory.
    std::array<double, 4 * kPhaseTaps> upRing{};
    int upPos = 0;
    std::array<double, 4 * kTaps> downRing{};
    int downPos = 0;

    // Every tap twice in a row (one per channel lane), so the block forms never broadcast a tap.
    alignas(16) std::array<double, 2 * kTaps> hPairs{};
    alignas(16) std::array<double, 2 * kPhaseTaps> phaseAPairs{};
    alignas(16) std::array<double, 2 * kPhaseTaps> phaseBPairs{};

    Oversampler2x();
    void reset();
    // One base-rate pair in; frames A then B (in time order) out, per channel.
    void upsample(double left, double right, double& aLeft, double& aRight, double& bLeft, double& bRight);
    // Frames A and B in; one base-rate pair out.
    void downsample(double aLeft, double aRight, double bLeft, double bRight, double& left, double& right);
    // The same as count calls of upsample: count interleaved (left, right) frames in, 2 count
    // interleaved frames (A0, B0, A1, B1, ...) out. in and out must not overlap.
    void upsampleBlock(const double* in, double* out, int count);
    // The same as count calls of downsample: 2 count interleaved frames in, count frames out.
    void downsampleBlock(const double* in, double* out, int count);
};

// 4x true-peak estimator on a 48-tap FIR split into four 12-tap phases.
struct TruePeakEstimator
{
    static constexpr int kTaps = 48;
    static constexpr int kPhases = 4;
    static constexpr int kPhaseTaps = 12;

    std::array<std::array<double, kPhaseTaps>, kPhases> phase{};
    std::array<double, 4 * kPhaseTaps> ring{};
    int pos = 0;

    TruePeakEstimator();
    void reset();
    // Linear true-peak estimate of the newest sample pair (the raw samples themselves do not enter).
    double push(double left, double right);
    // The same as count calls of push on interleaved (left, right) frames; peaks[i] receives the
    // estimate of frame i. Several frames are estimated side by side with every sum in push's order.
    void pushBlock(const double* frames, int count, double* peaks);
    // count calls of push on the float pairs, folded as peak = std::max(peak, push(...)) in order;
    // returns the folded peak. Frames that provably cannot raise the peak are not estimated.
    double pushBlockMax(const float* left, const float* right, int count, double peak);
};

} // namespace vdr
