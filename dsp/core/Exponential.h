#pragma once
// exp and log for the decibel conversions that run per sample (limiters, compressors, glue).
//
// The C library's versions are calls that cannot be vectorised, and a vector version of its own
// would round differently from the scalar one. These are plain polynomial evaluations (no fused
// multiply-add, every step an IEEE operation), so the scalar forms here and the four- and
// eight-lane forms in ExpLogKernels.cpp give the same bits for the same input: a block path may
// convert a whole block at once and still match the sample-by-sample path exactly. Both agree with
// std::exp and std::log to within two units in the last place.

#include <cstdint>
#include <cstring>

namespace vdr
{

namespace expmath
{
constexpr double kLog2e = 1.44269504088896340736;
// ln 2 split so that n * kLn2High is exact for |n| < 2^11.
constexpr double kLn2High = 6.93145751953125e-1;
constexpr double kLn2Low = 1.42860682030941723212e-6;
constexpr double kLn2 = 0.69314718055994530942;
constexpr double kSqrt2 = 1.41421356237309504880;
constexpr double kExpLowest = -708.0;                // below, the result would be subnormal: 0 is returned
constexpr double kExpHighest = 709.0;                // above, it would overflow: the clamp keeps it finite
constexpr double kRoundingBias = 6755399441055744.0; // 1.5 * 2^52: adding it rounds to an integer
constexpr double kExponentBias = 4503599627371519.0; // 2^52 + 1023

// Taylor coefficients 1/k!, k = 2 .. 13: on |r| <= ln2 / 2 the series' remainder is far below
// half a unit in the last place.
constexpr double kExpCoefficients[12] = {
    1.0 / 2.0,     1.0 / 6.0,      1.0 / 24.0,      1.0 / 120.0,      1.0 / 720.0,       1.0 / 5040.0,
    1.0 / 40320.0, 1.0 / 362880.0, 1.0 / 3628800.0, 1.0 / 39916800.0, 1.0 / 479001600.0, 1.0 / 6227020800.0};

// Coefficients 1/(2k + 1), k = 1 .. 10, of the series 2 atanh(s) = 2 (s + s^3/3 + s^5/5 + ...).
constexpr double kLogCoefficients[10] = {1.0 / 3.0,  1.0 / 5.0,  1.0 / 7.0,  1.0 / 9.0,  1.0 / 11.0,
                                         1.0 / 13.0, 1.0 / 15.0, 1.0 / 17.0, 1.0 / 19.0, 1.0 / 21.0};

inline uint64_t bitsOf(double x)
{
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline double fromBits(uint64_t b)
{
    double x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// The orderings of the vector min and max instructions, which return the second operand when
// either is NaN.
inline double lanesMax(double a, double b)
{
    return a > b ? a : b;
}
inline double lanesMin(double a, double b)
{
    return a < b ? a : b;
}

// x (clamped to the finite range) split as n ln2 + r with |r| <= ln2 / 2: returns e^r - 1 and
// sets n.
inline double exponentialOfRemainder(double x, double& n)
{
    const double clamped = lanesMin(lanesMax(x, kExpLowest), kExpHighest);
    // Round x / ln2 to the nearest integer n (ties to even, like the vector rounding).
    n = (clamped * kLog2e + kRoundingBias) - kRoundingBias;
    const double r = (clamped - n * kLn2High) - n * kLn2Low;
    double p = kExpCoefficients[11];
    for (int k = 10; k >= 0; --k)
        p = p * r + kExpCoefficients[k];
    return (p * r + 1.0) * r;
}

// 2^n for an integer n in the exponent's range, from its exponent bits.
inline double powerOfTwoExact(double n)
{
    return fromBits(bitsOf(n + kExponentBias) << 52);
}

// e^x. Below -708 (where the result is under 3e-308) it returns 0; 0 gives exactly 1.
inline double exponential(double x)
{
    double n = 0.0;
    const double p = exponentialOfRemainder(x, n) + 1.0;
    const double result = p * powerOfTwoExact(n);
    return x < kExpLowest ? 0.0 : result;
}

// ln x for positive, finite, normal x.
inline double naturalLog(double x)
{
    const uint64_t bits = bitsOf(x);
    // x = m 2^e with m in [1, 2), then folded into [sqrt(1/2), sqrt(2)).
    double e = static_cast<double>(static_cast<int64_t>(bits >> 52) - 1023);
    double m = fromBits((bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull);
    if (m > kSqrt2)
    {
        m = m * 0.5;
        e = e + 1.0;
    }
    const double f = m - 1.0;
    const double s = f / (f + 2.0);
    const double s2 = s * s;
    double p = kLogCoefficients[9];
    for (int k = 8; k >= 0; --k)
        p = p * s2 + kLogCoefficients[k];
    const double logM = 2.0 * s + (2.0 * s) * (s2 * p);
    return e * kLn2High + (e * kLn2Low + logM);
}

// out[i] = exponential(in[i]) and out[i] = naturalLog(in[i]) for a block, four at a time where
// the processor can; in and out may be the same array.
void exponentialBlock(const double* in, double* out, int count);
void naturalLogBlock(const double* in, double* out, int count);
} // namespace expmath

} // namespace vdr
