#include "Filters.h"
#include "Maths.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VDR_FILTERS_SSE2 1
#if defined(__GNUC__) || defined(__clang__)
#include <immintrin.h>
#define VDR_FILTERS_AVX 1
#endif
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

double onePoleCoefficient(double seconds, double fs) { return 1.0 - expmath::exponential(-1.0 / (seconds * fs)); }

double onePoleCoefficientGuarded(double seconds, double fs)
{
    const double n = seconds * fs;
    return 1.0 - expmath::exponential(n > 1.0 ? -1.0 / n : -1.0);
}

double decayFactor(double seconds, double fs) { return expmath::exponential(-1.0 / (seconds * fs)); }

double cornerPole(double hz, double fs) { return expmath::exponential(-2.0 * kPi * hz / fs); }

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
        const double ideal = u == 0.0 ? cutoff : expmath::sine(cutoff * kPi * u) / (kPi * u);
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
    for (int j = 0; j < kTaps; ++j)
        hPairs[static_cast<std::size_t>(2 * j)] = hPairs[static_cast<std::size_t>(2 * j + 1)] = h[static_cast<std::size_t>(j)];
    for (int j = 0; j < kPhaseTaps; ++j)
    {
        phaseAPairs[static_cast<std::size_t>(2 * j)] = phaseAPairs[static_cast<std::size_t>(2 * j + 1)] =
            phaseA[static_cast<std::size_t>(j)];
        phaseBPairs[static_cast<std::size_t>(2 * j)] = phaseBPairs[static_cast<std::size_t>(2 * j + 1)] =
            phaseB[static_cast<std::size_t>(j)];
    }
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

