// The block forms of exponential and naturalLog: the scalar loop, and the AVX2 and AVX-512 forms
// that run four and eight lanes with the scalar form's operations.
#include "Exponential.h"
#include "Simd.h"

#ifdef VDR_SIMD_X86
#include <immintrin.h>
#endif

namespace vdr
{

namespace expmath
{
#ifdef VDR_SIMD_X86
namespace
{
// The scalar forms of Exponential.h, four lanes at a time, operation for operation.
VDR_SIMD_TARGET("avx2")
__m256d exponential4(__m256d x)
{
    // Max then min in the scalar lanesMin(lanesMax(x, kExpLowest), kExpHighest) order; a NaN lane
    // comes out as kExpLowest, as lanesMax gives it.
    const __m256d clamped =
        _mm256_min_pd(_mm256_max_pd(x, _mm256_set1_pd(kExpLowest)), _mm256_set1_pd(kExpHighest));
    const __m256d bias = _mm256_set1_pd(kRoundingBias);
    // Rounds clamped / ln2 to an integer by adding and removing 1.5 * 2^52; for x = 1, 1.4427 +
    // bias rounds to bias + 1, so n = 1.
    const __m256d n =
        _mm256_sub_pd(_mm256_add_pd(_mm256_mul_pd(clamped, _mm256_set1_pd(kLog2e)), bias), bias);
    // r = clamped - n ln2, taken off in two parts so that n * kLn2High is exact; for x = 1, r is
    // about 0.30685.
    const __m256d r = _mm256_sub_pd(_mm256_sub_pd(clamped, _mm256_mul_pd(n, _mm256_set1_pd(kLn2High))),
                                    _mm256_mul_pd(n, _mm256_set1_pd(kLn2Low)));
    // Horner from 1/13! down to 1/2!; the next steps form (p r + 1) r + 1 = e^r with the grouping
    // of exponentialOfRemainder followed by + 1.0.
    __m256d p = _mm256_set1_pd(kExpCoefficients[11]);
    for (int k = 10; k >= 0; --k)
        p = _mm256_add_pd(_mm256_mul_pd(p, r), _mm256_set1_pd(kExpCoefficients[k]));
    const __m256d one = _mm256_set1_pd(1.0);
    p = _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(p, r), one), r), one);
    // Adding 2^52 + 1023 leaves n + 1023 in the low mantissa bits, and the shift moves it into the
    // exponent field: n = 1 gives 1024 << 52, which is 2.0.
    const __m256i scale =
        _mm256_slli_epi64(_mm256_castpd_si256(_mm256_add_pd(n, _mm256_set1_pd(kExponentBias))), 52);
    const __m256d result = _mm256_mul_pd(p, _mm256_castsi256_pd(scale));
    // The test uses the unclamped x, as the scalar form does; clearing the bits of those lanes
    // gives 0.0.
    const __m256d tooLow = _mm256_cmp_pd(x, _mm256_set1_pd(kExpLowest), _CMP_LT_OQ);
    return _mm256_andnot_pd(tooLow, result);
}

