// The reference song: the file test, reading every supported format, the length limits, damaged
// files, the playback copy and its loudness match, loads that overlap, the eject and loads
// while the audio thread plays.

#include "AllocationCounter.h"
#include "MusicLike.h"
#include "ProcessorProbe.h"
#include "ProcessorRig.h"
#include "ReferenceLoader.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <ebur128.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vdr
{

namespace
{
constexpr double kFileRate = 44100.0;
constexpr double kProjectRate = 48000.0;

#if defined(__SANITIZE_ADDRESS__)
// The framework's FLAC reader left-shifts negative samples, which the undefined-behaviour checks
// of the sanitizer build stop at; the plain build decodes FLAC.
constexpr bool kDecodeFlac = false;
#else
constexpr bool kDecodeFlac = true;
#endif

class ReferenceFiles : public ::testing::Test
{
  protected:
    juce::TemporaryFile dirHolder;
    juce::File dir;

    void SetUp() override
    {
        dir = dirHolder.getFile();
        ASSERT_TRUE(dir.createDirectory().wasOk());
    }
    void TearDown() override { dir.deleteRecursively(); }

    static testsig::StereoSignal song(double seconds, double fs = kFileRate)
    {
        return testsig::musicLike(seconds, fs, testsig::punchyStyle());
    }

    // Writes the song with one of the framework's writers; bits 32 is float for WAV.
    juce::File write(const juce::String& name, juce::AudioFormat& format, const testsig::StereoSignal& s,
                     double fs, int bits, int channels = 2, int quality = 0)
    {
        const juce::File file = dir.getChildFile(name);
        std::unique_ptr<juce::OutputStream> out = std::make_unique<juce::FileOutputStream>(file);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(out.get(), fs, static_cast<unsigned>(channels), bits, {}, quality));
        EXPECT_NE(writer, nullptr) << name;
        if (writer == nullptr) return file;
        out.release(); // the writer owns the stream now
        const float* chans[] = {s.left.data(), s.right.data()};
        writer->writeFromFloatArrays(chans, channels, static_cast<int>(s.left.size()));
        return file;
    }

    juce::File wav16(const juce::String& name, double seconds, double fs = kFileRate)
    {
        juce::WavAudioFormat wav;
        return write(name, wav, song(seconds, fs), fs, 16);
    }
};

// Waits for the loader to leave the loading state.
RefState waitForLoad(VeldraneProcessor& proc)
{
    waitUntil([&] { return proc.published.refState.load() != static_cast<int32_t>(RefState::loading); });
    return static_cast<RefState>(proc.published.refState.load());
}

SongMeasures storedMeasures(VeldraneProcessor& proc)
{
    return ProcessorProbe::referenceStore(proc).measures();
}

std::shared_ptr<RefAudio> storedAudio(VeldraneProcessor& proc)
{
    return ProcessorProbe::referenceStore(proc).playbackCopy();
}

double integratedLufs(const std::vector<float>& l, const std::vector<float>& r, double fs)
{
    ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(fs), EBUR128_MODE_I);
    std::vector<float> inter(2 * l.size());
    for (std::size_t i = 0; i < l.size(); ++i)
    {
        inter[2 * i] = l[i];
        inter[2 * i + 1] = r[i];
    }
    ebur128_add_frames_float(st, inter.data(), l.size());
    double lufs = -200.0;
    ebur128_loudness_global(st, &lufs);
    ebur128_destroy(&st);
    return lufs;
}

// The playback copy decoded as the preview plays it at unity gain.
StereoSignal decodedCopy(const RefAudio& audio)
{
    StereoSignal s(static_cast<std::size_t>(audio.frames));
    for (std::size_t i = 0; i < s.size(); ++i)
    {
        s.left[i] = static_cast<float>(audio.samples[2 * i]) / 32767.0f;
        s.right[i] = static_cast<float>(audio.samples[2 * i + 1]) / 32767.0f;
    }
    return s;
}

double copyLufs(const RefAudio& audio)
{
    const StereoSignal s = decodedCopy(audio);
    return integratedLufs(s.left, s.right, audio.sampleRate);
}

// The true peak of both channels by a long reconstruction: a Kaiser-windowed sinc over 128
// samples at sixteen points per sample (the samples themselves included), dBTP.
double reconstructedPeakDb(const std::vector<float>& l, const std::vector<float>& r)
{
    constexpr int kHalf = 64, kPoints = 16;
    constexpr double kPi = 3.14159265358979323846;
    const auto bessel0 = [](double x)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 40; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    constexpr double kBeta = 9.0;
    std::vector<std::vector<double>> taps(kPoints, std::vector<double>(2 * kHalf));
    for (int p = 0; p < kPoints; ++p)
        for (int k = 0; k < 2 * kHalf; ++k)
        {
            const double t = static_cast<double>(k - kHalf + 1) - static_cast<double>(p) / kPoints;
            const double sinc = t == 0.0 ? 1.0 : std::sin(kPi * t) / (kPi * t);
            const double w = t / kHalf;
            taps[static_cast<std::size_t>(p)][static_cast<std::size_t>(k)] =
                std::abs(w) >= 1.0 ? 0.0 : sinc * bessel0(kBeta * std::sqrt(1.0 - w * w)) / bessel0(kBeta);
        }
    double peak = 0.0;
    for (const std::vector<float>* channel : {&l, &r})
    {
        const std::vector<float>& x = *channel;
        const auto n = static_cast<std::ptrdiff_t>(x.size());
        for (std::ptrdiff_t i = 0; i + 1 < n; ++i)
        {
            // Between sample i and i + 1, from the samples i - kHalf + 1 .. i + kHalf.
            for (int p = 0; p < kPoints; ++p)
            {
                double sum = 0.0;
                for (int k = 0; k < 2 * kHalf; ++k)
                {
                    const std::ptrdiff_t j = i - kHalf + 1 + k;
                    if (j >= 0 && j < n)
                        sum +=
                            taps[static_cast<std::size_t>(p)][static_cast<std::size_t>(2 * kHalf - 1 - k)] *
                            static_cast<double>(x[static_cast<std::size_t>(j)]);
                }
                peak = std::max(peak, std::abs(sum));
            }
        }
    }
    return 20.0 * std::log10(std::max(1e-30, peak));
}
} // namespace

