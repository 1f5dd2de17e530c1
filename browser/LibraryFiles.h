#pragma once

#include <array>
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

/**
    The content library's files in the library folder: the four categories ("Samples",
    "Tracks", "Presets", "Packs") and "Settings", each one value tree in JUCE's binary format.

    They hold the user's packs, preset lists and owned marks, so a library file is never
    deleted. One that cannot be read (not a regular file, too large, unreadable) is left as it is
    and not written over; one that does not hold its tree is set aside (renamed beside itself)
    and a fresh one written later. Writing goes through a temporary file and a rename.
*/
namespace LibraryFiles
{
    /** The largest library file read; a larger one is left alone. */
    inline constexpr size_t maxFileBytes = 16 * 1024 * 1024;

    /** The categories in the order they are read and written. */
    inline constexpr int numCategories = 4;
    inline constexpr const char* categoryNames[numCategories] = { "Samples", "Tracks", "Presets", "Packs" };

    inline constexpr const char* settingsName = "Settings";
    inline constexpr const char* settingsType = "settings";

    /** What became of one file. */
    struct Read
    {
        enum class Outcome
        {
            notReached,     ///< the reader stopped before it: the file stays, unread and unwritten
            missing,        ///< nothing there: the category starts empty
            read,           ///< tree holds it
            setAside,       ///< it did not hold its tree and was moved aside
            leftAlone       ///< it could not be read, or not moved aside: never written over
        };

        Outcome outcome = Outcome::notReached;
        juce::ValueTree tree;

        /** Whether closing may write the file: only when what it held is in memory or aside. */
        bool mayBeWritten() const noexcept
        {
            return outcome == Outcome::missing || outcome == Outcome::read || outcome == Outcome::setAside;
        }
    };

    /** The four categories, in categoryNames' order. */
    using Loaded = std::array<Read, numCategories>;

    /** Reads file, which should hold a tree of type expectedType. An empty file reads as an
        empty tree. Any outcome but read and missing is logged. Never deletes anything, and
        never opens what is not a regular file (a FIFO would block). */
    Read readFile (const juce::File& file, const juce::Identifier& expectedType);

    /** Makes folder ready to be written into: a plain file (or anything not a folder) in its
        place is set aside, and the folder created. False (logged) when it cannot be. */
    bool prepareFolder (const juce::File& folder);

    /** Writes tree to file through a temporary file; false (logged) when it failed, the old file
        then being whole. */
    bool writeFile (const juce::ValueTree& tree, const juce::File& file);
}