VDR_SIMD_TARGET("avx2")
__m256d naturalLog4(__m256d x)
{
    const __m256i bits = _mm256_castpd_si256(x);
    // The exponent field (0 .. 2047 for positive x) as a double, through the 2^52 trick.
    const __m256i field =
        _mm256_or_si256(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(0x4330000000000000ll));
    // Removes the 2^52 and the exponent bias in one subtraction: x = 8 has field 1026, so e = 3.
    __m256d e = _mm256_sub_pd(_mm256_castsi256_pd(field), _mm256_set1_pd(kExponentBias));
    // Keeps the mantissa bits under a zero exponent, so m lies in [1, 2).
    __m256d m =
        _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x000fffffffffffffll)),
                                            _mm256_set1_epi64x(0x3ff0000000000000ll)));
    // Per lane the scalar branch: where m > sqrt 2, m is halved and e raised by one; x = 1.5 gives
    // m = 0.75, e = 1.
    const __m256d fold = _mm256_cmp_pd(m, _mm256_set1_pd(kSqrt2), _CMP_GT_OQ);
    m = _mm256_blendv_pd(m, _mm256_mul_pd(m, _mm256_set1_pd(0.5)), fold);
    e = _mm256_blendv_pd(e, _mm256_add_pd(e, _mm256_set1_pd(1.0)), fold);
    const __m256d f = _mm256_sub_pd(m, _mm256_set1_pd(1.0));
    // ln m = 2 atanh(s) with s = (m - 1) / (m + 1); on the folded range |s| stays below about
    // 0.172, where the ten-term series suffices.
    const __m256d s = _mm256_div_pd(f, _mm256_add_pd(f, _mm256_set1_pd(2.0)));
    const __m256d s2 = _mm256_mul_pd(s, s);
    // Horner in s^2 from 1/21 down to 1/3.
    __m256d p = _mm256_set1_pd(kLogCoefficients[9]);
    for (int k = 8; k >= 0; --k)
        p = _mm256_add_pd(_mm256_mul_pd(p, s2), _mm256_set1_pd(kLogCoefficients[k]));
    const __m256d twoS = _mm256_mul_pd(_mm256_set1_pd(2.0), s);
    // The scalar grouping 2s + (2s)(s^2 p), kept so the lanes round as naturalLog does.
    const __m256d logM = _mm256_add_pd(twoS, _mm256_mul_pd(twoS, _mm256_mul_pd(s2, p)));
    // e ln2 added as the high part plus (the low part plus logM), the scalar form's order of
    // additions.
    return _mm256_add_pd(_mm256_mul_pd(e, _mm256_set1_pd(kLn2High)),
                         _mm256_add_pd(_mm256_mul_pd(e, _mm256_set1_pd(kLn2Low)), logM));
}

VDR_SIMD_TARGET("avx2")
void exponentialAvx2(const double* in, double* out, int count)
{
    // Full groups of four through the vector form, then at most three through the scalar one; both
    // give the same bits, so where the split falls does not show in the output. A count of zero or
    // less runs neither loop.
    int i = 0;
    for (; i + 4 <= count; i += 4)
        _mm256_storeu_pd(out + i, exponential4(_mm256_loadu_pd(in + i)));
    for (; i < count; ++i)
        out[i] = exponential(in[i]);
}

VDR_SIMD_TARGET("avx2")
void naturalLogAvx2(const double* in, double* out, int count)
{
    // The same split for the logarithm.
    int i = 0;
    for (; i + 4 <= count; i += 4)
        _mm256_storeu_pd(out + i, naturalLog4(_mm256_loadu_pd(in + i)));
    for (; i < count; ++i)
        out[i] = naturalLog(in[i]);
}

// The same, eight lanes at a time. GCC 12 takes the undefined first operand inside several
// AVX-512 intrinsics for an uninitialised read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
VDR_SIMD_TARGET("avx512f")
__m512d exponential8(__m512d x)
{
    const __m512d clamped =
        _mm512_min_pd(_mm512_max_pd(x, _mm512_set1_pd(kExpLowest)), _mm512_set1_pd(kExpHighest));
    const __m512d bias = _mm512_set1_pd(kRoundingBias);
    const __m512d n =
        _mm512_sub_pd(_mm512_add_pd(_mm512_mul_pd(clamped, _mm512_set1_pd(kLog2e)), bias), bias);
    const __m512d r = _mm512_sub_pd(_mm512_sub_pd(clamped, _mm512_mul_pd(n, _mm512_set1_pd(kLn2High))),
                                    _mm512_mul_pd(n, _mm512_set1_pd(kLn2Low)));
    __m512d p = _mm512_set1_pd(kExpCoefficients[11]);
    for (int k = 10; k >= 0; --k)
        p = _mm512_add_pd(_mm512_mul_pd(p, r), _mm512_set1_pd(kExpCoefficients[k]));
    const __m512d one = _mm512_set1_pd(1.0);
    p = _mm512_add_pd(_mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(p, r), one), r), one);
    const __m512i scale =
        _mm512_slli_epi64(_mm512_castpd_si512(_mm512_add_pd(n, _mm512_set1_pd(kExponentBias))), 52);
    const __m512d result = _mm512_mul_pd(p, _mm512_castsi512_pd(scale));
    const __mmask8 tooLow = _mm512_cmp_pd_mask(x, _mm512_set1_pd(kExpLowest), _CMP_LT_OQ);
    // The mask form of the AVX2 andnot: lanes whose x is below kExpLowest become 0.0.
    return _mm512_maskz_mov_pd(static_cast<__mmask8>(~tooLow), result);
}