TEST(ReferenceFileTest, AcceptsTheListedExtensionsInAnyCase)
{
    const std::pair<const char*, bool> cases[] = {
        {"song.WAV", true},   {"a.Flac", true},       {"/x/y/track.ogg", true}, {"m.aif", true},
        {"m.aiff", true},     {"m.mp3", true},        {"m.m4a", true},          {"m.caf", true},
        {"notes.txt", false}, {"noextension", false}, {"wav", false},           {"song.wav.bak", false}};
    for (const auto& [path, accepted] : cases)
        EXPECT_EQ(VeldraneProcessor::isSupportedAudioFile(path), accepted) << path;
}

TEST_F(ReferenceFiles, EveryReadableFormatIsMeasuredAndCopiedAtTheProjectRate)
{
    const testsig::StereoSignal s = song(8.0);
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    const juce::File wavFile = write("w16.wav", wav, s, kFileRate, 16);

    // MP3 comes from the command-line encoder: the framework only decodes it.
    const juce::File mp3 = dir.getChildFile("song.mp3");
    const juce::String command =
        "lame --quiet -b 320 '" + wavFile.getFullPathName() + "' '" + mp3.getFullPathName() + "'";
    ASSERT_EQ(std::system(command.toRawUTF8()), 0) << "lame missing (scripts/setup installs it)";

    struct Case
    {
        juce::File file;
        double lufsTolerance; // LU, against the 16-bit WAV
    };
    std::vector<Case> cases = {
        {wavFile, 0.0},
        {write("w24.wav", wav, s, kFileRate, 24), 0.01},
        {write("wf.wav", wav, s, kFileRate, 32), 0.01},
        {write("a.aiff", aiff, s, kFileRate, 16), 0.01},
        {write("o.ogg", ogg, s, kFileRate, 16, 2, ogg.getQualityOptions().size() - 1), 0.3},
        {mp3, 0.3}};
    if (kDecodeFlac) cases.push_back({write("f.flac", flac, s, kFileRate, 24), 0.01});

    ProcessorRig rig;
    rig.prepare(kProjectRate);
    VeldraneProcessor& proc = rig.proc();
    double wavLufs = 0.0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file.getFileName().toStdString());
        proc.loadReference(c.file);
        ASSERT_EQ(waitForLoad(proc), RefState::loaded);
        const SongMeasures m = storedMeasures(proc);
        ASSERT_TRUE(m.valid);
        if (c.file == wavFile) wavLufs = m.lufs;
        EXPECT_NEAR(m.lufs, wavLufs, c.lufsTolerance);
        EXPECT_TRUE(m.hasSpec);
        EXPECT_NEAR(m.secs, 8.0, 0.1); // MP3 adds encoder padding
        const auto audio = storedAudio(proc);
        ASSERT_NE(audio, nullptr);
        EXPECT_TRUE(proc.published.referencePlayable.load());
        EXPECT_EQ(audio->samples.size(), static_cast<std::size_t>(2 * audio->frames));
        EXPECT_NEAR(static_cast<double>(audio->frames), m.secs * kProjectRate, 2.0);
        // The match is measured on the copy as it is played, at the project rate.
        EXPECT_NEAR(audio->lufs, copyLufs(*audio), 0.02);
        EXPECT_NEAR(audio->lufs, m.lufs, 0.5);
        EXPECT_EQ(ProcessorProbe::referenceStore(proc).current().name, c.file.getFileName());
    }
}

TEST_F(ReferenceFiles, FiveSecondsIsTheShortestSong)
{
    ProcessorRig rig;
    rig.prepare(kProjectRate);
    VeldraneProcessor& proc = rig.proc();
    proc.loadReference(wav16("short.wav", 4.9));
    EXPECT_EQ(waitForLoad(proc), RefState::failed);
    EXPECT_FALSE(storedMeasures(proc).valid);
    proc.loadReference(wav16("five.wav", 5.0));
    EXPECT_EQ(waitForLoad(proc), RefState::loaded);
    EXPECT_EQ(storedAudio(proc)->frames, 240000); // 5 s at the project rate
}

