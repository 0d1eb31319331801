#pragma once
// The mastering chain: input gain, EQ slots, phase rotator, mid/side width with its side EQ, the
// resonance EQ, then at twice the rate sag, character, glue and dynamics, and back at the base rate
// the output gain and the output stage. Configured only through MasterParams and the sample rate.

#include "Biquad.h"
#include "CharacterStage.h"
#include "DynamicsStage.h"
#include "MasterParams.h"
#include "OutputStage.h"
#include "Oversampler2x.h"
#include "Tuning.h"

#include <array>
#include <cstdint>

namespace vdr
{

// What the chain's meters saw since they were last taken.
struct ChainMeters
{
    double levelGrMaxDb = 0.0;   // largest reduction of the output stage's loudness pre-compressor, dB
    double limiterMinGain = 1.0; // lowest gain of the output limiter, linear
    double glueMinGain = 1.0;    // lowest gain of the glue compressor, linear
};

class MasterChain
{
  public:
    static constexpr int kSlotCount = 16;
    static constexpr int kResonanceBands = 3;
    // Delay of the 2x up- and down-sampling pair in base-rate samples (two 23-tap halves at 2 fs).
    static constexpr int kOversamplerDelay = 23;

    MasterChain();

    // tuning: the owner's (the processor's, or the job's it was handed), taken at this rate.
    void prepare(double sampleRate, const Tuning& tuning);
    void setParams(const MasterParams& p, bool snapGains);
    // For a chain that keeps the parameters of its one setParams call (an offline render): it
    // then drops work whose only use is to keep a disabled stage ready for a later change, which
    // changes none of its output. Such a chain must not be configured again.
    void fixParameters();
    void reset();

    // In place, n stereo samples; n <= 0 leaves everything untouched.
    void process(float* left, float* right, int n);
    // Everything up to the 2x down-sampling, with the target input gain and no ramps.
    void processWithoutOutputStage(float* left, float* right, int n);
    // Input gain, EQ slots, rotator, width and resonance EQ only: the base-rate front of the chain.
    void processPreStage(float* left, float* right, int n);
    // processWithoutOutputStage that also writes into preLeft/preRight (n samples each, apart from
    // left/right) what processPreStage would have given for the same input: one pass for both.
    void processWithoutOutputStageTapped(float* left, float* right, int n, float* preLeft, float* preRight);

    // Delay of the live path in base-rate samples, valid after prepare.
    int latency() const;
    // The meters since the last call (the audio thread reads them once per block), re-armed.
    ChainMeters takeMeters();

  private:
    friend struct ChainProbe; // the tests' view of the state

    struct StereoBiquad
    {
        Biquad left, right;
        void clear()
        {
            left.clear();
            right.clear();
        }
    };

    struct ResonanceBand
    {
        Biquad detector;     // on the mono signal
        StereoBiquad filter; // the part of each channel that the band reduces
        double env = 0.0;    // linear envelope of the detector
        double gr = 0.0;     // smoothed gain reduction, dB
        double thresholdDb = 200.0;
    };

    struct Resonance
    {
        bool on = false;
        int32_t count = 0;
        std::array<double, kResonanceBands> hz{};
        std::array<double, kResonanceBands> thresholdDb{};
        double envAttack = 0.0, envRelease = 0.0; // 3 ms, 150 ms at fs
        double grAttack = 0.0, grRelease = 0.0;   // 10 ms, 120 ms at fs
        std::array<ResonanceBand, kResonanceBands> bands;
    };

    struct Sag
    {
        double attack = 0.0, release = 0.0; // 25 ms, 400 ms at 2 fs
        double dcPole = 0.0;                // 4 Hz DC blocker at 2 fs
        double ms = 0.0;
        std::array<double, 2> shapedPrev{};
        std::array<double, 2> outPrev{};
    };

    struct Glue
    {
        double amount = 0.0;
        double thresholdDb = -17.5;
        double msCoef = 0.0, attack = 0.0, release = 0.0; // 5 ms, 10 ms, 250 ms at 2 fs
        double ms = 0.0;
        double gain = 1.0;
        std::array<StereoBiquad, 2> shelves; // +1 dB at 8.5 kHz, then +2 dB near 16 kHz
    };

    // --- state, in signal order -----------------------------------------------------------
    double fs = 48000.0;
    MasterParams lastParams;
    Tuning tuning; // as given to the last prepare, at its rate

    double inGainTarget = 1.0, outGainTarget = 1.0;
    double inGainNow = 1.0, outGainNow = 1.0;

    std::array<StereoBiquad, kSlotCount> eqSlots;
    std::array<int32_t, kSlotCount> activeSlots{};
    int32_t activeSlotCount = 0;

    StereoBiquad rotator;
    std::array<Biquad, 3> sideEq; // high-pass or identity, peak, high shelf
    Resonance resonance;

    Oversampler2x oversampler;
    Sag sag;
    CharacterStage character;
    Glue glue;
    double glueMinGain = 1.0; // meter, re-armed by the owner
    DynamicsStage dynamics;
    OutputStage output;
    bool paramsFixed = false; // fixParameters was called

    enum class Path
    {
        Live,
        WithoutOutputStage,
        PreStage
    };
    template <Path path>
    void run(float* left, float* right, int n, float* preLeft = nullptr, float* preRight = nullptr);

    void designResonanceBands();
    void processResonance(double& left, double& right);
    void processSag(double& left, double& right);
    // count interleaved 2x-rate frames in place
    void processGlue(double* frames, int count);
};

} // namespace vdr
