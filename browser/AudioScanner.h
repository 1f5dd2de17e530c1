#pragma once

#include <juce_core/juce_core.h>

class LibraryManager;

/**
    The "Audio Scanner" thread: walks its root folders for the files the manager's formats read
    and adds each (LibraryManager::addAudioFile), except those lying directly in a
    skippedFolderName folder. It checks its stop request at every file, so it ends promptly
    whatever the size of the folders; it holds the manager's lock only while an entry goes in.

    Owned by the manager alone, which stops it cooperatively.
*/
class AudioScanner : public juce::Thread
{
public:
    AudioScanner (LibraryManager& manager, const juce::StringArray& roots);
    ~AudioScanner() override;

    void run() override;

    /** Files directly in a folder of exactly this name are a plug-in's own samples, not the
        user's; its sub-folders are scanned. */
    static constexpr const char* skippedFolderName = "Nimbus Synth";

    /** The number of files added by this scan (tests). */
    int getNumAdded() const noexcept    { return numAdded.load(); }

private:
    LibraryManager& manager;
    const juce::StringArray roots;
    std::atomic<int> numAdded { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioScanner)
};