TEST_F(ReferenceFiles, DamagedOrUndecodableFilesFailAndKeepThePreviousReference)
{
    const juce::File good = wav16("good.wav", 6.0);
    juce::MemoryBlock bytes;
    ASSERT_TRUE(good.loadFileAsData(bytes));

    const juce::File text = dir.getChildFile("notes.wav");
    text.replaceWithText("this is not audio\n");
    // Only the extension says m4a or caf: the file is the WAV its bytes say it is.
    const juce::File m4a = dir.getChildFile("song.m4a");
    const juce::File caf = dir.getChildFile("song.caf");
    good.copyFileTo(m4a);
    good.copyFileTo(caf);
    const std::string raw(static_cast<const char*>(bytes.getData()), bytes.getSize());
    const std::size_t fmt = raw.find("fmt ");
    const std::size_t data = raw.find("data");
    ASSERT_NE(fmt, std::string::npos);
    ASSERT_NE(data, std::string::npos);
    const juce::File headerOnly = dir.getChildFile("header.wav");
    headerOnly.replaceWithData(bytes.getData(), fmt + 10);
    // Six seconds promised, three there: the reader would pad the rest with silence.
    const juce::File cut = dir.getChildFile("cut.wav");
    cut.replaceWithData(bytes.getData(), data + 8 + 3 * 44100 * 4);
    auto withRate = [&](const char* name, uint32_t rate)
    {
        juce::MemoryBlock b(bytes);
        std::memcpy(static_cast<char*>(b.getData()) + fmt + 12, &rate, 4); // the fmt chunk's rate
        const juce::File f = dir.getChildFile(name);
        f.replaceWithData(b.getData(), b.getSize());
        return f;
    };
    const juce::File missing = dir.getChildFile("gone.wav");

    ProcessorRig rig;
    rig.prepare(kProjectRate);
    VeldraneProcessor& proc = rig.proc();
    proc.loadReference(good);
    ASSERT_EQ(waitForLoad(proc), RefState::loaded);
    const SongMeasures before = storedMeasures(proc);

    for (const juce::File& f : {m4a, caf})
    {
        SCOPED_TRACE(f.getFileName().toStdString());
        proc.loadReference(f);
        EXPECT_EQ(waitForLoad(proc), RefState::loaded);
        EXPECT_EQ(storedMeasures(proc).lufs, before.lufs);
    }
    proc.loadReference(good);
    ASSERT_EQ(waitForLoad(proc), RefState::loaded);
    const auto audioBefore = storedAudio(proc);

    for (const juce::File& f : {text, headerOnly, cut, withRate("rate0.wav", 0), withRate("rate1.wav", 1),
                                withRate("rate7999.wav", 7999), withRate("rate1M.wav", 1000000), missing})
    {
        SCOPED_TRACE(f.getFileName().toStdString());
        proc.loadReference(f);
        EXPECT_EQ(waitForLoad(proc), RefState::failed);
        EXPECT_EQ(storedMeasures(proc).lufs, before.lufs);
        EXPECT_EQ(storedAudio(proc), audioBefore);
        EXPECT_EQ(ProcessorProbe::referenceStore(proc).current().name, "good.wav");
    }
}

