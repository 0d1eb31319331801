// MasterChain and the VDR_* environment: latency of both output stages, the delay that proves it,
// and the rule that the environment is read at prepare only. Every test here changes the process
// environment, so they share one fixture that restores it.

#include "ChainProbe.h"
#include "MasterChainFixtures.h"
#include "ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vdr
{

using namespace chaintest;

namespace
{
class ChainEnvironment : public testing::Test
{
  protected:
    void SetUp() override
    {
        // Start from the output stage's sample-peak form whatever the calling shell exported.
        for (const char* name : {"VDR_OLDOUT", "VDR_HP", "VDR_SIDEHP", "VDR_SL_LA", "VDR_SOFT", "VDR_MB"})
            unset(name);
        set("VDR_TP", "0");
    }

    void TearDown() override { environment.restore(); }

    void set(const char* name, const char* value) { environment.set(name, value); }
    void unset(const char* name) { environment.unset(name); }

  private:
    testenv::ScopedEnvironment environment;
};
} // namespace

// D/2 + N/2 + O + K, K = 29 for the default output stage (oversampler 23 + delay line 6) and 52
// for the older one (its clip oversampler adds 23).
TEST_F(ChainEnvironment, LatencyOfBothOutputStages)
{
    struct Case
    {
        double fs;
        bool oldOutput;
        int latency;
    };
    const Case cases[] = {
        {44100.0, false, 88 + 18 + 0 + 29},  {48000.0, false, 96 + 19 + 0 + 29},
        {96000.0, false, 192 + 39 + 1 + 29}, {192000.0, false, 384 + 77 + 3 + 29},
        {48000.0, true, 96 + 19 + 144 + 52}, {44100.0, true, 88 + 18 + 132 + 52},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fs << (c.oldOutput ? " older stage" : ""));
        if (c.oldOutput)
            set("VDR_OLDOUT", ""); // a switch is set by existing, whatever its value
        else
            unset("VDR_OLDOUT");
        auto chain = preparedChain(c.fs, MasterParams{});
        EXPECT_EQ(chain->latency(), c.latency);
        EXPECT_EQ(ChainProbe::newOutput(ChainProbe::output(*chain)), !c.oldOutput);
        // Settings do not move it.
        chain->setParams(busyParams(), true);
        EXPECT_EQ(chain->latency(), c.latency);
    }
}

TEST_F(ChainEnvironment, LatencyNumbersPinned)
{
    const std::pair<double, int> defaults[] = {{44100.0, 135}, {48000.0, 144}, {96000.0, 261}};
    for (const auto& [fs, latency] : defaults)
        EXPECT_EQ(preparedChain(fs, MasterParams{})->latency(), latency) << fs;
    set("VDR_OLDOUT", "1");
    EXPECT_EQ(preparedChain(48000.0, MasterParams{})->latency(), 311);
    // The default tuning: 16 samples before the eight-point detection instead of 6, and a
    // window of nearest(fs / 1000) samples.
    unset("VDR_OLDOUT");
    unset("VDR_TP");
    const std::pair<double, int> truePeak[] = {
        {44100.0, 88 + 18 + 43 + 39}, {48000.0, 96 + 19 + 47 + 39}, {96000.0, 192 + 39 + 95 + 39}};
    for (const auto& [fs, latency] : truePeak)
        EXPECT_EQ(preparedChain(fs, MasterParams{})->latency(), latency) << fs;
}

TEST_F(ChainEnvironment, OlderStageImpulsePeaksAfterExactlyTheLatency)
{
    set("VDR_OLDOUT", "1");
    for (double fs : {44100.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE(fs);
        auto chain = preparedChain(fs, neutralParams());
        const int at = 9;
        const int latency = chain->latency();
        Stereo x = stereo(testsig::impulse(latency + 400, at, 0.5), testsig::impulse(latency + 400, at, 0.5));
        chain->process(x.left.data(), x.right.data(), x.frames());
        EXPECT_EQ(peakIndex(x.left), at + latency);
        EXPECT_EQ(peakIndex(x.right), at + latency);
    }
}

// The dynamics modes differ in what they do, not in how long they take: the reported latency
// holds in soft and multiband mode too.
TEST_F(ChainEnvironment, EveryDynamicsModeDelaysByTheLatency)
{
    for (const char* mode : {"VDR_SOFT", "VDR_MB"})
    {
        SCOPED_TRACE(mode);
        set(mode, "");
        MasterParams p = neutralParams();
        p.thr = -30.0; // soft mode needs a threshold; the impulse stays far below it
        auto chain = preparedChain(48000.0, p);
        const int at = 9;
        const int latency = chain->latency();
        Stereo x =
            stereo(testsig::impulse(latency + 400, at, 0.01), testsig::impulse(latency + 400, at, 0.01));
        chain->process(x.left.data(), x.right.data(), x.frames());
        EXPECT_EQ(latency, 144);
        EXPECT_EQ(peakIndex(x.left), at + latency);
        unset(mode);
    }
}

// setParams runs on the audio thread and must not read the environment: what prepare saw holds.
TEST_F(ChainEnvironment, EnvironmentIsReadAtPrepareOnly)
{
    MasterParams p = neutralParams();
    p.autoEq[4] = 1.0;
    auto chain = preparedChain(48000.0, p);
    ASSERT_EQ(ChainProbe::activeSlotCount(*chain), 1);

    set("VDR_HP", "");
    set("VDR_SIDEHP", "yes");
    set("VDR_LSHZ", "120");
    chain->setParams(p, true);
    EXPECT_EQ(ChainProbe::activeSlotCount(*chain), 1);
    EXPECT_EQ(ChainProbe::sideEq(*chain)[0].b0, 1.0);

    chain->prepare(48000.0, readTuning());
    const std::vector<int> active(ChainProbe::activeSlots(*chain).begin(),
                                  ChainProbe::activeSlots(*chain).begin() +
                                      ChainProbe::activeSlotCount(*chain));
    EXPECT_EQ(active, (std::vector<int>{0, 1, 10}));
    // a second-order high-pass has gain Q at its corner
    EXPECT_NEAR(magnitudeDb(ChainProbe::sideEq(*chain)[0], 68.78, 48000.0), 20.0 * std::log10(0.649), 1e-9);
    EXPECT_EQ(ChainProbe::tuning(*chain).lsHz, 120.0);
}

} // namespace vdr
