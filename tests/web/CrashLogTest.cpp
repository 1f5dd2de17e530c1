#include <gtest/gtest.h>
#include "core/GlobalConstants.h"
#include "support/TempDataRoots.h"
#include "web/CrashHandler.h"
#include "web/CrashLog.h"

// The handler itself is tested by a program built without sanitizers (tests/unsanitized), which
// can crash on purpose and leave the signals to the handler. Here: the writing it does, which
// needs no crash.
class CrashLogTest : public tw::test::TempDataRootsTest
{
protected:
    void SetUp() override
    {
        TempDataRootsTest::SetUp();
        log = getCrashLogFile();
        temporary = log.getSiblingFile ("crashLog.tmp");
        ASSERT_TRUE (log.getParentDirectory().createDirectory().wasOk());
    }

    bool write (const juce::File& temporaryFile)
    {
        return writeBacktraceLog (log.getFullPathName().toRawUTF8(), temporaryFile.getFullPathName().toRawUTF8());
    }

    juce::File log, temporary;
};

TEST_F (CrashLogTest, TheLogLivesInTheUserDataFolder)
{
    EXPECT_EQ (getCrashLogFile(), AppFolders::get().userDataFolder.getChildFile ("crashLog"));
}

TEST_F (CrashLogTest, TheLogNamesTheBuildThenHoldsOneFrameALineEndedByANewline)
{
    ASSERT_TRUE (write (temporary));
    EXPECT_FALSE (temporary.exists());

    const auto text = log.loadFileAsString();
    ASSERT_TRUE (text.endsWithChar ('\n'));
    EXPECT_FALSE (text.containsChar ('\r'));

    // First the build: product, version, kind of build and the build id of the module that
    // holds the handler (this program here), which pick the binary a frame is looked up in.
    auto lines = juce::StringArray::fromLines (text.trimEnd());
    ASSERT_GE (lines.size(), 4);
    const auto header = lines[0];
    EXPECT_TRUE (header.startsWith (juce::String ("TW Compressor ") + TW_PRODUCT_VERSION + ", ")) << header;
    EXPECT_TRUE (header.contains (" build, build id ")) << header;
    EXPECT_FALSE (header.contains ("build id (none)")) << header;
    EXPECT_TRUE (header.contains ("tw_tests_web")) << header;
    EXPECT_FALSE (header.contains ("signal")) << "written without a crash";
    lines.remove (0);

    // Then one frame a line: the module and the offset in it, the function where the module
    // keeps its name, and the address in brackets.
    for (const auto& line : lines)
    {
        EXPECT_TRUE (line.endsWithChar (']') && line.fromLastOccurrenceOf ("[", false, false).startsWith ("0x")) << line;
        EXPECT_TRUE (line.startsWith ("?? [") || line.upToLastOccurrenceOf (" [", false, false).contains ("+0x")) << line;
        EXPECT_EQ (line, line.trim()) << "no blank around a frame";
    }

    EXPECT_TRUE (text.contains ("tw_tests_web+0x")) << "frames of this program\n" << text;
}

TEST_F (CrashLogTest, ALogThatCannotBeWrittenLeavesTheOlderOneWhole)
{
    ASSERT_TRUE (log.replaceWithText ("older"));

    EXPECT_FALSE (write (log.getSiblingFile ("missing folder").getChildFile ("crashLog.tmp")));
    EXPECT_EQ (log.loadFileAsString(), "older");

    // And nothing is written before the handler has a log to write to.
    writeCrashLog (nullptr);
    EXPECT_EQ (log.loadFileAsString(), "older");
    EXPECT_EQ (tw::test::filesBelow (log.getParentDirectory()), "crashLog");
}
