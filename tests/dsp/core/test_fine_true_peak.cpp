// The finer true-peak detection on tones in the top octave: at any phase, its peak reads within
// 0.02 dB of the tone's amplitude and of a long reconstruction at 64 points per sample.

#include "FineTruePeakEstimator.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vdr
{

namespace
{
constexpr double kFs = 48000.0;
constexpr int kFrames = 3000;
constexpr double kAmplitude = 0.7;

double toDb(double v)
{
    return 20.0 * std::log10(v);
}
} // namespace

TEST(FineTruePeak, TopOctaveTonesReadTheirPeakAtAnyPhase)
{
    const testsig::LongSincPeak longSinc;
    double worst = 0.0;
    for (const double f : {0.40, 0.41, 0.42, 0.43, 0.44, 0.45})
        for (const double phase : {0.0, 0.3, 0.7, 1.1, 1.9, 2.6})
        {
            const std::vector<double> x = testsig::sine(f * kFs, kFs, kFrames, kAmplitude, phase);
            FineTruePeakEstimator fine;
            double peak = 0.0;
            for (int i = 0; i < kFrames; ++i)
            {
                const double p = fine.push(x[static_cast<std::size_t>(i)], -x[static_cast<std::size_t>(i)]);
                // Once the span is filled: the points then lie on the steady tone.
                if (i >= 2 * FineTruePeakEstimator::kPhaseTaps) peak = std::max(peak, p);
            }
            const double reference = longSinc.over(x, 100, kFrames - 100);
            EXPECT_NEAR(toDb(reference), toDb(kAmplitude), 0.003) << f << " fs, phase " << phase;
            EXPECT_NEAR(toDb(peak), toDb(kAmplitude), 0.02) << f << " fs, phase " << phase;
            EXPECT_NEAR(toDb(peak), toDb(reference), 0.02) << f << " fs, phase " << phase;
            worst = std::max(worst, std::abs(toDb(peak) - toDb(kAmplitude)));
        }
    RecordProperty("worst_db", std::to_string(worst));
}

// A click between silence: the estimate follows it kDelay samples late, as the stage compensates.
TEST(FineTruePeak, AClickIsSeenAtTheDelay)
{
    FineTruePeakEstimator fine;
    std::vector<double> estimates;
    for (int i = 0; i < 64; ++i)
        estimates.push_back(fine.push(i == 10 ? 1.0 : 0.0, 0.0));
    const auto largest = std::max_element(estimates.begin(), estimates.end()) - estimates.begin();
    EXPECT_NEAR(static_cast<double>(largest), 10.0 + FineTruePeakEstimator::kDelay, 1.0);
    EXPECT_NEAR(estimates[static_cast<std::size_t>(largest)], 1.0, 0.01);
}

} // namespace vdr
