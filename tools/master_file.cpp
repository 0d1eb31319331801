// Masters an audio file through the plug-in's own processor, the way a host and a user would:
// the processor is prepared at the file's rate, the file plays through it while it records
// ("REC / ANALYSE"), "MASTER" starts the worker's analysis, and once the result is in, the file
// plays through again and the mastered output is written as it comes, with the latency removed.
//
//   vdr-master [INPUT] [-o OUTPUT] [--target LUFS] [--ceiling DBTP] [--reference FILE] [--match PERCENT]
//              [--sample-peak] [--quiet] [--stats] [--] [INPUT]
//
// Without INPUT it masters a short generated demo song. The ceiling is held for true peaks and the
// target loudness as libebur128 measures them on the written file: a master that misses either is
// made again with the setting moved (MasteringLoop.cpp).

#include "GeneratedMusic.h"
#include "MasterOutput.h"
#include "MasteringLoop.h"
#include "Parameters.h"
#include "SongFileLayout.h"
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
using namespace vdrmaster;

constexpr int kReadBlock = 65536; // frames per read of the input
constexpr double kDemoSeconds = 20.0;
constexpr double kDemoRate = 48000.0; // Hz
constexpr double kMinRate = 8000.0;   // Hz, outside this a header is not believed
constexpr double kMaxRate = 768000.0;
constexpr double kMaxSeconds = 30.0 * 60.0; // the recording holds at most 30 minutes
// The recording stores a quarter of full scale in 16 bits: it holds samples up to 4.0 (+12 dBFS).
constexpr float kRecordingPeak = 4.0f;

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
           "exit status: 0 done, 1 failed (nothing written), 3 written but above the ceiling,\n"
           "             4 written but off the target loudness\n";
}

constexpr const char* kTargetNeeds = "--target needs a loudness from -24 to -6 LUFS";
constexpr const char* kCeilingNeeds = "--ceiling needs a level from -3 to -0.1 dBTP";
constexpr const char* kMatchNeeds = "--match needs an amount from 0 to 100 %";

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

bool checkSettings(const Options& o, vdrmaster::Settings& s)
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
    if (frames <= static_cast<juce::int64>(kMinSeconds * rate))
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
    if (phaseTimes.passes > 0)
        std::cout << "Passes: " << phaseTimes.passes << " (the first analysis took "
                  << juce::String(phaseTimes.firstAnalysis, 2) << " s)" << std::endl;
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
    // The parameter tree and the framework's timers want a message manager; this thread is it.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    vdrmaster::Settings settings;
    if (!checkSettings(options, settings)) return kFailed;
    settings.reference = options.reference;
    settings.samplePeak = options.samplePeak;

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

    const int code = vdrmaster::masterSong(settings, song, output, progress);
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
