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
        // Over the samples that are not digital silence, which stays silence: the offset is the
        // sounding part's, and the recording keeps finding the silent stretches it would find.
        float* x = song.audio.getWritePointer(ch);
        double sum = 0.0;
        int sounding = 0;
        for (int i = 0; i < frames; ++i)
        {
            sum += x[i];
            sounding += x[i] != 0.0f ? 1 : 0;
        }
        const double mean = sounding > 0 ? sum / sounding : 0.0;
        dc.mean[static_cast<std::size_t>(ch)] = mean;
        const bool offset = std::abs(mean) > kDcOffsetThreshold;
        dc.removed = dc.removed || offset;
        dc.reported = dc.reported || std::abs(mean) >= kDcOffsetReported;
        for (int i = 0; i < frames; ++i)
        {
            if (offset && x[i] != 0.0f) x[i] = static_cast<float>(x[i] - mean);
            dc.peakAfter = std::max(dc.peakAfter, static_cast<double>(std::abs(x[i])));
        }
    }
    return dc;
}
} // namespace vdrmaster

} // namespace vdr