TEST_F(ReferenceFiles, APathThatIsNoRegularFileFailsAtOnceAndClosingNeverWaitsOnIt)
{
    // Opening a FIFO for reading waits until something opens it for writing.
    const juce::File fifo = dir.getChildFile("pipe.wav");
    ASSERT_EQ(::mkfifo(fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const juce::File link = dir.getChildFile("link.wav");
    ASSERT_TRUE(fifo.createSymbolicLink(link, true));
    const juce::File folder = dir.getChildFile("folder.wav");
    ASSERT_TRUE(folder.createDirectory().wasOk());

    for (const juce::File& f : {fifo, link, folder, juce::File("/dev/zero")})
    {
        SCOPED_TRACE(f.getFullPathName().toStdString());
        auto rig = std::make_unique<ProcessorRig>();
        rig->prepare(kProjectRate);
        rig->proc().loadReference(f);
        EXPECT_EQ(waitForLoad(rig->proc()), RefState::failed);

        // Closing the plug-in stops the loader; should the loader be blocked in the open, a
        // writer lets it go after the hang guard, so that this program can go on.
        std::atomic<bool> destroyed{false};
        std::thread destroyer(
            [&]
            {
                rig.reset();
                destroyed.store(true);
            });
        const bool returned = waitUntil([&] { return destroyed.load(); });
        EXPECT_TRUE(returned) << "closing the plug-in waits on the loader";
        if (!returned)
        {
            const int writer = ::open(fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        destroyer.join();
    }
}

TEST_F(ReferenceFiles, TheEditorSeesALoadedSongAndItsEjectWithoutTheLoadersLock)
{
    ProcessorRig rig;
    rig.prepare(kProjectRate);
    VeldraneProcessor& proc = rig.proc();
    proc.loadReference(wav16("shown.wav", 6.0));
    ASSERT_EQ(waitForLoad(proc), RefState::loaded);
    // Published before refState shows loaded, so a reader who sees loaded finds this song.
    const std::shared_ptr<const ReferenceSnapshot> shown = proc.published.reference.read();
    EXPECT_EQ(shown->name, "shown.wav");
    EXPECT_TRUE(shown->measures.valid);
    EXPECT_EQ(shown->measures.lufs, storedMeasures(proc).lufs);

    proc.clearReference();
    EXPECT_EQ(proc.published.reference.read()->name, "");
    EXPECT_FALSE(proc.published.reference.read()->measures.valid);
    // The record read before the eject stays whole in the reader's hands.
    EXPECT_EQ(shown->name, "shown.wav");
}

TEST_F(ReferenceFiles, AMonoFilePlaysOnBothChannels)
{
    juce::WavAudioFormat wav;
    const juce::File f = write("mono.wav", wav, song(6.0), kFileRate, 16, 1);
    ProcessorRig rig;
    rig.prepare(kProjectRate);
    rig.proc().loadReference(f);
    ASSERT_EQ(waitForLoad(rig.proc()), RefState::loaded);
    const auto audio = storedAudio(rig.proc());
    long long sounding = 0;
    for (int64_t i = 0; i < audio->frames; ++i)
    {
        ASSERT_EQ(audio->samples[2 * i], audio->samples[2 * i + 1]);
        sounding += audio->samples[2 * i] != 0;
    }
    EXPECT_GT(sounding, audio->frames / 2);
    EXPECT_NEAR(storedMeasures(rig.proc()).width, 0.0, 1e-9);
}

TEST(ReferenceEncoding, FullScaleIs32767AndBeyondIsClipped)
{
    const std::pair<float, int16_t> cases[] = {{0.0f, 0},     {1.0f, 32767},   {-1.0f, -32767},
                                               {0.5f, 16384}, {1.5f, 32767},   {-7.0f, -32767},
                                               {1e-5f, 0},    {-0.25f, -8192}, {std::nanf(""), 0}};
    for (const auto& [v, stored] : cases)
        EXPECT_EQ(encodeReferenceSample(v), stored) << v;
}

TEST_F(ReferenceFiles, AnAllocationFailureFailsTheLoadWithoutThrowing)
{
    const juce::File f = wav16("ten.wav", 10.0);
    std::atomic<bool> abort{false};
    ReferenceReadOutcome outcome;
    {
        // The 10-s playback copy (3.84 MB) is the one allocation past 1 MB.
        alloccount::Failing failing(1u << 20);
        EXPECT_NO_THROW(outcome = readReferenceSong(f, kProjectRate, abort));
    }
    EXPECT_EQ(outcome.status, ReferenceReadOutcome::Status::failed);
    EXPECT_EQ(outcome.audio, nullptr);
    EXPECT_EQ(readReferenceSong(f, kProjectRate, abort).status, ReferenceReadOutcome::Status::read);
    abort.store(true);
    EXPECT_EQ(readReferenceSong(f, kProjectRate, abort).status, ReferenceReadOutcome::Status::aborted);
}

TEST_F(ReferenceFiles, ANewerLoadStopsTheRunningOneAndOnlyItsSongArrives)
{
    const juce::File longSong = wav16("long.wav", 120.0);
    const juce::File second = wav16("second.wav", 6.0);
    ProcessorRig rig;
    rig.prepare(kProjectRate);
    VeldraneProcessor& proc = rig.proc();
    proc.loadReference(longSong);
    ASSERT_EQ(proc.published.refState.load(), static_cast<int32_t>(RefState::loading));
    proc.loadReference(second);
    ASSERT_EQ(waitForLoad(proc), RefState::loaded);
    EXPECT_NEAR(storedMeasures(proc).secs, 6.0, 0.01);
    EXPECT_EQ(storedAudio(proc)->frames, 6 * 48000);
    EXPECT_EQ(ProcessorProbe::referenceStore(proc).current().name, "second.wav");
}

TEST_F(ReferenceFiles, ALoadInMasterReevaluatesOnlyWithMatchingOnAndEjectAlways)
{
    const juce::File f = wav16("ref.wav", 6.0);
    for (const bool refon : {false, true})
    {
        SCOPED_TRACE(refon);
        ProcessorRig rig;
        rig.prepare(kProjectRate);
        VeldraneProcessor& proc = rig.proc();
        rig.setParameter("refon", refon ? 1.0f : 0.0f);
        proc.published.masterState.store(MasterState::master);
        // The worker takes the pending flag on its own schedule, but it never writes the due
        // time: a due time moved off a value no request writes shows a request, whenever the
        // worker ran.
        constexpr int64_t kNoRequest = -1;
        probe(proc).reevaluationDue.store(kNoRequest);
        proc.loadReference(f);
        ASSERT_EQ(waitForLoad(proc), RefState::loaded);
        // The loader asks for the re-evaluation after it shows the load.
        ProcessorProbe::referenceStore(proc).loaderThread().join();
        EXPECT_EQ(probe(proc).reevaluationDue.load() != kNoRequest, refon);

        probe(proc).reevaluationDue.store(kNoRequest);
        proc.published.listenReference.store(true);
        proc.clearReference();
        EXPECT_NE(probe(proc).reevaluationDue.load(), kNoRequest);
        EXPECT_FALSE(proc.published.listenReference.load());
        EXPECT_FALSE(proc.published.referencePlayable.load());
        EXPECT_EQ(storedAudio(proc), nullptr);
        EXPECT_FALSE(storedMeasures(proc).valid);
        EXPECT_EQ(storedMeasures(proc).lufs, -200.0);
        EXPECT_EQ(proc.published.refState.load(), static_cast<int32_t>(RefState::none));
    }
}

TEST_F(ReferenceFiles, ThePlaybackCopyIsHeardAtTheMastersLoudness)
{
    // A quiet song, well under the master's loudness but within the 24-dB limit, and with room
    // under the ceiling for its peaks at that loudness.
    juce::WavAudioFormat wav;
    testsig::StereoSignal s = song(20.0);
    for (float& v : s.left)
        v *= 0.2f;
    for (float& v : s.right)
        v *= 0.2f;
    const juce::File f = write("quiet.wav", wav, s, kFileRate, 24);

    ProcessorRig rig;
    rig.prepare(kProjectRate);
    VeldraneProcessor& proc = rig.proc();
    proc.loadReference(f);
    ASSERT_EQ(waitForLoad(proc), RefState::loaded);
    const double refLufs = storedMeasures(proc).lufs;
    ASSERT_LT(refLufs, -25.0);
    proc.published.resultOutLufs.store(-16.0f);
    proc.published.listenReference.store(true);

    StereoSignal out(static_cast<std::size_t>(20 * kProjectRate)); // silent own signal
    rig.run(out);
    EXPECT_FALSE(proc.published.referenceMatchLimited.load());
    // Skip the first second (fade-in and the latency shift at the loop point).
    const std::vector<float> l(out.left.begin() + 48000, out.left.end());
    const std::vector<float> r(out.right.begin() + 48000, out.right.end());
    EXPECT_NEAR(integratedLufs(l, r, kProjectRate), -16.0, 0.3);
}

TEST_F(ReferenceFiles, ThePreviewNeverPeaksAboveTheCeiling)
{
    // Songs whose loudness match would lift their peaks far over full scale, played over a silent
    // own signal at the loudest targets: the preview stays at or under the ceiling. A song of
    // nothing but an offset, and one with too little sound, are refused, each for its reason.
    constexpr double kSeconds = 10.0;
    const auto frames = static_cast<std::size_t>(kSeconds * kFileRate);
    const auto scaled = [&](float gain)
    {
        testsig::StereoSignal s = song(kSeconds);
        for (std::size_t i = 0; i < frames; ++i)
        {
            s.left[i] *= gain;
            s.right[i] *= gain;
        }
        return s;
    };
    const auto silenceWith = [&](double burstSeconds)
    {
        testsig::StereoSignal s = scaled(0.0f);
        const testsig::StereoSignal loud = song(kSeconds);
        const auto from = frames / 3, to = from + static_cast<std::size_t>(burstSeconds * kFileRate);
        std::copy(loud.left.begin() + from, loud.left.begin() + to, s.left.begin() + from);
        std::copy(loud.right.begin() + from, loud.right.begin() + to, s.right.begin() + from);
        return s;
    };
    testsig::StereoSignal dc = scaled(0.0f);
    std::fill(dc.left.begin(), dc.left.end(), -1.0f);
    std::fill(dc.right.begin(), dc.right.end(), -1.0f);
    testsig::StereoSignal clicks = scaled(0.01f); // -40 dB, with a full-scale click every second
    for (std::size_t i = 22050; i < frames; i += 44100)
        clicks.left[i] = clicks.right[i] = (i / 44100) % 2 == 0 ? 1.0f : -1.0f;

    const struct
    {
        const char* name;
        testsig::StereoSignal signal;
        RefFailure refused; // none: loaded
        bool limitedAtMinus6;
    } cases[] = {
        {"dc.wav", dc, RefFailure::onlyDc, false},
        {"silence.wav", scaled(0.0f), RefFailure::tooQuiet, false},
        {"blip.wav", silenceWith(0.3), RefFailure::tooQuiet, false}, // under 1 s of sound
        {"clicks.wav", clicks, RefFailure::none, true},
        {"burst.wav", silenceWith(2.0), RefFailure::none, true},
        {"song.wav", song(kSeconds), RefFailure::none, true},
    };
    juce::WavAudioFormat wav;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const juce::File f = write(c.name, wav, c.signal, kFileRate, 32); // float: -1.0 stays -1.0
        ProcessorRig rig;
        rig.head.hasPosition = false; // the preview runs on from block to block
        rig.prepare(kProjectRate);
        VeldraneProcessor& proc = rig.proc();
        proc.loadReference(f);
        const RefState state = waitForLoad(proc);
        if (c.refused != RefFailure::none)
        {
            EXPECT_EQ(state, RefState::failed);
            EXPECT_EQ(static_cast<RefFailure>(proc.published.refFailure.load()), c.refused);
            continue;
        }
        ASSERT_EQ(state, RefState::loaded);
        proc.published.listenReference.store(true);
        for (const auto& [target, ceiling] : {std::pair{-14.0f, -1.0f}, {-6.0f, -1.0f}, {-6.0f, -3.0f}})
        {
            rig.setParameter("target", target);
            rig.setParameter("ceiling", ceiling);
            StereoSignal out(static_cast<std::size_t>(kSeconds * kProjectRate)); // the whole loop
            rig.run(out);
            float peak = 0.0f;
            for (std::size_t i = 0; i < out.size(); ++i)
                peak = std::max({peak, std::abs(out.left[i]), std::abs(out.right[i])});
            const float limit = static_cast<float>(std::pow(10.0, ceiling / 20.0));
            std::printf("%s at %.0f LUFS, ceiling %.0f dBTP: peak %.3f dBFS, match %s\n", c.name, target,
                        ceiling, 20.0 * std::log10(peak),
                        proc.published.referenceMatchLimited.load() ? "limited" : "full");
            EXPECT_LE(peak, limit) << target << " " << ceiling;
            EXPECT_GT(peak, 0.5f * limit); // the preview is heard
            if (target == -6.0f)
            {
                EXPECT_EQ(proc.published.referenceMatchLimited.load(), c.limitedAtMinus6);
            }
        }
    }
}

TEST_F(ReferenceFiles, AClippedLoudReferenceIsPreviewedUnderTheCeilingByItsTruePeak)
{
    // A master clipped hard at full scale, whose reconstruction between the samples goes well
    // over them: the preview at the loudest target stays under the ceiling by its true peak.
    constexpr double kSeconds = 6.0;
    testsig::StereoSignal s = song(kSeconds);
    for (std::vector<float>* channel : {&s.left, &s.right})
        for (float& v : *channel)
            v = std::clamp(4.0f * v, -1.0f, 1.0f);
    juce::WavAudioFormat wav;
    const juce::File f = write("clipped.wav", wav, s, kFileRate, 32);

    ProcessorRig rig;
    rig.head.hasPosition = false;
    rig.prepare(kProjectRate);
    VeldraneProcessor& proc = rig.proc();
    proc.loadReference(f);
    ASSERT_EQ(waitForLoad(proc), RefState::loaded);
    proc.published.listenReference.store(true);
    rig.setParameter("target", -6.0f);
    rig.setParameter("ceiling", -1.0f);
    StereoSignal out(static_cast<std::size_t>(kSeconds * kProjectRate));
    rig.run(out); // the fade-in
    out = StereoSignal(static_cast<std::size_t>(kSeconds * kProjectRate));
    rig.run(out); // the whole loop, faded in
    ASSERT_TRUE(proc.published.referenceMatchLimited.load());

    ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(kProjectRate), EBUR128_MODE_TRUE_PEAK);
    std::vector<float> inter(2 * out.size());
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        inter[2 * i] = out.left[i];
        inter[2 * i + 1] = out.right[i];
    }
    ebur128_add_frames_float(st, inter.data(), out.size());
    double left = 0.0, right = 0.0;
    ebur128_true_peak(st, 0, &left);
    ebur128_true_peak(st, 1, &right);
    ebur128_destroy(&st);
    const double libraryDb = 20.0 * std::log10(std::max(left, right));
    const double reconstructedDb = reconstructedPeakDb(out.left, out.right);
    std::printf("clipped reference previewed under -1 dBTP: %.3f dBTP (libebur128), %.3f dBTP (16x)\n",
                libraryDb, reconstructedDb);
    EXPECT_LE(libraryDb, -1.0);
    EXPECT_LE(reconstructedDb, -1.0);
    EXPECT_GT(reconstructedDb, -1.5); // the match is limited by the ceiling, not far under it
}

TEST_F(ReferenceFiles, AReferenceAtAHigherRateIsMatchedByWhatThePreviewPlays)
{
    // A reference at 192 kHz with much of its energy in the top octave, played from its copy at
    // 48 kHz: the preview is at the master's loudness as it is heard.
    constexpr double kSeconds = 8.0, kHighRate = 192000.0;
    testsig::StereoSignal s = testsig::musicLike(kSeconds, kHighRate, testsig::brightStyle());
    for (std::vector<float>* channel : {&s.left, &s.right})
        for (float& v : *channel)
            v *= 0.3f;
    juce::WavAudioFormat wav;
    const juce::File f = write("high.wav", wav, s, kHighRate, 24);

    ProcessorRig rig;
    rig.prepare(kProjectRate);
    VeldraneProcessor& proc = rig.proc();
    proc.loadReference(f);
    ASSERT_EQ(waitForLoad(proc), RefState::loaded);
    proc.published.resultOutLufs.store(-20.0f);
    proc.published.listenReference.store(true);
    StereoSignal out(static_cast<std::size_t>(2 * kSeconds * kProjectRate));
    rig.run(out);
    ASSERT_FALSE(proc.published.referenceMatchLimited.load());
    const std::vector<float> l(out.left.begin() + 48000, out.left.end());
    const std::vector<float> r(out.right.begin() + 48000, out.right.end());
    const double heard = integratedLufs(l, r, kProjectRate);
    std::printf("192 kHz reference: measured %.3f LUFS at its rate, copy %.3f LUFS; preview %.3f LUFS "
                "for -20\n",
                storedMeasures(proc).lufs, storedAudio(proc)->lufs, heard);
    EXPECT_NEAR(heard, -20.0, 0.03);
}

TEST_F(ReferenceFiles, LoadsWhileTheAudioThreadPlaysNeverStallIt)
{
    const juce::File a = wav16("a.wav", 6.0);
    const juce::File b = wav16("b.wav", 7.0);
    ProcessorRig rig;
    rig.prepare(kProjectRate);
    VeldraneProcessor& proc = rig.proc();
    proc.loadReference(a);
    ASSERT_EQ(waitForLoad(proc), RefState::loaded);
    proc.published.listenReference.store(true);

    // The lock held elsewhere: the block runs, leaves the own signal as it is and keeps the fade.
    {
        const juce::SpinLock::ScopedLockType hold(ProcessorProbe::referenceStore(proc).playbackLock());
        const float fade = probe(proc).refFade;
        StereoSignal own(512, 0.125f);
        rig.run(own);
        EXPECT_EQ(probe(proc).refFade, fade);
    }

    // Blocks keep coming while two loads swap the copy under the audio thread.
    bool finite = true;
    int blocks = 0;
    for (const juce::File& f : {b, a})
    {
        proc.loadReference(f);
        while (proc.published.refState.load() == static_cast<int32_t>(RefState::loading) || blocks % 50 != 49)
        {
            StereoSignal chunk(256);
            rig.run(chunk);
            for (float v : chunk.left)
                finite = finite && std::isfinite(v);
            ++blocks;
        }
        EXPECT_EQ(proc.published.refState.load(), static_cast<int32_t>(RefState::loaded));
    }
    // A song swapped in while the preview is heard follows the fade-out of the one it replaced.
    StereoSignal fadeIn(static_cast<std::size_t>(0.3 * kProjectRate));
    rig.run(fadeIn);
    EXPECT_TRUE(finite);
    EXPECT_GT(probe(proc).refFade, 0.99f);
}

TEST_F(ReferenceFiles, ANewSongLoadedDuringTheComparisonFadesTheOldOneOutFirst)
{
    // A/B reference plays song a over a silent own signal while song b is loaded: the loader's
    // copy of b took over in one sample, a step from a's level to b's (of the other sign here).
    // Now the output moves per sample by at most the songs' own step plus the fade's step
    // (fadeStep of the level), a's fade ends at 0 before b is heard, and b fades in from there;
    // a block that finds the copy's lock busy skips the preview and leaves the fade where it was.
    // The audio thread frees nothing; a is released on another thread once its fade ended.
    // Each song is a level of +-0.5, which the preview carries and the loudness ignores, with a
    // quiet 200-Hz tone to be measured by; whole cycles at the project rate, so the copy (the
    // file's own samples at that rate) loops without a step.
    const auto levelSong = [&](const char* name, float level)
    {
        testsig::StereoSignal s;
        s.left.resize(static_cast<std::size_t>(6.0 * kProjectRate));
        for (std::size_t i = 0; i < s.left.size(); ++i)
            s.left[i] = level + 0.05f * static_cast<float>(std::sin(2.0 * kPi * 200.0 *
                                                                    static_cast<double>(i) / kProjectRate));
        s.right = s.left;
        juce::WavAudioFormat wav;
        return write(name, wav, s, kProjectRate, 16);
    };
    const juce::File above = levelSong("above.wav", 0.5f);
    const juce::File below = levelSong("below.wav", -0.5f);

    ProcessorRig rig;
    rig.head.hasPosition = false; // the preview runs on from block to block
    rig.prepare(kProjectRate);
    VeldraneProcessor& proc = rig.proc();
    proc.loadReference(above);
    ASSERT_EQ(waitForLoad(proc), RefState::loaded);
    ProcessorProbe::referenceStore(proc).loaderThread().join();
    proc.published.resultOutLufs.store(static_cast<float>(storedMeasures(proc).lufs));

    // The largest step within a copy (its loop included) and its largest level, at the preview's
    // gain; what the fade allows on top of the steps of the songs themselves.
    const float fadeStep = 1.0f - std::exp(-1.0f / static_cast<float>(0.01 * kProjectRate));
    struct Bounds
    {
        double step = 0.0, level = 0.0;
    };
    const auto boundsOf = [&](const RefAudio& copy)
    {
        const double own = static_cast<double>(proc.published.resultOutLufs.load());
        const double gain = std::pow(10.0, (own - copy.lufs) / 20.0) / 32767.0;
        Bounds b;
        for (int64_t i = 0; i < copy.frames; ++i)
        {
            const int64_t next = (i + 1) % copy.frames;
            for (int ch = 0; ch < 2; ++ch)
            {
                const double v = copy.samples[static_cast<std::size_t>(2 * i + ch)];
                b.level = std::max(b.level, std::abs(v) * gain);
                b.step = std::max(b.step,
                                  std::abs(copy.samples[static_cast<std::size_t>(2 * next + ch)] - v) * gain);
            }
        }
        return b;
    };
    const Bounds first = boundsOf(*storedAudio(proc));
    const std::weak_ptr<RefAudio> old = storedAudio(proc);

    proc.published.listenReference.store(true);
    StereoSignal warm(9600);
    rig.run(warm);
    ASSERT_GT(probe(proc).refFade, 0.999f);
    ASSERT_GT(warm.left.back(), 0.4f);

    // Blocks keep coming while the loader reads b and swaps its copy in, and for 300 ms after.
    proc.loadReference(below);
    const std::vector<int> blocks{256};
    StereoSignal chunk(256);
    float previous = warm.left.back();
    float largestStep = 0.0f, lastOfOld = 0.0f, firstOfNew = 0.0f;
    bool newHeard = false;
    int after = 0;
    long long releases = 0;
    while (proc.published.refState.load() == static_cast<int32_t>(RefState::loading) || after++ < 56)
    {
        std::fill(chunk.left.begin(), chunk.left.end(), 0.0f);
        std::fill(chunk.right.begin(), chunk.right.end(), 0.0f);
        const long long releasedBefore = alloccount::releases();
        {
            alloccount::Counting counting;
            rig.run(chunk, blocks);
        }
        releases += alloccount::releases() - releasedBefore;
        // A block that met the loader inside the playback copy's lock plays without the preview
        // (the own signal alone, silence here) and resumes where it was: no step of the preview.
        if (std::all_of(chunk.left.begin(), chunk.left.end(), [](float v) { return v == 0.0f; })) continue;
        for (const float v : chunk.left)
        {
            largestStep = std::max(largestStep, std::abs(v - previous));
            if (v < 0.0f && !newHeard)
            {
                // a is never below 0 and b never above: here b is heard for the first time.
                newHeard = true;
                lastOfOld = previous;
                firstOfNew = v;
            }
            previous = v;
        }
    }
    ASSERT_EQ(proc.published.refState.load(), static_cast<int32_t>(RefState::loaded));
    ASSERT_TRUE(newHeard);
    const Bounds second = boundsOf(*storedAudio(proc));
    const double allowed =
        std::max(first.step + first.level * fadeStep, second.step + second.level * fadeStep);
    std::printf("largest step around the swap %.6f, allowed %.6f; the old song's last level %.6f "
                "(its fade ends below %.6f), the new one's first %.6f (%.6f from silence)\n",
                largestStep, allowed, lastOfOld, first.level * 1e-4, firstOfNew, second.level * fadeStep);
    EXPECT_LE(largestStep, allowed * 1.001);
    EXPECT_LE(lastOfOld, first.level * 1e-4);
    EXPECT_LE(-firstOfNew, second.level * fadeStep * 1.001);
    EXPECT_LT(previous, -0.4f); // b at its full level
    EXPECT_EQ(releases, 0);
    EXPECT_TRUE(waitUntil([&] { return old.expired(); }));
}

TEST_F(ReferenceFiles, ALongSongIsMeasuredFor900SecondsAndKept600)
{
    // Twenty minutes at a low rate keeps the file small; the limits count seconds, not frames.
    constexpr double fs = 8000.0, project = 11025.0;
    const testsig::StereoSignal bar = song(10.0, fs);
    const juce::File file = dir.getChildFile("long.wav");
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(file), fs, 2, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        const float* chans[] = {bar.left.data(), bar.right.data()};
        for (int i = 0; i < 120; ++i)
            writer->writeFromFloatArrays(chans, 2, static_cast<int>(bar.left.size()));
    }
    std::atomic<bool> abort{false};
    const ReferenceReadOutcome outcome = readReferenceSong(file, project, abort);
    ASSERT_EQ(outcome.status, ReferenceReadOutcome::Status::read);
    EXPECT_DOUBLE_EQ(outcome.measures.secs, 900.0);
    EXPECT_EQ(outcome.audio->frames, static_cast<int64_t>(600 * project));
    EXPECT_EQ(outcome.audio->samples.size(), static_cast<std::size_t>(1200 * project));
}

