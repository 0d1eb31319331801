// The audio callback never allocates nor frees: a long run through every path it has, counted
// by the program's allocation and release hooks armed only around the callback.

#include "AllocationCounter.h"
#include "ProcessorProbe.h"
#include "ProcessorRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <thread>

namespace vdr
{

TEST(Allocations, NoneInAnyPathOfTheAudioCallback)
{
    ProcessorRig rig;
    VeldraneProcessor& proc = rig.proc();
    rig.prepare(48000.0, 4096);
    proc.published.spectrumEnabled.store(true);
    const auto installReference = [&proc]
    {
        auto ref = std::make_shared<RefAudio>();
        ref->samples.assign(2 * 48000, 3000);
        ref->frames = 48000;
        ref->lufs = -20.0;
        ProcessorProbe::referenceStore(proc).setPlaybackCopy(ref);
    };
    installReference();

    const int sizes[] = {1, 32, 512, 1300, 4096, 77};
    juce::AudioBuffer<float> buffer(2, 4096);
    juce::MidiBuffer midi;
    long long allocations = 0;
    long long releases = 0;
    int64_t phase = 0;
    const char* automated[] = {"target", "tone", "width", "glue", "charmode", "ceiling"};

    for (int block = 0; block < 3000; ++block)
    {
        // The workflow around the callback, on the message thread's side: a new recording, a
        // result handed over, re-evaluations, the A/B buttons, the transport and the offline flag.
        if (block == 100) proc.published.masterState.store(MasterState::recording);
        if (block == 600) rig.engageWith(ProcessorRig::testResult());
        if (block % 400 == 399)
        {
            MasterResult next = ProcessorRig::testResult();
            next.params.outGain = 2.0 + 0.001 * block;
            next.params.cm = (block / 400) % 5;
            rig.offerResult(next);
        }
        proc.published.listenOriginal.store(block % 700 > 500);
        proc.published.listenReference.store(block % 900 > 600);
        rig.head.playing = block % 1000 < 900;
        rig.head.hasPosition = block % 1500 < 1400;
        proc.setNonRealtime(block > 2500 && block < 2700);
        if (block % 250 == 0) proc.reset();
        if (block % 300 == 0) proc.published.meterResetRequested.store(true);
        // A new song, then "EJECT", while the comparison is heard: the preview fades the song
        // out each time; a new one later.
        if (block == 650) installReference(); // a new song while the old one is heard
        if (block == 700) proc.clearReference();
        if (block == 1000) installReference();

        const int n = sizes[block % 6];
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample(
                    ch, i,
                    0.6f * static_cast<float>(std::sin(0.01 * static_cast<double>(phase + i) * (ch + 1))));
        phase += n;
        juce::AudioBuffer<float> view(buffer.getArrayOfWritePointers(), 2, n);

        const long long before = alloccount::count();
        const long long releasedBefore = alloccount::releases();
        {
            alloccount::Counting counting;
            // Host automation arrives on the audio thread, right before the block.
            if (block % 10 == 0)
            {
                juce::RangedAudioParameter* p = proc.parameters.getParameter(automated[(block / 10) % 6]);
                p->setValueNotifyingHost(static_cast<float>((block % 97) / 96.0));
            }
            proc.processBlock(view, midi);
            if (block % 50 == 0) proc.processBlockBypassed(view, midi);
        }
        allocations += alloccount::count() - before;
        releases += alloccount::releases() - releasedBefore;
        if (rig.head.playing) rig.head.timeInSamples += n;
    }

    EXPECT_TRUE(proc.published.resultApplied.load());
    EXPECT_GT(ProcessorProbe::worker(proc).songRecording().frameCount(), 0u);
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(releases, 0);
}

TEST(Allocations, TheCounterSeesEveryKindOfAllocation)
{
    // Guards the test above against a hook that misses one: operator new, and the C allocator
    // that the framework's HeapBlock (behind every AudioBuffer) calls directly.
    const auto counted = [](const std::function<void()>& allocate)
    {
        const long long before = alloccount::count();
        {
            alloccount::Counting counting;
            allocate();
        }
        return alloccount::count() - before;
    };
    // Each block escapes through a volatile pointer, so the compiler cannot drop the pair.
    void* volatile sink = nullptr;
    EXPECT_EQ(counted(
                  [&sink]
                  {
                      auto* v = new int[100];
                      sink = v;
                      delete[] v;
                  }),
              1);
    if (!alloccount::kCountsCAllocator) GTEST_SKIP() << "the sanitizer's allocator owns malloc here";
    EXPECT_EQ(counted([&sink] { sink = std::malloc(100); }), 1);
    std::free(sink);
    EXPECT_EQ(counted([&sink] { sink = std::calloc(10, 10); }), 1);
    std::free(sink);
    sink = std::malloc(10);
    EXPECT_EQ(counted([&sink] { sink = std::realloc(sink, 100000); }), 1);
    std::free(sink);
    EXPECT_EQ(counted(
                  [&sink]
                  {
                      juce::HeapBlock<float> heap(1000);
                      sink = heap.get();
                  }),
              1);
    EXPECT_GE(counted(
                  [&sink]
                  {
                      juce::AudioBuffer<float> buffer(2, 4096);
                      sink = buffer.getWritePointer(0);
                  }),
              1);
    EXPECT_EQ(counted([&sink] { sink = std::aligned_alloc(64, 256); }), 1);
    std::free(sink);

    // The count is per thread: another thread's allocation meanwhile is not this one's.
    std::atomic<bool> go{false}, done{false};
    std::thread other(
        [&]
        {
            while (!go.load())
                std::this_thread::yield();
            void* volatile mine = std::malloc(100);
            std::free(mine);
            done.store(true);
        });
    EXPECT_EQ(counted(
                  [&]
                  {
                      go.store(true);
                      while (!done.load())
                          std::this_thread::yield();
                  }),
              0);
    other.join();
}

TEST(Allocations, TheCounterSeesEveryKindOfRelease)
{
    // Guards the audio-thread test against a free it would not see: each block is made before
    // the count is armed and released while it is, once per kind of release.
    const auto released = [](const std::function<void()>& release)
    {
        const long long before = alloccount::releases();
        {
            alloccount::Counting counting;
            release();
        }
        return alloccount::releases() - before;
    };
    int* volatile one = new int(1);
    EXPECT_EQ(released([&] { delete one; }), 1);
    int* volatile many = new int[100];
    EXPECT_EQ(released([&] { delete[] many; }), 1);
    struct alignas(64) Wide
    {
        float lanes[16];
    };
    Wide* volatile wide = new Wide;
    EXPECT_EQ(released([&] { delete wide; }), 1);
    Wide* volatile wides = new Wide[4];
    EXPECT_EQ(released([&] { delete[] wides; }), 1);
    void* volatile raw = ::operator new(100, std::nothrow);
    EXPECT_EQ(released([&] { ::operator delete(raw, std::nothrow); }), 1);
    // The last holder of a shared record lets go of it: the record and its vector's storage.
    auto record = std::make_shared<RefAudio>();
    record->samples.assign(1000, 0);
    EXPECT_EQ(released([&] { record.reset(); }), 2);
    // Releasing nothing frees nothing.
    int* volatile none = nullptr;
    EXPECT_EQ(released([&] { delete none; }), 0);

    if (!alloccount::kCountsCAllocator) GTEST_SKIP() << "the sanitizer's allocator owns free here";
    void* volatile block = std::malloc(100);
    EXPECT_EQ(released([&] { std::free(block); }), 1);
    EXPECT_EQ(released([] { std::free(nullptr); }), 0);
    juce::HeapBlock<float> heap(1000);
    EXPECT_EQ(released([&] { heap.free(); }), 1);
    auto buffer = std::make_unique<juce::AudioBuffer<float>>(2, 4096);
    EXPECT_GE(released([&] { buffer.reset(); }), 1);

    // Per thread: another thread's free meanwhile is not this one's.
    void* volatile theirs = std::malloc(100);
    std::atomic<bool> go{false}, done{false};
    std::thread other(
        [&]
        {
            while (!go.load())
                std::this_thread::yield();
            std::free(theirs);
            done.store(true);
        });
    EXPECT_EQ(released(
                  [&]
                  {
                      go.store(true);
                      while (!done.load())
                          std::this_thread::yield();
                  }),
              0);
    other.join();
}

} // namespace vdr
