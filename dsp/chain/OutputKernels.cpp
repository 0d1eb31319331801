// The output stage's block loops: the limiter's over-threshold ratios and the final clamp, in
// SSE2 (the baseline on x86-64) beside their scalar forms, each lane with the scalar operations:
// the same bits.
#include "Exponential.h"
#include "OutputStage.h"
#include "Simd.h"

#include <algorithm>

#ifdef VDR_SIMD_X86
#include <emmintrin.h>
#endif

namespace vdr
{

namespace
{
// work[k] = peak[k] / threshold where that is above 1, else 1 (also for NaN); true when any was
// above. Without branches: whether a peak is over changes from sample to sample, and a
// mispredicted branch cost more than the division.
bool overRatios(const double* peak, double threshold, double* work, int m)
{
#ifdef VDR_SIMD_X86
    const __m128d t = _mm_set1_pd(threshold), one = _mm_set1_pd(1.0);
    __m128d above = _mm_setzero_pd();
    int k = 0;
    for (; k + 2 <= m; k += 2)
    {
        const __m128d ratio = _mm_div_pd(_mm_loadu_pd(peak + k), t);
        const __m128d over = _mm_cmpgt_pd(ratio, one);
        above = _mm_or_pd(above, over);
        _mm_storeu_pd(work + k, _mm_or_pd(_mm_and_pd(over, ratio), _mm_andnot_pd(over, one)));
    }
    bool any = _mm_movemask_pd(above) != 0;
#else
    bool any = false;
    int k = 0;
#endif
    for (; k < m; ++k)
    {
        const double ratio = peak[k] / threshold;
        const bool over = ratio > 1.0;
        work[k] = over ? ratio : 1.0;
        any = any || over;
    }
    return any;
}
} // namespace

void OutputLimiter::overExponents(const double* peak, double* work, int m) const
{
    // Over-threshold amounts: only a ratio above 1 gives a positive amount (which also keeps the
    // logarithm away from 0 and NaN); others take the logarithm of 1, which is 0, and a chunk
    // without any skips the logarithms.
    const bool anyOver = enabled && overRatios(peak, threshold, work, m);
    if (anyOver)
        expmath::naturalLogBlock(work, work, m);
    else
        std::fill(work, work + m, 0.0);
}

void OutputStage::clampBlock(double* frames, int count) const
{
#ifdef VDR_SIMD_X86
    // A frame per register: max and min keep their operand order (max(v, -c) gives -c for a NaN,
    // which the mask then turns into silence, as clamp does).
    const __m128d high = _mm_set1_pd(outputClamp), low = _mm_set1_pd(-outputClamp);
    for (int k = 0; k < count; ++k)
    {
        const __m128d v = _mm_loadu_pd(frames + 2 * k);
        const __m128d limited = _mm_min_pd(_mm_max_pd(v, low), high);
        _mm_storeu_pd(frames + 2 * k, _mm_andnot_pd(_mm_cmpunord_pd(v, v), limited));
    }
#else
    for (int k = 0; k < count; ++k)
        clamp(frames[2 * k], frames[2 * k + 1]);
#endif
}

} // namespace vdr