TEST_F(ReferenceFiles, ANewProjectRateGetsANewPlaybackCopy)
{
    const juce::File f = wav16("song.wav", 6.0);
    ProcessorRig rig;
    rig.prepare(48000.0);
    VeldraneProcessor& proc = rig.proc();
    proc.loadReference(f);
    ASSERT_EQ(waitForLoad(proc), RefState::loaded);
    const double lufs = storedAudio(proc)->lufs;
    ASSERT_EQ(storedAudio(proc)->frames, static_cast<int64_t>(6.0 * 48000.0));

    for (const double rate : {96000.0, 44100.0, 44100.2})
    {
        SCOPED_TRACE(rate);
        rig.prepare(rate);
        // From here on the copy at the old rate never plays: there is none until the new one.
        const auto now = storedAudio(proc);
        if (now != nullptr)
        {
            EXPECT_NEAR(now->sampleRate, rate, 0.5);
        }
        ASSERT_TRUE(waitUntil([&] { return proc.published.referencePlayable.load(); }));
        const auto copy = storedAudio(proc);
        ASSERT_NE(copy, nullptr);
        EXPECT_NEAR(copy->sampleRate, rate, 0.5);
        EXPECT_EQ(copy->frames, static_cast<int64_t>(6.0 * copy->sampleRate));
        EXPECT_NEAR(copy->lufs, copyLufs(*copy), 0.02); // each copy's own
        EXPECT_NEAR(copy->lufs, lufs, 0.5);
        EXPECT_EQ(proc.published.refState.load(), static_cast<int32_t>(RefState::loaded));
    }

    // A load that runs when the rate changes starts again at the new rate.
    proc.loadReference(f);
    rig.prepare(48000.0);
    ASSERT_EQ(waitForLoad(proc), RefState::loaded);
    EXPECT_EQ(storedAudio(proc)->sampleRate, 48000.0);
    EXPECT_EQ(storedAudio(proc)->frames, static_cast<int64_t>(6.0 * 48000.0));

    // An eject while a copy is being made leaves no audio behind.
    rig.prepare(96000.0);
    proc.clearReference();
    EXPECT_EQ(storedAudio(proc), nullptr);
    EXPECT_FALSE(proc.published.referencePlayable.load());
}

} // namespace vdr
