#include "TempDataRoots.h"
#include "framework/GlobalConstants.h"

namespace tw::test
{
    void TempDataRootsTest::SetUp()
    {
        // A unique name: test processes run in parallel, and a "first free name" picked by two
        // of them at once would make them share (and delete) one folder.
        tempRoot = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("tw-test-" + juce::Uuid().toDashedString());
        sharedRoot = tempRoot.getChildFile ("share");
        userRoot = tempRoot.getChildFile ("config");
        ASSERT_TRUE (sharedRoot.createDirectory().wasOk());
        ASSERT_TRUE (userRoot.createDirectory().wasOk());
        AppFolders::setRootsForTesting (sharedRoot, userRoot);
    }

    void TempDataRootsTest::TearDown()
    {
        AppFolders::setRootsForTesting ({}, {});
        tempRoot.deleteRecursively();
    }
}
