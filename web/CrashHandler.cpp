#include "CrashHandler.h"
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#ifndef TW_PRODUCT_VERSION
 #define TW_PRODUCT_VERSION "(no version)"
#endif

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

    // The signal being handled, for the log's first line (0: a log written without a crash).
    volatile sig_atomic_t crashSignal = 0;

    //==============================================================================
    /** Text put together without allocating: what does not fit is cut off, and the last byte
        is kept for the line's end. */
    struct Line
    {
        static constexpr std::size_t capacity = maxPathLength + 512;
        char text[capacity + 1];
        std::size_t length = 0;

        Line& operator<< (const char* s) noexcept
        {
            while (s != nullptr && *s != '\0' && length < capacity)
                text[length++] = *s++;

            return *this;
        }

        Line& hex (std::uintptr_t value) noexcept
        {
            char digits[2 * sizeof (value)];
            int n = 0;

            do
            {
                digits[n++] = "0123456789abcdef"[value & 15u];
                value >>= 4;
            }
            while (value != 0);

            *this << "0x";

            while (n > 0 && length < capacity)
                text[length++] = digits[--n];

            return *this;
        }

        Line& decimal (long value) noexcept
        {
            char digits[24];
            int n = 0;
            auto magnitude = (unsigned long) (value < 0 ? -value : value);

            do
            {
                digits[n++] = (char) ('0' + magnitude % 10);
                magnitude /= 10;
            }
            while (magnitude != 0);

            if (value < 0)
                *this << "-";

            while (n > 0 && length < capacity)
                text[length++] = digits[--n];

            return *this;
        }

        bool writeTo (int file) noexcept
        {
            text[std::min (length, capacity)] = '\n';
            length = std::min (length, capacity) + 1;

            for (std::size_t written = 0; written < length;)
            {
                const auto n = write (file, text + written, length - written);

                if (n < 0 && errno == EINTR)
                    continue;

                if (n <= 0)
                    return false;

                written += (std::size_t) n;
            }

            return true;
        }
    };

    //==============================================================================
    // Which build crashed: a Release plug-in keeps no names of its own functions, so the maker
    // finds a frame by its module and offset in the binary of exactly this build. Worked out
    // before any crash (it walks the loader's lists), once per process.
    char buildIdentity[512];
    std::once_flag identityFound;

    struct ModuleSearch
    {
        std::uintptr_t address;
        char buildId[2 * 64 + 1];
        bool found;
    };

    int findBuildIdOfModule (dl_phdr_info* info, std::size_t, void* data)
    {
        auto& search = *static_cast<ModuleSearch*> (data);
        bool holdsAddress = false;

        for (int i = 0; i < info->dlpi_phnum && ! holdsAddress; ++i)
        {
            const auto& segment = info->dlpi_phdr[i];
            const auto start = (std::uintptr_t) info->dlpi_addr + segment.p_vaddr;
            holdsAddress = segment.p_type == PT_LOAD && search.address >= start && search.address - start < segment.p_memsz;
        }

        if (! holdsAddress)
            return 0;

        search.found = true;

        for (int i = 0; i < info->dlpi_phnum; ++i)
        {
            const auto& segment = info->dlpi_phdr[i];

            if (segment.p_type != PT_NOTE)
                continue;

            auto* note = (const unsigned char*) (info->dlpi_addr + segment.p_vaddr);
            const auto* end = note + segment.p_memsz;
            constexpr auto align4 = [] (std::size_t n) { return (n + 3u) & ~std::size_t (3); };

            while (note + sizeof (ElfW (Nhdr)) <= end)
            {
                const auto* header = (const ElfW (Nhdr)*) note;
                const auto* name = note + sizeof (ElfW (Nhdr));
                const auto* desc = name + align4 (header->n_namesz);

                if (desc + header->n_descsz > end)
                    break;

                if (header->n_type == NT_GNU_BUILD_ID && header->n_namesz == 4 && std::memcmp (name, "GNU", 4) == 0)
                {
                    std::size_t n = 0;

                    for (std::size_t b = 0; b < header->n_descsz && n + 2 < sizeof (search.buildId); ++b)
                    {
                        search.buildId[n++] = "0123456789abcdef"[desc[b] >> 4];
                        search.buildId[n++] = "0123456789abcdef"[desc[b] & 15];
                    }

                    search.buildId[n] = '\0';
                    return 1;
                }

                note = desc + align4 (header->n_descsz);
            }
        }

        return 1;
    }

    void findBuildIdentity()
    {
        ModuleSearch search {};
        search.address = (std::uintptr_t) &findBuildIdentity;
        dl_iterate_phdr (findBuildIdOfModule, &search);

        Dl_info module {};
        const auto* path = dladdr ((void*) &findBuildIdentity, &module) != 0 && module.dli_fname != nullptr
                             ? module.dli_fname : "(unknown module)";

        Line line;
        line << "TW Compressor " << TW_PRODUCT_VERSION
       #ifdef NDEBUG
             << ", release build"
       #else
             << ", debug build"
       #endif
             << ", build id " << (search.buildId[0] != '\0' ? search.buildId : "(none)") << " of " << path;

        const auto length = std::min (line.length, sizeof (buildIdentity) - 1);
        std::memcpy (buildIdentity, line.text, length);
        buildIdentity[length] = '\0';
    }

    /** The log's first line: the build, and the signal when there was one. */
    bool writeHeader (int file) noexcept
    {
        Line line;
        line << buildIdentity;

        if (crashSignal != 0)
            (line << ", signal ").decimal (crashSignal);

        return line.writeTo (file);
    }

    /** One frame a line: the module and the offset in it, which find the frame in that
        module's binary (addr2line -e <module> <offset>), the function's name and the offset in
        it where the module keeps the name, and the address. dladdr looks in the loader's
        lists as backtrace_symbols_fd does; neither allocates. */
    bool writeFrame (int file, void* frame) noexcept
    {
        Line line;
        Dl_info where {};

        if (dladdr (frame, &where) != 0 && where.dli_fname != nullptr)
        {
            line << where.dli_fname << "+";
            line.hex ((std::uintptr_t) frame - (std::uintptr_t) where.dli_fbase);

            if (where.dli_sname != nullptr && where.dli_saddr != nullptr)
            {
                line << " (" << where.dli_sname << "+";
                line.hex ((std::uintptr_t) frame - (std::uintptr_t) where.dli_saddr) << ")";
            }
        }
        else
        {
            line << "??";
        }

        line << " [";
        line.hex ((std::uintptr_t) frame) << "]";
        return line.writeTo (file);
    }

    int indexOfSignal (int signal) noexcept
    {
        for (int i = 0; i < numHandledSignals; ++i)
            if (handledSignals[i] == signal)
                return i;

        return -1;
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
            crashSignal = signal;
            writeCrashLog (info);
            crashSignal = 0;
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

    // The first backtrace loads the unwinder, which allocates: not inside a crash. The build's
    // identity walks the loader's lists: not inside a crash either.
    void* warmUp[4];
    backtrace (warmUp, 4);
    std::call_once (identityFound, findBuildIdentity);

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

void writeCrashLog (void*) noexcept
{
    // The paths are in place before the first signal action is: the handler always finds them.
    if (logPath[0] != '\0')
        writeBacktraceLog (logPath, temporaryPath);
}

bool writeBacktraceLog (const char* path, const char* temporary) noexcept
{
    void* frames[maxFrames];
    const auto numFrames = backtrace (frames, maxFrames);

    if (numFrames <= 0)
        return false;

    // Found at installation for a crash; a log written without one (a test's) finds it here.
    if (! installed.load())
        std::call_once (identityFound, findBuildIdentity);

    const auto file = open (temporary, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

    if (file < 0)
        return false;

    auto written = writeHeader (file);

    for (int i = 0; i < numFrames && written; ++i)
        written = writeFrame (file, frames[i]);

    const auto synced = written && fsync (file) == 0;

    if (close (file) != 0 || ! synced || rename (temporary, path) != 0)
    {
        unlink (temporary);
        return false;
    }

    return true;
}
