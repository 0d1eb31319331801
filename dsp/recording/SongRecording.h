#pragma once
// The recorded passage of the user's song: interleaved 16-bit stereo frames at a quarter of full
// scale (12 dB of headroom), in 10-s chunks that the worker allocates ahead of the audio thread.
//
// Threads: the audio thread is the only writer (append) and never locks or allocates; it stores
// only into chunks below the allocatedChunks value it read and publishes the written length
// through recordedFrames. The worker allocates chunks (allocateAhead) and prepareToPlay resets
// the recording (resetForRate), both under the processor's recordingMutex. Readers take
// frameCount() once and read only frames below it. The chunk table is sized once per reset and
// never resized afterwards, so slots never move under a writer or a reader.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vdr
{

struct SongRecording
{
    static constexpr int32_t kMaxChunks = 180; // 30 minutes at any rate
    static constexpr double kChunkSeconds = 10.0;
    static constexpr int kChunksAheadAfterReset = 4;
    static constexpr int kChunksAheadRefill = 3; // allocate again when fewer are ahead
    static constexpr int kChunksAheadTarget = 4;

    SongRecording() = default;
    SongRecording(const SongRecording&) = delete;
    SongRecording& operator=(const SongRecording&) = delete;

    // Message thread, caller holds recordingMutex, never while an analysis reads: re-sizes for
    // fs, frees every chunk, clears the counters and allocates the first four chunks.
    void resetForRate(double fs);

    // Worker thread: keeps three to four chunks allocated beyond the write position; takes
    // recordingMutex only when it has to allocate. Does nothing before the first resetForRate.
    void allocateAhead(std::mutex& recordingMutex);

    // Audio thread: stores one sub-block, after a restart that was asked for; frames that find
    // no allocated chunk are dropped and set full. No locks, no allocation.
    void append(const float* left, const float* right, int numFrames);

    // Message thread: empties the recording logically (chunks, rate and layout stay). The
    // writer performs it at its next applyRestart or append; frameCount() is 0 from now on.
    void restart();
    // Audio thread (the writer): performs a restart that was asked for.
    void applyRestart();

    // Readers: the published length; take it once and read only frames below it. The flag is
    // read first: once the writer has cleared it, the count it stored before is visible.
    uint64_t frameCount() const
    {
        if (restartRequested.load()) return 0;
        return recordedFrames.load(std::memory_order_acquire);
    }
    double seconds() const { return static_cast<double>(frameCount()) / rate; }

    // Decoded samples of frame k (full scale 1.0, up to 4.0), k below a frameCount() read earlier.
    void readFrame(uint64_t frame, float& left, float& right) const;
    // numFrames consecutive frames from first, all below a frameCount() read earlier.
    void readFrames(uint64_t first, int numFrames, float* left, float* right) const;

    // The rate of the last reset, Hz (48000 before the first). Changes only under the mutex.
    double sampleRate() const { return rate; }
    // A frame was dropped for want of a chunk since the last reset or restart.
    bool isFull() const { return full.load(); }
    // Frames the chunks allocated so far hold, written or not.
    uint64_t allocatedFrames() const
    {
        return static_cast<uint64_t>(allocatedChunks.load()) * static_cast<uint64_t>(chunkFrames.load());
    }
    // More chunks may still come: the table is not exhausted and no allocation has failed.
    bool canGrow() const { return allocatedChunks.load() < maxChunks.load() && !allocationFailed.load(); }

  private:
    friend struct SongRecordingProbe; // the tests' view of the state

    // Allocates chunks into the slots from allocatedChunks up to (not including) limit.
    void allocateChunksUpTo(int64_t limit);
    // The slot count to allocate up to for chunksAhead chunks beyond the write position.
    int64_t chunkLimit(int64_t chunksAhead) const;

    double rate = 48000.0; // Hz
    // Written only by resetForRate under the mutex, but the worker's unlocked pre-check in
    // allocateAhead reads them while a re-preparation may be running: hence atomics.
    std::atomic<int32_t> chunkFrames{480000}; // frames per chunk
    std::atomic<int32_t> maxChunks{1};        // capacity of the chunk table
    std::vector<std::unique_ptr<int16_t[]>>
        chunks;                                // slot i owns chunk i (2 x chunkFrames values) or is empty
    std::atomic<int64_t> allocatedChunks{0};   // leading slots that hold a buffer
    std::atomic<uint64_t> recordedFrames{0};   // frames written
    std::atomic<bool> full{false};             // a frame was dropped for want of a chunk
    std::atomic<bool> allocationFailed{false}; // a chunk could not be allocated since the reset
    // Raised by restart, cleared by the writer once it has emptied the recording: only the
    // writer ever stores recordedFrames, so a restart can never be lost between the load and
    // the store of an append.
    std::atomic<bool> restartRequested{false};
};

// Scale that undoes the quarter-scale storage on reading, in single precision.
constexpr float kRecordingReadScale = 4.0f / 32767.0f;

// The stored 16-bit value of a float sample: a quarter of it at 32767 per unit, clipped to
// +-32767 (-32768 never occurs). A NaN is stored as 0.
inline int16_t encodeRecordingSample(float x)
{
    const float v = x * 0.25f;
    if (v < -1.0f) return -32767;
    if (v > 1.0f) return 32767;
    if (!(v == v)) return 0;
    return static_cast<int16_t>(std::lrintf(v * 32767.0f));
}
inline float decodeRecordingSample(int16_t v)
{
    return static_cast<float>(v) * kRecordingReadScale;
}

} // namespace vdr
