// Reference matching: the loudest section, the width and pump rules, the density bisection and
// its render budget.

#include "ReferenceMatch.h"

#include "MusicLike.h"
#include "RecordingFill.h"
#include "SongAnalyzer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace vdr
{

namespace
{
constexpr double kFs = 48000.0;

// Quiet noise with loud stretches where asked; level per whole second.
void fillLevels(SongRecording& recording, double fs, const std::vector<double>& levelPerSecond,
                int extraFrames = 0)
{
    // The signal is one second longer than the level list, so an extraFrames tail of under a
    // second still reads inside song.left and song.right.
    const testsig::StereoSignal song =
        testsig::musicLike(static_cast<double>(levelPerSecond.size()) + 1.0, fs, testsig::denseStyle());
    // The cast truncates, so at 44100.5 Hz a "second" is 44100 frames. These are the same
    // whole-frame blocks the fractional-rate test counts.
    const std::size_t second = static_cast<std::size_t>(fs);
    const std::size_t frames = levelPerSecond.size() * second + static_cast<std::size_t>(extraFrames);
    std::vector<float> left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i)
    {
        // Frames in the extraFrames tail fall past the last whole second. The min makes them take
        // the last second's level instead of indexing past the vector.
        const double g = levelPerSecond[std::min(i / second, levelPerSecond.size() - 1)];
        left[i] = static_cast<float>(song.left[i] * g);
        right[i] = static_cast<float>(song.right[i] * g);
    }
    testrec::fillRecording(recording, fs, left, right);
}

// Builds a valid record at -14 LUFS with only crest, pump and width chosen. Every other field
// keeps the unmeasured defaults pinned in the records tests.
SongMeasures measures(double crest, double pump, double width)
{
    SongMeasures m;
    m.valid = true;
    m.lufs = -14.0;
    m.crest = crest;
    m.pump = pump;
    m.width = width;
    return m;
}

// Turns reference matching on with ref as the reference, at a match of 0.7. Single tests raise
// match to 1.0 or lower it to 0.5 afterwards.
MasterSettings referenceSettings(const SongMeasures& ref)
{
    MasterSettings s;
    s.refon = true;
    s.ref = ref;
    s.match = 0.7;
    return s;
}
} // namespace

// The cases fit ranking equal-length runs by their total level, earliest first on a tie. With
// {1,3,3,1,3,3} and a run of 2, the totals are 4,6,4,4,6, so start 1 beats start 4. With
// {1,2,3,4,5} the totals are 3,5,7,9, giving start 3.
TEST(LoudestRun, EarliestOfEqualRunsWins)
{
    EXPECT_EQ(loudestRun({1, 3, 3, 1, 3, 3}, 2), 1u);
    EXPECT_EQ(loudestRun({1, 2, 3, 4, 5}, 2), 3u);
    EXPECT_EQ(loudestRun({5, 5, 5}, 3), 0u);
    EXPECT_EQ(loudestRun({1, 9}, 3), 0u); // fewer blocks than the run
    // An empty list with a run of 0 still answers start 0.
    EXPECT_EQ(loudestRun({}, 0), 0u);
}

TEST(LoudestSection, FindsTheLoudestTwentySeconds)
{
    // Forty seconds with exactly seconds 14 to 33 loud, so only one 20-second run is all loud.
    std::vector<double> levels(40, 0.1);
    for (int s = 14; s < 34; ++s)
        levels[static_cast<std::size_t>(s)] = 1.0;
    SongRecording recording;
    fillLevels(recording, kFs, levels);
    // The start comes back as a frame index on a block boundary: 14 × 48000 = 672000.
    EXPECT_EQ(loudestSectionStart(recording, recording.frameCount()), static_cast<uint64_t>(14 * kFs));
}

TEST(LoudestSection, EarlierOfTwoEqualRunsWins)
{
    // Two loud stretches of the same material level: the runs 2..21 and 30..49 tie only when the
    // content is identical, so the recording repeats one 25-s stretch.
    std::vector<double> stretch(25, 0.1);
    for (int s = 2; s < 22; ++s)
        stretch[static_cast<std::size_t>(s)] = 1.0;
    // One 25-s signal is generated and copied twice. Both loud stretches then hold identical
    // samples, so their block levels tie exactly rather than nearly.
    const testsig::StereoSignal song = testsig::musicLike(25.0, kFs, testsig::denseStyle());
    std::vector<float> left, right;
    for (int copy = 0; copy < 2; ++copy)
        for (std::size_t i = 0; i < song.left.size(); ++i)
        {
            // i stays under 25 × 48000 within a copy, so i / 48000 never exceeds 24, the last
            // index of stretch.
            const double g = stretch[i / static_cast<std::size_t>(kFs)];
            left.push_back(static_cast<float>(song.left[i] * g));
            right.push_back(static_cast<float>(song.right[i] * g));
        }
    SongRecording recording;
    testrec::fillRecording(recording, kFs, left, right);
    EXPECT_EQ(loudestSectionStart(recording, recording.frameCount()), static_cast<uint64_t>(2 * kFs));
}

