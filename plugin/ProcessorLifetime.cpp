// Construction, destruction, the bus rule and the small overrides.

#include "VeldraneProcessor.h"

#include "EditorFactory.h"
#include "Parameters.h"

namespace vdr
{

namespace
{
// The listener is registered in this order; the host's order is createLayout's.
constexpr const char* kListenedParameters[] = {
    vdrparam::target,   vdrparam::ceiling, vdrparam::density,   vdrparam::character, vdrparam::tone,
    vdrparam::autoeq,   vdrparam::width,   vdrparam::sag,       vdrparam::charmode,  vdrparam::noise,
    vdrparam::glue,     vdrparam::refon,   vdrparam::match,     vdrparam::ref_bal,   vdrparam::ref_den,
    vdrparam::ref_pump, vdrparam::ref_wid, vdrparam::ref_phase, vdrparam::ref_loud,  vdrparam::autosub};
static_assert(std::size(kListenedParameters) == vdrparam::count);
} // namespace

VeldraneProcessor::VeldraneProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, "VELDRANE", createLayout()),
      references(published, [this] { referenceLoaded(); })
{
    // Everything the worker and the editor read has its initial value from the member
    // initialisers and the owners' constructors.
    for (const char* id : kListenedParameters)
        parameters.addParameterListener(id, this);

    // Last, so that everything the worker reads exists before its first pass.
    jobs.start();
}

VeldraneProcessor::~VeldraneProcessor()
{
    // A running wish request is cut rather than waited for (it would end by its own deadline,
    // about 15 s); it goes first because it may post into members the later steps tear down.
    wishes.stop();

    references.stop();

    // The analysis checks the cancel flag between its blocks, so the worker leaves within
    // milliseconds; it is waited for, never killed, because a killed thread would leave the
    // recording and the result records half-written under members about to be destroyed.
    jobs.stop();

    for (const char* id : kListenedParameters)
        parameters.removeParameterListener(id, this);
}

const juce::String VeldraneProcessor::getName() const
{
    return "VELDRANE";
}

void VeldraneProcessor::releaseResources()
{
    // Buffers stay until the next prepareToPlay or destruction.
}

double VeldraneProcessor::getTailLengthSeconds() const
{
    return 0.0;
}
bool VeldraneProcessor::acceptsMidi() const
{
    return false;
}
bool VeldraneProcessor::producesMidi() const
{
    return false;
}

void VeldraneProcessor::reset()
{
    // May arrive from the message thread while the audio thread runs: the audio thread clears
    // its own state at the start of the next block.
    engine.requestReset();
}

void VeldraneProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    engine.process(buffer);
}

void VeldraneProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    engine.processBypassed(buffer);
}

juce::AudioProcessorEditor* VeldraneProcessor::createEditor()
{
#if VDR_HAS_EDITOR
    return createVeldraneEditor(*this);
#else
    return new juce::GenericAudioProcessorEditor(*this);
#endif
}

bool VeldraneProcessor::hasEditor() const
{
    return true;
}
int VeldraneProcessor::getNumPrograms()
{
    return 1;
}
int VeldraneProcessor::getCurrentProgram()
{
    return 0;
}
void VeldraneProcessor::setCurrentProgram(int) {}
// Hosts and validators list the one program by name; an empty name reads as a broken list.
const juce::String VeldraneProcessor::getProgramName(int)
{
    return "Default";
}
void VeldraneProcessor::changeProgramName(int, const juce::String&) {}

bool VeldraneProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // A missing or disabled bus reports the empty set and is refused like mono.
    const auto stereo = juce::AudioChannelSet::stereo();
    return layouts.getMainInputChannelSet() == stereo && layouts.getMainOutputChannelSet() == stereo;
}

} // namespace vdr

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vdr::VeldraneProcessor();
}
