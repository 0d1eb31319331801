#include "Analysis.h"

#include "AnalysisSupport.h"
#include "AutoEq.h"
#include "Common.h"
#include "FlushDenormals.h"
#include "LoudnessMeter.h"
#include "LowResonances.h"
#include "MasterChain.h"
#include "MasteringRules.h"
#include "Maths.h"
#include "MeterRuns.h"
#include "OnePole.h"
#include "OutputStage.h"
#include "ReferenceMatch.h"
#include "SongAnalyzer.h"
#include "TruePeakEstimator.h"
#include "Tuning.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

namespace vdr
{

using analysis::kBlockFrames;
using namespace rules;

namespace
{
constexpr double kSilentLufs = -69.0;     // quieter pre-stage passes are not analysed
constexpr double kNormalisedLufs = -18.0; // the chain's input gain brings the song here
constexpr double kFollowerSeconds = 1.5;  // raw pass mean-square follower
constexpr double kWindowSeconds = 0.01;   // peak reference windows
constexpr double kPeakPercentile = 99.9;
constexpr double kToleranceLu = 0.03;
constexpr int kSolveRenders = 7;
constexpr double kMinSlope = 0.08; // LU per dB: the least slope a secant step assumes
constexpr int kOuterPasses = 8;
constexpr double kTooQuietLu = 0.3;
constexpr double kOldStageTooLoudGrDb = 8.0;

// The render between the chain and the output stage, stored at 12 dB of headroom in the
// recording's 16-bit encoding. Not cleared: every render pass writes every frame before any
// output-stage render reads one, so zeros would only be overwritten.
struct RenderBuffer
{
    std::unique_ptr<int16_t[]> samples; // interleaved left, right
    uint64_t frames = 0;
};

class SongJob
{
  public:
    SongJob(const SongRecording& rec, const MasterSettings& s, const Tuning& jobTuning,
            const std::atomic<bool>* cancelFlag, const AnalysisProgress& progressCallback, MasterResult& out)
        : recording(rec), settings(s), cancel(cancelFlag), progress(progressCallback), result(out),
          frames(rec.frameCount()), fs(rec.sampleRate()), tuning(jobTuning), oldOutputStage(tuning.oldOut)
    {
    }

    // False when the job stopped before a complete result.
    bool run()
    {
        if (!(fs > 0.0)) return false;
        result.secs = static_cast<double>(frames) / fs;
        if (frames < minRecordingFrames(fs)) return false;
        if (!rawPass()) return false;
        report(0.1);
        if (!preStagePass()) return false;
        report(0.3);
        if (!settingsRules()) return false;
        report(0.4);
        // With the default output stage the drive and so the peak reference change nothing of the
        // render; without the resonance EQ (which only the peak reference pass runs) the render's
        // pre-stage is then that pass's own, so the render pass measures it on the way.
        peakReferenceInRender = !P.asub && !oldOutputStage;
        if (peakReferenceInRender ? cancelled() : !peakReferencePass()) return false;
        report(0.5);
        chooseOutputStage();
        return renderAndSolve();
    }

  private:
    const SongRecording& recording;
    const MasterSettings& settings;
    const std::atomic<bool>* cancel;
    const AnalysisProgress& progress;
    MasterResult& result;
    const uint64_t frames;
    const double fs;
    const Tuning tuning;       // read once for the job; every chain of the job is prepared with it
    const bool oldOutputStage; // which output stage

    MasterParams P;
    MatchOutcome outcome;
    bool solveStalled = false; // the last solve stopped where raising the gain bought nothing
    float blockL[kBlockFrames];
    float blockR[kBlockFrames];
    float preL[kBlockFrames]; // the render pass's pre-stage output
    float preR[kBlockFrames];
    bool peakReferenceInRender = false;

    bool cancelled() const { return analysis::cancelled(cancel); }
    void report(double value) const
    {
        if (progress) progress(value);
    }

