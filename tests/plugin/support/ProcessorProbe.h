#pragma once
// Test access to the processor owners' private state, by the names the design gives it: the
// worker's result hand-over and schedule. Tests that pose as another thread hold the same locks
// that thread would.

#include "VeldraneProcessor.h"

#include <atomic>
#include <cstdint>
#include <mutex>

struct ProcessorProbe
{
    explicit ProcessorProbe(VeldraneProcessor& processor) : ProcessorProbe(processor.worker()) {}
    explicit ProcessorProbe(Worker& worker)
        : resultMutex(worker.resultMutex), pendingResult(worker.pendingResult),
          pendingAvailable(worker.pendingAvailable), activeResult(worker.activeResult),
          keptSettings(worker.keptSettings), cancelRequested(worker.cancelRequested),
          reevaluationDue(worker.reevaluationDue), workerPasses(worker.workerPasses),
          recordingResizeRate(worker.recordingResizeRate)
    {
    }

    std::mutex& resultMutex;
    MasterResult& pendingResult; // under resultMutex
    std::atomic<bool>& pendingAvailable;
    MasterResult& activeResult;   // under resultMutex, or while no audio runs
    MasterSettings& keptSettings; // under resultMutex
    std::atomic<bool>& cancelRequested;
    std::atomic<int64_t>& reevaluationDue;
    std::atomic<uint64_t>& workerPasses;
    std::atomic<double>& recordingResizeRate;
};

inline ProcessorProbe probe(VeldraneProcessor& processor)
{
    return ProcessorProbe(processor);
}
