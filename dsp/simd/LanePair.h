#pragma once
// The two-channel dot product of the oversampler and the true-peak estimator, shared by their
// frame-by-frame and block forms.

#include "Simd.h"

#ifdef VDR_SIMD_X86
#include <emmintrin.h>
#endif

namespace vdr
{

namespace simd
{
// Frames per pass of the block forms; their linear history buffers live on the stack.
constexpr int kBlockChunk = 64;

// Both channels side by side: lane 0 left, lane 1 right. The same operations in the same order as
// one scalar sum per channel, so the SIMD and the plain form give identical bits.
#ifdef VDR_SIMD_X86
struct Pair
{
    __m128d v = _mm_setzero_pd();
    void addProduct(double tap, const double* frame)
    {
        v = _mm_add_pd(v, _mm_mul_pd(_mm_set1_pd(tap), _mm_loadu_pd(frame)));
    }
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
} // namespace simd

} // namespace vdr
