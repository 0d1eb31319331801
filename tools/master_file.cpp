// Masters an audio file through the plug-in's own processor, the way a host and a user would:
// the processor is prepared at the file's rate, the file plays through it while it records
// ("REC / ANALYSE"), "MASTER" starts the worker's analysis, and once the result is in, the file
// plays through again and the mastered output is written, with the latency removed.
//
//   vdr-master [INPUT] [-o OUTPUT] [--target LUFS] [--ceiling DBTP] [--reference FILE] [--match PERCENT]
//
// Without INPUT it masters a short generated demo song.

#include "MusicLike.h"
#include "Parameters.h"
#include "VeldraneProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace
{
constexpr int kBlock = 512;                // host block size, samples
constexpr double kDemoSeconds = 20.0;
constexpr double kDemoRate = 48000.0;      // Hz
constexpr double kMinRate = 8000.0;        // Hz, outside this a header is not believed
constexpr double kMaxRate = 768000.0;
constexpr double kMaxSeconds = 30.0 * 60.0; // the recording holds at most 30 minutes
constexpr int kOutputBits = 24;
// Hang guards: a wait ends on the state it waits for; these only stop a run that never gets there.
constexpr double kAnalysisTimeoutSeconds = 600.0;
constexpr double kReferenceTimeoutSeconds = 300.0;
constexpr double kRecordingRoomTimeoutSeconds = 60.0;
// The result is taken over by try-lock, so a block that meets the worker still inside the mutex
// leaves it pending. The command plays silent blocks, a host's block period apart, until the
// result is in; about a minute of them stands for a worker that never lets go.
constexpr int kHandOverBlocks = 6000;
constexpr int kHandOverPauseMs = 10;

struct Options
{
    juce::String input;   // empty: the demo song
    juce::String output;  // empty: derived from the input
    std::optional<float> target, ceiling, match;
    juce::String reference;
};

void usage()
{
    std::cerr << "usage: vdr-master [INPUT] [-o OUTPUT] [--target LUFS] [--ceiling DBTP] [--reference FILE] [--match PERCENT]\n"
                 "  INPUT      audio file to master (WAV, AIFF, FLAC, Ogg, MP3); without it a generated\n"
                 "             demo song is mastered\n"
                 "  -o OUTPUT  WAV file to write (default: INPUT-master.wav, or veldrane-demo-master.wav)\n"
                 "  --target   integrated loudness of the master, -24 to -6 LUFS (default -14)\n"
                 "  --ceiling  true-peak ceiling, -3 to -0.1 dBTP (default -1)\n"
                 "  --reference FILE  match the master to this song\n"
                 "  --match    how far to match the reference, 0 to 100 % (default 70)\n";
}

bool parseNumber(const juce::String& text, float low, float high, std::optional<float>& out)
{
    const juce::String trimmed = text.trim();
    if (trimmed.isEmpty() || !trimmed.containsOnly("+-.0123456789")) return false;
    const double v = trimmed.getDoubleValue();
    if (!std::isfinite(v) || v < low || v > high) return false;
    out = static_cast<float>(v);
    return true;
}

// Accepts "--name value" and "--name=value".
bool parseOptions(int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        juce::String arg = juce::String::fromUTF8(argv[i]);
        juce::String value;
        const bool isOption = arg.startsWith("-") && arg.length() > 1 && !juce::CharacterFunctions::isDigit(arg[1]);
        if (isOption && arg.contains("="))
        {
            value = arg.fromFirstOccurrenceOf("=", false, false);
            arg = arg.upToFirstOccurrenceOf("=", false, false);
        }
        const auto next = [&]() -> bool {
            if (value.isNotEmpty()) return true;
            if (i + 1 >= argc) return false;
            value = juce::String::fromUTF8(argv[++i]);
            return true;
        };

        if (arg == "-h" || arg == "--help")
        {
            usage();
            std::exit(0);
        }
        else if (arg == "-o" || arg == "--output")
        {
            if (!next()) return false;
            o.output = value;
        }
        else if (arg == "--target")
        {
            if (!next() || !parseNumber(value, -24.0f, -6.0f, o.target))
            {
                std::cerr << "vdr-master: --target needs a loudness from -24 to -6 LUFS\n";
                return false;
            }
        }
        else if (arg == "--ceiling")
        {
            if (!next() || !parseNumber(value, -3.0f, -0.1f, o.ceiling))
            {
                std::cerr << "vdr-master: --ceiling needs a level from -3 to -0.1 dBTP\n";
                return false;
            }
        }
        else if (arg == "--match")
        {
            if (!next() || !parseNumber(value, 0.0f, 100.0f, o.match))
            {
                std::cerr << "vdr-master: --match needs an amount from 0 to 100 %\n";
                return false;
            }
        }
        else if (arg == "--reference")
        {
            if (!next()) return false;
            o.reference = value;
        }
        else if (isOption)
        {
            std::cerr << "vdr-master: unknown option " << arg << "\n";
            return false;
        }
        else if (o.input.isEmpty())
        {
            o.input = arg;
        }
        else
        {
            std::cerr << "vdr-master: more than one input file\n";
            return false;
        }
    }
    if (o.match && o.reference.isEmpty())
    {
        std::cerr << "vdr-master: --match needs --reference\n";
        return false;
    }
    return true;
}

