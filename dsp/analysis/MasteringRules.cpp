#include "MasteringRules.h"

#include "AutoEq.h"

#include <algorithm>

namespace vdr
{

using namespace rules;

bool matchingOn(const MasterSettings& settings)
{
    return settings.refon && settings.ref.valid && settings.match > kMinMatch;
}

bool phaseFollowsReference(const MasterSettings& settings)
{
    return matchingOn(settings) && settings.ref_phase && settings.match >= kPhaseMatch;
}

RuleDecisions decideRules(const MasterSettings& settings, const SongMeasures& inm)
{
    RuleDecisions d;
    MatchOutcome& o = d.outcome;
    o.mD = settings.density;
    o.mG = glueSwitchAmount(settings.glue);
    o.mW = settings.width;
    o.mT = settings.target;
    o.mP = phaseFollowsReference(settings);
    // A loudest section that was never measured (or is not a number) steers nothing.
    if (inm.valid && inm.loudRms >= kNoLoudSectionDb && !(matchingOn(settings) && settings.ref_den))
    {
        d.autoDrive = headroomDrive(inm, settings.target, settings.ceiling, settings.density, o.mD);
        o.mG = glueForPeakSpread(o.mG, inm.pkSpread, settings.glue);
    }
    return d;
}

void followSettings(MasterParams& params, const MasterSettings& settings, const MatchOutcome& decisions,
                    double sampleRate, const std::array<double, 10>* spectrum)
{
    params.tone = settings.tone;
    params.width = decisions.mW;
    params.ai = settings.character;
    params.ceil = settings.ceiling;
    params.sag = settings.sag;
    params.cm = settings.charmode;
    params.noise = settings.noise;
    params.glue = decisions.mG;
    params.prot = decisions.mP;
    if (spectrum != nullptr)
    {
        // Reference-balance rule: the reference's bands are matched when it is followed, its
        // balance is asked for and it has a measured spectrum.
        const bool referenceBands = matchingOn(settings) && settings.ref_bal && settings.ref.hasSpec;
        computeAutoEq(params.autoEq, sampleRate, *spectrum, settings.autoeq,
                      referenceBands ? &settings.ref.spec : nullptr, settings.match);
    }
}

double driveThreshold(double peakReferenceDb, double drive)
{
    return drive > kMinDriveDb ? peakReferenceDb - drive : kOff;
}

void useDefaultOutputStage(MasterParams& params, double target, double& drive, bool& autoDrive)
{
    params.thr = kOff;
    params.asub = false;
    params.clip = false;
    params.lvl = target + kLevelTargetAboveLu;
    drive = 0.0;
    autoDrive = false;
}

bool headroomDrive(const SongMeasures& inm, double target, double ceiling, double density, double& drive)
{
    // How far the loudest section, normalised to the target, sits under the ceiling decides how
    // much drive the song needs.
    const double loudestAtTarget = inm.loudRms - inm.lufs + target;
    const double headroom = ceiling - loudestAtTarget;
    const double needed = std::max(0.0, inm.crest - headroom - 3.0);
    const double cut = std::min(needed, density);
    if (!(cut < density - 0.1))
    {
        drive = density;
        return false;
    }
    drive = cut;
    return true;
}

double glueForPeakSpread(double glue, double pkSpread, bool glueOn)
{
    // A mix whose peaks already stand little above its body gets less glue.
    if (!(pkSpread > 0.0)) return glue;
    const double x = (8.5 - pkSpread) / 3.0;
    if (x > 1.0) return glueOn ? kGlueFloorAmount : 0.0;
    if (x >= 0.0) return glue * (1.0 - 0.7 * x);
    return glue;
}

} // namespace vdr
