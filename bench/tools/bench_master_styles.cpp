// The command's two promises on five generated songs of different styles at five target/ceiling
// pairs (run by hand): writes each song, masters it with vdr-master --stats and measures the
// written master itself, with libebur128 (loudness, 4x true peak) and with a long-sinc
// reconstruction at 64 points per sample. One line per master: the exit status, the passes, the
// true peak by libebur128, by the command's own 8x reading and by the 64x reconstruction, the
// loudness, and the wall time against one analysis.
//
//   bench_master_styles [SECONDS [VDR_MASTER]]     (CPUS: the cores for taskset -c, default 2)

#include "GeneratedMusic.h"
#include "MasterOutput.h"
#include "Signals.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace vdr
{

namespace
{
constexpr double kRate = 48000.0; // Hz
constexpr double kDefaultSeconds = 30.0;
// The 64x points are computed around the samples within this far of the master's sample peak
// (dB): a limited master's true peak lies next to its loudest samples.
constexpr double kCandidateDb = 6.0;

struct StyledSong
{
    const char* name;
    songgen::MusicStyle style;
    float gain; // the file's scale
};

std::vector<StyledSong> songs()
{
    songgen::MusicStyle sparse; // bass and kick, little on top, narrow
    sparse.drums = 0.9;
    sparse.bass = 0.9;
    sparse.chords = 0.15;
    sparse.noise = 0.01;
    sparse.width = 0.2;
    sparse.bpm = 84.0;
    sparse.gain = 0.15;
    sparse.seed = 51;
    return {{"punchy", songgen::punchyStyle(), 1.0f},
            {"dense", songgen::denseStyle(), 1.0f},
            {"hot", songgen::hotStyle(), 0.5f},
            {"bright", songgen::brightStyle(), 1.0f},
            {"sparse", sparse, 1.0f}};
}

std::string quoted(const std::string& s)
{
    return "'" + s + "'";
}

bool writeSong(const std::string& path, const songgen::StereoSignal& s)
{
    vdrmaster::MasterOutput out;
    std::string error;
    return out.open(path, error) && out.start(kRate, s.left.size(), error) &&
           out.write(s.left.data(), s.right.data(), static_cast<int>(s.left.size()), error) &&
           out.commit(error);
}

// The command's own output: 24-bit stereo PCM, its data chunk after fmt.
bool readMaster(const std::string& path, std::vector<double>& left, std::vector<double>& right)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto u32 = [&](std::size_t at)
    {
        return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
               static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
    };
    std::size_t at = 12;
    while (at + 8 <= bytes.size() && std::string(bytes.begin() + at, bytes.begin() + at + 4) != "data")
        at += 8 + u32(at + 4);
    if (at + 8 > bytes.size()) return false;
    at += 8;
    const std::size_t frames = (bytes.size() - at) / 6;
    left.resize(frames);
    right.resize(frames);
    for (std::size_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            const std::size_t b = at + 6 * i + 3 * static_cast<std::size_t>(ch);
            int32_t code = static_cast<int32_t>(bytes[b] | bytes[b + 1] << 8 | bytes[b + 2] << 16);
            if (code & 0x800000) code -= 0x1000000;
            (ch == 0 ? left : right)[i] = code / 8388608.0;
        }
    return frames > 0;
}

struct Measured
{
    double lufs = -200.0, truePeak4x = -200.0, truePeak64x = -200.0;
};

double peakOf(const std::vector<double>& x)
{
    double p = 0.0;
    for (const double v : x)
        p = std::max(p, std::fabs(v));
    return p;
}

// The 64x peak of one channel around its loudest samples, the signal silent on either side.
double longSincPeak(const testsig::LongSincPeak& reconstruction, const std::vector<double>& x, double gate)
{
    constexpr std::size_t kPad = 80;
    std::vector<double> padded(kPad, 0.0);
    padded.insert(padded.end(), x.begin(), x.end());
    padded.insert(padded.end(), kPad, 0.0);
    double peak = 0.0;
    for (std::size_t n = kPad - 2; n + kPad - 2 < padded.size(); ++n)
    {
        bool loud = false;
        for (std::size_t k = n - 2; k <= n + 3 && !loud; ++k)
            loud = std::fabs(padded[k]) >= gate;
        if (loud) peak = std::max(peak, reconstruction.over(padded, n, n + 1));
    }
    return peak;
}

Measured measureMaster(const std::vector<double>& left, const std::vector<double>& right)
{
    Measured m;
    ebur128_state* st =
        ebur128_init(2, static_cast<unsigned long>(kRate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    std::vector<float> interleaved;
    interleaved.reserve(2 * left.size());
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        interleaved.push_back(static_cast<float>(left[i]));
        interleaved.push_back(static_cast<float>(right[i]));
    }
    ebur128_add_frames_float(st, interleaved.data(), left.size());
    ebur128_loudness_global(st, &m.lufs);
    double tp = 0.0;
    for (unsigned ch = 0; ch < 2; ++ch)
    {
        double p = 0.0;
        ebur128_true_peak(st, ch, &p);
        tp = std::max(tp, p);
    }
    ebur128_destroy(&st);
    m.truePeak4x = 20.0 * std::log10(tp);
    const testsig::LongSincPeak reconstruction;
    const double gate = std::max(peakOf(left), peakOf(right)) * std::pow(10.0, -kCandidateDb / 20.0);
    m.truePeak64x = 20.0 * std::log10(std::max(longSincPeak(reconstruction, left, gate),
                                               longSincPeak(reconstruction, right, gate)));
    return m;
}
} // namespace

} // namespace vdr

