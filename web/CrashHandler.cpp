#include "CrashHandler.h"
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    constexpr int handledSignals[] { SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSYS };
    constexpr int numHandledSignals = (int) (sizeof (handledSignals) / sizeof (handledSignals[0]));

    constexpr std::size_t maxPathLength = 4096;
    constexpr const char temporarySuffix[] = ".tmp";
    constexpr int maxFrames = 128;

    // Everything the handler reads is set before the handler is installed.
    char logPath[maxPathLength];
    char temporaryPath[maxPathLength];
    struct sigaction previousActions[numHandledSignals];

    std::mutex installLock;
    std::atomic<bool> installed { false };

    // Set while one thread writes the log: a second crash meanwhile (another thread, or the
    // writing itself) goes straight on to the previous handler.
    std::atomic<bool> writing { false };
    void* frames[maxFrames];

    int indexOfSignal (int signal) noexcept
    {
        for (int i = 0; i < numHandledSignals; ++i)
            if (handledSignals[i] == signal)
                return i;

        return -1;
    }

    void writeCrashLog() noexcept
    {
        const auto numFrames = backtrace (frames, maxFrames);

        if (numFrames <= 0)
            return;

        const auto file = open (temporaryPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

        if (file < 0)
            return;

        backtrace_symbols_fd (frames, numFrames, file);
        const auto synced = fsync (file) == 0;

        if (close (file) == 0 && synced)
            rename (temporaryPath, logPath);
    }

    bool isHandlerFunction (const struct sigaction& action) noexcept
    {
        return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
    }

    /** Hands the signal to whatever handled it before this one. */
    void passOn (int index, int signal, siginfo_t* info, void* context) noexcept
    {
        const auto& previous = previousActions[index];

        if (isHandlerFunction (previous))
        {
            if ((previous.sa_flags & SA_SIGINFO) != 0)
                previous.sa_sigaction (signal, info, context);
            else
                previous.sa_handler (signal);

            return;
        }

        // The system's action takes over again. A signal that was sent (abort, kill) is sent
        // anew and acts once this handler returns; a fault repeats its instruction by itself.
        sigaction (signal, &previous, nullptr);

        if (previous.sa_handler == SIG_DFL)
            raise (signal);
    }

    void handleCrash (int signal, siginfo_t* info, void* context)
    {
        const auto savedErrno = errno;
        const auto index = indexOfSignal (signal);

        if (index < 0)
            return;

        if (! writing.exchange (true))
        {
            writeCrashLog();
            writing.store (false);
        }

        errno = savedErrno;
        passOn (index, signal, info, context);
    }

    bool isOurs (const struct sigaction& action) noexcept
    {
        return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == handleCrash;
    }

    /** Puts the previous actions back where this handler is still the current one. */
    void restorePreviousActions (int count) noexcept
    {
        for (int i = 0; i < count; ++i)
        {
            struct sigaction current {};

            if (sigaction (handledSignals[i], nullptr, &current) == 0 && isOurs (current))
                sigaction (handledSignals[i], &previousActions[i], nullptr);
        }
    }

    /** Removes the handler when this library is unloaded: a host that unloads the plug-in and
        crashes later must not jump into code that is gone. */
    struct Uninstaller
    {
        ~Uninstaller()
        {
            const std::lock_guard<std::mutex> sl (installLock);

            if (installed.exchange (false))
                restorePreviousActions (numHandledSignals);
        }
    };

    Uninstaller uninstaller;
}

bool installCrashHandler (const char* path)
{
    const std::lock_guard<std::mutex> sl (installLock);

    if (installed.load())
        return true;

    if (path == nullptr)
        return false;

    const auto length = std::strlen (path);

    if (length == 0 || length + sizeof (temporarySuffix) > maxPathLength)
        return false;

    std::memcpy (logPath, path, length + 1);
    std::memcpy (temporaryPath, path, length);
    std::memcpy (temporaryPath + length, temporarySuffix, sizeof (temporarySuffix));

    // The first backtrace loads the unwinder, which allocates: not inside a crash.
    void* warmUp[4];
    backtrace (warmUp, 4);

    struct sigaction action {};
    action.sa_sigaction = handleCrash;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset (&action.sa_mask);

    for (int i = 0; i < numHandledSignals; ++i)
    {
        if (sigaction (handledSignals[i], &action, &previousActions[i]) != 0)
        {
            restorePreviousActions (i);
            return false;
        }
    }

    installed.store (true);
    return true;
}

bool isCrashHandlerInstalled() noexcept
{
    return installed.load();
}
