#pragma once
// In-place iterative radix-2 FFT, forward and unscaled: X[m] = sum_k x[k] e^(-2 pi i k m / n).

#include <complex>

// n must be a power of two.
void forwardFft(std::complex<double>* data, int n);