TEST(LoudestSection, ShortRecordingIsTheWholeSection)
{
    SongRecording recording;
    // 12 s plus 1000 frames is shorter than a 20-s section, so the only possible start is the
    // beginning.
    fillLevels(recording, kFs, std::vector<double>(12, 0.5), 1000);
    EXPECT_EQ(loudestSectionStart(recording, recording.frameCount()), 0u);
}

TEST(LoudestSection, NeverRunsPastTheRecordingAtAFractionalRate)
{
    // B = 44100 frames, section floor(20 x 44100.5) = 882010 frames, ten frames more than its
    // 20 whole blocks. The loudest run is the last one.
    const double fs = 44100.5;
    std::vector<double> levels(30, 0.05);
    for (int s = 10; s < 30; ++s)
        levels[static_cast<std::size_t>(s)] = 1.0;
    SongRecording recording;
    fillLevels(recording, fs, levels, 5);
    const uint64_t frames = recording.frameCount();
    // 30 × 44100 + 5 = 1323005 frames.
    ASSERT_EQ(frames, 30u * 44100u + 5u);
    const uint64_t start = loudestSectionStart(recording, frames);
    // The last 20-block run starts at 441000 and would end at 441000 + 882010 = 1323010. That is 5
    // frames past the end, so the start becomes 1323005 − 882010 = 440995.
    EXPECT_EQ(start, frames - 882010u); // 10 x 44100 moved back by 5
}

// Reference and render width measures, the current width setting, the match amount, whether a
// match is expected, and the mW expected afterwards.
struct WidthCase
{
    double reference, render, width, match;
    bool matched;
    double expected;
};

TEST(MatchRules, WidthFromTheSideToMidRatio)
{
    const WidthCase cases[] = {
        // r(w) = x^2 / (1 - x^2): r(0.4) = 0.190476, r(0.3) = 0.098901, factor sqrt(1.925926) = 1.387777
        {40.0, 30.0, 1.0, 0.5, true, 1.0 + 0.387777 * 0.5},
        {40.0, 30.0, 1.0, 1.0, true, 1.387777},
        // x capped at 0.95: sqrt(9.256 / 0.333) = 5.27, clamped to 1.8
        {99.0, 50.0, 1.0, 1.0, true, 1.8},
        {99.0, 50.0, 1.2, 0.5, true, 1.2 + (1.8 - 1.2) * 0.5},
        // sqrt(r(0.1) / r(0.6)) = 0.134, clamped to 0.4
        {10.0, 60.0, 1.0, 1.0, true, 0.4},
        {0.9, 50.0, 1.0, 1.0, false, -1.0},
        {50.0, 0.9, 1.0, 1.0, false, -1.0},
        {1.0, 50.0, 1.0, 1.0, false, -1.0},
    };
    for (const WidthCase& c : cases)
    {
        // mW is seeded with -1 so the unmatched rows can show that matchedWidth left it unwritten.
        double mW = -1.0;
        EXPECT_EQ(matchedWidth(c.reference, c.render, c.width, c.match, mW), c.matched)
            << c.reference << " " << c.render;
        EXPECT_NEAR(mW, c.expected, 1e-6) << c.reference << " " << c.render;
    }
}

struct PumpCase
{
    double refCrest, refPump, renderCrest, renderPump;
    bool glueOn;
    double match;
    bool matched;
    double expected;
};

// Glue-on rows end at 0.5 + (t − 0.5) × match, for example 0.5 + 0.25 × 0.4 = 0.6. Glue-off rows
// at match 1 end at t. A reference crest of 13.99 against the render's 10 still matches, while
// 14.0 fails and leaves mG at -1.
TEST(MatchRules, GlueFromThePumpDifference)
{
    const PumpCase cases[] = {
        {10.0, 5.0, 10.0, 3.0, false, 1.0, true, 1.0}, // pump 2 dB more, full match: t = 1
        {10.0, 3.0, 10.0, 3.0, true, 0.5, true, 0.5},  // same pump: t = 0.5 = the base
        {10.0, 1.0, 10.0, 3.0, false, 0.7, true, 0.0}, // t = 0
        {10.0, 3.5, 10.0, 3.0, true, 0.4, true, 0.5 + (0.75 - 0.5) * 0.4},
        {13.99, 5.0, 10.0, 3.0, false, 1.0, true, 1.0},
        {14.0, 5.0, 10.0, 3.0, false, 1.0, false, -1.0}, // reference crest 4 dB above the render's
    };
    for (const PumpCase& c : cases)
    {
        double mG = -1.0;
        EXPECT_EQ(matchedGlue(c.refCrest, c.refPump, c.renderCrest, c.renderPump, c.glueOn, c.match, mG),
                  c.matched)
            << c.refCrest << " " << c.refPump;
        // The 1e-12 tolerance means each expected glue value is reached by plain arithmetic, with
        // no approximation.
        EXPECT_NEAR(mG, c.expected, 1e-12) << c.refCrest << " " << c.refPump;
    }
}

