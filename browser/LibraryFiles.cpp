/*
 * Reads and writes the library's value tree files in a way that keeps a later save from replacing
 * data that could not be read. readFile sorts each file into an outcome, and the caller consults
 * mayBeWritten before it passes a tree to writeFile. What holds something else, or stands where
 * the folder belongs, is renamed through setFileAside and the user is told where it went.
 * prepareFolder has to succeed before the first write.
 */
#include "LibraryFiles.h"
#include "core/SafeFiles.h"
#include "core/UserMessages.h"

namespace LibraryFiles
{
    namespace
    {
        // The outcome depends on whether the rename worked: only then is the name free for a new
        // file to be written under it. Otherwise leftAlone bars closing from writing over the
        // data. The tree stays invalid in both cases.
        Read setAside (const juce::File& file, const juce::String& problem)
        {
            Read result;
            const auto aside = setFileAside (file);

            if (aside != juce::File())
            {
                UserMessages::keepForEditor ("The library file " + file.getFullPathName() + " could not be read ("
                                             + problem + "). It was moved to " + aside.getFullPathName() + ".");
                result.outcome = Read::Outcome::setAside;
            }
            else
            {
                UserMessages::keepForEditor ("The library file " + file.getFullPathName() + " could not be read ("
                                             + problem + ") nor moved aside. It is left as it is.");
                result.outcome = Read::Outcome::leftAlone;
            }

            return result;
        }
    }

    Read readFile (const juce::File& file, const juce::Identifier& expectedType)
    {
        Read result;

        // A dangling link counts as something there: never write through it either.
        if (! file.exists() && ! file.isSymbolicLink())
        {
            result.outcome = Read::Outcome::missing;
            return result;
        }

        const auto bytes = readRegularFile (file, maxFileBytes);

        // The file can go away between the test above and this read.
        if (bytes.status == RegularFileRead::Status::missing)
        {
            result.outcome = Read::Outcome::missing;
            return result;
        }

        if (! bytes.wasOk())
        {
            // Perhaps a permission the user will restore, or a file larger than we expect: it
            // is theirs, so it stays, and closing does not write over it.
            juce::Logger::writeToLog ("The library file is left as it is: " + bytes.message);
            result.outcome = Read::Outcome::leftAlone;
            return result;
        }

        // A file of zero bytes is no damage: LibraryManager creates the settings file that way. It
        // gives a valid tree without properties, which closing may write back.
        if (bytes.bytes.isEmpty())
        {
            result.outcome = Read::Outcome::read;
            result.tree = juce::ValueTree (expectedType);
            return result;
        }

        auto tree = parseValueTree (bytes.bytes.getData(), bytes.bytes.getSize());

        if (! tree.isValid())
            return setAside (file, "it does not hold a value tree");

        if (! tree.hasType (expectedType))
            return setAside (file, "it holds \"" + tree.getType().toString() + "\" instead of \""
                                     + expectedType.toString() + "\"");

        result.outcome = Read::Outcome::read;
        result.tree = tree;
        return result;
    }

    bool prepareFolder (const juce::File& folder)
    {
        if (folder.isDirectory())
            return true;

        // isSymbolicLink is asked too because exists follows a link and says false when its target
        // is gone, yet the link would still block the new folder. A link to a real folder has
        // already passed the test above.
        if (folder.exists() || folder.isSymbolicLink())
        {
            const auto aside = setFileAside (folder);

            if (aside == juce::File())
            {
                juce::Logger::writeToLog ("The library folder " + folder.getFullPathName()
                                          + " is taken by a file that could not be moved aside: nothing is written");
                return false;
            }

            UserMessages::keepForEditor ("A file stood where the library folder " + folder.getFullPathName()
                                         + " belongs. It was moved to " + aside.getFullPathName() + ".");
        }

        if (const auto made = folder.createDirectory(); made.failed())
        {
            juce::Logger::writeToLog ("Could not create the library folder " + folder.getFullPathName()
                                      + ": " + made.getErrorMessage());
            return false;
        }

        return true;
    }

    bool writeFile (const juce::ValueTree& tree, const juce::File& file)
    {
        if (writeValueTreeFile (tree, file))
            return true;

        juce::Logger::writeToLog ("Could not write the library file " + file.getFullPathName());
        return false;
    }
}
