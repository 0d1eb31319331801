#pragma once
// The command's face of the plug-in's processor: one mastering pass's processor, prepared as a
// host prepares it and driven as a host and a user would (play blocks with a transport, REC,
// MASTER, a reference), and what the command reads back of it (its state, its result, its live
// meters). The rest of the command never sees the processor.

#include "AnalysisRecords.h"
#include "PassPolicy.h"
#include "PublishedState.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <memory>

namespace vdr
{

class VeldraneProcessor;

namespace vdrmaster
{
class MasteringSession
{
  public:
    MasteringSession();
    ~MasteringSession();
    MasteringSession(const MasteringSession&) = delete;
    MasteringSession& operator=(const MasteringSession&) = delete;

    // A number parameter's range and step, as the processor holds it.
    const juce::NormalisableRange<float>& parameterRange(const char* id) const;
    // Sets a parameter to a plain value, as a user's gesture would.
    void setParameter(const char* id, float plainValue);

    // Prepares for host blocks of blockSize at rate, the chain running tuning and the target
    // and ceiling parameters at settings; false when there was not enough memory.
    bool prepare(double rate, int blockSize, const Tuning& tuning, const PassSettings& settings);

    // --- the transport and the host's blocks ------------------------------------------------
    // To the song's start, playing or stopped.
    void rewind(bool playing);
    void stop();
    // One host block at the transport's position, processed in place; the position moves on.
    void process(juce::AudioBuffer<float>& block);
    int latency() const;

    // --- the user's buttons and what they lead to -----------------------------------------------
    void startRecording(); // REC
    void engageMaster();   // MASTER
    MasterState state() const;
    bool recordingFull() const;
    uint64_t recordedFrames() const;
    // Whether the worker keeps room allocated for frames more of the recording, or can make no
    // more (the block then finds no room, and the recording says it is full).
    bool recordingHasRoomFor(int frames) const;
    float analysisProgress() const; // 0..1
    AnalysisFailure analysisFailure() const;
    // Whether the audio thread took the analysis' result over; result() is it then.
    bool resultApplied() const;
    MasterResult result() const;
    double liveLufs() const;       // the live meters: integrated loudness
    double liveTruePeakDb() const; // ... and true peak of the output

    // --- the reference ---------------------------------------------------------------------------
    void loadReference(const juce::File& file);
    RefState referenceState() const;
    RefFailure referenceFailure() const;
    juce::String referenceFailureReason() const; // the song reader's words, or empty
    juce::String referenceName() const;
    double referenceLufs() const;

  private:
    struct Transport;
    std::unique_ptr<Transport> transport; // before the processor, which points at it
    std::unique_ptr<VeldraneProcessor> processor;
    juce::MidiBuffer midi;
};
} // namespace vdrmaster

} // namespace vdr