// A probe whose crest falls 0.8 dB per dB of drive and whose other measures stay put.
struct ModelProbe
{
    // Counts calls. It is compared with invalidFrom after being read.
    int renders = 0;
    // Calls numbered from invalidFrom on (counting from 0) return invalid measures. The default of
    // 1000 keeps every render in these tests valid.
    int invalidFrom = 1000;
    std::vector<double> drives;
    std::vector<double> widths, glues;
    // Logs each drive and the width and glue the caller put into settings before that render.
    // Tests can then see which matched values each render used.
    SongMeasures operator()(MasterParams& settings, double drive)
    {
        drives.push_back(drive);
        widths.push_back(settings.width);
        glues.push_back(settings.glue);
        SongMeasures m = measures(20.0 - 0.8 * drive, 2.0, 30.0);
        // The post-increment makes call index invalidFrom the first invalid one. With invalidFrom
        // = 1 the first render is valid and the second is not.
        m.valid = renders++ < invalidFrom;
        return m;
    }
};

TEST(MatchFromRenders, DensityBisectionWithinSevenRenders)
{
    MasterSettings s = referenceSettings(measures(12.0, 2.0, 30.0));
    s.density = 7.0;
    s.match = 1.0;
    MatchOutcome outcome;
    ModelProbe probe;
    const int renders = matchFromRenders(MasterParams{}, s, outcome, nullptr,
                                         [&](MasterParams& p, double d) { return probe(p, d); });
    // Two renders at the density, then five bisection renders.
    EXPECT_EQ(renders, 7);
    ASSERT_EQ(probe.drives.size(), 7u);
    EXPECT_EQ(probe.drives[0], 7.0);
    // The second render repeats the density's drive but now carries the width and glue taken from
    // the first.
    EXPECT_EQ(probe.drives[1], 7.0);
    // crest 20 - 0.8 d = 12 at d = 10; bisection over 0..14: 7, 10.5, 8.75, 9.625, 10.0625
    const std::vector<double> steps = {7.0, 10.5, 8.75, 9.625, 10.0625};
    // The probe's crest is 20 − 0.8d. At 7 it is 14.4, above 12, so the drive goes up. At 10.5 it
    // is 11.6, so it goes down. 8.75 gives 13 and 9.625 gives 12.3, both up, and 10.0625 gives
    // 11.95.
    EXPECT_EQ(std::vector<double>(probe.drives.begin() + 2, probe.drives.end()), steps);
    // 10.0625 is also the nearest tried drive, at 0.05 dB from the goal crest.
    EXPECT_EQ(outcome.mD, 10.0625);
    // Both widths are 30, so the factor is 1 and mW stays at the width setting of 1.
    EXPECT_DOUBLE_EQ(outcome.mW, 1.0); // same width as the reference
    EXPECT_DOUBLE_EQ(outcome.mG, 0.5); // same pump, match 1, glue off: t = 0.5
    // The width and glue found by the first render are used from the second on.
    EXPECT_EQ(probe.glues[0], 0.0);
    EXPECT_DOUBLE_EQ(probe.glues[1], 0.5);
}

TEST(MatchFromRenders, PartialMatchAimsBetweenRenderAndReference)
{
    MasterSettings s = referenceSettings(measures(12.0, 2.0, 30.0));
    s.density = 3.0;
    s.match = 0.5; // second render crest 17.6, goal 17.6 + (12 - 17.6) x 0.5 = 14.8, at d = 6.5
    MatchOutcome outcome;
    ModelProbe probe;
    matchFromRenders(MasterParams{}, s, outcome, nullptr,
                     [&](MasterParams& p, double d) { return probe(p, d); });
    // 14 / 32 = 0.4375, the bracket left after five halvings of 0 to 14.
    EXPECT_NEAR(outcome.mD, 6.5, 14.0 / 32.0);
}

