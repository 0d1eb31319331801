#pragma once
// Output stage at the base rate: the default form (loudness pre-compressor, windowed
// three-envelope OutputLimiter) and the older form (oversampled soft clipper, hard look-ahead
// limiter), both with a 6-sample delay before peak detection and a final clamp to the ceiling.
// STUB: interface agreed with MasterChain; the members and algorithms are being filled in.

#include "Dynamics.h"
#include "Filters.h"
#include "MasterParams.h"
#include "Tuning.h"

#include <cstdint>
#include <vector>

struct OutputLimiter
{
    int32_t window = 1;
    bool enabled = false;
    double minGain = 1.0;
};

struct OutputStage
{
    bool newOutput = true;
    bool peakOnly = true;
    double levelGrMax = 0.0;   // dB, meter
    OutputLimiter outputLimiter;
    LookaheadLimiter oldOutputLimiter;
    double clipErrorEnergy = 0.0;
    double clipOutputEnergy = 0.0;
    double outputClamp = 1e9;

    // Old limiter sizes, stage form, output limiter, pre-compressor, clipper split, delay lines.
    void prepare(double fs, const Tuning& tuning);
    // Ceiling, pre-compressor target, clamp and clipper settings.
    void setParams(const MasterParams& p, const Tuning& tuning);
    void reset();
    // One base-rate sample in place.
    void process(double& left, double& right);
    // Delay of the stage in base-rate samples: W - 1 + 6 (default form) or
    // oldOutputLimiter.delay + 23 + 6 (older form, its clip oversampler included).
    int latency() const;
};