int main(int argc, char** argv)
{
    using namespace vdr;
    const double seconds = argc > 1 ? std::atof(argv[1]) : kDefaultSeconds;
    const std::string command = argc > 2 ? argv[2] : VDR_MASTER_COMMAND;
    const char* cpus = std::getenv("CPUS");
    const std::string cores = cpus != nullptr ? cpus : "2";
    const std::vector<std::pair<double, double>> pairs{
        {-14.0, -1.0}, {-9.0, -1.0}, {-6.0, -1.0}, {-9.0, -0.1}, {-6.0, -3.0}};

    char folderTemplate[] = "/tmp/vdr-bench-styles-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) return 1;
    const std::filesystem::path folder = folderTemplate;
    const std::string master = (folder / "master.wav").string();
    std::printf("%-7s %6s %5s %4s %6s %8s %8s %8s %8s %7s %6s %4s\n", "song", "target", "ceil", "exit",
                "passes", "tp 4x", "tp 8x", "tp 64x", "LUFS", "wall s", "x ana", "held");
    int notHeld = 0;
    for (const StyledSong& s : songs())
    {
        songgen::StereoSignal signal = songgen::musicLike(seconds, kRate, s.style);
        for (std::size_t i = 0; i < signal.left.size(); ++i)
        {
            signal.left[i] *= s.gain;
            signal.right[i] *= s.gain;
        }
        const std::string song = (folder / (std::string(s.name) + ".wav")).string();
        if (!writeSong(song, signal)) return 1;
        for (const auto& [target, ceiling] : pairs)
        {
            const std::string line = "taskset -c " + cores + " " + quoted(command) + " " + quoted(song) +
                                     " -o " + quoted(master) + " --target " + std::to_string(target) +
                                     " --ceiling " + std::to_string(ceiling) + " --quiet --stats 2>&1";
            FILE* pipe = popen(line.c_str(), "r");
            if (pipe == nullptr) return 1;
            double wall = 0.0, firstAnalysis = 0.0, truePeak8x = -200.0;
            int passes = 0;
            char text[1024];
            while (std::fgets(text, sizeof text, pipe) != nullptr)
            {
                std::sscanf(text, "Wall time: %lf", &wall);
                std::sscanf(text, "Passes: %d (the first analysis took %lf", &passes, &firstAnalysis);
                std::sscanf(text, "Written file (8x reconstruction): %lf", &truePeak8x);
            }
            const int status = pclose(pipe);
            const int exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            std::vector<double> left, right;
            Measured m;
            if (readMaster(master, left, right)) m = measureMaster(left, right);
            const bool held = std::abs(m.lufs - target) <= 0.05 + 1e-9 && m.truePeak4x <= ceiling + 0.005 &&
                              m.truePeak64x <= ceiling + 0.005;
            notHeld += held ? 0 : 1;
            std::printf("%-7s %6.1f %5.1f %4d %6d %8.3f %8.3f %8.3f %8.3f %7.2f %6.2f %4s\n", s.name, target,
                        ceiling, exitCode, passes, m.truePeak4x, truePeak8x, m.truePeak64x, m.lufs, wall,
                        firstAnalysis > 0.0 ? wall / firstAnalysis : 0.0, held ? "yes" : "NO");
            std::fflush(stdout);
            std::filesystem::remove(master);
        }
    }
    std::filesystem::remove_all(folder);
    std::printf("%d of %zu masters miss a promise\n", notHeld, 5 * pairs.size());
    return 0;
}
