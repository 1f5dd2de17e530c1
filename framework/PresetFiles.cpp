/*
 * Turns preset and pack names into paths, finds preset files by name, and converts preset trees to
 * ".fx" text and back. A name has to pass isUsableName before childOf joins it to a folder, and
 * lookups ignore letter case by comparing directory entries themselves. Saving runs from
 * writePresetFile through toXml into an atomic write; loading runs from readPresetFile through
 * parsePresetText, with maxFileBytes limiting both the file read and the parser. The functions
 * share no changing state, so they need no order of calls.
 */
#include "PresetFiles.h"
#include <algorithm>
#include "core/SafeFiles.h"
#include "core/SafeXmlReader.h"

namespace PresetFiles
{
    namespace
    {
        // What a file name can hold on the file systems the presets travel between.
        constexpr int maxFileNameBytes = 255;

        // Looks at the first two characters only: "C:lead" is refused, while "Lead: 1" passes
        // because its colon comes later.
        bool hasDrivePrefix (const juce::String& name)
        {
            return name.length() >= 2 && name[1] == ':' && juce::CharacterFunctions::isLetter (name[0]);
        }

        bool hasControlCharacter (const juce::String& name)
        {
            // Steps through with a pointer because indexing a UTF-8 string counts from its start
            // each time.
            for (auto p = name.getCharPointer(); ! p.isEmpty();)
            {
                const auto c = p.getAndAdvance();

                // Tabs and line breaks fall below 0x20. PresetSearcher::duplicateKeyOf relies on
                // names without line breaks, as it joins name and pack with one.
                if (c < 0x20 || c == 0x7f)
                    return true;
            }

            return false;
        }

        /** folder / name from the folder's path: juce::File::getChildFile would read a leading
            "~" as the home folder. The name is usable. */
        juce::File childOf (const juce::File& folder, const juce::String& name)
        {
            return juce::File (folder.getFullPathName() + juce::File::getSeparatorString() + name);
        }

        int hexDigitValue (juce::juce_wchar c) noexcept
        {
            if (c >= '0' && c <= '9')   return (int) (c - '0');
            if (c >= 'a' && c <= 'f')   return (int) (c - 'a') + 10;
            if (c >= 'A' && c <= 'F')   return (int) (c - 'A') + 10;
            return -1;
        }
    }

    bool isUsableName (const juce::String& name)
    {
        // The trimmed copy serves only to refuse a name made of blanks; outer spaces in other
        // names are kept. The length is counted in UTF-8 bytes, not characters: with 3 bytes set
        // aside for ".fx", a name may take 252, and an accented letter uses two of them.
        return name.trim().isNotEmpty()
                && name != "." && name != ".."
                && ! name.containsAnyOf ("/\\")
                && ! hasDrivePrefix (name)
                && ! hasControlCharacter (name)
                && (int) name.getNumBytesAsUTF8() + 1 + (int) std::strlen (extension) <= maxFileNameBytes;
    }

    juce::File childIgnoringCase (const juce::File& folder, const juce::String& name, bool isFolder)
    {
        if (folder == juce::File() || ! isUsableName (name))
            return {};

        // Trying the exact spelling first saves listing the folder and lets it win over other
        // spellings.
        const auto exact = childOf (folder, name);

        if (isFolder ? exact.isDirectory() : exact.existsAsFile())
            return exact;

        juce::Array<juce::File> matches;

        if (folder.isDirectory())
            for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", isFolder ? juce::File::findDirectories : juce::File::findFiles))
                if (entry.getFile().getFileName().equalsIgnoreCase (name))
                    matches.add (entry.getFile());

        // The path returned here does not exist as the wanted kind, so a caller can use it as the
        // place to create the entry.
        if (matches.isEmpty())
            return exact;

        // Of two spellings that both exist (possible here, not where the presets come from), the
        // same one every time.
        juce::File first = matches.getFirst();

        // The comparison is by character code, so with "LEAD.fx" and "Lead.fx" on disk, a request
        // for "lead.fx" gives "LEAD.fx", capitals sorting first.
        for (const auto& match : matches)
            if (match.getFullPathName() < first.getFullPathName())
                first = match;

        return first;
    }

    bool isPresetFile (const juce::File& file)
    {
        // The second test turns away a file called just ".fx", which has the extension but an
        // empty preset name.
        return file.hasFileExtension (extension) && presetNameOf (file).isNotEmpty();
    }

    // Made before any block runs: the audio thread asks for the preset name too, and an
    // Identifier made from text takes the string pool's lock.
    const juce::Identifier recordNameKeys[] { "name", "preset_name", "presetName" };

    juce::String recordNameOf (const juce::ValueTree& record)
    {
        // A missing property reads as empty text, so absent and empty keys are passed over alike.
        // The order of the array is the order of preference.
        for (const auto& key : recordNameKeys)
            if (auto text = record[key].toString(); text.isNotEmpty())
                return text;

        return {};
    }

    bool isRecordNameKey (const juce::Identifier& property)
    {
        return std::find (std::begin (recordNameKeys), std::end (recordNameKeys), property) != std::end (recordNameKeys);
    }

    juce::String presetNameOf (const juce::File& file)
    {
        // Not getFileNameWithoutExtension, which gives ".fx" for the file ".fx".
        const auto fileName = file.getFileName();
        // The dot counts too, so 3 characters go: "Lead.v2.fx" becomes "Lead.v2".
        const auto suffixLength = (int) std::strlen (extension) + 1;

        return file.hasFileExtension (extension) ? fileName.dropLastCharacters (suffixLength) : fileName;
    }

