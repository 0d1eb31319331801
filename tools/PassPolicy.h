#pragma once
// The pass policy of vdr-master: from the figures measured on a written master, whether it keeps
// the command's two promises (a true peak at most the ceiling, a loudness on the target), which
// settings the next pass masters with, and the exit status. Plain functions of the figures; the
// passes themselves are MasteringLoop.cpp's.

#include "Tuning.h"

namespace vdr
{

namespace vdrmaster
{
// Exit status: the master was written but passes the ceiling, or misses the target loudness.
constexpr int kCeilingNotHeld = 3;
constexpr int kLoudnessNotHeld = 4;

// Passes in all: while the written master passes the ceiling, the ceiling setting goes down by
// the measured overshoot (at least one step, see CeilingSteps); while its loudness misses the
// target by more than the tolerance, the target setting moves by the miss; and the song is
// mastered again.
constexpr int kPasses = 4;
constexpr double kLoudnessTolerance = 0.05; // LU, by libebur128 on the written file
constexpr double kTargetMaxMove = 2.0;      // LU, most the target setting moves at once

// A setting's range and step, as its parameter has them.
struct SettingSteps
{
    double start = 0.0, end = 0.0, interval = 0.0;
};

// What the policy reads of a written master.
struct PassFigures
{
    double fileLufs = 0.0;   // libebur128's integrated loudness of the written file
    double heldPeakDb = 0.0; // the true peak the ceiling is held for, dBTP
    bool tooLoud = false;    // the processor's result: the ceiling leaves no room for the target
};

// The two settings a pass masters with.
struct PassSettings
{
    float target = 0.0f;  // LUFS
    float ceiling = 0.0f; // dBTP
};

// The next ceiling setting: lowered by the overshoot, rounded up to whole steps of the parameter,
// never under its range.
float lowerCeiling(float setting, double overshootDb, const SettingSteps& ceiling);

// The ceiling setting for the next pass, stepped on the measured relation between the setting and
// the written master's true peak. A lower setting limits harder, and a limiter that works harder
// leaves more overs of its own between samples, so the peak comes down less than the setting: on
// real songs from about half as far to as far. The first step takes the half; later ones the
// relation the last two passes measured.
class CeilingSteps
{
  public:
    explicit CeilingSteps(const SettingSteps& ceiling) : range(ceiling) {}
    float next(float setting, double peakDb, double ceilingDb);

    static constexpr double kFirstSlope = 0.5; // dB of peak per dB of setting
    static constexpr double kLeastSlope = 0.25;

  private:
    SettingSteps range;
    bool measured = false;
    double lastSetting = 0.0, lastPeakDb = 0.0;
};

// The next target setting: moved against the miss (at most kTargetMaxMove), on the parameter's
// nearest step and inside its range.
float moveTarget(float setting, double missLu, const SettingSteps& target);

// The tuning of each pass: the developer's VDR_* override with the command's detection, eight
// points per sample (sample peaks with --sample-peak), and its output limiter's window. The
// command starts at the true-peak detection's window (Tuning::kTruePeakWindowMs), where the
// limiter's gain moves smoothly enough not to make peaks of its own between samples. Deep in the
// limiter the loudness hardly grows with the gain any more (each peak holds the gain down over
// the whole window around it), and the solve stops short of the target. When it stops just short,
// the song is mastered once more at kCloseMs: a gain that follows the peaks more closely buys a few
// tenths of a LU at the same ceiling (0.2 to 0.6 LU on the generated styles at 10 to 40 dB of
// limiting), and still holds the ceiling at the depths where that is enough. A larger miss is not
// worth the pass. A window the developer set otherwise is kept, and sample-peak mode runs the
// output stage's sample-peak form.
class LimiterWindow
{
  public:
    static constexpr double kCloseMs = 0.5;
    static constexpr double kCloseBuysLu = 0.5; // the most a miss may be for the close window

    // developer: the VDR_* override, as a processor reads it when it is built. Its window counts
    // as the developer's own when it is not the default of the detection it was read with.
    LimiterWindow(const Tuning& developer, bool samplePeak);

    bool shortened() const { return closed; }

    // The tuning of the next pass.
    Tuning passTuning() const;

    // Moves to the close window for the next pass when this one stopped just short of the target
    // with the limiter at its limit; true when it did.
    bool shortenFor(const PassFigures& figures, double targetLufs);

  private:
    Tuning base;
    bool mayShorten;
    bool closed = false;
};

// Compared at the hundredth the figures are printed with.
bool hundredthsAtMost(double value, double limit);

struct Promises
{
    double target = 0.0;  // LUFS the master is to have: the setting's, or the reference-matched one
    double ceiling = 0.0; // dBTP
    bool truePeakHeld = false, loudnessHeld = false;

    // samplePeak: the ceiling holds for sample peaks only, and no true peak is promised.
    void check(bool samplePeak, const PassFigures& figures);
};

// What the pass after a checked one masters with.
struct NextPass
{
    PassSettings settings;
    bool ceilingLowered = false, targetMoved = false;
    bool windowShortened = false; // the limiter's close window from now on
    // False when the promises are kept or nothing is left to move.
    bool again() const { return ceilingLowered || targetMoved || windowShortened; }
};

// The settings of the next pass from a pass's checked promises and its figures: the ceiling
// stepped down while the peak passes it, the target moved while the loudness misses it (not
// while the ceiling leaves no room for more), the window shortened when that buys the rest.
// target: the target parameter's range and step.
NextPass nextPass(const Promises& promises, const PassFigures& figures, const PassSettings& settings,
                  const SettingSteps& target, CeilingSteps& ceilingSteps, LimiterWindow& window);

// The exit status of a written master: 0 when it keeps both promises; a ceiling passed outranks
// a loudness missed.
int exitStatus(const Promises& promises);
} // namespace vdrmaster

} // namespace vdr
