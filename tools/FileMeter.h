#pragma once
// The written file as libebur128 measures it (BS.1770 with its own true-peak oversampling), with
// the command's own 8x reconstruction beside it. Its true-peak filter costs about as much as the
// chain, so it runs on a thread of its own, fed with the master in large pieces while the chain
// produces the next ones.

#include "ReconstructionPeak.h"

#include <ebur128.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vdr
{

namespace vdrmaster
{
class FileMeter
{
  public:
    explicit FileMeter(double rate); // throws std::bad_alloc when libebur128 cannot start
    ~FileMeter();
    FileMeter(const FileMeter&) = delete;
    FileMeter& operator=(const FileMeter&) = delete;

    // Adds frames as the file holds them: clipped at full scale.
    void add(const float* left, const float* right, int frames);
    // Measures what is left; the figures below are read after it.
    void finish();

    double integratedLufs();
    double truePeakDb();
    double reconstructionPeakDb() { return reconstruction.peakDb(); }
    double loudnessRange();

  private:
    static constexpr std::size_t kPieceFrames = 65536;
    static constexpr std::size_t kPiecesWaiting = 4; // the producer waits beyond this

    void handOver();
    void measurePieces();

    ebur128_state* state;
    ReconstructionPeak reconstruction;
    std::vector<float> filling;
    std::deque<std::vector<float>> waiting;
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    std::thread thread;
};
} // namespace vdrmaster

} // namespace vdr
