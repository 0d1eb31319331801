#pragma once
// The master's file: written to a temporary file in the output's folder and renamed over the
// output only once it is complete and on disk, so an old output survives every failure. A signal
// that ends the command removes the temporary file first.

#include <cstdint>
#include <string>
#include <sys/types.h>

namespace vdr
{

namespace vdrmaster
{
// Catches every signal that would end the command (those not ignored when it starts: Ctrl-C, kill,
// a closed pipe, the user and timer signals, a CPU limit, the real-time ones, a fault) and removes
// the temporary file before it exits; a file-size limit is reported by the failed write instead
// of killing the command.
void installSignalHandlers();

// Removes the temporary file, if any; safe from a signal or terminate handler.
void removeTemporaryFile();

// Prints "vdr-master: <what>; " and what became of the output: left as it was, or replaced by
// the master (once commit has renamed it). Safe from a signal or terminate handler.
void reportEnd(const char* what);

class MasterOutput
{
  public:
    MasterOutput() = default;
    MasterOutput(const MasterOutput&) = delete;
    MasterOutput& operator=(const MasterOutput&) = delete;
    ~MasterOutput(); // removes the temporary file unless commit succeeded

    // Checks the output before any work: an existing output must be a regular file (a link is
    // followed, the link stays), its folder must exist and take a new file. Creates the
    // temporary file there. On failure error says why.
    bool open(const std::string& outputPath, std::string& error);

    // The output as it will be written (a link resolved), and whether it is the file at path.
    const std::string& path() const { return finalPath; }
    bool isSameFileAs(const std::string& otherPath) const;

    // Starts a 24-bit stereo WAV of the given length (RF64 beyond 4 GB), dropping whatever an
    // earlier start wrote.
    bool start(double sampleRate, uint64_t frames, std::string& error);
    // Appends frames (interleaved left, right; full scale 1.0, clipped there).
    bool write(const float* left, const float* right, int frames, std::string& error);
    // Flushes, syncs and renames over the output.
    bool commit(std::string& error);

  private:
    bool flushBuffer(std::string& error);
    bool writeAll(const void* data, std::size_t bytes, std::string& error);

    std::string finalPath, folder;
    int fd = -1;
    mode_t mode = 0644;
    bool committed = false;
    std::string buffer;
};
} // namespace vdrmaster

} // namespace vdr