struct Song
{
    juce::AudioBuffer<float> audio;  // two channels
    double rate = 0.0;
};

bool readSong(const juce::File& file, Song& song)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
    {
        std::cerr << "vdr-master: cannot read " << file.getFullPathName() << "\n";
        return false;
    }
    const double rate = reader->sampleRate;
    if (!(rate >= kMinRate && rate <= kMaxRate) || reader->numChannels < 1 || reader->lengthInSamples <= 0)
    {
        std::cerr << "vdr-master: " << file.getFullPathName() << " has no usable audio\n";
        return false;
    }
    if (static_cast<double>(reader->lengthInSamples) > kMaxSeconds * rate)
    {
        std::cerr << "vdr-master: " << file.getFullPathName() << " is longer than 30 minutes\n";
        return false;
    }
    const int frames = static_cast<int>(reader->lengthInSamples);
    song.rate = rate;
    song.audio.setSize(2, frames);
    const bool stereo = reader->numChannels >= 2;
    if (!reader->read(&song.audio, 0, frames, 0, true, stereo))
    {
        std::cerr << "vdr-master: cannot read " << file.getFullPathName() << "\n";
        return false;
    }
    if (!stereo) song.audio.copyFrom(1, 0, song.audio, 0, 0, frames);
    return true;
}

Song demoSong()
{
    testsig::MusicStyle style = testsig::punchyStyle();
    const testsig::StereoSignal s = testsig::musicLike(kDemoSeconds, kDemoRate, style);
    Song song;
    song.rate = kDemoRate;
    song.audio.setSize(2, static_cast<int>(s.left.size()));
    song.audio.copyFrom(0, 0, s.left.data(), static_cast<int>(s.left.size()));
    song.audio.copyFrom(1, 0, s.right.data(), static_cast<int>(s.right.size()));
    return song;
}

bool writeSong(const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    if (!stream->openedOk())
    {
        std::cerr << "vdr-master: cannot write " << file.getFullPathName() << "\n";
        return false;
    }
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 2, kOutputBits, {}, 0));
    if (writer == nullptr)
    {
        std::cerr << "vdr-master: cannot write " << file.getFullPathName() << "\n";
        return false;
    }
    stream.release();  // the writer owns it now
    return writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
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

MasterState stateOf(const VeldraneProcessor& proc) { return static_cast<MasterState>(proc.masterState.load()); }

template <typename Condition>
bool waitFor(Condition condition, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Plays frames [0, total) of source through the processor in host-sized blocks; frames past the
// source's end are silence. While recording, it never runs ahead of the memory the worker keeps
// allocated (a host plays in real time, far slower than that). Output goes to out when given.
// Returns false when the worker never made room for the next block.
bool play(VeldraneProcessor& proc, Transport& transport, const juce::AudioBuffer<float>& source, int total,
          juce::AudioBuffer<float>* out)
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
            SongRecording& rec = proc.recording;
            const bool roomMade = waitFor([&] {
                const auto room = static_cast<uint64_t>(rec.allocatedChunks.load()) * static_cast<uint64_t>(rec.chunkFrames.load());
                return room >= rec.frameCount() + static_cast<uint64_t>(n)
                       || rec.allocatedChunks.load() >= rec.maxChunks.load();
            }, kRecordingRoomTimeoutSeconds);
            if (!roomMade) return false;
        }
        proc.processBlock(view, midi);
        transport.time += n;
        if (out != nullptr)
            for (int ch = 0; ch < 2; ++ch) out->copyFrom(ch, start, view, ch, 0, n);
    }
    return true;
}

juce::String db(double v, int decimals = 2)
{
    return v <= -199.0 ? juce::String("--") : juce::String(v, decimals);
}

