#pragma once

#include <juce_core/juce_core.h>

/**
    Crash logs: when the process crashes, the crashing thread's backtrace is written to the file
    "crashLog" in the user data folder, replacing an older one, for the web client to upload on a
    later run. The handler that writes it is in CrashHandler.h.
*/

/** The crash log file: "crashLog" in the user data folder. */
juce::File getCrashLogFile();

/** Installs the crash handler (once per process) with the crash log file as its log, creating
    the user data folder when it is missing. True when the handler is in place. */
bool registerCrashLogHandler();
