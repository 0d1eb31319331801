#include "MasteringRules.h"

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
