#pragma once
// What follows from the settings alone out of a stored result, without rendering: the rules of
// the full analysis applied to the stored measures, the output gain moved by the change of target.
// The processor's worker runs it first after a change in the master state (and alone when there
// is no recording to analyse, as after a restore), so the change is heard before the full
// analysis refines it.

#include "AnalysisRecords.h"

namespace vdr
{

// stored is a measured result (a full analysis's, or a restored one), never another quick result,
// and came from the settings kept; now are the settings to follow. sampleRate is the rate the
// equaliser is designed for; oldOutput selects the older output stage (the tuning's oldOut).
// The result claims a loudness only where the stored one measured it: a louder output against a
// limiter that already worked, or peaks pushed further over the ceiling than the stored render
// measured, is marked tooLoud and shows none.
MasterResult quickReevaluation(const MasterResult& stored, const MasterSettings& now,
                               const MasterSettings& kept, double sampleRate, bool oldOutput);

} // namespace vdr
