#pragma once
// Shared settings and helpers of the MasterChain tests.

#include "Common.h"
#include "MasterChain.h"
#include "Signals.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <vector>

namespace vdr
{

namespace chaintest
{
// Every stage that a setting can switch off is off; what remains is the fixed delay and the
// oversampling filters.
inline MasterParams neutralParams()
{
    MasterParams p;
    p.tone = 0.0;
    p.autoEq.fill(0.0);
    p.width = 1.0;
    p.thr = kOff;
    p.ceil = kOff;
    p.lvl = kOff;
    p.cm = 0;
    p.glue = 0.0;
    return p;
}

// Most stages at work, with settings that make their state matter.
inline MasterParams busyParams()
{
    MasterParams p;
    p.inGain = 3.0;
    p.tone = 1.2;
    for (int i = 0; i < 10; ++i)
        p.autoEq[static_cast<std::size_t>(i)] = i % 2 == 0 ? 2.0 : -2.0;
    p.width = 1.3;
    p.thr = -8.0;
    p.outGain = 1.5;
    p.ceil = -1.0;
    p.sag = true;
    p.cm = 1;
    p.glue = 0.6;
    p.prot = true;
    p.asub = true;
    p.subN = 2;
    p.subHz = {55.0, 90.0, 0.0};
    p.subThr = {-30.0, -28.0, 0.0};
    p.lvl = -12.0;
    return p;
}

// Heap-allocated: the chain is large and the tests build several. Without a tuning, the one the
// VDR_* variables of the test's environment give.
inline std::unique_ptr<MasterChain> preparedChain(double fs, const MasterParams& p,
                                                  const Tuning& tuning = readTuning())
{
    auto chain = std::make_unique<MasterChain>();
    chain->prepare(fs, tuning);
    chain->setParams(p, true);
    return chain;
}

struct Stereo
{
    std::vector<float> left, right;
    int frames() const { return static_cast<int>(left.size()); }
};

inline Stereo stereo(const std::vector<double>& left, const std::vector<double>& right)
{
    return {testsig::toFloat(left), testsig::toFloat(right)};
}

// A music-like test signal: two tones per channel plus a little noise, different on each side.
inline Stereo programme(double fs, int frames, double amplitude = 0.3)
{
    auto l = testsig::sine(110.0, fs, frames, amplitude);
    auto r = testsig::sine(2500.0, fs, frames, amplitude * 0.7);
    const auto nl = testsig::whiteNoise(frames, amplitude * 0.3, 7);
    const auto nr = testsig::whiteNoise(frames, amplitude * 0.3, 11);
    const auto hl = testsig::sine(6100.0, fs, frames, amplitude * 0.4);
    for (std::size_t i = 0; i < l.size(); ++i)
    {
        l[i] += nl[i] + hl[i];
        r[i] += nr[i] + 0.5 * hl[i];
    }
    return stereo(l, r);
}

using ProcessFn = void (MasterChain::*)(float*, float*, int);

// Runs frames [begin, end) of x in place in blocks of at most blockSize.
inline void runBlocks(MasterChain& chain, ProcessFn fn, Stereo& x, int begin, int end, int blockSize)
{
    for (int i = begin; i < end; i += blockSize)
    {
        const int n = std::min(blockSize, end - i);
        (chain.*fn)(x.left.data() + i, x.right.data() + i, n);
    }
}

inline int peakIndex(const std::vector<float>& x)
{
    const auto it =
        std::max_element(x.begin(), x.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
    return static_cast<int>(it - x.begin());
}

inline double rmsDb(const std::vector<float>& x, int begin, int end)
{
    double sum = 0.0;
    for (int i = begin; i < end; ++i)
        sum += static_cast<double>(x[static_cast<std::size_t>(i)]) * x[static_cast<std::size_t>(i)];
    return 10.0 * std::log10(sum / (end - begin));
}

// Magnitude response of a section at hz, in dB.
inline double magnitudeDb(const Biquad& f, double hz, double fs)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * hz / fs);
    const std::complex<double> z2 = z1 * z1;
    const auto h = (f.b0 + f.b1 * z1 + f.b2 * z2) / (1.0 + f.a1 * z1 + f.a2 * z2);
    return 20.0 * std::log10(std::abs(h));
}
} // namespace chaintest

} // namespace vdr
