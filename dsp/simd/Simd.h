#pragma once
// The one place that picks the instruction-set level of the vector kernels. Every kernel family
// has a scalar form and vector forms that give exactly its bits (plain IEEE operations in the
// scalar order, no fused multiply-add), so the level changes only the speed, never a result.
//
// On x86-64 with GCC or Clang (VDR_SIMD_X86) the SSE2 forms are the baseline: every such processor
// has SSE2, so they are compiled in place of the scalar forms and run at every level. The AVX,
// AVX2 and AVX-512 forms are compiled for their instruction sets and chosen at run time through
// level(). Elsewhere, or with VDR_SIMD_SCALAR_ONLY, only the scalar forms are compiled and the
// level is scalar.
//
// The kernels sit in the room of the class they serve, beside their scalar twins: the
// *Kernels.cpp files and the lane forms BiquadPair.h, LanePair.h and MeterRuns.h. They include
// intrinsic headers only behind VDR_SIMD_X86; no other file holds vector forms.

namespace vdr
{

#if (defined(__x86_64__) || defined(_M_X64)) && (defined(__GNUC__) || defined(__clang__)) &&                 \
    !defined(VDR_SIMD_SCALAR_ONLY)
#define VDR_SIMD_X86 1
#endif

// The one spelling of the attribute that builds a function for an instruction set above the
// baseline ("avx", "avx2", "avx512f"): the intrinsic forms, and loops whose vectors are the
// compiler's own. Written on the line before the function; nothing where only the scalar forms
// are compiled.
#ifdef VDR_SIMD_X86
#define VDR_SIMD_TARGET(isa) __attribute__((target(isa)))
#else
#define VDR_SIMD_TARGET(isa)
#endif

namespace simd
{
// Cumulative: each level has every instruction set of the levels below it.
enum class Level
{
    scalar, // no vector forms compiled
    sse2,
    avx,
    avx2,
    avx512
};

// The level the kernels run at, decided on the first call: the processor's level, or the lower
// one VDR_SIMD=sse2|avx|avx2|avx512 asks for. A request above the processor's level, or one this
// build cannot run, is refused and the processor's level holds; so is an unknown name.
Level level();

// The highest level this processor (and this build) can run.
Level processorLevel();

// The level VDR_SIMD asks for against a processor at `available`, as level() decides it; read
// afresh at every call.
Level levelFromEnvironment(Level available);

// The level a request names, against a processor at `available`: min(request, available) for
// sse2, avx, avx2 or avx512; `available` for any other name or none (nullptr).
Level chooseLevel(Level available, const char* request);

// "scalar", "sse2", "avx", "avx2", "avx512".
const char* levelName(Level l);

inline bool atLeast(Level l)
{
    return static_cast<int>(level()) >= static_cast<int>(l);
}
} // namespace simd

} // namespace vdr
