#include "DcOffset.h"

#include <algorithm>
#include <cmath>

namespace vdr
{

namespace vdrmaster
{
DcOffset removeDcOffset(Song& song)
{
    DcOffset dc;
    const int frames = song.audio.getNumSamples();
    if (frames <= 0) return dc;
    for (int ch = 0; ch < 2; ++ch)
    {
        const float* x = song.audio.getReadPointer(ch);
        double sum = 0.0;
        for (int i = 0; i < frames; ++i)
            sum += x[i];
        dc.mean[static_cast<std::size_t>(ch)] = sum / frames;
    }
    dc.removed = std::abs(dc.mean[0]) > kDcOffsetThreshold || std::abs(dc.mean[1]) > kDcOffsetThreshold;
    if (!dc.removed) return dc;
    for (int ch = 0; ch < 2; ++ch)
    {
        float* x = song.audio.getWritePointer(ch);
        const double mean = dc.mean[static_cast<std::size_t>(ch)];
        for (int i = 0; i < frames; ++i)
        {
            x[i] = static_cast<float>(x[i] - mean);
            dc.peakAfter = std::max(dc.peakAfter, static_cast<double>(std::abs(x[i])));
        }
    }
    return dc;
}
} // namespace vdrmaster

} // namespace vdr
