#pragma once
// Loudness after ITU-R BS.1770 with the EBU R128 gates: K-weighting designed for any rate,
// 100-ms blocks, momentary (400 ms) and short-term (3 s) loudness and a gating histogram for the
// integrated loudness. One fixed-size object, no heap: it can live on a worker's stack or inside
// the processor and be fed on the audio thread.

#include "Filters.h"

#include <cmath>
#include <cstdint>

struct LoudnessMeter
{
    static constexpr int kRingBlocks = 30;       // 30 x 100 ms = the 3-s short-term window
    static constexpr int kMomentaryBlocks = 4;   // 4 x 100 ms = the 400-ms gating block
    static constexpr int kHistogramBins = 3751;  // 0.02-LU bins from -70 LUFS, the last open-ended
    static constexpr double kGateLufs = -70.0;   // absolute gate, LUFS
    static constexpr double kBinWidthLu = 0.02;  // LU
    static constexpr double kRelativeGateLu = 10.0;
    static constexpr double kOffsetDb = -0.691;  // BS.1770 loudness offset, dB
    static constexpr double kEnergyFloor = 1e-30;

    double sampleRate = 48000.0;            // Hz
    Biquad shelfL, shelfR;                  // K-weighting stage 1 (high shelf)
    Biquad highPassL, highPassR;            // K-weighting stage 2 (high-pass, unnormalised b)
    int32_t blockLength = 4800;             // samples per 100-ms block
    int32_t blockCount = 0;                 // samples in the current block
    double blockSum = 0.0;                  // sum of yL^2 + yR^2 over the current block
    double blocks[kRingBlocks] = {};        // ring of the newest block mean squares
    int32_t blockPos = 0;                   // next write position in blocks
    int32_t blocksFilled = 0;               // valid entries in blocks, at most kRingBlocks
    double histCount[kHistogramBins] = {};  // 400-ms blocks per bin
    double histEnergy[kHistogramBins] = {}; // sum of those blocks' mean squares per bin
    double momentary = -200.0;              // LUFS; -200 = not yet measured
    double shortTerm = -200.0;              // LUFS; -200 = not yet measured

    // Designs the K-weighting for fs and clears every measurement. reset(sampleRate) is also the
    // clear that keeps the rate.
    void reset(double fs);

    // Feeds one stereo sample (full scale 1.0).
    void processSample(float left, float right)
    {
        // A NaN or infinity would lock the filter states for good; it enters as silence instead.
        const double xL = std::isfinite(left) ? static_cast<double>(left) : 0.0;
        const double xR = std::isfinite(right) ? static_cast<double>(right) : 0.0;
        const double yL = highPassL.process(shelfL.process(xL));
        const double yR = highPassR.process(shelfR.process(xR));
        blockSum += yL * yL + yR * yR;
        if (++blockCount >= blockLength) finishBlock();
    }

    // The same as processSample on each of count pairs in order, with the filter states held in
    // registers for the call.
    void processBlock(const float* left, const float* right, int count);
    // a.processBlock(aLeft, aRight, count) and b.processBlock(bLeft, bRight, count) in one loop: each
    // meter's filters are one long chain of dependent operations, so two meters side by side cost
    // hardly more than one.
    static void processBlocks(LoudnessMeter& a, const float* aLeft, const float* aRight, LoudnessMeter& b,
                              const float* bLeft, const float* bRight, int count);

    // One meter's filter states in registers for a run of samples, left and right side by side
    // with the same operations per channel as processSample; store() writes them back. Loops that
    // do other work per sample push into a run, so that the work fills the time the filters'
    // dependent operations leave idle.
    struct Run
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
#if defined(__SSE2__) || defined(_M_X64)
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
    struct PairRun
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
            load(a.shelfL, a.shelfR, b.shelfL, b.shelfR, shelfB0, shelfB1, shelfB2, shelfA1, shelfA2, shelfZ1, shelfZ2);
            load(a.highPassL, a.highPassR, b.highPassL, b.highPassR, highB0, highB1, highB2, highA1, highA2, highZ1,
                 highZ2);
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
            sums += __builtin_shufflevector(squares, squares, 0, 2) + __builtin_shufflevector(squares, squares, 1, 3);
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

    // Gated integrated loudness in LUFS of everything fed since the last reset; -200 when no
    // 400-ms block passed the absolute gate.
    double integratedLoudness() const;

private:
    void finishBlock();
};
