#include "MasteringLoop.h"

#include "DcOffset.h"
#include "MasteringRules.h"
#include "ReconstructionPeak.h"

#include "Parameters.h"
#include "Tuning.h"
#include "VeldraneProcessor.h"

#include <ebur128.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace vdr
{

namespace vdrmaster
{
namespace
{
constexpr int kBlock = 512; // host block size, samples
// Passes in all: while the written master passes the ceiling, the ceiling setting goes down by
// the measured overshoot (at least one step, see CeilingSteps); while its loudness misses the target by more
// than the tolerance, the target setting moves by the miss; and the song is mastered again.
constexpr int kPasses = 4;
constexpr double kLoudnessTolerance = 0.05; // LU, by libebur128 on the written file
constexpr double kTargetMaxMove = 2.0;      // LU, most the target setting moves at once
// The parameters' ranges and steps: LUFS for the target, dBTP for the ceiling.
constexpr const vdrparam::Spec& kTargetParameter = vdrparam::spec(vdrparam::target);
constexpr const vdrparam::Spec& kCeilingParameter = vdrparam::spec(vdrparam::ceiling);

// Hang guards: a wait ends on the state it waits for; these only stop a run that never gets there.
constexpr double kAnalysisStallSeconds = 600.0; // the analysis' progress did not move
constexpr double kReferenceTimeoutSeconds = 300.0;
constexpr double kRecordingRoomTimeoutSeconds = 60.0;
// The result is taken over by try-lock, so a block that meets the worker still inside the mutex
// leaves it pending. The command plays silent blocks, a host's block period apart, until the
// result is in; about a minute of them stands for a worker that never lets go.
constexpr int kHandOverBlocks = 6000;
constexpr int kHandOverPauseMs = 10;

// The host's transport: playing from a position that moves on with every block.
struct Transport : juce::AudioPlayHead
{
    bool playing = false;
    int64_t time = 0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(playing);
        info.setTimeInSamples(time);
        return info;
    }
};

void setParameter(VeldraneProcessor& proc, const char* id, float plainValue)
{
    juce::RangedAudioParameter* p = proc.parameters.getParameter(id);
    p->beginChangeGesture();
    p->setValueNotifyingHost(p->convertTo0to1(plainValue));
    p->endChangeGesture();
}

MasterState stateOf(const VeldraneProcessor& proc)
{
    return proc.published.masterState.load();
}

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
bool play(VeldraneProcessor& proc, Transport& transport, const juce::AudioBuffer<float>& source, int total,
          const BlockSink& sink, const std::function<void(double)>& onProgress = {})
{
    juce::AudioBuffer<float> block(2, kBlock);
    juce::MidiBuffer midi;
    const int available = source.getNumSamples();
    for (int start = 0; start < total; start += kBlock)
    {
        const int n = std::min(kBlock, total - start);
        juce::AudioBuffer<float> view(block.getArrayOfWritePointers(), 2, n);
        view.clear();
        const int fromSource = std::max(0, std::min(n, available - start));
        for (int ch = 0; ch < 2; ++ch)
            if (fromSource > 0) view.copyFrom(ch, 0, source, ch, start, fromSource);

        if (stateOf(proc) == MasterState::recording)
        {
            SongRecording& rec = proc.worker().songRecording();
            const bool roomMade = waitFor(
                [&]
                {
                    // A chunk the worker could not allocate ends the wait at once: the block
                    // then finds no room, and the recording says it is full.
                    return rec.allocatedFrames() >= rec.frameCount() + static_cast<uint64_t>(n) ||
                           !rec.canGrow();
                },
                kRecordingRoomTimeoutSeconds);
            if (!roomMade) return false;
        }
        proc.processBlock(view, midi);
        transport.time += n;
        if (sink && !sink(view, n)) return false;
        if (onProgress && (start / kBlock) % 256 == 0) onProgress(static_cast<double>(start) / total);
    }
    return true;
}

// The written file as libebur128 measures it (BS.1770 with its own true-peak oversampling). Its
// true-peak filter costs about as much as the chain, so it runs on a thread of its own, fed with
// the master in large pieces while the chain produces the next ones.
class FileMeter
{
  public:
    explicit FileMeter(double rate)
        : state(ebur128_init(2, static_cast<unsigned long>(std::llround(rate)),
                             EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK))
    {
        if (state == nullptr) throw std::bad_alloc();
        filling.reserve(2 * kPieceFrames);
        thread = std::thread([this] { measurePieces(); });
    }
    ~FileMeter()
    {
        finish();
        ebur128_destroy(&state);
    }
    FileMeter(const FileMeter&) = delete;
    FileMeter& operator=(const FileMeter&) = delete;

    void add(const float* left, const float* right, int frames)
    {
        for (int i = 0; i < frames; ++i)
        {
            // What the file holds: clipped at full scale.
            filling.push_back(std::clamp(left[i], -1.0f, 1.0f));
            filling.push_back(std::clamp(right[i], -1.0f, 1.0f));
            if (filling.size() == 2 * kPieceFrames) handOver();
        }
    }
    // Measures what is left; the figures below are read after it.
    void finish()
    {
        if (!thread.joinable()) return;
        if (!filling.empty()) handOver();
        {
            std::lock_guard<std::mutex> lock(mutex);
            ended = true;
        }
        changed.notify_all();
        thread.join();
    }
    double integratedLufs()
    {
        double v = kNoMeasurement;
        return ebur128_loudness_global(state, &v) == EBUR128_SUCCESS && std::isfinite(v) ? v : kNoMeasurement;
    }
    double reconstructionPeakDb() { return reconstruction.peakDb(); }
    double truePeakDb()
    {
        double peak = 0.0;
        for (unsigned ch = 0; ch < 2; ++ch)
        {
            double p = 0.0;
            ebur128_true_peak(state, ch, &p);
            peak = std::max(peak, p);
        }
        return peak > 0.0 ? 20.0 * std::log10(peak) : kNoMeasurement;
    }
    double loudnessRange()
    {
        double v = 0.0;
        return ebur128_loudness_range(state, &v) == EBUR128_SUCCESS ? v : 0.0;
    }

  private:
    static constexpr std::size_t kPieceFrames = 65536;
    static constexpr std::size_t kPiecesWaiting = 4; // the producer waits beyond this

    void handOver()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return waiting.size() < kPiecesWaiting; });
        waiting.push_back(std::move(filling));
        lock.unlock();
        changed.notify_all();
        filling = std::vector<float>();
        filling.reserve(2 * kPieceFrames);
    }

    void measurePieces()
    {
        for (;;)
        {
            std::unique_lock<std::mutex> lock(mutex);
            changed.wait(lock, [this] { return !waiting.empty() || ended; });
            if (waiting.empty()) return;
            std::vector<float> piece = std::move(waiting.front());
            waiting.pop_front();
            lock.unlock();
            changed.notify_all();
            ebur128_add_frames_float(state, piece.data(), piece.size() / 2);
            reconstruction.add(piece.data(), piece.size() / 2);
        }
    }

    ebur128_state* state;
    ReconstructionPeak reconstruction;
    std::vector<float> filling;
    std::deque<std::vector<float>> waiting;
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    std::thread thread;
};

