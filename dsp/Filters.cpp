#include "Filters.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VDR_FILTERS_SSE2 1
#endif

namespace
{
constexpr double kPi = 3.14159265358979323846;

struct DesignTerms
{
    double c, s, alpha;
};

DesignTerms terms(double hz, double fs, double q)
{
    const double w0 = 2.0 * kPi * hz / fs;
    const double s = std::sin(w0);
    return {std::cos(w0), s, s / (2.0 * q)};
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
    assign(*this, 1.0 + alpha, (1.0 - c) / 2.0, 1.0 - c, (1.0 - c) / 2.0, -2.0 * c, 1.0 - alpha);
}

void Biquad::setHighPass(double hz, double fs, double q)
{
    const auto [c, s, alpha] = terms(hz, fs, q);
    (void)s;
    assign(*this, 1.0 + alpha, (1.0 + c) / 2.0, -(1.0 + c), (1.0 + c) / 2.0, -2.0 * c, 1.0 - alpha);
}

void Biquad::setBandPass(double hz, double fs, double q)
{
    const auto [c, s, alpha] = terms(hz, fs, q);
    (void)s;
    assign(*this, 1.0 + alpha, alpha, 0.0, -alpha, -2.0 * c, 1.0 - alpha);
}

void Biquad::setAllPass(double hz, double fs, double q)
{
    const auto [c, s, alpha] = terms(hz, fs, q);
    (void)s;
    assign(*this, 1.0 + alpha, 1.0 - alpha, -2.0 * c, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

void Biquad::setPeaking(double hz, double fs, double q, double gainDb)
{
    const auto [c, s, alpha] = terms(hz, fs, q);
    (void)s;
    const double A = std::pow(10.0, gainDb / 40.0);
    assign(*this, 1.0 + alpha / A, 1.0 + alpha * A, -2.0 * c, 1.0 - alpha * A, -2.0 * c, 1.0 - alpha / A);
}

void Biquad::setLowShelf(double hz, double fs, double q, double gainDb)
{
    const auto [c, s, alpha] = terms(hz, fs, q);
    (void)s;
    const double A = std::pow(10.0, gainDb / 40.0);
    const double k = 2.0 * std::sqrt(A) * alpha;
    assign(*this, (A + 1.0) + (A - 1.0) * c + k, A * ((A + 1.0) - (A - 1.0) * c + k),
           2.0 * A * ((A - 1.0) - (A + 1.0) * c), A * ((A + 1.0) - (A - 1.0) * c - k),
           -2.0 * ((A - 1.0) + (A + 1.0) * c), (A + 1.0) + (A - 1.0) * c - k);
}

void Biquad::setHighShelf(double hz, double fs, double q, double gainDb)
{
    const auto [c, s, alpha] = terms(hz, fs, q);
    (void)s;
    const double A = std::pow(10.0, gainDb / 40.0);
    const double k = 2.0 * std::sqrt(A) * alpha;
    assign(*this, (A + 1.0) - (A - 1.0) * c + k, A * ((A + 1.0) + (A - 1.0) * c + k),
           -2.0 * A * ((A - 1.0) + (A + 1.0) * c), A * ((A + 1.0) + (A - 1.0) * c - k),
           2.0 * ((A - 1.0) - (A + 1.0) * c), (A + 1.0) - (A - 1.0) * c - k);
}

double onePoleCoefficient(double seconds, double fs) { return 1.0 - std::exp(-1.0 / (seconds * fs)); }

double onePoleCoefficientGuarded(double seconds, double fs)
{
    const double n = seconds * fs;
    return 1.0 - std::exp(n > 1.0 ? -1.0 / n : -1.0);
}

double decayFactor(double seconds, double fs) { return std::exp(-1.0 / (seconds * fs)); }

double cornerPole(double hz, double fs) { return std::exp(-2.0 * kPi * hz / fs); }

double besselI0(double x)
{
    double sum = 1.0;
    double term = 1.0;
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
        const double ideal = u == 0.0 ? cutoff : std::sin(cutoff * kPi * u) / (kPi * u);
        const double r = u / centre;
        const double inner = 1.0 - r * r;
        const double window = inner > 0.0 ? besselI0(beta * std::sqrt(inner)) / i0Beta : 1.0 / i0Beta;
        taps[static_cast<std::size_t>(n)] = window * ideal;
        sum += taps[static_cast<std::size_t>(n)];
    }
    for (double& t : taps) t /= sum;
    return taps;
}

Oversampler2x::Oversampler2x()
{
    const auto taps = kaiserSinc(kTaps, 23.0, 0.46, 9.0);
    for (int j = 0; j < kTaps; ++j) h[static_cast<std::size_t>(j)] = taps[static_cast<std::size_t>(j)];
    for (int j = 0; j < kPhaseTaps; ++j) phaseA[static_cast<std::size_t>(j)] = 2.0 * h[static_cast<std::size_t>(2 * j)];
    for (int j = 0; j < kPhaseTaps - 1; ++j)
        phaseB[static_cast<std::size_t>(j)] = 2.0 * h[static_cast<std::size_t>(2 * j + 1)];
    phaseB[kPhaseTaps - 1] = 0.0;
}

namespace
{
// Both channels side by side: lane 0 left, lane 1 right. The same operations in the same order as
// one scalar sum per channel, so the SIMD and the plain form give identical bits.
#ifdef VDR_FILTERS_SSE2
struct Pair
{
    __m128d v = _mm_setzero_pd();
    void addProduct(double tap, const double* frame) { v = _mm_add_pd(v, _mm_mul_pd(_mm_set1_pd(tap), _mm_loadu_pd(frame))); }
    double left() const { return _mm_cvtsd_f64(v); }
    double right() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(v, v)); }
};
#else
struct Pair
{
    double l = 0.0, r = 0.0;
    void addProduct(double tap, const double* frame)
    {
        l += tap * frame[0];
        r += tap * frame[1];
    }
    double left() const { return l; }
    double right() const { return r; }
};
#endif
} // namespace