namespace
{
// Frames per pass of the block forms; their linear history buffers live on the stack.
constexpr int kBlockChunk = 64;

#ifdef VDR_FILTERS_AVX

// Where the processor has AVX, four lanes carry two consecutive outputs of both channels. Only
// plain multiplies and adds, each output still summed in the scalar order: the same bits.
bool haveAvx()
{
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}

// Outputs 0 .. groups * 4 - 1 of upsampleBlock from the line, x pointing at the line's frame kHistory.
__attribute__((target("avx"))) void upsampleGroupsAvx(const double* x, const double* tapsA, const double* tapsB,
                                                      int taps, double* out, int groups)
{
    for (int g = 0; g < groups; ++g, x += 8, out += 16)
    {
        __m256d a01 = _mm256_setzero_pd(), a23 = a01, b01 = a01, b23 = a01;
        for (int j = 0; j < taps; ++j)
        {
            const __m256d ta = _mm256_broadcast_sd(tapsA + 2 * j);
            const __m256d tb = _mm256_broadcast_sd(tapsB + 2 * j);
            const __m256d x01 = _mm256_loadu_pd(x - 2 * j);
            const __m256d x23 = _mm256_loadu_pd(x - 2 * j + 4);
            a01 = _mm256_add_pd(a01, _mm256_mul_pd(ta, x01));
            b01 = _mm256_add_pd(b01, _mm256_mul_pd(tb, x01));
            a23 = _mm256_add_pd(a23, _mm256_mul_pd(ta, x23));
            b23 = _mm256_add_pd(b23, _mm256_mul_pd(tb, x23));
        }
        // A0 B0 A1 B1 A2 B2 A3 B3
        _mm256_storeu_pd(out, _mm256_permute2f128_pd(a01, b01, 0x20));
        _mm256_storeu_pd(out + 4, _mm256_permute2f128_pd(a01, b01, 0x31));
        _mm256_storeu_pd(out + 8, _mm256_permute2f128_pd(a23, b23, 0x20));
        _mm256_storeu_pd(out + 12, _mm256_permute2f128_pd(a23, b23, 0x31));
    }
    _mm256_zeroupper();
}

// Line frames 0 .. frames - 1: the even ones into even, the odd ones into odd, each at the index
// of the frame (odd frame f at odd[f - 1]), so that frames two apart lie side by side.
inline void splitParity(const double* line, int frames, double* even, double* odd)
{
    for (int f = 0; 2 * f < frames; ++f)
    {
        even[2 * f] = line[4 * f];
        even[2 * f + 1] = line[4 * f + 1];
        if (2 * f + 1 < frames)
        {
            odd[2 * f] = line[4 * f + 2];
            odd[2 * f + 1] = line[4 * f + 3];
        }
    }
}

// Outputs 0 .. groups * 4 - 1 of downsampleBlock. Output k needs line frame history + 2k - j, so
// the frames of outputs k and k + 1 are two apart: the line is split into its even and its odd
// frames, where they are neighbours.
__attribute__((target("avx"))) void downsampleGroupsAvx(const double* line, int history, const double* taps,
                                                        int tapCount, double* out, int groups)
{
    constexpr int kMaxFrames = 2 * (64 + 2 * 64);
    alignas(32) double even[kMaxFrames], odd[kMaxFrames];
    const int frames = history + 8 * groups; // enough for the last group
    splitParity(line, frames, even, odd);
    // Two groups at a time: one group's two sums are chains of dependent adds that leave the
    // multipliers idle half the time; the second group's fill it.
    int g = 0;
    for (; g + 2 <= groups; g += 2, out += 16)
    {
        __m256d s01 = _mm256_setzero_pd(), s23 = s01, u01 = s01, u23 = s01;
        const int base = history + 8 * g; // frame of output 4 g at tap 0
        for (int j = 0; j < tapCount; ++j)
        {
            const int frame = base - j; // and frame + 8 for the second group, of the same parity
            const double* p = (frame & 1) == 0 ? even + frame : odd + (frame - 1);
            const __m256d t = _mm256_broadcast_sd(taps + 2 * j);
            s01 = _mm256_add_pd(s01, _mm256_mul_pd(t, _mm256_loadu_pd(p)));
            s23 = _mm256_add_pd(s23, _mm256_mul_pd(t, _mm256_loadu_pd(p + 4)));
            u01 = _mm256_add_pd(u01, _mm256_mul_pd(t, _mm256_loadu_pd(p + 8)));
            u23 = _mm256_add_pd(u23, _mm256_mul_pd(t, _mm256_loadu_pd(p + 12)));
        }
        _mm256_storeu_pd(out, s01);
        _mm256_storeu_pd(out + 4, s23);
        _mm256_storeu_pd(out + 8, u01);
        _mm256_storeu_pd(out + 12, u23);
    }
    for (; g < groups; ++g, out += 8)
    {
        __m256d s01 = _mm256_setzero_pd(), s23 = s01;
        const int base = history + 8 * g; // frame of output 4 g at tap 0
        for (int j = 0; j < tapCount; ++j)
        {
            const int frame = base - j;
            const double* p = (frame & 1) == 0 ? even + frame : odd + (frame - 1); // 2 * (frame / 2)
            const __m256d t = _mm256_broadcast_sd(taps + 2 * j);
            s01 = _mm256_add_pd(s01, _mm256_mul_pd(t, _mm256_loadu_pd(p)));
            s23 = _mm256_add_pd(s23, _mm256_mul_pd(t, _mm256_loadu_pd(p + 4)));
        }
        _mm256_storeu_pd(out, s01);
        _mm256_storeu_pd(out + 4, s23);
    }
    _mm256_zeroupper();
}

// The eight-lane forms where the processor has AVX-512: the same sums, twice as many per register.
bool haveAvx512()
{
    static const bool avx512 = __builtin_cpu_supports("avx512f");
    return avx512;
}

// Outputs 0 .. groups * 8 - 1 of upsampleBlock, as upsampleGroupsAvx.
__attribute__((target("avx512f"))) void upsampleGroupsAvx512(const double* x, const double* tapsA, const double* tapsB,
                                                            int taps, double* out, int groups)
{
    // Lanes of A (0..7) and B (8..15) in output order: A0 B0 A1 B1 ...
    const __m512i firstHalf = _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0);
    const __m512i secondHalf = _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4);
    for (int g = 0; g < groups; ++g, x += 16, out += 32)
    {
        __m512d a0 = _mm512_setzero_pd(), a1 = a0, b0 = a0, b1 = a0;
        for (int j = 0; j < taps; ++j)
        {
            const __m512d ta = _mm512_set1_pd(tapsA[2 * j]);
            const __m512d tb = _mm512_set1_pd(tapsB[2 * j]);
            const __m512d x0 = _mm512_loadu_pd(x - 2 * j);
            const __m512d x1 = _mm512_loadu_pd(x - 2 * j + 8);
            a0 = _mm512_add_pd(a0, _mm512_mul_pd(ta, x0));
            b0 = _mm512_add_pd(b0, _mm512_mul_pd(tb, x0));
            a1 = _mm512_add_pd(a1, _mm512_mul_pd(ta, x1));
            b1 = _mm512_add_pd(b1, _mm512_mul_pd(tb, x1));
        }
        _mm512_storeu_pd(out, _mm512_permutex2var_pd(a0, firstHalf, b0));
        _mm512_storeu_pd(out + 8, _mm512_permutex2var_pd(a0, secondHalf, b0));
        _mm512_storeu_pd(out + 16, _mm512_permutex2var_pd(a1, firstHalf, b1));
        _mm512_storeu_pd(out + 24, _mm512_permutex2var_pd(a1, secondHalf, b1));
    }
}

// Outputs of downsampleBlock as downsampleGroupsAvx, but eight or sixteen per pass: the groups of
// four from 0 up to the returned count (an even count; a last odd group is left to the caller).
__attribute__((target("avx512f"))) int downsampleGroupsAvx512(const double* line, int history, const double* taps,
                                                              int tapCount, double* out, int groups)
{
    constexpr int kMaxFrames = 2 * (64 + 2 * 64);
    alignas(64) double even[kMaxFrames], odd[kMaxFrames];
    const int frames = history + 8 * groups;
    splitParity(line, frames, even, odd);
    const auto source = [&](int frame) { return (frame & 1) == 0 ? even + frame : odd + (frame - 1); };
    int g = 0;
    for (; g + 4 <= groups; g += 4, out += 32)
    {
        __m512d s0 = _mm512_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
        const int base = history + 8 * g;
        for (int j = 0; j < tapCount; ++j)
        {
            const double* p = source(base - j);
            const __m512d t = _mm512_set1_pd(taps[2 * j]);
            s0 = _mm512_add_pd(s0, _mm512_mul_pd(t, _mm512_loadu_pd(p)));
            s1 = _mm512_add_pd(s1, _mm512_mul_pd(t, _mm512_loadu_pd(p + 8)));
            s2 = _mm512_add_pd(s2, _mm512_mul_pd(t, _mm512_loadu_pd(p + 16)));
            s3 = _mm512_add_pd(s3, _mm512_mul_pd(t, _mm512_loadu_pd(p + 24)));
        }
        _mm512_storeu_pd(out, s0);
        _mm512_storeu_pd(out + 8, s1);
        _mm512_storeu_pd(out + 16, s2);
        _mm512_storeu_pd(out + 24, s3);
    }
    for (; g + 2 <= groups; g += 2, out += 16)
    {
        __m512d s0 = _mm512_setzero_pd(), s1 = s0;
        const int base = history + 8 * g;
        for (int j = 0; j < tapCount; ++j)
        {
            const double* p = source(base - j);
            const __m512d t = _mm512_set1_pd(taps[2 * j]);
            s0 = _mm512_add_pd(s0, _mm512_mul_pd(t, _mm512_loadu_pd(p)));
            s1 = _mm512_add_pd(s1, _mm512_mul_pd(t, _mm512_loadu_pd(p + 8)));
        }
        _mm512_storeu_pd(out, s0);
        _mm512_storeu_pd(out + 8, s1);
    }
    return g;
}
#endif
} // namespace

