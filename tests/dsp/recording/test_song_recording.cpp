/*
 * Tests SongRecording, a stereo recording kept as 16-bit samples in a table of chunks that each
 * hold ten seconds of frames, with 180 chunks at most after a reset. Fixture pairs the recording
 * with the mutex that reset and allocateAhead lock, while append and the reads run without it, as
 * the audio thread and an analysis would. A reset allocates the first four chunks and
 * allocateAhead tops up ahead of the write position. Appends that reach a missing chunk drop
 * frames and set the full flag, which only reset or restart clears. The last test runs the writer,
 * the allocator and a reader on three threads at once.
 */
#include "SongRecording.h"

#include "RecordingFill.h"
#include "Signals.h"
#include "SongRecordingProbe.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vdr
{

namespace
{
// Frames per append, standing in for one audio-callback sub-block.
constexpr int kSubBlock = 512;

struct Fixture
{
    SongRecording recording;
    // Serialises reset against allocateAhead; append never takes it.
    std::mutex recordingMutex;

    // Locks because allocateAhead uses the same mutex and must not see the table while it is
    // resized.
    void reset(double fs)
    {
        std::lock_guard<std::mutex> lock(recordingMutex);
        recording.resetForRate(fs);
    }

    // Appends `frames` frames of a constant non-silent value in audio-callback sub-blocks,
    // with or without the worker's allocation between them.
    void record(uint64_t frames, bool withWorker, float value = 0.5f)
    {
        // One buffer feeds both channels, so left and right store the same value.
        const std::vector<float> block(kSubBlock, value);
        for (uint64_t done = 0; done < frames; done += kSubBlock)
        {
            // Runs the worker's pass between sub-blocks, the order it has when it keeps pace with
            // the audio thread.
            if (withWorker) recording.allocateAhead(recordingMutex);
            // The last sub-block is cut short, e.g. 1000 frames append 512 and then 488.
            const int n = static_cast<int>(std::min<uint64_t>(kSubBlock, frames - done));
            recording.append(block.data(), block.data(), n);
        }
    }
};

// Stored value of frame k in the patterns below; exact through the encoding.
int16_t patternValue(uint64_t k)
{
    // Cycles through -15000..15000 (k = 0 gives -15000, k = 30000 gives 15000, k = 30001 wraps
    // back to -15000), so each value and its negation fit in int16 and survive decode then encode
    // unchanged.
    return static_cast<int16_t>(static_cast<int64_t>(k % 30001) - 15000);
}
} // namespace

TEST(SongRecording, ConstructedRecordingStoresNothing)
{
    // A recording that was never reset has 48000 Hz, 480000-frame chunks, room for one chunk and
    // an empty table.
    Fixture f;
    EXPECT_EQ(f.recording.sampleRate(), 48000.0);
    EXPECT_EQ(SongRecordingProbe::chunkFrames(f.recording), 480000);
    EXPECT_EQ(SongRecordingProbe::maxChunks(f.recording), 1);
    EXPECT_TRUE(SongRecordingProbe::chunks(f.recording).empty());

    // REC pressed before the host ever prepared the plug-in: the worker's pass must not touch
    // the empty table, and the writer only reports the recording full.
    f.recording.allocateAhead(f.recordingMutex);
    EXPECT_EQ(SongRecordingProbe::allocatedChunks(f.recording), 0);
    EXPECT_TRUE(SongRecordingProbe::chunks(f.recording).empty());
    f.record(kSubBlock, true);
    EXPECT_EQ(f.recording.frameCount(), 0u);
    EXPECT_TRUE(f.recording.isFull());
}

TEST(SongRecording, ResetSizesForTheRate)
{
    struct Case
    {
        double fs;
        int32_t chunkFrames;
    };
    // Chunk size is ten seconds of frames at the rate; 0.04 Hz still gives one frame, not zero.
    for (const Case c : {Case{44100, 441000}, Case{48000, 480000}, Case{96000, 960000}, Case{0.04, 1}})
    {
        Fixture f;
        // Sets the full flag before the reset, so the final check shows that the reset clears it.
        f.record(1000, false); // fills nothing yet, sets full
        f.reset(c.fs);
        SCOPED_TRACE(c.fs);
        EXPECT_EQ(f.recording.sampleRate(), c.fs);
        EXPECT_EQ(SongRecordingProbe::chunkFrames(f.recording), c.chunkFrames);
        // The table has 180 slots at every rate, and only the first four hold buffers.
        EXPECT_EQ(SongRecordingProbe::maxChunks(f.recording), 180);
        EXPECT_EQ(SongRecordingProbe::chunks(f.recording).size(), 180u);
        EXPECT_EQ(SongRecordingProbe::allocatedChunks(f.recording), 4);
        for (int i = 0; i < 180; ++i)
            EXPECT_EQ(SongRecordingProbe::chunks(f.recording)[static_cast<std::size_t>(i)] != nullptr, i < 4);
        EXPECT_EQ(f.recording.frameCount(), 0u);
        EXPECT_FALSE(f.recording.isFull());
    }
}

TEST(SongRecording, SampleEncoding)
{
    struct Case
    {
        float in;
        int16_t stored;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Stored values are lrintf(x * 32767 / 4) clamped to ±32767, so ±4 is full scale, -32768 never
    // occurs and NaN stores 0.
    const Case cases[] = {
        {1.0f, 8192}, // lrintf(8191.75)
        {4.0f, 32767},        {5.0f, 32767},        {-4.0f, -32767}, {-5.0f, -32767}, {0.0f, 0},
        {-1.0f, -8192},       {2.0f / 32767.0f, 0}, // 0.5 of a step rounds to even
        {6.0f / 32767.0f, 2},                       // 1.5 steps round to even
        {inf, 32767},         {-inf, -32767},       {nan, 0},
    };
    Fixture f;
    f.reset(48000);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(encodeRecordingSample(c.in), c.stored);
        const uint64_t k = f.recording.frameCount();
        // The right channel gets the negated input so both channels and both signs are checked on
        // every case.
        const float right = -c.in;
        f.recording.append(&c.in, &right, 1);
        float l = 0, r = 0;
        f.recording.readFrame(k, l, r);
        // Decoding multiplies the stored value by 4 / 32767, which kReadScale holds.
        EXPECT_EQ(l, static_cast<float>(c.stored) * (4.0f / 32767.0f));
        EXPECT_EQ(r, decodeRecordingSample(encodeRecordingSample(right)));
    }
    // 8192 * 4 / 32767 = 32768 / 32767, so 1.0 reads back slightly high.
    EXPECT_FLOAT_EQ(decodeRecordingSample(8192), 1.0000305f);
    EXPECT_EQ(kRecordingReadScale, 0.00012207403779029846f);
}

TEST(SongRecording, WithoutWorkerStopsAfterFourChunks)
{
    Fixture f;
    f.reset(48000);
    // 41 s with no worker: only the four chunks from the reset exist, 4 * 480000 frames, and the
    // last second is dropped.
    f.record(41 * 48000, false);
    EXPECT_EQ(f.recording.frameCount(), 4u * 480000u); // 40 s
    EXPECT_TRUE(f.recording.isFull());
    EXPECT_EQ(SongRecordingProbe::allocatedChunks(f.recording), 4);
}

TEST(SongRecording, SubBlockIntoMissingChunkKeepsItsHeadAndResumesAfterAllocation)
{
    Fixture f;
    f.reset(1000); // 10000 frames per chunk
    // Stops 100 frames before the end of the fourth chunk.
    f.record(4 * 10000 - 100, false);
    ASSERT_FALSE(f.recording.isFull());
    // Of these 512 frames, 100 fill the fourth chunk and 412 are dropped.
    f.record(kSubBlock, false);
    EXPECT_EQ(f.recording.frameCount(), 40000u); // the head of the sub-block up to the boundary
    EXPECT_TRUE(f.recording.isFull());
    f.record(kSubBlock, false);
    EXPECT_EQ(f.recording.frameCount(), 40000u); // nothing, while no chunk is ahead
    // The worker's pass before this sub-block adds chunks, so all 512 frames are stored.
    f.record(kSubBlock, true);
    EXPECT_EQ(f.recording.frameCount(), 40000u + kSubBlock);
    EXPECT_TRUE(f.recording.isFull()); // until restart
}

TEST(SongRecording, WorkerKeepsThreeToFourChunksAhead)
{
    Fixture f;
    f.reset(1000);
    struct Step
    {
        uint64_t framesBefore;
        int64_t allocatedAfter;
    };
    // Writing in chunk c: nothing happens while c + 3 chunks exist, else it tops up to c + 4.
    for (const Step s : {Step{0, 4}, Step{15000, 4}, Step{25000, 6}, Step{35000, 6}, Step{45000, 8}})
    {
        // Appends only the frames since the previous step, with no worker, so the table holds just
        // what earlier steps allocated.
        f.record(s.framesBefore - f.recording.frameCount(), false);
        f.recording.allocateAhead(f.recordingMutex);
        EXPECT_EQ(SongRecordingProbe::allocatedChunks(f.recording), s.allocatedAfter) << s.framesBefore;
    }
}

TEST(SongRecording, ContinuesAcrossChunksWithTheWorkerAndReadsBackExactly)
{
    Fixture f;
    f.reset(1000);
    // 12 full chunks of 10000 frames plus 3457 frames in the thirteenth.
    const uint64_t total = 123457; // 12 chunks and a part
    std::vector<float> left(kSubBlock), right(kSubBlock);
    for (uint64_t done = 0; done < total; done += kSubBlock)
    {
        const int n = static_cast<int>(std::min<uint64_t>(kSubBlock, total - done));
        for (int i = 0; i < n; ++i)
        {
            // Input is already on the 16-bit grid, so the readback must match exactly.
            left[static_cast<std::size_t>(i)] =
                decodeRecordingSample(patternValue(done + static_cast<uint64_t>(i)));
            right[static_cast<std::size_t>(i)] = -left[static_cast<std::size_t>(i)];
        }
        f.recording.allocateAhead(f.recordingMutex);
        f.recording.append(left.data(), right.data(), n);
    }
    ASSERT_EQ(f.recording.frameCount(), total);
    EXPECT_FALSE(f.recording.isFull());
    // 123457 frames at 1000 Hz.
    EXPECT_DOUBLE_EQ(f.recording.seconds(), 123.457);

    std::vector<float> l(total), r(total);
    // A single read spans all 13 chunks and their boundaries.
    f.recording.readFrames(0, static_cast<int>(total), l.data(), r.data());
    for (uint64_t k = 0; k < total; ++k)
    {
        ASSERT_EQ(encodeRecordingSample(l[k]), patternValue(k)) << k;
        ASSERT_EQ(r[k], -l[k]) << k;
    }
    float one = 0, other = 0;
    f.recording.readFrame(total - 1, one, other);
    EXPECT_EQ(one, l[total - 1]);
}

TEST(SongRecording, StopsGrowingAtThirtyMinutes)
{
    Fixture f;
    f.reset(1000); // 180 chunks of 10000 frames: 30 minutes at this rate
    // 1800000 is 180 chunks of 10000, so the last 20000 frames have no chunk to go to.
    f.record(1800000 + 20000, true);
    EXPECT_EQ(f.recording.frameCount(), 1800000u);
    EXPECT_TRUE(f.recording.isFull());
    EXPECT_EQ(SongRecordingProbe::allocatedChunks(f.recording), 180);
    // At the cap the worker's pass allocates nothing more.
    f.recording.allocateAhead(f.recordingMutex);
    EXPECT_EQ(SongRecordingProbe::allocatedChunks(f.recording), 180);
    float l = 0, r = 0;
    f.recording.readFrame(1799999, l, r);
    EXPECT_EQ(l, decodeRecordingSample(encodeRecordingSample(0.5f)));
}

TEST(SongRecording, RestartReusesTheChunks)
{
    Fixture f;
    f.reset(1000);
    // Writing ends in chunk 6 (frames 60000..64999), and the worker tops up to 6 + 4 = 10 chunks.
    f.record(65000, true);
    const int64_t allocated = SongRecordingProbe::allocatedChunks(f.recording);
    ASSERT_EQ(allocated, 10);
    std::vector<const int16_t*> buffers;
    for (int64_t i = 0; i < allocated; ++i)
        buffers.push_back(SongRecordingProbe::chunks(f.recording)[static_cast<std::size_t>(i)].get());
    // Forces the full flag so that restart is seen to clear it.
    SongRecordingProbe::full(f.recording) = true;

    f.recording.restart();
    EXPECT_EQ(f.recording.frameCount(), 0u);
    EXPECT_FALSE(f.recording.isFull());
    EXPECT_EQ(SongRecordingProbe::allocatedChunks(f.recording), allocated);

    f.record(60000, true, -0.25f); // stays inside the old length: no new chunk
    EXPECT_EQ(SongRecordingProbe::allocatedChunks(f.recording), allocated);
    // Unchanged pointers show that restart keeps the old buffers rather than freeing and
    // reallocating them.
    for (int64_t i = 0; i < allocated; ++i)
        EXPECT_EQ(SongRecordingProbe::chunks(f.recording)[static_cast<std::size_t>(i)].get(),
                  buffers[static_cast<std::size_t>(i)]);
    float l = 0, r = 0;
    f.recording.readFrame(0, l, r);
    EXPECT_EQ(l, decodeRecordingSample(encodeRecordingSample(-0.25f)));
    // Restart keeps the rate that the reset set.
    EXPECT_EQ(f.recording.sampleRate(), 1000.0);
}

TEST(SongRecording, FillHelperStoresEveryFrame)
{
    // 95 s at 44.1 kHz: ten chunk boundaries, beyond what the reset allocates alone.
    const int frames = 95 * 44100 + 17;
    const std::vector<float> left = testsig::toFloat(testsig::whiteNoise(frames, 3.9, 31));
    // The two channels use different seeds so that a swap of left and right would show.
    const std::vector<float> right = testsig::toFloat(testsig::whiteNoise(frames, 0.01, 32));
    SongRecording recording;
    testrec::fillRecording(recording, 44100, left, right);
    ASSERT_EQ(recording.frameCount(), static_cast<uint64_t>(frames));
    EXPECT_FALSE(recording.isFull());
    EXPECT_EQ(recording.sampleRate(), 44100.0);
    std::vector<float> l(static_cast<std::size_t>(frames)), r(static_cast<std::size_t>(frames));
    recording.readFrames(0, frames, l.data(), r.data());
    for (std::size_t k = 0; k < l.size(); ++k)
    {
        // Within half a 16-bit step of the quarter-scale storage.
        ASSERT_NEAR(l[k], left[k], 2.0 / 32767.0 + 1e-6) << k;
        // The extra 1e-6 absorbs float rounding on top of the half step.
        ASSERT_NEAR(r[k], right[k], 2.0 / 32767.0 + 1e-6) << k;
    }
}

// The audio thread appends, the worker allocates ahead every few ms and an analysis reads what
// was published, all without locks on the writer and the reader. Run under ThreadSanitizer too.
TEST(SongRecordingThreads, WriterAllocatorAndReaderAgree)
{
    Fixture f;
    f.reset(1000); // small chunks: many boundaries and allocations
    // 180 chunks of 10000 frames, the most the recording can hold at 1000 Hz.
    const uint64_t capacity = 180u * 10000u;
    std::atomic<bool> writerDone{false};
    std::atomic<uint64_t> mismatches{0};
    std::atomic<uint64_t> readsChecked{0};

    std::thread allocator(
        [&]
        {
            while (!writerDone.load())
            {
                f.recording.allocateAhead(f.recordingMutex);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });

    std::thread reader(
        [&]
        {
            std::vector<float> l(2048), r(2048);
            while (!writerDone.load())
            {
                const uint64_t frames = f.recording.frameCount();
                // Spins until the writer has published a frame.
                if (frames == 0) continue;
                const int n = static_cast<int>(std::min<uint64_t>(2048, frames));
                // Reads the newest frames published, up to 2048, where the writer and the
                // allocator are most likely to be racing it.
                const uint64_t first = frames - static_cast<uint64_t>(n);
                f.recording.readFrames(first, n, l.data(), r.data());
                for (int i = 0; i < n; ++i)
                {
                    const int16_t want = patternValue(first + static_cast<uint64_t>(i));
                    // Any frame the reader can see must carry its own index's pattern value, so a
                    // torn or early read counts as a mismatch.
                    if (encodeRecordingSample(l[static_cast<std::size_t>(i)]) != want ||
                        encodeRecordingSample(r[static_cast<std::size_t>(i)]) != -want)
                        mismatches.fetch_add(1);
                }
                readsChecked.fetch_add(1);
            }
        });

    std::thread writer(
        [&]
        {
            std::vector<float> left(kSubBlock), right(kSubBlock);
            // Appends find no chunk while the allocator lags behind (a busy machine), so the writer runs
            // until the recording is full; the bound on the iterations is only a hang guard.
            for (int iteration = 0; iteration < 600000 && f.recording.frameCount() < capacity; ++iteration)
            {
                // Values follow the frame index they will be stored at, dropped frames included.
                const uint64_t first = f.recording.frameCount();
                for (int i = 0; i < kSubBlock; ++i)
                {
                    left[static_cast<std::size_t>(i)] =
                        decodeRecordingSample(patternValue(first + static_cast<uint64_t>(i)));
                    right[static_cast<std::size_t>(i)] = -left[static_cast<std::size_t>(i)];
                }
                // While no chunk is ahead the count does not move, so the next loop rebuilds the
                // same indices and the stored sequence stays gapless.
                f.recording.append(left.data(), right.data(), kSubBlock);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            writerDone.store(true);
        });

    // The writer finishes first and sets writerDone, which ends the other two loops.
    writer.join();
    reader.join();
    allocator.join();

    EXPECT_EQ(mismatches.load(), 0u);
    EXPECT_GT(readsChecked.load(), 0u);
    ASSERT_EQ(f.recording.frameCount(), capacity);
    // Reaching capacity needs every chunk, so the allocator must have filled the whole table.
    EXPECT_EQ(SongRecordingProbe::allocatedChunks(f.recording), 180);
    std::vector<float> l(capacity), r(capacity);
    f.recording.readFrames(0, static_cast<int>(capacity), l.data(), r.data());
    uint64_t bad = 0;
    for (uint64_t k = 0; k < capacity; ++k)
        if (encodeRecordingSample(l[k]) != patternValue(k) || encodeRecordingSample(r[k]) != -patternValue(k))
            ++bad;
    EXPECT_EQ(bad, 0u);
}

} // namespace vdr
