#pragma once
// The worker thread "VELDRANE worker": keeps recording memory ahead of the audio thread, runs the
// debounced re-evaluation jobs (settings snapshot, quick re-evaluation, the full song analysis)
// and hands their results to the audio thread through resultMutex.
//
// resultMutex guards pendingResult, keptSettings and activeResult. The worker holds it only for
// copies and for the store step; the audio thread only tries it (takePendingResult) and writes
// activeResult inside; the message thread takes it for REC, state save and restore. recordingMutex
// guards the recording's chunk table against reallocation; the audio thread never takes it.
// Neither lock is taken while the other is held.

#include "AnalysisRecords.h"
#include "PublishedState.h"
#include "ReferenceStore.h"
#include "SongRecording.h"
#include "Tuning.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <mutex>

namespace vdr
{

struct ProcessorProbe;

class Worker : public juce::Thread
{
  public:
    // The longest a change waits for its job, however often changes come, ms.
    static constexpr uint32_t kLongestWaitMs = 500;

    // sampleRate is the project rate that prepareToPlay writes.
    Worker(PublishedState& published, juce::AudioProcessorValueTreeState& parameters,
           ReferenceStore& references, const std::atomic<double>& sampleRate);
    // Stops the thread if it still runs.
    ~Worker() override;

    // Message thread: the thread at low priority, and its end. The analysis checks the cancel
    // flag between its blocks, so the worker leaves within milliseconds; it is waited for, never
    // killed, because a killed thread would leave the recording and the result records
    // half-written.
    void start();
    void stop();

    // --- juce::Thread ----------------------------------------------------------------------------
    void run() override;

    // --- scheduling (any thread) ---------------------------------------------------------------------
    // The worker runs one job delayMs from now; a later request moves the time, up to
    // kLongestWaitMs after the first request that is still waiting. A full analysis
    // under way goes on; the request is served between its blocks (its quick result stored at
    // once) and a full analysis of the newest settings follows it. Also called on the audio
    // thread for automation: atomics and the counter only.
    void requestReevaluation(uint32_t delayMs);
    // Millisecond-counter comparison that survives the counter's wrap: due (low 32 bits) is
    // reached when it lies at most 2^31 ms behind now.
    static bool reevaluationReached(uint32_t now, int64_t due);
    // Stops a running analysis at its next block check; whatever it produces is discarded.
    void cancelAnalysis() { cancelRequested.store(true); }

    // --- results --------------------------------------------------------------------------------------
    // Worker: the parameters and the stored reference measures as one record.
    MasterSettings snapshotSettings();
    // Worker and state restore: the result's values that the editor and the audio thread show
    // or use, as atomics.
    void publishResult(const MasterResult& result);

    // Message thread, "REC / ANALYSE": under resultMutex, no result of the old recording can be
    // stored after this, none waits for the audio thread, and the state is recording.
    void beginRecording();
    // Message thread, state save: the result held (waiting or applied) and its settings; false
    // when there is none.
    bool heldResult(MasterResult& result, MasterSettings& settings);
    // Message thread, state restore: cancels what runs and empties the recording; when result
    // is given, stores it as pending and applied at once, with the settings it came from, and
    // publishes it, else drops the result held and published, so that nothing of it plays or
    // can be engaged. shown, when given, are the restored parameters' settings where the result
    // does not play them (a project saved before a change was re-evaluated): then the quick
    // re-evaluation of shown from the result is stored and published in its place, so the first
    // block plays what the parameters show; the result stays what later quick results start from.
    void restoreResult(const MasterResult* result, const MasterSettings& settings,
                       const MasterSettings* shown = nullptr);

    // Audio thread: when a result waits and resultMutex is free at once, takes it over as
    // activeResult and calls apply(activeResult, first) inside the lock, first when no result
    // was applied since the recording started; returns whether it did. A busy mutex costs one
    // block.
    template <typename Apply> bool takePendingResult(Apply&& apply)
    {
        if (!pendingAvailable.load()) return false;
        std::unique_lock<std::mutex> lock(resultMutex, std::try_to_lock);
        if (!lock.owns_lock()) return false;
        activeResult = pendingResult;
        pendingAvailable.store(false);
        apply(static_cast<const MasterResult&>(activeResult), !published.resultApplied.load());
        published.resultApplied.store(true);
        return true;
    }
    // The result the audio thread took over: for the audio thread, and for prepareToPlay and
    // other callers while no audio runs.
    const MasterResult& appliedResult() const { return activeResult; }
    // Message thread, while audio may run: a copy of it made under resultMutex.
    MasterResult appliedResultCopy() const;

    // --- the chain's tuning ------------------------------------------------------------------------
    // The one tuning of the processor: every prepareToPlay prepares the live chain with it and
    // every job hands it to its analysis and quick results. Any thread; a new tuning is taken by
    // the next job and, for the live chain, by the next prepareToPlay, so its owner sets it
    // before preparing.
    void setTuning(const Tuning& chainTuning);
    Tuning tuning() const;

