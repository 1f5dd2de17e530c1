/*
 * Lists the files under each root in turn, on the scanner's own thread, and hands their full paths
 * to the manager, counting those for which it returns a valid result.
 */
#include "AudioScanner.h"
#include "LibraryManager.h"
#include "core/ThreadExit.h"

AudioScanner::AudioScanner (LibraryManager& m, const juce::StringArray& r)
    : juce::Thread ("Audio Scanner"), manager (m), roots (r)
{
}

AudioScanner::~AudioScanner()
{
    // Must finish here: run() uses the roots and the counter, which are destroyed soon after this
    // body returns.
    askThreadToExitAndWaitUntilFinished (*this, 2000);
}

void AudioScanner::run()
{
    const auto wildcard = manager.formatManager.getWildcardForAllFormats();

    for (const auto& root : roots)
    {
        if (threadShouldExit())
            return;

        for (const auto& found : juce::RangedDirectoryIterator (juce::File (root), true, wildcard,
                                                                juce::File::findFiles))
        {
            if (threadShouldExit())
                return;

            const auto file = found.getFile();

            if (file.getParentDirectory().getFileName() == skippedFolderName)
                continue;

            if (manager.addAudioFile (file.getFullPathName()).isValid())
                ++numAdded;
        }
    }
}
