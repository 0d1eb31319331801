/*
 * Replays two float arrays into a SongRecording in 512-frame blocks, resetting it first and
 * calling allocateAhead before every append so that storage is in place before append writes.
 */
#include "RecordingFill.h"

#include <algorithm>
#include <mutex>

namespace vdr
{

namespace testrec
{
void fillRecording(SongRecording& recording, double fs, const std::vector<float>& left,
                   const std::vector<float>& right)
{
    constexpr int kSubBlock = 512; // the audio callback's largest sub-block
    // A mutex local to the call is passed where allocateAhead expects one.
    std::mutex recordingMutex;
    {
        std::lock_guard<std::mutex> lock(recordingMutex);
        recording.resetForRate(fs);
    }
    // Only the shorter channel's length is used, and the extra samples of the longer one are
    // dropped.
    const std::size_t frames = std::min(left.size(), right.size());
    for (std::size_t start = 0; start < frames; start += kSubBlock)
    {
        recording.allocateAhead(recordingMutex);
        // The last block may be short: 1200 frames give blocks of 512, 512 and 176.
        const int n = static_cast<int>(std::min<std::size_t>(kSubBlock, frames - start));
        recording.append(left.data() + start, right.data() + start, n);
    }
}
} // namespace testrec

} // namespace vdr
