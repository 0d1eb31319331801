// The loudness meter's block forms: one meter's run, and two meters' runs side by side, where the
// processor has AVX in one four-lane register.
#include "LoudnessMeter.h"
#include "MeterRuns.h"
#include "Simd.h"

namespace vdr
{

void LoudnessMeter::processBlock(const float* left, const float* right, int count)
{
    Run run(*this);
    for (int i = 0; i < count; ++i)
        run.push(left[i], right[i]);
    run.store();
}

namespace
{
// Both meters' four chains in one four-lane register.
VDR_SIMD_TARGET("avx")
__attribute__((flatten)) void processPairAvx(LoudnessMeter& a, const float* aLeft, const float* aRight,
                                             LoudnessMeter& b, const float* bLeft, const float* bRight,
                                             int count)
{
    LoudnessMeter::PairRun run(a, b);
    for (int i = 0; i < count; ++i)
        run.push(aLeft[i], aRight[i], bLeft[i], bRight[i]);
    run.store();
}
} // namespace

void LoudnessMeter::processBlocks(LoudnessMeter& a, const float* aLeft, const float* aRight, LoudnessMeter& b,
                                  const float* bLeft, const float* bRight, int count)
{
    if (simd::atLeast(simd::Level::avx)) return processPairAvx(a, aLeft, aRight, b, bLeft, bRight, count);
    Run runA(a), runB(b);
    for (int i = 0; i < count; ++i)
    {
        runA.push(aLeft[i], aRight[i]);
        runB.push(bLeft[i], bRight[i]);
    }
    runA.store();
    runB.store();
}

} // namespace vdr
