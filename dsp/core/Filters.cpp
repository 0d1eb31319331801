/*
 * Computes the filter primitives' coefficient and tap tables. Every biquad design takes its
 * trigonometric terms from terms and normalises them through assign. kaiserSinc supplies the taps
 * that the Oversampler2x and TruePeakEstimator constructors split into phases, and the reset
 * methods clear only rings and positions.
 */
#include "Filters.h"
#include "Maths.h"

#include <algorithm>
#include <cmath>

namespace vdr
{

namespace
{
// Terms shared by every cookbook design, from w0 = 2 pi hz / fs.
struct DesignTerms
{
    double c, s, alpha;
};

// For hz = fs / 4, w0 = pi / 2, so c ≈ 0 and s ≈ 1; with q = 1 / sqrt 2, alpha ≈ 0.7071.
DesignTerms terms(double hz, double fs, double q)
{
    const double w0 = 2.0 * kPi * hz / fs;
    const double s = expmath::sine(w0);
    return {expmath::cosine(w0), s, s / (2.0 * q)};
}
} // namespace

void Biquad::setIdentity()
{
    b0 = 1.0;
    b1 = b2 = a1 = a2 = 0.0;
}

static void assign(Biquad& f, double a0, double b0, double b1, double b2, double a1, double a2)
{
    f.b0 = b0 / a0;
    f.b1 = b1 / a0;
    f.b2 = b2 / a0;
    f.a1 = a1 / a0;
    f.a2 = a2 / a0;
}

void Biquad::setLowPass(double hz, double fs, double q)
{
    const auto [c, s, alpha] = terms(hz, fs, q);
    (void)s;
    // With the example terms: a0 ≈ 1.7071, b0 ≈ b2 ≈ 0.2929, b1 ≈ 0.5858, a1 ≈ 0, a2 ≈ 0.1716.
    // Numerator and denominator both sum to 1.1716, so DC passes at unity gain.
    assign(*this, 1.0 + alpha, (1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, -2.0 * c, 1.0 - alpha);
}

void Biquad::setHighPass(double hz, double fs, double q)
{
    const auto [c, s, alpha] = terms(hz, fs, q);
    (void)s;
    // The numerator coefficients sum to zero, so DC is blocked.
    assign(*this, 1.0 + alpha, (1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, -2.0 * c, 1.0 - alpha);
}

void Biquad::setBandPass(double hz, double fs, double q)
{
    const auto [c, s, alpha] = terms(hz, fs, q);
    (void)s;
    // b1 = 0 and b2 = -b0 put zeros at DC and at Nyquist.
    assign(*this, 1.0 + alpha, alpha, 0.0, -alpha, -2.0 * c, 1.0 - alpha);
}

void Biquad::setAllPass(double hz, double fs, double q)
{
    const auto [c, s, alpha] = terms(hz, fs, q);
    (void)s;
    // The numerator is the denominator reversed, so the magnitude stays 1 and only the phase
    // changes.
    assign(*this, 1.0 + alpha, 1.0 - alpha, -2.0 * c, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

void Biquad::setPeaking(double hz, double fs, double q, double gainDb)
{
    const auto [c, s, alpha] = terms(hz, fs, q);
    (void)s;
    // At 0 dB, A = 1 makes the numerator equal the denominator, so the section passes the signal
    // unchanged.
    const double A = expmath::powerOfTen(gainDb / 40.0);
    assign(*this, 1.0 + alpha / A, 1.0 + alpha * A, -2.0 * c, 1.0 - alpha * A, -2.0 * c, 1.0 - alpha / A);
}

void Biquad::setLowShelf(double hz, double fs, double q, double gainDb)
{
    const auto [c, s, alpha] = terms(hz, fs, q);
    (void)s;
    const double A = expmath::powerOfTen(gainDb / 40.0);
    const double k = 2.0 * std::sqrt(A) * alpha;
    assign(*this, (A + 1.0) + (A - 1.0) * c + k, A * ((A + 1.0) - (A - 1.0) * c + k),
           2.0 * A * ((A - 1.0) - (A + 1.0) * c), A * ((A + 1.0) - (A - 1.0) * c - k),
           -2.0 * ((A - 1.0) + (A + 1.0) * c), (A + 1.0) + (A - 1.0) * c - k);
}

void Biquad::setHighShelf(double hz, double fs, double q, double gainDb)
{
    const auto [c, s, alpha] = terms(hz, fs, q);
    (void)s;
    const double A = expmath::powerOfTen(gainDb / 40.0);
    const double k = 2.0 * std::sqrt(A) * alpha;
    assign(*this, (A + 1.0) - (A - 1.0) * c + k, A * ((A + 1.0) + (A - 1.0) * c + k),
           -2.0 * A * ((A - 1.0) + (A + 1.0) * c), A * ((A + 1.0) + (A - 1.0) * c - k),
           2.0 * ((A - 1.0) - (A + 1.0) * c), (A + 1.0) - (A - 1.0) * c - k);
}

double onePoleCoefficient(double seconds, double fs)
{
    // For T = 0.01 s at 48000 Hz the result is 1 - e^(-1/480) ≈ 0.00208.
    return 1.0 - expmath::exponential(-1.0 / (seconds * fs));
}

double onePoleCoefficientGuarded(double seconds, double fs)
{
    const double n = seconds * fs;
    // seconds = 0 gives n = 0 and takes the -1 branch without dividing.
    return 1.0 - expmath::exponential(n > 1.0 ? -1.0 / n : -1.0);
}

double decayFactor(double seconds, double fs)
{
    return expmath::exponential(-1.0 / (seconds * fs));
}

double cornerPole(double hz, double fs)
{
    return expmath::exponential(-2.0 * kPi * hz / fs);
}

double besselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
    // Each step multiplies by (x / q)^2 with q = 2k, so term k is (x / 2)^(2k) / (k!)^2.
    for (int q = 2; q <= 78; q += 2)
    {
        const double r = x / q;
        term *= r * r;
        sum += term;
    }
    return sum;
}

std::vector<double> kaiserSinc(int length, double centre, double cutoff, double beta)
{
    std::vector<double> taps(static_cast<std::size_t>(length));
    const double i0Beta = besselI0(beta);
    double sum = 0.0;
    for (int n = 0; n < length; ++n)
    {
        const double u = n - centre;
        const double ideal = u == 0.0 ? cutoff : expmath::sine(cutoff * kPi * u) / (kPi * u);
        const double r = u / centre;
        const double inner = 1.0 - r * r;
        const double window = inner > 0.0 ? besselI0(beta * std::sqrt(inner)) / i0Beta : 1.0 / i0Beta;
        taps[static_cast<std::size_t>(n)] = window * ideal;
        sum += taps[static_cast<std::size_t>(n)];
    }
    for (double& t : taps)
        t /= sum;
    return taps;
}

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
    upRing.fill(0.0);
    downRing.fill(0.0);
    upPos = 0;
    downPos = 0;
}

TruePeakEstimator::TruePeakEstimator()
{
    // Phase p takes taps p, p + 4, ..., p + 44, times 4; for example, phase 1, tap 2 is 4 t[9].
    const auto t = kaiserSinc(kTaps, 23.5, 0.235, 8.0);
    for (int p = 0; p < kPhases; ++p)
        for (int j = 0; j < kPhaseTaps; ++j)
            phase[static_cast<std::size_t>(p)][static_cast<std::size_t>(j)] =
                4.0 * t[static_cast<std::size_t>(4 * j + p)];
}

void TruePeakEstimator::reset()
{
    ring.fill(0.0);
    pos = 0;
}

} // namespace vdr