TEST(MatchFromRenders, InvalidSecondRenderLeavesTheDrive)
{
    MasterSettings s = referenceSettings(measures(12.0, 2.0, 30.0));
    MatchOutcome outcome;
    outcome.mD = 3.25;
    ModelProbe probe;
    // Only the first render is valid, so the bisection never starts.
    probe.invalidFrom = 1;
    EXPECT_EQ(matchFromRenders(MasterParams{}, s, outcome, nullptr,
                               [&](MasterParams& p, double d) { return probe(p, d); }),
              2);
    // The drive is not overwritten when the second render is invalid.
    EXPECT_EQ(outcome.mD, 3.25);
}

TEST(MatchFromRenders, InvalidBisectionRenderKeepsTheBestSoFar)
{
    MasterSettings s = referenceSettings(measures(12.0, 2.0, 30.0));
    s.match = 1.0;
    MatchOutcome outcome;
    ModelProbe probe;
    // Calls 0 to 3 are valid: the two density renders plus the bisection renders at 7 and 10.5.
    // The third bisection render, at 8.75, comes back invalid.
    probe.invalidFrom = 4; // two bisection renders: 7 and 10.5
    EXPECT_EQ(matchFromRenders(MasterParams{}, s, outcome, nullptr,
                               [&](MasterParams& p, double d) { return probe(p, d); }),
              5);
    // At 7 the crest 14.4 misses 12 by 2.4; at 10.5 the crest 11.6 misses by 0.4. The kept drive
    // is therefore 10.5.
    EXPECT_EQ(outcome.mD, 10.5);
}

TEST(MatchFromRenders, SwitchesAndCancel)
{
    MasterSettings s = referenceSettings(measures(12.0, 2.0, 60.0));
    s.ref_den = false;
    s.ref_wid = false;
    MatchOutcome outcome;
    outcome.mD = 1.0;
    ModelProbe probe;
    EXPECT_EQ(matchFromRenders(MasterParams{}, s, outcome, nullptr,
                               [&](MasterParams& p, double d) { return probe(p, d); }),
              1);
    EXPECT_EQ(outcome.mD, 1.0);
    // The reference width of 60 against the probe's 30 would move mW if width matching were on.
    EXPECT_EQ(outcome.mW, 1.0); // width not matched

    std::atomic<bool> cancel{false};
    MatchOutcome untouched;
    untouched.mW = 0.77;
    s.ref_wid = true;
    s.ref_den = true;
    EXPECT_EQ(matchFromRenders(MasterParams{}, s, untouched, &cancel,
                               [&](MasterParams& p, double d)
                               {
                                   // Cancel is raised inside the first render, so the call reports
                                   // one render.
                                   cancel = true;
                                   return probe(p, d);
                               }),
              1);
    // A cancelled match writes neither the seeded width nor the glue.
    EXPECT_EQ(untouched.mW, 0.77);
    EXPECT_EQ(untouched.mG, 0.0);
}

TEST(MatchReference, RendersTheRecordingWithinTheBudget)
{
    const testsig::StereoSignal song = testsig::musicLike(24.0, kFs, testsig::punchyStyle());
    SongRecording recording;
    testrec::fillRecording(recording, kFs, song.left, song.right);
    const testsig::StereoSignal other = testsig::musicLike(12.0, kFs, testsig::denseStyle());
    // The reference is measured from a different 12-s dense signal than the 24-s punchy recording
    // being matched.
    SongAnalyzer analyzer(kFs, true);
    analyzer.process(other.left.data(), other.right.data(), static_cast<int>(other.left.size()));
    MasterSettings s = referenceSettings(analyzer.report());
    ASSERT_TRUE(s.ref.valid);
    s.glue = true;
    MasterParams p;
    p.inGain = -2.0;
    MatchOutcome outcome;
    outcome.mD = s.density;
    outcome.mW = s.width;
    outcome.mG = 0.5;
    // The whole path from recording to outcome runs with the tuning from readTuning.
    const int renders = matchReference(recording, p, readTuning(), s, outcome, nullptr);
    EXPECT_GE(renders, 2);
    EXPECT_LE(renders, 7);
    // With the default width of 1 and match 0.7, mW must lie between the 0.4 and 1.8 width limits
    // blended by match, from 0.58 to 1.56.
    EXPECT_GE(outcome.mW, 1.0 + (0.4 - 1.0) * s.match);
    EXPECT_LE(outcome.mW, 1.0 + (1.8 - 1.0) * s.match);
    EXPECT_GE(outcome.mG, 0.0);
    EXPECT_LE(outcome.mG, 1.0);
    EXPECT_GE(outcome.mD, 0.0);
    // The drive bounds match the 0-to-14 bisection range seen with the model probe.
    EXPECT_LE(outcome.mD, 14.0);
}

} // namespace vdr
