#pragma once
// What the command's tests share: a scratch folder, WAV files written and read back, the written
// master measured with libebur128, and the command run as a child process.

#include "MusicLike.h"
#include "ProgramRun.h"
#include "SongAnalyzer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

namespace vdr
{

namespace commandtest
{
constexpr double kRate = 48000.0;
// A hang guard, not a bound: the output is read to its end first, which is when the command exits.
constexpr int kCommandTimeoutMs = 600000;

class TempDir
{
  public:
    TempDir() : dir(juce::File::createTempFile("vdr-master-test")) { dir.createDirectory(); }
    ~TempDir() { dir.deleteRecursively(); }
    juce::File file(const char* name) const { return dir.getChildFile(name); }
    const juce::File& folder() const { return dir; }

    // Every name in the folder, hidden ones and special files too, sorted.
    juce::StringArray names() const
    {
        juce::StringArray all;
        for (const auto& entry : std::filesystem::directory_iterator(dir.getFullPathName().toStdString()))
            all.add(juce::String(entry.path().filename().string()));
        all.sort(false);
        return all;
    }

  private:
    juce::File dir;
};

inline juce::AudioBuffer<float> toBuffer(const testsig::StereoSignal& s)
{
    juce::AudioBuffer<float> audio(2, static_cast<int>(s.left.size()));
    audio.copyFrom(0, 0, s.left.data(), audio.getNumSamples());
    audio.copyFrom(1, 0, s.right.data(), audio.getNumSamples());
    return audio;
}

// bits 16 or 24 for PCM, 32 for float samples.
inline void writeWav(const juce::File& file, const juce::AudioBuffer<float>& audio, double rate,
                     int bits = 24)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    ASSERT_TRUE(stream->openedOk());
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), rate, static_cast<unsigned>(audio.getNumChannels()), bits, {}, 0));
    ASSERT_NE(writer, nullptr);
    stream.release();
    ASSERT_TRUE(writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples()));
}

inline void writeWav(const juce::File& file, const testsig::StereoSignal& s, double rate)
{
    writeWav(file, toBuffer(s), rate);
}

struct Written
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
};

// An unreadable or missing file gives no audio and a rate of 0.
inline Written readWav(const juce::File& file)
{
    Written w;
    std::unique_ptr<juce::FileInputStream> stream = file.createInputStream();
    if (stream == nullptr) return w;
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(stream.release(), true));
    if (reader == nullptr) return w;
    w.rate = reader->sampleRate;
    w.audio.setSize(2, static_cast<int>(reader->lengthInSamples));
    reader->read(&w.audio, 0, w.audio.getNumSamples(), 0, true, true);
    return w;
}

struct Loudness
{
    double integrated = -200.0; // LUFS
    double samplePeakDb = -200.0;
    double truePeakDb = -200.0; // libebur128's BS.1770 true peak
};

inline Loudness measure(const Written& w)
{
    ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(w.rate),
                                     EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK | EBUR128_MODE_TRUE_PEAK);
    const int n = w.audio.getNumSamples();
    std::vector<float> interleaved(2 * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        interleaved[2 * static_cast<std::size_t>(i)] = w.audio.getSample(0, i);
        interleaved[2 * static_cast<std::size_t>(i) + 1] = w.audio.getSample(1, i);
    }
    ebur128_add_frames_float(st, interleaved.data(), static_cast<std::size_t>(n));
    Loudness l;
    ebur128_loudness_global(st, &l.integrated);
    double samplePeak = 0.0, truePeak = 0.0;
    for (unsigned ch = 0; ch < 2; ++ch)
    {
        double p = 0.0;
        ebur128_sample_peak(st, ch, &p);
        samplePeak = std::max(samplePeak, p);
        ebur128_true_peak(st, ch, &p);
        truePeak = std::max(truePeak, p);
    }
    l.samplePeakDb = 20.0 * std::log10(std::max(samplePeak, 1e-30));
    l.truePeakDb = 20.0 * std::log10(std::max(truePeak, 1e-30));
    ebur128_destroy(&st);
    return l;
}

inline SongMeasures songMeasures(const Written& w)
{
    SongAnalyzer analyzer(w.rate, true);
    analyzer.process(w.audio.getReadPointer(0), w.audio.getReadPointer(1), w.audio.getNumSamples());
    return analyzer.report();
}

using CommandRun = testrun::ProgramRun;

// limit: when given, a shell's limit command the command runs under ("ulimit -f 200").
inline CommandRun runCommand(const juce::StringArray& arguments, const char* limit = nullptr)
{
    juce::StringArray command;
    if (limit != nullptr) command.addArray({"/bin/sh", "-c", juce::String(limit) + " && exec \"$0\" \"$@\""});
    command.add(VDR_MASTER_COMMAND);
    command.addArray(arguments);
    return testrun::runProgram(command, kCommandTimeoutMs);
}

inline testsig::StereoSignal generated(double seconds, testsig::MusicStyle style)
{
    return testsig::musicLike(seconds, kRate, style);
}
} // namespace commandtest

} // namespace vdr
