// The decisions of the command's pass policy, on measured figures given directly: how far the
// ceiling and target settings move for the next pass, when the limiter's close window is worth a
// pass, whether a master keeps its promises and the exit status it gets. The settings' ranges and
// steps are the parameters' own.

#include "Parameters.h"
#include "PassPolicy.h"

#include <gtest/gtest.h>

#include <vector>

namespace vdr
{

using namespace vdrmaster;

namespace
{
SettingSteps stepsOf(const char* id)
{
    const vdrparam::Spec& s = vdrparam::spec(id);
    return {s.start, s.end, s.interval};
}
const SettingSteps kTarget = stepsOf(vdrparam::target);   // -24 .. -6 LUFS by 0.1
const SettingSteps kCeiling = stepsOf(vdrparam::ceiling); // -3 .. -0.1 dBTP by 0.1

// Aggregates in the order of their fields.
PassFigures figures(double fileLufs, double heldPeakDb, bool tooLoud = false)
{
    return {fileLufs, heldPeakDb, tooLoud};
}
Promises promisesFor(double target, double ceiling, bool truePeakHeld, bool loudnessHeld)
{
    return {target, ceiling, truePeakHeld, loudnessHeld};
}
} // namespace

TEST(PassPolicy, TheCeilingGoesDownByTheOvershootInWholeStepsAtLeastOneAndNeverUnderItsRange)
{
    struct Case
    {
        float setting;
        double overshootDb;
        float next;
    };
    const std::vector<Case> cases = {
        {-1.0f, 0.01, -1.1f},                                           // at least one step
        {-1.0f, 0.1, -1.1f},                                            // a whole step is one step, not two
        {-1.0f, 0.11, -1.2f},                                           // rounded up to whole steps
        {-1.0f, 0.35, -1.4f}, {-0.1f, 0.2, -0.3f}, {-2.9f, 0.5, -3.0f}, // the range's end
        {-3.0f, 0.2, -3.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(lowerCeiling(c.setting, c.overshootDb, kCeiling), c.next)
            << c.setting << " lowered by " << c.overshootDb;
}

TEST(PassPolicy, CeilingStepsTakeHalfTheOvershootFirstThenTheRelationTheLastTwoPassesMeasured)
{
    struct Case
    {
        const char* what;
        float firstSetting;
        double firstPeakDb;
        double secondPeakDb; // measured at the first step's setting
        float first, second;
    };
    const std::vector<Case> cases = {
        // 0.2 dB over at the first slope of 0.5: 0.4 dB down. Then 0.15 dB of peak for 0.4 dB of
        // setting (0.375): 0.05 dB over needs 0.13 dB, two steps.
        {"measured slope", -1.0f, -0.8, -0.95, -1.4f, -1.6f},
        // 0.09 dB of peak for 0.2 dB of setting: 0.01 dB over is still one step.
        {"one step at least", -1.0f, -0.9, -0.99, -1.2f, -1.3f},
        // A peak that did not come down takes the least slope (0.25): 0.58 dB over is 2.32 dB,
        // down to the range's end.
        {"least slope", -1.0f, -0.6, -0.58, -1.8f, -3.0f},
    };
    for (const Case& c : cases)
    {
        CeilingSteps steps(kCeiling);
        const float first = steps.next(c.firstSetting, c.firstPeakDb, -1.0);
        EXPECT_FLOAT_EQ(first, c.first) << c.what;
        EXPECT_FLOAT_EQ(steps.next(first, c.secondPeakDb, -1.0), c.second) << c.what;
    }
    // A second pass at the same setting (the range's end) cannot measure a slope, and stays there.
    CeilingSteps atEnd(kCeiling);
    EXPECT_FLOAT_EQ(atEnd.next(-3.0f, -2.5, -3.0), -3.0f);
    EXPECT_FLOAT_EQ(atEnd.next(-3.0f, -2.6, -3.0), -3.0f);
}

TEST(PassPolicy, TheTargetMovesAgainstTheMissOnItsNearestStepAtMostTwoLuInsideItsRange)
{
    struct Case
    {
        float setting;
        double missLu; // the written loudness minus the target
        float next;
    };
    const std::vector<Case> cases = {
        {-14.0f, 0.3, -14.3f},   {-14.0f, -0.27, -13.7f}, {-14.0f, -0.26, -13.7f},
        {-14.0f, -0.24, -13.8f}, {-14.0f, -5.0, -12.0f}, // at most 2 LU at once
        {-14.0f, 5.0, -16.0f},   {-6.5f, -2.0, -6.0f},   // the range's ends
        {-23.0f, 3.0, -24.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(moveTarget(c.setting, c.missLu, kTarget), c.next)
            << c.setting << " missed by " << c.missLu;
}

TEST(PassPolicy, TheLimiterWindowShortensOnceWhenAPassStopsJustShortWithTheLimiterAtItsLimit)
{
    struct Case
    {
        const char* what;
        double developerWindowMs;
        bool developerTp;
        bool samplePeak;
        PassFigures pass; // at the target of -9 LUFS
        bool shortens;
        double firstWindowMs;
    };
    const double tpWindow = Tuning::kTruePeakWindowMs, spWindow = Tuning::kSamplePeakWindowMs;
    const std::vector<Case> cases = {
        {"0.3 LU short", tpWindow, true, false, figures(-9.3, -1.0, true), true, tpWindow},
        {"0.5 LU short, the most it buys", tpWindow, true, false, figures(-9.5, -1.0, true), true, tpWindow},
        {"0.6 LU short", tpWindow, true, false, figures(-9.6, -1.0, true), false, tpWindow},
        {"within the tolerance", tpWindow, true, false, figures(-9.04, -1.0, true), false, tpWindow},
        {"too loud a master", tpWindow, true, false, figures(-8.7, -1.0, true), false, tpWindow},
        {"short, but the limiter has room", tpWindow, true, false, figures(-9.3, -1.0, false), false,
         tpWindow},
        {"sample peaks", tpWindow, true, true, figures(-9.3, -1.0, true), false, spWindow},
        {"the developer's own window", 2.0, true, false, figures(-9.3, -1.0, true), false, 2.0},
        // The sample-peak default the developer's VDR_TP=0 brought is not a window of their own.
        {"the sample-peak default", spWindow, false, false, figures(-9.3, -1.0, true), true, tpWindow},
    };
    for (const Case& c : cases)
    {
        Tuning developer;
        developer.tp = c.developerTp;
        developer.slLa = c.developerWindowMs;
        LimiterWindow window(developer, c.samplePeak);
        const Tuning first = window.passTuning();
        EXPECT_EQ(first.slLa, c.firstWindowMs) << c.what;
        EXPECT_EQ(first.tp, !c.samplePeak) << c.what;
        EXPECT_EQ(first.tpFine, !c.samplePeak) << c.what;
        EXPECT_EQ(window.shortenFor(c.pass, -9.0), c.shortens) << c.what;
        EXPECT_EQ(window.shortened(), c.shortens) << c.what;
        EXPECT_EQ(window.passTuning().slLa, c.shortens ? LimiterWindow::kCloseMs : c.firstWindowMs) << c.what;
        EXPECT_FALSE(window.shortenFor(c.pass, -9.0)) << c.what << ": only once";
    }
}

TEST(PassPolicy, PromisesAreCheckedAtTheHundredthTheFiguresArePrintedWith)
{
    struct Case
    {
        double fileLufs, heldPeakDb;
        bool samplePeak;
        bool truePeakHeld, loudnessHeld;
    };
    const std::vector<Case> cases = {
        {-14.0, -1.0, false, true, true},      {-14.04, -1.004, false, true, true},
        {-13.96, -0.996, false, true, true},                                      // prints as -1.00
        {-14.06, -0.994, false, false, false}, {-13.94, -0.5, true, true, false}, // no true peak promised
    };
    for (const Case& c : cases)
    {
        Promises p = promisesFor(-14.0, -1.0, false, false);
        p.check(c.samplePeak, figures(c.fileLufs, c.heldPeakDb));
        EXPECT_EQ(p.truePeakHeld, c.truePeakHeld) << c.fileLufs << " LUFS, " << c.heldPeakDb << " dBTP";
        EXPECT_EQ(p.loudnessHeld, c.loudnessHeld) << c.fileLufs << " LUFS, " << c.heldPeakDb << " dBTP";
    }
}

TEST(PassPolicy, TheNextPassMovesWhatMissedAndStopsWhenNothingIsLeftToMove)
{
    struct Case
    {
        const char* what;
        PassSettings settings;
        bool truePeakHeld, loudnessHeld;
        PassFigures pass; // at the target of -9 LUFS and the ceiling of -1 dBTP
        bool again;
        PassSettings next;
        bool windowShortened;
    };
    const std::vector<Case> cases = {
        {"both promises kept", {-9.0f, -1.0f}, true, true, figures(-9.0, -1.0), false, {-9.0f, -1.0f}, false},
        {"peak over", {-9.0f, -1.0f}, false, true, figures(-9.0, -0.8), true, {-9.0f, -1.4f}, false},
        {"too quiet", {-9.0f, -1.0f}, true, false, figures(-9.3, -1.1), true, {-8.7f, -1.0f}, false},
        {"both", {-9.0f, -1.0f}, false, false, figures(-8.8, -0.9), true, {-9.2f, -1.2f}, false},
        // The ceiling leaves no room: a higher target would not make it louder; the close window may.
        {"no room, just short",
         {-9.0f, -1.0f},
         true,
         false,
         figures(-9.3, -1.0, true),
         true,
         {-9.0f, -1.0f},
         true},
        {"no room, far short",
         {-9.0f, -1.0f},
         true,
         false,
         figures(-10.0, -1.0, true),
         false,
         {-9.0f, -1.0f},
         false},
        {"the ceiling at its end",
         {-9.0f, -3.0f},
         false,
         true,
         figures(-9.0, -0.8),
         false,
         {-9.0f, -3.0f},
         false},
    };
    for (const Case& c : cases)
    {
        CeilingSteps ceilingSteps(kCeiling);
        LimiterWindow window(Tuning{}, false);
        const Promises promises = promisesFor(-9.0, -1.0, c.truePeakHeld, c.loudnessHeld);
        const NextPass next = nextPass(promises, c.pass, c.settings, kTarget, ceilingSteps, window);
        EXPECT_EQ(next.again(), c.again) << c.what;
        EXPECT_FLOAT_EQ(next.settings.target, c.next.target) << c.what;
        EXPECT_FLOAT_EQ(next.settings.ceiling, c.next.ceiling) << c.what;
        EXPECT_EQ(next.ceilingLowered, c.next.ceiling != c.settings.ceiling) << c.what;
        EXPECT_EQ(next.targetMoved, c.next.target != c.settings.target) << c.what;
        EXPECT_EQ(next.windowShortened, c.windowShortened) << c.what;
    }
}

TEST(PassPolicy, TheExitStatusNamesTheBrokenPromiseAndTheCeilingOutranksTheLoudness)
{
    struct Case
    {
        bool truePeakHeld, loudnessHeld;
        int status;
    };
    const std::vector<Case> cases = {{true, true, 0},
                                     {false, true, kCeilingNotHeld},
                                     {true, false, kLoudnessNotHeld},
                                     {false, false, kCeilingNotHeld}};
    for (const Case& c : cases)
        EXPECT_EQ(exitStatus(promisesFor(-14.0, -1.0, c.truePeakHeld, c.loudnessHeld)), c.status)
            << c.truePeakHeld << c.loudnessHeld;
}

} // namespace vdr
