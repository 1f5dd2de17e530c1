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
    and the backtrace machinery, which loads its unwinder on first use. The log holds one frame
    a line, as backtrace_symbols_fd writes them; it is written to the temporary file and renamed
    over the log, so a crash while writing leaves an older log whole.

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
