#include "CrashLog.h"
#include "CrashHandler.h"
#include "core/GlobalConstants.h"

juce::File getCrashLogFile()
{
    return AppFolders::get().userDataFolder.getChildFile ("crashLog");
}

bool registerCrashLogHandler()
{
    if (isCrashHandlerInstalled())
        return true;

    // The handler can only write into a folder that exists: it may not create one.
    const auto file = getCrashLogFile();
    file.getParentDirectory().createDirectory();
    return installCrashHandler (file.getFullPathName().toRawUTF8());
}
