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

// The block forms' chunk loop over count input steps of Step frames each (1 for a filter that
// takes one frame per output, 2 for the decimator), at most Chunk steps a chunk. Per chunk of m
// steps from step start: the ring's history goes into line, fill(fresh, start, m) writes the
// chunk's Step m new frames to fresh = line + 2 (Size - 1), run(start, m) computes the chunk from
// line, and the ring takes the new frames as frame-by-frame writes would leave it. line holds
// 2 (Size - 1 + Step Chunk) values.
template <int Size, int Chunk, int Step, typename Fill, typename Run>
inline void forEachChunk(double* ring, int& pos, double* line, int count, Fill&& fill, Run&& run)
{
    double* fresh = line + 2 * (Size - 1);
    for (int start = 0; start < count; start += Chunk)
    {
        const int m = count - start < Chunk ? count - start : Chunk;
        copyHistory<Size>(ring, pos, line);
        fill(fresh, start, m);
        run(start, m);
        writeBack<Size>(ring, pos, fresh, Step * m);
    }
}

// forEachChunk over interleaved input frames.
template <int Size, int Chunk, int Step, typename Run>
inline void forEachChunk(double* ring, int& pos, double* line, const double* in, int count, Run&& run)
{
    const auto fill = [in](double* fresh, int start, int m)
    {
        const double* chunk = in + 2 * Step * start;
        for (int i = 0; i < 2 * Step * m; ++i)
            fresh[i] = chunk[i];
    };
    forEachChunk<Size, Chunk, Step>(ring, pos, line, count, fill, run);
}
} // namespace fir

} // namespace vdr
