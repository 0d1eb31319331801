#pragma once
// Character stage at the 2x rate: "OFF", "TAPE", "CASSETTE", "SAMPLER", "VINYL"; every mode passes
// a delay line of N samples.
// STUB: interface agreed with MasterChain; the members and algorithms are being filled in.

#include "Filters.h"

#include <cstdint>
#include <vector>

struct CharacterStage
{
    double sampleRate = 96000.0;
    int32_t mode = 0;
    bool noise = false;
    int32_t delayLength = 32;

    // Sets the rate, N and the delay buffers (2 N + 8 values each) and designs the filters; then resets.
    void prepare(double rate);
    void reset();
    // One 2x-rate frame in place.
    void processSample(double& left, double& right);
};
