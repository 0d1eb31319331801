// The tape mode's block form: both channels in the two lanes of one SSE2 register (the baseline
// on x86-64) per section, stage by stage over a chunk, beside its scalar form, processSample
// frame by frame: the same bits.
#include "BiquadPair.h"
#include "CharacterStage.h"
#include "Common.h"
#include "Maths.h"
#include "Simd.h"

#include <algorithm>

#ifdef VDR_SIMD_X86
#include <emmintrin.h>
#endif

namespace vdr
{

#ifdef VDR_SIMD_X86
void CharacterStage::processTapeBlock(double* frames, int count)
{
    // Both channels sit in the two lanes of one register pair per section, and the block runs
    // stage by stage: per lane and per frame the operations of processSample in its order, so the
    // bits are the same. Everything up to the low-band detector is independent of the tape level;
    // the level only steers the bend and the EQ, and changes every 32 frames from the detector
    // alone, so the EQ runs in stretches of constant design between the redesigns.
    constexpr int kChunk = 128;
    CharacterChannel& cl = channel[0];
    CharacterChannel& cr = channel[1];
    // pre-emphasis | de-emphasis, four tone sections | detector | five EQ sections
    std::array<BiquadPair, 1> pre;
    std::array<BiquadPair, 5> body;
    std::array<BiquadPair, 1> detector;
    std::array<BiquadPair, 5> eq;
    pre[0].load(cl.tapePreEmphasis, cr.tapePreEmphasis);
    body[0].load(cl.tapeDeEmphasis, cr.tapeDeEmphasis);
    for (std::size_t i = 0; i < 4; ++i)
        body[i + 1].load(cl.tapeTone[i], cr.tapeTone[i]);
    detector[0].load(cl.tapeDetector, cr.tapeDetector);
    for (std::size_t i = 0; i < eq.size(); ++i)
        eq[i].load(cl.tapeEq[i], cr.tapeEq[i]);
    const __m128d drive = _mm_set1_pd(kTapeDrive);
    alignas(16) double low[2 * kChunk];

    for (int start = 0; start < count; start += kChunk)
    {
        const int m = std::min(kChunk, count - start);
        double* block = frames + 2 * start;

        processCascade(pre.data(), 1, block, m);
        for (int i = 0; i < 2 * m; ++i)
            block[i] = kTapeDrive * block[i];
        for (int i = 0; i < 2 * m; ++i)
            block[i] = expmath::hyperbolicTangent(block[i]);
        for (int k = 0; k < m; ++k)
            _mm_storeu_pd(block + 2 * k, _mm_div_pd(_mm_loadu_pd(block + 2 * k), drive));
        processCascade(body.data(), static_cast<int>(body.size()), block, m);
        std::copy(block, block + 2 * m, low);
        processCascade(detector.data(), 1, low, m);

        int stretch = 0; // first frame of the EQ's current design
        for (int k = 0; k < m; ++k)
        {
            // The level is taken at the start of the frame so that this frame already uses the new EQ.
            if (++tapeCounter == kTapeUpdateSamples)
            {
                processCascade(eq.data(), static_cast<int>(eq.size()), block + 2 * stretch, k - stretch);
                stretch = k;
                tapeCounter = 0;
                stepTapeLevel();
                for (std::size_t i = 0; i < eq.size(); ++i)
                    eq[i].store(cl.tapeEq[i], cr.tapeEq[i]);
                updateTapeFilters(tapeLevel);
                for (std::size_t i = 0; i < eq.size(); ++i)
                    eq[i].load(cl.tapeEq[i], cr.tapeEq[i]);
            }
            const double bend = tapeBend();
            const double lowL = low[2 * k], lowR = low[2 * k + 1];
            const double lowEnergy = (0.0 + lowL * lowL) + lowR * lowR;
            block[2 * k] = block[2 * k] - bend * (lowL * lowL * lowL);
            block[2 * k + 1] = block[2 * k + 1] - bend * (lowR * lowR * lowR);
            const double meanSquare = lowEnergy / 2.0;
            tapeEnv += (meanSquare - tapeEnv) * (meanSquare > tapeEnv ? tapeAttack : tapeRelease);
        }
        processCascade(eq.data(), static_cast<int>(eq.size()), block + 2 * stretch, m - stretch);

        plainDelayBlock(block, m);
    }

    pre[0].store(cl.tapePreEmphasis, cr.tapePreEmphasis);
    body[0].store(cl.tapeDeEmphasis, cr.tapeDeEmphasis);
    for (std::size_t i = 0; i < 4; ++i)
        body[i + 1].store(cl.tapeTone[i], cr.tapeTone[i]);
    detector[0].store(cl.tapeDetector, cr.tapeDetector);
    for (std::size_t i = 0; i < eq.size(); ++i)
        eq[i].store(cl.tapeEq[i], cr.tapeEq[i]);
}
#else
void CharacterStage::processTapeBlock(double* frames, int count)
{
    for (int k = 0; k < count; ++k)
        processSample(frames[2 * k], frames[2 * k + 1]);
}
#endif

} // namespace vdr