void Oversampler2x::upsampleBlock(const double* in, double* out, int count)
{
#ifdef VDR_FILTERS_SSE2
    constexpr int kHistory = kPhaseTaps - 1;
    // History and new frames in one line, oldest first: output i is the dot product over the
    // frames kHistory + i - j. Each output keeps the scalar form's order of additions; four
    // outputs run side by side only so that their independent sums overlap in time.
    alignas(16) double line[2 * (kHistory + kBlockChunk)];
    while (count > 0)
    {
        const int m = count < kBlockChunk ? count : kBlockChunk;
        const double* newest = upRing.data() + 2 * (upPos + kPhaseTaps);
        for (int j = 1; j <= kHistory; ++j)
        {
            line[2 * (kHistory - j)] = newest[-2 * j];
            line[2 * (kHistory - j) + 1] = newest[-2 * j + 1];
        }
        for (int i = 0; i < 2 * m; ++i) line[2 * kHistory + i] = in[i];

        int i = 0;
#ifdef VDR_FILTERS_AVX
        if (haveAvx512())
        {
            upsampleGroupsAvx512(line + 2 * kHistory, phaseAPairs.data(), phaseBPairs.data(), kPhaseTaps, out, m / 8);
            i = m / 8 * 8;
        }
        if (haveAvx() && m - i >= 4)
        {
            upsampleGroupsAvx(line + 2 * (kHistory + i), phaseAPairs.data(), phaseBPairs.data(), kPhaseTaps,
                              out + 4 * i, (m - i) / 4);
            i += (m - i) / 4 * 4;
        }
#endif
        for (; i + 4 <= m; i += 4)
        {
            __m128d a0 = _mm_setzero_pd(), a1 = a0, a2 = a0, a3 = a0;
            __m128d b0 = a0, b1 = a0, b2 = a0, b3 = a0;
            const double* x = line + 2 * (kHistory + i);
            for (int j = 0; j < kPhaseTaps; ++j)
            {
                const __m128d ta = _mm_load_pd(phaseAPairs.data() + 2 * j);
                const __m128d tb = _mm_load_pd(phaseBPairs.data() + 2 * j);
                const double* f = x - 2 * j;
                const __m128d x0 = _mm_load_pd(f), x1 = _mm_load_pd(f + 2), x2 = _mm_load_pd(f + 4),
                              x3 = _mm_load_pd(f + 6);
                a0 = _mm_add_pd(a0, _mm_mul_pd(ta, x0));
                b0 = _mm_add_pd(b0, _mm_mul_pd(tb, x0));
                a1 = _mm_add_pd(a1, _mm_mul_pd(ta, x1));
                b1 = _mm_add_pd(b1, _mm_mul_pd(tb, x1));
                a2 = _mm_add_pd(a2, _mm_mul_pd(ta, x2));
                b2 = _mm_add_pd(b2, _mm_mul_pd(tb, x2));
                a3 = _mm_add_pd(a3, _mm_mul_pd(ta, x3));
                b3 = _mm_add_pd(b3, _mm_mul_pd(tb, x3));
            }
            double* o = out + 4 * i;
            _mm_storeu_pd(o, a0);
            _mm_storeu_pd(o + 2, b0);
            _mm_storeu_pd(o + 4, a1);
            _mm_storeu_pd(o + 6, b1);
            _mm_storeu_pd(o + 8, a2);
            _mm_storeu_pd(o + 10, b2);
            _mm_storeu_pd(o + 12, a3);
            _mm_storeu_pd(o + 14, b3);
        }
        for (; i < m; ++i)
        {
            __m128d a = _mm_setzero_pd(), b = a;
            const double* x = line + 2 * (kHistory + i);
            for (int j = 0; j < kPhaseTaps; ++j)
            {
                const __m128d v = _mm_load_pd(x - 2 * j);
                a = _mm_add_pd(a, _mm_mul_pd(_mm_load_pd(phaseAPairs.data() + 2 * j), v));
                b = _mm_add_pd(b, _mm_mul_pd(_mm_load_pd(phaseBPairs.data() + 2 * j), v));
            }
            _mm_storeu_pd(out + 4 * i, a);
            _mm_storeu_pd(out + 4 * i + 2, b);
        }

        // The ring ends as the per-frame form leaves it: only the newest kPhaseTaps frames stay in it.
        for (int k = m > kPhaseTaps ? m - kPhaseTaps : 0; k < m; ++k)
        {
            const int slot = (upPos + k) % kPhaseTaps;
            upRing[2 * slot] = upRing[2 * (slot + kPhaseTaps)] = in[2 * k];
            upRing[2 * slot + 1] = upRing[2 * (slot + kPhaseTaps) + 1] = in[2 * k + 1];
        }
        upPos = (upPos + m) % kPhaseTaps;
        in += 2 * m;
        out += 4 * m;
        count -= m;
    }
#else
    for (int i = 0; i < count; ++i)
        upsample(in[2 * i], in[2 * i + 1], out[4 * i], out[4 * i + 1], out[4 * i + 2], out[4 * i + 3]);
#endif
}

