// The reference song: file test, the loader thread, its reading and the eject.

#include "ReferenceLoader.h"

#include "Parameters.h"
#include "SongAnalyzer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

namespace
{
constexpr const char* kReferenceExtensions = "wav;aif;aiff;flac;mp3;m4a;caf;ogg";
constexpr int kBlockFrames = 8192;
constexpr double kMinSeconds = 5.0;          // shorter files are refused
constexpr double kMaxAnalysedSeconds = 900.0;
constexpr double kMaxKeptSeconds = 600.0;    // of the playback copy
// A header rate outside this range is a damaged file, not a song.
constexpr double kLowestFileRate = 8000.0, kHighestFileRate = 768000.0;  // Hz
constexpr float kSixteenBitScale = 32767.0f;
constexpr uint32_t kReevaluationDelayMs = 250;

// PCM files whose header promises more frames than the file holds were cut short: the readers
// would pad the missing part with silence, which then passes for music.
bool isCutShort(const juce::AudioFormatReader& reader, const juce::File& file)
{
    const juce::String format = reader.getFormatName();
    if (format != "WAV file" && format != "AIFF file") return false;
    const juce::int64 frameBytes = static_cast<juce::int64>(reader.numChannels) * (reader.bitsPerSample / 8);
    return frameBytes > 0 && file.getSize() < reader.lengthInSamples * frameBytes;
}

bool readable(const juce::AudioFormatReader& reader, const juce::File& file)
{
    const double fs = reader.sampleRate;
    return std::isfinite(fs) && fs >= kLowestFileRate && fs <= kHighestFileRate && reader.lengthInSamples > 0
        && reader.numChannels > 0 && !isCutShort(reader, file);
}

ReferenceReadOutcome readSong(const juce::File& file, double projectRate, const std::atomic<bool>& abort)
{
    ReferenceReadOutcome outcome;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr || !readable(*reader, file)) return outcome;

    const juce::int64 len = reader->lengthInSamples;
    const double fs = reader->sampleRate;
    if (len < static_cast<juce::int64>(kMinSeconds * fs)) return outcome;
    const juce::int64 analysed = std::min(len, static_cast<juce::int64>(kMaxAnalysedSeconds * fs));
    const bool mono = reader->numChannels == 1;

    SongAnalyzer analyser(fs, true);
    auto audio = std::make_shared<VeldraneProcessor::RefAudio>();

    juce::AudioBuffer<float> buffer(2, kBlockFrames);
    for (juce::int64 pos = 0; pos < analysed && !abort.load(); pos += kBlockFrames)
    {
        const int n = static_cast<int>(std::min<juce::int64>(kBlockFrames, analysed - pos));
        reader->read(&buffer, 0, n, pos, true, true);
        if (mono) buffer.copyFrom(1, 0, buffer, 0, 0, n);
        analyser.process(buffer.getReadPointer(0), buffer.getReadPointer(1), n);
    }
    reader.reset();

    // The playback copy comes from a reader of its own, resampled to the project rate.
    if (juce::AudioFormatReader* second = formats.createReaderFor(file))
    {
        juce::AudioFormatReaderSource source(second, true);
        juce::ResamplingAudioSource resampler(&source, false, 2);
        resampler.setResamplingRatio(fs / projectRate);
        resampler.prepareToPlay(kBlockFrames, projectRate);

        const int64_t kept = std::min(static_cast<int64_t>(static_cast<double>(analysed) * projectRate / fs),
                                      static_cast<int64_t>(kMaxKeptSeconds * projectRate));
        audio->samples.reserve(static_cast<std::size_t>(2 * std::max<int64_t>(0, kept)));
        while (audio->frames < kept && !abort.load())
        {
            const int n = static_cast<int>(std::min<int64_t>(kBlockFrames, kept - audio->frames));
            resampler.getNextAudioBlock(juce::AudioSourceChannelInfo(&buffer, 0, n));
            if (mono) buffer.copyFrom(1, 0, buffer, 0, 0, n);
            const float* l = buffer.getReadPointer(0);
            const float* r = buffer.getReadPointer(1);
            for (int k = 0; k < n; ++k)
            {
                audio->samples.push_back(encodeReferenceSample(l[k]));
                audio->samples.push_back(encodeReferenceSample(r[k]));
            }
            audio->frames += n;
        }
        resampler.releaseResources();
    }