    // Reads the recording block by block into blockL/R and hands each block to perBlock; false
    // when the cancel flag stopped the pass.
    template <typename PerBlock> bool forEachBlock(PerBlock&& perBlock)
    {
        for (uint64_t start = 0; start < frames; start += kBlockFrames)
        {
            if (cancelled()) return false;
            const int count = static_cast<int>(std::min<uint64_t>(kBlockFrames, frames - start));
            recording.readFrames(start, count, blockL, blockR);
            perBlock(count);
        }
        return true;
    }

    bool rawPass()
    {
        auto meter = std::make_unique<LoudnessMeter>();
        meter->reset(fs);
        const double coef = onePoleCoefficient(kFollowerSeconds, fs);
        double ms = 0.0, msMax = 0.0, peak = 0.0;
        const bool complete = forEachBlock(
            [&](int count)
            {
                // The meter's filters and the follower are both chains of dependent operations: in
                // one loop they overlap.
                LoudnessMeter::Run run(*meter);
                for (int i = 0; i < count; ++i)
                {
                    run.push(blockL[i], blockR[i]);
                    const double l = blockL[i], r = blockR[i];
                    ms += ((l * l + r * r) / 2.0 - ms) * coef;
                    msMax = std::max(msMax, ms);
                    peak = std::max(peak, std::max(std::fabs(l), std::fabs(r)));
                }
                run.store();
            });
        if (!complete) return false;
        result.inLufs = meter->integratedLoudness();
        result.inPeak = peak;
        result.inMaxSt = powerDbPlusFloor(msMax, 1e-20);
        return !cancelled();
    }

    bool preStagePass()
    {
        // The rules' start: no measures yet.
        outcome = decideRules(settings, SongMeasures{}).outcome;
        P = MasterParams{};
        P.inGain = 0.0;
        P.autoEq = {};
        followSettings(P, settings, outcome, fs, nullptr);
        P.thr = kOff;
        P.outGain = 0.0;
        P.asub = false;
        P.clip = true;
        P.subN = 0;
        P.subHz = {};
        P.subThr = {};
        P.lvl = kOff;

        auto chain = analysis::makeChain(fs, tuning, P);
        auto analyzer = std::make_unique<SongAnalyzer>(fs, true);
        const bool complete = forEachBlock(
            [&](int count)
            {
                chain->processPreStage(blockL, blockR, count);
                analyzer->process(blockL, blockR, count);
            });
        if (!complete) return false;
        result.INM = analyzer->report();
        result.spectrum = result.INM.spec;
        result.hasSpec = result.INM.hasSpec;
        result.aLufs = result.INM.lufs;
        return !cancelled() && result.aLufs >= kSilentLufs;
    }

    bool settingsRules()
    {
        const RuleDecisions decisions = decideRules(settings, result.INM);
        outcome = decisions.outcome;
        result.autoDrive = decisions.autoDrive;
        followSettings(P, settings, outcome, fs, result.hasSpec ? &result.spectrum : nullptr);
        P.inGain = kNormalisedLufs - result.aLufs;

        if (matchingOn(settings) && (settings.ref_den || settings.ref_pump || settings.ref_wid))
        {
            if (matchReference(recording, P, tuning, settings, outcome, cancel) < 0)
            {
                result.failure = AnalysisFailure::outOfMemory; // its only failure
                return false;
            }
            P.width = outcome.mW;
            P.glue = outcome.mG;
        }
        if (cancelled()) return false;

        P.asub = settings.autosub;
        P.subN = 0;
        P.subHz = {};
        P.subThr = {};
        if (P.asub)
        {
            const LowResonances bands = findLowResonances(recording, P, tuning, cancel);
            P.subN = bands.subN;
            P.subHz = bands.subHz;
            P.subThr = bands.subThr;
        }
        return !cancelled();
    }

    void applyDrive() { P.thr = driveThreshold(result.pkRef, outcome.mD); }

    std::vector<double> windowPeakList() const
    {
        std::vector<double> peaks;
        peaks.reserve(static_cast<std::size_t>(static_cast<double>(frames) / fs / kWindowSeconds) + 1);
        return peaks;
    }

