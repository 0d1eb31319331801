// The state door as a host drives it: the input's bytes restored into a fresh processor, whose
// save then restores into another, which must save the same bytes again (what a restore keeps is
// written so that it reads back as itself).

#include "FuzzSupport.h"
#include "VeldraneProcessor.h"

#include <cstdio>
#include <cstdlib>
#include <limits>

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    vdr::fuzz::initialiseJuce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > static_cast<size_t>(std::numeric_limits<int>::max())) return 0;
    juce::MemoryBlock saved;
    {
        vdr::VeldraneProcessor first;
        first.setStateInformation(data, static_cast<int>(size));
        first.getStateInformation(saved);
    }
    juce::MemoryBlock again;
    {
        vdr::VeldraneProcessor second;
        second.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        second.getStateInformation(again);
    }
    if (saved != again)
    {
        std::fprintf(stderr, "a restored state saves other bytes once restored again:\n%s\n%s\n",
                     saved.toString().toRawUTF8(), again.toString().toRawUTF8());
        std::abort();
    }
    return 0;
}
