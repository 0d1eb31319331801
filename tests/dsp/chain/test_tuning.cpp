/*
 * Tests how readTuning builds a Tuning from VDR_* environment variables and how leadingNumber
 * parses their text. A switch turns on whenever its variable exists. A number is parsed from its
 * leading text and falls back to its default when it is not finite or out of range. atRate then
 * checks frequencies against the sample rate. The TuningEnvironment fixture clears every listed
 * variable before each test and restores it afterwards; the leadingNumber tests read no
 * environment.
 */
#include "Tuning.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace vdr
{

namespace
{
// Each name here is saved and unset before every fixture test and restored after it; a variable a
// test sets but that is absent from this list would not be put back.
const char* const kVariables[] = {
    "VDR_LSQ",    "VDR_LSHZ",   "VDR_HP",    "VDR_SIDEHP",   "VDR_SOFT",  "VDR_SATT",
    "VDR_SREL",   "VDR_SRATIO", "VDR_SKNEE", "VDR_LOOFF",    "VDR_LOREL", "VDR_HIOFF",
    "VDR_NOCLIP", "VDR_CLIPDB", "VDR_CLIPK", "VDR_FULLCLIP", "VDR_MB",    "VDR_XO",
    "VDR_LOHOLD", "VDR_OLDOUT", "VDR_TP",    "VDR_SL_LA",    "VDR_SL_W2", "VDR_SL_T1",
};

// The only place that touches the environment: every test starts with no VDR_* variable and the
// process environment is put back as it was afterwards. Tests in one program run one at a time.
class TuningEnvironment : public ::testing::Test
{
  protected:
    // Fills saved in the same order as kVariables, so TearDown can pair each entry with its name
    // by index.
    void SetUp() override
    {
        for (const char* name : kVariables)
        {
            const char* value = std::getenv(name);
            // The optional tells an unset variable from one set to an empty string. That
            // difference matters because a switch counts as on even when its value is empty.
            saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }

    // Restores by index, so it relies on SetUp having pushed exactly one entry per name.
    void TearDown() override
    {
        for (std::size_t i = 0; i < std::size(kVariables); ++i)
        {
            if (saved[i])
                setenv(kVariables[i], saved[i]->c_str(), 1);
            else
                unsetenv(kVariables[i]);
        }
    }

    // The third argument 1 overwrites any value already set.
    static void set(const char* name, const char* value) { setenv(name, value, 1); }

  private:
    std::vector<std::optional<std::string>> saved;
};
} // namespace

// Leading whitespace is skipped and at most one sign is taken; parsing stops at the first
// character that cannot continue the number. For example, "1,5" stops at the comma and gives 1.
// Text with no digits, a doubled sign, a space after the sign, or hexadecimal gives 0.
TEST(LeadingNumber, TakesTheLeadingDecimalNumber)
{
    struct Case
    {
        const char* text;
        double expected;
    };
    const Case cases[] = {
        {"12abc", 12.0},    {"abc", 0.0},    {" 3.5", 3.5},    {"\t\n7", 7.0}, {"+2", 2.0},
        {"-4.25ms", -4.25}, {"1e3", 1000.0}, {"2.5E-1", 0.25}, {".5", 0.5},    {"", 0.0},
        {"+-3", 0.0},       {"--3", 0.0},    {"0x10", 0.0},    {"1,5", 1.0},   {"- 1", 0.0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(leadingNumber(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(leadingNumber(nullptr), 0.0);
}

// Underflow such as "1e-999" also yields a non-finite value rather than 0, so a caller can reject
// it the same way as overflow.
TEST(LeadingNumber, NonFiniteAndUnrepresentableValuesAreNotFinite)
{
    for (const char* text : {"nan", "-nan", "inf", "+inf", "-infinity", "1e999", "-1e999", "1e-999"})
        EXPECT_FALSE(std::isfinite(leadingNumber(text))) << text;
}

TEST_F(TuningEnvironment, DefaultsWithNoVariableSet)
{
    const Tuning t = readTuning();
    EXPECT_EQ(t.lsQ, 0.7);
    EXPECT_EQ(t.lsHz, 60.0);
    EXPECT_EQ(t.sAtt, 3.0);
    EXPECT_EQ(t.sRel, 120.0);
    EXPECT_EQ(t.sRatio, 3.0);
    EXPECT_EQ(t.sKnee, 12.0);
    EXPECT_EQ(t.loOff, 0.0);
    EXPECT_EQ(t.loRel, 40.0);
    EXPECT_EQ(t.hiOff, 0.0);
    EXPECT_EQ(t.clipDb, 0.5);
    EXPECT_EQ(t.clipK, 0.89);
    EXPECT_EQ(t.xo, 150.0);
    EXPECT_EQ(t.loHold, 10.0);
    EXPECT_EQ(t.slLa, 1.0);
    EXPECT_EQ(t.slW2, 0.3);
    EXPECT_EQ(t.slT1, 0.3);
    for (bool Tuning::*s : {&Tuning::hp, &Tuning::sideHp, &Tuning::soft, &Tuning::noClip, &Tuning::fullClip,
                            &Tuning::mb, &Tuning::oldOut})
        EXPECT_FALSE(t.*s);
    // The product's default: true peaks at eight points per sample.
    EXPECT_TRUE(t.tp);
    EXPECT_TRUE(t.tpFine);
}

// VDR_TP picks the detection: 0 sample peaks (with the one-sample window unless VDR_SL_LA sets
// another), 8 the finer true-peak detection, any other value the 4x estimate.
TEST_F(TuningEnvironment, PeakDetectionByTheValueOfVdrTp)
{
    struct Case
    {
        const char* value;
        bool truePeak, fine;
        double windowMs;
    };
    // The choice follows the parsed number: " 8.0" counts as 8 and "0.0" as 0, and "80" is not 8.
    // An empty value, although it parses to 0, still gives the 4x estimate.
    for (const Case c :
         {Case{"8", true, true, 1.0}, Case{" 8.0", true, true, 1.0}, Case{"1", true, false, 1.0},
          Case{"", true, false, 1.0}, Case{"4", true, false, 1.0}, Case{"80", true, false, 1.0},
          Case{"0", false, false, 0.02}, Case{"0.0", false, false, 0.02}})
    {
        set("VDR_TP", c.value);
        const Tuning t = readTuning();
        EXPECT_EQ(t.tp, c.truePeak) << '"' << c.value << '"';
        EXPECT_EQ(t.tpFine, c.fine) << '"' << c.value << '"';
        EXPECT_EQ(t.slLa, c.windowMs) << '"' << c.value << '"';
    }
    set("VDR_TP", "0");
    set("VDR_SL_LA", "0.5");
    // An explicit VDR_SL_LA overrides the 0.02 ms window that VDR_TP=0 would otherwise choose.
    EXPECT_EQ(readTuning().slLa, 0.5);
    unsetenv("VDR_TP");
    unsetenv("VDR_SL_LA");
    EXPECT_TRUE(readTuning().tpFine);
    // samplePeakForm gives sample peaks with the 0.02 ms window, which is what VDR_TP=0 gives
    // without VDR_SL_LA.
    const Tuning samplePeak = Tuning::samplePeakForm();
    EXPECT_FALSE(samplePeak.tp);
    EXPECT_FALSE(samplePeak.tpFine);
    EXPECT_EQ(samplePeak.slLa, 0.02);
}

TEST_F(TuningEnvironment, SwitchIsSetWhenTheVariableExistsWhateverItsValue)
{
    struct Case
    {
        const char* name;
        bool Tuning::*member;
    };
    const Case cases[] = {
        {"VDR_HP", &Tuning::hp},         {"VDR_SIDEHP", &Tuning::sideHp},     {"VDR_SOFT", &Tuning::soft},
        {"VDR_NOCLIP", &Tuning::noClip}, {"VDR_FULLCLIP", &Tuning::fullClip}, {"VDR_MB", &Tuning::mb},
        {"VDR_OLDOUT", &Tuning::oldOut},
    };
    for (const Case& c : cases)
    {
        for (const char* value : {"", "0", "no"})
        {
            set(c.name, value);
            // Only presence counts, so "0" and "no" turn the switch on like any other value.
            EXPECT_TRUE(readTuning().*c.member) << c.name << "=\"" << value << '"';
        }
        unsetenv(c.name);
        EXPECT_FALSE(readTuning().*c.member) << c.name;
    }
}

TEST_F(TuningEnvironment, NumbersParsedOrFallBackToTheirDefault)
{
    struct Case
    {
        const char* name;
        const char* value;
        double Tuning::*member;
        double expected;
    };
    // At fs = 48 kHz: filters at fs stay below 23520 Hz, filters at 2 fs below 47040 Hz.
    const Case cases[] = {
        // parsing
        {"VDR_SRATIO", "12abc", &Tuning::sRatio, 12.0},
        {"VDR_SATT", " 3.5", &Tuning::sAtt, 3.5},
        {"VDR_LOOFF", "+2", &Tuning::loOff, 2.0},
        {"VDR_SREL", "1e3", &Tuning::sRel, 1000.0},
        {"VDR_LOOFF", "abc", &Tuning::loOff, 0.0}, // 0 is a valid offset
        {"VDR_LSQ", "abc", &Tuning::lsQ, 0.7},     // 0 is no valid Q
        {"VDR_LSHZ", "", &Tuning::lsHz, 60.0},
        {"VDR_XO", "nan", &Tuning::xo, 150.0},
        {"VDR_CLIPDB", "inf", &Tuning::clipDb, 0.5},
        {"VDR_HIOFF", "-inf", &Tuning::hiOff, 0.0},
        {"VDR_CLIPDB", "1e999", &Tuning::clipDb, 0.5},
        {"VDR_HIOFF", "-6", &Tuning::hiOff, -6.0},
        {"VDR_CLIPDB", "-1.25", &Tuning::clipDb, -1.25},
        // Q
        {"VDR_LSQ", "0.5", &Tuning::lsQ, 0.5},
        {"VDR_LSQ", "-1", &Tuning::lsQ, 0.7},
        {"VDR_LSQ", "1e-300", &Tuning::lsQ, 0.7},
        {"VDR_LSQ", "1e6", &Tuning::lsQ, 0.7},
        // frequencies
        {"VDR_LSHZ", "23000", &Tuning::lsHz, 23000.0},
        {"VDR_LSHZ", "23520", &Tuning::lsHz, 60.0},
        {"VDR_LSHZ", "0", &Tuning::lsHz, 60.0},
        {"VDR_XO", "30000", &Tuning::xo, 30000.0},
        {"VDR_XO", "47040", &Tuning::xo, 150.0},
        {"VDR_XO", "-150", &Tuning::xo, 150.0},
        // times
        {"VDR_SATT", "0", &Tuning::sAtt, 3.0},
        {"VDR_SATT", "70000", &Tuning::sAtt, 3.0},
        {"VDR_SREL", "-5", &Tuning::sRel, 120.0},
        {"VDR_LOREL", "0", &Tuning::loRel, 40.0},
        {"VDR_LOREL", "250", &Tuning::loRel, 250.0},
        {"VDR_SL_T1", "0", &Tuning::slT1, 0.3},
        {"VDR_SL_T1", "2", &Tuning::slT1, 2.0},
        // hold and look-ahead size buffers
        {"VDR_LOHOLD", "0", &Tuning::loHold, 0.0},
        {"VDR_LOHOLD", "500", &Tuning::loHold, 500.0},
        {"VDR_LOHOLD", "600", &Tuning::loHold, 10.0},
        {"VDR_LOHOLD", "-1", &Tuning::loHold, 10.0},
        {"VDR_SL_LA", "0.5", &Tuning::slLa, 0.5},
        {"VDR_SL_LA", "1e9", &Tuning::slLa, 1.0},
        // ratios, knees and weights
        {"VDR_SRATIO", "1", &Tuning::sRatio, 1.0},
        {"VDR_SRATIO", "0.5", &Tuning::sRatio, 3.0},
        {"VDR_SKNEE", "0", &Tuning::sKnee, 0.0},
        {"VDR_SKNEE", "-1", &Tuning::sKnee, 12.0},
        {"VDR_CLIPK", "1", &Tuning::clipK, 1.0},
        {"VDR_CLIPK", "1.5", &Tuning::clipK, 0.89},
        {"VDR_CLIPK", "-0.1", &Tuning::clipK, 0.89},
        {"VDR_SL_W2", "0.8", &Tuning::slW2, 0.8},
        {"VDR_SL_W2", "2", &Tuning::slW2, 0.3},
    };
    // A rejected value returns the default instead of being clamped to the nearest limit. For
    // example, VDR_LOHOLD=600 gives 10, not 500, and VDR_SL_LA=1e9 gives 1.
    for (const Case& c : cases)
    {
        set(c.name, c.value);
        // Every case goes through atRate(48000) because frequency limits depend on the rate. Here
        // 23520 is 0.49 of 48000 and 47040 is 0.49 of 96000. Unsetting afterwards means each case
        // reads all other variables at their defaults.
        EXPECT_EQ(readTuning().atRate(48000.0).*c.member, c.expected) << c.name << "=\"" << c.value << '"';
        unsetenv(c.name);
    }
}

TEST_F(TuningEnvironment, FrequencyLimitsFollowTheRate)
{
    set("VDR_LSHZ", "30000");
    set("VDR_XO", "60000");
    // Read once, whatever the rate: each rate that a chain is prepared for takes what it can carry.
    const Tuning raw = readTuning();
    // At 48 kHz, 30000 Hz reaches the 23520 Hz limit and 60000 Hz reaches the 47040 Hz limit, so
    // both fall back to 60 and 150.
    EXPECT_EQ(raw.atRate(48000.0).lsHz, 60.0);
    EXPECT_EQ(raw.atRate(48000.0).xo, 150.0);
    // At 96 kHz the limits double to 47040 and 94080 Hz, so both raw values are kept.
    EXPECT_EQ(raw.atRate(96000.0).lsHz, 30000.0);
    EXPECT_EQ(raw.atRate(96000.0).xo, 60000.0);
    // The 96 kHz result still holds 30000 Hz, so checking it again at 48 kHz rejects it there.
    EXPECT_EQ(raw.atRate(96000.0).atRate(48000.0).lsHz, 60.0);
    // The 60 Hz default stays under 0.49 of 8000 Hz (3920 Hz), so even a low rate keeps it.
    EXPECT_EQ(Tuning{}.atRate(8000.0).lsHz, 60.0);
}

} // namespace vdr
