/*
 * Tests how the kernels' SIMD level is picked. chooseLevel takes the processor's level and an
 * optional request name, and lowers the level to the request but never raises it above the
 * processor's. A null, empty or unknown name leaves the level unchanged, and names are
 * case-sensitive. levelFromEnvironment applies the same rule to VDR_SIMD, and level() must equal
 * that result for the processor level.
 */
#include "ScopedEnvironment.h"
#include "Simd.h"

#include <gtest/gtest.h>

#include <string>

namespace vdr
{

using simd::Level;

TEST(SimdLevel, RequestForcesDownAndNeverUp)
{
    struct Case
    {
        Level available;
        const char* request;
        Level expected;
    };
    // A "scalar" request is ignored rather than forcing scalar, and "AVX" fails because names must
    // match exactly.
    const Case cases[] = {
        {Level::avx512, "sse2", Level::sse2},     {Level::avx512, "avx", Level::avx},
        {Level::avx512, "avx2", Level::avx2},     {Level::avx512, "avx512", Level::avx512},
        {Level::avx2, "avx512", Level::avx2},     {Level::avx, "avx2", Level::avx},
        {Level::sse2, "avx512", Level::sse2},     {Level::avx2, "sse2", Level::sse2},
        {Level::avx2, nullptr, Level::avx2},      {Level::avx2, "", Level::avx2},
        {Level::avx2, "AVX", Level::avx2},        {Level::avx2, "avx3", Level::avx2},
        {Level::avx512, "scalar", Level::avx512}, {Level::scalar, "avx2", Level::scalar},
        {Level::scalar, "sse2", Level::scalar},
    };
    for (const Case& c : cases)
        EXPECT_EQ(simd::chooseLevel(c.available, c.request), c.expected)
            << simd::levelName(c.available) << " asked for " << (c.request ? c.request : "nothing");
}

TEST(SimdLevel, NamesAreTheVariablesValues)
{
    // Each name that levelName gives must parse back to its own level, so it can be used as the
    // variable's value.
    for (const Level l : {Level::sse2, Level::avx, Level::avx2, Level::avx512})
        EXPECT_EQ(simd::chooseLevel(Level::avx512, simd::levelName(l)), l) << simd::levelName(l);
    EXPECT_STREQ(simd::levelName(Level::scalar), "scalar");
}

TEST(SimdLevel, EnvironmentVariableIsRead)
{
    testenv::ScopedEnvironment environment;
    environment.set("VDR_SIMD", "sse2");
    EXPECT_EQ(simd::levelFromEnvironment(Level::avx2), Level::sse2);
    environment.set("VDR_SIMD", "avx512");
    // A request above the processor's level falls back to that level.
    EXPECT_EQ(simd::levelFromEnvironment(Level::avx2), Level::avx2);
    environment.set("VDR_SIMD", "fast");
    EXPECT_EQ(simd::levelFromEnvironment(Level::avx), Level::avx);
    environment.unset("VDR_SIMD");
    EXPECT_EQ(simd::levelFromEnvironment(Level::avx512), Level::avx512);
}

// Run by CTest once per level with VDR_SIMD set: the kernels run at the level asked for, and
// never above the processor's.
TEST(SimdLevel, KernelsRunAtTheChosenLevel)
{
    const Level processor = simd::processorLevel();
    EXPECT_EQ(simd::level(), simd::levelFromEnvironment(processor));
    // The comparison relies on the enum's values rising from scalar to avx512.
    EXPECT_LE(static_cast<int>(simd::level()), static_cast<int>(processor));
#ifdef VDR_SIMD_X86
    EXPECT_GE(static_cast<int>(processor), static_cast<int>(Level::sse2));
#else
    EXPECT_EQ(processor, Level::scalar);
#endif
    std::printf("processor %s, kernels at %s\n", simd::levelName(processor), simd::levelName(simd::level()));
}

} // namespace vdr
