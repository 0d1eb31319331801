#pragma once
// The records that carry one song analysis between the processor, the offline jobs and the
// editor. Plain values, copied whole under the processor's locks.

#include <array>
#include <cstdint>

#include "Common.h"
#include "MasterParams.h"
#include "SongMeasures.h"

namespace vdr
{

// The decisions of the solve that depend on the reference and on the headroom.
struct MatchOutcome
{
    double mD = 0.0;   // drive, dB: the dynamics threshold sits this far under pkRef (> 0.05 dB, else off)
    double mG = 0.0;   // glue amount 0..1
    double mW = 1.0;   // side gain factor
    double mT = -14.0; // target integrated loudness of the solve, LUFS
    bool mP = false;   // phase rotator on
};

// Snapshot of the parameters (plain values, percentages as fractions) and of the stored
// reference's measures that one analysis works from.
struct MasterSettings
{
    double target = -14.0; // LUFS
    double ceiling = -1.0; // dBTP
    double density = 7.0;  // dB, the user's drive
    bool character = true; // "AI"
    double tone = 1.0;     // 0..1.5
    double autoeq = 0.2;   // 0..1; the record's own default, not the parameter's
    double width = 1.0;    // 0..2
    bool sag = false;
    int32_t charmode = 0; // 0 OFF, 1 TAPE, 2 CASSETTE, 3 SAMPLER, 4 VINYL
    bool noise = false;
    bool glue = false;
    bool autosub = false; // never taken from the parameter by a snapshot
    bool refon = false;
    double match = 0.7; // 0..1
    bool ref_bal = true;
    bool ref_den = true;
    bool ref_pump = true;
    bool ref_wid = true;
    bool ref_phase = false;
    bool ref_loud = false; // carried, read by no analysis
    SongMeasures ref;      // invalid when no reference is stored
};

// Why an analysis ended without a valid result.
enum class AnalysisFailure : int32_t
{
    none = 0,        // valid, or nothing was analysed
    noResult = 1,    // too short, too quiet to measure, or cancelled
    outOfMemory = 2, // an allocation failed
};

// Everything one analysis produces. A fresh result holds these defaults; a result abandoned
// before its end keeps them for every field it did not reach.
struct MasterResult
{
    bool valid = false;                              // complete; only a valid result goes to the audio thread
    AnalysisFailure failure = AnalysisFailure::none; // why valid is false; never saved
    MasterParams params;                             // the chain settings chosen (MasterParams defaults)
    double inLufs = kNoMeasurement;                  // raw recording, LUFS
    double outLufs = kNoMeasurement;                 // final render, LUFS
    double outTp = kNoMeasurement;                   // final render, highest 4x true peak, dBTP
    double inPeak = 0.0;                             // raw recording, highest sample magnitude, linear (<= 4)
    double inMaxSt = kNoMeasurement;                 // raw recording, highest 1.5-s mean square, dB
    double dynLoss = 0.0;                            // loudness lost before the output stage, LU
    double limGr = 0.0;                              // largest output-limiter gain reduction, dB (positive)
    double secs = 0.0;                               // recording length, s
    double aLufs = kNoMeasurement;                   // pre-stage pass, LUFS
    double pkRef = 0.0;                              // peak reference of the normalised pre-stage signal, dB
    double preLufs = kNoMeasurement;                 // normalised pre-stage pass, LUFS
    double dynLufs = kNoMeasurement;                 // render without output stage and output gain, LUFS
    std::array<double, 10> spectrum{};               // band levels of the pre-stage pass, dB
    bool hasSpec = false;
    bool tooLoud = false;             // final render stayed more than 0.3 LU under the target, or
                                      // more gain bought no loudness (or old stage: limGr > 8 dB)
    bool autoDrive = false;           // the headroom rule cut the drive below the density
    double clipDist = kNoMeasurement; // soft-clipper distortion of the final render, dB
    SongMeasures INM;                 // pre-stage pass, with spectrum
    SongMeasures OUTM;                // final render, without spectrum
    MatchOutcome outcome;
};

} // namespace vdr
