/*
 * Reorders the values by bit-reversed index, then merges butterflies of doubling span in place,
 * rotating each twiddle by a fixed step.
 */
#include "Fft.h"

#include <cmath>
#include <utility>

void forwardFft(std::complex<double>* data, int n)
{
    constexpr double kPi = 3.14159265358979323846;

    // j steps through the bit-reversed indices, incremented from the top bit down; for n = 8, i =
    // 1 gives j = 4 and i = 3 gives j = 6.
    for (int i = 1, j = 0; i < n; ++i)
    {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j |= bit;
        // Swapping only when i < j exchanges each pair once.
        if (i < j) std::swap(data[i], data[j]);
    }

    // The products are written out: std::complex's operator* takes a slow path around
    // infinities and NaNs that we neither need nor want to depend on.
    for (int span = 2; span <= n; span <<= 1)
    {
        const double angle = -2.0 * kPi / static_cast<double>(span);
        const double stepRe = std::cos(angle);
        const double stepIm = std::sin(angle);
        const int half = span >> 1;
        for (int start = 0; start < n; start += span)
        {
            double wRe = 1.0, wIm = 0.0;
            for (int k = 0; k < half; ++k)
            {
                std::complex<double>& a = data[start + k];
                std::complex<double>& b = data[start + k + half];
                const double tRe = b.real() * wRe - b.imag() * wIm;
                const double tIm = b.real() * wIm + b.imag() * wRe;
                b = {a.real() - tRe, a.imag() - tIm};
                a = {a.real() + tRe, a.imag() + tIm};
                // The twiddle is rotated by one step per k rather than recomputed, so rounding
                // builds up along a span.
                const double nextRe = wRe * stepRe - wIm * stepIm;
                wIm = wRe * stepIm + wIm * stepRe;
                wRe = nextRe;
            }
        }
    }
}