VDR_SIMD_TARGET("avx512f")
__m512d naturalLog8(__m512d x)
{
    const __m512i bits = _mm512_castpd_si512(x);
    const __m512i field =
        _mm512_or_si512(_mm512_srli_epi64(bits, 52), _mm512_set1_epi64(0x4330000000000000ll));
    __m512d e = _mm512_sub_pd(_mm512_castsi512_pd(field), _mm512_set1_pd(kExponentBias));
    __m512d m =
        _mm512_castsi512_pd(_mm512_or_si512(_mm512_and_si512(bits, _mm512_set1_epi64(0x000fffffffffffffll)),
                                            _mm512_set1_epi64(0x3ff0000000000000ll)));
    const __mmask8 fold = _mm512_cmp_pd_mask(m, _mm512_set1_pd(kSqrt2), _CMP_GT_OQ);
    // Mask blend in place of blendv: lanes where m > sqrt 2 take the halved m and the raised e.
    m = _mm512_mask_blend_pd(fold, m, _mm512_mul_pd(m, _mm512_set1_pd(0.5)));
    e = _mm512_mask_blend_pd(fold, e, _mm512_add_pd(e, _mm512_set1_pd(1.0)));
    const __m512d f = _mm512_sub_pd(m, _mm512_set1_pd(1.0));
    const __m512d s = _mm512_div_pd(f, _mm512_add_pd(f, _mm512_set1_pd(2.0)));
    const __m512d s2 = _mm512_mul_pd(s, s);
    __m512d p = _mm512_set1_pd(kLogCoefficients[9]);
    for (int k = 8; k >= 0; --k)
        p = _mm512_add_pd(_mm512_mul_pd(p, s2), _mm512_set1_pd(kLogCoefficients[k]));
    const __m512d twoS = _mm512_mul_pd(_mm512_set1_pd(2.0), s);
    const __m512d logM = _mm512_add_pd(twoS, _mm512_mul_pd(twoS, _mm512_mul_pd(s2, p)));
    return _mm512_add_pd(_mm512_mul_pd(e, _mm512_set1_pd(kLn2High)),
                         _mm512_add_pd(_mm512_mul_pd(e, _mm512_set1_pd(kLn2Low)), logM));
}

VDR_SIMD_TARGET("avx512f")
void exponentialAvx512(const double* in, double* out, int count)
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
        _mm512_storeu_pd(out + i, exponential8(_mm512_loadu_pd(in + i)));
    // A remainder of four to seven goes to the AVX2 form, which takes a group of four and its own
    // scalar tail; for count = 13, eight run here, then four and one there. A remainder under four
    // goes straight to the scalar form.
    if (i + 4 <= count)
        exponentialAvx2(in + i, out + i, count - i);
    else
        for (; i < count; ++i)
            out[i] = exponential(in[i]);
}

VDR_SIMD_TARGET("avx512f")
void naturalLogAvx512(const double* in, double* out, int count)
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
        _mm512_storeu_pd(out + i, naturalLog8(_mm512_loadu_pd(in + i)));
    if (i + 4 <= count)
        naturalLogAvx2(in + i, out + i, count - i);
    else
        for (; i < count; ++i)
            out[i] = naturalLog(in[i]);
}

#pragma GCC diagnostic pop
} // namespace
#endif

// The widest form the processor has is chosen first; every form gives the same bits for the same
// input, so the choice changes only speed.
void exponentialBlock(const double* in, double* out, int count)
{
#ifdef VDR_SIMD_X86
    if (simd::atLeast(simd::Level::avx512)) return exponentialAvx512(in, out, count);
    if (simd::atLeast(simd::Level::avx2)) return exponentialAvx2(in, out, count);
#endif
    // Without x86 SIMD, or below AVX2, every element takes the scalar form.
    for (int i = 0; i < count; ++i)
        out[i] = exponential(in[i]);
}

void naturalLogBlock(const double* in, double* out, int count)
{
#ifdef VDR_SIMD_X86
    if (simd::atLeast(simd::Level::avx512)) return naturalLogAvx512(in, out, count);
    if (simd::atLeast(simd::Level::avx2)) return naturalLogAvx2(in, out, count);
#endif
    // The scalar fallback for the logarithm, used when neither vector form is available.
    for (int i = 0; i < count; ++i)
        out[i] = naturalLog(in[i]);
}
} // namespace expmath

} // namespace vdr
