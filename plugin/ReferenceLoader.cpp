// Reading a reference song: the file test, the measures and the playback copy.

#include "ReferenceLoader.h"

#include "FineTruePeakEstimator.h"
#include "LoudnessMeter.h"
#include "SongAnalyzer.h"
#include "SongFile.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace vdr
{

namespace
{
constexpr const char* kReferenceExtensions = "wav;aif;aiff;flac;mp3;m4a;caf;ogg";
constexpr int kBlockFrames = 8192;
constexpr double kMinSeconds = 5.0; // shorter files are refused
constexpr double kMaxAnalysedSeconds = 900.0;
constexpr double kMaxKeptSeconds = 600.0; // of the playback copy
// A song whose every channel stays within this much of one value holds no sound, only a constant
// offset (a DC), however loud the analyser finds the step it starts with. -80 dBFS: wider than
// a 16-bit file's dither, far below anything heard.
constexpr float kOffsetOnlySwing = 1e-4f;

// The range of each channel's samples over the analysed part. NaNs are left out.
struct SampleRange
{
    float lowest[2] = {INFINITY, INFINITY};
    float highest[2] = {-INFINITY, -INFINITY};

    void add(const float* left, const float* right, int n)
    {
        const float* channels[] = {left, right};
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < n; ++k)
            {
                const float x = channels[c][k];
                if (x < lowest[c]) lowest[c] = x;
                if (x > highest[c]) highest[c] = x;
            }
    }
    bool onlyOffset() const
    {
        return highest[0] - lowest[0] <= 2.0f * kOffsetOnlySwing &&
               highest[1] - lowest[1] <= 2.0f * kOffsetOnlySwing;
    }
};

// What the preview plays, measured on the finished copy as it is played: the stored values
// decoded, looping from the last frame back to the first. The peak is the finer true-peak
// estimate's (the 4x one reads clipped masters half a dB and more under their reconstruction),
// with the samples themselves folded in; the loudness is the copy's own, at the project rate, as
// the preview's match needs it (kNoMeasurement when nothing in it passes the gates).
struct PlayedCopy
{
    double peak = 0.0; // linear
    double lufs = kNoMeasurement;
};
PlayedCopy measurePlayedCopy(const RefAudio& audio, const std::atomic<bool>& abort)
{
    PlayedCopy played;
    if (audio.frames <= 0) return played;
    const float scale = referenceDecodeScale(1.0f);
    const auto decoded = [&](int64_t frame, int channel)
    {
        return static_cast<float>(
                   audio.samples[static_cast<std::size_t>(2 * (frame % audio.frames) + channel)]) *
               scale;
    };

    LoudnessMeter meter;
    meter.reset(audio.sampleRate);
    FineTruePeakEstimator estimator;
    std::vector<float> left(kBlockFrames), right(kBlockFrames);
    // Past the end the loop starts again: the reconstruction around the join needs its points too.
    const int64_t measured = audio.frames + FineTruePeakEstimator::kPhaseTaps;
    for (int64_t start = 0; start < measured && !abort.load(); start += kBlockFrames)
    {
        const int n = static_cast<int>(std::min<int64_t>(kBlockFrames, measured - start));
        for (int k = 0; k < n; ++k)
        {
            const float l = decoded(start + k, 0), r = decoded(start + k, 1);
            left[static_cast<std::size_t>(k)] = l;
            right[static_cast<std::size_t>(k)] = r;
            played.peak = std::max({played.peak, estimator.push(l, r), static_cast<double>(std::abs(l)),
                                    static_cast<double>(std::abs(r))});
        }
        const int heard = static_cast<int>(std::min<int64_t>(n, std::max<int64_t>(0, audio.frames - start)));
        meter.processBlock(left.data(), right.data(), heard);
    }
    played.lufs = meter.integratedLoudness();
    return played;
}

// The song's frames in order, as the resampler pulls them: each one of the first analysed frames
// goes by the analysis once (when there is one), so one reader serves the measures and the copy.
class SongPass : public juce::AudioSource
{
  public:
    SongPass(songfile::SongReader& songReader, juce::int64 analysedFrames, SongAnalyzer* songAnalyser)
        : reader(songReader), analysed(analysedFrames), analyser(songAnalyser)
    {
    }

    void prepareToPlay(int, double) override {}
    void releaseResources() override {}

    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override
    {
        read(*info.buffer, info.startSample, info.numSamples);
    }

    // The analysed frames the resampler has not pulled yet, in blocks of kBlockFrames.
    void analyseRest(const std::atomic<bool>& abort)
    {
        juce::AudioBuffer<float> buffer(2, kBlockFrames);
        while (position < analysed && !abort.load() && !failed)
            read(buffer, 0, static_cast<int>(std::min<juce::int64>(kBlockFrames, analysed - position)));
    }

    bool readFailed() const { return failed; }
    const SampleRange& range() const { return samples; }

  private:
    void read(juce::AudioBuffer<float>& buffer, int start, int n)
    {
        if (failed || !reader.read(&buffer, start, n, position, true, true))
        {
            failed = true;
            buffer.clear(start, n);
        }
        if (reader.numChannels == 1) buffer.copyFrom(1, start, buffer, 0, start, n);
        const int measured =
            static_cast<int>(std::max<juce::int64>(0, std::min<juce::int64>(n, analysed - position)));
        if (analyser != nullptr && measured > 0 && !failed)
        {
            analyser->process(buffer.getReadPointer(0, start), buffer.getReadPointer(1, start), measured);
            samples.add(buffer.getReadPointer(0, start), buffer.getReadPointer(1, start), measured);
        }
        position += n;
    }

    songfile::SongReader& reader;
    juce::int64 analysed;
    SongAnalyzer* analyser;
    juce::int64 position = 0;
    bool failed = false;
    SampleRange samples;
};

// The playback copy of the first analysed frames (at the file's rate fs), resampled to the
// project rate from the song's one pass.
void copyForPlayback(SongPass& pass, double fs, juce::int64 analysed, double projectRate,
                     const std::atomic<bool>& abort, RefAudio& audio)
{
    audio.sampleRate = projectRate;
    juce::AudioBuffer<float> buffer(2, kBlockFrames);
    juce::ResamplingAudioSource resampler(&pass, false, 2);
    resampler.setResamplingRatio(fs / projectRate);
    resampler.prepareToPlay(kBlockFrames, projectRate);

    const int64_t kept = std::min(static_cast<int64_t>(static_cast<double>(analysed) * projectRate / fs),
                                  static_cast<int64_t>(kMaxKeptSeconds * projectRate));
    audio.samples.reserve(static_cast<std::size_t>(2 * std::max<int64_t>(0, kept)));
    while (audio.frames < kept && !abort.load() && !pass.readFailed())
    {
        const int n = static_cast<int>(std::min<int64_t>(kBlockFrames, kept - audio.frames));
        resampler.getNextAudioBlock(juce::AudioSourceChannelInfo(&buffer, 0, n));
        const float* l = buffer.getReadPointer(0);
        const float* r = buffer.getReadPointer(1);
        for (int k = 0; k < n; ++k)
        {
            audio.samples.push_back(encodeReferenceSample(l[k]));
            audio.samples.push_back(encodeReferenceSample(r[k]));
        }
        audio.frames += n;
    }
    resampler.releaseResources();
    const PlayedCopy played = measurePlayedCopy(audio, abort);
    audio.peak = played.peak;
    audio.lufs = played.lufs;
}

// A file that holds a song that can be read (the song-file door's checks). Without one the reader
// is empty and failure says why.
struct SongSource
{
    std::unique_ptr<songfile::SongReader> reader;
    juce::String failure;
    juce::String name;        // the file's full path
    double fs = 0.0;          // the file's rate, Hz
    juce::int64 analysed = 0; // frames measured (and copied for playback)
};

SongSource openSong(const juce::File& file)
{
    SongSource song;
    song.name = file.getFullPathName();
    std::unique_ptr<songfile::SongReader> reader = songfile::openSongFile(file, song.failure);
    if (reader == nullptr) return song;
    song.fs = reader->sampleRate;
    song.analysed =
        std::min(reader->lengthInSamples, static_cast<juce::int64>(kMaxAnalysedSeconds * song.fs));
    song.reader = std::move(reader);
    return song;
}

// After the pass: the rest of the file decoded and checked as well, so that a song refused by
// one reader is refused by all; then the length the door has checked is long enough. False,
// with the line that says why, when the file is refused.
bool passedTheDoor(SongSource& song, const SongPass& pass, const std::atomic<bool>& abort)
{
    if (pass.readFailed() || (!abort.load() && !song.reader->finish(&abort)))
    {
        song.failure = song.reader->failure();
        return false;
    }
    const juce::int64 frames = song.reader->lengthInSamples;
    if (!abort.load() && frames < static_cast<juce::int64>(kMinSeconds * song.fs))
    {
        song.failure = song.name + " is " + juce::String(static_cast<double>(frames) / song.fs, 3) +
                       " s long; a reference needs at least 5 s";
        return false;
    }
    return true;
}

ReferenceReadOutcome readSong(const juce::File& file, double projectRate, const std::atomic<bool>& abort)
{
    ReferenceReadOutcome outcome;
    SongSource song = openSong(file);
    if (song.reader == nullptr)
    {
        outcome.reason = song.failure;
        return outcome;
    }

    SongAnalyzer analyser(song.fs, true);
    auto audio = std::make_shared<RefAudio>();
    SongPass pass(*song.reader, song.analysed, &analyser);
    copyForPlayback(pass, song.fs, song.analysed, projectRate, abort, *audio);
    pass.analyseRest(abort);
    if (!passedTheDoor(song, pass, abort))
    {
        outcome.reason = song.failure;
        return outcome;
    }

    if (abort.load())
    {
        outcome.status = ReferenceReadOutcome::Status::aborted;
        return outcome;
    }
    outcome.measures = analyser.report();
    if (!outcome.measures.valid)
    {
        outcome.failure = ReferenceReadOutcome::Failure::tooQuiet;
        return outcome;
    }
    if (pass.range().onlyOffset())
    {
        outcome.failure = ReferenceReadOutcome::Failure::onlyDc;
        return outcome;
    }
    // A copy too quiet to measure on its own is matched by the song's measures.
    if (!(audio->lufs > kNoMeasurementAtOrBelow)) audio->lufs = outcome.measures.lufs;
    outcome.audio = std::move(audio);
    outcome.status = ReferenceReadOutcome::Status::read;
    return outcome;
}

ReferenceReadOutcome copySong(const juce::File& file, double projectRate, const std::atomic<bool>& abort)
{
    ReferenceReadOutcome outcome;
    SongSource song = openSong(file);
    if (song.reader == nullptr)
    {
        outcome.reason = song.failure;
        return outcome;
    }
    auto audio = std::make_shared<RefAudio>();
    SongPass pass(*song.reader, song.analysed, nullptr);
    copyForPlayback(pass, song.fs, song.analysed, projectRate, abort, *audio);
    if (!passedTheDoor(song, pass, abort))
    {
        outcome.reason = song.failure;
        return outcome;
    }
    if (abort.load())
    {
        outcome.status = ReferenceReadOutcome::Status::aborted;
        return outcome;
    }
    outcome.audio = std::move(audio);
    outcome.status = ReferenceReadOutcome::Status::read;
    return outcome;
}

// The song is read and copied off the message thread, so running out of memory here (a 600-s
// copy is reserved in one piece) must end as a failed read, never reach the host.
ReferenceReadOutcome
withoutThrowing(ReferenceReadOutcome (*read)(const juce::File&, double, const std::atomic<bool>&),
                const juce::File& file, double projectRate, const std::atomic<bool>& abort)
{
    try
    {
        return read(file, projectRate, abort);
    }
    catch (const std::bad_alloc&)
    {
    }
    catch (const std::length_error&)
    {
    }
    ReferenceReadOutcome failed;
    failed.failure = ReferenceReadOutcome::Failure::noMemory;
    if (abort.load()) failed.status = ReferenceReadOutcome::Status::aborted;
    return failed;
}
} // namespace

ReferenceReadOutcome readReferenceSong(const juce::File& file, double projectRate,
                                       const std::atomic<bool>& abort)
{
    return withoutThrowing(readSong, file, projectRate, abort);
}

ReferenceReadOutcome copyReferenceSong(const juce::File& file, double projectRate,
                                       const std::atomic<bool>& abort)
{
    return withoutThrowing(copySong, file, projectRate, abort);
}

bool isReferenceAudioFile(const juce::String& path)
{
    // Only the name matters: the path need not be absolute or exist.
    return juce::File::createFileWithoutCheckingPath(path).hasFileExtension(kReferenceExtensions);
}

} // namespace vdr