struct Written
{
    MasterResult result;
    float targetSetting = 0.0f, ceilingSetting = 0.0f;
    bool windowShortened = false; // mastered with the limiter's close window (LimiterWindow)
    double liveLufs = kNoMeasurement, liveTruePeakDb = kNoMeasurement;
    double fileLufs = kNoMeasurement, fileTruePeakDb = kNoMeasurement, fileLra = 0.0;
    double fileReconstructedPeakDb = kNoMeasurement; // 8x

    // The true peak the ceiling is held for: the higher of libebur128's and the 8x figure.
    double heldPeakDb() const { return std::max(fileTruePeakDb, fileReconstructedPeakDb); }
};

// Loads the reference into the processor and turns matching on; says which it is on the first pass.
bool useReference(VeldraneProcessor& proc, const Settings& settings, Progress& progress, bool firstPass)
{
    const juce::File referenceFile =
        juce::File::getCurrentWorkingDirectory().getChildFile(settings.reference);
    proc.loadReference(referenceFile);
    const bool done = waitFor(
        [&]
        {
            const auto s = static_cast<RefState>(proc.published.refState.load());
            return s == RefState::loaded || s == RefState::failed;
        },
        kReferenceTimeoutSeconds);
    if (!done || static_cast<RefState>(proc.published.refState.load()) != RefState::loaded)
    {
        const auto why = static_cast<RefFailure>(proc.published.refFailure.load());
        const juce::String name = referenceFile.getFullPathName();
        if (why == RefFailure::noMemory)
            fail("not enough memory for the reference " + name);
        else if (why == RefFailure::tooQuiet)
            fail("the reference " + name + " is silent or too quiet to measure");
        else if (why == RefFailure::onlyDc)
            fail("the reference " + name + " holds no sound, only a constant offset (DC)");
        else if (const auto reason = proc.published.refFailureReason.read(); reason->isNotEmpty())
            fail("the reference " + *reason); // the words the input would get, from the same reader
        else
            fail("cannot use the reference " + name +
                 " (it must be an audio file of at least 5 s: WAV, AIFF, FLAC, Ogg or MP3)");
        return false;
    }
    setParameter(proc, vdrparam::refon, 1.0f);
    if (settings.match) setParameter(proc, vdrparam::match, *settings.match);
    if (firstPass)
    {
        progress.clear();
        std::cout << "Reference: " << proc.referenceStore().current().name << ", "
                  << db(proc.referenceStore().measures().lufs) << " LUFS" << std::endl;
    }
    return true;
}

