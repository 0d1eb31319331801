#pragma once
// Whether a compressed song file decodes whole. The framework's readers fill with silence where
// a FLAC decoder stops, end an Ogg or MP3 stream at its last good page or frame, and say nothing
// of either; these walk the file themselves and say where it stops.

#include <cstdint>
#include <optional>
#include <string>

namespace vdr
{

namespace songfile
{
struct StreamIntegrity
{
    bool checked = false;   // the file could be walked (else nothing is known)
    bool damaged = false;   // a broken stretch with more of the stream after it
    bool cut = false;       // the stream ends before its end: a partial frame or page, or no last page
    int64_t goodFrames = 0; // samples per channel decoded before the first fault (or all of them)
    int rate = 0;           // Hz, of an MPEG stream's frames
    int links = 1;          // of a chained Ogg stream: a first page after a last one starts a link
};

// Decodes the whole FLAC stream; a frame the decoder reports (lost sync, a bad header, a
// checksum mismatch) is damage, fewer samples than the stream's header gives is a cut.
StreamIntegrity flacIntegrity(const std::string& path);

// Walks the Ogg pages (each one's checksum); the stream must end with its last page.
StreamIntegrity oggIntegrity(const std::string& path);

// Walks the MPEG audio frames from audioStart: a partial last frame is a cut, bytes that are no
// frame with frames after them are damage, and the file must hold as many frames as the
// encoder's header counts (tagFrames, when it has one; more is a count the file's writer got wrong).
// goodFrames counts the samples of every frame walked, the encoder's gap and its tag frame included.
StreamIntegrity mp3Integrity(const std::string& path, int64_t audioStart, std::optional<uint32_t> tagFrames);
} // namespace songfile

} // namespace vdr
