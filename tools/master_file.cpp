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

#include "CommandOptions.h"
#include "MasterOutput.h"
#include "MasteringLoop.h"
#include "MasteringSession.h"
#include "Parameters.h"
#include "SongReading.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace vdr
{

namespace
{
using namespace vdrmaster;

// A value as the parameter holds it: the nearest of its steps, refused when that step lies
// outside its range. Comparing steps, not floats, keeps the documented ends (-0.1) inside.
std::optional<float> onParameterStep(const MasteringSession& session, const char* id, double value)
{
    const juce::NormalisableRange<float>& range = session.parameterRange(id);
    const double step = std::round((value - range.start) / range.interval);
    const double lastStep = std::round((static_cast<double>(range.end) - range.start) / range.interval);
    if (!(step >= 0.0 && step <= lastStep)) return std::nullopt;
    return range.snapToLegalValue(static_cast<float>(range.start + step * range.interval));
}

bool checkSettings(const Options& o, vdrmaster::Settings& s)
{
    const MasteringSession probe;
    // Each given number on its parameter's step, or the line that says what the option needs.
    const auto check =
        [&](const std::optional<double>& given, const char* id, const juce::String& needs, auto& out)
    {
        if (!given) return true;
        const std::optional<float> v = onParameterStep(probe, id, *given);
        if (!v)
            fail(needs);
        else
            out = *v;
        return v.has_value();
    };
    return check(o.target, vdrparam::target, vdrmaster::targetNeeds(), s.target) &&
           check(o.ceiling, vdrparam::ceiling, vdrmaster::ceilingNeeds(), s.ceiling) &&
           check(o.match, vdrparam::match, vdrmaster::matchNeeds(), s.match);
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

// The master's default name beside its input: the input's name without its extension, byte for
// byte (a name need not be UTF-8), and "-master.wav".
std::string masterNameFor(const std::string& inputPath)
{
    const std::size_t slash = inputPath.find_last_of('/');
    std::string name = slash == std::string::npos ? inputPath : inputPath.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name + "-master.wav";
}

// Whether what was printed on standard output failed to reach it (a full disk, /dev/full); the
// system's reason when it did.
bool standardOutputFailed(std::string& reason)
{
    std::cout.flush();
    if (std::fflush(stdout) == 0 && std::cout.good() && std::ferror(stdout) == 0) return false;
    // The failed write's reason is gone with it: one more byte asks for it again.
    std::clearerr(stdout);
    errno = 0;
    std::fputc('\n', stdout);
    const bool failedAgain = std::fflush(stdout) != 0;
    reason = failedAgain && errno != 0 ? std::strerror(errno) : "a write error";
    return true;
}

// Any failure that reaches here (an allocation on another thread, say) removes the temporary file.
[[noreturn]] void onTerminate()
{
    vdrmaster::removeTemporaryFile();
    const char* what = "internal error";
    try
    {
        if (const std::exception_ptr e = std::current_exception()) std::rethrow_exception(e);
    }
    catch (const std::bad_alloc&)
    {
        what = "not enough memory";
    }
    catch (const std::system_error& e)
    {
        // A thread that could not be started.
        if (e.code() == std::errc::resource_unavailable_try_again) what = "not enough memory";
    }
    catch (...)
    {
    }
    vdrmaster::reportEnd(what);
    _exit(kFailed);
}

int run(int argc, char** argv)
{
    const auto started = std::chrono::steady_clock::now();
    Options options;
    if (!vdrmaster::parseOptions(argc, argv, options))
    {
        vdrmaster::usage();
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
    const juce::String defaultName =
        options.input.isEmpty()
            ? juce::String("veldrane-demo-master.wav")
            : juce::String::fromUTF8(masterNameFor(inputFile.getFullPathName().toStdString()).c_str());
    juce::File outputFile;
    std::string error;
    if (options.output.endsWithChar('/'))
    {
        // A name ending in a slash is a folder, which must exist: the master goes into it.
        const juce::File folder = cwd.getChildFile(options.output);
        if (!folder.isDirectory())
        {
            fail("the folder " + folder.getFullPathName() +
                 (folder.exists() ? " is not a folder" : " does not exist"));
            return kFailed;
        }
        outputFile = folder.getChildFile(defaultName);
    }
    else if (options.output.isNotEmpty())
        outputFile = cwd.getChildFile(options.output);
    else if (options.input.isEmpty())
        outputFile = cwd.getChildFile(defaultName);
    else
        outputFile = inputFile.getSiblingFile(defaultName);

    // The output is checked and its temporary file made before any work.
    vdrmaster::MasterOutput output;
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
        // A FIFO or a device would block the reading, or the reference's loader, for good.
        if (!vdrmaster::checkSongFile(cwd.getChildFile(other), error))
        {
            fail(error);
            return kFailed;
        }
    }

    Progress progress(!options.quiet && isatty(STDERR_FILENO) != 0);
    Song song;
    if (options.input.isEmpty())
    {
        std::cout << "Mastering a generated " << juce::String(vdrmaster::kDemoSeconds, 0) << " s demo song"
                  << std::endl;
        song = vdrmaster::demoSong();
    }
    else
    {
        const PhaseClock clock(phaseTimes.reading);
        juce::String readError;
        const bool read =
            vdrmaster::readSong(inputFile, song, readError, [&](double p) { progress.show("Reading", p); });
        progress.clear();
        if (!read)
        {
            fail(readError);
            return kFailed;
        }
    }

    const int code = vdrmaster::masterSong(settings, song, output, progress);
    if (options.stats) printStats(started);
    // The figures are the run's result as much as the file: lost, the run did not succeed.
    std::string reason;
    if (standardOutputFailed(reason))
    {
        vdrmaster::reportEnd(("the figures could not be written to standard output: " + reason).c_str());
        return code == 0 ? kFailed : code;
    }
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
        vdrmaster::reportEnd("not enough memory");
        return kFailed;
    }
    catch (const std::system_error& e)
    {
        if (e.code() != std::errc::resource_unavailable_try_again) throw;
        vdrmaster::removeTemporaryFile();
        vdrmaster::reportEnd("not enough memory");
        return kFailed;
    }
}