    void setPeakReference(const LoudnessMeter& meter, std::vector<double> peaks)
    {
        result.preLufs = meter.integratedLoudness();
        result.pkRef = amplitudeDbAtLeast(percentile(std::move(peaks), kPeakPercentile), 1e-30);
    }

    bool peakReferencePass()
    {
        auto chain = analysis::makeChain(fs, tuning, P);
        auto meter = std::make_unique<LoudnessMeter>();
        meter->reset(fs);
        analysis::WindowPeaks windows(nearest(kWindowSeconds * fs));
        std::vector<double> peaks = windowPeakList();
        const bool complete = forEachBlock(
            [&](int count)
            {
                chain->processPreStage(blockL, blockR, count);
                meter->processBlock(blockL, blockR, count);
                for (int i = 0; i < count; ++i)
                {
                    windows.push(blockL[i], blockR[i], [&](double peak) { peaks.push_back(peak); });
                }
            });
        if (!complete) return false;
        setPeakReference(*meter, std::move(peaks));
        applyDrive();
        result.outcome = outcome;
        return !cancelled();
    }

    void chooseOutputStage()
    {
        P.clip = true;
        if (oldOutputStage) return; // thr from the peak reference, clipper allowed, no pre-compressor
        useDefaultOutputStage(P, outcome.mT, outcome.mD, result.autoDrive);
        result.outcome = outcome;
    }

    // The chain up to its output stage, once per outer pass, into the render buffer.
    bool renderPass(RenderBuffer& render)
    {
        auto chain = analysis::makeChain(fs, tuning, P);
        auto meter = std::make_unique<LoudnessMeter>();
        meter->reset(fs);
        // The peak reference pass's measures, when they come from this pass (first pass only).
        const bool peakReference = peakReferenceInRender;
        peakReferenceInRender = false;
        std::unique_ptr<LoudnessMeter> preMeter;
        analysis::WindowPeaks windows(nearest(kWindowSeconds * fs));
        std::vector<double> peaks;
        if (peakReference)
        {
            preMeter = std::make_unique<LoudnessMeter>();
            preMeter->reset(fs);
            peaks = windowPeakList();
        }
        int16_t* out = render.samples.get();
        for (uint64_t start = 0; start < render.frames; start += kBlockFrames)
        {
            if (cancelled()) return false;
            const int count = static_cast<int>(std::min<uint64_t>(kBlockFrames, render.frames - start));
            // The latency tail past the recording is rendered from silence.
            const int recorded =
                start < frames ? static_cast<int>(std::min<uint64_t>(count, frames - start)) : 0;
            if (recorded > 0) recording.readFrames(start, recorded, blockL, blockR);
            std::fill(blockL + recorded, blockL + count, 0.0f);
            std::fill(blockR + recorded, blockR + count, 0.0f);
            int measured = 0; // frames of the block whose encoding is done
            if (peakReference)
            {
                chain->processWithoutOutputStageTapped(blockL, blockR, count, preL, preR);
                out = analysis::measureRenderAndPreStage(*meter, *preMeter, windows, peaks, blockL, blockR,
                                                         preL, preR, recorded, out);
                measured = recorded;
            }
            else
                chain->processWithoutOutputStage(blockL, blockR, count);
            meter->processBlock(blockL + measured, blockR + measured, count - measured);
            for (int i = measured; i < count; ++i)
            {
                *out++ = encodeRecordingSample(blockL[i]);
                *out++ = encodeRecordingSample(blockR[i]);
            }
        }
        if (peakReference) setPeakReference(*preMeter, std::move(peaks));
        result.dynLufs = meter->integratedLoudness();
        if (outcome.mD > kMinDriveDb) result.dynLoss = std::max(0.0, result.preLufs - result.dynLufs);
        return !cancelled();
    }