// "REC / ANALYSE", the song goes through once, "MASTER". The transport stands still meanwhile,
// as when a host passes its input through while stopped: the recording takes every block either
// way, and the live meters, whose figures nobody reads here, stay idle.
bool recordAndEngage(VeldraneProcessor& proc, Transport& transport, const Song& song, Progress& progress)
{
    transport.playing = false;
    transport.time = 0;
    proc.startRecording();
    if (!play(proc, transport, song.audio, song.audio.getNumSamples(), {},
              [&](double p) { progress.show("Recording", p); }))
    {
        progress.clear();
        fail("the worker made no room for the recording (not enough memory?)");
        return false;
    }
    if (proc.published.recordingFull.load())
    {
        progress.clear();
        fail("not enough memory for the recording");
        return false;
    }
    // The recording keeps only sounding stretches; the worker needs more than 3 s of them
    // (MASTER itself would take exactly 3 s and then give up without a word).
    const double soundSeconds = static_cast<double>(proc.worker().songRecording().frameCount()) / song.rate;
    if (!longEnoughToMaster(proc.worker().songRecording().frameCount(), song.rate))
    {
        progress.clear();
        fail("the song has " + juce::String(soundSeconds, 3) + " s of sound; mastering needs more than 3 s");
        return false;
    }
    proc.engageMaster();
    if (stateOf(proc) != MasterState::analysing)
    {
        progress.clear();
        fail("MASTER did not start the analysis");
        return false;
    }
    return true;
}

// Waits for the analysis, then stops the transport and plays silent blocks until the result is
// taken over (at the first block that finds the mutex free).
bool analyseAndTakeOver(VeldraneProcessor& proc, Transport& transport, Progress& progress)
{
    // The guard only stops an analysis whose progress stands still for long.
    float lastProgress = -1.0f;
    auto lastMove = std::chrono::steady_clock::now();
    while (stateOf(proc) == MasterState::analysing)
    {
        const float p = proc.published.analysisProgress.load();
        const auto now = std::chrono::steady_clock::now();
        if (p != lastProgress)
        {
            lastProgress = p;
            lastMove = now;
        }
        else if (now - lastMove > std::chrono::duration<double>(kAnalysisStallSeconds))
        {
            progress.clear();
            fail("the analysis did not finish");
            return false;
        }
        progress.show("Analysing", p);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (stateOf(proc) != MasterState::master)
    {
        progress.clear();
        const auto why = static_cast<AnalysisFailure>(proc.published.analysisFailure.load());
        fail(why == AnalysisFailure::outOfMemory ? "not enough memory for the analysis"
                                                 : "the song is too quiet to master");
        return false;
    }

    transport.playing = false;
    juce::AudioBuffer<float> silence(2, kBlock);
    silence.clear();
    for (int i = 0; i < kHandOverBlocks && !proc.published.resultApplied.load(); ++i)
    {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kHandOverPauseMs));
        play(proc, transport, silence, kBlock, {});
    }
    if (!proc.published.resultApplied.load())
    {
        progress.clear();
        fail("the result was not taken over");
        return false;
    }
    return true;
}

