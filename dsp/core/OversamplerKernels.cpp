// The oversampler's frame-by-frame forms and its block forms: SSE2 (the baseline on x86-64),
// AVX and AVX-512 lanes, each output summed in the frame-by-frame order, so every form gives the
// same bits.
#include "FirRing.h"
#include "LanePair.h"
#include "Oversampler2x.h"
#include "Simd.h"

#ifdef VDR_SIMD_X86
#include <immintrin.h>
#endif

namespace vdr
{

using simd::kBlockChunk;
using simd::Pair;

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
    for (int j = 0; j < kTaps; ++j)
        sum.addProduct(h[static_cast<std::size_t>(j)], newest - 2 * j);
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
#ifdef VDR_SIMD_X86

// Where the processor has AVX, four lanes carry two consecutive outputs of both channels. Only
// plain multiplies and adds, each output still summed in the scalar order: the same bits.

// Outputs 0 .. groups * 4 - 1 of upsampleBlock from the line, x pointing at the line's frame kHistory.
VDR_SIMD_TARGET("avx")
void upsampleGroupsAvx(const double* x, const double* tapsA, const double* tapsB, int taps, double* out,
                       int groups)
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
VDR_SIMD_TARGET("avx")
void downsampleGroupsAvx(const double* line, int history, const double* taps, int tapCount, double* out,
                         int groups)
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

// Outputs 0 .. groups * 8 - 1 of upsampleBlock, as upsampleGroupsAvx.
VDR_SIMD_TARGET("avx512f")
void upsampleGroupsAvx512(const double* x, const double* tapsA, const double* tapsB, int taps, double* out,
                          int groups)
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
VDR_SIMD_TARGET("avx512f")
int downsampleGroupsAvx512(const double* line, int history, const double* taps, int tapCount, double* out,
                           int groups)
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
#ifdef VDR_SIMD_X86
    constexpr int kHistory = kPhaseTaps - 1;
    // History and new frames in one line, oldest first: output i is the dot product over the
    // frames kHistory + i - j. Each output keeps the scalar form's order of additions; four
    // outputs run side by side only so that their independent sums overlap in time.
    alignas(16) double line[2 * (kHistory + kBlockChunk)];
    fir::forEachChunk<kPhaseTaps, kBlockChunk, 1>(
        upRing.data(), upPos, line, in, count,
        [&](int start, int m)
        {
            double* const chunkOut = out + 4 * start;

            int i = 0;
#ifdef VDR_SIMD_X86
            if (simd::atLeast(simd::Level::avx512))
            {
                upsampleGroupsAvx512(line + 2 * kHistory, phaseAPairs.data(), phaseBPairs.data(), kPhaseTaps,
                                     chunkOut, m / 8);
                i = m / 8 * 8;
            }
            if (simd::atLeast(simd::Level::avx) && m - i >= 4)
            {
                upsampleGroupsAvx(line + 2 * (kHistory + i), phaseAPairs.data(), phaseBPairs.data(),
                                  kPhaseTaps, chunkOut + 4 * i, (m - i) / 4);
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
                double* o = chunkOut + 4 * i;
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
                _mm_storeu_pd(chunkOut + 4 * i, a);
                _mm_storeu_pd(chunkOut + 4 * i + 2, b);
            }
        });
#else
    for (int i = 0; i < count; ++i)
        upsample(in[2 * i], in[2 * i + 1], out[4 * i], out[4 * i + 1], out[4 * i + 2], out[4 * i + 3]);
#endif
}

void Oversampler2x::downsampleBlock(const double* in, double* out, int count)
{
#ifdef VDR_SIMD_X86
    constexpr int kHistory = kTaps - 1;
    // As upsampleBlock: one line of history and new frames, output k is the dot product over the
    // frames kHistory + 2 k - j in the scalar order, four outputs side by side.
    alignas(16) double line[2 * (kHistory + 2 * kBlockChunk)];
    fir::forEachChunk<kTaps, kBlockChunk, 2>(
        downRing.data(), downPos, line, in, count,
        [&](int start, int m)
        {
            double* const chunkOut = out + 2 * start;

            int k = 0;
#ifdef VDR_SIMD_X86
            if (simd::atLeast(simd::Level::avx512))
            {
                const int done =
                    downsampleGroupsAvx512(line, kHistory, hPairs.data(), kTaps, chunkOut, m / 4);
                if (done < m / 4)
                    downsampleGroupsAvx(line + 16 * done, kHistory, hPairs.data(), kTaps, chunkOut + 8 * done,
                                        m / 4 - done);
                k = m / 4 * 4;
            }
            else if (simd::atLeast(simd::Level::avx))
            {
                downsampleGroupsAvx(line, kHistory, hPairs.data(), kTaps, chunkOut, m / 4);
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
                _mm_storeu_pd(chunkOut + 2 * k, s0);
                _mm_storeu_pd(chunkOut + 2 * k + 2, s1);
                _mm_storeu_pd(chunkOut + 2 * k + 4, s2);
                _mm_storeu_pd(chunkOut + 2 * k + 6, s3);
            }
            for (; k < m; ++k)
            {
                __m128d s = _mm_setzero_pd();
                const double* x = line + 2 * (kHistory + 2 * k);
                for (int j = 0; j < kTaps; ++j)
                    s = _mm_add_pd(s, _mm_mul_pd(_mm_load_pd(hPairs.data() + 2 * j), _mm_load_pd(x - 2 * j)));
                _mm_storeu_pd(chunkOut + 2 * k, s);
            }
        });
#else
    for (int k = 0; k < count; ++k)
        downsample(in[4 * k], in[4 * k + 1], in[4 * k + 2], in[4 * k + 3], out[2 * k], out[2 * k + 1]);
#endif
}

} // namespace vdr
