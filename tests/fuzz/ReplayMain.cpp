// A fuzz target without libFuzzer: every file given, or every file inside a folder given, goes
// through the target once. The main build replays the seed corpus this way, so the targets build
// and pass with every compiler; the fuzz build (scripts/test) links libFuzzer instead.

#include "FuzzSupport.h"

#include <cstdio>

int main(int argc, char** argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    int inputs = 0;
    for (int i = 1; i < argc; ++i)
    {
        const juce::File given = juce::File::getCurrentWorkingDirectory().getChildFile(argv[i]);
        juce::Array<juce::File> files;
        if (given.isDirectory())
            files = given.findChildFiles(juce::File::findFiles, false);
        else
            files.add(given);
        files.sort();
        for (const juce::File& file : files)
        {
            juce::MemoryBlock bytes;
            if (!file.loadFileAsData(bytes))
            {
                std::fprintf(stderr, "cannot read %s\n", file.getFullPathName().toRawUTF8());
                return 1;
            }
            LLVMFuzzerTestOneInput(static_cast<const uint8_t*>(bytes.getData()), bytes.getSize());
            ++inputs;
        }
    }
    std::printf("%d inputs replayed\n", inputs);
    return inputs > 0 ? 0 : 1;
}
