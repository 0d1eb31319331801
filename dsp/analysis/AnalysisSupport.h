#pragma once
// Pieces shared by the offline analysis jobs (analyseSong, renderAndAnalyse, matchReference,
// findLowResonances): the block length of every pass, the cancel test, the construction of a
// pass's private chain and the output-stage render. The big DSP objects live on the heap: a worker thread's
// stack may be small and a SongAnalyzer or LoudnessMeter is tens of kilobytes.

#include "Common.h"
#include "MasterChain.h"
#include "MasterParams.h"
#include "OutputStage.h"
#include "SongMeasures.h"
#include "SongRecording.h"
#include "Tuning.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vdr
{

struct LoudnessMeter;

namespace analysis
{
// Frames per block of every pass; each block is also a cancel checkpoint.
constexpr int kBlockFrames = 4096;

// The checkpoints this thread has passed, and how many of them found the flag raised. A pass has
// one per block, so the count is the work a job did; the tests read it to show that every pass
// checks at every block and that the first checkpoint that sees the flag ends the job.
struct CancelCheckpoints
{
    std::uint64_t passed = 0;
    std::uint64_t raised = 0;
};
inline thread_local CancelCheckpoints cancelCheckpoints;

// What this thread does at each of its checkpoints while a CheckpointWork guard lives (Analysis.h);
// nothing by default.
inline thread_local const std::function<void()>* checkpointWork = nullptr;

inline bool cancelled(const std::atomic<bool>* flag)
{
    if (const std::function<void()>* work = checkpointWork)
    {
        // Never again from inside the work; should it throw, the job goes on without it.
        checkpointWork = nullptr;
        (*work)();
        checkpointWork = work;
    }
    const bool raised = flag != nullptr && flag->load();
    ++cancelCheckpoints.passed;
    if (raised) ++cancelCheckpoints.raised;
    return raised;
}

// A chain for one pass: prepared for fs with the job's tuning and configured with the gains snapped
// to their targets, for good.
inline std::unique_ptr<MasterChain> makeChain(double fs, const Tuning& tuning, const MasterParams& params)
{
    auto chain = std::make_unique<MasterChain>();
    chain->prepare(fs, tuning);
    chain->setParams(params, true);
    chain->fixParameters();
    return chain;
}

// The output stage alone over a stored render of the chain up to it, prepared and configured as
// the chain's own would be, at the chain's output gain (params.outGain). The song analysis's gain
// solve and the reference probe render both run their renders through it.
class OutputStageRender
{
  public:
    OutputStageRender(double fs, const Tuning& tuning, const MasterParams& params)
        : stage(std::make_unique<OutputStage>()), frames(2 * static_cast<std::size_t>(kBlockFrames)),
          gain(dbToGain(params.outGain))
    {
        stage->prepare(fs, tuning);
        stage->setParams(params, tuning);
    }

    // One block of count <= kBlockFrames frames of a render stored in the recording's 16-bit
    // encoding, interleaved (left, right); the stage's output leaves through left and right.
    void processBlock(const int16_t* interleaved, int count, float* left, float* right)
    {
        double* f = frames.data();
        for (int i = 0; i < 2 * count; ++i)
            f[i] = static_cast<double>(decodeRecordingSample(interleaved[i])) * gain;
        runStage(count, left, right);
    }

    // The same for a render stored as floats; inLeft and inRight may be left and right.
    void processBlock(const float* inLeft, const float* inRight, int count, float* left, float* right)
    {
        double* f = frames.data();
        for (int i = 0; i < count; ++i)
        {
            f[2 * i] = static_cast<double>(inLeft[i]) * gain;
            f[2 * i + 1] = static_cast<double>(inRight[i]) * gain;
        }
        runStage(count, left, right);
    }

    OutputStage& outputStage() { return *stage; }

  private:
    std::unique_ptr<OutputStage> stage;
    std::vector<double> frames; // the block, interleaved left, right
    double gain;

    void runStage(int count, float* left, float* right)
    {
        double* f = frames.data();
        stage->processBlock(f, count);
        for (int i = 0; i < count; ++i)
        {
            left[i] = static_cast<float>(f[2 * i]);
            right[i] = static_cast<float>(f[2 * i + 1]);
        }
    }
};

// Follows the largest max(|L|, |R|) of consecutive 10-ms windows; windows run on across blocks
// and an unfinished last window is dropped.
struct WindowPeaks
{
    static constexpr double kFloor = 1e-6; // peaks at or below are not collected

    long long windowLength = 1;
    long long fill = 0;
    float peak = 0.0f;

    explicit WindowPeaks(long long length) : windowLength(length < 1 ? 1 : length) {}

    template <typename Collect> void push(float left, float right, Collect&& collect)
    {
        const float m = std::max(std::fabs(left), std::fabs(right));
        if (m > peak) peak = m;
        if (++fill >= windowLength)
        {
            if (peak > kFloor) collect(static_cast<double>(peak));
            peak = 0.0f;
            fill = 0;
        }
    }
};
// The render pass's measures of count frames when the pass also gives the peak reference's: the
// render (left, right) into meter and, in the recording's 16-bit encoding, into out; the
// pre-stage (preLeft, preRight) into preMeter and its window peaks into peaks. Both meters'
// filters run side by side in one loop. Returns out moved past the frames.
int16_t* measureRenderAndPreStage(LoudnessMeter& meter, LoudnessMeter& preMeter, WindowPeaks& windows,
                                  std::vector<double>& peaks, const float* left, const float* right,
                                  const float* preLeft, const float* preRight, int count, int16_t* out);

// renderAndAnalyse without its guards: throws std::bad_alloc when the render's memory cannot be
// had, so that a caller can tell that from a passage too quiet to measure.
SongMeasures renderPassage(const std::vector<float>& left, const std::vector<float>& right, double sampleRate,
                           const Tuning& tuning, MasterParams& params, double drive, double target,
                           const std::atomic<bool>* cancel);
} // namespace analysis

} // namespace vdr
