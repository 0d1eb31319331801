#include "QuickReevaluation.h"

#include "Common.h"
#include "MasteringRules.h"

#include <algorithm>
#include <cmath>

namespace vdr
{

using namespace rules;

namespace
{
constexpr double kLimiterIdleBelowDb = 0.01; // a smaller gain reduction: the limiter never acted
constexpr double kSameSettingWithin = 0.01;  // dB or ratio; far below an audible loudness change

bool near(double a, double b)
{
    return std::abs(a - b) <= kSameSettingWithin;
}

// The chain shapes the signal ahead of its output gain, ceiling and loudness pre-compressor the
// same way with both settings.
bool sameSignalPath(const MasterParams& a, const MasterParams& b)
{
    bool same = near(a.inGain, b.inGain) && near(a.tone, b.tone) && near(a.width, b.width) && a.ai == b.ai &&
                near(a.thr, b.thr) && a.sag == b.sag && a.cm == b.cm && a.noise == b.noise &&
                near(a.glue, b.glue) && a.prot == b.prot && a.asub == b.asub && a.clip == b.clip &&
                a.subN == b.subN;
    for (std::size_t i = 0; i < a.autoEq.size(); ++i)
        same = same && near(a.autoEq[i], b.autoEq[i]);
    for (int i = 0; i < a.subN && i < static_cast<int>(a.subHz.size()); ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        same = same && near(a.subHz[k], b.subHz[k]) && near(a.subThr[k], b.subThr[k]);
    }
    return same;
}
} // namespace

MasterResult quickReevaluation(const MasterResult& stored, const MasterSettings& now,
                               const MasterSettings& kept, double sampleRate, bool oldOutput)
{
    MasterResult d = stored;
    const MatchOutcome& was = stored.outcome;

    const bool matching = matchingOn(now);
    // The same rules as the full analysis, on the stored input measures.
    const RuleDecisions decided = decideRules(now, stored.INM);
    double drive = decided.outcome.mD;
    bool autoDrive = decided.autoDrive;
    double glue = decided.outcome.mG;
    double width = decided.outcome.mW;

    const bool unchanged =
        now.target == kept.target && now.ceiling == kept.ceiling && now.density == kept.density;
    if (unchanged && !matching)
    {
        // Nothing the drive depends on moved: the stored decisions still apply.
        drive = was.mD;
        autoDrive = stored.autoDrive;
    }
    if (matching)
    {
        if (now.ref_den) drive = was.mD;
        if (now.ref_pump) glue = was.mG;
        if (now.ref_wid) width = was.mW;
    }

    MatchOutcome decisions{drive, glue, width, now.target, decided.outcome.mP};
    MasterParams& p = d.params;
    // Without a measured spectrum the stored gains stay.
    followSettings(p, now, decisions, sampleRate, stored.hasSpec ? &stored.spectrum : nullptr);
    p.outGain = stored.params.outGain + (now.target - was.mT);
    p.asub = now.autosub && stored.params.subN > 0;
    p.thr = driveThreshold(stored.pkRef, drive);
    d.outLufs = stored.outLufs + (now.target - was.mT);

    if (!oldOutput) useDefaultOutputStage(p, now.target, decisions.mD, autoDrive);

    d.autoDrive = autoDrive;
    d.outcome = decisions;
    d.valid = true;

    // No render confirms this result, so it claims only what follows from the stored one: the
    // loudness moves with the gain as long as nothing else in the chain moved and the limiter
    // is not driven further than it was measured. A louder output against a limiter that
    // already worked, or peaks pushed further over the ceiling than the stored render measured,
    // may well stay under the target. The stored render's own true peak may sit a little over
    // its ceiling (the default output stage limits sample peaks): that overshoot is part of the
    // stored result, not something the change brings.
    const double gainRise = now.target - was.mT;
    const double storedOvershoot = std::max(0.0, stored.outTp - stored.params.ceil); // dB
    const bool peaksPushedOver = stored.outTp + gainRise - p.ceil > storedOvershoot;
    const bool limiterDrivenFurther =
        (gainRise > 0.0 && stored.limGr > kLimiterIdleBelowDb) || peaksPushedOver;
    const bool loudnessKnown = stored.outLufs > kNoMeasurementAtOrBelow && sameSignalPath(stored.params, p);
    if (limiterDrivenFurther) d.tooLoud = true;
    if (limiterDrivenFurther || !loudnessKnown) d.outLufs = kNoMeasurement;
    // Where the limiter is not driven further, the peaks move with the gain as the loudness
    // does, so that a saved quick result is as sound a start as a measured one.
    if (!limiterDrivenFurther) d.outTp = stored.outTp + gainRise;
    return d;
}

} // namespace vdr