    juce::Array<juce::File> findAllPresetFiles (const juce::File& folder)
    {
        juce::Array<juce::File> files;

        if (folder == juce::File() || ! folder.isDirectory())
            return files;

        // The wildcard takes in every file and isPresetFile decides, so "Lead.FX" is found as
        // well.
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles,
                                                                 juce::File::FollowSymlinks::noCycles))
            if (isPresetFile (entry.getFile()))
                files.add (entry.getFile());

        // Directory order is whatever the file system gives: sorted, every lookup decides alike.
        std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
        {
            return a.getFullPathName() < b.getFullPathName();
        });

        return files;
    }

    // Several packs may each hold a preset of this name, so the result can have more than one
    // file, in path order.
    juce::Array<juce::File> findPresetFilesNamed (const juce::File& folder, const juce::String& name)
    {
        juce::Array<juce::File> matches;

        // Compared name by name rather than through a wildcard, which would give "*" or "?" in a
        // preset name a meaning and compare with regard to case on this platform.
        if (isUsableName (name))
            for (const auto& file : findAllPresetFiles (folder))
                if (presetNameOf (file).equalsIgnoreCase (name))
                    matches.add (file);

        return matches;
    }

    //==============================================================================
    juce::String encodeState (const juce::MemoryBlock& bytes)
    {
        return juce::String::toHexString (bytes.getData(), (int) bytes.getSize(), 1);
    }

    juce::MemoryBlock decodeState (const juce::String& text)
    {
        juce::MemoryBlock bytes;
        // An upper bound, since each byte uses up at least two characters; the writes below
        // therefore stay inside the block.
        bytes.ensureSize ((size_t) text.length() / 2);
        size_t numBytes = 0;
        // The first digit of a pair waits here; -1 means none is waiting.
        int high = -1;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            const auto digit = hexDigitValue (p.getAndAdvance());

            // The waiting digit survives a skipped character, so "0 a" still gives the byte 0x0a.
            if (digit < 0)
                continue;

            if (high < 0)
            {
                high = digit;
                continue;
            }

            // For "3c", high is 3 and digit is 12, which gives 3 * 16 + 12 = 60.
            bytes[numBytes++] = (char) ((high << 4) | digit);
            high = -1;
        }

        // Cuts the unused estimate: "0a ff 3c" has 8 characters, so 4 bytes were reserved but 3
        // were written.
        bytes.setSize (numBytes);
        return bytes;
    }

    //==============================================================================
    std::unique_ptr<juce::XmlElement> toXml (const juce::ValueTree& tree)
    {
        const auto type = tree.getType().toString();

        // An invalid tree has an empty type and ends here too. For a child, the null result drops
        // its whole subtree; for the root, it makes writePresetFile fail.
        if (! juce::XmlElement::isValidXmlName (type))
            return {};

        auto xml = std::make_unique<juce::XmlElement> (type);

        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto name = tree.getPropertyName (i);

            // Values go out as text, so a number saved here comes back from the file as a string.
            if (juce::XmlElement::isValidXmlName (name.toString()))
                xml->setAttribute (name, tree[name].toString());
        }

        // addChildElement takes ownership of the child, hence the release.
        for (const auto& child : tree)
            if (auto childXml = toXml (child))
                xml->addChildElement (childXml.release());

        return xml;
    }

    bool writePresetFile (const juce::ValueTree& preset, const juce::File& target)
    {
        // Built before the target is touched, so a tree that cannot become XML leaves the old file
        // alone.
        const auto xml = toXml (preset);

        if (xml == nullptr)
            return false;

        return writeFileAtomically (target, [&xml] (juce::OutputStream& out)
        {
            // The default format is the file format: header, "\r\n" line ends, wrapping at 60.
            xml->writeTo (out, juce::XmlElement::TextFormat());
            return true;
        });
    }

    juce::ValueTree parsePresetText (const void* data, size_t numBytes, juce::String& error)
    {
        SafeXmlReader::Limits limits;
        limits.maxBytes = (size_t) maxFileBytes;

        auto result = SafeXmlReader::parse (data, numBytes, limits);
        error = result.error;
        return result.tree;
    }

    juce::ValueTree readPresetFile (const juce::File& file, juce::String& problem)
    {
        // Cleared first so that an earlier file's message does not outlive a successful read.
        problem = {};
        const auto read = readRegularFile (file, (size_t) maxFileBytes);

        switch (read.status)
        {
            case RegularFileRead::Status::ok:               break;
            case RegularFileRead::Status::missing:          problem = "it does not exist"; return {};
            case RegularFileRead::Status::notRegularFile:   problem = "it is not a regular file"; return {};
            case RegularFileRead::Status::tooLarge:         problem = "it is larger than any preset"; return {};
            case RegularFileRead::Status::unreadable:       problem = "it could not be read"; return {};
        }

        // Caught before parsing so that the user is told the file is empty rather than that its
        // XML is bad.
        if (read.bytes.isEmpty())
        {
            problem = "it is empty";
            return {};
        }

        juce::String error;
        auto tree = parsePresetText (read.bytes.getData(), read.bytes.getSize(), error);

        if (! tree.isValid())
        {
            problem = "it is not XML that can be read (" + error + ")";
            return {};
        }

        // Only the root's own attributes count: a root with nothing but an "asset" child is
        // refused.
        if (tree.getNumProperties() == 0)
        {
            problem = "it holds no preset";
            return {};
        }

        return tree;
    }
}
