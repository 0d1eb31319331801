// The reference view: match amount, REF/YOU table, match toggles, status, hint, EJECT, and the
// tonal balance graph.

#include "VeldraneEditor.h"

#include "Painting.h"
#include "Parameters.h"
#include "ViewLayout.h"

namespace vdr
{

namespace
{
// This array and kToggleLabels run in parallel by index, and index j is match toggle j.
const char* const kToggleParameters[] = {vdrparam::ref_bal, vdrparam::ref_den, vdrparam::ref_pump,
                                         vdrparam::ref_wid, vdrparam::ref_phase};
const char* const kToggleLabels[] = {"BALANCE", "DENSITY", "PUMP", "WIDTH", "PHASE"};

// The path starts at the first graph point and continues with one cubic segment per entry from
// graphCurveSegments.
juce::Path curvePath(const BandCurve& levels, juce::Rectangle<float> area)
{
    const std::array<juce::Point<float>, kCurvePointCount> points = graphCurvePoints(levels, area);
    juce::Path path;
    path.startNewSubPath(points[0]);
    for (const CurveSegment& s : graphCurveSegments(points))
        path.cubicTo(s.control1, s.control2, s.end);
    return path;
}

// A dashed curve, filled in the current colour.
void fillDashed(juce::Graphics& g, const juce::Path& path, float thickness, float dash, float gap)
{
    const float dashes[] = {dash, gap};
    juce::Path dashed;
    // createDashedStroke turns the dashes into an outline, and filling that outline draws them in
    // the current colour.
    juce::PathStrokeType(thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded)
        .createDashedStroke(dashed, path, dashes, 2, juce::AffineTransform(), 1.0f);
    g.fillPath(dashed);
}

// Blanks box in the background colour to hide the grid, then draws the text in textArea, which can
// be larger than the box.
void boxedLabel(juce::Graphics& g, const vdrui::Palette& c, const juce::Font& font, const juce::String& text,
                juce::Rectangle<float> box, juce::Rectangle<float> textArea,
                juce::Justification justification, float alpha)
{
    g.setColour(c.bg);
    g.fillRect(box);
    g.setColour(c.fg.withAlpha(alpha));
    g.setFont(font);
    g.drawText(text, textArea, justification, false);
}
} // namespace

void VeldraneEditor::paintReferenceView(juce::Graphics& g)
{
    VeldraneProcessor& p = processorRef;
    juce::AudioProcessorValueTreeState& parameters = p.parameters;
    const vdrui::Palette& c = colours;
    const bool master = p.published.masterState.load() == MasterState::master;
    // The result columns count only in master with an applied result snapshot. Work counts as
    // resolving while analysis runs or a reevaluation is pending.
    const bool resultShown = master && snapshots.resultAppliedSnapshot;
    const bool resolving = p.published.analysisRunning.load() || p.published.reevaluationPending.load();
    const int refState = p.published.refState.load();

    paintTonalBalance(g, {20.0f, 62.0f, 360.0f, 236.0f});

    g.setColour(c.fg);
    g.setFont(vdrui::thinFont(fontSet, 62.0f));
    g.drawSingleLineText(matchPercentText(matchSlider->value), 399, 112, juce::Justification::left);

    const juce::Font small = vdrui::regularFont(fontSet, 7.5f);
    g.setColour(c.fg.withAlpha(0.55f));
    drawKernedText(g, small, "MATCH", {402.0f, 98.0f, 258.0f, 14.0f}, juce::Justification::centredRight,
                   0.16f);
    // The label, REF and YOU columns span 402 to 518.1, 518.1 to 589.05 and 589.05 to 660, which
    // adds up to the 258-wide row.
    drawKernedText(g, small, "REF", {518.1f, 154.0f, 70.95f, 18.0f}, juce::Justification::centredRight,
                   0.16f);
    drawKernedText(g, small, "YOU", {589.05f, 154.0f, 70.95f, 18.0f}, juce::Justification::centredRight,
                   0.16f);
    g.setColour(c.fg);
    drawDashedLine(g, 402.0f, 172.0f, 660.0f, 172.0f);

    ReferenceTableInputs table;
    table.reference = snapshots.referenceSnapshot;
    table.resultShown = resultShown;
    table.output = snapshots.resultSnapshot.OUTM;
    table.outcome = snapshots.resultSnapshot.outcome;
    table.refon = isOn(parameters, vdrparam::refon);
    table.refLoud = isOn(parameters, vdrparam::ref_loud);
    table.target = parameters.getRawParameterValue(vdrparam::target)->load();
    table.resolving = resolving;
    table.tickCount = tickCount;
    const std::array<TableRow, 6> rows = referenceTable(table);
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        // Rows are 21 high from y = 172, so row 5 starts at 277 and its rule lies at 298.
        const float y = 172.0f + 21.0f * static_cast<float>(i);
        g.setColour(c.fg.withAlpha(0.55f));
        drawKernedText(g, small, rows[i].label, {402.0f, y, 116.1f, 21.0f}, juce::Justification::centredLeft,
                       0.16f);
        g.setColour(c.fg.withAlpha(0.65f));
        g.setFont(vdrui::lightFont(fontSet, 10.5f));
        g.drawText(rows[i].ref, juce::Rectangle<float>(518.1f, y, 70.95f, 21.0f),
                   juce::Justification::centredRight, false);
        g.setColour(c.fg.withAlpha(rows[i].youAlpha));
        g.setFont(vdrui::regularFont(fontSet, 10.5f));
        g.drawText(rows[i].you, juce::Rectangle<float>(589.05f, y, 70.95f, 21.0f),
                   juce::Justification::centredRight, false);
        g.setColour(c.fg.withAlpha(0.35f));
        drawDashedLine(g, 402.0f, y + 21.0f, 660.0f, y + 21.0f);
    }

