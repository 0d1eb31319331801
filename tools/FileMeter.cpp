/*
 * Measures the written master from the producer's thread and a worker thread of its own. add
 * clamps samples and interleaves them into pieces of 65536 frames. handOver queues each piece,
 * waiting while four are queued. measurePieces feeds every piece to libebur128 and the
 * reconstruction peak. finish queues the last partial piece, lets the worker drain the queue and
 * joins it; the readings are only meaningful after that.
 */
#include "FileMeter.h"

#include "Common.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vdr
{

namespace vdrmaster
{
FileMeter::FileMeter(double rate)
    : state(ebur128_init(2, static_cast<unsigned long>(std::llround(rate)),
                         EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK))
{
    // Throwing here stops the worker thread from ever starting.
    if (state == nullptr) throw std::bad_alloc();
    filling.reserve(2 * kPieceFrames);
    thread = std::thread([this] { measurePieces(); });
}

FileMeter::~FileMeter()
{
    finish();
    ebur128_destroy(&state);
}

void FileMeter::add(const float* left, const float* right, int frames)
{
    for (int i = 0; i < frames; ++i)
    {
        filling.push_back(std::clamp(left[i], -1.0f, 1.0f));
        filling.push_back(std::clamp(right[i], -1.0f, 1.0f));
        if (filling.size() == 2 * kPieceFrames) handOver();
    }
}

void FileMeter::finish()
{
    // A second call does nothing. The destructor relies on this, joining before ebur128_destroy
    // frees the state the worker uses.
    if (!thread.joinable()) return;
    if (!filling.empty()) handOver();
    {
        std::lock_guard<std::mutex> lock(mutex);
        ended = true;
    }
    changed.notify_all();
    thread.join();
}

double FileMeter::integratedLufs()
{
    double v = kNoMeasurement;
    // A song that stays under the gate gives a non-finite value, reported as no measurement.
    return ebur128_loudness_global(state, &v) == EBUR128_SUCCESS && std::isfinite(v) ? v : kNoMeasurement;
}

double FileMeter::truePeakDb()
{
    double peak = 0.0;
    for (unsigned ch = 0; ch < 2; ++ch)
    {
        double p = 0.0;
        ebur128_true_peak(state, ch, &p);
        peak = std::max(peak, p);
    }
    // A peak of zero, as in silence, has no decibel value.
    return peak > 0.0 ? 20.0 * std::log10(peak) : kNoMeasurement;
}

double FileMeter::loudnessRange()
{
    double v = 0.0;
    return ebur128_loudness_range(state, &v) == EBUR128_SUCCESS ? v : 0.0;
}

void FileMeter::handOver()
{
    std::unique_lock<std::mutex> lock(mutex);
    // This bound keeps at most four full pieces waiting, about 2 MiB of floats, while the worker
    // catches up.
    changed.wait(lock, [this] { return waiting.size() < kPiecesWaiting; });
    waiting.push_back(std::move(filling));
    lock.unlock();
    changed.notify_all();
    // The moved-from vector is set to a fresh empty one before it is filled again.
    filling = std::vector<float>();
    filling.reserve(2 * kPieceFrames);
}

void FileMeter::measurePieces()
{
    for (;;)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return !waiting.empty() || ended; });
        // Once ended is set, the queued pieces are still measured; the worker returns only when
        // the queue is empty.
        if (waiting.empty()) return;
        std::vector<float> piece = std::move(waiting.front());
        waiting.pop_front();
        lock.unlock();
        // Wakes a producer blocked in handOver now that the queue has room.
        changed.notify_all();
        // The piece holds interleaved left and right samples, so its frame count is half its size.
        ebur128_add_frames_float(state, piece.data(), piece.size() / 2);
        reconstruction.add(piece.data(), piece.size() / 2);
    }
}
} // namespace vdrmaster

} // namespace vdr
