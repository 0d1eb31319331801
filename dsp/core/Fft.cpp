#include "Fft.h"
#include "Maths.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vdr
{

namespace
{
std::complex<double> unitRoot(int k, int n)
{
    const double angle = -2.0 * kPi * static_cast<double>(k) / static_cast<double>(n);
    return {expmath::cosine(angle), expmath::sine(angle)};
}
} // namespace

Fft::Fft(int size) : n(size), twiddles(static_cast<std::size_t>(std::max(1, size / 2)))
{
    for (int k = 0; k < n / 2; ++k)
        twiddles[static_cast<std::size_t>(k)] = unitRoot(k, n);
    for (int i = 1, j = 0; i < n; ++i)
    {
        int bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j |= bit;
        if (i < j) swaps.emplace_back(i, j);
    }
}

void Fft::forward(std::complex<double>* data) const
{
    for (const auto& [i, j] : swaps)
        std::swap(data[i], data[j]);

    // The products are written out: std::complex's operator* takes a slow path around
    // infinities and NaNs that we neither need nor want to depend on. Locals, so that the stores
    // into the data cannot be taken to change the table or the size.
    double* const v = reinterpret_cast<double*>(data);
    const double* const w = reinterpret_cast<const double*>(twiddles.data());
    const int size = n;
    for (int span = 2; span <= size; span <<= 1)
    {
        const int half = span >> 1;
        const int stride = size / span;
        for (int start = 0; start < size; start += span)
        {
            double* const a = v + 2 * start;
            double* const b = a + 2 * half;
            for (int k = 0; k < half; ++k)
            {
                const double wRe = w[2 * k * stride], wIm = w[2 * k * stride + 1];
                const double bRe = b[2 * k], bIm = b[2 * k + 1];
                const double aRe = a[2 * k], aIm = a[2 * k + 1];
                const double tRe = bRe * wRe - bIm * wIm;
                const double tIm = bRe * wIm + bIm * wRe;
                b[2 * k] = aRe - tRe;
                b[2 * k + 1] = aIm - tIm;
                a[2 * k] = aRe + tRe;
                a[2 * k + 1] = aIm + tIm;
            }
        }
    }
}

RealFft::RealFft(int size)
    : n(size), half(size / 2), twiddles(static_cast<std::size_t>(size / 2 + 1)),
      packed(static_cast<std::size_t>(size / 2))
{
    for (int m = 0; m <= n / 2; ++m)
        twiddles[static_cast<std::size_t>(m)] = unitRoot(m, n);
}

void RealFft::forward(const double* x, std::complex<double>* bins)
{
    const int m = n / 2;
    std::complex<double>* const z = packed.data();
    for (int k = 0; k < m; ++k)
        z[k] = {x[2 * k], x[2 * k + 1]};
    half.forward(z);

    // With Z the packed transform, the even samples' transform is E = (Z[k] + conj Z[m-k]) / 2 and
    // the odd samples' O = (Z[k] - conj Z[m-k]) / 2i; then X[k] = E + e^(-2 pi i k / n) O.
    const std::complex<double>* const w = twiddles.data();
    bins[0] = {z[0].real() + z[0].imag(), 0.0};
    bins[m] = {z[0].real() - z[0].imag(), 0.0};
    for (int k = 1; k < m; ++k)
    {
        const std::complex<double> a = z[k];
        const std::complex<double> c = z[m - k];
        const double eRe = 0.5 * (a.real() + c.real());
        const double eIm = 0.5 * (a.imag() - c.imag());
        const double oRe = 0.5 * (a.imag() + c.imag());
        const double oIm = -0.5 * (a.real() - c.real());
        bins[k] = {eRe + (oRe * w[k].real() - oIm * w[k].imag()),
                   eIm + (oRe * w[k].imag() + oIm * w[k].real())};
    }
}

} // namespace vdr
