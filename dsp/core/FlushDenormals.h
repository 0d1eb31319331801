#pragma once
// Flushes denormal results and operands to zero for the lifetime of the guard, as the audio
// thread runs: the decaying tails of the chain's filters and followers would otherwise fall into
// the slow denormal range during long quiet passages of an offline render. The previous control
// state is restored when the guard goes. Only x86_64 has the MXCSR register; elsewhere the guard
// does nothing.

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define VDR_HAS_MXCSR 1
#endif

namespace vdr
{

class ScopedFlushDenormals
{
  public:
    ScopedFlushDenormals()
    {
#ifdef VDR_HAS_MXCSR
        saved = _mm_getcsr();
        _mm_setcsr(saved | kFlushToZero | kDenormalsAreZero);
#endif
    }
    ~ScopedFlushDenormals()
    {
#ifdef VDR_HAS_MXCSR
        _mm_setcsr(saved);
#endif
    }
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

  private:
#ifdef VDR_HAS_MXCSR
    static constexpr unsigned kFlushToZero = 0x8000;      // MXCSR bit 15
    static constexpr unsigned kDenormalsAreZero = 0x0040; // MXCSR bit 6
    unsigned saved = 0;
#endif
};

} // namespace vdr
