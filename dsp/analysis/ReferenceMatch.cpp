/*
 * Finds the loudest stretch of the recording from per-second block energies, reads it into memory
 * once, and hands it to matchFromRenders through a probe that renders it with the job's tuning.
 * matchFromRenders first renders at the density to match width and glue, then applies both and
 * bisects the drive over 0 to 14 dB towards a crest goal blended by the match amount. That makes
 * at most 1 + 1 + 5 = 7 renders. Every render reads the outcome's mT, so the caller sets it
 * beforehand.
 */
#include "ReferenceMatch.h"

#include "AnalysisSupport.h"
#include "FlushDenormals.h"
#include "MasteringRules.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace vdr
{

namespace
{
constexpr double kSectionSeconds = 20.0;
constexpr double kMinWidthPercent = 1.0; // at or below, width is not matched
// Capping the width fraction at 0.95 keeps 1 - x² at least 0.0975; for example, 50 % gives 0.25 /
// 0.75 = 1/3.
constexpr double kMaxWidthFraction = 0.95;
constexpr double kMinWidthFactor = 0.4, kMaxWidthFactor = 1.8;
constexpr double kPumpCrestMarginDb = 4.0;
constexpr double kMaxDriveDb = 14.0;
// Five halvings of 0..14 dB narrow the drive to 14 / 32, about 0.44 dB.
constexpr int kBisectionSteps = 5;

// Side-to-mid energy ratio that a width measure (percent) implies.
double sideToMid(double widthPercent)
{
    const double x = std::min(widthPercent / 100.0, kMaxWidthFraction);
    return x * x / (1.0 - x * x);
}

// A block is one second of whole frames, and at least one frame, so the divisions by block never
// divide by zero.
uint64_t blockFrames(double fs)
{
    return fs >= 1.0 ? static_cast<uint64_t>(fs) : 1;
}
// The section is 20 s at the rate, never longer than the recording, and 0 for a non-positive rate.
uint64_t sectionFrames(uint64_t frames, double fs)
{
    return std::min<uint64_t>(frames, static_cast<uint64_t>(std::max(0.0, kSectionSeconds * fs)));
}
} // namespace

std::size_t loudestRun(const std::vector<double>& blockEnergies, std::size_t runBlocks)
{
    if (runBlocks == 0 || blockEnergies.size() < runBlocks) return 0;
    double sum = 0.0;
    for (std::size_t k = 0; k < runBlocks; ++k)
        sum += blockEnergies[k];
    // Each run's sum is added up afresh rather than slid, so equal runs give equal sums and the
    // tie rule is not at the mercy of rounding.
    double best = sum;
    std::size_t bestStart = 0;
    for (std::size_t s = 1; s + runBlocks <= blockEnergies.size(); ++s)
    {
        sum = 0.0;
        for (std::size_t k = s; k < s + runBlocks; ++k)
            sum += blockEnergies[k];
        // The strict comparison keeps the earliest run on ties.
        if (sum > best)
        {
            best = sum;
            bestStart = s;
        }
    }
    return bestStart;
}

uint64_t loudestSectionStart(const SongRecording& recording, uint64_t frames, const std::atomic<bool>* cancel)
{
    const double fs = recording.sampleRate();
    const uint64_t block = blockFrames(fs);
    const uint64_t section = sectionFrames(frames, fs);
    // At 44100 Hz a 20-s section is 882000 frames, or 20 blocks; a 10-s recording gives a section
    // of all its frames and about 10 blocks.
    const std::size_t runBlocks = static_cast<std::size_t>(section / block);

    // Only whole blocks are weighed, so a trailing partial second never takes part.
    std::vector<double> energies(static_cast<std::size_t>(frames / block));
    // Reads go in pieces of at most kBlockFrames, so the buffers stay small even when a block is
    // long.
    std::vector<float> left(static_cast<std::size_t>(std::min<uint64_t>(block, analysis::kBlockFrames)));
    std::vector<float> right(left.size());
    for (std::size_t k = 0; k < energies.size(); ++k)
    {
        double energy = 0.0;
        for (uint64_t done = 0; done < block;)
        {
            if (analysis::cancelled(cancel)) return 0;
            const int count = static_cast<int>(std::min<uint64_t>(left.size(), block - done));
            recording.readFrames(k * block + done, count, left.data(), right.data());
            for (int i = 0; i < count; ++i)
                energy += left[i] * left[i] + right[i] * right[i];
            done += static_cast<uint64_t>(count);
        }
        energies[k] = energy;
    }
    // Section never exceeds frames, so frames - section cannot wrap below zero.
    const uint64_t start = static_cast<uint64_t>(loudestRun(energies, runBlocks)) * block;
    // With a non-integer rate the section is longer than its whole blocks; it must still end
    // inside the recording.
    return std::min(start, frames - section);
}

bool matchedWidth(double referenceWidth, double renderWidth, double settingsWidth, double match, double& mW)
{
    if (!(renderWidth > kMinWidthPercent && referenceWidth > kMinWidthPercent)) return false;
    // The square root turns the ratio of side-to-mid energy ratios into a side gain. For reference
    // 60 % (0.5625) against render 40 % (0.1905), the ratio is 2.95, its root 1.72, times a
    // settings width of 1 gives 1.72.
    const double factor =
        std::clamp(std::sqrt(sideToMid(referenceWidth) / sideToMid(renderWidth)) * settingsWidth,
                   kMinWidthFactor, kMaxWidthFactor);
    // Match 0 keeps the user's width and 1 takes the factor; settings 1.0, factor 1.4 and match
    // 0.5 give 1.2.
    mW = settingsWidth + (factor - settingsWidth) * match;
    return true;
}

bool matchedGlue(double referenceCrest, double referencePump, double renderCrest, double renderPump,
                 bool glueOn, double match, double& mG)
{
    if (!(referenceCrest < renderCrest + kPumpCrestMarginDb)) return false;
    // Equal pumps give 0.5, and the clamp is reached at a pump difference of ±1; a reference pump
    // of 1.5 against 0.5 gives 1.
    const double t = std::clamp(0.5 + 0.5 * (referencePump - renderPump), 0.0, 1.0);
    const double base = glueSwitchAmount(glueOn);
    mG = base + (t - base) * match;
    return true;
}

int matchFromRenders(const MasterParams& params, const MasterSettings& settings, MatchOutcome& outcome,
                     const std::atomic<bool>* cancel, const ProbeRender& render)
{
    const SongMeasures& ref = settings.ref;
    // The first render uses the user's width and the switch's glue, so it measures the chain
    // before matching.
    MasterParams renderSettings = params;
    renderSettings.width = settings.width;
    renderSettings.glue = glueSwitchAmount(settings.glue);
    int renders = 0;
    auto probe = [&](double drive)
    {
        // Each probe gets a fresh copy because the render overwrites its thr and outGain.
        MasterParams copy = renderSettings;
        ++renders;
        return render(copy, drive);
    };

    const SongMeasures first = probe(settings.density);
    if (analysis::cancelled(cancel) || !first.valid) return renders;
    // When a match is refused, outcome keeps the mW or mG it came with.
    if (settings.ref_wid) matchedWidth(ref.width, first.width, settings.width, settings.match, outcome.mW);
    if (settings.ref_pump)
        matchedGlue(ref.crest, ref.pump, first.crest, first.pump, settings.glue, settings.match, outcome.mG);
    renderSettings.width = outcome.mW;
    renderSettings.glue = outcome.mG;

    if (!settings.ref_den) return renders;
    // This second render at the density, with the matched width and glue, gives the crest that the
    // goal is blended from.
    const SongMeasures start = probe(settings.density);
    if (analysis::cancelled(cancel) || !start.valid) return renders;
    // With a start crest of 12 dB, a reference crest of 8 dB and match 0.5, the goal is 10 dB.
    const double goal = start.crest + (ref.crest - start.crest) * settings.match;
    double bestDrive = settings.density;
    double bestError = std::fabs(start.crest - goal);
    double lo = 0.0, hi = kMaxDriveDb;
    for (int step = 0; step < kBisectionSteps; ++step)
    {
        if (analysis::cancelled(cancel)) return renders;
        const double mid = 0.5 * (lo + hi);
        const SongMeasures m = probe(mid);
        if (analysis::cancelled(cancel)) return renders;
        // An invalid probe ends the search but still writes the best drive so far; a cancel
        // returns without writing mD.
        if (!m.valid) break;
        const double error = std::fabs(m.crest - goal);
        if (error < bestError)
        {
            bestError = error;
            bestDrive = mid;
        }
        // More drive lowers the crest: a goal under this render's crest needs more of it.
        if (goal < m.crest)
            lo = mid;
        else
            hi = mid;
    }
    outcome.mD = bestDrive;
    return renders;
}

int matchReference(const SongRecording& recording, const MasterParams& params, const Tuning& tuning,
                   const MasterSettings& settings, MatchOutcome& outcome, const std::atomic<bool>* cancel)
{
    ScopedFlushDenormals flushDenormals;
    try
    {
        const uint64_t frames = recording.frameCount();
        const double fs = recording.sampleRate();
        const uint64_t start = loudestSectionStart(recording, frames, cancel);
        const uint64_t section = sectionFrames(frames, fs);
        // The whole section is held in memory; a failed allocation is caught below and returns -1.
        std::vector<float> left(static_cast<std::size_t>(section)), right(left.size());
        for (uint64_t done = 0; done < section;)
        {
            if (analysis::cancelled(cancel)) return 0;
            const int count = static_cast<int>(std::min<uint64_t>(analysis::kBlockFrames, section - done));
            recording.readFrames(start + done, count, left.data() + done, right.data() + done);
            done += static_cast<uint64_t>(count);
        }
        const double target = outcome.mT;
        return matchFromRenders(
            params, settings, outcome, cancel,
            [&](MasterParams& s, double drive)
            { return analysis::renderPassage(left, right, fs, tuning, s, drive, target, cancel); });
    }
    catch (const std::exception&)
    {
        // Out of memory for the section or a render: the outcome may be half matched.
        return -1;
    }
}

} // namespace vdr
