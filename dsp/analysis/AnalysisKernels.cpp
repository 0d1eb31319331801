// The render pass's loop over the render and its pre-stage, built once more for AVX, where the two
// meters' four filter chains are one four-lane register; the same operations, the same bits.
#include "AnalysisSupport.h"
#include "LoudnessMeter.h"
#include "MeterRuns.h"
#include "Simd.h"
#include "SongRecording.h"

namespace vdr
{

namespace analysis
{
namespace
{
// The render's meter and the pre-stage's side by side, the pre-stage's window peaks and the
// render's encoding in the same loop, beside the meters' filter chains.
inline int16_t* measureWith(LoudnessMeter& meter, LoudnessMeter& preMeter, WindowPeaks& windows,
                            std::vector<double>& peaks, const float* left, const float* right,
                            const float* preLeft, const float* preRight, int count, int16_t* out)
{
    LoudnessMeter::PairRun run(meter, preMeter);
    for (int i = 0; i < count; ++i)
    {
        run.push(left[i], right[i], preLeft[i], preRight[i]);
        windows.push(preLeft[i], preRight[i], [&](double peak) { peaks.push_back(peak); });
        *out++ = encodeRecordingSample(left[i]);
        *out++ = encodeRecordingSample(right[i]);
    }
    run.store();
    return out;
}

VDR_SIMD_TARGET("avx")
__attribute__((flatten)) int16_t* measureAvx(LoudnessMeter& meter, LoudnessMeter& preMeter,
                                             WindowPeaks& windows, std::vector<double>& peaks,
                                             const float* left, const float* right, const float* preLeft,
                                             const float* preRight, int count, int16_t* out)
{
    return measureWith(meter, preMeter, windows, peaks, left, right, preLeft, preRight, count, out);
}
} // namespace

int16_t* measureRenderAndPreStage(LoudnessMeter& meter, LoudnessMeter& preMeter, WindowPeaks& windows,
                                  std::vector<double>& peaks, const float* left, const float* right,
                                  const float* preLeft, const float* preRight, int count, int16_t* out)
{
    if (simd::atLeast(simd::Level::avx))
        return measureAvx(meter, preMeter, windows, peaks, left, right, preLeft, preRight, count, out);
    return measureWith(meter, preMeter, windows, peaks, left, right, preLeft, preRight, count, out);
}
} // namespace analysis

} // namespace vdr
