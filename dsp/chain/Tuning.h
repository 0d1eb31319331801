#pragma once

namespace vdr
{

// The VDR_* tuning variables of the process environment, read once per analysis job and once per
// prepareToPlay by the caller, which hands them to MasterChain::prepare.
// A switch is set when its variable exists, whatever its value. A number is the leading decimal
// number of its value (0 when there is none); a value that is not finite or outside the range that
// keeps the filters stable and the buffers bounded falls back to the variable's default.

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
    bool mb = false;      // multiband dynamics mode
    double xo = 150.0;    // crossover, Hz
    double loHold = 10.0; // ms
    bool oldOut = false;  // older output stage
    bool tp = false;      // default output stage also detects true peaks
    bool tpFine = false;  // ... at eight points per sample (VDR_TP=8)
    double slLa = 0.02;   // ms, output limiter window
    double slW2 = 0.3;    // output limiter mid weight
    double slT1 = 0.3;    // ms, output limiter fast decay time
};

// Reads the environment for a chain running at base rate fs (its oversampled stages run at 2 fs).
Tuning readTuning(double fs);

// The leading decimal number of text, 0 when there is none; locale-independent. A number too
// large or too small for a double comes back as NaN, so that callers treat it as not finite.
double leadingNumber(const char* text);

// True when the variable exists in the environment.
bool environmentSwitch(const char* name);

} // namespace vdr
