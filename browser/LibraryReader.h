#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

class LibraryManager;

/**
    The "Library Reader" thread: reads the library's four stored categories once, in their
    order, and hands what it read to the manager, which installs it. The files are read and
    parsed without the manager's lock; a stop request is honoured between files (and while the
    load is held back), and the categories not reached then stay unread and unwritten.

    Owned by the manager alone, which stops it cooperatively before anything else.
*/
class LibraryReader : public juce::Thread
{
public:
    explicit LibraryReader (LibraryManager& manager);
    ~LibraryReader() override;

    void run() override;

    /** The root of the manager's library ("Library"). */
    juce::ValueTree libraryCopy;

private:
    LibraryManager& manager;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LibraryReader)
};
