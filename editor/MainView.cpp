// The main view: cassette, big readout, LUFS scale and the meter grid.

#include "VeldraneEditor.h"

#include "Painting.h"
#include "Parameters.h"
#include "ViewLayout.h"

namespace vdr
{

namespace
{
// Measured once per process on the first paint and shared by every editor.
float readoutHeight = 0.0f;

// π / 180.
constexpr float kDegreesToRadians = 0.017453292f;

float raw(juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    return parameters.getRawParameterValue(id)->load();
}

// Fills a circle centred on (cx, cy) rather than from a corner.
void fillCircle(juce::Graphics& g, float cx, float cy, float radius)
{
    g.fillEllipse(cx - radius, cy - radius, 2.0f * radius, 2.0f * radius);
}
} // namespace

void VeldraneEditor::paintMainView(juce::Graphics& g)
{
    VeldraneProcessor& p = processorRef;
    juce::AudioProcessorValueTreeState& parameters = p.parameters;
    const vdrui::Palette& c = colours;

    paintCassette(g, {20.0f, 62.0f, 360.0f, 236.0f});

    ReadoutInputs readout;
    readout.masterState = static_cast<int>(p.published.masterState.load());
    readout.recordedSeconds = p.published.recordedSeconds.load();
    readout.analysisProgress = p.published.analysisProgress.load();
    readout.integratedLufs = p.published.integratedLufs.load();
    readout.shortTermLufs = p.published.shortTermLufs.load();
    readout.resultOutLufs = p.published.resultOutLufs.load();
    readout.target = raw(parameters, vdrparam::target);
    // The negated test also catches NaN. The height is derived once from the width of "00:00" in
    // the thin font at 100 and then reused.
    if (!(readoutHeight > 0.0f))
        readoutHeight = readoutHeightFor(vdrui::textWidth(vdrui::thinFont(fontSet, 100.0f), "00:00"));
    g.setColour(c.fg);
    g.setFont(vdrui::thinFont(fontSet, readoutHeight));
    g.drawSingleLineText(readoutText(readout), 399, 144, juce::Justification::left);

    g.setColour(c.fg.withAlpha(0.35f));
    // Both ticks are centred on y = 175: the target tick spans 164 to 186 and the live tick spans
    // 168 to 182.
    drawDashedLine(g, 402.0f, 174.0f, 660.0f, 174.0f);
    g.setColour(c.fg.withAlpha(0.55f));
    g.fillRect(targetTickX(readout.target), 164.0f, 1.0f, 22.0f);
    g.setColour(c.fg);
    // The live tick follows the smoothed short-term loudness, not the raw value, so it glides
    // between ticks.
    g.fillRect(liveTickX(meters.smoothedShortTerm), 168.0f, 2.0f, 14.0f);

    g.setColour(c.fg.withAlpha(0.5f));
    const juce::Font scaleFont = vdrui::regularFont(fontSet, 7.5f);
    for (const ScaleLabel& label : scaleLabels())
        drawKernedText(g, scaleFont, label.text, label.area, label.justification, 0.1f);

    MeterInputs cellInputs;
    cellInputs.momentaryLufs = p.published.momentaryLufs.load();
    cellInputs.shortTermLufs = readout.shortTermLufs;
    cellInputs.truePeakDb = p.published.truePeakDb.load();
    cellInputs.ceiling = raw(parameters, vdrparam::ceiling);
    cellInputs.smoothedLevelGr = meters.smoothedLevelGr;
    cellInputs.smoothedLimiterGr = meters.smoothedLimiterGr;
    cellInputs.smoothedGlueGr = meters.smoothedGlueGr;
    // glueShown gets the glue parameter as on or off, plus the applied result's own glue setting.
    cellInputs.glueShown = glueShown(raw(parameters, vdrparam::glue) > 0.5f, snapshots.resultAppliedSnapshot,
                                     snapshots.resultSnapshot.params.glue);
    const std::array<MeterCell, kMeterCellCount> cells = meterCells(cellInputs);
    // Hit testing uses the true-peak cell area this paint leaves behind.
    hitAreas.truePeak = cells[kTruePeakCell].area;
    const juce::Font labelFont = vdrui::regularFont(fontSet, 7.5f);
    for (const MeterCell& cell : cells)
    {
        g.setColour(c.fg.withAlpha(0.55f));
        drawKernedText(g, labelFont, cell.label, cell.area, juce::Justification::centredLeft, 0.16f);
        g.setColour(c.fg);
        g.setFont(cell.regularValue ? vdrui::regularFont(fontSet, 11.0f) : vdrui::lightFont(fontSet, 11.0f));
        g.drawText(cell.value, cell.area, juce::Justification::centredRight, false);
        g.setColour(c.fg.withAlpha(0.35f));
        drawDashedLine(g, cell.area.getX(), cell.area.getBottom(), cell.area.getRight(),
                       cell.area.getBottom());
    }
}

void VeldraneEditor::paintCassette(juce::Graphics& g, juce::Rectangle<float> area)
{
    const vdrui::Palette& c = colours;
    const TapeRadii radii = tapeRadii(static_cast<int>(processorRef.published.masterState.load()),
                                      processorRef.published.recordedSeconds.load());

    // Everything until restoreState is drawn in cassette-local coordinates with the origin at the
    // area's corner. Restoring keeps the translation from reaching the other painters.
    g.saveState();
    g.addTransform(juce::AffineTransform::translation(area.getX(), area.getY()));

    g.setColour(c.fg);
    vdrui::drawDashedRoundedRect(g, {22.0f, 100.0f, 316.0f, 134.0f}, 9.0f, 4.0f, 4.0f);
    g.setColour(c.bg);
    // The reel wells are blanked first, then the tape discs and tape path are drawn, and the
    // outlines come afterwards so the tape never covers them.
    g.fillEllipse(2.0f, 2.0f, 176.0f, 176.0f);
    g.fillEllipse(182.0f, 2.0f, 176.0f, 176.0f);
    g.setColour(c.fg);
    fillCircle(g, 90.0f, 90.0f, radii.left);
    fillCircle(g, 270.0f, 90.0f, radii.right);

    const std::vector<juce::Point<float>> points = tapePathPoints(radii);
    juce::Path tape;
    tape.startNewSubPath(points.front());
    for (std::size_t i = 1; i < points.size(); ++i)
        tape.lineTo(points[i]);
    g.strokePath(tape,
                 juce::PathStrokeType(1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

    g.drawEllipse(2.0f, 2.0f, 176.0f, 176.0f, 1.2f);
    g.drawEllipse(182.0f, 2.0f, 176.0f, 176.0f, 1.2f);

    // The emblem path is shifted, scaled by 0.0182988, rotated about the origin by the reel angle
    // and only then moved to the hub centre (cx, 90). This order makes it spin in place.
    const auto hub = [&](float left, float cx, const juce::Path& emblem, float shiftX, float angleDegrees)
    {
        g.setColour(c.bg);
        g.fillEllipse(left, 69.0f, 42.0f, 42.0f);
        g.setColour(c.fg);
        g.drawEllipse(left, 69.0f, 42.0f, 42.0f, 1.2f);
        g.fillPath(emblem, juce::AffineTransform::translation(shiftX, -750.0f)
                               .scaled(0.0182988f)
                               .rotated(angleDegrees * kDegreesToRadians)
                               .translated(cx, 90.0f));
    };
    hub(69.0f, 90.0f, makeHubBarsPath(), -758.0f, reels.reelAngleLeft);
    hub(249.0f, 270.0f, makeHubGlyphPath(), -1990.48f, reels.reelAngleRight);

    for (const float left : {34.0f, 314.0f})
    {
        g.setColour(c.bg);
        g.fillEllipse(left, 200.0f, 12.0f, 12.0f);
        g.setColour(c.fg);
        g.drawEllipse(left, 200.0f, 12.0f, 12.0f, 1.2f);
    }

    // Three key outlines sit under the window. The middle one, at x = 165, is filled while the
    // reel hold is above 0.
    for (const float left : {128.0f, 165.0f, 202.0f})
    {
        const juce::Rectangle<float> button(left, 203.0f, 30.0f, 20.0f);
        // Comparing exactly against 165.0f works because left takes only the literal values of the
        // list.
        if (left == 165.0f && reels.activityHold > 0)
            g.fillRoundedRectangle(button, 2.0f);
        else
            g.drawRoundedRectangle(button, 2.0f, 1.2f);
    }
    g.restoreState();
}

} // namespace vdr