    // One output-stage render over the stored render at gain g; fills the output fields.
    bool outputStageRender(const RenderBuffer& render, uint64_t latency, double gainDb)
    {
        P.outGain = gainDb;
        analysis::OutputStageRender stageRender(fs, tuning, P);
        OutputStage& stage = stageRender.outputStage();
        auto meter = std::make_unique<LoudnessMeter>();
        meter->reset(fs);
        auto analyzer = std::make_unique<SongAnalyzer>(fs, false);
        auto truePeak = std::make_unique<TruePeakEstimator>();
        truePeak->reset();
        double largestTruePeak = 0.0, lowestGain = 1.0;
        const int16_t* in = render.samples.get();
        for (uint64_t start = 0; start < render.frames; start += kBlockFrames)
        {
            if (cancelled()) return false;
            const int count = static_cast<int>(std::min<uint64_t>(kBlockFrames, render.frames - start));
            stageRender.processBlock(in, count, blockL, blockR);
            in += 2 * count;
            // The first block holds the chain latency: it counts for loudness and peaks only.
            if (start >= latency)
                analyzer->process(blockL, blockR, count, *meter);
            else
                meter->processBlock(blockL, blockR, count);
            largestTruePeak = truePeak->pushBlockMax(blockL, blockR, count, largestTruePeak);
            lowestGain = std::min(lowestGain, stage.takeMeters().limiterMinGain);
        }
        const ClipEnergy clip = stage.takeClipEnergy();
        result.clipDist =
            clip.output > 0.0 ? powerDbPlusFloor(clip.error / clip.output, 1e-20) : kNoMeasurement;
        result.outLufs = meter->integratedLoudness();
        result.outTp = amplitudeDbAtLeast(largestTruePeak, 1e-30);
        result.limGr = -amplitudeDbAtLeast(lowestGain, 1e-30);
        result.params.outGain = gainDb;
        result.OUTM = analyzer->report();
        return true;
    }

    // Secant steps on the output gain until the render is within tolerance of the target. When a
    // raise buys too little loudness (the limiter takes nearly all of it) the solve stops with the
    // render before it: nearly as loud, at less gain and far less limiting; the result then says
    // the ceiling leaves no room for the target.
    bool solveOutputGain(const RenderBuffer& render, uint64_t latency)
    {
        const double target = outcome.mT;
        double gain = target - result.dynLufs;
        double previousGain = 0.0, previousLufs = 0.0;
        solveStalled = false;
        MasterResult previousRender;
        for (int i = 0; i < kSolveRenders; ++i)
        {
            if (i > 0) previousRender = result;
            if (!outputStageRender(render, latency, gain)) return false;
            report(0.7 + 0.04 * i);
            if (cancelled()) return false;
            if (std::fabs(result.outLufs - target) < kToleranceLu) break;
            if (i > 0 && raiseBoughtTooLittle(gain, result.outLufs, previousGain, previousLufs))
            {
                result = previousRender;
                solveStalled = true;
                break;
            }
            if (i == kSolveRenders - 1) break;
            const double next =
                nextOutputGain(gain, result.outLufs, target, i > 0, previousGain, previousLufs);
            previousGain = gain;
            previousLufs = result.outLufs;
            gain = next;
        }
        return true;
    }

