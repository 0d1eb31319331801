#pragma once
// What the processor's threads publish for the editor (and read from one another): the states,
// meters, result figures and band levels as atomics, and the records that sit behind a lock on
// the writer's side (the result, the reference's measures and name, the wish sender's text) as
// immutable copies. The editor reads only this and the editor settings, never a lock of the
// processor's owners.
//
// Each atomic names the thread that writes it; every atomic uses the default (sequentially
// consistent) operations.

#include "AnalysisRecords.h"
#include "Common.h"
#include "PublishedRecord.h"
#include "SongMeasures.h"

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace vdr
{

enum class MasterState : int32_t
{
    idle = 0,
    recording = 1,
    analysing = 2,
    master = 3
};
// Read on the audio thread, which never waits.
static_assert(std::atomic<MasterState>::is_always_lock_free);

// Whether the atomic that holds a MasterState holds s.
inline bool isState(const std::atomic<MasterState>& state, MasterState s)
{
    return state.load() == s;
}
// Why the reference's last load failed (with RefState failed).
enum class RefFailure : int32_t
{
    none = 0,
    unreadable = 1, // not an audio file read here, too short, or cut short
    tooQuiet = 2,   // silent or too quiet to measure
    noMemory = 3,
    onlyDc = 4 // nothing but a constant offset, no sound
};
enum class RefState : int32_t
{
    none = 0,
    loading = 1,
    loaded = 2,
    failed = 3
};
enum class WishState : int32_t
{
    idle = 0,
    sending = 1,
    sent = 2,
    failed = 3
};

// The reference song as the editor shows it.
struct ReferenceSnapshot
{
    SongMeasures measures;
    juce::String name; // the song's file name
};

class PublishedState
{
  public:
    // --- workflow (message thread, worker, state restore) ----------------------------------
    std::atomic<MasterState> masterState{MasterState::idle};
    std::atomic<float> analysisProgress{0.0f}; // worker, 0..1
    std::atomic<bool> reevaluationPending{false};
    std::atomic<bool> analysisRunning{false}; // worker
    // Why the last analysis gave no result (AnalysisFailure); written before the state goes back
    // to recording (worker).
    std::atomic<int32_t> analysisFailure{static_cast<int32_t>(AnalysisFailure::none)};

    // --- the current result's figures (worker and state restore, through publishResult) ----
    std::atomic<float> resultOutLufs{kNoMeasurementFloat};
    std::atomic<float> resultLimiterGrDb{0.0f};
    std::atomic<bool> resultTooLoud{false};
    std::atomic<float> resultInMaxSt{kNoMeasurementFloat}; // dB
    std::atomic<bool> resultApplied{false};                // audio thread sets, message thread clears

    // --- live meters and input watch (audio thread) -----------------------------------------
    std::atomic<float> momentaryLufs{kNoMeasurementFloat};
    std::atomic<float> shortTermLufs{kNoMeasurementFloat};
    std::atomic<float> integratedLufs{kNoMeasurementFloat};
    std::atomic<float> truePeakDb{kNoMeasurementFloat};
    std::atomic<float> levelGrDb{0.0f};
    std::atomic<float> limiterGrDb{0.0f};
    std::atomic<float> glueGrDb{0.0f};
    std::atomic<float> recordedSeconds{0.0f};
    std::atomic<bool> recordingLongEnough{false}; // the recording is long enough to master
    std::atomic<bool> recordingFull{false};
    std::atomic<bool> inputClipped{false};
    std::atomic<bool> inputLouder{false};
    std::atomic<bool> hostPlaying{false};
    std::array<std::atomic<float>, kBandCount> bandLevels{};
    std::atomic<int32_t> bandLevelsCounter{0};
    // Raised when prepareToPlay could not get the memory it needs: the plug-in then passes the
    // delayed input (or the plain input when not even the delay line exists).
    std::atomic<bool> preparationFailed{false};

    // --- the editor's requests to the audio thread (message thread; the audio thread reads) --
    std::atomic<bool> listenReference{false};
    std::atomic<bool> listenOriginal{false};
    std::atomic<bool> meterResetRequested{false}; // the audio thread takes and clears it
    std::atomic<bool> spectrumEnabled{false};

    // --- reference song and wish (their threads and the message thread) ---------------------
    std::atomic<int32_t> refState{static_cast<int32_t>(RefState::none)};
    std::atomic<int32_t> refFailure{static_cast<int32_t>(RefFailure::none)}; // written before refState failed
    std::atomic<bool> referencePlayable{false};
    // The preview plays the reference quieter than the loudness match asks, to keep its peak
    // under the ceiling (audio thread, each block the preview plays the current song).
    std::atomic<bool> referenceMatchLimited{false};
    std::atomic<int32_t> wishState{static_cast<int32_t>(WishState::idle)};

    // --- records -------------------------------------------------------------------------------
    // The latest result stored for the audio thread (worker, state restore): what the editor
    // shows of it. Published with pendingResult, under the same lock section.
    PublishedRecord<MasterResult> result;
    // The reference's measures and name, published wherever they change.
    PublishedRecord<ReferenceSnapshot> reference;
    // The wish sender's error text (empty after success), published before the state that
    // announces it, so that a reader who sees failed finds the matching text.
    PublishedRecord<juce::String> wishMessage;
    // Why the reference's last load failed as unreadable, in the song-file reader's words (the
    // editor shows its own fixed text); published before refState failed (loader thread).
    PublishedRecord<juce::String> refFailureReason;
    // The full path of the file that failed, which that line starts with; published before it.
    PublishedRecord<juce::String> refFailurePath;
};

} // namespace vdr