    // Match toggles and the loudness toggle, spread over the whole row.
    const bool refLoud = table.refLoud;
    // The sixth label names the loudness mode instead of drawing it as on or off.
    const juce::String labels[] = {kToggleLabels[0], kToggleLabels[1],
                                   kToggleLabels[2], kToggleLabels[3],
                                   kToggleLabels[4], refLoud ? "LOUDNESS - LIKE REF" : "LOUDNESS - OWN"};
    const juce::Font toggleFont = vdrui::regularFont(fontSet, 11.0f).withExtraKerningFactor(0.2f);
    std::array<float, 6> widths{};
    // These widths are measured with the same font and 0.2 kerning that drawToggle uses at height
    // 11, so the laid-out areas match the drawn text.
    for (std::size_t j = 0; j < widths.size(); ++j)
        widths[j] = vdrui::textWidth(toggleFont, labels[j]);
    const ToggleRow toggles = layoutToggles(widths);
    for (std::size_t j = 0; j < 5; ++j)
    {
        hitAreas.matchToggles[j] = toggles.hitAreas[j];
        drawToggle(g, c, fontSet, labels[j], toggles.labelAreas[j], isOn(parameters, kToggleParameters[j]),
                   11.0f);
    }
    hitAreas.loudnessToggle = toggles.hitAreas[5];
    // The loudness toggle is always drawn selected, and its label alone tells the mode.
    drawToggle(g, c, fontSet, labels[5], toggles.labelAreas[5], true, 11.0f);

    // Status, hint and EJECT.
    hitAreas.eject = {};
    const juce::String name = p.published.reference.read()->name;
    const bool failed = refState == static_cast<int>(RefState::failed);
    const bool ejectable = failed || refState == static_cast<int>(RefState::loaded);
    g.setColour(failed ? c.fg : c.fg.withAlpha(0.7f));
    // A failed load says why beneath its status, in the song-file door's words.
    const juce::String why = failed ? referenceFailureText(*p.published.refFailureReason.read(),
                                                           *p.published.refFailurePath.read())
                                    : juce::String();
    // With a failure reason, the status moves up to 350 to 364 and the reason fills 364 to 378.
    // Otherwise the status is centred in 354 to 378.
    const float statusY = why.isEmpty() ? 354.0f : 350.0f, statusH = why.isEmpty() ? 24.0f : 14.0f;
    drawKernedText(g, vdrui::regularFont(fontSet, 8.0f),
                   referenceStatusText(refState, name, snapshots.referenceSnapshot,
                                       p.published.referencePlayable.load(), tickCount),
                   {20.0f, statusY, 330.0f, statusH}, juce::Justification::centredLeft, 0.14f);
    if (why.isNotEmpty())
        drawKernedText(g, vdrui::regularFont(fontSet, 6.5f), why,
                       {20.0f, 364.0f, ejectable ? 574.0f : 640.0f, 14.0f}, juce::Justification::centredLeft,
                       0.1f);

