#pragma once
// The loudness meter's filter states held in registers for a run of samples, for the loops that
// feed one or two meters beside other work per sample. Each gives the bits of processSample.

#include "BiquadPair.h"
#include "LoudnessMeter.h"
#include "Simd.h"

#include <cmath>
#include <cstdint>

#ifdef VDR_SIMD_X86
#include <emmintrin.h>
#endif

namespace vdr
{

// One meter's filter states in registers for a run of samples, left and right side by side
// with the same operations per channel as processSample; store() writes them back. Loops that
// do other work per sample push into a run, so that the work fills the time the filters'
// dependent operations leave idle.
struct LoudnessMeter::Run
{
    LoudnessMeter& meter;
    BiquadPair shelf, highPass;
    double sum;
    int32_t filled;

    explicit Run(LoudnessMeter& m) : meter(m), sum(m.blockSum), filled(m.blockCount)
    {
        shelf.load(m.shelfL, m.shelfR);
        highPass.load(m.highPassL, m.highPassR);
    }

    void push(float left, float right)
    {
        pushFinite(std::isfinite(left) ? static_cast<double>(left) : 0.0,
                   std::isfinite(right) ? static_cast<double>(right) : 0.0);
    }

    // push for a pair already made finite.
    void pushFinite(double xL, double xR)
    {
#ifdef VDR_SIMD_X86
        // Built in a register: a pair written as two doubles and read back as one would stall.
        const __m128d y = highPass.process(shelf.process(_mm_set_pd(xR, xL)));
        const __m128d squares = _mm_mul_pd(y, y);
        sum += _mm_cvtsd_f64(squares) + _mm_cvtsd_f64(_mm_unpackhi_pd(squares, squares));
#else
        double y[2] = {xL, xR};
        shelf.process(y);
        highPass.process(y);
        sum += y[0] * y[0] + y[1] * y[1];
#endif
        if (++filled >= meter.blockLength)
        {
            meter.blockSum = sum;
            meter.blockCount = filled;
            meter.finishBlock();
            sum = meter.blockSum;
            filled = meter.blockCount;
        }
    }

    void store()
    {
        meter.blockSum = sum;
        meter.blockCount = filled;
        shelf.store(meter.shelfL, meter.shelfR);
        highPass.store(meter.highPassL, meter.highPassR);
    }
};

// Two meters (fed the same frames, or each its own), their four filter chains (a left, a
// right, b left, b right) side by side in four-lane vectors with the same operations per
// lane as processSample. The vectors are the compiler's own, so code built for AVX gets one
// instruction where two Runs take two.
struct LoudnessMeter::PairRun
{
    typedef double Lanes __attribute__((vector_size(32)));

    LoudnessMeter& a;
    LoudnessMeter& b;
    Lanes shelfB0, shelfB1, shelfB2, shelfA1, shelfA2, shelfZ1, shelfZ2;
    Lanes highB0, highB1, highB2, highA1, highA2, highZ1, highZ2;
    typedef double Two __attribute__((vector_size(16)));
    Two sums; // a's, b's
    int32_t filledA, filledB;

    PairRun(LoudnessMeter& ma, LoudnessMeter& mb)
        : a(ma), b(mb), sums{ma.blockSum, mb.blockSum}, filledA(ma.blockCount), filledB(mb.blockCount)
    {
        load(a.shelfL, a.shelfR, b.shelfL, b.shelfR, shelfB0, shelfB1, shelfB2, shelfA1, shelfA2, shelfZ1,
             shelfZ2);
        load(a.highPassL, a.highPassR, b.highPassL, b.highPassR, highB0, highB1, highB2, highA1, highA2,
             highZ1, highZ2);
    }

    void push(float left, float right)
    {
        pushFinite(std::isfinite(left) ? static_cast<double>(left) : 0.0,
                   std::isfinite(right) ? static_cast<double>(right) : 0.0);
    }

    void pushFinite(double xL, double xR) { pushFinite(xL, xR, xL, xR); }

    // Meter a fed (aLeft, aRight) and meter b fed (bLeft, bRight): two meters on two signals.
    void push(float aLeft, float aRight, float bLeft, float bRight)
    {
        pushFinite(std::isfinite(aLeft) ? static_cast<double>(aLeft) : 0.0,
                   std::isfinite(aRight) ? static_cast<double>(aRight) : 0.0,
                   std::isfinite(bLeft) ? static_cast<double>(bLeft) : 0.0,
                   std::isfinite(bRight) ? static_cast<double>(bRight) : 0.0);
    }

    void pushFinite(double aL, double aR, double bL, double bR)
    {
        const Lanes x = {aL, aR, bL, bR};
        const Lanes s = shelfB0 * x + shelfZ1;
        shelfZ1 = (shelfB1 * x - shelfA1 * s) + shelfZ2;
        shelfZ2 = shelfB2 * x - shelfA2 * s;
        const Lanes y = highB0 * s + highZ1;
        highZ1 = (highB1 * s - highA1 * y) + highZ2;
        highZ2 = highB2 * s - highA2 * y;
        const Lanes squares = y * y;
        // sumA + (squares[0] + squares[1]) and sumB + (squares[2] + squares[3]) side by side.
        sums +=
            __builtin_shufflevector(squares, squares, 0, 2) + __builtin_shufflevector(squares, squares, 1, 3);
        if (++filledA >= a.blockLength) finish(a, sums, 0, filledA);
        if (++filledB >= b.blockLength) finish(b, sums, 1, filledB);
    }

    void store()
    {
        unpack(shelfZ1, shelfZ2, a.shelfL, a.shelfR, b.shelfL, b.shelfR);
        unpack(highZ1, highZ2, a.highPassL, a.highPassR, b.highPassL, b.highPassR);
        a.blockSum = sums[0];
        a.blockCount = filledA;
        b.blockSum = sums[1];
        b.blockCount = filledB;
    }

  private:
    static void load(const Biquad& w, const Biquad& x, const Biquad& y, const Biquad& z, Lanes& b0, Lanes& b1,
                     Lanes& b2, Lanes& a1, Lanes& a2, Lanes& z1, Lanes& z2)
    {
        b0 = Lanes{w.b0, x.b0, y.b0, z.b0};
        b1 = Lanes{w.b1, x.b1, y.b1, z.b1};
        b2 = Lanes{w.b2, x.b2, y.b2, z.b2};
        a1 = Lanes{w.a1, x.a1, y.a1, z.a1};
        a2 = Lanes{w.a2, x.a2, y.a2, z.a2};
        z1 = Lanes{w.z1, x.z1, y.z1, z.z1};
        z2 = Lanes{w.z2, x.z2, y.z2, z.z2};
    }
    static void unpack(const Lanes& z1, const Lanes& z2, Biquad& w, Biquad& x, Biquad& y, Biquad& z)
    {
        w.z1 = z1[0], x.z1 = z1[1], y.z1 = z1[2], z.z1 = z1[3];
        w.z2 = z2[0], x.z2 = z2[1], y.z2 = z2[2], z.z2 = z2[3];
    }
    static void finish(LoudnessMeter& m, Two& sums, int lane, int32_t& filled)
    {
        m.blockSum = sums[lane];
        m.blockCount = filled;
        m.finishBlock();
        sums[lane] = m.blockSum;
        filled = m.blockCount;
    }
};

} // namespace vdr
