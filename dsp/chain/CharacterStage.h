#pragma once
// Character stage at the 2x rate: "OFF", "TAPE", "CASSETTE", "SAMPLER", "VINYL". Every mode passes
// a delay line of N samples; "CASSETTE" and "VINYL" modulate it (wow, flutter) and, with the noise
// switch on, "CASSETTE", "SAMPLER" and "VINYL" add noise from one seeded xorshift64 generator.

#include "Biquad.h"
#include "MasterParams.h"

#include <array>
#include <cstdint>
#include <vector>

namespace vdr
{

// Filter states of one channel; the coefficients of both channels are equal.
struct CharacterChannel
{
    // "TAPE", in processing order
    Biquad tapePreEmphasis, tapeDeEmphasis;
    std::array<Biquad, 4> tapeTone; // high-pass, peak, low-pass, high shelf
    Biquad tapeDetector;            // low band that feeds the level follower and the low-end bend
    std::array<Biquad, 5> tapeEq;   // redesigned from the tape level every 32 samples
    // "CASSETTE"
    Biquad cassettePreEmphasis, cassetteDeEmphasis;
    std::array<Biquad, 5> cassetteTone; // high-pass, peak, high shelf, two low-passes
    // "SAMPLER"
    std::array<Biquad, 2> samplerTone;
    // "VINYL"
    std::array<Biquad, 4> vinylTone; // high-pass, peak, two low-passes
};

class CharacterStage
{
  public:
    // The "charmode" choice index.
    enum Mode : int32_t
    {
        kModeOff = 0,
        kModeTape = 1,
        kModeCassette = 2,
        kModeSampler = 3,
        kModeVinyl = 4
    };

    // Integer part of 2^64 / golden ratio.
    static constexpr uint64_t kSeed = 11400714819323198485ull;

    // Sets the rate, N and the delay buffers (2 N + 8 values each), designs the filters, then resets.
    // Allocates; never called on the audio path.
    void prepare(double rate);
    // The mode (cm, held to 0..4) and the noise switch. Only a real change of mode restarts the
    // stage; the clamped value is what is stored, so an out-of-range request does not reset it
    // again on every call.
    void setParams(const MasterParams& p);
    void reset();
    // One 2x-rate frame in place.
    void processSample(double& left, double& right);
    // The same as count calls of processSample on interleaved frames in place.
    void processBlock(double* frames, int count);
    // N, the delay line's length in 2x-rate samples, valid after prepare.
    int delay() const { return delayLength; }

  private:
    friend struct ChainProbe; // the tests' view of the state

    // Redesigns the tape EQ of both channels for a drive level 0..1.
    void updateTapeFilters(double level);
    // One xorshift64 draw, uniform in [-1, 1).
    double drawRandom();
    // Value t samples back in a delay line whose newest sample sits at writePos (4-point cubic Hermite).
    double readDelay(const std::vector<double>& line, double t) const;
    // One frame of each mode before the delay line; the modulated ones return the delay's
    // modulation in samples.
    void tapeFrame(double& left, double& right);
    double cassetteFrame(double& left, double& right);
    void samplerFrame(double& left, double& right);
    double vinylFrame(double& left, double& right);
    // The tape level's step from the low-band follower, every kTapeUpdateSamples frames.
    void stepTapeLevel();
    // How far the tape bends the low end at the current level.
    double tapeBend() const { return (kTapeBendFloor + kTapeBendRange * tapeLevel) * kTapeBendAmount; }
    // The noise of the mode (with the noise switch on) after the delay line.
    void addNoise(double& left, double& right);
    // The mode's noise filter coefficients into the noise chains; once per mode change.
    void useNoiseDesign();
    // The phase wrap and the unmodulated delay line that end every frame without modulation.
    void plainDelay(double& left, double& right);
    // The phase wrap and the delay line read modulation samples further back.
    void modulatedDelay(double& left, double& right, double modulation);
    // The same as count calls of plainDelay on interleaved frames in place.
    void plainDelayBlock(double* frames, int count);
    // "TAPE" on count interleaved frames (CharacterKernels.cpp).
    void processTapeBlock(double* frames, int count);

    static constexpr int32_t kTapeUpdateSamples = 32;   // frames between redesigns of the tape EQ
    static constexpr double kLevelFloor = 1e-12;        // keeps the logarithm finite on silence
    static constexpr double kTapeDrive = 1.1;           // into the tanh between the tape's emphasis filters
    static constexpr double kTapeLevelFromDb = 30.0;    // the low band's level 0 at -30 dB ...
    static constexpr double kTapeLevelRangeDb = 18.0;   // ... and 1 at -12 dB
    static constexpr double kTapeLevelSmoothing = 0.25; // share of the step the level moves per update
    static constexpr double kTapeBendFloor = 0.3;       // share of the bend at level 0 ...
    static constexpr double kTapeBendRange = 0.7;       // ... rising to all of it at level 1
    static constexpr double kTapeBendAmount = 0.05;     // the cubic bend of the low band at full level

    double sampleRate = 96000.0; // r = 2 fs
    int32_t mode = kModeOff;     // any value outside 1..4 runs as "OFF"
    bool noise = false;
    int32_t delayLength = 32; // N, even

    int32_t writePos = 0;
    std::vector<double> delayL, delayR;        // 2 N + 8 values each
    double wowPhase = 0.0, flutterPhase = 0.0; // radians

    std::array<CharacterChannel, 2> channel;
    // Designed coefficients of the noise chains (two sections each); only their coefficients are used.
    std::array<Biquad, 2> hissDesign, samplerNoiseDesign, vinylNoiseDesign;
    // Two chains of two sections that run whichever noise the mode asks for; they keep their states.
    std::array<std::array<Biquad, 2>, 2> noiseSections;
    Biquad crackleLeft, crackleRight;

    double tapeEnv = 0.0;   // low-band mean square
    double tapeLevel = 0.0; // 0..1, steers the tape EQ
    int32_t tapeCounter = 0;
    double vinylEnv = 0.0;
    double vinylGain = 1.0;
    uint64_t rngState = kSeed;
    double crackleEnv = 0.0;

    double tapeAttack = 0.0, tapeRelease = 0.0;
    double vinylAttack = 0.0, vinylRelease = 0.0, vinylEnvCoef = 0.0;
    double crackleDecay = 0.0;

    // Read position t (samples back) of the last frame: N when unmodulated. Kept for observation only.
    double readPosition = 0.0;
};

} // namespace vdr
