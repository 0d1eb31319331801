#pragma once
// Song files as they come from outside, for the tests of the song-file reader through the
// command and through the plug-in: written by the framework's writers or the command-line MP3
// encoder, then rebuilt byte by byte (chunks added or claiming more than the file holds, Ogg
// streams chained, tags and zero bytes in front of MP3 frames, headers patched, files cut).

#include "MusicLike.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace vdr
{

namespace songfiles
{
inline juce::AudioBuffer<float> music(double seconds, double rate, int channels = 2)
{
    const testsig::StereoSignal s = testsig::musicLike(seconds, rate, testsig::punchyStyle());
    juce::AudioBuffer<float> audio(channels, static_cast<int>(s.left.size()));
    for (int ch = 0; ch < channels; ++ch)
        audio.copyFrom(ch, 0, (ch == 0 ? s.left : s.right).data(), audio.getNumSamples());
    return audio;
}

inline juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes;
}

inline void save(const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.replaceWithData(bytes.getData(), bytes.getSize());
}

// Written by the framework: "wav" (bits 32 is float), "aiff", "flac" or "ogg".
inline juce::MemoryBlock encoded(const char* kind, const juce::AudioBuffer<float>& audio, double rate,
                                 int bits = 16)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    juce::AudioFormat* format = std::strcmp(kind, "wav") == 0    ? static_cast<juce::AudioFormat*>(&wav)
                                : std::strcmp(kind, "aiff") == 0 ? static_cast<juce::AudioFormat*>(&aiff)
                                : std::strcmp(kind, "flac") == 0 ? static_cast<juce::AudioFormat*>(&flac)
                                                                 : static_cast<juce::AudioFormat*>(&ogg);
    juce::TemporaryFile temporary;
    {
        auto stream = std::make_unique<juce::FileOutputStream>(temporary.getFile());
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format->createWriterFor(stream.get(), rate, static_cast<unsigned>(audio.getNumChannels()),
                                    format == &ogg ? 16 : bits, {}, format == &ogg ? 5 : 0));
        if (writer == nullptr) return {};
        stream.release();
        writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    }
    return bytesOf(temporary.getFile());
}

// Encoded by lame with its options ("-b 192", "-V 2 -t"); empty when lame fails.
inline juce::MemoryBlock mp3(const juce::AudioBuffer<float>& audio, double rate, const juce::String& options)
{
    juce::TemporaryFile source(".wav"), target(".mp3");
    save(source.getFile(), encoded("wav", audio, rate, 16));
    const juce::String command = "lame --quiet " + options + " '" + source.getFile().getFullPathName() +
                                 "' '" + target.getFile().getFullPathName() + "'";
    if (std::system(command.toRawUTF8()) != 0) return {};
    return bytesOf(target.getFile());
}

inline juce::uint32 littleEndian32(const juce::MemoryBlock& b, std::size_t at)
{
    return juce::ByteOrder::littleEndianInt(static_cast<const char*>(b.getData()) + at);
}

