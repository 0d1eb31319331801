#pragma once
// The 2x polyphase oversampler of the chain's 2x-rate stages and the older output stage's clipper.
// Taps are designed at construction, never on the audio path.

#include <array>

namespace vdr
{

// 2x polyphase oversampler on a 47-tap low-pass; one instance serves both channels.
struct Oversampler2x
{
    static constexpr int kTaps = 47;
    static constexpr int kPhaseTaps = 24;

    std::array<double, kTaps> h{};
    std::array<double, kPhaseTaps> phaseA{};
    std::array<double, kPhaseTaps> phaseB{};
    // Interleaved (left, right) rings written twice, so every dot product reads contiguous memory.
    std::array<double, 4 * kPhaseTaps> upRing{};
    int upPos = 0;
    std::array<double, 4 * kTaps> downRing{};
    int downPos = 0;

    // Every tap twice in a row (one per channel lane), so the block forms never broadcast a tap.
    alignas(16) std::array<double, 2 * kTaps> hPairs{};
    alignas(16) std::array<double, 2 * kPhaseTaps> phaseAPairs{};
    alignas(16) std::array<double, 2 * kPhaseTaps> phaseBPairs{};

    Oversampler2x();
    void reset();
    // One base-rate pair in; frames A then B (in time order) out, per channel.
    void upsample(double left, double right, double& aLeft, double& aRight, double& bLeft, double& bRight);
    // Frames A and B in; one base-rate pair out.
    void downsample(double aLeft, double aRight, double bLeft, double bRight, double& left, double& right);
    // The same as count calls of upsample: count interleaved (left, right) frames in, 2 count
    // interleaved frames (A0, B0, A1, B1, ...) out. in and out must not overlap.
    void upsampleBlock(const double* in, double* out, int count);
    // The same as count calls of downsample: 2 count interleaved frames in, count frames out.
    void downsampleBlock(const double* in, double* out, int count);
};

} // namespace vdr
