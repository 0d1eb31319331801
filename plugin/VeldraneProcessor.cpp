// VeldraneProcessor, the face the host talks to: construction and destruction, the bus rule and
// the small overrides, prepareToPlay, the editor's entry points into the mastering workflow
// ("REC / ANALYSE", "MASTER", the reference song's load and eject, parameter changes, each
// scheduling the worker's re-evaluation) and the saved state, whose format is StateFormat.cpp's.
// The threads' own work lives in their owners: AudioEngine, Worker, ReferenceStore, WishSender.

#include "VeldraneProcessor.h"

#include "EditorFactory.h"
#include "MasteringRules.h"
#include "Parameters.h"
#include "ReferenceLoader.h"
#include "StateFormat.h"
#include "Worker.h"

#include <algorithm>
#include <cmath>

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

constexpr uint32_t kChangeDelayMs = 250; // a burst of changes runs one job after this
constexpr uint32_t kRecordingDoneDelayMs = 0;
constexpr uint32_t kReferenceDelayMs = 250; // after a new reference song or its eject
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

    // The developer's VDR_* override is read here, once; nothing later reads the environment.
    jobs.setTuning(readTuning());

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

// --- preparation ------------------------------------------------------------------------------

void VeldraneProcessor::prepareToPlay(double sampleRate, int /*maximumExpectedSamplesPerBlock*/)
{
    // Nothing here may throw into the host. When memory runs out the plug-in still plays: the
    // chain stays off and the input passes through the dry delay (or undelayed, when even the
    // delay line could not be had), and preparationFailed tells the editor.
    bool failed = false;

    const bool rateMoved = engine.setSampleRate(sampleRate);
    if (!jobs.prepareRecording(sampleRate, rateMoved)) failed = true;
    if (!engine.prepare(sampleRate)) failed = true;
    setLatencySamples(engine.latency());

    references.followRate(sampleRate);
    published.preparationFailed.store(failed);
}

// --- the mastering workflow -----------------------------------------------------------------

void VeldraneProcessor::startRecording()
{
    // A running analysis stops at its next block check; whatever it produces is discarded.
    jobs.cancelAnalysis();
    published.reevaluationPending.store(false);
    jobs.songRecording().restart();
    published.resultApplied.store(false);
    published.recordingFull.store(false);
    published.inputClipped.store(false);
    published.inputLouder.store(false);
    engine.clearInputWatch();
    published.listenOriginal.store(false);
    published.meterResetRequested.store(true);

    // No result of the old recording can arrive after this.
    jobs.beginRecording();
}

void VeldraneProcessor::engageMaster()
{
    if (isState(published.masterState, MasterState::recording))
    {
        // A recording that waits to be re-sized for a new rate holds nothing yet, and its
        // layout must not be read meanwhile.
        if (jobs.pendingRecordingRate() != 0.0) return;
        const SongRecording& recording = jobs.songRecording();
        if (!longEnoughToMaster(recording.frameCount(), recording.sampleRate())) return;
        published.masterState.store(MasterState::analysing);
        published.analysisProgress.store(0.0f);
        jobs.requestReevaluation(kRecordingDoneDelayMs);
    }
    else if (isState(published.masterState, MasterState::idle))
    {
        if (!published.resultApplied.load()) return;
        published.masterState.store(MasterState::master);
        jobs.requestReevaluation(kChangeDelayMs);
    }
}

// --- what the owners hold -------------------------------------------------------------------

uint64_t VeldraneProcessor::recordedFrames() const
{
    return jobs.songRecording().frameCount();
}

bool VeldraneProcessor::recordingHasRoomFor(uint64_t frames) const
{
    return jobs.recordingHasRoomFor(frames);
}

MasterResult VeldraneProcessor::appliedResult() const
{
    return jobs.appliedResultCopy();
}

juce::String VeldraneProcessor::referenceName() const
{
    return references.current().name;
}

double VeldraneProcessor::referenceLufs() const
{
    return references.measures().lufs;
}

bool VeldraneProcessor::workerRunning() const
{
    return jobs.isThreadRunning();
}

void VeldraneProcessor::stopWorker()
{
    jobs.stop();
}

bool VeldraneProcessor::isSupportedAudioFile(const juce::String& path)
{
    return isReferenceAudioFile(path);
}

