#include "Simd.h"

#include <cstdlib>
#include <cstring>

namespace vdr
{

namespace simd
{
namespace
{
constexpr const char* kNames[] = {"scalar", "sse2", "avx", "avx2", "avx512"};
constexpr int kLevels = static_cast<int>(sizeof kNames / sizeof kNames[0]);
} // namespace

const char* levelName(Level l)
{
    return kNames[static_cast<int>(l)];
}

Level processorLevel()
{
#ifdef VDR_SIMD_X86
    // The checks include the operating system's support for the wider registers.
    if (!__builtin_cpu_supports("avx")) return Level::sse2;
    if (!__builtin_cpu_supports("avx2")) return Level::avx;
    if (!__builtin_cpu_supports("avx512f")) return Level::avx2;
    return Level::avx512;
#else
    return Level::scalar;
#endif
}

Level chooseLevel(Level available, const char* request)
{
    if (request == nullptr) return available;
    // "scalar" is no request: on x86-64 the SSE2 forms stand in for the scalar ones.
    for (int i = static_cast<int>(Level::sse2); i < kLevels; ++i)
        if (std::strcmp(request, kNames[i]) == 0)
            return i < static_cast<int>(available) ? static_cast<Level>(i) : available;
    return available;
}

Level levelFromEnvironment(Level available)
{
    return chooseLevel(available, std::getenv("VDR_SIMD"));
}

Level level()
{
    static const Level chosen = levelFromEnvironment(processorLevel());
    return chosen;
}
} // namespace simd

} // namespace vdr