void Oversampler2x::downsampleBlock(const double* in, double* out, int count)
{
#ifdef VDR_FILTERS_SSE2
    constexpr int kHistory = kTaps - 1;
    // As upsampleBlock: one line of history and new frames, output k is the dot product over the
    // frames kHistory + 2 k - j in the scalar order, four outputs side by side.
    alignas(16) double line[2 * (kHistory + 2 * kBlockChunk)];
    while (count > 0)
    {
        const int m = count < kBlockChunk ? count : kBlockChunk;
        const double* newest = downRing.data() + 2 * (downPos + kTaps);
        for (int j = 1; j <= kHistory; ++j)
        {
            line[2 * (kHistory - j)] = newest[-2 * j];
            line[2 * (kHistory - j) + 1] = newest[-2 * j + 1];
        }
        for (int i = 0; i < 4 * m; ++i) line[2 * kHistory + i] = in[i];

        int k = 0;
#ifdef VDR_FILTERS_AVX
        if (haveAvx512())
        {
            const int done = downsampleGroupsAvx512(line, kHistory, hPairs.data(), kTaps, out, m / 4);
            if (done < m / 4)
                downsampleGroupsAvx(line + 16 * done, kHistory, hPairs.data(), kTaps, out + 8 * done, m / 4 - done);
            k = m / 4 * 4;
        }
        else if (haveAvx())
        {
            downsampleGroupsAvx(line, kHistory, hPairs.data(), kTaps, out, m / 4);
            k = m / 4 * 4;
        }
#endif
        for (; k + 4 <= m; k += 4)
        {
            __m128d s0 = _mm_setzero_pd(), s1 = s0, s2 = s0, s3 = s0;
            const double* x = line + 2 * (kHistory + 2 * k);
            for (int j = 0; j < kTaps; ++j)
            {
                const __m128d t = _mm_load_pd(hPairs.data() + 2 * j);
                const double* f = x - 2 * j;
                s0 = _mm_add_pd(s0, _mm_mul_pd(t, _mm_load_pd(f)));
                s1 = _mm_add_pd(s1, _mm_mul_pd(t, _mm_load_pd(f + 4)));
                s2 = _mm_add_pd(s2, _mm_mul_pd(t, _mm_load_pd(f + 8)));
                s3 = _mm_add_pd(s3, _mm_mul_pd(t, _mm_load_pd(f + 12)));
            }
            _mm_storeu_pd(out + 2 * k, s0);
            _mm_storeu_pd(out + 2 * k + 2, s1);
            _mm_storeu_pd(out + 2 * k + 4, s2);
            _mm_storeu_pd(out + 2 * k + 6, s3);
        }
        for (; k < m; ++k)
        {
            __m128d s = _mm_setzero_pd();
            const double* x = line + 2 * (kHistory + 2 * k);
            for (int j = 0; j < kTaps; ++j)
                s = _mm_add_pd(s, _mm_mul_pd(_mm_load_pd(hPairs.data() + 2 * j), _mm_load_pd(x - 2 * j)));
            _mm_storeu_pd(out + 2 * k, s);
        }

        // The ring ends as the per-frame form leaves it: only the newest kTaps frames stay in it.
        for (int f = 2 * m > kTaps ? 2 * m - kTaps : 0; f < 2 * m; ++f)
        {
            const int slot = (downPos + f) % kTaps;
            downRing[2 * slot] = downRing[2 * (slot + kTaps)] = in[2 * f];
            downRing[2 * slot + 1] = downRing[2 * (slot + kTaps) + 1] = in[2 * f + 1];
        }
        downPos = (downPos + 2 * m) % kTaps;
        in += 4 * m;
        out += 2 * m;
        count -= m;
    }
#else
    for (int k = 0; k < count; ++k)
        downsample(in[4 * k], in[4 * k + 1], in[4 * k + 2], in[4 * k + 3], out[2 * k], out[2 * k + 1]);
#endif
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

namespace
{
// The peak of one frame from its four phase outputs per channel, in push's order of comparison.
inline double framePeak(const double* y) // y: phase p left at 2 p, right at 2 p + 1
{
    double peak = 0.0;
    for (int p = 0; p < TruePeakEstimator::kPhases; ++p)
        peak = std::max(peak, std::max(std::fabs(y[2 * p]), std::fabs(y[2 * p + 1])));
    return peak;
}

#ifdef VDR_FILTERS_AVX
// The largest estimate of four frames, x pointing at the first one's line frame: one eight-lane
// register per phase holds the four frames, every phase sum in push's order. For finite input
// only, where the largest value is the same whatever the order of comparison.
// (GCC 12 takes the undefined first operand inside _mm512_max_pd for an uninitialised read.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
__attribute__((target("avx512f"))) double truePeakGroupMaxAvx512(const double* x, const double* taps)
{
    constexpr int kPhaseTaps = TruePeakEstimator::kPhaseTaps;
    __m512d y0 = _mm512_setzero_pd(), y1 = y0, y2 = y0, y3 = y0;
    for (int j = 0; j < kPhaseTaps; ++j)
    {
        const __m512d v = _mm512_loadu_pd(x - 2 * j);
        y0 = _mm512_add_pd(y0, _mm512_mul_pd(_mm512_set1_pd(taps[j]), v));
        y1 = _mm512_add_pd(y1, _mm512_mul_pd(_mm512_set1_pd(taps[kPhaseTaps + j]), v));
        y2 = _mm512_add_pd(y2, _mm512_mul_pd(_mm512_set1_pd(taps[2 * kPhaseTaps + j]), v));
        y3 = _mm512_add_pd(y3, _mm512_mul_pd(_mm512_set1_pd(taps[3 * kPhaseTaps + j]), v));
    }
    const __m512d largest = _mm512_max_pd(_mm512_max_pd(_mm512_abs_pd(y0), _mm512_abs_pd(y1)),
                                          _mm512_max_pd(_mm512_abs_pd(y2), _mm512_abs_pd(y3)));
    return _mm512_reduce_max_pd(largest);
}
#pragma GCC diagnostic pop

// Frames 0 .. 4 groups - 1 of pushBlock, x pointing at the line's frame kHistory: four frames per
// group, two per register, every phase sum in push's order.
__attribute__((target("avx"))) void truePeakGroupsAvx(const double* x, const double* taps, double* peaks, int groups)
{
    constexpr int kPhaseTaps = TruePeakEstimator::kPhaseTaps;
    for (int g = 0; g < groups; ++g, x += 8, peaks += 4)
    {
        __m256d a0 = _mm256_setzero_pd(), a1 = a0, a2 = a0, a3 = a0; // frames 0, 1
        __m256d c0 = a0, c1 = a0, c2 = a0, c3 = a0;                  // frames 2, 3
        for (int j = 0; j < kPhaseTaps; ++j)
        {
            const __m256d x01 = _mm256_loadu_pd(x - 2 * j);
            const __m256d x23 = _mm256_loadu_pd(x - 2 * j + 4);
            const __m256d t0 = _mm256_broadcast_sd(taps + j);
            const __m256d t1 = _mm256_broadcast_sd(taps + kPhaseTaps + j);
            const __m256d t2 = _mm256_broadcast_sd(taps + 2 * kPhaseTaps + j);
            const __m256d t3 = _mm256_broadcast_sd(taps + 3 * kPhaseTaps + j);
            a0 = _mm256_add_pd(a0, _mm256_mul_pd(t0, x01));
            a1 = _mm256_add_pd(a1, _mm256_mul_pd(t1, x01));
            a2 = _mm256_add_pd(a2, _mm256_mul_pd(t2, x01));
            a3 = _mm256_add_pd(a3, _mm256_mul_pd(t3, x01));
            c0 = _mm256_add_pd(c0, _mm256_mul_pd(t0, x23));
            c1 = _mm256_add_pd(c1, _mm256_mul_pd(t1, x23));
            c2 = _mm256_add_pd(c2, _mm256_mul_pd(t2, x23));
            c3 = _mm256_add_pd(c3, _mm256_mul_pd(t3, x23));
        }
        alignas(32) double y[4][8]; // per frame: phase p left, right
        const __m256d first[4] = {a0, a1, a2, a3};
        const __m256d second[4] = {c0, c1, c2, c3};
        for (int p = 0; p < 4; ++p)
        {
            alignas(32) double v[4];
            _mm256_store_pd(v, first[p]);
            y[0][2 * p] = v[0];
            y[0][2 * p + 1] = v[1];
            y[1][2 * p] = v[2];
            y[1][2 * p + 1] = v[3];
            _mm256_store_pd(v, second[p]);
            y[2][2 * p] = v[0];
            y[2][2 * p + 1] = v[1];
            y[3][2 * p] = v[2];
            y[3][2 * p + 1] = v[3];
        }
        for (int f = 0; f < 4; ++f) peaks[f] = framePeak(y[f]);
    }
    _mm256_zeroupper();
}
#endif
} // namespace

void TruePeakEstimator::pushBlock(const double* frames, int count, double* peaks)
{
    constexpr int kHistory = kPhaseTaps - 1;
    alignas(32) double line[2 * (kHistory + kBlockChunk)];
    alignas(32) double taps[kPhases * kPhaseTaps];
    for (int p = 0; p < kPhases; ++p)
        for (int j = 0; j < kPhaseTaps; ++j)
            taps[p * kPhaseTaps + j] = phase[static_cast<std::size_t>(p)][static_cast<std::size_t>(j)];
    while (count > 0)
    {
        const int m = count < kBlockChunk ? count : kBlockChunk;
        const double* newest = ring.data() + 2 * (pos + kPhaseTaps);
        for (int j = 1; j <= kHistory; ++j)
        {
            line[2 * (kHistory - j)] = newest[-2 * j];
            line[2 * (kHistory - j) + 1] = newest[-2 * j + 1];
        }
        for (int i = 0; i < 2 * m; ++i) line[2 * kHistory + i] = frames[i];

        int i = 0;
#ifdef VDR_FILTERS_AVX
        if (haveAvx())
        {
            truePeakGroupsAvx(line + 2 * kHistory, taps, peaks, m / 4);
            i = m / 4 * 4;
        }
#endif
        for (; i < m; ++i)
        {
            const double* x = line + 2 * (kHistory + i);
            double y[2 * kPhases];
            for (int p = 0; p < kPhases; ++p)
            {
                Pair sum;
                for (int j = 0; j < kPhaseTaps; ++j) sum.addProduct(taps[p * kPhaseTaps + j], x - 2 * j);
                y[2 * p] = sum.left();
                y[2 * p + 1] = sum.right();
            }
            peaks[i] = framePeak(y);
        }

        // The ring ends as push leaves it.
        for (int k = 0; k < m; ++k)
        {
            ring[2 * pos] = ring[2 * (pos + kPhaseTaps)] = frames[2 * k];
            ring[2 * pos + 1] = ring[2 * (pos + kPhaseTaps) + 1] = frames[2 * k + 1];
            pos = pos + 1 == kPhaseTaps ? 0 : pos + 1;
        }
        frames += 2 * m;
        peaks += m;
        count -= m;
    }
}

double TruePeakEstimator::pushBlockMax(const float* left, const float* right, int count, double peak)
{
    constexpr int kHistory = kPhaseTaps - 1;
    constexpr int kGroup = 4;
    constexpr int kChunk = 256;
    // Every phase output is a sum of 12 products, so its magnitude is at most the largest tap
    // magnitude sum times the largest input magnitude of its 12 frames, plus a rounding error of
    // far less than this margin. A group of frames whose bound stays under the peak so far cannot
    // raise it and is not estimated: the fold gives the same value either way.
    constexpr double kMargin = 1.0 + 1e-9;
    double tapSum = 0.0;
    for (const auto& taps : phase)
    {
        double sum = 0.0;
        for (const double t : taps) sum += std::fabs(t);
        tapSum = std::max(tapSum, sum);
    }
    alignas(32) double line[2 * (kHistory + kChunk)];
    alignas(32) double taps[kPhases * kPhaseTaps];
    for (int p = 0; p < kPhases; ++p)
        for (int j = 0; j < kPhaseTaps; ++j)
            taps[p * kPhaseTaps + j] = phase[static_cast<std::size_t>(p)][static_cast<std::size_t>(j)];
    // max(|L|, |R|) per line frame, one more 0 after the last, and its maxima over four frames.
    double frameMagnitude[kHistory + kChunk + 4];
    double quadMagnitude[(kHistory + kChunk + 4) / 4];
    double peaks[kGroup];
    for (int start = 0; start < count; start += kChunk)
    {
        const int m = count - start < kChunk ? count - start : kChunk;
        const double* newest = ring.data() + 2 * (pos + kPhaseTaps);
        for (int j = 1; j <= kHistory; ++j)
        {
            line[2 * (kHistory - j)] = newest[-2 * j];
            line[2 * (kHistory - j) + 1] = newest[-2 * j + 1];
        }
        for (int i = 0; i < m; ++i)
        {
            line[2 * (kHistory + i)] = left[start + i];
            line[2 * (kHistory + i) + 1] = right[start + i];
        }
        const int lineFrames = kHistory + m;
        bool finite = true;
        for (int f = 0; f < lineFrames; ++f)
        {
            const double a = std::fabs(line[2 * f]), b = std::fabs(line[2 * f + 1]);
            finite = finite && std::isfinite(a) && std::isfinite(b);
            frameMagnitude[f] = a > b ? a : b;
        }
        for (int f = lineFrames; f < lineFrames + 4; ++f) frameMagnitude[f] = 0.0;
        for (int q = 0; 4 * q < lineFrames; ++q)
        {
            const double* f = frameMagnitude + 4 * q;
            quadMagnitude[q] = std::max(std::max(f[0], f[1]), std::max(f[2], f[3]));
        }

        for (int i = 0; i < m; i += kGroup)
        {
            const int n = m - i < kGroup ? m - i : kGroup;
            if (finite)
            {
                // Frames i .. i + n - 1 read line frames i .. i + n - 1 + kHistory; a full group
                // takes its bound from the four quads from frame i (one frame more, which only
                // loosens it).
                double largest = 0.0;
                if (n == kGroup)
                {
                    const double* q = quadMagnitude + i / 4;
                    largest = std::max(std::max(q[0], q[1]), std::max(q[2], q[3]));
                }
                else
                    for (int f = i; f < i + n + kHistory; ++f)
                        largest = frameMagnitude[f] > largest ? frameMagnitude[f] : largest;
                if (tapSum * largest * kMargin < peak) continue;
            }
            const double* x = line + 2 * (kHistory + i);
            int k = 0;
#ifdef VDR_FILTERS_AVX
            if (n == kGroup && finite && haveAvx512())
            {
                peak = std::max(peak, truePeakGroupMaxAvx512(x, taps));
                continue;
            }
            if (n == kGroup && haveAvx())
            {
                truePeakGroupsAvx(x, taps, peaks, 1);
                k = kGroup;
            }
#endif
            for (; k < n; ++k)
            {
                double y[2 * kPhases];
                for (int p = 0; p < kPhases; ++p)
                {
                    Pair sum;
                    for (int j = 0; j < kPhaseTaps; ++j) sum.addProduct(taps[p * kPhaseTaps + j], x + 2 * k - 2 * j);
                    y[2 * p] = sum.left();
                    y[2 * p + 1] = sum.right();
                }
                peaks[k] = framePeak(y);
            }
            for (k = 0; k < n; ++k) peak = std::max(peak, peaks[k]);
        }

        // The ring ends as push leaves it: only the newest kPhaseTaps frames stay in it.
        for (int k = m > kPhaseTaps ? m - kPhaseTaps : 0; k < m; ++k)
        {
            const int slot = (pos + k) % kPhaseTaps;
            ring[2 * slot] = ring[2 * (slot + kPhaseTaps)] = line[2 * (kHistory + k)];
            ring[2 * slot + 1] = ring[2 * (slot + kPhaseTaps) + 1] = line[2 * (kHistory + k) + 1];
        }
        pos = (pos + m) % kPhaseTaps;
    }
    return peak;
}

#ifdef VDR_FILTERS_AVX
namespace
{
__attribute__((target("avx"))) void cascadeFullStepsAvx(BiquadPair* sections, int sectionCount, double* frames,
                                                         int tBegin, int tEnd)
{
    // Pair p holds sections 2p + 1 (low lanes) and 2p (high lanes), matching the order of their
    // frames t - 2p - 1 and t - 2p in memory. States stay in the arrays: the pairs of one step are
    // independent, so their loads and stores overlap.
    constexpr int kMaxPairs = 16;
    const int pairs = std::min(sectionCount / 2, kMaxPairs);
    __m256d b0[kMaxPairs], b1[kMaxPairs], b2[kMaxPairs], a1[kMaxPairs], a2[kMaxPairs], z1[kMaxPairs], z2[kMaxPairs];
    for (int p = 0; p < pairs; ++p)
    {
        const BiquadPair& hi = sections[2 * p];
        const BiquadPair& lo = sections[2 * p + 1];
        b0[p] = _mm256_set_m128d(hi.b0, lo.b0);
        b1[p] = _mm256_set_m128d(hi.b1, lo.b1);
        b2[p] = _mm256_set_m128d(hi.b2, lo.b2);
        a1[p] = _mm256_set_m128d(hi.a1, lo.a1);
        a2[p] = _mm256_set_m128d(hi.a2, lo.a2);
        z1[p] = _mm256_set_m128d(hi.z1, lo.z1);
        z2[p] = _mm256_set_m128d(hi.z2, lo.z2);
    }
    const int single = 2 * pairs; // a last section without a partner, or none
    for (int t = tBegin; t < tEnd; ++t)
    {
        for (int p = 0; p < pairs; ++p)
        {
            double* frame = frames + 2 * (t - 2 * p - 1);
            const __m256d x = _mm256_loadu_pd(frame);
            const __m256d y = _mm256_add_pd(_mm256_mul_pd(b0[p], x), z1[p]);
            z1[p] = _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(b1[p], x), _mm256_mul_pd(a1[p], y)), z2[p]);
            z2[p] = _mm256_sub_pd(_mm256_mul_pd(b2[p], x), _mm256_mul_pd(a2[p], y));
            _mm256_storeu_pd(frame, y);
        }
        for (int s = single; s < sectionCount; ++s) sections[s].process(frames + 2 * (t - s));
    }
    for (int p = 0; p < pairs; ++p)
    {
        sections[2 * p].z1 = _mm256_extractf128_pd(z1[p], 1);
        sections[2 * p].z2 = _mm256_extractf128_pd(z2[p], 1);
        sections[2 * p + 1].z1 = _mm256_castpd256_pd128(z1[p]);
        sections[2 * p + 1].z2 = _mm256_castpd256_pd128(z2[p]);
    }
    _mm256_zeroupper();
}
} // namespace
#endif