    HintInputs hint;
    hint.resolving = resolving;
    hint.master = master;
    hint.referenceValid = snapshots.referenceSnapshot.valid;
    hint.resultApplied = snapshots.resultAppliedSnapshot;
    hint.refon = table.refon;
    hint.outcome = snapshots.resultSnapshot.outcome;
    g.setColour(c.fg.withAlpha(0.55f));
    // The hint is right-justified to end at 594 next to EJECT, or at 660 without it.
    drawKernedText(g, small, referenceHintText(hint), {350.0f, statusY, ejectable ? 244.0f : 310.0f, statusH},
                   juce::Justification::centredRight, 0.14f);

    if (ejectable)
    {
        hitAreas.eject = {604.0f, 354.0f, 56.0f, 24.0f};
        drawToggle(g, c, fontSet, "EJECT", hitAreas.eject, false, 8.5f);
    }
}

void VeldraneEditor::paintTonalBalance(juce::Graphics& g, juce::Rectangle<float> area)
{
    const vdrui::Palette& c = colours;
    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const bool master = processorRef.published.masterState.load() == MasterState::master;
    const bool resolving =
        processorRef.published.analysisRunning.load() || processorRef.published.reevaluationPending.load();
    // The half-pixel inset places the 1-pixel frame on pixel centres, and max keeps a tiny area
    // from giving a negative size.
    const juce::Rectangle<float> frame(x + 0.5f, y + 0.5f, std::max(0.0f, w - 1.0f),
                                       std::max(0.0f, h - 1.0f));

    // Clipping to the rounded frame keeps the grid inside the corners, and restoreState removes
    // the clip before the frame and labels are drawn.
    g.saveState();
    juce::Path clip;
    clip.addRoundedRectangle(frame, 9.0f);
    g.reduceClipRegion(clip);
    g.setColour(c.fg.withAlpha(0.3f));
    // Grid lines fall every 10 strictly inside the area. For a width of 360 that is k = 1 to 35,
    // at x + 10 through x + 350.
    for (int k = 1; x + 10.0f * static_cast<float>(k) < x + w; ++k)
        g.fillRect(x + 10.0f * static_cast<float>(k), y, 0.7f, h);
    for (int k = 1; y + 10.0f * static_cast<float>(k) < y + h; ++k)
        g.fillRect(x, y + 10.0f * static_cast<float>(k), w, 0.7f);
    g.restoreState();

    g.setColour(c.fg);
    vdrui::drawDashedRoundedRect(g, frame, 9.0f, 4.0f, 4.0f);
    g.setColour(c.fg.withAlpha(0.5f));
    drawDashedLine(g, x + 24.0f, y + 110.0f, x + w - 16.0f, y + 110.0f, 2.0f, 4.0f, 0.6f);

    const juce::Font axisFont = vdrui::regularFont(fontSet, 7.0f).withExtraKerningFactor(0.1f);
    const std::pair<double, const char*> frequencyLabels[] = {
        {20.0, "20"}, {100.0, "100"}, {1000.0, "1K"}, {10000.0, "10K"}, {20000.0, "20K"}};
    for (const auto& [f, text] : frequencyLabels)
    {
        const float X = graphX(f, area);
        const float m = vdrui::textWidth(axisFont, text);
        // Each label's box is the text width plus 6, centred on the frequency's x.
        boxedLabel(g, c, axisFont, text, {X - m / 2.0f - 3.0f, y + 207.0f, m + 6.0f, 10.0f},
                   {X - 20.0f, y + 206.0f, 40.0f, 12.0f}, juce::Justification::centred, 0.6f);
    }
    const juce::Font titleFont = vdrui::regularFont(fontSet, 7.0f).withExtraKerningFactor(0.2f);
    boxedLabel(g, c, titleFont, "TONAL BALANCE",
               {x + 13.0f, y + 9.0f, vdrui::textWidth(titleFont, "TONAL BALANCE") + 6.0f, 10.0f},
               {x + 16.0f, y + 8.0f, 120.0f, 12.0f}, juce::Justification::centredLeft, 0.6f);

    // The BEFORE curve needs an applied result snapshot that carries a spectrum.
    const bool beforeDrawn = snapshots.resultAppliedSnapshot && snapshots.resultSnapshot.hasSpec;
    if (beforeDrawn)
    {
        g.setColour(c.fg);
        fillDashed(g, curvePath(snapshots.resultSnapshot.spectrum, area), 1.6f, 2.0f, 3.0f);
    }
    const bool refDrawn = snapshots.referenceSnapshot.valid && snapshots.referenceSnapshot.hasSpec;
    const juce::Colour refColour = refCurveColour(processorRef.dark);
    const juce::Colour youColour = youCurveColour(processorRef.dark);
    if (refDrawn)
    {
        g.setColour(refColour);
        g.strokePath(curvePath(snapshots.referenceSnapshot.spec, area),
                     juce::PathStrokeType(2.2f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    // While master is resolving, YOU is drawn dashed at half alpha. "YOU - UPDATING" shows for 14
    // ticks and then hides for 14.
    const bool updating = master && resolving;
    if (youCurve.valid)
    {
        const juce::Path you = curvePath(youCurve.levels, area);
        if (updating)
        {
            g.setColour(youColour.withMultipliedAlpha(0.5f));
            fillDashed(g, you, 2.6f, 3.0f, 5.0f);
            if ((tickCount / 14) % 2 == 0)
            {
                const juce::Font font = vdrui::regularFont(fontSet, 7.0f).withExtraKerningFactor(0.2f);
                boxedLabel(
                    g, c, font, "YOU - UPDATING",
                    {x + w - 123.0f, y + 197.0f, vdrui::textWidth(font, "YOU - UPDATING") + 6.0f, 10.0f},
                    {x + w - 120.0f, y + 196.0f, 104.0f, 12.0f}, juce::Justification::centredLeft, 0.6f);
            }
        }
        else
        {
            g.setColour(youColour);
            g.strokePath(
                you, juce::PathStrokeType(2.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        }
    }

    // The hint depends only on which of the BEFORE and REF curves were drawn, and an empty hint
    // draws nothing.
    const juce::String hint = graphHintText(beforeDrawn, refDrawn);
    if (hint.isNotEmpty())
    {
        g.setColour(c.fg.withAlpha(0.6f));
        drawKernedText(g, vdrui::regularFont(fontSet, 8.0f), hint, {x, y + 136.0f, w, 14.0f},
                       juce::Justification::centred, 0.2f);
    }

    // The legend strip is blanked over the grid. Its samples copy the curves: a dashed BEFORE
    // line, then bars 2.2 and 2.6 thick for REF and YOU.
    g.setColour(c.bg);
    g.fillRect(x + w - 200.0f, y + 8.0f, 188.0f, 12.0f);
    const juce::Font legendFont = vdrui::regularFont(fontSet, 7.0f);
    juce::Path sample;
    sample.startNewSubPath(x + w - 196.0f, y + 14.0f);
    sample.lineTo(x + w - 182.0f, y + 14.0f);
    g.setColour(c.fg);
    fillDashed(g, sample, 1.6f, 2.0f, 3.0f);
    g.setColour(refColour);
    g.fillRoundedRectangle(x + w - 122.0f, y + 12.9f, 14.0f, 2.2f, 1.1f);
    g.setColour(youColour);
    g.fillRoundedRectangle(x + w - 70.0f, y + 12.7f, 14.0f, 2.6f, 1.3f);
    g.setColour(c.fg.withAlpha(0.7f));
    g.setFont(legendFont);
    g.drawText("BEFORE", juce::Rectangle<float>(x + w - 177.0f, y + 8.0f, 50.0f, 12.0f),
               juce::Justification::centredLeft, false);
    g.drawText("REF", juce::Rectangle<float>(x + w - 103.0f, y + 8.0f, 30.0f, 12.0f),
               juce::Justification::centredLeft, false);
    g.drawText("YOU", juce::Rectangle<float>(x + w - 51.0f, y + 8.0f, 30.0f, 12.0f),
               juce::Justification::centredLeft, false);
}

} // namespace vdr
