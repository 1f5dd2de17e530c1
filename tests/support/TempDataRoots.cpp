/*
 * Each test gets its own folder tree: set-up creates it and then redirects the application's data
 * roots into it, and tear-down undoes both in reverse order. The free functions help tests compare
 * what ended up on disk.
 */
#include "TempDataRoots.h"
#include "core/GlobalConstants.h"

namespace tw::test
{
    juce::File createUniqueTempFolder (const juce::String& prefix)
    {
        auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile (prefix + juce::Uuid().toDashedString());
        folder.createDirectory();
        return folder;
    }

    juce::String filesBelow (const juce::File& folder)
    {
        juce::StringArray paths;

        for (const auto& file : folder.findChildFiles (juce::File::findFiles, true))
            paths.add (file.getRelativePathFrom (folder));

        // The order in which a folder search finds files is not fixed, so sorting, here
        // case-sensitive, makes listings comparable.
        paths.sort (false);
        return paths.joinIntoString ("\n");
    }

    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes;
    }

    void TempDataRootsTest::SetUp()
    {
        tempRoot = createUniqueTempFolder ("tw-test-");
        sharedRoot = tempRoot.getChildFile ("share");
        userRoot = tempRoot.getChildFile ("config");
        // A failed assertion returns at once, leaving the roots unset and the test body unrun.
        ASSERT_TRUE (sharedRoot.createDirectory().wasOk());
        ASSERT_TRUE (userRoot.createDirectory().wasOk());
        AppFolders::setRootsForTesting (sharedRoot, userRoot);
    }

    void TempDataRootsTest::TearDown()
    {
        // Clears the roots first, so they no longer name the folder when it is deleted.
        AppFolders::setRootsForTesting ({}, {});
        tempRoot.deleteRecursively();
    }
}
