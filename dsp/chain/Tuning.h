#pragma once

namespace vdr
{

// The chain's tuning, a plain value that its owner hands to MasterChain::prepare and to the
// offline jobs: a default-constructed Tuning is the product's own. The processor holds one, made
// once when it is built from the developer's VDR_* variables (readTuning) and replaced only by its
// owner; nothing below the processor reads the environment.

struct Tuning
{
    // read by setParams
    double lsQ = 0.7;    // tone low shelf Q
    double lsHz = 60.0;  // tone low shelf, Hz
    bool hp = false;     // EQ slots 0 and 1 (25.92 Hz fourth-order high-pass)
    bool sideHp = false; // side EQ high-pass at 68.78 Hz
    bool soft = false;   // soft dynamics mode
    double sAtt = 3.0;   // ms
    double sRel = 120.0; // ms
    double sRatio = 3.0;
    double sKnee = 12.0; // dB
    double loOff = 0.0;  // dB
    double loRel = 40.0; // ms
    double hiOff = 0.0;  // dB
    bool noClip = false;
    double clipDb = 0.5; // dB above the ceiling
    double clipK = 0.89;
    bool fullClip = false;
    // read by prepare
    bool mb = false;                 // multiband dynamics mode
    double xo = 150.0;               // crossover, Hz
    double loHold = 10.0;            // ms
    bool oldOut = false;             // older output stage
    bool tp = true;                  // default output stage also detects true peaks
    bool tpFine = true;              // ... at eight points per sample
    double slLa = kTruePeakWindowMs; // ms, output limiter window
    double slW2 = 0.3;               // output limiter mid weight
    double slT1 = 0.3;               // ms, output limiter fast decay time

    // The output limiter's window with true-peak detection: its gain moves smoothly enough not to
    // make peaks of its own between samples. With sample peaks alone the window is one sample at
    // 44.1 and 48 kHz.
    static constexpr double kTruePeakWindowMs = 1.0;
    static constexpr double kSamplePeakWindowMs = 0.02;

    // The default output stage holding the ceiling for sample peaks only, with its one-sample
    // window (VDR_TP=0).
    static Tuning samplePeakForm();

    // This tuning for a chain at base rate fs (its oversampled stages run at 2 fs): a frequency
    // that the rate cannot carry falls back to its default. MasterChain::prepare applies it.
    Tuning atRate(double fs) const;
};

// The developer's override: the product's tuning with the VDR_* variables of the process
// environment over it. A switch is set when its variable exists, whatever its value. A number is
// the leading decimal number of its value (0 when there is none); a value that is not finite or
// outside the range that keeps the filters stable and the buffers bounded falls back to the
// variable's default (the frequencies are checked against the rate by atRate). VDR_TP picks the
// peak detection: 0 sample peaks (and the window's default is then kSamplePeakWindowMs), 8 or no
// variable eight points per sample, any other value the 4x estimate. Read once, by the processor
// when it is built.
Tuning readTuning();

// The leading decimal number of text, 0 when there is none; locale-independent. A number too
// large or too small for a double comes back as NaN, so that callers treat it as not finite.
double leadingNumber(const char* text);

// True when the variable exists in the environment.
bool environmentSwitch(const char* name);

} // namespace vdr