// The user plays the song again from its start; the output is written from where the latency
// ends and measured as it is written.
bool writeMaster(VeldraneProcessor& proc, Transport& transport, const Song& song, MasterOutput& output,
                 Progress& progress, Written& written)
{
    const int frames = song.audio.getNumSamples();
    const int latency = proc.getLatencySamples();
    std::string error;
    if (!output.start(song.rate, static_cast<uint64_t>(frames), error))
    {
        progress.clear();
        fail(error);
        return false;
    }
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
    transport.playing = true;
    transport.time = 0;
    if (!play(proc, transport, song.audio, frames + latency, toFile,
              [&](double p) { progress.show("Writing", p); }))
    {
        progress.clear();
        fail(error);
        return false;
    }
    progress.clear();

    written.result = proc.worker().appliedResult();
    written.liveLufs = proc.published.integratedLufs.load();
    written.liveTruePeakDb = proc.published.truePeakDb.load();
    meter.finish();
    written.fileLufs = meter.integratedLufs();
    written.fileTruePeakDb = meter.truePeakDb();
    written.fileReconstructedPeakDb = meter.reconstructionPeakDb();
    written.fileLra = meter.loudnessRange();
    return true;
}

// One pass of the workflow on a fresh processor running the pass's tuning, written to the
// output's temporary file.
bool masterOnce(const Settings& settings, float targetSetting, float ceilingSetting, const Tuning& tuning,
                const Song& song, MasterOutput& output, Progress& progress, bool firstPass, Written& written)
{
    VeldraneProcessor proc;
    proc.setTuning(tuning);
    Transport transport;
    proc.setPlayHead(&transport);
    proc.setRateAndBufferSizeDetails(song.rate, kBlock);
    setParameter(proc, vdrparam::target, targetSetting);
    setParameter(proc, vdrparam::ceiling, ceilingSetting);
    proc.prepareToPlay(song.rate, kBlock);
    if (proc.published.preparationFailed.load() || !proc.worker().isThreadRunning())
    {
        fail("not enough memory");
        return false;
    }
    if (settings.reference.isNotEmpty() && !useReference(proc, settings, progress, firstPass)) return false;

    std::optional<PhaseClock> clock;
    clock.emplace(phaseTimes.recording);
    if (!recordAndEngage(proc, transport, song, progress)) return false;
    ++phaseTimes.passes;
    const double analysedBefore = phaseTimes.analysing;
    clock.emplace(phaseTimes.analysing);
    if (!analyseAndTakeOver(proc, transport, progress)) return false;
    clock.emplace(phaseTimes.writing); // ends the analysis' clock
    if (firstPass) phaseTimes.firstAnalysis = phaseTimes.analysing - analysedBefore;

    written.targetSetting = targetSetting;
    written.ceilingSetting = ceilingSetting;
    return writeMaster(proc, transport, song, output, progress, written);
}

// The next ceiling setting: lowered by the overshoot, rounded up to whole steps of the parameter.
float lowerCeiling(float setting, double overshootDb)
{
    constexpr double kStep = kCeilingParameter.interval; // dB
    constexpr double kFloor = kCeilingParameter.start;
    const double steps = std::max(1.0, std::ceil(overshootDb / kStep - 1e-9));
    return static_cast<float>(std::max(kFloor, std::round((setting - steps * kStep) / kStep) * kStep));
}

// The ceiling setting for the next pass, stepped on the measured relation between the setting and
// the written master's true peak. A lower setting limits harder, and a limiter that works harder
// leaves more overs of its own between samples, so the peak comes down less than the setting: on
// real songs from about half as far to as far. The first step takes the half; later ones the
// relation the last two passes measured.
class CeilingSteps
{
  public:
    float next(float setting, double peakDb, double ceilingDb)
    {
        double slope = kFirstSlope;
        if (measured && setting != lastSetting)
            slope = std::clamp((lastPeakDb - peakDb) / (lastSetting - setting), kLeastSlope, 1.0);
        measured = true;
        lastSetting = setting;
        lastPeakDb = peakDb;
        return lowerCeiling(setting, (peakDb - ceilingDb) / slope);
    }

