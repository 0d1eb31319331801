#pragma once
// Dynamics stage of the oversampled path: the look-ahead limiter and the three modes
// (default single limiter with detector shelf, multiband, soft).
// STUB: interface agreed with MasterChain; the members and algorithms are being filled in.

#include "Filters.h"
#include "MasterParams.h"
#include "Tuning.h"

#include <cstdint>
#include <vector>

struct LookaheadLimiter
{
    int32_t delay = 1;
    int32_t average = 2;
    int32_t window = 2;
    double minGain = 1.0;
    bool enabled = false;

    // Sizes the buffers for look-ahead delaySamples (box length delay + 1, window delay + 1 + hold)
    // and resets.
    void prepare(int delaySamples, int holdSamples);
    void reset();
    // enabled := thresholdDb < 50.
    void configure(double thresholdDb, double kneeDb, double releaseCoef);
    double targetGain(double peak) const;
    void process(double q, double& left, double& right);
};

struct DynamicsStage
{
    bool softMode = false;
    bool multibandMode = false;
    LookaheadLimiter mainLimiter, lowLimiter, highLimiter;

    // Limiter sizes, multiband switch, crossover; fs2 is the oversampled rate.
    void prepare(double fs2, const Tuning& tuning);
    // Detector shelf, thresholds, knees, releases, soft-mode bands.
    void setParams(const MasterParams& p, const Tuning& tuning, double fs2);
    void reset();
    // One 2x-rate frame in place.
    void process(double& left, double& right);
    // Look-ahead of the stage in 2x-rate samples (the same in default and multiband mode).
    int delay() const { return mainLimiter.delay; }
};