    // --- the recording ---------------------------------------------------------------------------------
    // The audio thread appends into chunks already published; the worker allocates ahead.
    SongRecording& songRecording() { return recording; }
    const SongRecording& songRecording() const { return recording; }
    // Message thread: whether the recording keeps room allocated for frames more than it holds,
    // or can make no more; read under recordingMutex, which a re-size holds.
    bool recordingHasRoomFor(uint64_t frames) const;
    // Message thread, prepareToPlay: lays the recording out for sampleRate (when the rate moved
    // or nothing is recorded) unless an analysis reads it (then the worker re-sizes it once a
    // new recording starts). False when the memory for it could not be had.
    bool prepareRecording(double sampleRate, bool rateMoved);
    // Non-zero while the recording waits to be re-sized for this rate (Hz): meanwhile the
    // audio thread neither stores into the recording nor reads its layout.
    double pendingRecordingRate() const { return recordingResizeRate.load(); }

  private:
    friend struct ProcessorProbe;

    // The millisecond counter the schedule runs on (juce::Time::getMillisecondCounter).
    using Clock = uint32_t (*)();

    // The last result that was measured (a full analysis's, or a restored one) and the settings
    // it came from. Every quick result starts from it, never from another quick result: a quick
    // result only estimates, and an estimate of an estimate would carry its warning and its lost
    // loudness on after the settings have come back.
    struct MeasuredBasis
    {
        MasterResult result{};
        MasterSettings settings;
    };

    // One job's state, handed from step to step.
    struct Job
    {
        MasterSettings settings{}; // the snapshot the job works for
        MasterResult result{};
        Tuning tuning{};               // the processor's, taken when the job started
        bool requested = false;        // a request was due (else only an owed analysis runs)
        bool settingsMoved = false;    // a change was heard while the analysis ran
        bool analysed = false;         // a full analysis ran
        MeasuredBasis analysedBasis{}; // what it measured, the basis of later quick results
    };

    // Whether a request waits and its time has come.
    bool requestDue() const;
    // One re-evaluation job, as the steps below.
    void runJob();
    // Takes the request that is due, or the analysis owed, from the schedule; false when there is
    // none or the state is recording. requested: a request was taken.
    bool takeScheduledJob(bool& requested);
    bool recordingLongEnough();
    // The quick result of the settings a due request brought, stored at once.
    void serveHeardChange(const Job& job);
    // Raises analysisRunning for an analysis that may start; false (and the flag down) when the
    // recording was re-sized or a REC came meanwhile.
    bool raiseAnalysisRunning();
    // The full analysis of the recording, serving the requests that come meanwhile.
    void analyseRecording(Job& job);
    // The quick re-evaluation of the job's settings from the measured basis.
    void reevaluateMeasuredBasis(Job& job);
    // An analysis whose settings moved on meanwhile: the newest settings follow from it. True when
    // a full analysis of them is owed.
    bool followNewestSettings(Job& job);
    // The store step of a job (analysisFollows: the result came from settings older than the
    // newest, whose full analysis is owed).
    void storeJobResult(const Job& job, bool analysisFollows);
    // measured: the basis of later quick results this store brings, when it stores an analysis.
    bool storeResult(const MasterResult& result, const MasterSettings& settings, bool fromAnalysis,
                     bool analysisFollows = false, const MeasuredBasis* measured = nullptr);
    // Between two blocks of a running analysis: takes a request that is due and stores its quick
    // result; true when it took one.
    bool serveDueRequest(bool oldOutput);
    // The measured basis, copied under resultMutex.
    MeasuredBasis measuredBasis();
    // The quick re-evaluation of settings from the measured basis, stored at once.
    bool storeQuickResult(const MasterSettings& settings, bool oldOutput);
    // Re-sizes a recording that prepareToPlay left at another rate.
    void resizeStaleRecording();

    PublishedState& published;
    juce::AudioProcessorValueTreeState& parameters;
    ReferenceStore& references;
    const std::atomic<double>& currentSampleRate; // Hz

    mutable std::mutex tuningMutex;
    Tuning heldTuning; // under tuningMutex

    mutable std::mutex resultMutex;
    MasterResult pendingResult;
    std::atomic<bool> pendingAvailable{false};
    MasterResult activeResult;
    MasterSettings keptSettings;
    MeasuredBasis measured; // under resultMutex
    std::atomic<bool> cancelRequested{false};
    std::atomic<int64_t> reevaluationDue{0}; // low 32 bits: juce::Time::getMillisecondCounter time
    // The first request since a job last took one: no later request moves the due time further
    // than kLongestWaitMs after it.
    std::atomic<int64_t> firstWaitingRequest{0}; // low 32 bits, as reevaluationDue
    std::atomic<uint64_t> workerPasses{0};       // passes of the worker loop completed
    std::atomic<Clock> clock{&juce::Time::getMillisecondCounter};
    // Settings moved while the last full analysis ran: one of the newest settings follows.
    std::atomic<bool> analysisOwed{false};
    // Counts for the tests: full analyses started, their results stored, quick results stored.
    std::atomic<uint64_t> analysesStarted{0};
    std::atomic<uint64_t> analysesStored{0};
    std::atomic<uint64_t> quickResultsStored{0};

    SongRecording recording;
    mutable std::mutex recordingMutex;
    // Non-zero while the recording is laid out for another rate than the one the host plays at
    // (prepareToPlay could not re-size it because an analysis read it): the rate to re-size it
    // for, which the worker does once a new recording starts.
    std::atomic<double> recordingResizeRate{0.0}; // Hz
};

} // namespace vdr