  private:
    static constexpr double kFirstSlope = 0.5; // dB of peak per dB of setting
    static constexpr double kLeastSlope = 0.25;
    bool measured = false;
    double lastSetting = 0.0, lastPeakDb = 0.0;
};

// The next target setting: moved against the miss (at most kTargetMaxMove), on the parameter's
// nearest step and inside its range.
float moveTarget(float setting, double missLu)
{
    constexpr double kStep = kTargetParameter.interval; // LU
    const double move = std::clamp(-missLu, -kTargetMaxMove, kTargetMaxMove);
    const double next = std::round((setting + move) / kStep) * kStep;
    return static_cast<float>(std::clamp(next, kTargetParameter.start, kTargetParameter.end));
}

// The tuning of each pass: the developer's VDR_* override with the command's detection, eight
// points per sample (sample peaks with --sample-peak), and its output limiter's window. The
// command starts at the true-peak detection's window (Tuning::kTruePeakWindowMs), where the
// limiter's gain moves smoothly enough not to make peaks of its own between samples. Deep in the
// limiter the loudness hardly grows with the gain any more (each peak holds the gain down over
// the whole window around it), and the solve stops short of the target. When it stops just short,
// the song is mastered once more at kCloseMs: a gain that follows the peaks more closely buys a few
// tenths of a LU at the same ceiling (0.2 to 0.6 LU on the generated styles at 10 to 40 dB of
// limiting), and still holds the ceiling at the depths where that is enough. A larger miss is not
// worth the pass. A window the developer set otherwise is kept, and sample-peak mode runs the
// output stage's sample-peak form.
class LimiterWindow
{
  public:
    static constexpr double kCloseMs = 0.5;
    static constexpr double kCloseBuysLu = 0.5; // the most a miss may be for the close window

    // developer: the VDR_* override, as a processor reads it when it is built. Its window counts
    // as the developer's own when it is not the default of the detection it was read with.
    LimiterWindow(const Tuning& developer, bool samplePeak)
        : base(developer), mayShorten(!samplePeak && !ownWindow(developer))
    {
        base.tp = base.tpFine = !samplePeak;
        if (!ownWindow(developer))
            base.slLa = samplePeak ? Tuning::kSamplePeakWindowMs : Tuning::kTruePeakWindowMs;
    }

    bool shortened() const { return closed; }

    // The tuning of the next pass.
    Tuning passTuning() const
    {
        Tuning t = base;
        if (closed) t.slLa = kCloseMs;
        return t;
    }

    // Moves to the close window for the next pass when this one stopped just short of the target
    // with the limiter at its limit; true when it did.
    bool shortenFor(const Written& written, double targetLufs)
    {
        const double missLu = targetLufs - written.fileLufs;
        if (!mayShorten || closed || !written.result.tooLoud || missLu <= kLoudnessTolerance ||
            missLu > kCloseBuysLu)
            return false;
        closed = true;
        return true;
    }

  private:
    static bool ownWindow(const Tuning& t)
    {
        return t.slLa != (t.tp ? Tuning::kTruePeakWindowMs : Tuning::kSamplePeakWindowMs);
    }

    Tuning base;
    bool mayShorten;
    bool closed = false;
};

// Compared at the hundredth the figures are printed with.
bool hundredthsAtMost(double value, double limit)
{
    return std::round(value * 100.0) <= std::round(limit * 100.0);
}

struct Promises
{
    double target = 0.0;  // LUFS the master is to have: the setting's, or the reference-matched one
    double ceiling = 0.0; // dBTP
    bool truePeakHeld = false, loudnessHeld = false;

    void check(const Settings& settings, const Written& w)
    {
        truePeakHeld = settings.samplePeak || hundredthsAtMost(w.heldPeakDb(), ceiling);
        loudnessHeld = std::abs(w.fileLufs - target) <= kLoudnessTolerance;
    }
};

