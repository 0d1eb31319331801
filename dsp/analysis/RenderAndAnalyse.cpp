#include "RenderAndAnalyse.h"

#include "AnalysisSupport.h"
#include "Common.h"
#include "FlushDenormals.h"
#include "LoudnessMeter.h"
#include "MasterChain.h"
#include "MasteringRules.h"
#include "Maths.h"
#include "OutputStage.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace vdr
{

using analysis::kBlockFrames;

namespace
{
constexpr double kNoPeakThresholdDb = -600.0;
constexpr double kWindowSeconds = 0.01;
constexpr double kPeakPercentile = 99.9;

int blockAt(std::size_t start, std::size_t n)
{
    return static_cast<int>(std::min<std::size_t>(kBlockFrames, n - start));
}

// Pass 1: the limiter threshold from the pre-stage's 10-ms peaks. False when cancelled.
bool limiterThreshold(const std::vector<float>& left, const std::vector<float>& right, std::size_t n,
                      double fs, const Tuning& tuning, MasterParams& params, double drive,
                      const std::atomic<bool>* cancel)
{
    auto chain = analysis::makeChain(fs, tuning, params);
    analysis::WindowPeaks windows(nearest(kWindowSeconds * fs));
    std::vector<double> peaks;
    float bufL[kBlockFrames], bufR[kBlockFrames];
    for (std::size_t start = 0; start < n; start += kBlockFrames)
    {
        if (analysis::cancelled(cancel)) return false;
        const int count = blockAt(start, n);
        std::copy_n(left.data() + start, count, bufL);
        std::copy_n(right.data() + start, count, bufR);
        chain->processPreStage(bufL, bufR, count);
        for (int i = 0; i < count; ++i)
            windows.push(bufL[i], bufR[i], [&](double peak) { peaks.push_back(peak); });
    }
    const double p = percentile(std::move(peaks), kPeakPercentile);
    params.thr = (p < 1e-30 ? kNoPeakThresholdDb : 20.0 * expmath::decimalLog(p)) - drive;
    return true;
}
} // namespace

SongMeasures analysis::renderPassage(const std::vector<float>& left, const std::vector<float>& right,
                                     double sampleRate, const Tuning& tuning, MasterParams& params,
                                     double drive, double target, const std::atomic<bool>* cancel)
{
    const std::size_t n = std::min(left.size(), right.size());
    // The pre-stage pass only decides the threshold, so it runs only when the drive is used.
    if (drive > rules::kMinDriveDb)
    {
        if (!limiterThreshold(left, right, n, sampleRate, tuning, params, drive, cancel)) return {};
    }
    else
    {
        params.thr = kOff;
    }

    // Pass 2: the chain without its output stage, measured and kept for pass 3.
    std::vector<float> renderL(n), renderR(n);
    std::size_t latency = 0;
    {
        auto chain = analysis::makeChain(sampleRate, tuning, params);
        latency = static_cast<std::size_t>(std::max(0, chain->latency()));
        auto meter = std::make_unique<LoudnessMeter>();
        meter->reset(sampleRate);
        for (std::size_t start = 0; start < n; start += kBlockFrames)
        {
            if (analysis::cancelled(cancel)) return {};
            const int count = blockAt(start, n);
            float* bufL = renderL.data() + start;
            float* bufR = renderR.data() + start;
            std::copy_n(left.data() + start, count, bufL);
            std::copy_n(right.data() + start, count, bufR);
            chain->processWithoutOutputStage(bufL, bufR, count);
            meter->processBlock(bufL, bufR, count);
        }
        const double z = meter->integratedLoudness();
        // Nothing passed the gate: an output gain of target + 200 dB would only measure the
        // output limiter on amplified noise, so there is nothing to render.
        if (z <= kNoMeasurement)
        {
            params.outGain = 0.0;
            return {};
        }
        params.outGain = target - z;
    }

    // Pass 3: the output stage alone over the stored render, prepared and configured as the
    // chain's own would be, at the chain's output gain. The first block holds the chain latency
    // and is left out of the measures.
    analysis::OutputStageRender stageRender(sampleRate, tuning, params);
    auto analyzer = std::make_unique<SongAnalyzer>(sampleRate, false);
    for (std::size_t start = 0; start < n; start += kBlockFrames)
    {
        if (analysis::cancelled(cancel)) return {};
        const int count = blockAt(start, n);
        float* bufL = renderL.data() + start;
        float* bufR = renderR.data() + start;
        stageRender.processBlock(bufL, bufR, count, bufL, bufR);
        if (start >= latency) analyzer->process(bufL, bufR, count);
    }
    return analyzer->report();
}

SongMeasures renderAndAnalyse(const std::vector<float>& left, const std::vector<float>& right,
                              double sampleRate, MasterParams& params, double drive, double target,
                              const std::atomic<bool>* cancel, const Tuning& tuning)
{
    ScopedFlushDenormals flushDenormals;
    try
    {
        return analysis::renderPassage(left, right, sampleRate, tuning, params, drive, target, cancel);
    }
    catch (const std::exception&)
    {
        // Out of memory for the render: no measure rather than an exception in the worker.
        return {};
    }
}

} // namespace vdr
