#pragma once
// Moves the width, the glue amount and the drive of the solve towards a reference song by
// rendering the loudest stretch (at most 20 s) of the recording and comparing its measures with
// the reference's. Each matched value is blended from the user's own setting by the match amount.

#include "AnalysisRecords.h"
#include "MasterParams.h"
#include "SongMeasures.h"
#include "SongRecording.h"
#include "Tuning.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace vdr
{

// Renders the section with settings (whose thr and outGain it overwrites) at a drive in dB and the
// outcome's target, and returns the render's measures.
using ProbeRender = std::function<SongMeasures(MasterParams& settings, double drive)>;

// Writes mW, mG and mD of outcome from at most seven probe renders of the loudest section of the
// recording; reads mT. A set cancel flag or a render without valid measures ends the matching
// where it is. Returns the number of renders made, or -1 when the memory for the section or a
// render could not be had (the outcome may then be half matched).
// The renders' chains are prepared with the job's tuning.
int matchReference(const SongRecording& recording, const MasterParams& params, const Tuning& tuning,
                   const MasterSettings& settings, MatchOutcome& outcome, const std::atomic<bool>* cancel);

// The matching rules over any probe render; matchReference gives it the section's renders.
int matchFromRenders(const MasterParams& params, const MasterSettings& settings, MatchOutcome& outcome,
                     const std::atomic<bool>* cancel, const ProbeRender& render);

// Start block of the run of runBlocks consecutive blocks with the largest energy sum; the earliest
// run wins ties, and 0 when there are fewer blocks than runBlocks.
std::size_t loudestRun(const std::vector<double>& blockEnergies, std::size_t runBlocks);

// First frame of the section that matchReference renders: the loudest run of whole seconds,
// moved back when needed so that the section ends inside the recording. frames is the length read
// once by the caller; a set cancel flag (checked at every block) gives 0.
uint64_t loudestSectionStart(const SongRecording& recording, uint64_t frames,
                             const std::atomic<bool>* cancel = nullptr);

// The side gain factor that gives the render the reference's width, blended by match; false when
// either width is 1 % or less (nothing to match).
bool matchedWidth(double referenceWidth, double renderWidth, double settingsWidth, double match, double& mW);

// The glue amount that moves the render's pump towards the reference's, blended by match; false
// when the reference's crest is 4 dB or more above the render's.
bool matchedGlue(double referenceCrest, double referencePump, double renderCrest, double renderPump,
                 bool glueOn, double match, double& mG);

} // namespace vdr