void Oversampler2x::reset()
{
    upRing.fill(0.0);
    downRing.fill(0.0);
    upPos = 0;
    downPos = 0;
}

void Oversampler2x::upsample(double left, double right, double& aLeft, double& aRight, double& bLeft,
                             double& bRight)
{
    upRing[2 * upPos] = left;
    upRing[2 * upPos + 1] = right;
    upRing[2 * (upPos + kPhaseTaps)] = left;
    upRing[2 * (upPos + kPhaseTaps) + 1] = right;
    const double* newest = upRing.data() + 2 * (upPos + kPhaseTaps);
    Pair a, b;
    for (int j = 0; j < kPhaseTaps; ++j)
    {
        a.addProduct(phaseA[static_cast<std::size_t>(j)], newest - 2 * j);
        b.addProduct(phaseB[static_cast<std::size_t>(j)], newest - 2 * j);
    }
    aLeft = a.left();
    aRight = a.right();
    bLeft = b.left();
    bRight = b.right();
    upPos = upPos + 1 == kPhaseTaps ? 0 : upPos + 1;
}

void Oversampler2x::downsample(double aLeft, double aRight, double bLeft, double bRight, double& left,
                               double& right)
{
    const int next = downPos + 1 == kTaps ? 0 : downPos + 1;
    downRing[2 * downPos] = aLeft;
    downRing[2 * downPos + 1] = aRight;
    downRing[2 * (downPos + kTaps)] = aLeft;
    downRing[2 * (downPos + kTaps) + 1] = aRight;
    const double* newest = downRing.data() + 2 * (downPos + kTaps);
    Pair sum;
    for (int j = 0; j < kTaps; ++j) sum.addProduct(h[static_cast<std::size_t>(j)], newest - 2 * j);
    left = sum.left();
    right = sum.right();
    downRing[2 * next] = bLeft;
    downRing[2 * next + 1] = bRight;
    downRing[2 * (next + kTaps)] = bLeft;
    downRing[2 * (next + kTaps) + 1] = bRight;
    downPos = downPos + 2 >= kTaps ? downPos + 2 - kTaps : downPos + 2;
}

TruePeakEstimator::TruePeakEstimator()
{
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

double TruePeakEstimator::push(double left, double right)
{
    ring[2 * pos] = left;
    ring[2 * pos + 1] = right;
    ring[2 * (pos + kPhaseTaps)] = left;
    ring[2 * (pos + kPhaseTaps) + 1] = right;
    const double* newest = ring.data() + 2 * (pos + kPhaseTaps);
    double peak = 0.0;
    for (int p = 0; p < kPhases; ++p)
    {
        const auto& taps = phase[static_cast<std::size_t>(p)];
        Pair y;
        for (int j = 0; j < kPhaseTaps; ++j) y.addProduct(taps[static_cast<std::size_t>(j)], newest - 2 * j);
        peak = std::max(peak, std::max(std::fabs(y.left()), std::fabs(y.right())));
    }
    pos = pos + 1 == kPhaseTaps ? 0 : pos + 1;
    return peak;
}
