#pragma once
// The transcendental functions of the chain and the analysis, in forms of their own.
//
// The C library picks a variant of sin, tanh, pow, log10 and the others by processor (with or
// without fused multiply-add), and the variants round differently: a master would then differ in
// its last bits from one machine to the next, and so would a stored hash of one. Everything here
// is built from IEEE additions, multiplications and divisions only (no fused operations), so it
// gives the same bits on every processor. Each agrees with the C library to a few units in the
// last place over the arguments the code uses (phases and normalised frequencies of at most a
// few thousand radians, gains of a few hundred dB).

#include "Exponential.h"

#include <cmath>
#include <cstdint>

namespace vdr
{

constexpr double kPi = 3.14159265358979323846;

namespace expmath
{
constexpr double kLn10 = 2.30258509299404568402;
constexpr double kInverseLn10 = 0.43429448190325182765;
constexpr double kTwoOverPi = 0.63661977236758134308;
// pi / 2 in three parts of 33 bits each, so that n * part is exact for |n| < 2^20.
constexpr double kHalfPi1 = 1.57079632673412561417e+00;
constexpr double kHalfPi2 = 6.07710050630396597660e-11;
constexpr double kHalfPi3 = 2.02226624871116645580e-21;
constexpr double kReductionLimit = 8.0e5; // below 2^19 pi / 2: the three-part reduction is exact enough
constexpr double kTwoPi = 2.0 * kPi;

// Taylor coefficients of sin (-1)^k / (2k + 1)! and cos (-1)^k / (2k)!, k = 1 .. 8: on
// |r| <= pi / 4 the remainders are below 1e-19 of the result.
constexpr double kSineCoefficients[8] = {
    -1.0 / 6.0,        1.0 / 120.0,        -1.0 / 5040.0,          1.0 / 362880.0,
    -1.0 / 39916800.0, 1.0 / 6227020800.0, -1.0 / 1307674368000.0, 1.0 / 355687428096000.0};
constexpr double kCosineCoefficients[8] = {
    -1.0 / 2.0,       1.0 / 24.0,        -1.0 / 720.0,         1.0 / 40320.0,
    -1.0 / 3628800.0, 1.0 / 479001600.0, -1.0 / 87178291200.0, 1.0 / 20922789888000.0};

// sin r and cos r for |r| <= pi / 4.
inline double sineKernel(double r)
{
    const double r2 = r * r;
    double p = kSineCoefficients[7];
    for (int k = 6; k >= 0; --k)
        p = p * r2 + kSineCoefficients[k];
    return r + r * (r2 * p);
}

inline double cosineKernel(double r)
{
    const double r2 = r * r;
    double p = kCosineCoefficients[7];
    for (int k = 6; k >= 1; --k)
        p = p * r2 + kCosineCoefficients[k];
    return (1.0 + r2 * kCosineCoefficients[0]) + (r2 * r2) * p;
}

// x = r + quadrant pi / 2 with |r| <= pi / 4 (a little more for huge x); quadrant in 0 .. 3.
inline double reduceHalfPi(double x, int& quadrant)
{
    if (!(std::fabs(x) < kReductionLimit))
        x = std::fmod(x, kTwoPi); // exact, so still the same bits everywhere
    const double n = (x * kTwoOverPi + kRoundingBias) - kRoundingBias;
    quadrant = static_cast<int>(static_cast<int64_t>(n) & 3);
    return ((x - n * kHalfPi1) - n * kHalfPi2) - n * kHalfPi3;
}

inline double sine(double x)
{
    int quadrant = 0;
    const double r = reduceHalfPi(x, quadrant);
    switch (quadrant)
    {
    case 0:
        return sineKernel(r);
    case 1:
        return cosineKernel(r);
    case 2:
        return -sineKernel(r);
    default:
        return -cosineKernel(r);
    }
}

inline double cosine(double x)
{
    int quadrant = 0;
    const double r = reduceHalfPi(x, quadrant);
    switch (quadrant)
    {
    case 0:
        return cosineKernel(r);
    case 1:
        return -sineKernel(r);
    case 2:
        return -cosineKernel(r);
    default:
        return sineKernel(r);
    }
}

inline double tangent(double x)
{
    int quadrant = 0;
    const double r = reduceHalfPi(x, quadrant);
    const double s = sineKernel(r);
    const double c = cosineKernel(r);
    return (quadrant & 1) == 0 ? s / c : -c / s;
}

// e^x - 1, accurate near 0 as well.
inline double exponentialMinusOne(double x)
{
    double n = 0.0;
    const double minusOne = exponentialOfRemainder(x, n);
    if (n == 0.0) return minusOne;
    const double scale = powerOfTwoExact(n);
    return scale * minusOne + (scale - 1.0);
}

inline double hyperbolicTangent(double x)
{
    const double magnitude = std::fabs(x);
    if (magnitude >= 22.0) return std::copysign(1.0, x); // 1 - tanh(22) is below half a unit of 1
    const double e = exponentialMinusOne(2.0 * magnitude);
    return std::copysign(e / (e + 2.0), x);
}

// ln x for every x: 0 gives -inf, negative or NaN give NaN, subnormals are scaled first.
inline double logarithm(double x)
{
    constexpr double kTwo54 = 18014398509481984.0;
    if (!(x > 0.0)) return x == 0.0 ? -HUGE_VAL : std::nan("");
    if (std::isinf(x)) return x;
    if (x < 2.2250738585072014e-308) return naturalLog(x * kTwo54) - 54.0 * kLn2;
    return naturalLog(x);
}

inline double decimalLog(double x)
{
    return logarithm(x) * kInverseLn10;
}

// a * b as a sum hi + lo that holds the product exactly (Dekker's product, without fused operations).
inline void exactProduct(double a, double b, double& hi, double& lo)
{
    constexpr double kSplitter = 134217729.0; // 2^27 + 1
    hi = a * b;
    const double ta = kSplitter * a;
    const double aHigh = ta - (ta - a);
    const double aLow = a - aHigh;
    const double tb = kSplitter * b;
    const double bHigh = tb - (tb - b);
    const double bLow = b - bHigh;
    lo = ((aHigh * bHigh - hi) + aHigh * bLow + aLow * bHigh) + aLow * bLow;
}

// base^x for base = e^(logHigh + logLow): the exponent's rounding error is carried to the end,
// where e^(hi + lo) = e^hi (1 + lo) to far below a unit in the last place.
inline double exponentialOfProduct(double x, double logHigh, double logLow)
{
    double hi = 0.0;
    double lo = 0.0;
    exactProduct(x, logHigh, hi, lo);
    lo = lo + x * logLow;
    const double e = exponential(hi);
    return e + e * lo;
}

// 10^x and 2^x.
constexpr double kLn10Low = -2.1707562233822494e-16; // ln 10 - kLn10
constexpr double kLn2Tail = 2.3190468138462996e-17;  // ln 2 - kLn2
inline double powerOfTen(double x)
{
    return exponentialOfProduct(x, kLn10, kLn10Low);
}
inline double powerOfTwo(double x)
{
    return exponentialOfProduct(x, kLn2, kLn2Tail);
}
} // namespace expmath

} // namespace vdr
