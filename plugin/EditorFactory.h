#pragma once
// The plug-in's own editor as the processor sees it: one function, defined by the editor's
// target (editor/), whose headers the plug-in's code never includes. It exists only in a build
// with the editor (VDR_HAS_EDITOR); without it the processor opens the framework's generic editor.

#include <juce_audio_processors/juce_audio_processors.h>

namespace vdr
{

class VeldraneProcessor;

// A new editor on processor; the host's editor view owns and deletes it.
juce::AudioProcessorEditor* createVeldraneEditor(VeldraneProcessor& processor);

} // namespace vdr
