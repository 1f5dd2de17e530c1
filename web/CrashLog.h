#pragma once

#include <juce_core/juce_core.h>

/**
    Crash logs: when the process crashes, the stack backtrace is written to the file "crashLog" in
    the user data folder, replacing an older one, for the web client to upload on a later run.
*/

/** The crash log file: "crashLog" in the user data folder. */
juce::File getCrashLogFile();

/** Writes text, trimmed, as UTF-8 with "\r\n" line ends to the crash log file, through a
    temporary file so an older log stays whole if writing fails. An empty text writes nothing.
    Returns true when the file now holds the text. */
bool writeCrashLogText (const juce::String& backtrace);

/** The process's crash handler (juce::SystemStats::setApplicationCrashHandler): writes the current
    stack backtrace to the crash log file. The argument is not read. */
void writeCrashLog (void* crashInfo);
