#pragma once

/*
    The process's crash handler, for SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL and SIGSYS.

    A plug-in shares its process with the host, so a crash anywhere in the host reaches this
    handler too. It therefore takes nothing over: it writes the crashing thread's backtrace to
    the crash log file and then hands the signal on, to the handler that was installed before it
    (the host's crash reporting) or, where there was none, to the system's default action. It
    never ends the process itself.

    Inside a signal handler only async-signal-safe calls are allowed, so everything the handler
    needs is prepared when it is installed: the log's path (and the temporary file's beside it),
    the backtrace machinery, which loads its unwinder on first use, and the build's identity.
    The log's first line names the build: "TW Compressor <version>, <release or debug> build,
    build id <the GNU build id of the module holding the handler> of <that module's path>", and
    ", signal <n>" after a crash. Then one frame a line: "<module>+0x<offset in the module>",
    " (<function>+0x<offset>)" where the module keeps the function's name (a Release plug-in
    keeps none of its own), and " [0x<address>]". Module, offset and build id find the frame in
    the binary of exactly that build (addr2line -e <module> <offset>). The log is written to the
    temporary file and renamed over the log, so a crash while writing leaves an older log whole.

    This file uses the C library only, so that a test program built without sanitizers can
    compile it on its own.
*/

/** Installs the handler, once per process (per loaded copy of this library): the first call
    that succeeds keeps its path, later calls only answer true. False when the path is empty or
    too long, or a signal's action could not be set (the actions set so far are put back).
    The handler is removed again, where it is still the current one, when the library that holds
    it is unloaded. */
bool installCrashHandler (const char* logPath);

/** True once installCrashHandler has succeeded. */
bool isCrashHandlerInstalled() noexcept;

/** What the handler does with a crash: writes the calling thread's backtrace to the log that
    installCrashHandler prepared, replacing an older log. Async-signal-safe; does nothing before
    the handler is installed. crashInfo is not read. */
void writeCrashLog (void* crashInfo) noexcept;

/** The writing itself, for a log at logPath: the build's line and the calling thread's
    backtrace, one frame a line (see above), go to temporaryPath, which is then renamed over logPath,
    so the log is either the older one or the new one whole. Async-signal-safe. False when there
    was no backtrace or the log could not be written; logPath is then left as it was. */
bool writeBacktraceLog (const char* logPath, const char* temporaryPath) noexcept;
