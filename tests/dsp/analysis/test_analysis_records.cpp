/*
 * Pins the default state of the analysis records: an unmeasured SongMeasures, a MatchOutcome,
 * MasterSettings, and a MasterResult with its MasterParams. A single helper checks the unmeasured
 * measures so that the reference held in the settings and the two measures held in the result are
 * held to the same empty state as a bare SongMeasures.
 */
#include "AnalysisRecords.h"

#include <gtest/gtest.h>

namespace vdr
{

namespace
{
// Level-like fields (lufs, loudRms) default to -200 and the rest to 0. Both flags are false, so
// nothing reads as a real measurement.
void expectUnmeasured(const SongMeasures& m)
{
    EXPECT_FALSE(m.valid);
    EXPECT_EQ(m.lufs, -200.0);
    EXPECT_EQ(m.crest, 0.0);
    EXPECT_EQ(m.lra, 0.0);
    EXPECT_EQ(m.pump, 0.0);
    EXPECT_EQ(m.width, 0.0);
    EXPECT_EQ(m.asym, 0.0);
    EXPECT_EQ(m.loudRms, -200.0);
    EXPECT_EQ(m.pkSpread, 0.0);
    EXPECT_EQ(m.secs, 0.0);
    // Every spectrum bin is checked, whatever length spec has.
    for (double v : m.spec)
        EXPECT_EQ(v, 0.0);
    EXPECT_FALSE(m.hasSpec);
}
} // namespace

TEST(AnalysisRecords, SongMeasuresDefaultIsUnmeasured)
{
    expectUnmeasured(SongMeasures{});
}

TEST(AnalysisRecords, MatchOutcomeDefaults)
{
    // The outcome starts with a width factor of 1, a -14 target, and mD and mG at 0.
    const MatchOutcome o;
    EXPECT_EQ(o.mD, 0.0);
    EXPECT_EQ(o.mG, 0.0);
    EXPECT_EQ(o.mW, 1.0);
    EXPECT_EQ(o.mT, -14.0);
    EXPECT_FALSE(o.mP);
}

TEST(AnalysisRecords, MasterSettingsDefaults)
{
    const MasterSettings s;
    EXPECT_EQ(s.target, -14.0);
    EXPECT_EQ(s.ceiling, -1.0);
    EXPECT_EQ(s.density, 7.0);
    EXPECT_TRUE(s.character);
    EXPECT_EQ(s.tone, 1.0);
    EXPECT_EQ(s.autoeq, 0.2); // the record's own default, not the parameter's 60 %
    EXPECT_EQ(s.width, 1.0);
    EXPECT_FALSE(s.sag);
    EXPECT_EQ(s.charmode, 0);
    EXPECT_FALSE(s.noise);
    EXPECT_FALSE(s.glue);
    EXPECT_FALSE(s.autosub);
    EXPECT_FALSE(s.refon);
    EXPECT_EQ(s.match, 0.7);
    EXPECT_TRUE(s.ref_bal);
    EXPECT_TRUE(s.ref_den);
    EXPECT_TRUE(s.ref_pump);
    EXPECT_TRUE(s.ref_wid);
    EXPECT_FALSE(s.ref_phase);
    EXPECT_FALSE(s.ref_loud);
    expectUnmeasured(s.ref);
}

TEST(AnalysisRecords, MasterResultDefaults)
{
    const MasterResult r;
    EXPECT_FALSE(r.valid);

    // Many of the neutral parameters match the live chain's off states: thr and lvl at 100, ceil
    // at -1, width 1, and no resonance bands.
    const MasterParams& p = r.params;
    EXPECT_EQ(p.inGain, 0.0);
    EXPECT_EQ(p.tone, 1.0);
    for (double g : p.autoEq)
        EXPECT_EQ(g, 0.0);
    EXPECT_EQ(p.width, 1.0);
    EXPECT_TRUE(p.ai);
    EXPECT_EQ(p.thr, 100.0);
    EXPECT_EQ(p.outGain, 0.0);
    EXPECT_EQ(p.ceil, -1.0);
    EXPECT_FALSE(p.sag);
    EXPECT_EQ(p.cm, 0);
    EXPECT_FALSE(p.noise);
    EXPECT_EQ(p.glue, 0.0);
    EXPECT_FALSE(p.prot);
    EXPECT_FALSE(p.asub);
    EXPECT_TRUE(p.clip);
    EXPECT_EQ(p.subN, 0);
    for (double v : p.subHz)
        EXPECT_EQ(v, 0.0);
    for (double v : p.subThr)
        EXPECT_EQ(v, 0.0);
    EXPECT_EQ(p.lvl, 100.0);

    EXPECT_EQ(r.inLufs, -200.0);
    EXPECT_EQ(r.outLufs, -200.0);
    EXPECT_EQ(r.outTp, -200.0);
    EXPECT_EQ(r.inPeak, 0.0);
    EXPECT_EQ(r.inMaxSt, -200.0);
    EXPECT_EQ(r.dynLoss, 0.0);
    EXPECT_EQ(r.limGr, 0.0);
    EXPECT_EQ(r.secs, 0.0);
    EXPECT_EQ(r.aLufs, -200.0);
    EXPECT_EQ(r.pkRef, 0.0);
    EXPECT_EQ(r.preLufs, -200.0);
    EXPECT_EQ(r.dynLufs, -200.0);
    for (double v : r.spectrum)
        EXPECT_EQ(v, 0.0);
    EXPECT_FALSE(r.hasSpec);
    EXPECT_FALSE(r.tooLoud);
    EXPECT_FALSE(r.autoDrive);
    EXPECT_EQ(r.clipDist, -200.0);
    // The input and output measures inside the result start unmeasured, like a standalone
    // SongMeasures.
    expectUnmeasured(r.INM);
    expectUnmeasured(r.OUTM);
    // The nested outcome carries the same defaults as a freshly built MatchOutcome.
    EXPECT_EQ(r.outcome.mD, 0.0);
    EXPECT_EQ(r.outcome.mG, 0.0);
    EXPECT_EQ(r.outcome.mW, 1.0);
    EXPECT_EQ(r.outcome.mT, -14.0);
    EXPECT_FALSE(r.outcome.mP);
}

} // namespace vdr
