#include "MasterOutput.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vdr
{

namespace vdrmaster
{
namespace
{
constexpr int kChannels = 2;
constexpr int kBytesPerSample = 3; // 24-bit PCM
constexpr double kFullScale24 = 8388607.0;
constexpr std::size_t kBufferBytes = 1 << 20;
constexpr uint64_t kRiffLimit = 0xFFFFFFFFull; // beyond it the header needs RF64's 64-bit sizes
constexpr uint32_t kPcmFormat = 1;

// The temporary file's name for the signal and terminate handlers, which may only use what is
// async-signal-safe: a fixed buffer and a flag, set before the file exists and cleared after it
// is gone or renamed.
char temporaryPath[PATH_MAX + 64];
volatile std::sig_atomic_t temporaryExists = 0;
// The output's path once the master has replaced it, for the same handlers.
char replacedPath[PATH_MAX + 64];
volatile std::sig_atomic_t outputReplaced = 0;

void writeText(const char* text)
{
    const ssize_t ignored = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

std::string systemReason(int error)
{
    return std::strerror(error);
}

// Faults: the temporary file goes, then the signal's own action (a core dump) as without us.
bool isFault(int signal)
{
    return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE || signal == SIGILL ||
           signal == SIGABRT || signal == SIGTRAP || signal == SIGSYS;
}

// A fault's line: what went wrong, by the signal's name.
const char* faultName(int signal)
{
    switch (signal)
    {
    case SIGSEGV:
        return "ended by a fault: invalid memory access (SIGSEGV)";
    case SIGBUS:
        return "ended by a fault: bus error (SIGBUS)";
    case SIGFPE:
        return "ended by a fault: arithmetic error (SIGFPE)";
    case SIGILL:
        return "ended by a fault: illegal instruction (SIGILL)";
    case SIGABRT:
        return "ended by a fault: aborted (SIGABRT)";
    case SIGTRAP:
        return "ended by a fault: trap (SIGTRAP)";
    default:
        return "ended by a fault: bad system call (SIGSYS)";
    }
}

void onEndingSignal(int signal)
{
    removeTemporaryFile();
    if (isFault(signal))
    {
        reportEnd(faultName(signal));
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    const char* what = "stopped by a signal";
    if (signal == SIGINT)
        what = "interrupted";
    else if (signal == SIGTERM)
        what = "terminated";
    else if (signal == SIGPIPE)
        what = "its standard output was closed";
    reportEnd(what);
    _exit(128 + signal);
}

// Every signal whose default action ends the process and that a handler may catch; SIGXFSZ is
// left out: it is ignored, so a file-size limit fails the write instead.
std::vector<int> endingSignals()
{
    std::vector<int> signals{SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,
                             SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM,
                             SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSTKFLT, SIGSYS};
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        signals.push_back(signal);
    return signals;
}

void putLittleEndian(std::string& out, uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string folderOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
} // namespace

void installSignalHandlers()
{
    const std::vector<int> ending = endingSignals();
    struct sigaction action
    {
    };
    action.sa_handler = onEndingSignal;
    // The first ending signal finishes the command; later ones wait instead of cutting in.
    sigemptyset(&action.sa_mask);
    for (const int signal : ending)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : ending)
    {
        // A signal the caller chose to ignore (nohup, a background job) stays ignored.
        struct sigaction before
        {
        };
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    std::signal(SIGXFSZ, SIG_IGN);
}

void reportEnd(const char* what)
{
    writeText("vdr-master: ");
    writeText(what);
    if (outputReplaced != 0)
    {
        writeText("; the master was written to ");
        writeText(replacedPath);
        writeText("\n");
    }
    else
    {
        writeText("; the output was left as it was\n");
    }
}

void removeTemporaryFile()
{
    if (temporaryExists != 0)
    {
        ::unlink(temporaryPath);
        temporaryExists = 0;
    }
}

MasterOutput::~MasterOutput()
{
    if (fd >= 0) ::close(fd);
    if (!committed) removeTemporaryFile();
}

bool MasterOutput::open(const std::string& outputPath, std::string& error)
{
    std::optional<uid_t> ownerUid; // of an existing output
    struct stat link
    {
    };
    if (::lstat(outputPath.c_str(), &link) == 0)
    {
        char resolved[PATH_MAX];
        struct stat target
        {
        };
        if (::realpath(outputPath.c_str(), resolved) == nullptr || ::stat(resolved, &target) != 0)
        {
            error = outputPath + " is a link to nothing; it is left as it is";
            return false;
        }
        if (!S_ISREG(target.st_mode))
        {
            error = outputPath + (S_ISDIR(target.st_mode) ? " is a folder" : " is not a regular file") +
                    "; it is left as it is";
            return false;
        }
        finalPath = resolved;
        mode = target.st_mode & 07777;
        ownerUid = target.st_uid;
    }
    else
    {
        finalPath = outputPath;
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    folder = folderOf(finalPath);
    struct stat folderStat
    {
    };
    if (::stat(folder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode))
    {
        error = "the folder " + folder + " does not exist";
        return false;
    }
    // In a sticky folder (as /tmp) only the file's owner, the folder's owner or root may replace
    // a file: the rename at the end would fail after all the work.
    const uid_t self = ::geteuid();
    if (ownerUid && (folderStat.st_mode & S_ISVTX) != 0 && *ownerUid != self && folderStat.st_uid != self &&
        self != 0)
    {
        error = finalPath +
                " belongs to another user, and its folder lets only a file's owner replace it; it is left "
                "as it is";
        return false;
    }

    // The temporary name is the output's with a dot before and a suffix after: as long as the
    // folder allows, the output's name cut short (at a whole character) where it must be.
    const long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::size_t longest = nameMax > 0 ? static_cast<std::size_t>(nameMax) : std::size_t{NAME_MAX};
    const std::string name = nameOf(finalPath);
    if (name.size() > longest)
    {
        error = "the name " + name + " is longer than the " + std::to_string(longest) + " bytes " + folder +
                " takes";
        return false;
    }
    const std::string suffix = ".vdr-XXXXXX";
    std::size_t kept = std::min(name.size(), longest - 1 - suffix.size());
    while (kept > 0 && kept < name.size() && (static_cast<unsigned char>(name[kept]) & 0xC0) == 0x80)
        --kept;
    const std::string pattern = folder + "/." + name.substr(0, kept) + suffix;
    if (pattern.size() >= sizeof(temporaryPath))
    {
        error = "the path " + finalPath + " is too long";
        return false;
    }
    std::memcpy(temporaryPath, pattern.c_str(), pattern.size() + 1);
    // Set before the file exists: a signal in between finds no file to remove, which is harmless.
    temporaryExists = 1;
    fd = ::mkstemp(temporaryPath);
    if (fd < 0)
    {
        temporaryExists = 0;
        error = "cannot write in " + folder + ": " + systemReason(errno);
        return false;
    }
    ::fchmod(fd, mode);
    return true;
}

bool MasterOutput::isSameFileAs(const std::string& otherPath) const
{
    struct stat own
    {
    }, other{};
    if (::stat(finalPath.c_str(), &own) != 0 || ::stat(otherPath.c_str(), &other) != 0) return false;
    return own.st_dev == other.st_dev && own.st_ino == other.st_ino;
}

bool MasterOutput::start(double sampleRate, uint64_t frames, std::string& error)
{
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
    {
        error = "cannot write " + finalPath + ": " + systemReason(errno);
        return false;
    }
    const uint64_t blockAlign = kChannels * kBytesPerSample;
    const uint64_t dataBytes = frames * blockAlign;
    const auto rate = static_cast<uint64_t>(std::llround(sampleRate));
    const bool rf64 = 36 + dataBytes > kRiffLimit;

    buffer.clear();
    buffer.reserve(kBufferBytes + 4096);
    if (rf64)
    {
        buffer += "RF64";
        putLittleEndian(buffer, kRiffLimit, 4);
        buffer += "WAVE";
        buffer += "ds64";
        putLittleEndian(buffer, 28, 4);
        putLittleEndian(buffer, 4 + (8 + 28) + (8 + 16) + 8 + dataBytes, 8); // RIFF size
        putLittleEndian(buffer, dataBytes, 8);
        putLittleEndian(buffer, frames, 8);
        putLittleEndian(buffer, 0, 4); // no table
    }
    else
    {
        buffer += "RIFF";
        putLittleEndian(buffer, 36 + dataBytes, 4);
        buffer += "WAVE";
    }
    buffer += "fmt ";
    putLittleEndian(buffer, 16, 4);
    putLittleEndian(buffer, kPcmFormat, 2);
    putLittleEndian(buffer, kChannels, 2);
    putLittleEndian(buffer, rate, 4);
    putLittleEndian(buffer, rate * blockAlign, 4);
    putLittleEndian(buffer, blockAlign, 2);
    putLittleEndian(buffer, 8 * kBytesPerSample, 2);
    buffer += "data";
    putLittleEndian(buffer, rf64 ? kRiffLimit : dataBytes, 4);
    return true;
}

bool MasterOutput::write(const float* left, const float* right, int frames, std::string& error)
{
    for (int i = 0; i < frames; ++i)
    {
        char bytes[kChannels * kBytesPerSample];
        int at = 0;
        for (const float sample : {left[i], right[i]})
        {
            // Nearest step, halves away from zero; full scale is the largest code.
            const double clipped =
                std::isnan(sample) ? 0.0 : std::clamp(static_cast<double>(sample), -1.0, 1.0);
            const auto code =
                static_cast<uint32_t>(static_cast<int32_t>(std::lround(clipped * kFullScale24)));
            for (int b = 0; b < kBytesPerSample; ++b)
                bytes[at++] = static_cast<char>((code >> (8 * b)) & 0xFF);
        }
        buffer.append(bytes, sizeof bytes);
        if (buffer.size() >= kBufferBytes && !flushBuffer(error)) return false;
    }
    return true;
}

bool MasterOutput::commit(std::string& error)
{
    if (!flushBuffer(error)) return false;
    if (::fsync(fd) != 0)
    {
        error = "cannot write " + finalPath + ": " + systemReason(errno);
        return false;
    }
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
    {
        error = "cannot write " + finalPath + ": " + systemReason(errno);
        return false;
    }
    if (finalPath.size() >= sizeof(replacedPath))
    {
        error = "the path " + finalPath + " is too long";
        return false;
    }
    std::memcpy(replacedPath, finalPath.c_str(), finalPath.size() + 1);
    if (::rename(temporaryPath, finalPath.c_str()) != 0)
    {
        error = "cannot replace " + finalPath + ": " + systemReason(errno);
        return false;
    }
    temporaryExists = 0;
    outputReplaced = 1;
    committed = true;
    // The rename itself on disk; a folder that cannot be synced changes nothing already written.
    const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (folderFd >= 0)
    {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return true;
}

bool MasterOutput::flushBuffer(std::string& error)
{
    const bool ok = writeAll(buffer.data(), buffer.size(), error);
    buffer.clear();
    return ok;
}

bool MasterOutput::writeAll(const void* data, std::size_t bytes, std::string& error)
{
    const char* p = static_cast<const char*>(data);
    while (bytes > 0)
    {
        const ssize_t n = ::write(fd, p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
        {
            error = "cannot write " + finalPath + ": " + systemReason(n < 0 ? errno : ENOSPC);
            return false;
        }
        p += n;
        bytes -= static_cast<std::size_t>(n);
    }
    return true;
}
} // namespace vdrmaster

} // namespace vdr
