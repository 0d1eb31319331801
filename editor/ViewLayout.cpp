/*
 * Turns published values and settings into what the painters draw: readout and label texts, tick
 * positions, meter and table cells, the cassette's tape path, graph points and Bezier segments,
 * and the wish view's tabs and footer texts. Each function takes its inputs as arguments and
 * returns a value, with no state of its own. The one carried state, YouCurve, is passed into
 * nextYouCurve each time and returned updated. All coordinates are canvas pixels, before the
 * editor's scale transform. States arrive as plain ints and are matched against the local codes
 * below.
 */
#include "ViewLayout.h"

#include "AutoEq.h"
#include "Common.h"
#include "ContentLayout.h"
#include "Maths.h"
#include "Parameters.h"

#include <cmath>

namespace vdr
{

namespace
{
// These are the codes for the master, reference and wish states the processor publishes as ints.
// Every switch here sends an unknown code to its default case.
constexpr int kIdle = 0, kRecording = 1, kAnalysing = 2, kMaster = 3;
constexpr int kRefLoading = 1, kRefLoaded = 2, kRefFailed = 3;
constexpr int kWishSending = 1, kWishSent = 2, kWishFailed = 3;

// LUFS scale.
constexpr float kScaleLeft = 402.0f, kScaleRight = 660.0f;
// 258 px over 24 LU gives 10.75 px per LU, running from -30 LUFS at x 402 to -6 LUFS at x 660.
constexpr float kScaleWidth = kScaleRight - kScaleLeft; // 258 px for 24 LU
constexpr float kScaleLowLufs = -30.0f, kScaleSpanLu = 24.0f;

// Meter grid.
constexpr float kCellWidth = 121.0f, kCellHeight = 22.0f, kCellColumnStep = 137.0f, kGridTop = 204.0f;
// Tolerance in dB by which the true peak may exceed the ceiling before meterCells sets
// regularValue.
constexpr float kTruePeakMarginDb = 0.05f;

// Cassette.
constexpr double kTapeSeconds = 150.0; // time constant of the tape winding over
// An empty pack has a radius of 22 px and a full one 82 px. In every state of tapeRadii the two
// radii add up to 104.
constexpr float kEmptyPack = 22.0f, kTapeTravel = 60.0f;
// These are the distances and directions from the pack centres to the rollers. From (90, 90) to
// (40, 206) is dx -50, dy 116: length sqrt(15956) = 126.317 and angle atan2(116, -50) = 1.9778.
// From (270, 90) to (320, 206) the angle is atan2(116, 50) = 1.1638.
constexpr double kRollerDistance = 126.31706;
constexpr double kLeftRollerAngle = 1.9777671, kRightRollerAngle = 1.1638255; // rad, y down
constexpr double kRollerRadius = 6.0;
constexpr double kTapeInset = 0.6; // the tape runs half its stroke inside the pack's edge
// Each roller arc is drawn as this many straight pieces.
constexpr int kArcSteps = 12;
constexpr double kHalfPi = 0.5 * kPi;
using expmath::kTwoPi;

// Graph.
constexpr double kLog10Of20 = 1.3010299956639813;
// Deviations are drawn at 8 px per dB and clamped at 11 dB, so a curve moves at most 88 px from
// its zero line.
constexpr float kPixelsPerDb = 8.0f, kClampDb = 11.0f;
// The zero line lies this far below the top of the graph area.
constexpr float kZeroLineDrop = 110.0f;

// LUFS, the range of "target"
constexpr float kMinTarget = static_cast<float>(vdrparam::spec(vdrparam::target).start);
constexpr float kMaxTarget = static_cast<float>(vdrparam::spec(vdrparam::target).end);

// YOU curve.
constexpr int kLiveCurveTicks = 14; // band levels unchanged this long still count as live
// The unchanged-tick counter stops rising past this cap, so it cannot overflow however long the
// band levels stay still.
constexpr int kUnchangedTicksCap = 999;
constexpr float kSilentBand = 1e-12f;                      // power of the 1 kHz band at or below: silence
constexpr double kSmallestPower = 1e-20;                   // floor before the logarithm
constexpr double kCentreLow = 200.0, kCentreHigh = 6000.0; // Hz, the bands the live curve centres on
// Index of the band whose power decides whether the live curve counts as silent.
constexpr std::size_t kKiloHertzBand = 4;
constexpr double kPredictionRate = 48000.0; // Hz, whatever the host runs at
// This is the fraction of the remaining gap closed on each call. After 16 calls, 0.88^16 ≈ 0.13 of
// the gap is left.
constexpr double kCurveGlide = 0.12;

const juce::String ellipsis = juce::String::charToString(static_cast<juce::juce_wchar>(0x2026));
const juce::String minusSign = juce::String::charToString(static_cast<juce::juce_wchar>(0x2212));

bool measured(float x)
{
    // Values at or below the shared threshold count as missing.
    return x > kNoMeasurementAtOrBelow;
}

juce::String roundedPercent(double x)
{
    return juce::String(nearest(x)) + " %";
}

double clampUnit(double x)
{
    // Keeps a ratio within [-1, 1], the domain of asin.
    return std::max(-1.0, std::min(1.0, x));
}
} // namespace

// --- main view ------------------------------------------------------------------------------

juce::String readoutText(const ReadoutInputs& in)
{
    switch (in.masterState)
    {
    case kRecording:
        return formatTime(in.recordedSeconds);
    case kAnalysing:
        // Progress is a 0 to 1 fraction truncated to whole percent, so 0.456 shows "45%".
        return juce::String(static_cast<int>(in.analysisProgress * 100.0f)) + "%";
    case kMaster:
        // In master state the live integrated loudness is shown only when both it and the
        // short-term value are measured. Otherwise the result's output loudness is shown.
        return measured(in.integratedLufs) && measured(in.shortTermLufs) ? formatDb(in.integratedLufs)
                                                                         : formatDb(in.resultOutLufs);
    case kIdle:
    default:
        // Idle and any unknown state show the target.
        return formatDb(in.target);
    }
}

float readoutHeightFor(float widthAt100)
{
    // The height at which "00:00" is 262 px wide.
    return widthAt100 > 1.0f ? 26200.0f / widthAt100 : 110.0f;
}

float targetTickX(float targetLufs)
{
    // For example, -14 LUFS gives t = 16 / 24 ≈ 0.667 and x = 402 + 258 x 0.667 ≈ 574. Values
    // outside -30 to -6 are pinned to the ends of the scale.
    const float t = (targetLufs - kScaleLowLufs) / kScaleSpanLu;
    if (t < 0.0f) return kScaleLeft;
    if (t > 1.0f) return kScaleRight;
    return kScaleLeft + kScaleWidth * t;
}

float liveTickX(float smoothedShortTermLufs)
{
    // The tick is 2 px wide and centred on its value.
    const float v = (smoothedShortTermLufs - kScaleLowLufs) / kScaleSpanLu;
    // Out-of-range values are pinned as in targetTickX, still shifted left by the 1 px half width.
    if (v < 0.0f) return kScaleLeft - 1.0f;
    if (v > 1.0f) return kScaleRight - 1.0f;
    return kScaleLeft + kScaleWidth * v - 1.0f;
}

std::array<ScaleLabel, 5> scaleLabels()
{
    // Labels sit every 64.5 px, a quarter of the 258 px scale. The two end labels are aligned with
    // the scale edges; the middle ones are 60 px boxes centred on their tick, so "-18" at x 531
    // spans 501 to 561.
    const char* const texts[] = {"-30", "-24", "-18", "-12", "-6 LUFS"};
    std::array<ScaleLabel, 5> labels;
    for (int i = 0; i < 5; ++i)
    {
        ScaleLabel& label = labels[static_cast<std::size_t>(i)];
        // ASCII hyphens become the typographic minus sign.
        label.text = juce::String(texts[i]).replace("-", minusSign);
        const float x = kScaleLeft + 64.5f * static_cast<float>(i);
        if (i == 0)
        {
            label.area = {kScaleLeft, 184.0f, 60.0f, 10.0f};
            label.justification = juce::Justification::centredLeft;
        }
        else if (i == 4)
        {
            label.area = {600.0f, 184.0f, 60.0f, 10.0f};
            label.justification = juce::Justification::centredRight;
        }
        else
        {
            label.area = {x - 30.0f, 184.0f, 60.0f, 10.0f};
            label.justification = juce::Justification::centred;
        }
    }
    return labels;
}

std::array<MeterCell, kMeterCellCount> meterCells(const MeterInputs& in)
{
    std::array<MeterCell, kMeterCellCount> cells;
    // Cells fill two columns row by row: cell i sits in column i % 2 and row i / 2. Cell 5, for
    // example, lands at x 539, y 248.
    for (int i = 0; i < static_cast<int>(kMeterCellCount); ++i)
        cells[static_cast<std::size_t>(i)].area = {kScaleLeft + kCellColumnStep * static_cast<float>(i % 2),
                                                   kGridTop + kCellHeight * static_cast<float>(i / 2),
                                                   kCellWidth, kCellHeight};
    const bool peak = measured(in.truePeakDb);
    cells[0].label = "MOMENTARY";
    cells[0].value = formatDb(in.momentaryLufs);
    cells[1].label = "SHORT-TERM";
    cells[1].value = formatDb(in.shortTermLufs);
    cells[2].label = "TRUE PEAK";
    cells[2].value = peak ? formatDb(in.truePeakDb) + " DBTP" : juce::String("--");
    // Set when the true peak exceeds the ceiling by more than 0.05 dB; for example, -0.9 dBTP
    // against a -1.0 ceiling.
    cells[2].regularValue =
        static_cast<double>(in.truePeakDb) - static_cast<double>(in.ceiling) > kTruePeakMarginDb;
    cells[3].label = "TO 0 DBFS";
    // The distance to full scale is the negated true peak, so a peak of -1.2 dB passes 1.2 to
    // formatDb.
    cells[3].value = peak ? formatDb(-in.truePeakDb) + " DB" : juce::String("--");
    cells[4].label = "LEVEL GR";
    cells[4].value = formatDb(in.smoothedLevelGr) + " DB";
    // Label and value switch together between glue and limiter gain reduction.
    cells[5].label = in.glueShown ? "GLUE GR" : "LIMITER GR";
    cells[5].value = formatDb(in.glueShown ? in.smoothedGlueGr : in.smoothedLimiterGr) + " DB";
    return cells;
}

bool glueShown(bool glueParameterOn, bool resultApplied, double resultGlue)
{
    // Glue counts as shown when its parameter is on, or when an applied result carries a glue
    // amount above 0.001.
    return glueParameterOn || (resultApplied && resultGlue > 0.001);
}

TapeRadii tapeRadii(int masterState, float recordedSeconds)
{
    switch (masterState)
    {
    case kRecording:
    {
        // While recording, the tape winds over exponentially with a 150 s time constant. At 150 s,
        // e ≈ 0.368, so the left pack is 22 + 60 x 0.368 ≈ 44.1 px and the right one 59.9 px.
        const float e = static_cast<float>(std::exp(-static_cast<double>(recordedSeconds) / kTapeSeconds));
        return {kEmptyPack + kTapeTravel * e, kEmptyPack + kTapeTravel * (1.0f - e)};
    }
    case kAnalysing:
    case kMaster:
        // Analysis and master show all the tape on the right pack; idle and unknown states show it
        // all on the left.
        return {kEmptyPack, kEmptyPack + kTapeTravel};
    case kIdle:
    default:
        return {kEmptyPack + kTapeTravel, kEmptyPack};
    }
}

std::vector<juce::Point<float>> tapePathPoints(TapeRadii radii)
{
    // The radii are taken 0.6 px inside each pack's edge.
    const double r = radii.left - kTapeInset, rr = radii.right - kTapeInset;
    const auto point = [](double x, double y)
    { return juce::Point<float>(static_cast<float>(x), static_cast<float>(y)); };
    std::vector<juce::Point<float>> points;
    points.reserve(2 * kArcSteps + 4);

    // Left: from the pack down to the roller, whichever side lies further left. The ratio is
    // clamped both ways so that no pack size can make asin return NaN.
    const double m = std::asin(clampUnit((r - kRollerRadius) / kRollerDistance));
    // m is the offset, from the centre-to-roller direction, of the outer tangent between pack and
    // roller, since sin m = (r - 6) / distance.
    double w = kLeftRollerAngle + m;
    // Of the two tangent points, the one with the smaller x is kept. Comparing cosines is enough
    // because both points share the same centre and radius.
    if (90.0 + r * std::cos(kLeftRollerAngle - m) < 90.0 + r * std::cos(w)) w = kLeftRollerAngle - m;
    points.push_back(point(90.0 + r * std::cos(w), 90.0 + r * std::sin(w)));
    // The roller point uses the same angle w, since an outer tangent meets both circles at
    // parallel radii.
    points.push_back(point(40.0 + kRollerRadius * std::cos(w), 206.0 + kRollerRadius * std::sin(w)));
    // w is lifted to at least π/2, so the arc runs from w down to π/2, the roller's lowest point
    // in y-down coordinates.
    while (w < kHalfPi)
        w += kTwoPi;
    for (int i = 1; i <= kArcSteps; ++i)
    {
        const double a = w + i * (kHalfPi - w) / kArcSteps;
        points.push_back(point(40.0 + kRollerRadius * std::cos(a), 206.0 + kRollerRadius * std::sin(a)));
    }

    // A straight run follows along the bottom to (320, 212), the right roller's lowest point (206
    // + 6).
    points.push_back(point(320.0, 212.0));

    // Right: round the roller and up to the pack, whichever side lies further right.
    const double mr = std::asin(clampUnit((rr - kRollerRadius) / kRollerDistance));
    // The right tangent mirrors the left one and keeps the point with the larger x.
    double g = kRightRollerAngle + mr;
    if (270.0 + rr * std::cos(kRightRollerAngle - mr) > 270.0 + rr * std::cos(g)) g = kRightRollerAngle - mr;
    const juce::Point<float> end = point(270.0 + rr * std::cos(g), 90.0 + rr * std::sin(g));
    // g is lowered to at most π/2, so the arc goes from the roller's bottom round its right side
    // to the tangent point.
    while (g > kHalfPi)
        g -= kTwoPi;
    for (int i = 1; i <= kArcSteps; ++i)
    {
        const double a = kHalfPi + i * (g - kHalfPi) / kArcSteps;
        points.push_back(point(320.0 + kRollerRadius * std::cos(a), 206.0 + kRollerRadius * std::sin(a)));
    }
    // The path totals 2 + 12 + 1 + 12 + 1 = 28 points, matching the reserve of 2 x 12 + 4.
    points.push_back(end);
    return points;
}

juce::Path makeHubBarsPath()
{
    juce::Path path;
    path.addRectangle(280.0f, 263.0f, 171.0f, 975.0f);
    path.addRectangle(681.0f, 263.0f, 171.0f, 487.0f);
    path.addRectangle(1065.0f, 263.0f, 171.0f, 487.0f);
    return path;
}

juce::Path makeHubGlyphPath()
{
    juce::Path path;
    path.startNewSubPath(1737.0f, 263.0f);
    path.lineTo(1880.41f, 356.13f);
    path.lineTo(1308.37f, 1237.0f);
    path.lineTo(1164.96f, 1143.87f);
    path.closeSubPath();
    path.startNewSubPath(1871.98f, 632.08f);
    path.lineTo(2816.0f, 1092.51f);
    path.lineTo(2722.17f, 1237.0f);
    path.lineTo(1778.15f, 776.57f);
    path.closeSubPath();
    return path;
}

// --- reference view -------------------------------------------------------------------------

juce::String matchPercentText(float matchPercent)
{
    return juce::String(nearest(matchPercent)) + "%";
}

float targetForReference(double referenceLufs)
{
    // Keeps one decimal: -9.87 becomes nearest(-98.7) / 10 before being clamped to the target
    // range.
    const float tenth = static_cast<float>(nearest(10.0 * referenceLufs)) / 10.0f;
    return juce::jlimit(kMinTarget, kMaxTarget, tenth);
}

std::array<TableRow, 6> referenceTable(const ReferenceTableInputs& in)
{
    const SongMeasures& ref = in.reference;
    const bool refShown = ref.valid;
    const bool youShown = in.resultShown && in.output.valid;
    const SongMeasures& you = in.output;
    const auto cell = [](bool shown, const juce::String& text) { return shown ? text : juce::String("--"); };

    std::array<TableRow, 6> rows;
    rows[0].label = "LOUDNESS";
    rows[0].ref = cell(refShown, formatDb(ref.lufs));
    // The YOU loudness picks, in priority order: the clamped reference loudness when loudness like
    // reference is on with a valid reference; then the result's mT when a result is shown; else
    // the target. Unlike the other YOU cells, it never shows "--".
    double loudness = in.target;
    if (in.refon && in.refLoud && refShown)
        loudness = juce::jlimit(static_cast<double>(kMinTarget), static_cast<double>(kMaxTarget), ref.lufs);
    else if (in.resultShown)
        loudness = in.outcome.mT;
    rows[0].you = formatDb(loudness);

    rows[1].label = "DENSITY PLR";
    rows[1].ref = cell(refShown, formatDb(ref.crest) + " DB");
    rows[1].you = cell(youShown, formatDb(you.crest) + " DB");
    rows[2].label = "RANGE LRA";
    rows[2].ref = cell(refShown, formatDb(ref.lra) + " LU");
    rows[2].you = cell(youShown, formatDb(you.lra) + " LU");
    rows[3].label = "PUMP";
    rows[3].ref = cell(refShown, formatDb(ref.pump) + " DB");
    rows[3].you = cell(youShown, formatDb(you.pump) + " DB");
    rows[4].label = "WIDTH";
    rows[4].ref = cell(refShown, roundedPercent(ref.width));
    rows[4].you = cell(youShown, roundedPercent(you.width));
    // The label of the last row switches when the shown result has mP set. The values come from
    // asym either way.
    rows[5].label = in.resultShown && in.outcome.mP ? "PHASE ROT." : "ASYMMETRY";
    rows[5].ref = cell(refShown, formatDb(ref.asym) + " DB");
    rows[5].you = cell(youShown, formatDb(you.asym) + " DB");

    if (in.resolving && in.resultShown)
    {
        // tickCount / 14 alternates between even and odd, so ticks 0 to 13 are at full alpha and
        // ticks 14 to 27 at 0.25. Only the first four rows are affected.
        const float alpha = (in.tickCount / 14) % 2 != 0 ? 0.25f : 1.0f;
        for (int i = 0; i < 4; ++i)
        {
            rows[static_cast<std::size_t>(i)].you = ". . .";
            rows[static_cast<std::size_t>(i)].youAlpha = alpha;
        }
    }
    return rows;
}

juce::String shortReferenceName(const juce::String& name)
{
    const juce::String upper = name.toUpperCase();
    // Names longer than 22 characters are cut to 21 characters plus the ellipsis, keeping the
    // result at 22.
    return upper.length() > 22 ? upper.substring(0, 21) + ellipsis : upper;
}

juce::String referenceFailureText(const juce::String& reason, const juce::String& path)
{
    const juce::String name = juce::File::createFileWithoutCheckingPath(path).getFileName();
    // The full path inside the reason is replaced by the file name before upper-casing. An empty
    // path leaves the reason as it is.
    return (path.isEmpty() ? reason : reason.replace(path, name)).toUpperCase();
}

juce::String referenceStatusText(int refState, const juce::String& name, const SongMeasures& reference,
                                 bool playable, int tickCount)
{
    switch (refState)
    {
    case kRefLoaded:
    {
        juce::String text = shortReferenceName(name) + "   " + formatTime(reference.secs) + "   " +
                            formatDb(reference.lufs) + " LUFS";
        // When the loaded song cannot be played, the text asks for a reload.
        if (!playable) text += "   (RELOAD FOR A/B)";
        return text;
    }
    case kRefLoading:
    {
        const char* const dots[] = {" .", " . .", " . . ."};
        // The dots change every 8 ticks and repeat every 24.
        return juce::String("READING SONG") + dots[(tickCount / 8) % 3];
    }
    case kRefFailed:
        return "! CANNOT READ THIS FILE (MIN. 5 S)";
    // The none state and any unknown state show the drop prompt.
    default:
        return "DROP A SONG ON THE PLUGIN OR LOAD REFERENCE - ONLY NUMBERS ARE STORED";
    }
}

juce::String referenceHintText(const HintInputs& in)
{
    // Checks run in priority order: resolving while mastering, then the match summary, then the
    // two prompts. When nothing applies, the result is an empty string.
    if (in.resolving && in.master) return "NEW SOUND WHEN THE LINE IS FULL";
    if (in.referenceValid && in.resultApplied && in.refon)
    {
        // GLUE and WIDTH are fractions shown as percent, so an mG of 0.35 reads "35 %".
        juce::String text = "DENSITY " + formatDb(in.outcome.mD) + "   GLUE " +
                            roundedPercent(in.outcome.mG * 100.0) + "   WIDTH " +
                            roundedPercent(in.outcome.mW * 100.0);
        if (in.outcome.mP) text += "   PHASE";
        return text;
    }
    if (in.referenceValid && in.resultApplied) return "PRESS MATCH";
    if (in.referenceValid) return "REC / ANALYSE YOUR SONG FIRST";
    return {};
}

ToggleRow layoutToggles(const std::array<float, 6>& labelWidths)
{
    float total = 0.0f;
    for (float w : labelWidths)
        total += w;
    // The gaps share what the six labels leave of 640 px, so the row runs from x 20 to 660; labels
    // totalling 400 px give a gap of 48. If the labels exceed 640 px the gap turns negative, and
    // hit widths are floored at 0.
    const float gap = (640.0f - total) / 5.0f;
    ToggleRow row;
    float x = 20.0f;
    for (std::size_t j = 0; j < labelWidths.size(); ++j)
    {
        // Each hit area reaches half a gap past both sides of its label, so neighbouring areas
        // meet without overlapping.
        row.hitAreas[j] = {x - gap / 2.0f, 318.0f, std::max(0.0f, gap + labelWidths[j]), 30.0f};
        row.labelAreas[j] = {x, 318.0f, labelWidths[j], 30.0f};
        x += labelWidths[j] + gap;
    }
    return row;
}

float graphX(double frequencyHz, juce::Rectangle<float> area)
{
    // Three decades from 20 Hz map onto width - 40 px starting 24 px in. 20 Hz lands at x + 24, 2
    // kHz two thirds of the way across, and 20 kHz at right - 16, where graphCurvePoints ends the
    // curve.
    return static_cast<float>((area.getX() + 24.0) +
                              (area.getWidth() - 40.0) * (std::log10(frequencyHz) - kLog10Of20) / 3.0);
}

float graphDeviationPixels(double deviationDb)
{
    // For example, 3 dB gives 24 px; anything beyond ±11 dB stays at ±88 px.
    if (deviationDb < -kClampDb) return -kClampDb * kPixelsPerDb;
    if (deviationDb > kClampDb) return kClampDb * kPixelsPerDb;
    return static_cast<float>(kPixelsPerDb * deviationDb);
}

std::array<juce::Point<float>, kCurvePointCount> graphCurvePoints(const BandCurve& levels,
                                                                  juce::Rectangle<float> area)
{
    constexpr std::size_t last = kBandCount - 1;
    // Deviations are subtracted from y0, so levels above the auto EQ target are drawn above the
    // zero line.
    const float y0 = area.getY() + kZeroLineDrop;
    std::array<juce::Point<float>, kCurvePointCount> points;
    // The edges repeat the first and last band's deviation.
    points[0] = {area.getX() + 24.0f, y0 - graphDeviationPixels(levels[0] - autoEqTarget[0])};
    for (std::size_t i = 0; i < kBandCount; ++i)
        points[i + 1] = {graphX(bandFrequencies[i], area),
                         y0 - graphDeviationPixels(levels[i] - autoEqTarget[i])};
    points[kCurvePointCount - 1] = {area.getRight() - 16.0f,
                                    y0 - graphDeviationPixels(levels[last] - autoEqTarget[last])};
    return points;
}

std::array<CurveSegment, kCurvePointCount - 1>
graphCurveSegments(const std::array<juce::Point<float>, kCurvePointCount>& p)
{
    constexpr int lastPoint = static_cast<int>(kCurvePointCount) - 1;
    // Indices are clamped, so the first and last points stand in for their missing neighbours.
    const auto at = [&p](int k) { return p[static_cast<std::size_t>(juce::jlimit(0, lastPoint, k))]; };
    std::array<CurveSegment, kCurvePointCount - 1> segments;
    // This is the Catmull-Rom to cubic Bezier conversion: each control point is offset by a sixth
    // of the chord between its neighbours. A segment holds two control points and its end; it
    // starts where the previous one ends, or at p[0].
    for (int k = 0; k < lastPoint; ++k)
        segments[static_cast<std::size_t>(k)] = {at(k) + (at(k + 1) - at(k - 1)) / 6.0f,
                                                 at(k + 1) - (at(k + 2) - at(k)) / 6.0f, at(k + 1)};
    return segments;
}

YouCurve nextYouCurve(const YouCurve& previous, int bandLevelsCounter,
                      const std::array<float, kBandCount>& bandLevels, bool resultApplied,
                      const MasterResult& result)
{
    YouCurve next = previous;
    bool live;
    // A changed counter marks fresh band levels. The curve then stays live for 14 further calls
    // without a change.
    if (bandLevelsCounter != next.lastBandLevelsCounter)
    {
        next.lastBandLevelsCounter = bandLevelsCounter;
        next.bandLevelsUnchangedTicks = 0;
        live = true;
    }
    else if (next.bandLevelsUnchangedTicks > kUnchangedTicksCap)
    {
        // Past the cap the counter stops, and live stays false until the counter changes again.
        live = false;
    }
    else
    {
        ++next.bandLevelsUnchangedTicks;
        live = next.bandLevelsUnchangedTicks <= kLiveCurveTicks;
    }

    BandCurve curve{};
    // The live curve needs power in the 1 kHz band; otherwise the predicted curve, or the previous
    // one, is used.
    if (live && bandLevels[kKiloHertzBand] > kSilentBand)
    {
        double sum = 0.0;
        int count = 0;
        for (std::size_t i = 0; i < kBandCount; ++i)
        {
            // Each band power, floored at 1e-20 so the logarithm stays finite, is divided by its
            // entry in bandFrequencies before conversion to dB.
            curve[i] = 10.0 * std::log10(std::max(static_cast<double>(bandLevels[i]), kSmallestPower) /
                                         bandFrequencies[i]);
            if (bandFrequencies[i] >= kCentreLow && bandFrequencies[i] <= kCentreHigh)
            {
                sum += curve[i];
                ++count;
            }
        }
        // Bands from 200 Hz to 6 kHz set the mean that is subtracted, so the curve is centred on
        // them. With no such band the divisor is 1 and the sum is 0.
        const double mean = sum / std::max(count, 1);
        for (double& y : curve)
            y -= mean;
    }
    else if (resultApplied && result.hasSpec)
    {
        // An applied result with a spectrum is drawn as that spectrum plus the auto EQ response,
        // evaluated at a fixed 48 kHz.
        const BandCurve response = autoEqResponse(result.params.autoEq, kPredictionRate);
        for (std::size_t i = 0; i < kBandCount; ++i)
            curve[i] = result.spectrum[i] + response[i];
    }
    else
    {
        // With neither source, the curve stays as it was; only the counters are updated.
        return next;
    }

    // The first curve is taken whole, so the glide does not start from zeros.
    if (!next.valid)
    {
        next.levels = curve;
        next.valid = true;
    }
    // Each call closes 12% of the remaining gap: a band at 0 heading for 10 reaches 1.2, then
    // 2.256.
    for (std::size_t i = 0; i < kBandCount; ++i)
        next.levels[i] += (curve[i] - next.levels[i]) * kCurveGlide;
    return next;
}

juce::String graphHintText(bool beforeDrawn, bool refDrawn)
{
    // When both curves are drawn there is no hint. With only the reference drawn, the hint asks
    // for a recording; in every other case, for a reference.
    if (beforeDrawn && refDrawn) return {};
    return refDrawn ? "REC / ANALYSE YOUR SONG FIRST" : "LOAD OR DROP A REFERENCE SONG";
}

juce::Colour refCurveColour(bool dark)
{
    return juce::Colour(dark ? 0xfff4b6c8u : 0xfff7c4d3u);
}
juce::Colour youCurveColour(bool dark)
{
    return juce::Colour(dark ? 0xffa8d4f2u : 0xffbfe0f7u);
}

// --- wish view ------------------------------------------------------------------------------

CategoryTabs layoutCategories(const std::array<float, 4>& labelWidths)
{
    CategoryTabs tabs;
    // Tabs start at x 82 and advance by label width plus 22 px. Each hit area starts 8 px before
    // its label and is 18 px wider than it, which leaves 4 px between neighbouring hit areas.
    float a = 82.0f;
    for (std::size_t i = 0; i < labelWidths.size(); ++i)
    {
        const float c = labelWidths[i];
        tabs.hitAreas[i] = {a - 8.0f, 52.0f, std::max(0.0f, c + 18.0f), 30.0f};
        tabs.labelAreas[i] = {a, 52.0f, c + 2.0f, 30.0f};
        a += c + 22.0f;
    }
    return tabs;
}

juce::String wishCounterText(const juce::String& wish)
{
    // The 600 matches kWishMaxCharacters, the editor's limit on the wish field.
    return juce::String(wish.length()) + " / 600";
}

juce::String footerSystemName(int operatingSystemType)
{
    // Flags are tested bitwise, macOS before Windows. Any other system, including an unknown one,
    // reads LINUX.
    if ((operatingSystemType & juce::SystemStats::MacOSX) != 0) return "MACOS";
    if ((operatingSystemType & juce::SystemStats::Windows) != 0) return "WINDOWS";
    return "LINUX";
}

juce::String footerLeftText(int operatingSystemType)
{
    return "SENT WITH: VELDRANE 1.3 - " + footerSystemName(operatingSystemType) +
           " - NO AUDIO, NO PROJECT DATA";
}

juce::String footerRightText(const juce::String& contactAddress)
{
    return "GOES TO " + contactAddress.toUpperCase();
}

juce::String sendWishLabel(int wishState, const juce::String& message)
{
    switch (wishState)
    {
    case kWishSending:
        return "SENDING . . .";
    case kWishSent:
        return "SENT - THANK YOU";
    case kWishFailed:
        // A failed send shows the given message followed by the mail fallback.
        return message + " - SEND BY MAIL";
    default:
        return "SEND WISH";
    }
}

} // namespace vdr
