#pragma once
// What the fuzz targets and their replay share: the framework set up once for the process, with
// the calling thread as its message thread, as a host's UI thread is. It stays up until the
// process ends (libFuzzer leaves by exit, after the other statics are gone).

#include <juce_events/juce_events.h>

#include <cstddef>
#include <cstdint>

namespace vdr::fuzz
{
inline void initialiseJuce()
{
    static const juce::ScopedJuceInitialiser_GUI* const initialiser = new juce::ScopedJuceInitialiser_GUI;
    juce::ignoreUnused(initialiser);
}
} // namespace vdr::fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
