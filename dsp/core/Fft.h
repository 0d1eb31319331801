#pragma once
// Iterative radix-2 FFT, forward and unscaled: X[m] = sum_k x[k] e^(-2 pi i k m / n), with its
// twiddle factors and bit-reversal order computed once per size.

#include <complex>
#include <vector>

namespace vdr
{

class Fft
{
  public:
    // n must be a power of two.
    explicit Fft(int n);
    int size() const { return n; }

    // The transform of n complex values in place.
    void forward(std::complex<double>* data) const;

  private:
    friend class RealFft;
    int n;
    std::vector<std::complex<double>> twiddles; // e^(-2 pi i k / n), k < n / 2
    std::vector<std::pair<int, int>> swaps;     // index pairs exchanged by the bit reversal
};

// The transform of n real values, bins 0 .. n/2, through one complex transform of n/2 values
// (even samples as real parts, odd samples as imaginary parts) and a final untangling step.
class RealFft
{
  public:
    // n must be a power of two, at least 2.
    explicit RealFft(int n);
    int size() const { return n; }

    // x holds n samples; bins receives n/2 + 1 values. Allocation-free.
    void forward(const double* x, std::complex<double>* bins);

  private:
    int n;
    Fft half;
    std::vector<std::complex<double>> twiddles; // e^(-2 pi i m / n), m <= n / 2
    std::vector<std::complex<double>> packed;   // the n/2 complex values being transformed
};

} // namespace vdr
