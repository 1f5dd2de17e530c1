#include <gtest/gtest.h>
#include "framework/GlobalConstants.h"
#include "support/TempDataRoots.h"
#include "web/CrashLog.h"

// The handler itself is tested by a program built without sanitizers (tests/unsanitized), which
// can crash on purpose and leave the signals to the handler.
class CrashLogTest : public tw::test::TempDataRootsTest {};

TEST_F (CrashLogTest, TheLogLivesInTheUserDataFolder)
{
    EXPECT_EQ (getCrashLogFile(), AppFolders::get().userDataFolder.getChildFile ("crashLog"));
}
