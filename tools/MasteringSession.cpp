/*
 * Drives one processor as a host would. A Transport play head, handed to the processor at
 * construction, reports a playing flag and a sample position; process advances that position by
 * each block's length, and rewind and stop change it. The remaining methods pass the user's
 * actions (REC, MASTER, a reference) to the processor and read its state back from its published
 * atomics or its own accessors. prepare must run before any block, because it sets the tuning, the
 * rate and block size, and the target and ceiling ahead of prepareToPlay.
 */
#include "MasteringSession.h"

#include "Parameters.h"
#include "VeldraneProcessor.h"

namespace vdr
{

namespace vdrmaster
{
// The host's transport: playing from a position that moves on with every block.
struct MasteringSession::Transport : juce::AudioPlayHead
{
    bool playing = false;
    int64_t time = 0;
    // Each call builds a fresh PositionInfo that carries only the playing flag and the sample
    // time; every other field stays unset.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying(playing);
        info.setTimeInSamples(time);
        return info;
    }
};

MasteringSession::MasteringSession()
    : transport(std::make_unique<Transport>()), processor(std::make_unique<VeldraneProcessor>())
{
    // Members are destroyed in reverse order of declaration, so the processor goes before the
    // transport it points to.
    processor->setPlayHead(transport.get());
}

MasteringSession::~MasteringSession() = default;

const juce::NormalisableRange<float>& MasteringSession::parameterRange(const char* id) const
{
    // The reference form of dynamic_cast throws std::bad_cast when the parameter is not an
    // AudioParameterFloat, so only float parameters may be asked for.
    return dynamic_cast<juce::AudioParameterFloat&>(*processor->parameters.getParameter(id)).range;
}

void MasteringSession::setParameter(const char* id, float plainValue)
{
    juce::RangedAudioParameter* p = processor->parameters.getParameter(id);
    // The begin and end gesture wrap the change as a user's drag would; convertTo0to1 maps the
    // plain value into the parameter's normalised range.
    p->beginChangeGesture();
    p->setValueNotifyingHost(p->convertTo0to1(plainValue));
    p->endChangeGesture();
}

bool MasteringSession::prepare(double rate, int blockSize, const Tuning& tuning, const PassSettings& settings)
{
    // The tuning and the rate come first, so prepareToPlay sees them together with the target and
    // ceiling already set.
    processor->setTuning(tuning);
    processor->setRateAndBufferSizeDetails(rate, blockSize);
    setParameter(vdrparam::target, settings.target);
    setParameter(vdrparam::ceiling, settings.ceiling);
    processor->prepareToPlay(rate, blockSize);
    // A failed preparation or a worker that is not running both count as not enough memory to the
    // caller.
    return !processor->published.preparationFailed.load() && processor->workerRunning();
}

void MasteringSession::rewind(bool playing)
{
    transport->playing = playing;
    transport->time = 0;
}

void MasteringSession::stop()
{
    transport->playing = false;
}

void MasteringSession::process(juce::AudioBuffer<float>& block)
{
    processor->processBlock(block, midi);
    // The position moves only after processing, so each block sees its own start: after the first
    // 512-sample block the time reads 512.
    transport->time += block.getNumSamples();
}

int MasteringSession::latency() const
{
    return processor->getLatencySamples();
}

void MasteringSession::startRecording()
{
    processor->startRecording();
}

void MasteringSession::engageMaster()
{
    processor->engageMaster();
}

MasterState MasteringSession::state() const
{
    return processor->published.masterState.load();
}

bool MasteringSession::recordingFull() const
{
    return processor->published.recordingFull.load();
}

uint64_t MasteringSession::recordedFrames() const
{
    return processor->recordedFrames();
}

bool MasteringSession::recordingHasRoomFor(int frames) const
{
    return processor->recordingHasRoomFor(static_cast<uint64_t>(frames));
}

float MasteringSession::analysisProgress() const
{
    return processor->published.analysisProgress.load();
}

AnalysisFailure MasteringSession::analysisFailure() const
{
    // The published value holds the enum as an integer and is cast back here, the same as refState
    // and refFailure below.
    return static_cast<AnalysisFailure>(processor->published.analysisFailure.load());
}

bool MasteringSession::resultApplied() const
{
    return processor->published.resultApplied.load();
}

MasterResult MasteringSession::result() const
{
    return processor->appliedResult();
}

double MasteringSession::liveLufs() const
{
    return processor->published.integratedLufs.load();
}

double MasteringSession::liveTruePeakDb() const
{
    return processor->published.truePeakDb.load();
}

void MasteringSession::loadReference(const juce::File& file)
{
    processor->loadReference(file);
}

RefState MasteringSession::referenceState() const
{
    return static_cast<RefState>(processor->published.refState.load());
}

RefFailure MasteringSession::referenceFailure() const
{
    return static_cast<RefFailure>(processor->published.refFailure.load());
}

juce::String MasteringSession::referenceFailureReason() const
{
    return *processor->published.refFailureReason.read();
}

juce::String MasteringSession::referenceName() const
{
    return processor->referenceName();
}

double MasteringSession::referenceLufs() const
{
    return processor->referenceLufs();
}
} // namespace vdrmaster

} // namespace vdr