    if (abort.load())
    {
        outcome.status = ReferenceReadOutcome::Status::aborted;
        return outcome;
    }
    outcome.measures = analyser.report();
    if (!outcome.measures.valid) return outcome;
    audio->lufs = outcome.measures.lufs;
    outcome.audio = std::move(audio);
    outcome.status = ReferenceReadOutcome::Status::read;
    return outcome;
}
} // namespace

int16_t encodeReferenceSample(float v)
{
    if (v > 1.0f) return 32767;
    if (v < -1.0f) return -32767;
    if (v != v) return 0;  // NaN from a broken decoder: silence
    return static_cast<int16_t>(lrintf(v * kSixteenBitScale));
}

ReferenceReadOutcome readReferenceSong(const juce::File& file, double projectRate, const std::atomic<bool>& abort)
{
    // The song is read and copied off the message thread, so running out of memory here (a
    // 600-s copy is reserved in one piece) must end as a failed load, never reach the host.
    try
    {
        return readSong(file, projectRate, abort);
    }
    catch (const std::bad_alloc&)
    {
    }
    catch (const std::length_error&)
    {
    }
    ReferenceReadOutcome failed;
    if (abort.load()) failed.status = ReferenceReadOutcome::Status::aborted;
    return failed;
}

bool VeldraneProcessor::isSupportedAudioFile(const juce::String& path)
{
    // Only the name matters: the path need not be absolute or exist.
    return juce::File::createFileWithoutCheckingPath(path).hasFileExtension(kReferenceExtensions);
}

void VeldraneProcessor::loadReference(const juce::File& file)
{
    referenceAbort.store(true);
    if (referenceThread.joinable()) referenceThread.join();
    referenceAbort.store(false);
    refState.store(static_cast<int32_t>(RefState::loading));
    const double rate = currentSampleRate;
    try
    {
        referenceThread = std::thread([this, file, rate] { runReferenceLoader(file, rate); });
    }
    catch (const std::exception&)
    {
        refState.store(static_cast<int32_t>(RefState::failed));
    }
}

void VeldraneProcessor::runReferenceLoader(juce::File file, double projectRate)
{
    ReferenceReadOutcome outcome = readReferenceSong(file, projectRate, referenceAbort);
    // Whoever aborted the load owns refState now.
    if (outcome.status == ReferenceReadOutcome::Status::aborted || referenceAbort.load()) return;
    if (outcome.status == ReferenceReadOutcome::Status::failed)
    {
        refState.store(static_cast<int32_t>(RefState::failed));
        return;
    }

    {
        std::lock_guard<std::mutex> lock(referenceMutex);
        referenceMeasures = outcome.measures;
        referenceName = file.getFileName();
    }
    const bool playable = outcome.audio->frames > 0;
    {
        // The previous copy is let go after the lock, so the spin never waits for a free.
        std::shared_ptr<RefAudio> previous;
        {
            const juce::SpinLock::ScopedLockType lock(refAudioLock);
            previous = std::exchange(refAudio, std::move(outcome.audio));
        }
    }
    referencePlayable.store(playable);
    refState.store(static_cast<int32_t>(RefState::loaded));

    if (masterState.load() == static_cast<int32_t>(MasterState::master)
        && parameters.getRawParameterValue(vdrparam::refon)->load() > 0.5f)
        requestReevaluation(kReevaluationDelayMs);
}

void VeldraneProcessor::dropReferenceAudio()
{
    referencePlayable.store(false);
    std::shared_ptr<RefAudio> previous;
    {
        const juce::SpinLock::ScopedLockType lock(refAudioLock);
        previous = std::move(refAudio);
        refAudio.reset();
    }
}

void VeldraneProcessor::clearReference()
{
    referenceAbort.store(true);
    if (referenceThread.joinable()) referenceThread.join();
    listenReference.store(false);
    dropReferenceAudio();
    {
        std::lock_guard<std::mutex> lock(referenceMutex);
        referenceMeasures = SongMeasures{};
        referenceName = juce::String();
    }
    refState.store(static_cast<int32_t>(RefState::none));
    if (masterState.load() == static_cast<int32_t>(MasterState::master))
        requestReevaluation(kReevaluationDelayMs);
}
