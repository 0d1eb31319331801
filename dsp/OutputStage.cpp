/*
 * Chooses the output stage's form from the tuning; latency then reports that form's delay in
 * base-rate samples.
 */
#include "OutputStage.h"

// STUB implementations, replaced by the real stage.
void OutputStage::prepare(double, const Tuning& tuning) { newOutput = !tuning.oldOut; peakOnly = !tuning.tp; }
void OutputStage::setParams(const MasterParams&, const Tuning&) {}
void OutputStage::reset() {}
void OutputStage::process(double&, double&) {}
// Older form: limiter delay plus 23 for the clip oversampler plus the 6-sample delay.
int OutputStage::latency() const { return newOutput ? outputLimiter.window - 1 + 6 : oldOutputLimiter.delay + 29; }
