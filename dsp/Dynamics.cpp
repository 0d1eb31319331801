/*
 * Sizes the look-ahead limiter from its delay and hold, and sets it enabled only for thresholds
 * under 50 dB; the gain and stage calls leave frames and state unchanged.
 */
#include "Dynamics.h"

// STUB implementations, replaced by the real stage.
void LookaheadLimiter::prepare(int delaySamples, int holdSamples)
{
    delay = delaySamples;
    // With delaySamples 4 and holdSamples 3, average is 5 and window is 8.
    average = delaySamples + 1;
    window = average + holdSamples;
    reset();
}
void LookaheadLimiter::reset() { minGain = 1.0; }
void LookaheadLimiter::configure(double thresholdDb, double, double) { enabled = thresholdDb < 50.0; }
double LookaheadLimiter::targetGain(double) const { return 1.0; }
void LookaheadLimiter::process(double, double&, double&) {}

void DynamicsStage::prepare(double fs2, const Tuning& tuning)
{
    (void)tuning;
    (void)fs2;
}
void DynamicsStage::setParams(const MasterParams&, const Tuning&, double) {}
void DynamicsStage::reset() {}
void DynamicsStage::process(double&, double&) {}
