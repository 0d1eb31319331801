#pragma once
// The delay line of the FIR filters (Oversampler2x, TruePeakEstimator): a ring of Size
// interleaved (left, right) frames written twice, frame s at slot s and at slot s + Size, so that
// the newest Size frames always lie contiguous just below slot pos + Size, where pos is the slot
// the next frame goes to. The frame-by-frame forms read their dot products there; the block forms
// copy the history into one linear line ahead of a chunk's new frames and afterwards leave the
// ring as the frame-by-frame forms would have left it.

namespace vdr
{

namespace fir
{
// line[0 .. 2 (Size - 1)): the ring's newest Size - 1 frames, oldest first; the chunk's new
// frames follow at line + 2 (Size - 1).
template <int Size> inline void copyHistory(const double* ring, int pos, double* line)
{
    const double* newest = ring + 2 * (pos + Size);
    for (int j = 1; j < Size; ++j)
    {
        line[2 * (Size - 1 - j)] = newest[-2 * j];
        line[2 * (Size - 1 - j) + 1] = newest[-2 * j + 1];
    }
}

// The ring and pos as count frame-by-frame writes of frames[0 .. 2 count) leave them: only the
// newest Size frames stay in the ring.
template <int Size> inline void writeBack(double* ring, int& pos, const double* frames, int count)
{
    for (int k = count > Size ? count - Size : 0; k < count; ++k)
    {
        const int slot = (pos + k) % Size;
        ring[2 * slot] = ring[2 * (slot + Size)] = frames[2 * k];
        ring[2 * slot + 1] = ring[2 * (slot + Size) + 1] = frames[2 * k + 1];
    }
    pos = (pos + count) % Size;
}
} // namespace fir

} // namespace vdr