    bool renderAndSolve()
    {
        uint64_t latency = 0;
        {
            auto probe = std::make_unique<MasterChain>();
            probe->prepare(fs, tuning);
            latency = static_cast<uint64_t>(std::max(0, probe->latency()));
        }
        RenderBuffer render;
        render.frames = frames + latency;
        render.samples.reset(new int16_t[static_cast<std::size_t>(2 * render.frames)]);

        OldStageState state;
        state.clip = P.clip;
        state.drive = outcome.mD;
        state.autoDrive = result.autoDrive;
        for (int passesLeft = kOuterPasses;;)
        {
            if (!renderPass(render)) return false;
            report(0.7);
            if (!solveOutputGain(render, latency)) return false;
            if (!oldOutputStage) break;

            if (!oldStageNextPass(state, result.limGr, settings.density)) break;
            // Out of passes: finish with the settings that were rendered, not with a change that
            // no render has measured.
            if (--passesLeft <= 0) break;
            P.clip = state.clip;
            outcome.mD = state.drive;
            result.autoDrive = state.autoDrive;
            applyDrive();
            result.outcome = outcome;
        }

        P.outGain = result.params.outGain;
        result.tooLoud = result.outLufs < outcome.mT - kTooQuietLu || solveStalled ||
                         (oldOutputStage && result.limGr > kOldStageTooLoudGrDb);
        result.params = P;
        result.valid = true;
        report(1.0);
        return true;
    }
};

bool driveStep(OldStageState& state, double limGr, double density)
{
    state.drive = std::min(density, state.drive + std::max(1.0, 1.5 * (limGr - 1.5)));
    if (state.drive >= density - 0.05)
    {
        state.drive = density;
        state.autoDrive = false;
    }
    return true;
}
} // namespace

double nextOutputGain(double gainDb, double outLufs, double targetLufs, bool hasPrevious,
                      double previousGainDb, double previousLufs)
{
    constexpr double kMaxSlope = 1.0, kMaxStepUpDb = 12.0;
    double slope = 1.0;
    if (hasPrevious && std::fabs(gainDb - previousGainDb) > 0.001)
        slope = std::clamp((outLufs - previousLufs) / (gainDb - previousGainDb), kMinSlope, kMaxSlope);
    return std::min(gainDb + kMaxStepUpDb, gainDb + (targetLufs - outLufs) / slope);
}

bool raiseBoughtTooLittle(double gainDb, double outLufs, double previousGainDb, double previousLufs)
{
    constexpr double kLargeRaiseDb = 1.0;
    const double raise = gainDb - previousGainDb;
    const double rise = outLufs - previousLufs;
    return raise > 0.001 && rise < kMinSlope * raise && (rise < kToleranceLu || raise >= kLargeRaiseDb);
}

bool oldStageNextPass(OldStageState& state, double limGr, double density)
{
    if (state.clip && !state.clipSwitchedBackOn && limGr > 1.5)
    {
        state.clip = false;
        return true;
    }
    if (!state.clip && !state.clipSwitchedBackOn && limGr > 3.0)
    {
        if (state.drive >= density - 0.05)
        {
            state.clip = true;
            state.clipSwitchedBackOn = true;
            return true;
        }
        return state.autoDrive && driveStep(state, limGr, density);
    }
    if (state.autoDrive && limGr > 1.5 && state.drive < density - 0.05)
        return driveStep(state, limGr, density);
    return false;
}

CheckpointWork::CheckpointWork(const std::function<void()>& work) : previous(analysis::checkpointWork)
{
    analysis::checkpointWork = &work;
}

CheckpointWork::~CheckpointWork()
{
    analysis::checkpointWork = previous;
}

MasterResult analyseSong(const SongRecording& recording, const MasterSettings& settings,
                         const std::atomic<bool>* cancel, const AnalysisProgress& progress)
{
    return analyseSong(recording, settings, Tuning{}, cancel, progress);
}

MasterResult analyseSong(const SongRecording& recording, const MasterSettings& settings, const Tuning& tuning,
                         const std::atomic<bool>* cancel, const AnalysisProgress& progress)
{
    ScopedFlushDenormals flushDenormals;
    MasterResult result;
    try
    {
        auto job = std::make_unique<SongJob>(recording, settings, tuning, cancel, progress, result);
        if (!job->run())
        {
            result.valid = false;
            if (result.failure == AnalysisFailure::none) result.failure = AnalysisFailure::noResult;
        }
    }
    catch (const std::bad_alloc&)
    {
        // Chiefly the render buffer of a long recording (4 bytes a frame): no memory, no result.
        result.valid = false;
        result.failure = AnalysisFailure::outOfMemory;
    }
    catch (const std::length_error&)
    {
        result.valid = false;
        result.failure = AnalysisFailure::outOfMemory;
    }
    catch (const std::exception&)
    {
        result.valid = false;
        result.failure = AnalysisFailure::noResult;
    }
    return result;
}

} // namespace vdr
