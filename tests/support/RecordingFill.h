#pragma once
// Fills a SongRecording from float arrays the way the audio thread and the worker would:
// a reset at the rate, then sub-blocks of 512 frames with the chunks kept ahead between them.
// Every frame is stored (no silence skipping), so frame k of the recording is sample k.

#include <vector>

#include "SongRecording.h"

namespace vdr
{

namespace testrec
{
void fillRecording(SongRecording& recording, double fs, const std::vector<float>& left,
                   const std::vector<float>& right);
} // namespace testrec

} // namespace vdr