#ifdef VDR_FILTERS_AVX
namespace
{
// Four sections per eight-lane register, and the wavefront kept in registers. Quad q holds
// sections 4q + 3, 4q + 2, 4q + 1, 4q in its lanes 0..3 (two doubles each), in step t at frames
// t - 4q - 3 .. t - 4q: the memory order of those frames. A section's next input is the output its
// predecessor just made, one lane up (from the next quad down for lane 3), so a step hands its
// outputs on with one lane shift instead of a store and a load that spans two stores. Only the last
// section's output goes to memory, and at the end every section's newest output, as the
// memory form leaves them. Lanes past the last section carry zero coefficients; what they compute
// is never used. Each section's operations are those of BiquadPair::process: the same bits.
template <int Q>
__attribute__((target("avx512f"))) void cascadeQuadStepsAvx512(BiquadPair* sections, int sectionCount,
                                                                 double* frames, int tBegin, int tEnd)
{
    __m512d b0[Q], b1[Q], b2[Q], a1[Q], a2[Q], z1[Q], z2[Q], x[Q], y[Q];
    __mmask8 lanes[Q]; // lanes of sections that exist
    for (int q = 0; q < Q; ++q)
    {
        alignas(64) double c[7][8] = {};
        lanes[q] = 0;
        for (int j = 0; j < 4; ++j)
        {
            const int s = 4 * q + 3 - j;
            if (s >= sectionCount) continue;
            lanes[q] = static_cast<__mmask8>(lanes[q] | (3u << (2 * j)));
            const BiquadPair& p = sections[s];
            _mm_store_pd(c[0] + 2 * j, p.b0);
            _mm_store_pd(c[1] + 2 * j, p.b1);
            _mm_store_pd(c[2] + 2 * j, p.b2);
            _mm_store_pd(c[3] + 2 * j, p.a1);
            _mm_store_pd(c[4] + 2 * j, p.a2);
            _mm_store_pd(c[5] + 2 * j, p.z1);
            _mm_store_pd(c[6] + 2 * j, p.z2);
        }
        b0[q] = _mm512_load_pd(c[0]);
        b1[q] = _mm512_load_pd(c[1]);
        b2[q] = _mm512_load_pd(c[2]);
        a1[q] = _mm512_load_pd(c[3]);
        a2[q] = _mm512_load_pd(c[4]);
        z1[q] = _mm512_load_pd(c[5]);
        z2[q] = _mm512_load_pd(c[6]);
        // The frames of missing sections may lie before the block: never read.
        x[q] = _mm512_maskz_loadu_pd(lanes[q], frames + 2 * (tBegin - 4 * q - 3));
    }
    const int last = sectionCount - 1;
    const int lastQuad = last / 4;
    const __mmask8 lastLane = static_cast<__mmask8>(3u << (2 * (3 - last % 4)));
    for (int t = tBegin;; ++t)
    {
        for (int q = 0; q < Q; ++q)
        {
            y[q] = _mm512_add_pd(_mm512_mul_pd(b0[q], x[q]), z1[q]);
            z1[q] = _mm512_add_pd(_mm512_sub_pd(_mm512_mul_pd(b1[q], x[q]), _mm512_mul_pd(a1[q], y[q])), z2[q]);
            z2[q] = _mm512_sub_pd(_mm512_mul_pd(b2[q], x[q]), _mm512_mul_pd(a2[q], y[q]));
        }
        if (t + 1 == tEnd) break;
        _mm512_mask_storeu_pd(frames + 2 * (t - 4 * lastQuad - 3), lastLane, y[lastQuad]);
        for (int q = Q - 1; q > 0; --q)
            x[q] = _mm512_castsi512_pd(
                _mm512_maskz_alignr_epi64(0xff, _mm512_castpd_si512(y[q - 1]), _mm512_castpd_si512(y[q]), 2));
        const __m512d input = _mm512_zextpd128_pd512(_mm_loadu_pd(frames + 2 * (t + 1)));
        x[0] = _mm512_castsi512_pd(_mm512_maskz_alignr_epi64(0xff, _mm512_castpd_si512(input), _mm512_castpd_si512(y[0]), 2));
    }
    for (int q = 0; q < Q; ++q)
    {
        _mm512_mask_storeu_pd(frames + 2 * (tEnd - 1 - 4 * q - 3), lanes[q], y[q]);
        alignas(64) double s1[8], s2[8];
        _mm512_store_pd(s1, z1[q]);
        _mm512_store_pd(s2, z2[q]);
        for (int j = 0; j < 4; ++j)
        {
            const int s = 4 * q + 3 - j;
            if (s >= sectionCount) continue;
            sections[s].z1 = _mm_load_pd(s1 + 2 * j);
            sections[s].z2 = _mm_load_pd(s2 + 2 * j);
        }
    }
}

bool cascadeQuadSteps(BiquadPair* sections, int sectionCount, double* frames, int tBegin, int tEnd)
{
    static const bool avx512 = __builtin_cpu_supports("avx512f");
    if (!avx512 || tEnd <= tBegin) return false;
    switch ((sectionCount + 3) / 4)
    {
    case 1: cascadeQuadStepsAvx512<1>(sections, sectionCount, frames, tBegin, tEnd); return true;
    case 2: cascadeQuadStepsAvx512<2>(sections, sectionCount, frames, tBegin, tEnd); return true;
    case 3: cascadeQuadStepsAvx512<3>(sections, sectionCount, frames, tBegin, tEnd); return true;
    case 4: cascadeQuadStepsAvx512<4>(sections, sectionCount, frames, tBegin, tEnd); return true;
    case 5: cascadeQuadStepsAvx512<5>(sections, sectionCount, frames, tBegin, tEnd); return true;
    case 6: cascadeQuadStepsAvx512<6>(sections, sectionCount, frames, tBegin, tEnd); return true;
    case 7: cascadeQuadStepsAvx512<7>(sections, sectionCount, frames, tBegin, tEnd); return true;
    case 8: cascadeQuadStepsAvx512<8>(sections, sectionCount, frames, tBegin, tEnd); return true;
    default: return false;
    }
}
} // namespace
#endif

bool cascadeFullSteps(BiquadPair* sections, int sectionCount, double* frames, int tBegin, int tEnd)
{
#ifdef VDR_FILTERS_AVX
    if (cascadeQuadSteps(sections, sectionCount, frames, tBegin, tEnd)) return true;
    if (sectionCount <= 32 && __builtin_cpu_supports("avx"))
    {
        cascadeFullStepsAvx(sections, sectionCount, frames, tBegin, tEnd);
        return true;
    }
#else
    (void) sections; (void) sectionCount; (void) frames; (void) tBegin; (void) tEnd;
#endif
    return false;
}
