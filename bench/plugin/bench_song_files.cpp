// Reading a song file through the song-file door, as the command and the reference loader do: a
// generated 5-minute stereo song at 44.1 kHz written once as FLAC (16 bits) and as MP3 (lame,
// 192 kbit/s), then opened, checked and decoded to its end, 65536 frames a read.
//
//   bench_song_files [--benchmark_repetitions=N]

#include "GeneratedMusic.h"
#include "SongFile.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>
#include <memory>

namespace vdr
{

namespace
{
constexpr double kRate = 44100.0;
constexpr double kSeconds = 300.0;
constexpr int kReadFrames = 65536;

// The folder, its files and the MP3 encoding are made once, on the first call, and left in place
// afterwards. The WAV copy exists only as lame's input, and the program aborts if lame reports
// failure.
const juce::File& folder()
{
    static const juce::File dir = []
    {
        const juce::File d =
            juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("vdr-bench-song-files");
        d.createDirectory();
        const songgen::StereoSignal s = songgen::musicLike(kSeconds, kRate, songgen::punchyStyle());
        juce::AudioBuffer<float> audio(2, static_cast<int>(s.left.size()));
        audio.copyFrom(0, 0, s.left.data(), audio.getNumSamples());
        audio.copyFrom(1, 0, s.right.data(), audio.getNumSamples());
        audio.applyGain(0.5f);
        // Existing files are deleted first, so each run writes fresh files.
        const auto write = [&](juce::AudioFormat& format, const juce::File& file)
        {
            file.deleteFile();
            auto stream = std::make_unique<juce::FileOutputStream>(file);
            // 16 bits, with no metadata and quality option 0.
            std::unique_ptr<juce::AudioFormatWriter> writer(
                format.createWriterFor(stream.get(), kRate, 2, 16, {}, 0));
            // The writer takes ownership of the stream once it is created, so the unique_ptr gives
            // it up to avoid a double delete.
            stream.release();
            writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
        };
        juce::FlacAudioFormat flac;
        juce::WavAudioFormat wav;
        write(flac, d.getChildFile("song.flac"));
        write(wav, d.getChildFile("song.wav"));
        const juce::String lame = "lame --quiet -b 192 '" + d.getChildFile("song.wav").getFullPathName() +
                                  "' '" + d.getChildFile("song.mp3").getFullPathName() + "'";
        if (std::system(lame.toRawUTF8()) != 0) std::abort();
        return d;
    }();
    return dir;
}

// Every iteration opens, checks and decodes the whole file, so opening is part of the timing. The
// final read is shorter. For example, 300 s at 44100 Hz is 13,230,000 frames: 201 full reads of
// 65536 and a last read of 57,264. The same buffer is reused each time, and any open or read
// failure ends the benchmark with an error.
void readWhole(benchmark::State& state, const char* name)
{
    const juce::File file = folder().getChildFile(name);
    juce::AudioBuffer<float> buffer(2, kReadFrames);
    for (auto _ : state)
    {
        juce::String failure;
        auto reader = songfile::openSongFile(file, failure);
        if (reader == nullptr)
        {
            state.SkipWithError(failure.toRawUTF8());
            return;
        }
        for (juce::int64 pos = 0; pos < reader->lengthInSamples; pos += kReadFrames)
        {
            const int n = static_cast<int>(std::min<juce::int64>(kReadFrames, reader->lengthInSamples - pos));
            // The two true flags read both the left and the right channel.
            if (!reader->read(&buffer, 0, n, pos, true, true))
            {
                state.SkipWithError("read failed");
                return;
            }
        }
        benchmark::DoNotOptimize(buffer.getReadPointer(0)[0]);
        // Records the decoded length, which can differ between the FLAC and the MP3.
        state.counters["frames"] = static_cast<double>(reader->lengthInSamples);
    }
}

void FiveMinuteFlac(benchmark::State& state)
{
    readWhole(state, "song.flac");
}

void FiveMinuteMp3(benchmark::State& state)
{
    readWhole(state, "song.mp3");
}

BENCHMARK(FiveMinuteFlac)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(FiveMinuteMp3)->Unit(benchmark::kMillisecond)->MinTime(2.0);
} // namespace

} // namespace vdr

BENCHMARK_MAIN();