void printFigures(const Settings& settings, const Promises& promises, const Written& written,
                  const MasterOutput& output)
{
    const MasterResult& r = written.result;
    std::cout << "Input loudness:         " << db(r.inLufs) << " LUFS\n"
              << "Target:                 " << db(r.outcome.mT, 1) << " LUFS, ceiling "
              << db(promises.ceiling, 1) << (settings.samplePeak ? " dB sample peak" : " dBTP") << "\n";
    if (written.targetSetting != settings.target)
        std::cout << "Target setting:         " << db(written.targetSetting, 1)
                  << " LUFS (moved to hold the target)\n";
    if (written.ceilingSetting != settings.ceiling)
        std::cout << "Ceiling setting:        " << db(written.ceilingSetting, 1)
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
                                       db(written.ceilingSetting, 1) + " dBTP";
    const juce::String loudnessMissed =
        "loudness of " + db(written.fileLufs) + " LUFS misses the target of " + db(promises.target, 1) +
        " LUFS by more than " + juce::String(kLoudnessTolerance, 2) + " LU even with the target setting at " +
        db(written.targetSetting, 1) + " LUFS";
    const juce::String writtenAnyway = "; the file was written all the same";
    if (!promises.truePeakHeld && !promises.loudnessHeld)
    {
        fail("the master's " + ceilingMissed + ", and its " + loudnessMissed + writtenAnyway);
        return kCeilingNotHeld;
    }
    if (!promises.truePeakHeld)
    {
        fail("the master's " + ceilingMissed + writtenAnyway);
        return kCeilingNotHeld;
    }
    if (!promises.loudnessHeld)
    {
        fail("the master's " + loudnessMissed + writtenAnyway);
        return kLoudnessNotHeld;
    }
    return 0;
}
} // namespace

int masterSong(const Settings& settings, Song& song, MasterOutput& output, Progress& progress)
{
    LimiterWindow window(readTuning(), settings.samplePeak);
    const DcOffset dc = removeDcOffset(song);
    if (dc.removed && dc.peakAfter < kSilentPeak)
    {
        fail("the song is a constant level (a DC offset of " + juce::String(dc.mean[0], 3) + ", " +
             juce::String(dc.mean[1], 3) + ") and silent without it: too quiet to master");
        return kFailed;
    }
    if (dc.reported)
        std::cout << "DC offset removed before mastering: " << juce::String(dc.mean[0], 4) << " left, "
                  << juce::String(dc.mean[1], 4) << " right" << std::endl;

    Promises promises;
    promises.target = settings.target;
    promises.ceiling = settings.ceiling;
    float targetSetting = settings.target, ceilingSetting = settings.ceiling;
    Written written;
    CeilingSteps ceilingSteps;
    for (int pass = 0; pass < kPasses; ++pass)
    {
        if (!masterOnce(settings, targetSetting, ceilingSetting, window.passTuning(), song, output, progress,
                        pass == 0, written))
            return kFailed;
        written.windowShortened = window.shortened();
        // With a reference the target is the matched one the first pass found.
        if (pass == 0 && settings.reference.isNotEmpty()) promises.target = written.result.outcome.mT;
        promises.check(settings, written);
        if (promises.truePeakHeld && promises.loudnessHeld) break;

        const float lowered = promises.truePeakHeld
                                  ? ceilingSetting
                                  : ceilingSteps.next(ceilingSetting, written.heldPeakDb(), promises.ceiling);
        // A master the ceiling leaves no room for does not get louder with a higher target.
        const bool noLouder = written.result.tooLoud && written.fileLufs < promises.target;
        const float moved = promises.loudnessHeld || noLouder
                                ? targetSetting
                                : moveTarget(targetSetting, written.fileLufs - promises.target);
        const bool closer = window.shortenFor(written, promises.target);
        if (lowered == ceilingSetting && moved == targetSetting && !closer) break; // nothing left to move
        if (lowered != ceilingSetting)
            std::cout << "True peak " << db(written.heldPeakDb())
                      << " dBTP is above the ceiling; mastering again with the ceiling set to "
                      << db(lowered, 1) << " dBTP" << std::endl;
        if (moved != targetSetting)
            std::cout << "Loudness " << db(written.fileLufs) << " LUFS is off the target; mastering again "
                      << "with the target set to " << db(moved, 1) << " LUFS" << std::endl;
        if (closer)
            std::cout << "Loudness " << db(written.fileLufs) << " LUFS stops short of the target with the "
                      << "limiter at its limit; mastering again with the limiter's window at "
                      << juce::String(LimiterWindow::kCloseMs, 1) << " ms" << std::endl;
        ceilingSetting = lowered;
        targetSetting = moved;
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
