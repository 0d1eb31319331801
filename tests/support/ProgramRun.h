#pragma once
// A program run as a child process to its end: its output, and its exit code or the signal it died
// by (the framework's child process reads a death by a signal as exit code 0).

#include <juce_core/juce_core.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace vdr::testrun
{
struct ProgramRun
{
    int exitCode = -1;   // -1 when the program did not start, did not end in time or died by a signal
    int signal = 0;      // the signal the program died by; 0 when it exited
    juce::String output; // standard output and error
};

// Runs a program (its name, found on PATH, then its arguments) with standard output and error read
// to their end, which is when it exits, and tells an exit from a death by a signal. timeoutMs is
// a hang guard: a program still running then is killed, and reads as not ended.
inline ProgramRun runProgram(const juce::StringArray& command, int timeoutMs)
{
    ProgramRun r;
    std::vector<std::string> words;
    for (const auto& word : command)
        words.push_back(word.toStdString());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return r;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0)
    {
        ::close(pipeEnds[0]);
        return r;
    }
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    for (char chunk[4096];;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd readable{pipeEnds[0], POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0)
        {
            timedOut = true;
            break;
        }
        const ssize_t got = ::read(pipeEnds[0], chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        output.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    if (timedOut) ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    r.output = juce::String::fromUTF8(output.data(), static_cast<int>(output.size()));
    if (timedOut) return r;
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    if (WIFEXITED(status)) r.exitCode = WEXITSTATUS(status);
    return r;
}

} // namespace vdr::testrun
