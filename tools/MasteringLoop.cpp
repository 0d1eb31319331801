#include "MasteringLoop.h"

#include "DcOffset.h"
#include "FileMeter.h"
#include "MasteringRules.h"
#include "MasteringSession.h"
#include "PassPolicy.h"

#include "Parameters.h"
#include "Tuning.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>

namespace vdr
{

namespace vdrmaster
{
namespace
{
constexpr int kBlock = 512; // host block size, samples

// The parameters' ranges and steps: LUFS for the target, dBTP for the ceiling.
constexpr SettingSteps stepsOf(const char* id)
{
    const vdrparam::Spec& s = vdrparam::spec(id);
    return {s.start, s.end, s.interval};
}
constexpr SettingSteps kTargetSteps = stepsOf(vdrparam::target);
constexpr SettingSteps kCeilingSteps = stepsOf(vdrparam::ceiling);

// Hang guards: a wait ends on the state it waits for; these only stop a run that never gets there.
constexpr double kAnalysisStallSeconds = 600.0; // the analysis' progress did not move
constexpr double kReferenceTimeoutSeconds = 300.0;
constexpr double kRecordingRoomTimeoutSeconds = 60.0;
// The result is taken over by try-lock, so a block that meets the worker still inside the mutex
// leaves it pending. The command plays silent blocks, a host's block period apart, until the
// result is in; about a minute of them stands for a worker that never lets go.
constexpr int kHandOverBlocks = 6000;
constexpr int kHandOverPauseMs = 10;

template <typename Condition> bool waitFor(Condition condition, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Receives each played block's output; returns false to stop.
using BlockSink = std::function<bool(const juce::AudioBuffer<float>& block, int frames)>;

// Plays frames [0, total) of source through the processor in host-sized blocks; frames past the
// source's end are silence. While recording, it never runs ahead of the memory the worker keeps
// allocated (a host plays in real time, far slower than that). Returns false when the worker made
// no room or the sink stopped.
bool play(MasteringSession& session, const juce::AudioBuffer<float>& source, int total, const BlockSink& sink,
          const std::function<void(double)>& onProgress = {})
{
    juce::AudioBuffer<float> block(2, kBlock);
    const int available = source.getNumSamples();
    for (int start = 0; start < total; start += kBlock)
    {
        const int n = std::min(kBlock, total - start);
        juce::AudioBuffer<float> view(block.getArrayOfWritePointers(), 2, n);
        view.clear();
        const int fromSource = std::max(0, std::min(n, available - start));
        for (int ch = 0; ch < 2; ++ch)
            if (fromSource > 0) view.copyFrom(ch, 0, source, ch, start, fromSource);

        if (session.state() == MasterState::recording &&
            !waitFor([&] { return session.recordingHasRoomFor(n); }, kRecordingRoomTimeoutSeconds))
            return false;
        session.process(view);
        if (sink && !sink(view, n)) return false;
        if (onProgress && (start / kBlock) % 256 == 0) onProgress(static_cast<double>(start) / total);
    }
    return true;
}

struct Written
{
    MasterResult result;
    PassSettings settings;
    bool windowShortened = false; // mastered with the limiter's close window (LimiterWindow)
    double liveLufs = kNoMeasurement, liveTruePeakDb = kNoMeasurement;
    double fileLufs = kNoMeasurement, fileTruePeakDb = kNoMeasurement, fileLra = 0.0;
    double fileReconstructedPeakDb = kNoMeasurement; // 8x

    // The true peak the ceiling is held for: the higher of libebur128's and the 8x figure.
    double heldPeakDb() const { return std::max(fileTruePeakDb, fileReconstructedPeakDb); }
    PassFigures figures() const { return {fileLufs, heldPeakDb(), result.tooLoud}; }
};

// Says why the reference could not be used.
void referenceFailed(const MasteringSession& session, const juce::File& referenceFile)
{
    const RefFailure why = session.referenceFailure();
    const juce::String name = referenceFile.getFullPathName();
    if (why == RefFailure::noMemory)
        fail("not enough memory for the reference " + name);
    else if (why == RefFailure::tooQuiet)
        fail("the reference " + name + " is silent or too quiet to measure");
    else if (why == RefFailure::onlyDc)
        fail("the reference " + name + " holds no sound, only a constant offset (DC)");
    else if (const juce::String reason = session.referenceFailureReason(); reason.isNotEmpty())
        fail("the reference " + reason); // the words the input would get, from the same reader
    else
        fail("cannot use the reference " + name +
             " (it must be an audio file of at least 5 s: WAV, AIFF, FLAC, Ogg or MP3)");
}

// Loads the reference into the processor and turns matching on; says which it is on the first pass.
bool useReference(MasteringSession& session, const Settings& settings, Progress& progress, bool firstPass)
{
    const juce::File referenceFile =
        juce::File::getCurrentWorkingDirectory().getChildFile(settings.reference);
    session.loadReference(referenceFile);
    const bool done = waitFor(
        [&]
        {
            const RefState s = session.referenceState();
            return s == RefState::loaded || s == RefState::failed;
        },
        kReferenceTimeoutSeconds);
    if (!done || session.referenceState() != RefState::loaded)
    {
        referenceFailed(session, referenceFile);
        return false;
    }
    session.setParameter(vdrparam::refon, 1.0f);
    if (settings.match) session.setParameter(vdrparam::match, *settings.match);
    if (firstPass)
    {
        progress.clear();
        std::cout << "Reference: " << session.referenceName() << ", " << db(session.referenceLufs())
                  << " LUFS" << std::endl;
    }
    return true;
}

// Clears the progress line and says why the pass stopped; false, to be returned.
bool stopped(Progress& progress, const juce::String& why)
{
    progress.clear();
    fail(why);
    return false;
}

// "REC / ANALYSE", the song goes through once, "MASTER". The transport stands still meanwhile,
// as when a host passes its input through while stopped: the recording takes every block either
// way, and the live meters, whose figures nobody reads here, stay idle.
bool recordAndEngage(MasteringSession& session, const Song& song, Progress& progress)
{
    session.rewind(false);
    session.startRecording();
    if (!play(session, song.audio, song.audio.getNumSamples(), {},
              [&](double p) { progress.show("Recording", p); }))
        return stopped(progress, "the worker made no room for the recording (not enough memory?)");
    if (session.recordingFull()) return stopped(progress, "not enough memory for the recording");
    // The recording keeps only sounding stretches; the worker needs more than 3 s of them
    // (MASTER itself would take exactly 3 s and then give up without a word).
    const double soundSeconds = static_cast<double>(session.recordedFrames()) / song.rate;
    if (!longEnoughToMaster(session.recordedFrames(), song.rate))
        return stopped(progress, "the song has " + juce::String(soundSeconds, 3) +
                                     " s of sound; mastering needs more than 3 s");
    session.engageMaster();
    if (session.state() != MasterState::analysing)
        return stopped(progress, "MASTER did not start the analysis");
    return true;
}

// Waits for the analysis; the guard only stops an analysis whose progress stands still for long.
bool analyse(const MasteringSession& session, Progress& progress)
{
    float lastProgress = -1.0f;
    auto lastMove = std::chrono::steady_clock::now();
    while (session.state() == MasterState::analysing)
    {
        const float p = session.analysisProgress();
        const auto now = std::chrono::steady_clock::now();
        if (p != lastProgress)
        {
            lastProgress = p;
            lastMove = now;
        }
        else if (now - lastMove > std::chrono::duration<double>(kAnalysisStallSeconds))
            return stopped(progress, "the analysis did not finish");
        progress.show("Analysing", p);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (session.state() != MasterState::master)
        return stopped(progress, session.analysisFailure() == AnalysisFailure::outOfMemory
                                     ? "not enough memory for the analysis"
                                     : "the song is too quiet to master");
    return true;
}

// Stops the transport and plays silent blocks until the result is taken over (at the first block
// that finds the mutex free).
bool takeOver(MasteringSession& session, Progress& progress)
{
    session.stop();
    juce::AudioBuffer<float> silence(2, kBlock);
    silence.clear();
    for (int i = 0; i < kHandOverBlocks && !session.resultApplied(); ++i)
    {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kHandOverPauseMs));
        play(session, silence, kBlock, {});
    }
    if (!session.resultApplied()) return stopped(progress, "the result was not taken over");
    return true;
}

// The user plays the song again from its start; the output is written from where the latency
// ends and measured as it is written.
bool writeMaster(MasteringSession& session, const Song& song, MasterOutput& output, Progress& progress,
                 Written& written)
{
    const int frames = song.audio.getNumSamples();
    const int latency = session.latency();
    std::string error;
    if (!output.start(song.rate, static_cast<uint64_t>(frames), error)) return stopped(progress, error);
    FileMeter meter(song.rate);
    int skipped = 0;
    const BlockSink toFile = [&](const juce::AudioBuffer<float>& block, int n)
    {
        const int skip = std::min(n, latency - skipped);
        skipped += skip;
        if (skip == n) return true;
        const float* left = block.getReadPointer(0, skip);
        const float* right = block.getReadPointer(1, skip);
        meter.add(left, right, n - skip);
        return output.write(left, right, n - skip, error);
    };
    session.rewind(true);
    if (!play(session, song.audio, frames + latency, toFile, [&](double p) { progress.show("Writing", p); }))
        return stopped(progress, error);
    progress.clear();

    written.result = session.result();
    written.liveLufs = session.liveLufs();
    written.liveTruePeakDb = session.liveTruePeakDb();
    meter.finish();
    written.fileLufs = meter.integratedLufs();
    written.fileTruePeakDb = meter.truePeakDb();
    written.fileReconstructedPeakDb = meter.reconstructionPeakDb();
    written.fileLra = meter.loudnessRange();
    return true;
}

// One pass of the workflow on a fresh processor running the pass's tuning, written to the
// output's temporary file.
bool masterOnce(const Settings& settings, const PassSettings& passSettings, const Tuning& tuning,
                const Song& song, MasterOutput& output, Progress& progress, bool firstPass, Written& written)
{
    MasteringSession session;
    if (!session.prepare(song.rate, kBlock, tuning, passSettings))
    {
        fail("not enough memory");
        return false;
    }
    if (settings.reference.isNotEmpty() && !useReference(session, settings, progress, firstPass))
        return false;

    std::optional<PhaseClock> clock;
    clock.emplace(phaseTimes.recording);
    if (!recordAndEngage(session, song, progress)) return false;
    ++phaseTimes.passes;
    const double analysedBefore = phaseTimes.analysing;
    clock.emplace(phaseTimes.analysing);
    if (!analyse(session, progress) || !takeOver(session, progress)) return false;
    clock.emplace(phaseTimes.writing); // ends the analysis' clock
    if (firstPass) phaseTimes.firstAnalysis = phaseTimes.analysing - analysedBefore;

    written.settings = passSettings;
    return writeMaster(session, song, output, progress, written);
}

void printFigures(const Settings& settings, const Promises& promises, const Written& written,
                  const MasterOutput& output)
{
    const MasterResult& r = written.result;
    std::cout << "Input loudness:         " << db(r.inLufs) << " LUFS\n"
              << "Target:                 " << db(r.outcome.mT, 1) << " LUFS, ceiling "
              << db(promises.ceiling, 1) << (settings.samplePeak ? " dB sample peak" : " dBTP") << "\n";
    if (written.settings.target != settings.target)
        std::cout << "Target setting:         " << db(written.settings.target, 1)
                  << " LUFS (moved to hold the target)\n";
    if (written.settings.ceiling != settings.ceiling)
        std::cout << "Ceiling setting:        " << db(written.settings.ceiling, 1)
                  << " dBTP (lowered to hold the ceiling)\n";
    if (written.windowShortened)
        std::cout << "Limiter window:         " << juce::String(LimiterWindow::kCloseMs, 1)
                  << " ms (shortened to reach the target)\n";
    std::cout << "Result loudness:        " << db(r.outLufs) << " LUFS (the processor's analysis)\n"
              << "Result true peak:       " << db(r.outTp) << " dBTP (the processor's analysis)\n"
              << "Limiter gain reduction: " << db(r.limGr) << " dB\n"
              << "Output gain:            " << db(r.params.outGain) << " dB\n";
    if (r.tooLoud)
        std::cout << "The master stays under its target: the ceiling does not leave room for it.\n";
    std::cout << "Live meters of the written output: " << db(written.liveLufs) << " LUFS integrated, "
              << db(written.liveTruePeakDb) << " dBTP true peak\n"
              << "Written file (libebur128): " << db(written.fileLufs) << " LUFS integrated, "
              << db(written.fileTruePeakDb) << " dBTP true peak, " << juce::String(written.fileLra, 1)
              << " LU loudness range\n"
              << "Written file (8x reconstruction): " << db(written.fileReconstructedPeakDb)
              << " dBTP true peak\n"
              << "Wrote " << output.path() << std::endl;
}

// The exit status once the file is written, with the line that names every promise it breaks.
int verdict(const Promises& promises, const Written& written)
{
    const juce::String ceilingMissed = "true peak of " + db(written.heldPeakDb()) +
                                       " dBTP stays above the ceiling of " + db(promises.ceiling, 1) +
                                       " dBTP even with the ceiling setting at " +
                                       db(written.settings.ceiling, 1) + " dBTP";
    const juce::String loudnessMissed =
        "loudness of " + db(written.fileLufs) + " LUFS misses the target of " + db(promises.target, 1) +
        " LUFS by more than " + juce::String(kLoudnessTolerance, 2) + " LU even with the target setting at " +
        db(written.settings.target, 1) + " LUFS";
    const juce::String writtenAnyway = "; the file was written all the same";
    if (!promises.truePeakHeld && !promises.loudnessHeld)
        fail("the master's " + ceilingMissed + ", and its " + loudnessMissed + writtenAnyway);
    else if (!promises.truePeakHeld)
        fail("the master's " + ceilingMissed + writtenAnyway);
    else if (!promises.loudnessHeld)
        fail("the master's " + loudnessMissed + writtenAnyway);
    return exitStatus(promises);
}

// Takes a DC offset off the song; false, with the line that says why, when the song is silent
// without it (the door has checked the level bound on the song as it is mastered).
bool takeDcOffset(Song& song)
{
    const DcOffset dc = removeDcOffset(song);
    if (dc.removed && dc.peakAfter < kSilentPeak)
    {
        fail("the song is a constant level (a DC offset of " + juce::String(dc.mean[0], 3) + ", " +
             juce::String(dc.mean[1], 3) + ") and silent without it: too quiet to master");
        return false;
    }
    if (dc.reported)
        std::cout << "DC offset removed before mastering: " << juce::String(dc.mean[0], 4) << " left, "
                  << juce::String(dc.mean[1], 4) << " right" << std::endl;
    return true;
}

// Says what the next pass moves, and why.
void sayWhyAgain(const NextPass& next, const Written& written)
{
    if (next.ceilingLowered)
        std::cout << "True peak " << db(written.heldPeakDb())
                  << " dBTP is above the ceiling; mastering again with the ceiling set to "
                  << db(next.settings.ceiling, 1) << " dBTP" << std::endl;
    if (next.targetMoved)
        std::cout << "Loudness " << db(written.fileLufs) << " LUFS is off the target; mastering again "
                  << "with the target set to " << db(next.settings.target, 1) << " LUFS" << std::endl;
    if (next.windowShortened)
        std::cout << "Loudness " << db(written.fileLufs) << " LUFS stops short of the target with the "
                  << "limiter at its limit; mastering again with the limiter's window at "
                  << juce::String(LimiterWindow::kCloseMs, 1) << " ms" << std::endl;
}
} // namespace

int masterSong(const Settings& settings, Song& song, MasterOutput& output, Progress& progress)
{
    LimiterWindow window(readTuning(), settings.samplePeak);
    if (!takeDcOffset(song)) return kFailed;

    Promises promises;
    promises.target = settings.target;
    promises.ceiling = settings.ceiling;
    PassSettings passSettings{settings.target, settings.ceiling};
    Written written;
    CeilingSteps ceilingSteps(kCeilingSteps);
    for (int pass = 0; pass < kPasses; ++pass)
    {
        if (!masterOnce(settings, passSettings, window.passTuning(), song, output, progress, pass == 0,
                        written))
            return kFailed;
        written.windowShortened = window.shortened();
        // With a reference the target is the matched one the first pass found.
        if (pass == 0 && settings.reference.isNotEmpty()) promises.target = written.result.outcome.mT;
        promises.check(settings.samplePeak, written.figures());
        const NextPass next =
            nextPass(promises, written.figures(), passSettings, kTargetSteps, ceilingSteps, window);
        if (!next.again()) break; // the promises kept, or nothing left to move
        sayWhyAgain(next, written);
        passSettings = next.settings;
    }

    std::string error;
    if (!output.commit(error))
    {
        fail(error);
        return kFailed;
    }
    printFigures(settings, promises, written, output);
    return verdict(promises, written);
}
} // namespace vdrmaster

} // namespace vdr
