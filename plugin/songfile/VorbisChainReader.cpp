/*
 * Decodes an Ogg Vorbis file through libvorbisfile as a framework reader. The constructor takes
 * the rate and channel count from the first link and the length from the whole chain. readSamples
 * seeks only when a request does not follow the last one, then copies decoded floats until the
 * request is filled. The link queries let a caller compare links before reading.
 */
#include "VorbisChainReader.h"

#include <algorithm>
#include <cstring>

namespace vdr
{

namespace songfile
{
VorbisChainReader::VorbisChainReader(const std::string& path)
    : juce::AudioFormatReader(nullptr, "Ogg-Vorbis file")
{
    // ov_fopen returns 0 on success; isOpen gates the destructor's ov_clear and every read.
    isOpen = ov_fopen(path.c_str(), &file) == 0;
    if (!isOpen) return;
    const vorbis_info* info = ov_info(&file, 0);
    // Link -1 asks for the whole chain's length, every link summed; without info or samples the
    // reader keeps zero length and rate.
    const ogg_int64_t total = ov_pcm_total(&file, -1);
    if (info == nullptr || total <= 0) return;
    sampleRate = static_cast<double>(info->rate);
    numChannels = static_cast<unsigned int>(std::max(0, info->channels));
    lengthInSamples = total;
    bitsPerSample = 32;
    usesFloatingPointData = true;
}

VorbisChainReader::~VorbisChainReader()
{
    if (isOpen) ov_clear(&file);
}

int VorbisChainReader::links() const
{
    return isOpen ? static_cast<int>(ov_streams(&file)) : 0;
}

double VorbisChainReader::linkRate(int link) const
{
    const vorbis_info* info = ov_info(&file, link);
    return info != nullptr ? static_cast<double>(info->rate) : 0.0;
}

int VorbisChainReader::linkChannels(int link) const
{
    const vorbis_info* info = ov_info(&file, link);
    return info != nullptr ? info->channels : 0;
}

bool VorbisChainReader::readSamples(int* const* destChannels, int numDestChannels,
                                    int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                                    int numSamples)
{
    clearSamplesBeyondAvailableLength(destChannels, numDestChannels, startOffsetInDestBuffer,
                                      startSampleInFile, numSamples, lengthInSamples);
    if (numSamples <= 0) return true;
    if (!isOpen) return false;
    // Sequential reads skip the seek, since position tracks where libvorbisfile will decode next.
    if (startSampleInFile != position)
    {
        if (ov_pcm_seek(&file, startSampleInFile) != 0) return false;
        position = startSampleInFile;
    }
    while (numSamples > 0)
    {
        float** pcm = nullptr;
        int link = 0;
        // It may return fewer frames than asked, so the loop repeats until numSamples is spent.
        const long got = ov_read_float(&file, &pcm, numSamples, &link);
        // A hole or a read error is a damaged stream, the end one that is shorter than it said.
        if (got <= 0) return false;
        // Every link has the first one's channel count: the door refuses a chain that does not.
        if (linkChannels(link) != static_cast<int>(numChannels)) return false;
        const int n = static_cast<int>(got);
        for (int ch = 0; ch < numDestChannels; ++ch)
        {
            if (destChannels[ch] == nullptr) continue;
            // The buffers are typed int but hold floats, as usesFloatingPointData tells the
            // caller.
            float* out = reinterpret_cast<float*>(destChannels[ch]) + startOffsetInDestBuffer;
            // A destination channel beyond the file's takes the last source channel: a mono file
            // fills both stereo outputs.
            std::memcpy(out, pcm[std::min(ch, static_cast<int>(numChannels) - 1)],
                        static_cast<std::size_t>(n) * sizeof(float));
        }
        startOffsetInDestBuffer += n;
        numSamples -= n;
        position += n;
    }
    return true;
}
} // namespace songfile

} // namespace vdr
