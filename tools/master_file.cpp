// Masters an audio file through the plug-in's own processor, the way a host and a user would:
// the processor is prepared at the file's rate, the file plays through it while it records
// ("REC / ANALYSE"), "MASTER" starts the worker's analysis, and once the result is in, the file
// plays through again and the mastered output is written as it comes, with the latency removed.
//
//   vdr-master [INPUT] [-o OUTPUT] [--target LUFS] [--ceiling DBTP] [--reference FILE] [--match PERCENT]
//              [--sample-peak] [--quiet] [--stats] [--] [INPUT]
//
// Without INPUT it masters a short generated demo song. The ceiling is held for true peaks as
// libebur128 measures them on the written file: the processor runs with true-peak detection, and
// a master that still passes the ceiling is made again with the ceiling setting lowered.

#include "GeneratedMusic.h"
#include "MasterOutput.h"
#include "Parameters.h"
#include "SongFileLayout.h"
#include "SongRecording.h"
#include "VeldraneProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <ebur128.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace vdr
{

namespace
{
constexpr int kBlock = 512;       // host block size, samples
constexpr int kReadBlock = 65536; // frames per read of the input
constexpr double kDemoSeconds = 20.0;
constexpr double kDemoRate = 48000.0; // Hz
constexpr double kMinRate = 8000.0;   // Hz, outside this a header is not believed
constexpr double kMaxRate = 768000.0;
constexpr double kMaxSeconds = 30.0 * 60.0; // the recording holds at most 30 minutes
// The recording stores a quarter of full scale in 16 bits: it holds samples up to 4.0 (+12 dBFS).
constexpr float kRecordingPeak = 4.0f;
constexpr double kDefaultCeiling = -1.0; // dBTP, the parameter's default
// Passes in all: while the written master passes the ceiling, the setting goes down by the
// measured overshoot (at least one step) and the song is mastered again.
constexpr int kCeilingAttempts = 4;

// Hang guards: a wait ends on the state it waits for; these only stop a run that never gets there.
constexpr double kAnalysisStallSeconds = 600.0; // the analysis' progress did not move
constexpr double kReferenceTimeoutSeconds = 300.0;
constexpr double kRecordingRoomTimeoutSeconds = 60.0;
// The result is taken over by try-lock, so a block that meets the worker still inside the mutex
// leaves it pending. The command plays silent blocks, a host's block period apart, until the
// result is in; about a minute of them stands for a worker that never lets go.
constexpr int kHandOverBlocks = 6000;
constexpr int kHandOverPauseMs = 10;

// Exit codes.
constexpr int kFailed = 1;
constexpr int kCeilingNotHeld = 3; // the master was written but passes the ceiling

struct Options
{
    juce::String input;  // empty: the demo song
    juce::String output; // empty: derived from the input
    juce::String reference;
    std::optional<double> target, ceiling, match; // as given; checked against the parameters later
    bool samplePeak = false, quiet = false, stats = false;
};

void usage()
{
    std::cerr
        << "usage: vdr-master [INPUT] [-o OUTPUT] [--target LUFS] [--ceiling DBTP] [--reference FILE] "
           "[--match PERCENT]\n"
           "                  [--sample-peak] [--quiet] [--stats] [--]\n"
           "  INPUT      audio file to master (WAV, AIFF, FLAC, Ogg, MP3; mono or stereo, more than 3 s,\n"
           "             at most 30 minutes); without it a generated demo song is mastered\n"
           "  -o OUTPUT  WAV file to write (default: INPUT-master.wav, or veldrane-demo-master.wav)\n"
           "  --target   integrated loudness of the master, -24 to -6 LUFS (default -14)\n"
           "  --ceiling  true-peak ceiling, -3 to -0.1 dBTP (default -1)\n"
           "  --reference FILE  match the master to this song\n"
           "  --match    how far to match the reference, 0 to 100 % (default 70)\n"
           "  --sample-peak  hold the ceiling for sample peaks only, as the plug-in does by default\n"
           "  --quiet    no progress line\n"
           "  --stats    print the wall time and the peak memory at the end\n"
           "  --         every later argument is a file name\n"
           "exit status: 0 done, 1 failed (nothing written), 3 written but above the ceiling\n";
}

constexpr const char* kTargetNeeds = "--target needs a loudness from -24 to -6 LUFS";
constexpr const char* kCeilingNeeds = "--ceiling needs a level from -3 to -0.1 dBTP";
constexpr const char* kMatchNeeds = "--match needs an amount from 0 to 100 %";

void fail(const juce::String& text)
{
    std::cerr << "vdr-master: " << text << "\n";
}

// A plain decimal number and nothing else: digits with at most one point and an optional sign;
// no exponent, no hex, no "inf" or "nan", nothing after it.
std::optional<double> parseDecimal(const juce::String& text)
{
    std::string s = text.toStdString();
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-'))
    {
        negative = s[0] == '-';
        s.erase(0, 1);
    }
    int digits = 0, points = 0;
    for (const char c : s)
    {
        if (c >= '0' && c <= '9')
            ++digits;
        else if (c == '.')
            ++points;
        else
            return std::nullopt;
    }
    if (digits == 0 || points > 1) return std::nullopt;
    if (s[0] == '.') s.insert(0, "0");
    double v = 0.0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (error != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
    return negative ? -v : v;
}

// Accepts "--name value" and "--name=value"; "--" ends the options.
bool parseOptions(int argc, char** argv, Options& o)
{
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i)
    {
        juce::String arg = juce::String::fromUTF8(argv[i]);
        const bool isOption = !optionsEnded && arg.startsWith("-") && arg.length() > 1 &&
                              !juce::CharacterFunctions::isDigit(arg[1]);
        if (isOption && arg == "--")
        {
            optionsEnded = true;
            continue;
        }
        std::optional<juce::String> value;
        if (isOption && arg.contains("="))
        {
            value = arg.fromFirstOccurrenceOf("=", false, false);
            arg = arg.upToFirstOccurrenceOf("=", false, false);
        }
        const auto next = [&]() -> bool
        {
            if (value) return true;
            if (i + 1 >= argc) return false;
            value = juce::String::fromUTF8(argv[++i]);
            return true;
        };
        const auto number = [&](std::optional<double>& out, const char* needs)
        {
            if (next())
                if ((out = parseDecimal(*value))) return true;
            fail(needs);
            return false;
        };
        const auto flag = [&](bool& out)
        {
            if (value)
            {
                fail(arg + " takes no value");
                return false;
            }
            out = true;
            return true;
        };

        if (!isOption)
        {
            if (o.input.isNotEmpty())
            {
                fail("more than one input file");
                return false;
            }
            o.input = arg;
        }
        else if (arg == "-h" || arg == "--help")
        {
            usage();
            std::exit(0);
        }
        else if (arg == "-o" || arg == "--output")
        {
            if (!next() || value->isEmpty())
            {
                fail("-o needs a file name");
                return false;
            }
            o.output = *value;
        }
        else if (arg == "--target")
        {
            if (!number(o.target, kTargetNeeds)) return false;
        }
        else if (arg == "--ceiling")
        {
            if (!number(o.ceiling, kCeilingNeeds)) return false;
        }
        else if (arg == "--match")
        {
            if (!number(o.match, kMatchNeeds)) return false;
        }
        else if (arg == "--reference")
        {
            if (!next() || value->isEmpty())
            {
                fail("--reference needs a file name");
                return false;
            }
            o.reference = *value;
        }
        else if (arg == "--sample-peak")
        {
            if (!flag(o.samplePeak)) return false;
        }
        else if (arg == "--quiet")
        {
            if (!flag(o.quiet)) return false;
        }
        else if (arg == "--stats")
        {
            if (!flag(o.stats)) return false;
        }
        else
        {
            fail("unknown option " + arg);
            return false;
        }
    }
    if (o.match && o.reference.isEmpty())
    {
        fail("--match needs --reference");
        return false;
    }
    return true;
}

// A value as the parameter holds it: the nearest of its steps, refused when that step lies
// outside its range. Comparing steps, not floats, keeps the documented ends (-0.1) inside.
std::optional<float> onParameterStep(VeldraneProcessor& proc, const char* id, double value)
{
    const auto* p = dynamic_cast<juce::AudioParameterFloat*>(proc.parameters.getParameter(id));
    const juce::NormalisableRange<float>& range = p->range;
    const double step = std::round((value - range.start) / range.interval);
    const double lastStep = std::round((static_cast<double>(range.end) - range.start) / range.interval);
    if (!(step >= 0.0 && step <= lastStep)) return std::nullopt;
    return range.snapToLegalValue(static_cast<float>(range.start + step * range.interval));
}

struct Settings
{
    float target = -14.0f;
    float ceiling = static_cast<float>(kDefaultCeiling);
    std::optional<float> match;
};

bool checkSettings(const Options& o, Settings& s)
{
    VeldraneProcessor probe;
    // Each given number on its parameter's step, or the line that says what the option needs.
    const auto check = [&](const std::optional<double>& given, const char* id, const char* needs, auto& out)
    {
        if (!given) return true;
        const std::optional<float> v = onParameterStep(probe, id, *given);
        if (!v)
            fail(needs);
        else
            out = *v;
        return v.has_value();
    };
    return check(o.target, vdrparam::target, kTargetNeeds, s.target) &&
           check(o.ceiling, vdrparam::ceiling, kCeilingNeeds, s.ceiling) &&
           check(o.match, vdrparam::match, kMatchNeeds, s.match);
}

// One line on a terminal that follows the phases; nothing on a pipe or when asked to be quiet.
class Progress
{
  public:
    explicit Progress(bool shown) : shown(shown) {}
    ~Progress() { clear(); }

    void show(const char* phase, double fraction)
    {
        if (!shown) return;
        const int percent = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 100.0);
        if (active && phase == lastPhase && percent == lastPercent) return;
        std::fprintf(stderr, "\r%-10s %3d %%\033[K", phase, percent);
        std::fflush(stderr);
        active = true;
        lastPhase = phase;
        lastPercent = percent;
    }
    // Before any other line is printed.
    void clear()
    {
        if (!active) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        active = false;
    }

  private:
    bool shown;
    bool active = false;
    const char* lastPhase = nullptr;
    int lastPercent = -1;
};

// Wall time spent in each phase, for --stats.
struct PhaseTimes
{
    double reading = 0.0, recording = 0.0, analysing = 0.0, writing = 0.0; // s
};
PhaseTimes phaseTimes;

class PhaseClock
{
  public:
    explicit PhaseClock(double& total) : total(total), started(std::chrono::steady_clock::now()) {}
    ~PhaseClock()
    {
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    }
    PhaseClock(const PhaseClock&) = delete;
    PhaseClock& operator=(const PhaseClock&) = delete;

  private:
    double& total;
    std::chrono::steady_clock::time_point started;
};

struct Song
{
    juce::AudioBuffer<float> audio; // two channels
    double rate = 0.0;
};

juce::String seconds(double s)
{
    return juce::String(s, 1) + " s";
}

// Reads the whole song, refusing what the processor could not master as the user expects.
bool readSong(const juce::File& file, Song& song, Progress& progress)
{
    const juce::String name = file.getFullPathName();
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
    {
        fail("cannot read " + name + " (not an audio file this command reads)");
        return false;
    }
    const double rate = reader->sampleRate;
    if (!(rate >= kMinRate && rate <= kMaxRate) || reader->numChannels < 1 || reader->lengthInSamples <= 0)
    {
        fail(name + " has no usable audio");
        return false;
    }
    if (reader->numChannels > 2)
    {
        fail(name + " has " + juce::String(reader->numChannels) +
             " channels; only mono and stereo files can be mastered (mix it down to stereo first)");
        return false;
    }

    juce::int64 frames = reader->lengthInSamples;
    const juce::int64 frameBytes =
        static_cast<juce::int64>(reader->numChannels) * (reader->bitsPerSample / 8);
    const juce::String format = reader->getFormatName();
    juce::int64 framesPresent = frames;
    if (format == "WAV file" && frameBytes > 0)
    {
        const vdrmaster::WavLayout layout = vdrmaster::wavLayout(file.getFullPathName().toStdString());
        if (layout.found)
        {
            framesPresent = std::max<juce::int64>(0, file.getSize() - layout.dataStart) / frameBytes;
            // A streamed file is read to its end; any other header is believed only as far as
            // the file holds its frames.
            if (layout.streaming) frames = framesPresent;
        }
    }
    else if (format == "AIFF file" && frameBytes > 0)
    {
        framesPresent = std::min(frames, file.getSize() / frameBytes);
    }
    // JUCE's MP3 decoder keeps the encoder's delay and padding (and adds its own filter delay);
    // the encoder's tag says how much of the decoded stream is the song.
    juce::int64 firstFrame = 0;
    if (format == "MP3 file")
    {
        if (const std::optional<vdrmaster::Mp3Gap> gap =
                vdrmaster::mp3EncoderGap(file.getFullPathName().toStdString()))
        {
            firstFrame = std::min<juce::int64>(frames, gap->delay + vdrmaster::kMp3DecoderDelay);
            frames = std::min<juce::int64>(frames - firstFrame,
                                           std::max<juce::int64>(0, frames - gap->delay - gap->padding));
            framesPresent = frames;
        }
    }
    if (framesPresent < frames)
    {
        fail(name + " is cut short: its header gives " + seconds(static_cast<double>(frames) / rate) +
             ", the file holds " + seconds(static_cast<double>(framesPresent) / rate));
        return false;
    }
    if (static_cast<double>(frames) > kMaxSeconds * rate)
    {
        fail(name + " is longer than 30 minutes, the most the recording holds");
        return false;
    }
    if (frames <= static_cast<juce::int64>(kMinRecordingSeconds * rate))
    {
        fail(name + " is " + juce::String(static_cast<double>(frames) / rate, 3) +
             " s long; mastering needs more than 3 s");
        return false;
    }

    const PhaseClock clock(phaseTimes.reading);
    song.rate = rate;
    song.audio.setSize(2, static_cast<int>(frames));
    const bool stereo = reader->numChannels == 2;
    float peak = 0.0f;
    for (juce::int64 start = 0; start < frames; start += kReadBlock)
    {
        progress.show("Reading", static_cast<double>(start) / static_cast<double>(frames));
        const int n = static_cast<int>(std::min<juce::int64>(kReadBlock, frames - start));
        if (!reader->read(&song.audio, static_cast<int>(start), n, firstFrame + start, true, stereo))
        {
            progress.clear();
            fail("cannot read " + name);
            return false;
        }
        if (!stereo)
            song.audio.copyFrom(1, static_cast<int>(start), song.audio, 0, static_cast<int>(start), n);
        for (int ch = 0; ch < 2; ++ch)
        {
            const float* x = song.audio.getReadPointer(ch, static_cast<int>(start));
            for (int i = 0; i < n; ++i)
            {
                if (!std::isfinite(x[i]))
                {
                    progress.clear();
                    fail(name + " holds samples that are not numbers (infinite or NaN)");
                    return false;
                }
                peak = std::max(peak, std::abs(x[i]));
            }
        }
    }
    progress.clear();
    if (peak > kRecordingPeak)
    {
        const double peakDb = 20.0 * std::log10(peak);
        const double holdsDb = 20.0 * std::log10(kRecordingPeak);
        fail(name + " peaks at " + juce::String(peakDb, 1) + " dBFS, above the " + juce::String(holdsDb, 1) +
             " dBFS the recording holds; lower it by at least " + juce::String(peakDb - holdsDb + 0.05, 1) +
             " dB and master it again");
        return false;
    }
    return true;
}

Song demoSong()
{
    songgen::MusicStyle style = songgen::punchyStyle();
    const songgen::StereoSignal s = songgen::musicLike(kDemoSeconds, kDemoRate, style);
    Song song;
    song.rate = kDemoRate;
    song.audio.setSize(2, static_cast<int>(s.left.size()));
    song.audio.copyFrom(0, 0, s.left.data(), static_cast<int>(s.left.size()));
    song.audio.copyFrom(1, 0, s.right.data(), static_cast<int>(s.right.size()));
    return song;
}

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
    return static_cast<MasterState>(proc.published.masterState.load());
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
                    const auto room = static_cast<uint64_t>(rec.allocatedChunks.load()) *
                                      static_cast<uint64_t>(rec.chunkFrames.load());
                    return room >= rec.frameCount() + static_cast<uint64_t>(n) ||
                           rec.allocatedChunks.load() >= rec.maxChunks.load();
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

juce::String db(double v, int decimals = 2)
{
    return v <= kNoMeasurementAtOrBelow ? juce::String("--") : juce::String(v, decimals);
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
        }
    }

    ebur128_state* state;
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
    float ceilingSetting = 0.0f;
    double liveLufs = kNoMeasurement, liveTruePeakDb = kNoMeasurement;
    double fileLufs = kNoMeasurement, fileTruePeakDb = kNoMeasurement, fileLra = 0.0;
};

