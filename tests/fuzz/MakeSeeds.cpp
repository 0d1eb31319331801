// Writes the fuzz targets' seed corpus into the folder given: FOLDER/state holds saved states
// (a fresh processor's, a real analysis's with its reference, older and hand-made ones),
// FOLDER/songfile short song files of every kind the door reads, written by the framework's
// writers and the command-line MP3 encoder. Made at build time, so no binary file is kept.

#include "VeldraneProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
using namespace vdr;

// Every seed song is written at this rate, and shortSong's length is derived from it: 44100 / 20 =
// 2205 frames.
constexpr double kRate = 44100.0;

bool write(const juce::File& file, const juce::MemoryBlock& bytes)
{
    // On failure the path is printed, so the caller can simply stop and return false.
    if (file.replaceWithData(bytes.getData(), bytes.getSize())) return true;
    std::fprintf(stderr, "cannot write %s\n", file.getFullPathName().toRawUTF8());
    return false;
}

juce::MemoryBlock stateOf(const juce::String& text)
{
    // If the text does not parse, the block stays empty; writeStates treats an empty block as a
    // seed that did not build.
    const std::unique_ptr<juce::XmlElement> xml = juce::parseXML(text);
    juce::MemoryBlock block;
    // Wraps the tree in the framework's binary XML form, the same bytes a saved state carries.
    if (xml != nullptr) juce::AudioProcessor::copyXmlToBinary(*xml, block);
    return block;
}

bool writeStates(const juce::File& folder)
{
    juce::MemoryBlock fresh;
    // A processor that has never been restored gives the default state.
    VeldraneProcessor().getStateInformation(fresh);
    const juce::String golden = juce::File(VDR_STATE_GOLDEN).loadFileAsString();
    const juce::MemoryBlock analysed = stateOf(golden);
    const juce::MemoryBlock older = stateOf(
        "<VELDRANE mode=\"master\" dark=\"1\"><PARAM id=\"target\" value=\"-10.0\"/>"
        "<RESULT subN=\"3\" subHz0=\"48\" subThr0=\"-20\" subHz1=\"61.5\" subThr1=\"-25.5\" subHz2=\"90\" "
        "subThr2=\"-30\" autoEq=\"1.5000 -2.0000\" spectrum=\"-3.0\"><INM valid=\"1\" spec=\"1 2 "
        "3\"/></RESULT>"
        "<REF name=\"&amp;&lt;&gt;&quot;&apos; &#233;&#xE9;&#31;\" valid=\"1\" lufs=\"-10\"/></VELDRANE>");
    // An empty block here means a parse or save went wrong, so no folder is half-filled with empty
    // seeds.
    if (fresh.isEmpty() || analysed.isEmpty() || older.isEmpty())
    {
        std::fprintf(stderr, "a seed state did not build\n");
        return false;
    }
    // The && chain stops at the first file that cannot be written.
    return write(folder.getChildFile("fresh"), fresh) && write(folder.getChildFile("analysed"), analysed) &&
           write(folder.getChildFile("older"), older);
}

// A twentieth of a second of two tones, one per channel, and a little noise.
juce::AudioBuffer<float> shortSong(int channels)
{
    juce::AudioBuffer<float> audio(channels, static_cast<int>(kRate / 20.0));
    // A fixed seed, so every build writes the same noise and the same seed files.
    juce::Random random(7);
    // Channel 0 advances 0.05 rad per sample, about 351 Hz at 44100; channel 1 advances twice as
    // fast. The peak stays under 0.5 + 0.025.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample(ch, i,
                            0.5f * static_cast<float>(std::sin(0.05 * (ch + 1) * i)) +
                                0.05f * (random.nextFloat() - 0.5f));
    return audio;
}

juce::MemoryBlock encoded(juce::AudioFormat& format, int channels, int bits, int quality = 0)
{
    const juce::AudioBuffer<float> audio = shortSong(channels);
    juce::MemoryBlock bytes;
    {
        // The stream appends into bytes. It is released to the writer only once createWriterFor
        // succeeds; otherwise the unique_ptr still deletes it.
        auto stream = std::make_unique<juce::MemoryOutputStream>(bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer(
            format.createWriterFor(stream.get(), kRate, static_cast<unsigned>(channels), bits, {}, quality));
        if (writer == nullptr) return {};
        stream.release();
        // The writer is destroyed at the end of this block, which finishes its output before bytes
        // is returned.
        writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    }
    return bytes;
}

bool writeSongs(const juce::File& folder)
{
    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    struct Song
    {
        const char* name;
        juce::MemoryBlock bytes;
    };
    const Song songs[] = {
        {"pcm16.wav", encoded(wav, 2, 16)},     {"pcm24.wav", encoded(wav, 2, 24)},
        {"float.wav", encoded(wav, 2, 32)},     {"mono8.wav", encoded(wav, 1, 8)},
        {"pcm16.aiff", encoded(aiff, 2, 16)},   {"pcm24.flac", encoded(flac, 2, 24)},
        {"vorbis.ogg", encoded(ogg, 2, 16, 5)},
    };
    // A format whose writer could not be made gives empty bytes, and that fails the whole run.
    for (const Song& song : songs)
        if (song.bytes.isEmpty() || !write(folder.getChildFile(song.name), song.bytes)) return false;

    // MP3 by the encoder the tests use; left out where it is not installed.
    const juce::File source = folder.getChildFile("pcm16.wav");
    const juce::File mp3 = folder.getChildFile("lame.mp3");
    const juce::String command =
        "lame --quiet -b 128 '" + source.getFullPathName() + "' '" + mp3.getFullPathName() + "' 2>/dev/null";
    // This reads pcm16.wav, which the loop above must already have written. A failed encode only
    // warns and is not an error.
    if (std::system(command.toRawUTF8()) != 0) std::fprintf(stderr, "no MP3 seed: lame did not run\n");
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        // Exit code 2 for wrong usage; 1 for any failure to build or write a seed.
        return 2;
    }
    // Needed for the framework's formats and for the processor that writeStates creates.
    const juce::ScopedJuceInitialiser_GUI initialiser;
    const juce::File root = juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]);
    const juce::File states = root.getChildFile("state"), songs = root.getChildFile("songfile");
    // createDirectory also succeeds when the folder already exists, so rerunning into the same
    // folder overwrites the seeds.
    if (!states.createDirectory() || !songs.createDirectory()) return 1;
    // If the states fail, the songs are never written.
    return writeStates(states) && writeSongs(songs) ? 0 : 1;
}
