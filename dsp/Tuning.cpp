/*
 * Reads tuning overrides from environment variables into a Tuning that starts at its defaults.
 * Each numeric variable goes through leadingNumber and is kept only when it is finite and inside
 * its Range; otherwise the default stays. Each switch is on when its variable exists at all.
 */
#include "Tuning.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

// Skips whitespace and one sign, then parses the rest with from_chars in general format. Text
// after the number is ignored and unparsable or out-of-range text gives 0.0, so " -2.5dB" reads
// -2.5.
double leadingNumber(const char* text)
{
    if (text == nullptr) return 0.0;
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' || *text == '\v')
        ++text;
    bool negative = false;
    // from_chars accepts no leading '+', so the sign is taken here and applied afterwards.
    if (*text == '+' || *text == '-')
    {
        negative = *text == '-';
        ++text;
    }
    double value = 0.0;
    const char* end = text + std::strlen(text);
    const auto result = std::from_chars(text, end, value, std::chars_format::general);
    if (result.ec != std::errc()) return 0.0;
    return negative ? -value : value;
}

// Only presence counts: VDR_HP=0 still switches on.
bool environmentSwitch(const char* name) { return std::getenv(name) != nullptr; }

namespace
{
struct Range
{
    double low;
    double high;
    bool lowOpen;  // low itself is outside the range
};

// The variable's value when it exists and lies in range, else the default.
double number(const char* name, double fallback, Range range)
{
    const char* text = std::getenv(name);
    if (text == nullptr) return fallback;
    const double value = leadingNumber(text);
    // Rejects "inf" and "nan", which from_chars accepts. Unparsable text reads 0.0, so
    // VDR_LOOFF=abc gives 0 rather than the default.
    if (!std::isfinite(value)) return fallback;
    // With lowOpen, 0 itself falls back, so VDR_SRATIO=0 keeps the default ratio.
    if (range.lowOpen ? value <= range.low : value < range.low) return fallback;
    if (value > range.high) return fallback;
    return value;
}

constexpr double kHuge = 1e12;
constexpr double kMaxTimeMs = 60000.0;  // attack and release times
constexpr double kMaxHoldMs = 500.0;    // hold and look-ahead times size buffers
} // namespace

Tuning readTuning(double fs)
{
    // xo is bounded by 0.49 of twice the rate and lsHz by 0.49 of the rate: at 48 kHz, 47040 Hz
    // against 23520 Hz.
    const double fs2 = 2.0 * fs;
    const Range positive{0.0, kHuge, true};
    const Range anyFinite{-kHuge, kHuge, false};
    const Range timeMs{0.0, kMaxTimeMs, true};

    Tuning t;
    t.lsQ = number("VDR_LSQ", t.lsQ, positive);
    t.lsHz = number("VDR_LSHZ", t.lsHz, {0.0, 0.49 * fs, true});
    t.hp = environmentSwitch("VDR_HP");
    t.sideHp = environmentSwitch("VDR_SIDEHP");
    t.soft = environmentSwitch("VDR_SOFT");
    t.sAtt = number("VDR_SATT", t.sAtt, timeMs);
    t.sRel = number("VDR_SREL", t.sRel, timeMs);
    t.sRatio = number("VDR_SRATIO", t.sRatio, positive);
    t.sKnee = number("VDR_SKNEE", t.sKnee, {0.0, 200.0, false});
    t.loOff = number("VDR_LOOFF", t.loOff, anyFinite);
    t.loRel = number("VDR_LOREL", t.loRel, timeMs);
    t.hiOff = number("VDR_HIOFF", t.hiOff, anyFinite);
    t.noClip = environmentSwitch("VDR_NOCLIP");
    t.clipDb = number("VDR_CLIPDB", t.clipDb, anyFinite);
    t.clipK = number("VDR_CLIPK", t.clipK, positive);
    t.fullClip = environmentSwitch("VDR_FULLCLIP");
    t.mb = environmentSwitch("VDR_MB");
    t.xo = number("VDR_XO", t.xo, {0.0, 0.49 * fs2, true});
    // The hold and look-ahead ranges are closed at 0, so 0 is accepted, unlike the time ranges.
    t.loHold = number("VDR_LOHOLD", t.loHold, {0.0, kMaxHoldMs, false});
    t.oldOut = environmentSwitch("VDR_OLDOUT");
    t.tp = environmentSwitch("VDR_TP");
    t.slLa = number("VDR_SL_LA", t.slLa, {0.0, kMaxHoldMs, false});
    t.slW2 = number("VDR_SL_W2", t.slW2, {0.0, 1.0, false});
    t.slT1 = number("VDR_SL_T1", t.slT1, timeMs);
    return t;
}