// One pass of the workflow on a fresh processor, written to the output's temporary file.
bool masterOnce(const Options& options, const Settings& settings, float ceilingSetting, const Song& song,
                vdrmaster::MasterOutput& output, Progress& progress, bool firstPass, Written& written)
{
    VeldraneProcessor proc;
    Transport transport;
    proc.setPlayHead(&transport);
    proc.setRateAndBufferSizeDetails(song.rate, kBlock);
    setParameter(proc, vdrparam::target, settings.target);
    setParameter(proc, vdrparam::ceiling, ceilingSetting);
    proc.prepareToPlay(song.rate, kBlock);
    if (proc.published.preparationFailed.load())
    {
        fail("not enough memory");
        return false;
    }

    if (options.reference.isNotEmpty())
    {
        const juce::File referenceFile =
            juce::File::getCurrentWorkingDirectory().getChildFile(options.reference);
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
            fail("cannot use the reference " + referenceFile.getFullPathName() +
                 " (it must be a readable audio file of at least 5 s)");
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
    }

    const int frames = song.audio.getNumSamples();
    const int latency = proc.getLatencySamples();

    // "REC / ANALYSE", the song goes through once, "MASTER". The transport stands still meanwhile,
    // as when a host passes its input through while stopped: the recording takes every block
    // either way, and the live meters, whose figures nobody reads here, stay idle.
    transport.playing = false;
    transport.time = 0;
    proc.startRecording();
    std::optional<PhaseClock> clock;
    clock.emplace(phaseTimes.recording);
    if (!play(proc, transport, song.audio, frames, {}, [&](double p) { progress.show("Recording", p); }))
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
    if (proc.worker().songRecording().frameCount() <= static_cast<uint64_t>(kMinRecordingSeconds * song.rate))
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
    clock.emplace(phaseTimes.analysing);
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
        fail("the song is too quiet to master");
        return false;
    }

    // The user stops the transport and plays the song again from its start: the result is taken
    // over at the first block that finds the mutex free, and the output is written from where the
    // latency ends.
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

    clock.emplace(phaseTimes.writing);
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
    written.ceilingSetting = ceilingSetting;
    written.liveLufs = proc.published.integratedLufs.load();
    written.liveTruePeakDb = proc.published.truePeakDb.load();
    meter.finish();
    written.fileLufs = meter.integratedLufs();
    written.fileTruePeakDb = meter.truePeakDb();
    written.fileLra = meter.loudnessRange();
    return true;
}

