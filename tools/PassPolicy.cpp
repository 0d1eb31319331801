/*
 * Works out the settings for the next mastering pass from the measured figures. A ceiling
 * overshoot lowers the ceiling setting along its step grid, scaled by the peak-per-setting slope
 * seen between passes. A loudness miss moves the target the other way. The limiter's window can be
 * shortened once. Promises::check must run before nextPass and exitStatus, which read its flags.
 */
#include "PassPolicy.h"

#include <algorithm>
#include <cmath>

namespace vdr
{

namespace vdrmaster
{
float lowerCeiling(float setting, double overshootDb, const SettingSteps& ceiling)
{
    const double step = ceiling.interval; // dB
    // The 1e-9 keeps an exact multiple of the step from gaining an extra step through rounding
    // error. At least one step is always taken: with a 0.1 dB step, an overshoot of 0.25 gives 3
    // steps.
    const double steps = std::max(1.0, std::ceil(overshootDb / step - 1e-9));
    return static_cast<float>(std::max(ceiling.start, std::round((setting - steps * step) / step) * step));
}

float CeilingSteps::next(float setting, double peakDb, double ceilingDb)
{
    double slope = kFirstSlope;
    if (measured && setting != lastSetting)
        slope = std::clamp((lastPeakDb - peakDb) / (lastSetting - setting), kLeastSlope, 1.0);
    measured = true;
    lastSetting = setting;
    lastPeakDb = peakDb;
    return lowerCeiling(setting, (peakDb - ceilingDb) / slope, range);
}

float moveTarget(float setting, double missLu, const SettingSteps& target)
{
    const double step = target.interval; // LU
    // missLu is measured minus target, so a master that comes out too loud lowers the target. Each
    // move is capped at kTargetMaxMove and then snapped to the grid.
    const double move = std::clamp(-missLu, -kTargetMaxMove, kTargetMaxMove);
    const double next = std::round((setting + move) / step) * step;
    return static_cast<float>(std::clamp(next, target.start, target.end));
}

namespace
{
bool ownWindow(const Tuning& t)
{
    return t.slLa != (t.tp ? Tuning::kTruePeakWindowMs : Tuning::kSamplePeakWindowMs);
}
} // namespace

LimiterWindow::LimiterWindow(const Tuning& developer, bool samplePeak)
    : base(developer), mayShorten(!samplePeak && !ownWindow(developer))
{
    base.tp = base.tpFine = !samplePeak;
    if (!ownWindow(developer))
        base.slLa = samplePeak ? Tuning::kSamplePeakWindowMs : Tuning::kTruePeakWindowMs;
}

Tuning LimiterWindow::passTuning() const
{
    Tuning t = base;
    if (closed) t.slLa = kCloseMs;
    return t;
}

bool LimiterWindow::shortenFor(const PassFigures& figures, double targetLufs)
{
    const double missLu = targetLufs - figures.fileLufs;
    // The window closes at most once, and only in true-peak mode without a developer's own window.
    // It also needs a master held back by the ceiling that falls short by more than the tolerance
    // but no more than kCloseBuysLu.
    if (!mayShorten || closed || !figures.tooLoud || missLu <= kLoudnessTolerance || missLu > kCloseBuysLu)
        return false;
    closed = true;
    return true;
}

bool hundredthsAtMost(double value, double limit)
{
    // Compares at 0.01 dB: a peak of -0.996 rounds to -100 hundredths, the same as a -1.0 ceiling,
    // so it counts as held.
    return std::round(value * 100.0) <= std::round(limit * 100.0);
}

void Promises::check(bool samplePeak, const PassFigures& figures)
{
    truePeakHeld = samplePeak || hundredthsAtMost(figures.heldPeakDb, ceiling);
    loudnessHeld = std::abs(figures.fileLufs - target) <= kLoudnessTolerance;
}

NextPass nextPass(const Promises& promises, const PassFigures& figures, const PassSettings& settings,
                  const SettingSteps& target, CeilingSteps& ceilingSteps, LimiterWindow& window)
{
    NextPass next;
    next.settings = settings;
    if (promises.truePeakHeld && promises.loudnessHeld) return next;
    if (!promises.truePeakHeld)
        next.settings.ceiling = ceilingSteps.next(settings.ceiling, figures.heldPeakDb, promises.ceiling);
    // A master the ceiling leaves no room for does not get louder with a higher target.
    const bool noLouder = figures.tooLoud && figures.fileLufs < promises.target;
    if (!promises.loudnessHeld && !noLouder)
        next.settings.target = moveTarget(settings.target, figures.fileLufs - promises.target, target);
    next.windowShortened = window.shortenFor(figures, promises.target);
    next.ceilingLowered = next.settings.ceiling != settings.ceiling;
    next.targetMoved = next.settings.target != settings.target;
    return next;
}

int exitStatus(const Promises& promises)
{
    // A missed ceiling wins over a missed loudness when both fail.
    if (!promises.truePeakHeld) return kCeilingNotHeld;
    if (!promises.loudnessHeld) return kLoudnessNotHeld;
    return 0;
}
} // namespace vdrmaster

} // namespace vdr
