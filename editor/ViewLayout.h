#pragma once
// The three views' texts and geometry as plain functions of their inputs: the painters draw
// what these return, and tests read them without pixels. Coordinates are canvas coordinates
// (the cassette's are local to its corner, see tapePathPoints).

#include "AnalysisRecords.h"
#include "Common.h"
#include "SongMeasures.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

namespace vdr
{

// --- main view ------------------------------------------------------------------------------

struct ReadoutInputs
{
    int masterState = 0; // MasterState
    float recordedSeconds = 0.0f;
    float analysisProgress = 0.0f; // 0..1
    float integratedLufs = kNoMeasurementFloat, shortTermLufs = kNoMeasurementFloat,
          resultOutLufs = kNoMeasurementFloat;
    float target = -14.0f; // the "target" parameter, LUFS
};
juce::String readoutText(const ReadoutInputs& in);
// The readout's font height from the width of "00:00" measured at height 100.
float readoutHeightFor(float widthAt100);

// The LUFS scale from -30 at x = 402 to -6 at x = 660.
float targetTickX(float targetLufs);
float liveTickX(float smoothedShortTermLufs);
struct ScaleLabel
{
    juce::String text;
    juce::Rectangle<float> area;
    juce::Justification justification{juce::Justification::centred};
};
std::array<ScaleLabel, 5> scaleLabels();

struct MeterInputs
{
    float momentaryLufs = kNoMeasurementFloat, shortTermLufs = kNoMeasurementFloat,
          truePeakDb = kNoMeasurementFloat;
    float ceiling = -1.0f; // the "ceiling" parameter, dBTP
    float smoothedLevelGr = 0.0f, smoothedLimiterGr = 0.0f, smoothedGlueGr = 0.0f;
    bool glueShown = false;
};
struct MeterCell
{
    juce::String label, value;
    juce::Rectangle<float> area;
    bool regularValue = false; // drawn in the regular instead of the extra-light font
};
constexpr std::size_t kMeterCellCount = 6; // two columns of three
std::array<MeterCell, kMeterCellCount> meterCells(const MeterInputs& in);
constexpr int kTruePeakCell = 2;
// The glue cell replaces the limiter cell while the glue is on or the applied result glues.
bool glueShown(bool glueParameterOn, bool resultApplied, double resultGlue);

// Cassette: tape pack radii of the left and right reel.
struct TapeRadii
{
    float left = 82.0f, right = 22.0f;
};
TapeRadii tapeRadii(int masterState, float recordedSeconds);
// The tape from the left pack round both guide rollers to the right pack, cassette-local.
std::vector<juce::Point<float>> tapePathPoints(TapeRadii radii);
juce::Path makeHubBarsPath();
juce::Path makeHubGlyphPath();

// --- reference view -------------------------------------------------------------------------

juce::String matchPercentText(float matchPercent);
// The target that loudness like reference sets and keeps: the reference's loudness to a tenth,
// within the range of "target" (-24..-6 LUFS).
float targetForReference(double referenceLufs);

struct ReferenceTableInputs
{
    SongMeasures reference;   // the snapshot; shown when valid
    bool resultShown = false; // master state with an applied result
    SongMeasures output;      // the shown result's output measures
    MatchOutcome outcome;
    bool refon = false, refLoud = false;
    float target = -14.0f; // the "target" parameter, LUFS
    bool resolving = false;
    int tickCount = 0;
};
struct TableRow
{
    juce::String label, ref, you;
    float youAlpha = 1.0f; // below 1 while a blinking ". . ." is dim
};
std::array<TableRow, 6> referenceTable(const ReferenceTableInputs& in);

// The reference name as the status line shows it: capitals, cut to 21 characters and an
// ellipsis when longer than 22.
juce::String shortReferenceName(const juce::String& name);
// Why the reference's last load failed, under the status line: the song-file door's line with the
// file's path shortened to its name, in capitals; empty without one.
juce::String referenceFailureText(const juce::String& reason, const juce::String& path);

juce::String referenceStatusText(int refState, const juce::String& name, const SongMeasures& reference,
                                 bool playable, int tickCount);

struct HintInputs
{
    bool resolving = false;
    bool master = false;
    bool referenceValid = false;
    bool resultApplied = false;
    bool refon = false;
    MatchOutcome outcome;
};
juce::String referenceHintText(const HintInputs& in);

// The six match toggles spread over 20..660 from their label widths.
struct ToggleRow
{
    std::array<juce::Rectangle<float>, 6> hitAreas, labelAreas;
};
ToggleRow layoutToggles(const std::array<float, 6>& labelWidths);

// The tonal balance graph's bands: the automatic equaliser's.
using BandCurve = std::array<double, kBandCount>; // dB per band

// The YOU curve of the tonal balance graph as the timer keeps it.
struct YouCurve
{
    BandCurve levels{};            // dB
    bool valid = false;            // levels hold a curve
    int lastBandLevelsCounter = 0; // the processor's bandLevelsCounter when last seen
    int bandLevelsUnchangedTicks = 0;
};

// One tick of the YOU curve while the reference view is shown. The live curve (the published
// band powers per band centre, in dB relative to the mean of the bands from 200 Hz to 6 kHz)
// counts while bandLevelsCounter moved within the last 15 ticks and the 1 kHz band is not
// silent; otherwise the predicted one (the applied result's spectrum plus its auto EQ's
// response at 48 kHz), and without an applied result with a spectrum the levels stay. The levels
// glide 12 % of the way to the chosen curve; the first curve is taken whole.
YouCurve nextYouCurve(const YouCurve& previous, int bandLevelsCounter,
                      const std::array<float, kBandCount>& bandLevels, bool resultApplied,
                      const MasterResult& result);

// Tonal balance graph within area.
float graphX(double frequencyHz, juce::Rectangle<float> area);
float graphDeviationPixels(double deviationDb);
// The bands and one point at each edge of the graph.
constexpr std::size_t kCurvePointCount = kBandCount + 2;
std::array<juce::Point<float>, kCurvePointCount> graphCurvePoints(const BandCurve& levels,
                                                                  juce::Rectangle<float> area);
// One cubic Bezier segment of the Catmull-Rom spline through the curve points.
struct CurveSegment
{
    juce::Point<float> control1, control2, end;
};
std::array<CurveSegment, kCurvePointCount - 1>
graphCurveSegments(const std::array<juce::Point<float>, kCurvePointCount>& points);
juce::String graphHintText(bool beforeDrawn, bool refDrawn); // empty when both were drawn
juce::Colour refCurveColour(bool dark);
juce::Colour youCurveColour(bool dark);

// --- wish view ------------------------------------------------------------------------------

struct CategoryTabs
{
    std::array<juce::Rectangle<float>, 4> hitAreas, labelAreas;
};
CategoryTabs layoutCategories(const std::array<float, 4>& labelWidths);
juce::String wishCounterText(const juce::String& wish);
juce::String footerSystemName(int operatingSystemType);
juce::String footerLeftText(int operatingSystemType);
juce::String footerRightText(const juce::String& contactAddress);
// SEND WISH by wishState; message is the sender's error text after a failure.
juce::String sendWishLabel(int wishState, const juce::String& message);

} // namespace vdr