// The next ceiling setting: lowered by the overshoot, rounded up to whole steps of the parameter.
float lowerCeiling(float setting, double overshootDb)
{
    constexpr double kStep = 0.1; // dB, the ceiling parameter's step
    constexpr double kFloor = -3.0;
    const double steps = std::max(1.0, std::ceil(overshootDb / kStep - 1e-9));
    return static_cast<float>(std::max(kFloor, std::round((setting - steps * kStep) / kStep) * kStep));
}

int masterSong(const Options& options, const Settings& settings, const Song& song,
               vdrmaster::MasterOutput& output, Progress& progress)
{
    const double ceiling = settings.ceiling;
    float ceilingSetting = settings.ceiling;
    Written written;
    bool held = false;
    for (int attempt = 0; attempt < kCeilingAttempts; ++attempt)
    {
        if (!masterOnce(options, settings, ceilingSetting, song, output, progress, attempt == 0, written))
            return kFailed;
        // Compared at the hundredth of a dB the figures are printed with.
        held =
            options.samplePeak || std::round(written.fileTruePeakDb * 100.0) <= std::round(ceiling * 100.0);
        if (held) break;
        const float lowered = lowerCeiling(ceilingSetting, written.fileTruePeakDb - ceiling);
        if (lowered >= ceilingSetting) break; // the setting is at its floor
        std::cout << "True peak " << db(written.fileTruePeakDb)
                  << " dBTP is above the ceiling; mastering again with the ceiling set to " << db(lowered, 1)
                  << " dBTP" << std::endl;
        ceilingSetting = lowered;
    }

    std::string error;
    if (!output.commit(error))
    {
        fail(error);
        return kFailed;
    }

    const MasterResult& r = written.result;
    std::cout << "Input loudness:         " << db(r.inLufs) << " LUFS\n"
              << "Target:                 " << db(r.outcome.mT, 1) << " LUFS, ceiling " << db(ceiling, 1)
              << (options.samplePeak ? " dB sample peak" : " dBTP") << "\n";
    if (written.ceilingSetting != settings.ceiling)
        std::cout << "Ceiling setting:        " << db(written.ceilingSetting, 1)
                  << " dBTP (lowered to hold the ceiling)\n";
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
              << "Wrote " << output.path() << std::endl;
    if (!held)
    {
        fail("the master's true peak of " + db(written.fileTruePeakDb) + " dBTP stays above the ceiling of " +
             db(ceiling, 1) + " dBTP even with the ceiling setting at " + db(written.ceilingSetting, 1) +
             " dBTP; the file was written all the same");
        return kCeilingNotHeld;
    }
    return 0;
}

