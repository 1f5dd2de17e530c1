/*
 * Polls until loading is allowed, then fills one slot per category and passes them all on in one
 * installLoaded call.
 */
#include "LibraryReader.h"
#include "LibraryManager.h"
#include "core/GlobalConstants.h"
#include "core/ThreadExit.h"

LibraryReader::LibraryReader (LibraryManager& m)
    : juce::Thread ("Library Reader"), libraryCopy (m.library), manager (m)
{
}

LibraryReader::~LibraryReader()
{
    askThreadToExitAndWaitUntilFinished (*this, 2000);
}

void LibraryReader::run()
{
    while (LibraryManager::isLoadHeldBack())
    {
        if (threadShouldExit())
            return;

        // Unlike a sleep, this pause ends early on notify().
        wait (20);
    }

    const auto folder = AppFolders::get().libraryFolder;
    LibraryFiles::Loaded loaded;

    for (int i = 0; i < LibraryFiles::numCategories; ++i)
    {
        // Leaves only the loop: after a stop at i = 2, slots 0 and 1 still reach installLoaded.
        if (threadShouldExit())
            break;

        const auto* name = LibraryFiles::categoryNames[i];
        loaded[(size_t) i] = LibraryFiles::readFile (folder.getChildFile (name), name);
    }

    manager.installLoaded (std::move (loaded));
}
