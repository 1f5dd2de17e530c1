// The crash handler, in a program built without sanitizers (theirs would take the signals
// first). Each case runs in a child process that installs a "host" handler of its own (or none),
// then ours, and crashes; the parent reads how the child ended and what the log holds.

#include <gtest/gtest.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <cstring>
#include <vector>
#include <dlfcn.h>
#include <link.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include "web/CrashHandler.h"

// Kept whole (not inlined, cloned or tail-called), and with external linkage in a program linked
// with -rdynamic, so a frame of the log lies in each of them and, where the build keeps names,
// names it.
#if defined (__clang__)
 #define TW_KEPT_WHOLE __attribute__ ((noinline, optnone))
#else
 #define TW_KEPT_WHOLE __attribute__ ((noipa))
#endif

TW_KEPT_WHOLE void crashInAFunctionWithAName (int signal)
{
    if (signal == SIGSEGV)
    {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    else if (signal == SIGABRT)
    {
        // Called through a pointer the optimiser cannot see through: a call of std::abort
        // itself would be moved into a separate cold part of the function.
        void (*volatile abortNow)() = std::abort;
        abortNow();
    }
    else
    {
        raise (signal);
    }

    // The calls above stay calls, not jumps that would leave no frame of this function.
    asm volatile ("" ::: "memory");
}

TW_KEPT_WHOLE void writeTheLogFromAFunctionWithAName()
{
    writeCrashLog (nullptr);
    asm volatile ("" ::: "memory");
}

namespace
{
    // Exit codes the child's "host" handlers end with, so the parent can tell they ran.
    constexpr int hostInfoHandlerExit = 42;
    constexpr int hostPlainHandlerExit = 43;

    void hostInfoHandler (int, siginfo_t*, void*)      { _exit (hostInfoHandlerExit); }
    void hostPlainHandler (int)                         { _exit (hostPlainHandlerExit); }

    volatile sig_atomic_t hostHandlerCalls = 0;
    void countingHostHandler (int)                      { hostHandlerCalls = hostHandlerCalls + 1; }

    enum class Host { none, infoHandler, plainHandler, returningHandler };

    void installHostHandler (int signal, Host host)
    {
        struct sigaction action {};
        sigemptyset (&action.sa_mask);

        switch (host)
        {
            case Host::none:                return;
            case Host::infoHandler:         action.sa_sigaction = hostInfoHandler; action.sa_flags = SA_SIGINFO; break;
            case Host::plainHandler:        action.sa_handler = hostPlainHandler; break;
            case Host::returningHandler:    action.sa_handler = countingHostHandler; break;
        }

        sigaction (signal, &action, nullptr);
    }

    struct Outcome
    {
        bool exited = false;
        int exitCode = -1;
        bool killed = false;
        int killedBy = 0;
    };

    Outcome runInChild (const std::function<void()>& child)
    {
        std::fflush (nullptr);
        const auto pid = fork();

        if (pid == 0)
        {
            child();
            _exit (0);
        }

        int status = 0;
        waitpid (pid, &status, 0);

        Outcome outcome;
        outcome.exited = WIFEXITED (status);
        outcome.exitCode = outcome.exited ? WEXITSTATUS (status) : -1;
        outcome.killed = WIFSIGNALED (status);
        outcome.killedBy = outcome.killed ? WTERMSIG (status) : 0;
        return outcome;
    }

    std::string readFile (const std::string& path)
    {
        std::ifstream in (path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    bool exists (const std::string& path)
    {
        struct stat info {};
        return stat (path.c_str(), &info) == 0;
    }

    /** The log's frame lines that lie in function, found by module and offset as the maker
        finds them in a Release plug-in's log. A line names the function too wherever the
        loader knows its name (the build exported it), as it does in this program. */
    std::vector<std::string> framesIn (const std::string& log, void* function, const char* name)
    {
        Dl_info module {};
        const ElfW (Sym)* symbol = nullptr;

        if (dladdr1 (function, &module, (void**) &symbol, RTLD_DL_SYMENT) == 0 || symbol == nullptr)
        {
            ADD_FAILURE() << "the loader does not know " << name;
            return {};
        }

        const auto start = (std::uintptr_t) function - (std::uintptr_t) module.dli_fbase;
        const auto end = start + std::max<std::uintptr_t> (symbol->st_size, 1);
        const auto prefix = std::string (module.dli_fname) + "+0x";
        const auto namesKept = module.dli_sname != nullptr && module.dli_saddr == function;

        std::vector<std::string> found;
        std::istringstream lines (log);

        for (std::string line; std::getline (lines, line);)
        {
            if (line.rfind (prefix, 0) != 0)
                continue;

            const auto offset = (std::uintptr_t) std::stoull (line.substr (prefix.size()), nullptr, 16);

            // A return address may be the byte after the function's last call.
            if (offset >= start && offset <= end)
            {
                found.push_back (line);

                if (namesKept)
                    EXPECT_NE (line.find (std::string (" (") + module.dli_sname + "+0x"), std::string::npos) << name << ": " << line;
            }
        }

        return found;
    }

    /** The first line: the product, its version, the kind of build and its build id, and the
        signal when there was one. */
    void expectHeader (const std::string& log, int signal)
    {
        const auto header = log.substr (0, log.find ('\n'));
        EXPECT_EQ (header.rfind ("TW Compressor ", 0), 0u) << header;
        EXPECT_NE (header.find (" build, build id "), std::string::npos) << header;
        EXPECT_EQ (header.find ("build id (none)"), std::string::npos) << "the linker marks every build: " << header;

        if (signal != 0)
            EXPECT_NE (header.find (", signal " + std::to_string (signal)), std::string::npos) << header;
        else
            EXPECT_EQ (header.find (", signal "), std::string::npos) << header;
    }

    class CrashHandlerTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            char pattern[] = "/tmp/tw-crash-handler-XXXXXX";
            ASSERT_NE (mkdtemp (pattern), nullptr);
            folder = pattern;
            logPath = folder + "/crashLog";
        }

        void TearDown() override
        {
            std::remove (logPath.c_str());
            std::remove ((logPath + ".tmp").c_str());
            rmdir (folder.c_str());
        }

        std::string folder, logPath;
    };
}

//==============================================================================
TEST_F (CrashHandlerTest, WritesTheBacktraceAndHandsTheSignalToTheHostsHandler)
{
    struct Case { const char* name; int signal; Host host; int exitCode; };

    const Case cases[] =
    {
        { "a fault, host handler with siginfo",     SIGSEGV, Host::infoHandler,  hostInfoHandlerExit },
        { "abort, plain host handler",              SIGABRT, Host::plainHandler, hostPlainHandlerExit },
        { "bus error, host handler with siginfo",   SIGBUS,  Host::infoHandler,  hostInfoHandlerExit },
        { "arithmetic, plain host handler",         SIGFPE,  Host::plainHandler, hostPlainHandlerExit },
        { "illegal instruction",                    SIGILL,  Host::infoHandler,  hostInfoHandlerExit },
        { "bad system call",                        SIGSYS,  Host::plainHandler, hostPlainHandlerExit },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::remove (logPath.c_str());

        const auto outcome = runInChild ([&]
        {
            installHostHandler (c.signal, c.host);

            if (! installCrashHandler (logPath.c_str()))
                _exit (99);

            crashInAFunctionWithAName (c.signal);
        });

        EXPECT_TRUE (outcome.exited) << "killed by " << outcome.killedBy;
        EXPECT_EQ (outcome.exitCode, c.exitCode) << "the host's handler ran after ours";

        const auto log = readFile (logPath);
        expectHeader (log, c.signal);
        EXPECT_FALSE (framesIn (log, (void*) &crashInAFunctionWithAName, "crashInAFunctionWithAName").empty()) << log;
        EXPECT_EQ (log.back(), '\n');
        EXPECT_FALSE (exists (logPath + ".tmp"));
    }
}

TEST_F (CrashHandlerTest, WithoutAHostHandlerTheSystemsDefaultActionEndsTheProcess)
{
    for (const auto signal : { SIGSEGV, SIGABRT, SIGFPE })
    {
        SCOPED_TRACE (strsignal (signal));
        std::remove (logPath.c_str());

        const auto outcome = runInChild ([&]
        {
            // No core file for a crash made on purpose.
            struct rlimit none {};
            setrlimit (RLIMIT_CORE, &none);

            installCrashHandler (logPath.c_str());
            crashInAFunctionWithAName (signal);
        });

        EXPECT_TRUE (outcome.killed);
        EXPECT_EQ (outcome.killedBy, signal) << "the process ends by its own signal, as without the handler";
        const auto log = readFile (logPath);
        expectHeader (log, signal);
        EXPECT_FALSE (framesIn (log, (void*) &crashInAFunctionWithAName, "crashInAFunctionWithAName").empty()) << log;
    }
}

TEST_F (CrashHandlerTest, WritingTheLogWithoutACrashGivesTheSameLogAndGoesOn)
{
    const auto outcome = runInChild ([&]
    {
        if (! installCrashHandler (logPath.c_str()))
            _exit (99);

        writeTheLogFromAFunctionWithAName();
        _exit (0);
    });

    EXPECT_TRUE (outcome.exited);
    EXPECT_EQ (outcome.exitCode, 0);

    const auto log = readFile (logPath);
    expectHeader (log, 0);
    EXPECT_FALSE (framesIn (log, (void*) &writeTheLogFromAFunctionWithAName, "writeTheLogFromAFunctionWithAName").empty()) << log;
    EXPECT_EQ (log.back(), '\n');
    EXPECT_EQ (log.find ('\r'), std::string::npos);
    EXPECT_FALSE (exists (logPath + ".tmp"));
}

TEST_F (CrashHandlerTest, NeverEndsTheProcessItselfWhenTheHostsHandlerCarriesOn)
{
    // A host that handles the signal and returns (a sandboxing host, say) goes on running.
    const auto outcome = runInChild ([&]
    {
        installHostHandler (SIGSYS, Host::returningHandler);
        installCrashHandler (logPath.c_str());

        raise (SIGSYS);
        raise (SIGSYS);
        _exit (hostHandlerCalls == 2 ? 0 : 1);
    });

    EXPECT_TRUE (outcome.exited);
    EXPECT_EQ (outcome.exitCode, 0) << "the host's handler ran once per signal and the process went on";
    EXPECT_TRUE (exists (logPath));
}

TEST_F (CrashHandlerTest, IsInstalledOncePerProcess)
{
    // Installed twice over, a handler that chained to itself would recurse until the stack ran
    // out instead of reaching the host's handler.
    const auto outcome = runInChild ([&]
    {
        installHostHandler (SIGSEGV, Host::infoHandler);

        const auto otherLog = folder + "/other";
        if (! installCrashHandler (logPath.c_str()) || ! installCrashHandler (otherLog.c_str()) || ! isCrashHandlerInstalled())
            _exit (99);

        crashInAFunctionWithAName (SIGSEGV);
    });

    EXPECT_EQ (outcome.exitCode, hostInfoHandlerExit);
    EXPECT_TRUE (exists (logPath)) << "the first installation's log";
    EXPECT_FALSE (exists (folder + "/other"));
}

TEST_F (CrashHandlerTest, ANewCrashReplacesTheOlderLogWhole)
{
    {
        std::ofstream older (logPath);
        older << std::string (100000, 'x');
    }

    const auto outcome = runInChild ([&]
    {
        installHostHandler (SIGABRT, Host::plainHandler);
        installCrashHandler (logPath.c_str());
        crashInAFunctionWithAName (SIGABRT);
    });

    EXPECT_EQ (outcome.exitCode, hostPlainHandlerExit);
    const auto log = readFile (logPath);
    EXPECT_EQ (log.find ("xxxx"), std::string::npos) << "nothing of the older log is left";
    EXPECT_FALSE (framesIn (log, (void*) &crashInAFunctionWithAName, "crashInAFunctionWithAName").empty()) << log;
}

TEST_F (CrashHandlerTest, RefusesAPathItCannotUse)
{
    const auto outcome = runInChild ([]
    {
        const std::string tooLong (5000, 'a');
        const auto refused = ! installCrashHandler (nullptr) && ! installCrashHandler ("")
                              && ! installCrashHandler (tooLong.c_str()) && ! isCrashHandlerInstalled();

        struct sigaction current {};
        sigaction (SIGSEGV, nullptr, &current);
        _exit (refused && current.sa_handler == SIG_DFL ? 0 : 1);
    });

    EXPECT_EQ (outcome.exitCode, 0) << "nothing installed";
}