void VeldraneProcessor::loadReference(const juce::File& file)
{
    references.load(file, engine.sampleRate().load());
}

void VeldraneProcessor::referenceLoaded()
{
    if (isState(published.masterState, MasterState::master) && isOn(parameters, vdrparam::refon))
        jobs.requestReevaluation(kReferenceDelayMs);
}

void VeldraneProcessor::clearReference()
{
    references.clear();
    if (isState(published.masterState, MasterState::master)) jobs.requestReevaluation(kReferenceDelayMs);
}

void VeldraneProcessor::parameterChanged(const juce::String&, float)
{
    // Also called on the audio thread for automation: atomics and the counter only.
    if (isState(published.masterState, MasterState::analysing) ||
        isState(published.masterState, MasterState::master))
        jobs.requestReevaluation(kChangeDelayMs);
}

// --- saved state ------------------------------------------------------------------------------

void VeldraneProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    const juce::ValueTree state = parameters.copyState();
    const std::unique_ptr<juce::XmlElement> xml = state.createXml();
    if (xml == nullptr) return;

    stateformat::RootSettings root;
    const auto mode = published.masterState.load();
    root.master = mode == MasterState::master || mode == MasterState::analysing;
    root.dark = dark;
    root.scale = static_cast<double>(scale);
    root.refView = refView;
    root.wishView = wishView;
    root.ownTarget = static_cast<double>(ownTarget);
    stateformat::writeRoot(root, *xml);

    MasterResult result;
    MasterSettings settings;
    if (jobs.heldResult(result, settings))
        stateformat::writeResult(result, settings, *xml->createNewChildElement(stateformat::kResultTag));

    const ReferenceSnapshot reference = references.current();
    if (reference.measures.valid)
        stateformat::writeReference(reference.name, reference.measures,
                                    *xml->createNewChildElement(stateformat::kReferenceTag));
    copyXmlToBinary(*xml, destData);
}

void VeldraneProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (!stateformat::isPlainState(data, sizeInBytes)) return;
    if (!stateformat::wrappedTextWithin(data, sizeInBytes, stateformat::kMaxNesting)) return;
    const std::unique_ptr<juce::XmlElement> xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr || !xml->hasTagName(parameters.state.getType())) return;

    const stateformat::RootSettings root = stateformat::readRoot(*xml);
    dark = root.dark;
    refView = root.refView;
    wishView = root.wishView;
    ownTarget = static_cast<float>(root.ownTarget);

    // Measures that were never valid are not a reference (a save writes only valid ones).
    if (const juce::XmlElement* refElement = xml->getChildByName(stateformat::kReferenceTag))
    {
        juce::String name;
        const SongMeasures measures = stateformat::readReference(*refElement, name);
        if (measures.valid) references.restore(measures, name);
    }

    scale = static_cast<float>(root.scale);
    const bool isMaster = root.master;

    // A schedule taken before the restore must not start a job on the old settings, and a
    // running analysis belongs to the old session: its result would land over the restored one
    // (or in a state restored as idle): restoreResult, once the parameters are in, raises the
    // cancel flag under the mutex that the store step tests it under.
    published.reevaluationPending.store(false);
    parameters.replaceState(stateformat::restorableParameters(*xml));

    // States written before "autosub" existed had it off.
    if (!stateformat::hasParameterChild(*xml, vdrparam::autosub))
        if (juce::RangedAudioParameter* autosub = parameters.getParameter(vdrparam::autosub))
            autosub->setValueNotifyingHost(0.0f);

    // A project saved before a change was re-evaluated (within the debounce) shows parameters
    // its result does not play: the restore plays what they show from its first block.
    const juce::XmlElement* resultElement = xml->getChildByName(stateformat::kResultTag);
    MasterResult result;
    MasterSettings settings;
    if (resultElement != nullptr) stateformat::readResult(*resultElement, result, settings);
    const MasterSettings shown = jobs.snapshotSettings();
    const bool playsShown =
        resultElement == nullptr || stateformat::resultPlaysSettings(result, settings, shown);
    jobs.restoreResult(resultElement != nullptr ? &result : nullptr, settings, playsShown ? nullptr : &shown);

    published.reevaluationPending.store(false);
    published.masterState.store(isMaster && resultElement != nullptr ? MasterState::master
                                                                     : MasterState::idle);
}

} // namespace vdr

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vdr::VeldraneProcessor();
}
