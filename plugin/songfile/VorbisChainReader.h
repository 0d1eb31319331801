#pragma once
// An Ogg Vorbis stream decoded through libvorbisfile, every link of a chained stream in turn
// (the framework's reader keeps the first link's channel count for all of them). The links'
// rates and channel counts are the caller's to compare before any read.

#include <juce_audio_formats/juce_audio_formats.h>

#include <vorbis/vorbisfile.h>

#include <string>

namespace vdr
{

namespace songfile
{
class VorbisChainReader : public juce::AudioFormatReader
{
  public:
    // opened() says whether the file is an Ogg Vorbis stream libvorbisfile can read.
    explicit VorbisChainReader(const std::string& path);
    ~VorbisChainReader() override;

    bool opened() const { return isOpen; }
    int links() const;
    // A link's rate (Hz) and channel count.
    double linkRate(int link) const;
    int linkChannels(int link) const;

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                     juce::int64 startSampleInFile, int numSamples) override;

  private:
    mutable OggVorbis_File file{};
    bool isOpen = false;
    juce::int64 position = 0; // the next frame libvorbisfile decodes

    JUCE_DECLARE_NON_COPYABLE(VorbisChainReader)
};
} // namespace songfile

} // namespace vdr
