#pragma once
// The offline job behind "MASTER": measures the recorded song, derives every automatic setting of
// the chain from the measures and the settings snapshot, and solves the output gain over renders
// of the chain until the master meets the target loudness.

#include "AnalysisRecords.h"
#include "MasteringRules.h"
#include "SongRecording.h"
#include "Tuning.h"

#include <atomic>
#include <functional>

namespace vdr
{

// Called on the analysing thread with the job's progress, 0..1.
using AnalysisProgress = std::function<void(double)>;

// Runs the whole analysis on the recording's first frameCount() frames (read once). cancel may be
// null; when it is set (it is checked at every 4096-frame block of every pass) the job stops at
// once and returns valid false. A job that cannot get its memory returns valid false as well.
// failure says why a result is not valid: outOfMemory whenever an allocation of the job failed.
// Progress: 0.1 raw pass, 0.3 pre-stage pass, 0.4 settings, 0.5 peak reference, 0.7 render,
// 0.7 + 0.04 i after solve render i, 1.0 done.
MasterResult analyseSong(const SongRecording& recording, const MasterSettings& settings,
                         const std::atomic<bool>* cancel, const AnalysisProgress& progress);

// The same with the chain's tuning given by the caller (the processor's worker hands its own to
// every job); the form above runs the product's default tuning.
MasterResult analyseSong(const SongRecording& recording, const MasterSettings& settings, const Tuning& tuning,
                         const std::atomic<bool>* cancel, const AnalysisProgress& progress);

// Short work the calling thread does at every checkpoint of the jobs it runs (before each
// 4096-frame block of every pass, where the cancel flag is read) for as long as the guard lives:
// the processor's worker serves its schedule there while a long analysis runs. The work must not
// touch what the job reads; it is not called from inside itself. Guards nest.
class CheckpointWork
{
  public:
    explicit CheckpointWork(const std::function<void()>& work);
    ~CheckpointWork();
    CheckpointWork(const CheckpointWork&) = delete;
    CheckpointWork& operator=(const CheckpointWork&) = delete;

  private:
    const std::function<void()>* previous;
};

// --- rules of the job, exposed for their tests ------------------------------------------------

// The gain for the next output-stage render: a secant step from the previous render (slope
// clamped to 0.08..1, 1 without a usable previous render), at most 12 dB up, unlimited down.
double nextOutputGain(double gainDb, double outLufs, double targetLufs, bool hasPrevious,
                      double previousGainDb, double previousLufs);

// True when a render at gainDb, raised from the previous render's gain, came out louder by less
// than the least slope the secant step trusts (0.08 LU per dB), and the raise was either 1 dB or
// more or bought less than the solve's tolerance (0.03 LU): the output limiter takes nearly all
// of it, and further raises would only limit deeper (tens of dB) for a few tenths of a LU. Smaller
// raises buying more than the tolerance go on: near the target a step is small and its loudness
// noisy.
bool raiseBoughtTooLittle(double gainDb, double outLufs, double previousGainDb, double previousLufs);

// What the older output stage changes between its outer passes.
struct OldStageState
{
    bool clip = true;                // soft clipper allowed (MasterParams clip)
    bool clipSwitchedBackOn = false; // the clipper was turned off and on again already
    double drive = 0.0;              // mD, dB
    bool autoDrive = false;          // the drive is still below the density
};

// Decides after a solve whose output limiter reduced by limGr dB: true when the state was changed
// for another pass, false when the job should finish.
bool oldStageNextPass(OldStageState& state, double limGr, double density);

} // namespace vdr