void printStats(std::chrono::steady_clock::time_point started)
{
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    struct rusage usage
    {
    };
    getrusage(RUSAGE_SELF, &usage);
    std::cout << "Wall time: " << juce::String(wall, 2) << " s (reading "
              << juce::String(phaseTimes.reading, 2) << " s, recording "
              << juce::String(phaseTimes.recording, 2) << " s, analysing "
              << juce::String(phaseTimes.analysing, 2) << " s, writing "
              << juce::String(phaseTimes.writing, 2)
              << " s), peak memory: " << juce::String(static_cast<double>(usage.ru_maxrss) / 1024.0, 1)
              << " MB" << std::endl;
}

// Any failure that reaches here (an allocation on another thread, say) removes the temporary file.
[[noreturn]] void onTerminate()
{
    vdrmaster::removeTemporaryFile();
    const char* text = "vdr-master: internal error; the output was left as it was\n";
    try
    {
        if (const std::exception_ptr e = std::current_exception()) std::rethrow_exception(e);
    }
    catch (const std::bad_alloc&)
    {
        text = "vdr-master: not enough memory; the output was left as it was\n";
    }
    catch (...)
    {
    }
    const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
    _exit(kFailed);
}

int run(int argc, char** argv)
{
    const auto started = std::chrono::steady_clock::now();
    Options options;
    if (!parseOptions(argc, argv, options))
    {
        usage();
        return kFailed;
    }
    // The chain holds true peaks unless sample peaks are asked for.
    if (options.samplePeak)
        unsetenv("VDR_TP");
    else
        setenv("VDR_TP", "1", 1);

    // The parameter tree and the framework's timers want a message manager; this thread is it.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    Settings settings;
    if (!checkSettings(options, settings)) return kFailed;

    const juce::File cwd = juce::File::getCurrentWorkingDirectory();
    const juce::File inputFile = options.input.isNotEmpty() ? cwd.getChildFile(options.input) : juce::File();
    juce::File outputFile;
    if (options.output.isNotEmpty())
        outputFile = cwd.getChildFile(options.output);
    else if (options.input.isEmpty())
        outputFile = cwd.getChildFile("veldrane-demo-master.wav");
    else
        outputFile = inputFile.getSiblingFile(inputFile.getFileNameWithoutExtension() + "-master.wav");

    // The output is checked and its temporary file made before any work.
    vdrmaster::MasterOutput output;
    std::string error;
    if (!output.open(outputFile.getFullPathName().toStdString(), error))
    {
        fail(error);
        return kFailed;
    }
    for (const juce::String& other : {options.input, options.reference})
    {
        if (other.isEmpty()) continue;
        if (output.isSameFileAs(cwd.getChildFile(other).getFullPathName().toStdString()))
        {
            fail("the output would overwrite " + cwd.getChildFile(other).getFullPathName());
            return kFailed;
        }
    }

    Progress progress(!options.quiet && isatty(STDERR_FILENO) != 0);
    Song song;
    if (options.input.isEmpty())
    {
        std::cout << "Mastering a generated " << juce::String(kDemoSeconds, 0) << " s demo song" << std::endl;
        song = demoSong();
    }
    else if (!readSong(inputFile, song, progress))
    {
        return kFailed;
    }

    const int code = masterSong(options, settings, song, output, progress);
    if (options.stats) printStats(started);
    return code;
}
} // namespace

} // namespace vdr

int main(int argc, char** argv)
{
    using namespace vdr;
    vdrmaster::installSignalHandlers();
    std::set_terminate(onTerminate);
    try
    {
        return run(argc, argv);
    }
    catch (const std::bad_alloc&)
    {
        vdrmaster::removeTemporaryFile();
        fail("not enough memory; the output was left as it was");
        return kFailed;
    }
}
