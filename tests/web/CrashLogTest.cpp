#include <gtest/gtest.h>
#include "framework/GlobalConstants.h"
#include "support/TempDataRoots.h"
#include "web/CrashLog.h"

class CrashLogTest : public tw::test::TempDataRootsTest {};

TEST_F (CrashLogTest, WritesTheTrimmedTextWithWindowsLineEnds)
{
    const auto file = getCrashLogFile();
    EXPECT_EQ (file, AppFolders::get().userDataFolder.getChildFile ("crashLog"));

    struct Case { const char* text; const char* stored; };
    const Case cases[] = {
        { "  frame 0\nframe 1\n\n",   "frame 0\r\nframe 1" },
        { "frame 0\r\nframe 1",       "frame 0\r\nframe 1" },
        { "one line",                 "one line" },
    };

    for (const auto& c : cases)
    {
        ASSERT_TRUE (writeCrashLogText (c.text)) << c.text;

        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));
        EXPECT_EQ (bytes.toString(), c.stored);
    }
}

TEST_F (CrashLogTest, EmptyBacktraceKeepsTheOlderLog)
{
    ASSERT_TRUE (writeCrashLogText ("older crash"));
    EXPECT_FALSE (writeCrashLogText (" \n\t "));
    EXPECT_EQ (getCrashLogFile().loadFileAsString(), "older crash");
}

TEST_F (CrashLogTest, HandlerWritesTheCurrentBacktrace)
{
    writeCrashLog (nullptr);

    const auto text = getCrashLogFile().loadFileAsString();
    EXPECT_TRUE (text.isNotEmpty());
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "every line ends in CR LF";
}