int masterSong(const Options& options, const Song& song, const juce::File& outputFile)
{
    VeldraneProcessor proc;
    Transport transport;
    proc.setPlayHead(&transport);
    proc.setRateAndBufferSizeDetails(song.rate, kBlock);
    if (options.target) setParameter(proc, vdrparam::target, *options.target);
    if (options.ceiling) setParameter(proc, vdrparam::ceiling, *options.ceiling);
    proc.prepareToPlay(song.rate, kBlock);
    if (proc.preparationFailed.load())
    {
        std::cerr << "vdr-master: not enough memory\n";
        return 1;
    }

    if (options.reference.isNotEmpty())
    {
        const juce::File referenceFile = juce::File::getCurrentWorkingDirectory().getChildFile(options.reference);
        proc.loadReference(referenceFile);
        const bool done = waitFor([&] {
            const auto s = static_cast<RefState>(proc.refState.load());
            return s == RefState::loaded || s == RefState::failed;
        }, kReferenceTimeoutSeconds);
        if (!done || static_cast<RefState>(proc.refState.load()) != RefState::loaded)
        {
            std::cerr << "vdr-master: cannot use the reference " << referenceFile.getFullPathName()
                      << " (it must be a readable audio file of at least 5 s)\n";
            return 1;
        }
        setParameter(proc, vdrparam::refon, 1.0f);
        if (options.match) setParameter(proc, vdrparam::match, *options.match);
        std::lock_guard<std::mutex> lock(proc.referenceMutex);
        std::cout << "Reference: " << proc.referenceName << ", " << db(proc.referenceMeasures.lufs) << " LUFS\n";
    }

    const int frames = song.audio.getNumSamples();
    const int latency = proc.getLatencySamples();

    // "REC / ANALYSE", the song plays once, "MASTER".
    transport.playing = true;
    transport.time = 0;
    proc.startRecording();
    if (!play(proc, transport, song.audio, frames, nullptr))
    {
        std::cerr << "vdr-master: the worker made no room for the recording\n";
        return 1;
    }
    if (proc.recordingFull.load()) std::cerr << "vdr-master: the recording ran out of memory; mastering what fit\n";
    proc.engageMaster();
    if (stateOf(proc) != MasterState::analysing)
    {
        std::cerr << "vdr-master: the song has less than 3 s of sound; MASTER needs more\n";
        return 1;
    }
    std::cout << "Analysing " << juce::String(proc.recordedSeconds.load(), 1) << " s ..." << std::endl;
    if (!waitFor([&] { return stateOf(proc) != MasterState::analysing; }, kAnalysisTimeoutSeconds))
    {
        std::cerr << "vdr-master: the analysis did not finish\n";
        return 1;
    }
    if (stateOf(proc) != MasterState::master)
    {
        std::cerr << "vdr-master: the song is too quiet to master\n";
        return 1;
    }

    // The user stops the transport and plays the song again from its start: the result is taken
    // over at the first block, and the output is written from where the latency ends.
    transport.playing = false;
    juce::AudioBuffer<float> silence(2, kBlock);
    silence.clear();
    for (int i = 0; i < kHandOverBlocks && !proc.resultApplied.load(); ++i)
    {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(kHandOverPauseMs));
        play(proc, transport, silence, kBlock, nullptr);
    }
    if (!proc.resultApplied.load())
    {
        std::cerr << "vdr-master: the result was not taken over\n";
        return 1;
    }
    transport.playing = true;
    transport.time = 0;
    juce::AudioBuffer<float> output(2, frames + latency);
    play(proc, transport, song.audio, frames + latency, &output);  // not recording: never waits

    juce::AudioBuffer<float> mastered(2, frames);
    for (int ch = 0; ch < 2; ++ch) mastered.copyFrom(ch, 0, output, ch, latency, frames);
    if (!writeSong(outputFile, mastered, song.rate)) return 1;

    const MasterResult& r = proc.activeResult;
    std::cout << "Input loudness:         " << db(r.inLufs) << " LUFS\n"
              << "Target:                 " << db(r.outcome.mT, 1) << " LUFS, ceiling " << db(r.params.ceil, 1) << " dBTP\n"
              << "Result loudness:        " << db(r.outLufs) << " LUFS\n"
              << "Result true peak:       " << db(r.outTp) << " dBTP\n"
              << "Limiter gain reduction: " << db(r.limGr) << " dB\n"
              << "Output gain:            " << db(r.params.outGain) << " dB\n";
    if (r.tooLoud) std::cout << "The master stays under its target: the ceiling does not leave room for it.\n";
    std::cout << "Live meters of the written output: " << db(proc.integratedLufs.load()) << " LUFS integrated, "
              << db(proc.truePeakDb.load()) << " dBTP true peak\n"
              << "Wrote " << outputFile.getFullPathName() << "\n";
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parseOptions(argc, argv, options))
    {
        usage();
        return 1;
    }

    // The parameter tree and the framework's timers want a message manager; this thread is it.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    Song song;
    juce::File outputFile;
    const juce::File cwd = juce::File::getCurrentWorkingDirectory();
    if (options.input.isEmpty())
    {
        std::cout << "Mastering a generated " << juce::String(kDemoSeconds, 0) << " s demo song" << std::endl;
        song = demoSong();
        outputFile = cwd.getChildFile(options.output.isNotEmpty() ? options.output : juce::String("veldrane-demo-master.wav"));
    }
    else
    {
        const juce::File inputFile = cwd.getChildFile(options.input);
        if (!readSong(inputFile, song)) return 1;
        outputFile = options.output.isNotEmpty()
                         ? cwd.getChildFile(options.output)
                         : inputFile.getSiblingFile(inputFile.getFileNameWithoutExtension() + "-master.wav");
    }
    if (outputFile == cwd.getChildFile(options.input) && options.input.isNotEmpty())
    {
        std::cerr << "vdr-master: the output would overwrite the input\n";
        return 1;
    }
    return masterSong(options, song, outputFile);
}