inline void putLittleEndian32(juce::MemoryBlock& b, std::size_t at, juce::uint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void putBigEndian32(juce::MemoryBlock& b, std::size_t at, juce::uint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
}

// Where a chunk (or any four bytes) first appears; npos when nowhere.
inline std::size_t find(const juce::MemoryBlock& b, const char* text, std::size_t from = 0)
{
    const std::string all(static_cast<const char*>(b.getData()), b.getSize());
    return all.find(text, from);
}

// A chunk of payload bytes whose header claims claimedBytes, put at offset at of a WAV (sizes
// little-endian) or an AIFF (big-endian); the RIFF or FORM size follows.
inline juce::MemoryBlock withChunk(const juce::MemoryBlock& file, std::size_t at, const char* id,
                                   std::size_t payloadBytes, juce::uint32 claimedBytes, bool bigEndian)
{
    juce::MemoryBlock chunk(8 + payloadBytes, true);
    std::memcpy(chunk.getData(), id, 4);
    if (bigEndian)
        putBigEndian32(chunk, 4, claimedBytes);
    else
        putLittleEndian32(chunk, 4, claimedBytes);
    juce::MemoryBlock out;
    out.append(file.getData(), at);
    out.append(chunk.getData(), chunk.getSize());
    out.append(static_cast<const char*>(file.getData()) + at, file.getSize() - at);
    const auto outerSize = static_cast<juce::uint32>(out.getSize() - 8);
    if (bigEndian)
        putBigEndian32(out, 4, outerSize);
    else
        putLittleEndian32(out, 4, outerSize);
    return out;
}

inline juce::MemoryBlock cut(const juce::MemoryBlock& file, std::size_t missingBytes)
{
    return juce::MemoryBlock(file.getData(), file.getSize() - missingBytes);
}

inline juce::MemoryBlock joined(const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    juce::MemoryBlock out(a);
    out.append(b.getData(), b.getSize());
    return out;
}

// A WAV of 64-bit float samples (format 3), which the framework's writer does not make.
inline juce::MemoryBlock doubleWav(const juce::AudioBuffer<float>& audio, double rate)
{
    const auto channels = static_cast<juce::uint32>(audio.getNumChannels());
    const auto frames = static_cast<juce::uint32>(audio.getNumSamples());
    juce::MemoryOutputStream out;
    out.write("RIFF", 4);
    out.writeInt(static_cast<int>(36 + frames * channels * 8));
    out.write("WAVEfmt ", 8);
    out.writeInt(16);
    out.writeShort(3); // IEEE float
    out.writeShort(static_cast<short>(channels));
    out.writeInt(static_cast<int>(rate));
    out.writeInt(static_cast<int>(rate) * static_cast<int>(channels) * 8);
    out.writeShort(static_cast<short>(channels * 8));
    out.writeShort(64);
    out.write("data", 4);
    out.writeInt(static_cast<int>(frames * channels * 8));
    for (juce::uint32 i = 0; i < frames; ++i)
        for (juce::uint32 ch = 0; ch < channels; ++ch)
            out.writeDouble(audio.getSample(static_cast<int>(ch), static_cast<int>(i)));
    return out.getMemoryBlock();
}

// An ID3v2 tag of one title frame and padding inside the tag (a v2.4 one may end in a footer).
inline juce::MemoryBlock id3Tag(int version, bool footer, std::size_t padding = 0)
{
    juce::MemoryOutputStream body;
    body.write("TIT2", 4);
    body.writeIntBigEndian(6);
    body.writeShort(0);
    body.write("\x03song\x00", 6);
    for (std::size_t i = 0; i < padding; ++i)
        body.writeByte(0);
    const auto size = static_cast<juce::uint32>(body.getDataSize());
    const auto header = [&](const char* id)
    {
        juce::MemoryOutputStream h;
        h.write(id, 3);
        h.writeByte(static_cast<char>(version));
        h.writeByte(0);
        h.writeByte(footer ? 0x10 : 0);
        for (int shift = 21; shift >= 0; shift -= 7)
            h.writeByte(static_cast<char>((size >> shift) & 0x7F)); // sync-safe
        return h.getMemoryBlock();
    };
    juce::MemoryBlock tag = header("ID3");
    tag.append(body.getData(), body.getDataSize());
    if (footer) tag.append(header("3DI").getData(), 10);
    return tag;
}

// The frame count of an MP3's Xing or Info header replaced; false without one that counts.
inline bool patchXingFrames(juce::MemoryBlock& file, juce::uint32 frames)
{
    std::size_t tag = find(file, "Xing");
    if (tag == std::string::npos || tag > 64) tag = find(file, "Info");
    if (tag == std::string::npos || tag > 64) return false;
    const juce::uint32 flags =
        juce::ByteOrder::bigEndianInt(static_cast<const char*>(file.getData()) + tag + 4);
    if ((flags & 1) == 0) return false;
    putBigEndian32(file, tag + 8, frames);
    return true;
}

inline juce::uint32 xingFrames(const juce::MemoryBlock& file)
{
    std::size_t tag = find(file, "Xing");
    if (tag == std::string::npos || tag > 64) tag = find(file, "Info");
    return juce::ByteOrder::bigEndianInt(static_cast<const char*>(file.getData()) + tag + 8);
}

// An AIFF-C file of the same samples: the form type AIFC and an uncompressed ("NONE") COMM.
inline juce::MemoryBlock aifcOf(const juce::MemoryBlock& aiff)
{
    const std::size_t comm = find(aiff, "COMM");
    const juce::uint32 commBytes =
        juce::ByteOrder::bigEndianInt(static_cast<const char*>(aiff.getData()) + comm + 4);
    juce::MemoryBlock out;
    out.append(aiff.getData(), comm);
    juce::MemoryBlock common(static_cast<const char*>(aiff.getData()) + comm, 8 + commBytes);
    common.append("NONE\x0enot compressed\x00", 20);
    putBigEndian32(common, 4, commBytes + 20);
    out.append(common.getData(), common.getSize());
    const std::size_t rest = comm + 8 + commBytes;
    out.append(static_cast<const char*>(aiff.getData()) + rest, aiff.getSize() - rest);
    std::memcpy(static_cast<char*>(out.getData()) + 8, "AIFC", 4);
    putBigEndian32(out, 4, static_cast<juce::uint32>(out.getSize() - 8));
    return out;
}

constexpr double kRate = 48000.0;
constexpr double kSeconds = 6.0; // each song's length

inline juce::MemoryBlock zeros(std::size_t count)
{
    return juce::MemoryBlock(count, true);
}

inline juce::MemoryBlock lameMp3(const juce::String& options)
{
    return mp3(music(kSeconds, kRate), kRate, options);
}

// The Xing header's frame count halved, or 0; empty without one.
inline juce::MemoryBlock withXingFrames(juce::MemoryBlock file, bool halved)
{
    const juce::uint32 stated = xingFrames(file);
    if (!patchXingFrames(file, halved ? stated / 2 : 0)) return {};
    return file;
}

// Encoded by the ffmpeg command with its options ("-c:a aac"), as a file of the extension
// (".m4a"); empty when ffmpeg fails.
inline juce::MemoryBlock byFfmpeg(const juce::AudioBuffer<float>& audio, double rate,
                                  const juce::String& options, const char* extension)
{
    juce::TemporaryFile source(".wav"), target(extension);
    save(source.getFile(), encoded("wav", audio, rate, 16));
    const juce::String command = "ffmpeg -nostdin -loglevel error -y -i '" +
                                 source.getFile().getFullPathName() + "' " + options + " '" +
                                 target.getFile().getFullPathName() + "'";
    if (std::system(command.toRawUTF8()) != 0) return {};
    return bytesOf(target.getFile());
}

// A WAV of 32-bit float samples, written as they are.
inline juce::MemoryBlock floatWav(const juce::AudioBuffer<float>& audio, double rate)
{
    const auto channels = static_cast<juce::uint32>(audio.getNumChannels());
    const auto frames = static_cast<juce::uint32>(audio.getNumSamples());
    juce::MemoryOutputStream out;
    out.write("RIFF", 4);
    out.writeInt(static_cast<int>(36 + frames * channels * 4));
    out.write("WAVEfmt ", 8);
    out.writeInt(16);
    out.writeShort(3); // IEEE float
    out.writeShort(static_cast<short>(channels));
    out.writeInt(static_cast<int>(rate));
    out.writeInt(static_cast<int>(rate) * static_cast<int>(channels) * 4);
    out.writeShort(static_cast<short>(channels * 4));
    out.writeShort(32);
    out.write("data", 4);
    out.writeInt(static_cast<int>(frames * channels * 4));
    for (juce::uint32 i = 0; i < frames; ++i)
        for (juce::uint32 ch = 0; ch < channels; ++ch)
            out.writeFloat(audio.getSample(static_cast<int>(ch), static_cast<int>(i)));
    return out.getMemoryBlock();
}

inline void putLittleEndian16(juce::MemoryBlock& b, std::size_t at, int v)
{
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// The FLAC stream's STREAMINFO total of samples times a factor.
inline juce::MemoryBlock withFlacTotal(juce::MemoryBlock file, double factor)
{
    auto* b = static_cast<unsigned char*>(file.getData());
    // After "fLaC", the block header, block sizes (4 bytes), frame sizes (6), rate, channels and
    // bits (28 bits): 36 bits of total.
    uint64_t total = static_cast<uint64_t>(b[21] & 0x0F) << 32 | static_cast<uint64_t>(b[22]) << 24 |
                     static_cast<uint64_t>(b[23]) << 16 | static_cast<uint64_t>(b[24]) << 8 | b[25];
    total = static_cast<uint64_t>(static_cast<double>(total) * factor);
    b[21] = static_cast<unsigned char>((b[21] & 0xF0) | ((total >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i)
        b[22 + i] = static_cast<unsigned char>((total >> (24 - 8 * i)) & 0xFF);
    return file;
}

// The Ogg stream without one of its pages in the middle.
inline juce::MemoryBlock withoutAnOggPage(const juce::MemoryBlock& file)
{
    std::size_t page = 0;
    for (int i = 0; i < 20; ++i)
        page = find(file, "OggS", page + 1);
    const std::size_t next = find(file, "OggS", page + 1);
    if (page == std::string::npos || next == std::string::npos) return {};
    juce::MemoryBlock out(file.getData(), page);
    out.append(static_cast<const char*>(file.getData()) + next, file.getSize() - next);
    return out;
}

// The kinds read besides WAV, AIFF, FLAC, Ogg Vorbis and MP3, as ffmpeg makes them, each a song
// of kSeconds at kRate.
struct OtherKind
{
    const char* name;
    const char* fileName;
    const char* options; // ffmpeg's
};

inline std::ostream& operator<<(std::ostream& out, const OtherKind& k)
{
    return out << k.name;
}

inline std::vector<OtherKind> otherKinds()
{
    return {{"M4aAac", "song.m4a", "-c:a aac -b:a 192k"},    {"M4aAlac", "song.m4a", "-c:a alac"},
            {"Caf", "song.caf", "-c:a pcm_s16le"},           {"CafAlac", "song.caf", "-c:a alac"},
            {"Opus", "song.opus", "-c:a libopus -b:a 128k"}, {"FlacInOgg", "song.ogg", "-c:a flac"}};
}

inline juce::MemoryBlock otherKind(const OtherKind& kind)
{
    const juce::String extension =
        juce::String(".") + juce::File(kind.fileName).getFileExtension().substring(1);
    return byFfmpeg(music(kSeconds, kRate), kRate, kind.options, extension.toRawUTF8());
}

// A file no song should come in through, and part of the line the reader refuses it with.
struct HostileSongFile
{
    const char* name;
    const char* fileName;
    std::function<juce::MemoryBlock()> make;
    const char* message;
};

inline std::ostream& operator<<(std::ostream& out, const HostileSongFile& f)
{
    return out << f.name;
}

inline std::vector<HostileSongFile> hostileSongFiles()
{
    const auto wav = [] { return encoded("wav", music(kSeconds, kRate), kRate); };
    const auto aiff = [] { return encoded("aiff", music(kSeconds, kRate), kRate); };
    const auto ogg = [](double rate, int channels)
    { return encoded("ogg", music(kSeconds, rate, channels), rate); };
    constexpr std::size_t kLargeChunk = 2 << 20, kCutBytes = 1 << 20; // a 2 MB chunk, the last 1 MB cut
    return {
        {"RandomBytes", "song.mp3",
         []
         {
             std::mt19937 random(11);
             juce::MemoryBlock bytes(1 << 16);
             for (std::size_t i = 0; i < bytes.getSize(); ++i)
                 bytes[i] = static_cast<char>(random());
             return bytes;
         },
         "song.mp3 is not an audio file this command reads (WAV, AIFF, FLAC, Ogg, MP3, M4A or CAF)"},
        {"DoubleFloatWav", "song.wav", [] { return doubleWav(music(kSeconds, kRate), kRate); },
         "song.wav has 64-bit samples; WAV and AIFF files are read with 8, 16, 24 or 32-bit samples only"},
        // The framework's WAV reader allocates what a metadata chunk claims.
        {"BextClaimsTwoGigabytes", "song.wav",
         [=] { return withChunk(wav(), 12, "bext", 602, 0x80000000u, false); },
         "song.wav is damaged: its \"bext\" chunk at byte 12 claims 2147483648 bytes, more than the file "
         "holds"},
        {"CueClaimsMoreThanTheFileHolds", "song.wav",
         [=]
         {
             const juce::MemoryBlock w = wav();
             return withChunk(w, w.getSize(), "cue ", 28, 4000000u, false);
         },
         "song.wav is damaged: its \"cue \" chunk at byte 1152104 claims 4000000 bytes, more than the file "
         "holds"},
        {"SmplClaimsMoreThanTheFileHolds", "song.wav",
         [=]
         {
             const juce::MemoryBlock w = wav();
             return withChunk(w, find(w, "data"), "smpl", 60, 0x7FFFFFF0u, false);
         },
         "song.wav is damaged: its \"smpl\" chunk at byte 96 claims 2147483632 bytes, more than the file "
         "holds"},
        {"AiffCutWithAChunkBeforeItsSamples", "song.aiff",
         [=]
         {
             const juce::MemoryBlock a = aiff();
             return cut(withChunk(a, find(a, "SSND"), "APPL", kLargeChunk, kLargeChunk, true), kCutBytes);
         },
         "song.aiff is cut short: its header gives 6.0 s, the file holds 0.5 s"},
        {"AiffFortyBytesShortWithAChunkBeforeItsSamples", "song.aiff",
         [=]
         {
             const juce::MemoryBlock a = aiff();
             return cut(withChunk(a, find(a, "SSND"), "APPL", kLargeChunk, kLargeChunk, true), 40);
         },
         "song.aiff is cut short"},
        {"WavCutWithAChunkBeforeItsSamples", "song.wav",
         [=]
         {
             const juce::MemoryBlock w = wav();
             return cut(withChunk(w, find(w, "data"), "LIST", kLargeChunk, kLargeChunk, false), kCutBytes);
         },
         "song.wav is cut short: its header gives 6.0 s, the file holds 0.5 s"},
        {"ChainedOggOfStereoThenMono", "song.ogg", [=] { return joined(ogg(kRate, 2), ogg(kRate, 1)); },
         "song.ogg is a chained Ogg stream whose links differ (48 kHz stereo, then 48 kHz mono at link 2); "
         "only "
         "links of one rate and channel count are read"},
        {"ChainedOggOfOneFileTwice", "song.ogg",
         [=]
         {
             const juce::MemoryBlock link = ogg(kRate, 2);
             return joined(link, link);
         },
         "song.ogg is a chained Ogg stream of 2 links; only a stream of one link is read"},
        // Each link written on its own has a serial number of its own.
        {"ChainedOggOfTwoLinks", "song.ogg", [=] { return joined(ogg(kRate, 2), ogg(kRate, 2)); },
         "song.ogg is a chained Ogg stream of 2 links; only a stream of one link is read"},
        // A Xing header whose frame count is not the stream's states another length than the song's.
        {"VbrMp3WhoseXingCountIsHalved", "song.mp3", [] { return withXingFrames(lameMp3("-V 2"), true); },
         "song.mp3 holds more than its header gives: its header gives 3.0 s, the file holds 6.0 s"},
        {"VbrMp3WhoseXingCountIsZero", "song.mp3", [] { return withXingFrames(lameMp3("-V 2"), false); },
         "song.mp3 holds more than its header gives: its header gives 0.0 s, the file holds 6.0 s"},
        {"ChainedOggOfTwoRates", "song.ogg", [=] { return joined(ogg(44100.0, 2), ogg(kRate, 2)); },
         "song.ogg is a chained Ogg stream whose links differ (44.1 kHz stereo, then 48 kHz stereo at link "
         "2)"},
        // Zero bytes between the tag and the first frame: the walk must start at the frame.
        {"Mp3CutInHalfWithZerosAfterItsTag", "song.mp3",
         []
         {
             const juce::MemoryBlock whole =
                 joined(joined(id3Tag(3, false), zeros(2048)), mp3(music(kSeconds, kRate), kRate, "-b 192"));
             return cut(whole, whole.getSize() / 2);
         },
         "song.mp3 is cut short"},
        // A format tag that is not samples (Ogg Vorbis's): no decoder is handed what follows.
        {"WavWithAnOggFormatTag", "song.wav",
         [=]
         {
             juce::MemoryBlock w = wav();
             putLittleEndian16(w, find(w, "fmt ") + 8, 0x674F);
             return w;
         },
         "song.wav holds samples coded as format 0x674F; WAV files are read with integer or floating-point "
         "samples only"},
        // Refused at once, before any decoder is asked for thousands of channels.
        {"WavOfTwoThousandChannels", "song.wav",
         [=]
         {
             juce::MemoryBlock w = wav();
             const std::size_t fmt = find(w, "fmt ") + 8;
             putLittleEndian16(w, fmt + 2, 2000);
             putLittleEndian16(w, fmt + 12, 4000);
             return w;
         },
         "song.wav has 2000 channels; only mono and stereo files can be mastered"},
        // A demuxer reads metadata chunks into memory whole.
        {"WavWithAListChunkOf20Megabytes", "song.wav",
         [=] { return withChunk(wav(), 12, "LIST", 20 << 20, 20 << 20, false); },
         "song.wav has a \"LIST\" chunk of 20971520 bytes at byte 12; chunks besides the samples are read up "
         "to "
         "16 MB"},
        {"FloatLabelledSixteenBitWav", "song.wav",
         [=]
         {
             juce::MemoryBlock w = wav();
             putLittleEndian16(w, find(w, "fmt ") + 8, 3);
             return w;
         },
         "song.wav says its samples are floating point of 16 bits"},
        {"AiffWithoutItsSamples", "song.aiff",
         [=]
         {
             const juce::MemoryBlock a = aiff();
             const std::size_t ssnd = find(a, "SSND");
             juce::MemoryBlock out(a.getData(), ssnd);
             putBigEndian32(out, 4, static_cast<juce::uint32>(out.getSize() - 8));
             return out;
         },
         "song.aiff holds no samples: it has no \"SSND\" chunk"},
        {"FloatWavAt20dBFS", "song.wav",
         []
         {
             // A tone at half the rate: no offset to take off.
             juce::AudioBuffer<float> audio(2, static_cast<int>(kSeconds * kRate));
             for (int i = 0; i < audio.getNumSamples(); ++i)
                 for (int ch = 0; ch < 2; ++ch)
                     audio.setSample(ch, i, i % 2 == 0 ? 10.0f : -10.0f);
             return floatWav(audio, kRate);
         },
         "song.wav peaks at 20.0 dBFS, above the 12.0 dBFS the recording holds"},
        {"FloatWavWithAnInfinity", "song.wav",
         []
         {
             juce::AudioBuffer<float> audio = music(kSeconds, kRate);
             audio.setSample(0, 96000, INFINITY);
             return floatWav(audio, kRate);
         },
         "song.wav holds samples that are not numbers (infinite or NaN), the first at 2.0 s"},
        {"FlacStatingHalfItsLength", "song.flac",
         [] { return withFlacTotal(encoded("flac", music(kSeconds, kRate), kRate), 0.5); },
         "song.flac holds more than its header gives: its header gives 3.0 s, the file holds 6.0 s"},
        {"FlacStatingTwiceItsLength", "song.flac",
         [] { return withFlacTotal(encoded("flac", music(kSeconds, kRate), kRate), 2.0); },
         "song.flac is cut short: its header gives 12.0 s, the file holds 6.0 s"},
        // A reader that believed the header would hold 29 minutes at 192 kHz (2.7 GB) before it
        // found out, more than the memory limit lets it.
        {"FlacAt192kHzStating29Minutes", "song.flac",
         []
         {
             const juce::MemoryBlock f = encoded("flac", music(kSeconds, 192000.0), 192000.0);
             return withFlacTotal(f, 29.0 * 60.0 / kSeconds);
         },
         "song.flac is cut short: its header gives 1740.0 s, the file holds 6.0 s"},
        {"OggWithAPageMissing", "song.ogg", [=] { return withoutAnOggPage(ogg(kRate, 2)); },
         "song.ogg is damaged at"},
        // Frames of another rate, or of two channels after one, after the first song's.
        {"Mp3WhoseRateChanges", "song.mp3",
         []
         {
             return joined(mp3(music(3.0, 44100.0), 44100.0, "-b 192 -t"),
                           mp3(music(3.0, kRate), kRate, "-b 192 -t"));
         },
         "song.mp3 changes from 44.1 kHz stereo to 48 kHz stereo at"},
        {"Mp3FromMonoToStereo", "song.mp3",
         []
         {
             return joined(mp3(music(3.0, kRate, 1), kRate, "-b 128 -t -m m"),
                           mp3(music(3.0, kRate), kRate, "-b 192 -t"));
         },
         "song.mp3 changes from 48 kHz mono to 48 kHz stereo at"},
        // Its index at the front, the samples it indexes cut off.
        {"M4aCutInHalf", "song.m4a",
         []
         {
             const juce::MemoryBlock whole =
                 byFfmpeg(music(kSeconds, kRate), kRate, "-c:a aac -movflags +faststart", ".m4a");
             return whole.getSize() == 0 ? whole : cut(whole, whole.getSize() / 2);
         },
         "song.m4a is cut short: its header gives 6.0 s, the file holds"},
        {"OpusCutInHalf", "song.opus",
         []
         {
             const juce::MemoryBlock whole = byFfmpeg(music(kSeconds, kRate), kRate, "-c:a libopus", ".opus");
             return whole.getSize() == 0 ? whole : cut(whole, whole.getSize() / 2);
         },
         "song.opus is cut short"},
    };
}
} // namespace songfiles

} // namespace vdr
