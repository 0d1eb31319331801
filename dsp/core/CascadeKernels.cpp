// The wavefront steps of processCascade in which every section has a frame: two sections per
// AVX register or four per AVX-512 register, each section with BiquadPair::process's operations.
#include "BiquadPair.h"
#include "Simd.h"

#include <algorithm>

#ifdef VDR_SIMD_X86
#include <immintrin.h>
#endif

namespace vdr
{

#ifdef VDR_SIMD_X86
namespace
{
VDR_SIMD_TARGET("avx")
void cascadeFullStepsAvx(BiquadPair* sections, int sectionCount, double* frames, int tBegin, int tEnd)
{
    // Pair p holds sections 2p + 1 (low lanes) and 2p (high lanes), matching the order of their
    // frames t - 2p - 1 and t - 2p in memory. States stay in the arrays: the pairs of one step are
    // independent, so their loads and stores overlap.
    constexpr int kMaxPairs = 16;
    const int pairs = std::min(sectionCount / 2, kMaxPairs);
    __m256d b0[kMaxPairs], b1[kMaxPairs], b2[kMaxPairs], a1[kMaxPairs], a2[kMaxPairs], z1[kMaxPairs],
        z2[kMaxPairs];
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
        for (int s = single; s < sectionCount; ++s)
            sections[s].process(frames + 2 * (t - s));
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

#ifdef VDR_SIMD_X86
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
VDR_SIMD_TARGET("avx512f")
void cascadeQuadStepsAvx512(BiquadPair* sections, int sectionCount, double* frames, int tBegin, int tEnd)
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
            z1[q] =
                _mm512_add_pd(_mm512_sub_pd(_mm512_mul_pd(b1[q], x[q]), _mm512_mul_pd(a1[q], y[q])), z2[q]);
            z2[q] = _mm512_sub_pd(_mm512_mul_pd(b2[q], x[q]), _mm512_mul_pd(a2[q], y[q]));
        }
        if (t + 1 == tEnd) break;
        _mm512_mask_storeu_pd(frames + 2 * (t - 4 * lastQuad - 3), lastLane, y[lastQuad]);
        for (int q = Q - 1; q > 0; --q)
            x[q] = _mm512_castsi512_pd(
                _mm512_maskz_alignr_epi64(0xff, _mm512_castpd_si512(y[q - 1]), _mm512_castpd_si512(y[q]), 2));
        const __m512d input = _mm512_zextpd128_pd512(_mm_loadu_pd(frames + 2 * (t + 1)));
        x[0] = _mm512_castsi512_pd(
            _mm512_maskz_alignr_epi64(0xff, _mm512_castpd_si512(input), _mm512_castpd_si512(y[0]), 2));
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
    if (!simd::atLeast(simd::Level::avx512) || tEnd <= tBegin) return false;
    switch ((sectionCount + 3) / 4)
    {
    case 1:
        cascadeQuadStepsAvx512<1>(sections, sectionCount, frames, tBegin, tEnd);
        return true;
    case 2:
        cascadeQuadStepsAvx512<2>(sections, sectionCount, frames, tBegin, tEnd);
        return true;
    case 3:
        cascadeQuadStepsAvx512<3>(sections, sectionCount, frames, tBegin, tEnd);
        return true;
    case 4:
        cascadeQuadStepsAvx512<4>(sections, sectionCount, frames, tBegin, tEnd);
        return true;
    case 5:
        cascadeQuadStepsAvx512<5>(sections, sectionCount, frames, tBegin, tEnd);
        return true;
    case 6:
        cascadeQuadStepsAvx512<6>(sections, sectionCount, frames, tBegin, tEnd);
        return true;
    case 7:
        cascadeQuadStepsAvx512<7>(sections, sectionCount, frames, tBegin, tEnd);
        return true;
    case 8:
        cascadeQuadStepsAvx512<8>(sections, sectionCount, frames, tBegin, tEnd);
        return true;
    default:
        return false;
    }
}
} // namespace
#endif

bool cascadeFullSteps(BiquadPair* sections, int sectionCount, double* frames, int tBegin, int tEnd)
{
#ifdef VDR_SIMD_X86
    if (cascadeQuadSteps(sections, sectionCount, frames, tBegin, tEnd)) return true;
    if (sectionCount <= 32 && simd::atLeast(simd::Level::avx))
    {
        cascadeFullStepsAvx(sections, sectionCount, frames, tBegin, tEnd);
        return true;
    }
#else
    (void)sections;
    (void)sectionCount;
    (void)frames;
    (void)tBegin;
    (void)tEnd;
#endif
    return false;
}

} // namespace vdr
