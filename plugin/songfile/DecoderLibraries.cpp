#include "DecoderLibraries.h"

#include <dlfcn.h>

#include <mutex>
#include <new>

namespace vdr
{

namespace songfile
{
namespace
{
// The libraries the headers were built against, by their major versions.
const char* const kLibraries[] = {
    "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." AV_STRINGIFY(LIBSWRESAMPLE_VERSION_MAJOR),
    "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR),
};

std::mutex loading;
DecoderLibraries loaded;
bool ready = false;

// The loader says why a library did not load only in words: mapping its segments fails when
// the address space is used up.
bool forWantOfMemory(const char* why)
{
    const juce::String text(why != nullptr ? why : "");
    return text.contains("failed to map segment") || text.contains("Cannot allocate memory");
}
} // namespace

const DecoderLibraries* decoderLibraries(juce::String& failure)
{
    const std::lock_guard<std::mutex> hold(loading);
    if (ready) return &loaded;
    void* handles[4] = {};
    for (std::size_t i = 0; i < 4; ++i)
    {
        handles[i] = ::dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL);
        if (handles[i] != nullptr) continue;
        const char* why = ::dlerror();
        const bool memory = forWantOfMemory(why);
        const juce::String text(why != nullptr ? why : kLibraries[i]);
        for (std::size_t j = 0; j < i; ++j)
            ::dlclose(handles[j]);
        if (memory) throw std::bad_alloc();
        failure = "the decoder's libraries cannot be loaded (" + text + ")";
        return nullptr;
    }
    DecoderLibraries api;
    bool complete = true;
    const auto find = [&](const char* name) -> void*
    {
        for (void* handle : handles)
            if (void* symbol = ::dlsym(handle, name)) return symbol;
        complete = false;
        return nullptr;
    };
#define VDR_DECODER_FIND(name) api.name = reinterpret_cast<decltype(api.name)>(find(#name));
    VDR_DECODER_FUNCTIONS(VDR_DECODER_FIND)
#undef VDR_DECODER_FIND
    if (!complete)
    {
        failure = "the decoder's libraries lack a function this build calls";
        return nullptr;
    }
    // What is wrong with a file is the door's one line; the libraries' own log would add theirs
    // to the command's output or the host's.
    api.av_log_set_level(AV_LOG_QUIET);
    loaded = api;
    ready = true;
    return &loaded;
}
} // namespace songfile

} // namespace vdr
