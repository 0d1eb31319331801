#include "SongRecording.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "Common.h"

namespace vdr
{

// Allocates chunks into the slots from allocatedChunks up to (not including) limit, publishing
// each one after its slot holds the buffer. An allocation failure stops early: the writer then
// runs into the missing chunk and reports the recording full instead of the worker dying.
void SongRecording::allocateChunksUpTo(int64_t limit)
{
    const std::size_t values = 2 * static_cast<std::size_t>(chunkFrames.load());
    int64_t count = allocatedChunks.load();
    while (count < limit)
    {
        try
        {
            chunks[static_cast<std::size_t>(count)].reset(new int16_t[values]);
        }
        catch (const std::bad_alloc&)
        {
            allocationFailed.store(true);
            return;
        }
        ++count;
        allocatedChunks.store(count);
    }
}

int64_t SongRecording::chunkLimit(int64_t chunksAhead) const
{
    const uint64_t chunk = recordedFrames.load() / static_cast<uint64_t>(chunkFrames.load());
    // The table size bounds the loop as well: before the first reset it has no slots at all.
    const int64_t capacity = std::min<int64_t>(maxChunks.load(), static_cast<int64_t>(chunks.size()));
    return std::min<int64_t>(static_cast<int64_t>(chunk) + chunksAhead, capacity);
}

void SongRecording::resetForRate(double fs)
{
    // The counters go first: should the table allocation below fail, no chunk count is left
    // standing over a table that no longer holds those chunks.
    allocatedChunks.store(0);
    recordedFrames.store(0);
    full.store(false);
    allocationFailed.store(false);
    restartRequested.store(false);

    rate = fs;
    chunkFrames.store(static_cast<int32_t>(std::max<long long>(1, nearest(kChunkSeconds * fs))));
    maxChunks.store(kMaxChunks);

    chunks.clear();
    chunks.resize(static_cast<std::size_t>(kMaxChunks));

    allocateChunksUpTo(chunkLimit(kChunksAheadAfterReset));
}

void SongRecording::allocateAhead(std::mutex& recordingMutex)
{
    // The unlocked test keeps the worker's 20-ms pass free of the mutex while enough is ahead.
    // It reads only atomics; a table that is not sized yet shows up after the lock is taken.
    {
        const uint64_t chunk = recordedFrames.load() / static_cast<uint64_t>(chunkFrames.load());
        const int64_t wanted =
            std::min<int64_t>(static_cast<int64_t>(chunk) + kChunksAheadRefill, maxChunks.load());
        if (allocatedChunks.load() >= wanted) return;
    }
    std::lock_guard<std::mutex> lock(recordingMutex);
    allocateChunksUpTo(chunkLimit(kChunksAheadTarget));
}

void SongRecording::append(const float* left, const float* right, int numFrames)
{
    applyRestart();
    const uint64_t first = recordedFrames.load(std::memory_order_relaxed);
    const uint64_t available = static_cast<uint64_t>(allocatedChunks.load(std::memory_order_acquire));
    const uint64_t framesPerChunk = static_cast<uint64_t>(chunkFrames.load(std::memory_order_relaxed));

    int stored = 0;
    for (; stored < numFrames; ++stored)
    {
        const uint64_t k = first + static_cast<uint64_t>(stored);
        const uint64_t chunk = k / framesPerChunk;
        if (chunk >= available)
        {
            full.store(true);
            break;
        }
        int16_t* frame = chunks[static_cast<std::size_t>(chunk)].get() + 2 * (k - chunk * framesPerChunk);
        frame[0] = encodeRecordingSample(left[stored]);
        frame[1] = encodeRecordingSample(right[stored]);
    }
    recordedFrames.store(first + static_cast<uint64_t>(stored), std::memory_order_release);
}

void SongRecording::restart()
{
    // full is cleared here for the readers and again by the writer, after any append that was
    // still storing into the old recording.
    full.store(false);
    restartRequested.store(true);
}

void SongRecording::applyRestart()
{
    if (!restartRequested.load()) return;
    // The flag is cleared last: a restart asked for meanwhile finds the recording empty already,
    // and no frame is appended before the flag is down.
    recordedFrames.store(0);
    full.store(false);
    restartRequested.store(false);
}

void SongRecording::readFrame(uint64_t frame, float& left, float& right) const
{
    const uint64_t framesPerChunk = static_cast<uint64_t>(chunkFrames.load(std::memory_order_relaxed));
    const uint64_t chunk = frame / framesPerChunk;
    const int16_t* v = chunks[static_cast<std::size_t>(chunk)].get() + 2 * (frame - chunk * framesPerChunk);
    left = decodeRecordingSample(v[0]);
    right = decodeRecordingSample(v[1]);
}

void SongRecording::readFrames(uint64_t first, int numFrames, float* left, float* right) const
{
    const uint64_t framesPerChunk = static_cast<uint64_t>(chunkFrames.load(std::memory_order_relaxed));
    int done = 0;
    while (done < numFrames)
    {
        const uint64_t k = first + static_cast<uint64_t>(done);
        const uint64_t chunk = k / framesPerChunk;
        const uint64_t offset = k - chunk * framesPerChunk;
        const int run = static_cast<int>(
            std::min<uint64_t>(framesPerChunk - offset, static_cast<uint64_t>(numFrames - done)));
        const int16_t* v = chunks[static_cast<std::size_t>(chunk)].get() + 2 * offset;
        for (int i = 0; i < run; ++i)
        {
            left[done + i] = decodeRecordingSample(v[2 * i]);
            right[done + i] = decodeRecordingSample(v[2 * i + 1]);
        }
        done += run;
    }
}

} // namespace vdr
