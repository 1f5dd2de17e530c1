#include "TempDataRoots.h"
#include "framework/GlobalConstants.h"

namespace tw::test
{
    void TempDataRootsTest::SetUp()
    {
        tempRoot = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getNonexistentChildFile ("tw-test-", "", false);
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
