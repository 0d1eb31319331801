// The offline command's time and memory on a long generated song: writes a hot song of the given
// length (default 30 minutes) at 48 kHz, masters it with vdr-master --stats at -9 LUFS, and prints
// the command's figures: the wall time of each phase, the peak resident memory, and the passes it
// took with the wall time against one analysis. bench/tools/master_real_songs.sh does the same on
// real songs at five target/ceiling pairs.
//
//   bench_master_command [SECONDS] [extra vdr-master options]

#include "GeneratedMusic.h"
#include "MasterOutput.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>

namespace vdr
{

namespace
{
constexpr double kRate = 48000.0; // Hz
constexpr double kDefaultSeconds = 1800.0;
constexpr float kSongGain = 0.5f; // the hot style passes full scale; the file holds it below

std::string quoted(const std::string& s)
{
    return "'" + s + "'";
}
} // namespace

} // namespace vdr

int main(int argc, char** argv)
{
    using namespace vdr;
    const double seconds = argc > 1 ? std::atof(argv[1]) : kDefaultSeconds;
    std::string extra;
    for (int i = 2; i < argc; ++i)
        extra += " " + quoted(argv[i]);

    char folderTemplate[] = "/tmp/vdr-bench-master-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) return 1;
    const std::filesystem::path folder = folderTemplate;
    const std::string song = (folder / "song.wav").string();
    const std::string master = (folder / "master.wav").string();

    std::cout << "Generating " << seconds << " s of a hot song ..." << std::endl;
    songgen::StereoSignal s = songgen::musicLike(seconds, kRate, songgen::hotStyle());
    for (std::size_t i = 0; i < s.left.size(); ++i)
    {
        s.left[i] *= kSongGain;
        s.right[i] *= kSongGain;
    }
    {
        vdrmaster::MasterOutput out;
        std::string error;
        const bool written =
            out.open(song, error) && out.start(kRate, s.left.size(), error) &&
            out.write(s.left.data(), s.right.data(), static_cast<int>(s.left.size()), error) &&
            out.commit(error);
        if (!written)
        {
            std::cerr << "cannot write the song: " << error << "\n";
            return 1;
        }
    }
    s = songgen::StereoSignal(); // the command's memory is measured alone

    const std::string command = quoted(VDR_MASTER_COMMAND) + " " + quoted(song) + " -o " + quoted(master) +
                                " --target -9 --quiet --stats" + extra;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return 1;
    double wall = 0.0, firstAnalysis = 0.0;
    int passes = 0;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr)
    {
        std::cout << line;
        std::sscanf(line, "Wall time: %lf", &wall);
        std::sscanf(line, "Passes: %d (the first analysis took %lf", &passes, &firstAnalysis);
    }
    const int status = pclose(pipe);
    std::filesystem::remove_all(folder);
    if (passes > 0 && firstAnalysis > 0.0)
        std::cout << "Passes: " << passes << ", wall time " << wall / firstAnalysis << " times one analysis"
                  << std::endl;
    return status == 0 ? 0 : 1;
}
