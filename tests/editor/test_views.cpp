// The three views' texts and geometry as pure functions: readout, meter cells, scale ticks,
// tape radii and path, the reference table, status and hint, the YOU curve, the graph's axis
// and curve, the toggle and category layouts and the SEND WISH label.

#include "ViewLayout.h"

#include "AutoEq.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vdr
{

namespace
{
// Text readouts use the Unicode minus sign (U+2212), not the ASCII hyphen, so every expected
// negative number is built as minus plus digits.
const juce::String minus = juce::String::charToString(static_cast<juce::juce_wchar>(0x2212));
// Master-state codes as the layout functions take them: idle, recording, analysing, master.
constexpr int idle = 0, recording = 1, analysing = 2, master = 3;
// The frequency axis insets this rectangle by 24 px on each side, so 20 Hz lands at x 44 and 20
// kHz at x 364, 320 px for three decades.
const juce::Rectangle<float> graphArea(20.0f, 62.0f, 360.0f, 236.0f);
} // namespace

TEST(MainView, ReadoutPerState)
{
    ReadoutInputs in;
    in.target = -14.0f;
    // In the idle state the readout shows the target with one decimal.
    EXPECT_EQ(readoutText(in), minus + "14.0");
    in.masterState = recording;
    in.recordedSeconds = 125.0f;
    // Recording shows minutes and seconds, each padded to two digits: 125 s is 2 min 5 s.
    EXPECT_EQ(readoutText(in), "02:05");
    in.masterState = analysing;
    in.analysisProgress = 0.459f;
    // Progress is cut down, not rounded: 0.459 gives 45 %, not 46 %.
    EXPECT_EQ(readoutText(in), "45%");
    in.masterState = master;
    in.resultOutLufs = -9.0f;
    in.integratedLufs = -10.6f;
    EXPECT_EQ(readoutText(in), minus + "9.0") << "no short-term value yet: the result's loudness";
    in.shortTermLufs = -10.2f;
    // Once a short-term value exists, the readout shows the integrated −10.6 and not the
    // short-term −10.2, so the short-term value only picks which number appears.
    EXPECT_EQ(readoutText(in), minus + "10.6");
    EXPECT_FLOAT_EQ(readoutHeightFor(262.0f), 100.0f);
    EXPECT_FLOAT_EQ(readoutHeightFor(0.5f), 110.0f);
}

TEST(MainView, ScaleTicks)
{
    // The target tick maps −30..−6 dB onto x 402..660, 258 px for 24 dB. For −14, 16 dB above the
    // left end: 16/24 of 258 is 172, so x is 574. Values past either end clamp there.
    EXPECT_FLOAT_EQ(targetTickX(-14.0f), 574.0f);
    EXPECT_FLOAT_EQ(targetTickX(-40.0f), 402.0f);
    EXPECT_FLOAT_EQ(targetTickX(0.0f), 660.0f);
    // The live tick uses the same scale one pixel further left: −30 gives 401, −6 gives 659, and
    // the midpoint −18 gives 530.
    EXPECT_FLOAT_EQ(liveTickX(-30.0f), 401.0f);
    EXPECT_FLOAT_EQ(liveTickX(-6.0f), 659.0f);
    EXPECT_FLOAT_EQ(liveTickX(-18.0f), 402.0f + 129.0f - 1.0f);
    // There are five labels, from −30 to −6. Only the last carries the unit, and the middle one is
    // centred on the scale's midpoint, 531.
    const auto labels = scaleLabels();
    EXPECT_EQ(labels[0].text, minus + "30");
    EXPECT_EQ(labels[4].text, minus + "6 LUFS");
    EXPECT_FLOAT_EQ(labels[2].area.getCentreX(), 402.0f + 129.0f);
}

TEST(MainView, MeterCellsMeasuredAndEmpty)
{
    MeterInputs in;
    // Default inputs hold no measurement, so each of the first four cells shows the "--"
    // placeholder.
    auto cells = meterCells(in);
    for (int i : {0, 1, 2, 3})
        EXPECT_EQ(cells[static_cast<std::size_t>(i)].value, "--") << i;
    EXPECT_FALSE(cells[kTruePeakCell].regularValue);
    EXPECT_EQ(cells[5].label, "LIMITER GR");
    // Cells are 121 px wide with columns 137 px apart (x 402 and 539), and 22 px tall with rows at
    // y 226 and 248.
    EXPECT_EQ(cells[kTruePeakCell].area, juce::Rectangle<float>(402.0f, 226.0f, 121.0f, 22.0f));
    EXPECT_EQ(cells[5].area, juce::Rectangle<float>(539.0f, 248.0f, 121.0f, 22.0f));

    in.momentaryLufs = -9.4f;
    in.truePeakDb = -0.9f;
    in.smoothedLevelGr = -1.25f;
    in.smoothedGlueGr = -2.0f;
    in.glueShown = true;
    cells = meterCells(in);
    EXPECT_EQ(cells[0].value, minus + "9.4");
    EXPECT_EQ(cells[2].value, minus + "0.9 DBTP");
    EXPECT_EQ(cells[3].value, "0.9 DB");
    EXPECT_TRUE(cells[2].regularValue) << "0.1 dB over a ceiling of -1";
    EXPECT_EQ(cells[5].label, "GLUE GR");
    EXPECT_EQ(cells[5].value, minus + "2.0 DB");
    // −0.96 shows as −1.0, at the ceiling, so the flag drops. The switch lies between −0.96 and
    // −0.9.
    in.truePeakDb = -0.96f;
    EXPECT_FALSE(meterCells(in)[2].regularValue);

    // glueShown needs its second flag and an amount above 0.0005: 0.3 passes and 0.0005 does not.
    EXPECT_TRUE(glueShown(false, true, 0.3));
    EXPECT_FALSE(glueShown(false, false, 0.3));
    EXPECT_FALSE(glueShown(false, true, 0.0005));
}

TEST(Cassette, TapeRadii)
{
    // Recording starts with the tape on the left pack, radius 82, and 22 on the right.
    const TapeRadii start = tapeRadii(recording, 0.0f);
    EXPECT_FLOAT_EQ(start.left, 82.0f);
    EXPECT_FLOAT_EQ(start.right, 22.0f);
    // The two radii sum to 104 in every case here; after 150 s they stand near 44 and 60.
    const TapeRadii later = tapeRadii(recording, 150.0f);
    EXPECT_NEAR(later.left, 44.07f, 0.01f);
    EXPECT_NEAR(later.right, 59.93f, 0.01f);
    // Outside recording the state alone fixes the packs: master and analysing have wound to the
    // right, and idle sits full on the left.
    EXPECT_FLOAT_EQ(tapeRadii(master, 10.0f).left, 22.0f);
    EXPECT_FLOAT_EQ(tapeRadii(analysing, 10.0f).right, 82.0f);
    EXPECT_FLOAT_EQ(tapeRadii(idle, 10.0f).left, 82.0f);
}

TEST(Cassette, TapePathRunsFromPackToPackOverBothRollers)
{
    for (const TapeRadii radii : {TapeRadii{82.0f, 22.0f}, TapeRadii{22.0f, 82.0f}, TapeRadii{44.0f, 60.0f}})
    {
        // Point 0 touches the left pack 0.6 px inside its edge. Points 1 to 13 lie on the left
        // roller's 6 px arc, 14 to 26 on the right roller's, and the last touches the right pack.
        const auto points = tapePathPoints(radii);
        ASSERT_EQ(points.size(), 28u);
        const auto distance = [](juce::Point<float> p, float cx, float cy) {
            return p.getDistanceFrom({cx, cy});
        };
        EXPECT_NEAR(distance(points.front(), 90.0f, 90.0f), radii.left - 0.6f, 1e-3f);
        EXPECT_NEAR(distance(points.back(), 270.0f, 90.0f), radii.right - 0.6f, 1e-3f);
        for (std::size_t i = 1; i <= 13; ++i)
            EXPECT_NEAR(distance(points[i], 40.0f, 206.0f), 6.0f, 1e-3f) << i;
        for (std::size_t i = 15; i <= 26; ++i)
            EXPECT_NEAR(distance(points[i], 320.0f, 206.0f), 6.0f, 1e-3f) << i;
        // Points 13 and 14 are both rollers' lowest points, at y 212, so the tape between them
        // runs level.
        EXPECT_NEAR(points[13].x, 40.0f, 1e-3f);
        EXPECT_NEAR(points[13].y, 212.0f, 1e-3f);
        EXPECT_EQ(points[14], juce::Point<float>(320.0f, 212.0f));
        EXPECT_LT(points.front().x, 90.0f) << "the tape leaves the left pack on its left side";
        EXPECT_GT(points.back().x, 270.0f);
    }
    // A pack smaller than the roller gives no NaN.
    for (const auto& p : tapePathPoints({2.0f, 2.0f}))
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
}

TEST(ReferenceView, EmptyTableShowsOnlyTheTarget)
{
    ReferenceTableInputs in;
    const auto rows = referenceTable(in);
    // With nothing measured, the YOU loudness cell still shows the target (−14.0 from the default
    // inputs), while every REF cell shows "--".
    EXPECT_EQ(rows[0].you, minus + "14.0");
    EXPECT_EQ(rows[0].ref, "--");
    for (std::size_t i = 1; i < 6; ++i)
    {
        EXPECT_EQ(rows[i].ref, "--") << i;
        EXPECT_EQ(rows[i].you, "--") << i;
    }
    // Without the phase flag in the outcome, the last row keeps the ASYMMETRY label.
    EXPECT_EQ(rows[5].label, "ASYMMETRY");
}

TEST(ReferenceView, FilledTableLoudnessRulesAndBlink)
{
    ReferenceTableInputs in;
    in.reference.valid = true;
    in.reference.lufs = -5.2;
    in.reference.crest = 8.14;
    in.reference.width = 70.5;
    in.resultShown = true;
    in.output.valid = true;
    in.output.lra = 4.8;
    in.output.asym = 0.4;
    in.outcome.mT = -9.2;
    in.outcome.mP = true;
    auto rows = referenceTable(in);
    EXPECT_EQ(rows[0].ref, minus + "5.2");
    EXPECT_EQ(rows[0].you, minus + "9.2") << "the shown result's target";
    // Decibel cells keep one decimal: a crest of 8.14 prints as 8.1.
    EXPECT_EQ(rows[1].ref, "8.1 DB");
    EXPECT_EQ(rows[2].you, "4.8 LU");
    // Percent cells print whole numbers: 70.5 becomes 71.
    EXPECT_EQ(rows[4].ref, "71 %");
    EXPECT_EQ(rows[5].label, "PHASE ROT.");
    EXPECT_EQ(rows[5].you, "0.4 DB");
    // With refon and refLoud both set, the loudness row's YOU cell turns to −6.0 instead of the
    // outcome's −9.2.
    in.refon = in.refLoud = true;
    EXPECT_EQ(referenceTable(in)[0].you, minus + "6.0");

    // While resolving, the first four YOU cells show dots. The fifth, a percentage, keeps its
    // value.
    in.resolving = true;
    in.tickCount = 14;
    rows = referenceTable(in);
    for (std::size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(rows[i].you, ". . .");
        // The dots' alpha follows tickCount: 14 gives the dim 0.25 and 28 gives full strength.
        EXPECT_FLOAT_EQ(rows[i].youAlpha, 0.25f);
    }
    EXPECT_EQ(rows[4].you, "0 %");
    in.tickCount = 28;
    EXPECT_FLOAT_EQ(referenceTable(in)[0].youAlpha, 1.0f);
}

TEST(ReferenceView, StatusTexts)
{
    SongMeasures m;
    m.secs = 201.0;
    m.lufs = -9.2;
    const juce::String name37 = "abcdefghijklmnopqrstuvwxyz01234567890";
    // Upper-casing applies to every name. A name over 22 characters keeps 21 plus an ellipsis
    // (U+2026); a name of exactly 22 passes whole.
    EXPECT_EQ(shortReferenceName(name37),
              "ABCDEFGHIJKLMNOPQRSTU" + juce::String::charToString(static_cast<juce::juce_wchar>(0x2026)));
    EXPECT_EQ(shortReferenceName("abcdefghijklmnopqrstuv"), "ABCDEFGHIJKLMNOPQRSTUV");
    // State 2 joins the name, mm:ss (201 s gives 03:21) and loudness with three spaces. A false
    // fourth argument appends the reload note.
    EXPECT_EQ(referenceStatusText(2, "song.wav", m, true, 0), "SONG.WAV   03:21   " + minus + "9.2 LUFS");
    EXPECT_EQ(referenceStatusText(2, "song.wav", m, false, 0),
              "SONG.WAV   03:21   " + minus + "9.2 LUFS   (RELOAD FOR A/B)");
    // State 1 animates one, two and three dots at ticks 0, 8 and 16, and returns to one at 24, so
    // each step lasts 8 ticks.
    EXPECT_EQ(referenceStatusText(1, {}, m, false, 0), "READING SONG .");
    EXPECT_EQ(referenceStatusText(1, {}, m, false, 8), "READING SONG . .");
    EXPECT_EQ(referenceStatusText(1, {}, m, false, 16), "READING SONG . . .");
    EXPECT_EQ(referenceStatusText(1, {}, m, false, 24), "READING SONG .");
    // State 3 gives the read-failure line and state 0 the idle prompt.
    EXPECT_EQ(referenceStatusText(3, {}, m, false, 0), "! CANNOT READ THIS FILE (MIN. 5 S)");
    EXPECT_EQ(referenceStatusText(0, {}, m, false, 0),
              "DROP A SONG ON THE PLUGIN OR LOAD REFERENCE - ONLY NUMBERS ARE STORED");
}

// A failed load's reason beneath the status: the door's line, the file named without its folder.
TEST(ReferenceView, FailureTextNamesTheFileWithoutItsFolder)
{
    // The full path inside the reason is replaced by the bare file name, and the whole line is
    // upper-cased. Spaces in the folder or name do not break the match.
    EXPECT_EQ(
        referenceFailureText("/home/me/my music/a b.flac is cut short: its header gives 9.0 s, the file "
                             "holds 4.5 s",
                             "/home/me/my music/a b.flac"),
        "A B.FLAC IS CUT SHORT: ITS HEADER GIVES 9.0 S, THE FILE HOLDS 4.5 S");
    EXPECT_EQ(referenceFailureText("cannot read /x/song.wav: Permission denied", "/x/song.wav"),
              "CANNOT READ SONG.WAV: PERMISSION DENIED");
    // An empty reason gives an empty line, whatever the path.
    EXPECT_EQ(referenceFailureText({}, "/x/song.wav"), "");
}

TEST(ReferenceView, HintTexts)
{
    HintInputs in;
    // Hints follow a precedence: nothing, then a reference alone, then an applied result, then the
    // match outcome.
    EXPECT_EQ(referenceHintText(in), "");
    in.referenceValid = true;
    EXPECT_EQ(referenceHintText(in), "REC / ANALYSE YOUR SONG FIRST");
    in.resultApplied = true;
    EXPECT_EQ(referenceHintText(in), "PRESS MATCH");
    in.refon = true;
    in.outcome.mG = 0.35;
    in.outcome.mW = 1.12;
    in.outcome.mP = true;
    // mG 0.35 and mW 1.12 print as whole percentages, 35 and 112. DENSITY shows 0.0 from its
    // default, and PHASE appears because mP is set.
    EXPECT_EQ(referenceHintText(in), "DENSITY 0.0   GLUE 35 %   WIDTH 112 %   PHASE");
    in.resolving = true;
    EXPECT_EQ(referenceHintText(in), "DENSITY 0.0   GLUE 35 %   WIDTH 112 %   PHASE")
        << "not in the master state";
    in.master = true;
    // Only resolving together with the master flag replaces the numbers with the waiting line.
    EXPECT_EQ(referenceHintText(in), "NEW SOUND WHEN THE LINE IS FULL");
}

TEST(ReferenceView, TogglesFillTheRow)
{
    const ToggleRow row = layoutToggles({60.0f, 60.0f, 40.0f, 50.0f, 50.0f, 140.0f});
    // The label widths sum to 400 in a row running from x 20 to 660, so the five gaps share 240
    // px, 48 px each.
    const float gap = (640.0f - 400.0f) / 5.0f;
    EXPECT_FLOAT_EQ(row.labelAreas[0].getX(), 20.0f);
    EXPECT_FLOAT_EQ(row.labelAreas[5].getRight(), 660.0f);
    // Each hit area widens its label by half a gap on both sides. Toggle 1 starts at 20 + 60 + 48
    // − 24 = 104 and is 60 + 48 wide.
    EXPECT_EQ(row.hitAreas[1],
              juce::Rectangle<float>(20.0f + 60.0f + gap - gap / 2.0f, 318.0f, gap + 60.0f, 30.0f));
    // Labels wider than the row: the gap goes negative and the hit areas shrink to nothing.
    const ToggleRow crowded = layoutToggles({200.0f, 200.0f, 200.0f, 200.0f, 10.0f, 10.0f});
    // These widths sum to 820, making the gap −36. Toggle 4's 10 px label minus 36 clamps to zero
    // width, while the 200 px first label stays positive.
    EXPECT_FLOAT_EQ(crowded.hitAreas[4].getWidth(), 0.0f);
    EXPECT_GT(crowded.hitAreas[0].getWidth(), 0.0f);
}

// Equal power in every band: 10 log10(1 / f) less its mean over 250..4000 Hz, which is -30 dB
// (their geometric mean is 1 kHz), so 30 - 10 log10(f).
TEST(YouCurve, LiveBandsAreCentredOnTheMiddleBands)
{
    std::array<float, kBandCount> bands{};
    bands.fill(1.0f);
    const MasterResult none;
    // From an empty curve the first levels are taken whole, not glided. The band counter is
    // recorded with no unchanged ticks.
    const YouCurve first = nextYouCurve(YouCurve{}, 1, bands, false, none);
    ASSERT_TRUE(first.valid);
    EXPECT_EQ(first.lastBandLevelsCounter, 1);
    EXPECT_EQ(first.bandLevelsUnchangedTicks, 0);
    // The values follow 30 − 10 log10(f): 60 Hz gives 12.22, 1 kHz gives 0, and the last band
    // gives −12.04.
    const double expected[] = {
        12.218487496163565,  9.030899869919438,  6.020599913279625,  3.0102999566398125,  0.0,
        -3.0102999566398125, -6.020599913279625, -9.030899869919438, -10.791812460476251, -12.04119982655925};
    for (std::size_t i = 0; i < kBandCount; ++i)
        EXPECT_NEAR(first.levels[i], expected[i], 1e-9) << i;

    // 10 dB more at 60 Hz, outside the centring bands: that band glides 12 % of the way.
    bands[0] = 10.0f;
    const YouCurve second = nextYouCurve(first, 2, bands, false, none);
    // Ten times the power is +10 dB. Twelve percent of that, 1.2, lifts band 0 from 12.218 to
    // 13.418.
    EXPECT_NEAR(second.levels[0], 13.418487496163564, 1e-9);
    // Band 0 lies outside the centring bands, so the mean, and with it the 1 kHz band, stay put.
    EXPECT_NEAR(second.levels[4], 0.0, 1e-9);
}

TEST(YouCurve, PredictionTakesOverWhenBandsStopOrFallSilent)
{
    std::array<float, kBandCount> bands{};
    bands.fill(1.0f);
    MasterResult result;
    result.hasSpec = true;
    result.spectrum.fill(3.0);
    result.params.autoEq[4] = 2.0;
    const BandCurve response = autoEqResponse(result.params.autoEq, 48000.0);

    // Unchanged bands stay live for 14 ticks; the 15th follows the prediction.
    YouCurve curve = nextYouCurve(YouCurve{}, 1, bands, true, result);
    for (int tick = 1; tick <= 14; ++tick)
        curve = nextYouCurve(curve, 1, bands, true, result);
    EXPECT_EQ(curve.bandLevelsUnchangedTicks, 14);
    EXPECT_NEAR(curve.levels[4], 0.0, 1e-9);
    curve = nextYouCurve(curve, 1, bands, true, result);
    // On the 15th unchanged tick, the 1 kHz level glides 12 % from 0 toward the 3 dB spectrum plus
    // the EQ response at that band.
    EXPECT_NEAR(curve.levels[4], 0.12 * (3.0 + response[4]), 1e-9);
    EXPECT_GT(response[4], 1.9); // the 2 dB peak at 1 kHz, with its neighbours' skirts

    // The count stops at 1000; the curve stays predicted.
    YouCurve old;
    old.bandLevelsUnchangedTicks = 999;
    // The tick count goes from 999 to 1000, past the 14-tick limit, so this call predicts.
    // Starting from an empty curve, it takes the prediction whole.
    const YouCurve capped = nextYouCurve(old, 0, bands, true, result);
    EXPECT_EQ(capped.bandLevelsUnchangedTicks, 1000);
    EXPECT_NEAR(capped.levels[9], 3.0 + response[9], 1e-9); // the first curve is taken whole
    EXPECT_EQ(nextYouCurve(capped, 0, bands, true, result).bandLevelsUnchangedTicks, 1000);

    // New bands but a silent 1 kHz band: the prediction, and without an applied result nothing.
    bands[4] = 1e-12f;
    // A near-zero 1 kHz band cannot centre the live curve, so the prediction is used even with a
    // new counter.
    const YouCurve silent = nextYouCurve(YouCurve{}, 5, bands, true, result);
    EXPECT_NEAR(silent.levels[0], 3.0 + response[0], 1e-9);
    // With the applied-result flag cleared, the levels stay frozen while the new counter is still
    // recorded.
    const YouCurve frozen = nextYouCurve(silent, 6, bands, false, result);
    EXPECT_EQ(frozen.levels, silent.levels);
    EXPECT_EQ(frozen.lastBandLevelsCounter, 6);
}

TEST(TonalBalanceGraph, FrequencyAxis)
{
    EXPECT_NEAR(graphX(20.0, graphArea), 44.0f, 1e-4f);
    EXPECT_NEAR(graphX(20000.0, graphArea), 364.0f, 1e-3f);
    EXPECT_NEAR(graphX(200.0, graphArea), 44.0f + 320.0f / 3.0f, 1e-3f);
}

TEST(TonalBalanceGraph, CurvePointsAndSpline)
{
    std::array<double, 10> levels{};
    for (std::size_t i = 0; i < 10; ++i)
        levels[i] = autoEqTarget[i];
    levels[2] += 14.0; // clamped at 11 dB
    levels[5] -= 3.0;
    const auto points = graphCurvePoints(levels, graphArea);
    // Point 0 is the 20 Hz end and points 1 to 10 carry the ten bands. So levels[2] draws as point
    // 3 and the 1 kHz band as point 5.
    EXPECT_EQ(points[0], juce::Point<float>(44.0f, 172.0f));
    // Deviation from autoEqTarget draws at 8 px per dB, clamped at 11 dB. +14 draws 88 px up, −3
    // draws 24 px down, and −20 clamps to −88.
    EXPECT_FLOAT_EQ(points[3].y, 172.0f - 88.0f);
    EXPECT_FLOAT_EQ(points[6].y, 172.0f + 24.0f);
    EXPECT_FLOAT_EQ(points[11].x, 364.0f);
    EXPECT_FLOAT_EQ(points[5].x, graphX(1000.0, graphArea));
    EXPECT_FLOAT_EQ(graphDeviationPixels(-20.0), -88.0f);

    // Twelve points give 11 cubic segments with Catmull-Rom controls: c1 = p[i] + (p[i+1] −
    // p[i−1])/6 and c2 = p[i+1] − (p[i+2] − p[i])/6.
    const auto segments = graphCurveSegments(points);
    EXPECT_EQ(segments[10].end, points[11]);
    // The first segment's first control point uses p[-1] = p[0].
    const juce::Point<float> c1 = points[0] + (points[1] - points[0]) / 6.0f;
    EXPECT_FLOAT_EQ(segments[0].control1.x, c1.x);
    const juce::Point<float> c2 = points[4] - (points[5] - points[3]) / 6.0f;
    EXPECT_FLOAT_EQ(segments[3].control2.y, c2.y);

    // The hint is empty only when both flags are true. Without the second flag, the load prompt
    // shows regardless of the first.
    EXPECT_EQ(graphHintText(false, false), "LOAD OR DROP A REFERENCE SONG");
    EXPECT_EQ(graphHintText(false, true), "REC / ANALYSE YOUR SONG FIRST");
    EXPECT_EQ(graphHintText(true, false), "LOAD OR DROP A REFERENCE SONG");
    EXPECT_EQ(graphHintText(true, true), "");
    EXPECT_EQ(refCurveColour(true).getARGB(), 0xfff4b6c8u);
    EXPECT_EQ(youCurveColour(false).getARGB(), 0xffbfe0f7u);
}

TEST(WishView, CategoryLayout)
{
    const CategoryTabs tabs = layoutCategories({40.0f, 30.0f, 50.0f, 20.0f});
    // Each label area is its text width plus 2, starting at 82, with 20 px between labels. Hit
    // areas add 8 px on each side, so tab 0 spans 74 to 132.
    EXPECT_EQ(tabs.hitAreas[0], juce::Rectangle<float>(74.0f, 52.0f, 58.0f, 30.0f));
    EXPECT_EQ(tabs.labelAreas[0], juce::Rectangle<float>(82.0f, 52.0f, 42.0f, 30.0f));
    EXPECT_EQ(tabs.labelAreas[1].getX(), 82.0f + 62.0f);
    // Label 3 starts at 82 + 62 + 52 + 72 = 268, and its hit area starts 8 px earlier.
    EXPECT_EQ(tabs.hitAreas[3].getX(), 82.0f + 62.0f + 52.0f + 72.0f - 8.0f);
    // Neighbouring hit areas never overlap: 4 px between them stay empty.
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_FLOAT_EQ(tabs.hitAreas[i + 1].getX() - tabs.hitAreas[i].getRight(), 4.0f);
}

TEST(WishView, CounterFooterAndButtonLabel)
{
    EXPECT_EQ(wishCounterText({}), "0 / 600");
    // The counter counts characters, not UTF-8 bytes: this ten-byte string counts as five.
    EXPECT_EQ(
        wishCounterText(juce::String(juce::CharPointer_UTF8("\xc3\xa9\xc3\xa0\xc3\xbc\xc3\xb6\xc3\xa7"))),
        "5 / 600");
    // Each OS version maps to its family's name.
    EXPECT_EQ(footerSystemName(juce::SystemStats::Windows10), "WINDOWS");
    EXPECT_EQ(footerSystemName(juce::SystemStats::MacOS_11), "MACOS");
    EXPECT_EQ(footerSystemName(juce::SystemStats::Linux), "LINUX");
    EXPECT_EQ(footerLeftText(juce::SystemStats::Linux),
              "SENT WITH: VELDRANE 1.3 - LINUX - NO AUDIO, NO PROJECT DATA");
    EXPECT_EQ(footerRightText("wishes@example.org"), "GOES TO WISHES@EXAMPLE.ORG");

    // Send states 0 to 3 are idle, sending, sent and failed. On failure, the given message comes
    // first and the mail fallback follows.
    EXPECT_EQ(sendWishLabel(0, {}), "SEND WISH");
    EXPECT_EQ(sendWishLabel(1, {}), "SENDING . . .");
    EXPECT_EQ(sendWishLabel(2, {}), "SENT - THANK YOU");
    EXPECT_EQ(sendWishLabel(3, "NO CONNECTION"), "NO CONNECTION - SEND BY MAIL");
}

} // namespace vdr
