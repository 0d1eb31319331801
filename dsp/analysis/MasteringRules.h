#pragma once
// The settings-to-chain rules that the full analysis and the quick re-evaluation share: their
// constants in one place, and the rules that both apply to the stored measures.

#include "AnalysisRecords.h"
#include "MasterParams.h"
#include "SongMeasures.h"

#include <array>
#include <cstdint>

namespace vdr
{

namespace rules
{
constexpr double kGlueOnAmount = 0.5;       // glue amount of the switch, before the peak-spread rule
constexpr double kGlueFloorAmount = 0.15;   // least glue left by a small peak spread
constexpr double kMinMatch = 0.001;         // a smaller match amount matches nothing
constexpr double kPhaseMatch = 0.5;         // match amount from which the rotator follows the reference
constexpr double kMinDriveDb = 0.05;        // at or below, the dynamics limiter is off
constexpr double kLevelTargetAboveLu = 2.0; // default output stage's pre-compressor over the target
constexpr double kNoLoudSectionDb = -150.0; // a loudest section below this was never measured
} // namespace rules

// Length rule: a recording is mastered when it holds more than kMinRecordingSeconds, that is more
// frames than minRecordingFrames at its rate (Hz). "MASTER", the worker, the editor's MASTER
// button and the command wait for (or refuse) a recording by it alone. analyseSong itself measures
// one of minRecordingFrames too, and refuses only a shorter one.
constexpr double kMinRecordingSeconds = 3.0;
inline uint64_t minRecordingFrames(double sampleRate)
{
    return static_cast<uint64_t>(kMinRecordingSeconds * sampleRate);
}
inline bool longEnoughToMaster(uint64_t frames, double sampleRate)
{
    return sampleRate > 0.0 && frames > minRecordingFrames(sampleRate);
}

// Glue rule's start: the glue switch's amount.
inline double glueSwitchAmount(bool glueOn)
{
    return glueOn ? rules::kGlueOnAmount : 0.0;
}

// Matching rule: the stored reference is followed at all (reference on, its measures valid, a
// match amount above kMinMatch).
bool matchingOn(const MasterSettings& settings);

// Phase rule: the phase rotator follows the reference (matching on, phase matching asked for and
// a match amount of at least kPhaseMatch).
bool phaseFollowsReference(const MasterSettings& settings);

// The rules' decisions on the settings and the pre-stage measures, before reference matching.
struct RuleDecisions
{
    MatchOutcome outcome;   // drive, glue amount, width, target and phase rotator
    bool autoDrive = false; // the headroom rule cut the drive below the density
};

// Both jobs' settings rules: the outcome starts from the settings (the density as drive, the
// glue switch's amount, the width, the target, the phase rule); then, where the measures are valid,
// their loudest section was measured and the density is not matched to the reference, the
// headroom rule sets the drive and the glue rule the glue amount. With measures not (yet) valid
// (a default SongMeasures) the result is the outcome's start.
RuleDecisions decideRules(const MasterSettings& settings, const SongMeasures& inm);

// The chain settings that follow from the settings and the decisions: tone, width, character,
// ceiling, sag, character mode, noise, glue, phase rotator and, from the pre-stage spectrum when
// one was measured (spectrum not null), the automatic EQ's gains, designed for sampleRate and
// matched to the reference's balance where that is followed. Gains, drive threshold, resonance
// bands and output stage are left as they are.
void followSettings(MasterParams& params, const MasterSettings& settings, const MatchOutcome& decisions,
                    double sampleRate, const std::array<double, 10>* spectrum);

// Drive rule: the dynamics limiter's threshold drive dB under the peak reference, off for a drive
// of kMinDriveDb or less.
double driveThreshold(double peakReferenceDb, double drive);

// The default output stage (the tuning's oldOut unset): it has its own loudness pre-compressor,
// kLevelTargetAboveLu over the target, and no use for the drive, the dynamics limiter, the
// resonance EQ or the clipper. Sets those in params and clears drive and autoDrive.
void useDefaultOutputStage(MasterParams& params, double target, double& drive, bool& autoDrive);

// Headroom rule (decideRules applies it): the drive that the loudest section needs to fit under the ceiling
// at the target, at most the density. Writes drive and returns true when that cuts the density by more than
// 0.1 dB; otherwise drive = density and false.
bool headroomDrive(const SongMeasures& inm, double target, double ceiling, double density, double& drive);

// Glue rule: the glue amount after the pre-stage's peak spread (dB) is known; unchanged without
// a peak spread or when it is 8.5 dB or more, 0.15 (0 with glue off) at 5.5 dB or less.
double glueForPeakSpread(double glue, double pkSpread, bool glueOn);

} // namespace vdr
