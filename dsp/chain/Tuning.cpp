#include "Tuning.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vdr
{

double leadingNumber(const char* text)
{
    if (text == nullptr) return 0.0;
    // The whitespace set of the C locale, so the result never depends on the process locale.
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' || *text == '\v')
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
    {
        negative = *text == '-';
        ++text;
    }
    // from_chars takes a minus sign of its own; a second sign ("+-3") is no number at all.
    if (*text == '+' || *text == '-') return 0.0;
    double value = 0.0;
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range)
        return std::numeric_limits<double>::quiet_NaN(); // does not fit a double: treated as not finite
    if (result.ec != std::errc()) return 0.0;
    return negative ? -value : value;
}

bool environmentSwitch(const char* name)
{
    return std::getenv(name) != nullptr;
}

namespace
{
struct Range
{
    double low;
    double high;
    bool lowOpen = false;  // low itself is outside the range
    bool highOpen = false; // high itself is outside the range
};

bool inRange(double value, const Range& range)
{
    if (range.lowOpen ? value <= range.low : value < range.low) return false;
    if (range.highOpen ? value >= range.high : value > range.high) return false;
    return true;
}

// The variable's value when it exists and lies in range, else the default.
double number(const char* name, double fallback, const Range& range)
{
    const char* text = std::getenv(name);
    if (text == nullptr) return fallback;
    const double value = leadingNumber(text);
    if (!std::isfinite(value) || !inRange(value, range)) return fallback;
    return value;
}

constexpr double kHuge = 1e12;
constexpr double kMaxTimeMs = 60000.0; // attack, release and decay times
constexpr double kMaxHoldMs = 500.0;   // hold and look-ahead times size buffers
// alpha = sin(w0) / (2 Q) and the shelf terms must stay finite and the poles clear of the unit
// circle in double precision.
constexpr double kMinQ = 1e-3;
constexpr double kMaxQ = 1e3;
constexpr double kMaxNyquistFraction = 0.49; // of the rate the filter runs at
} // namespace

Tuning Tuning::samplePeakForm()
{
    Tuning t;
    t.tp = false;
    t.tpFine = false;
    t.slLa = kSamplePeakWindowMs;
    return t;
}

Tuning Tuning::atRate(double fs) const
{
    const Tuning defaults;
    Tuning t = *this;
    if (!inRange(lsHz, {0.0, kMaxNyquistFraction * fs, true, true})) t.lsHz = defaults.lsHz;
    if (!inRange(xo, {0.0, kMaxNyquistFraction * 2.0 * fs, true, true})) t.xo = defaults.xo;
    return t;
}

Tuning readTuning()
{
    const Range q{kMinQ, kMaxQ};
    const Range anyFinite{-kHuge, kHuge};
    const Range timeMs{0.0, kMaxTimeMs, true};
    const Range holdMs{0.0, kMaxHoldMs};
    const Range unit{0.0, 1.0};

    Tuning t;
    t.lsQ = number("VDR_LSQ", t.lsQ, q);
    const Range frequency{0.0, kHuge, true}; // the rate's own limit comes with atRate
    t.lsHz = number("VDR_LSHZ", t.lsHz, frequency);
    t.hp = environmentSwitch("VDR_HP");
    t.sideHp = environmentSwitch("VDR_SIDEHP");
    t.soft = environmentSwitch("VDR_SOFT");
    t.sAtt = number("VDR_SATT", t.sAtt, timeMs);
    t.sRel = number("VDR_SREL", t.sRel, timeMs);
    // Below 1 the soft compressor would raise loud passages instead of reducing them.
    t.sRatio = number("VDR_SRATIO", t.sRatio, {1.0, kHuge});
    t.sKnee = number("VDR_SKNEE", t.sKnee, {0.0, 200.0});
    t.loOff = number("VDR_LOOFF", t.loOff, anyFinite);
    t.loRel = number("VDR_LOREL", t.loRel, timeMs);
    t.hiOff = number("VDR_HIOFF", t.hiOff, anyFinite);
    t.noClip = environmentSwitch("VDR_NOCLIP");
    t.clipDb = number("VDR_CLIPDB", t.clipDb, anyFinite);
    // Above 1 the knee point lies beyond the clip level and the clipper overshoots it.
    t.clipK = number("VDR_CLIPK", t.clipK, unit);
    t.fullClip = environmentSwitch("VDR_FULLCLIP");
    t.mb = environmentSwitch("VDR_MB");
    t.xo = number("VDR_XO", t.xo, frequency);
    t.loHold = number("VDR_LOHOLD", t.loHold, holdMs);
    t.oldOut = environmentSwitch("VDR_OLDOUT");
    if (const char* detection = std::getenv("VDR_TP"))
    {
        const double points = leadingNumber(detection);
        t.tp = *detection == '\0' || points != 0.0;
        t.tpFine = points == 8.0;
    }
    t.slLa = number("VDR_SL_LA", t.tp ? Tuning::kTruePeakWindowMs : Tuning::kSamplePeakWindowMs, holdMs);
    t.slW2 = number("VDR_SL_W2", t.slW2, unit);
    t.slT1 = number("VDR_SL_T1", t.slT1, timeMs);
    return t;
}

} // namespace vdr
