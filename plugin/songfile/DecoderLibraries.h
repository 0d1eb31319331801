#pragma once
// FFmpeg's libraries, loaded when the first song file is opened rather than with the program:
// they and what they link take some 180 MB of address space, which a program that never reads a
// song (or a host that only scans the plug-in) should not pay, and which a process short of
// memory must be able to refuse with its own words.

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

#include <juce_core/juce_core.h>

namespace vdr
{

namespace songfile
{
#define VDR_DECODER_FUNCTIONS(X)                                                                             \
    X(av_dict_free)                                                                                          \
    X(av_dict_set_int)                                                                                       \
    X(av_find_input_format)                                                                                  \
    X(av_frame_alloc)                                                                                        \
    X(av_frame_free)                                                                                         \
    X(av_frame_unref)                                                                                        \
    X(av_log_set_level)                                                                                      \
    X(av_packet_alloc)                                                                                       \
    X(av_packet_free)                                                                                        \
    X(av_packet_unref)                                                                                       \
    X(av_read_frame)                                                                                         \
    X(av_rescale_q)                                                                                          \
    X(av_strerror)                                                                                           \
    X(avcodec_alloc_context3)                                                                                \
    X(avcodec_find_decoder)                                                                                  \
    X(avcodec_free_context)                                                                                  \
    X(avcodec_get_name)                                                                                      \
    X(avcodec_open2)                                                                                         \
    X(avcodec_parameters_to_context)                                                                         \
    X(avcodec_receive_frame)                                                                                 \
    X(avcodec_send_packet)                                                                                   \
    X(avformat_close_input)                                                                                  \
    X(avformat_open_input)                                                                                   \
    X(swr_alloc_set_opts2)                                                                                   \
    X(swr_convert)                                                                                           \
    X(swr_free)                                                                                              \
    X(swr_init)

struct DecoderLibraries
{
#define VDR_DECODER_POINTER(name) decltype(&::name) name = nullptr;
    VDR_DECODER_FUNCTIONS(VDR_DECODER_POINTER)
#undef VDR_DECODER_POINTER
};

// The libraries, loaded on the first call (again after a load that failed). Null when they
// cannot be loaded, with failure saying why; a load that fails for want of memory throws
// std::bad_alloc, as any allocation would.
const DecoderLibraries* decoderLibraries(juce::String& failure);
} // namespace songfile

} // namespace vdr
