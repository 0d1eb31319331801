// Linked into the test programs that CTest runs once more per instruction-set level (VDR_SIMD
// names the level, VDR_SIMD_LEVEL_RUN=1 marks such a run). A level the processor lacks cannot be
// run, and the processor's own level is the plain run's: both are reported as skipped.

#include "Simd.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vdr
{

namespace
{
class LevelRun : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        const char* run = std::getenv("VDR_SIMD_LEVEL_RUN");
        if (run == nullptr || std::strcmp(run, "1") != 0) return;
        const char* request = std::getenv("VDR_SIMD");
        const simd::Level processor = simd::processorLevel();
        const simd::Level forced = simd::chooseLevel(processor, request);
        if (forced == processor || std::strcmp(simd::levelName(forced), request) != 0)
        {
            // GoogleTest runs none of the tests after a skip here, but counts them as passed: the
            // line CTest takes for a skip is written out here.
            std::printf("[  SKIPPED ] level %s is not below this processor's %s\n",
                        request ? request : "(none)", simd::levelName(processor));
            GTEST_SKIP();
        }
        std::printf("Kernels at level %s\n", simd::levelName(simd::level()));
    }
};

::testing::Environment* const levelRun = ::testing::AddGlobalTestEnvironment(new LevelRun);
} // namespace

} // namespace vdr
