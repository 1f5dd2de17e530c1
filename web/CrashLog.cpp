#include "CrashLog.h"
#include "framework/GlobalConstants.h"
#include "framework/SafeFiles.h"

juce::File getCrashLogFile()
{
    return AppFolders::get().userDataFolder.getChildFile ("crashLog");
}

bool writeCrashLogText (const juce::String& backtrace)
{
    const auto text = backtrace.trim();

    if (text.isEmpty())
        return false;

    return writeFileAtomically (getCrashLogFile(), [&text] (juce::OutputStream& out)
    {
        return out.writeText (text, false, false, "\r\n");
    });
}

void writeCrashLog (void*)
{
    writeCrashLogText (juce::SystemStats::getStackBacktrace());
}
