#pragma once
// Biquads side by side for the block forms of the stages: BiquadPair runs a left and a right
// section as one, processCascade runs a series of them over a block.

#include "Biquad.h"
#include "Simd.h"

#ifdef VDR_SIMD_X86
#include <emmintrin.h>
#endif

// A left and a right Biquad side by side in one register pair (lane 0 left, lane 1 right): the same
// operations in the same order per lane as Biquad::process, so the results are bit for bit those
// of the two sections. load copies coefficients and states, store writes the states back.

namespace vdr
{

#ifdef VDR_SIMD_X86
struct BiquadPair
{
    __m128d b0, b1, b2, a1, a2, z1, z2;

    void load(const Biquad& l, const Biquad& r)
    {
        b0 = _mm_set_pd(r.b0, l.b0);
        b1 = _mm_set_pd(r.b1, l.b1);
        b2 = _mm_set_pd(r.b2, l.b2);
        a1 = _mm_set_pd(r.a1, l.a1);
        a2 = _mm_set_pd(r.a2, l.a2);
        z1 = _mm_set_pd(r.z1, l.z1);
        z2 = _mm_set_pd(r.z2, l.z2);
    }
    void store(Biquad& l, Biquad& r) const
    {
        l.z1 = _mm_cvtsd_f64(z1);
        l.z2 = _mm_cvtsd_f64(z2);
        r.z1 = _mm_cvtsd_f64(_mm_unpackhi_pd(z1, z1));
        r.z2 = _mm_cvtsd_f64(_mm_unpackhi_pd(z2, z2));
    }
    __m128d process(__m128d x)
    {
        const __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), z1);
        z1 = _mm_add_pd(_mm_sub_pd(_mm_mul_pd(b1, x), _mm_mul_pd(a1, y)), z2);
        z2 = _mm_sub_pd(_mm_mul_pd(b2, x), _mm_mul_pd(a2, y));
        return y;
    }
    // One interleaved frame (left, right) in place.
    void process(double* frame) { _mm_storeu_pd(frame, process(_mm_loadu_pd(frame))); }
};
#else
struct BiquadPair
{
    Biquad left, right;

    void load(const Biquad& l, const Biquad& r)
    {
        left = l;
        right = r;
    }
    void store(Biquad& l, Biquad& r) const
    {
        l.z1 = left.z1;
        l.z2 = left.z2;
        r.z1 = right.z1;
        r.z2 = right.z2;
    }
    void process(double* frame)
    {
        frame[0] = left.process(frame[0]);
        frame[1] = right.process(frame[1]);
    }
};
#endif

// Runs count interleaved frames in place through sectionCount pairs in series. The sections run as
// a wavefront: in step t section s takes frame t - s, which section s - 1 finished in step t - 1.
// Each section still sees its frames in order, so the result is that of frame-by-frame cascading,
// but the sections of one step do not wait for each other.
// Steps tBegin .. tEnd - 1 of the wavefront.
inline void cascadeSteps(BiquadPair* sections, int sectionCount, double* frames, int count, int tBegin,
                         int tEnd)
{
    for (int t = tBegin; t < tEnd; ++t)
    {
        const int first = t - count + 1 > 0 ? t - count + 1 : 0;
        const int last = sectionCount - 1 < t ? sectionCount - 1 : t;
        for (int s = first; s <= last; ++s)
            sections[s].process(frames + 2 * (t - s));
    }
}

// The steps tBegin .. tEnd - 1 in which every section has a frame, two sections per four-lane
// register where the processor has AVX (section 2p + 1's frame lies just before section 2p's, so
// one load carries both); false without AVX, when nothing ran.
bool cascadeFullSteps(BiquadPair* sections, int sectionCount, double* frames, int tBegin, int tEnd);

inline void processCascade(BiquadPair* sections, int sectionCount, double* frames, int count)
{
    // Fill, the steps in which every section works, drain.
    const int fullBegin = sectionCount - 1, fullEnd = count;
    if (sectionCount >= 2 && fullEnd > fullBegin)
    {
        cascadeSteps(sections, sectionCount, frames, count, 0, fullBegin);
        if (!cascadeFullSteps(sections, sectionCount, frames, fullBegin, fullEnd))
            cascadeSteps(sections, sectionCount, frames, count, fullBegin, fullEnd);
        cascadeSteps(sections, sectionCount, frames, count, fullEnd, count + sectionCount - 1);
    }
    else
        cascadeSteps(sections, sectionCount, frames, count, 0, count + sectionCount - 1);
}

} // namespace vdr
