#include "SafeFiles.h"
#include <atomic>
#include <unistd.h>

namespace
{
    /** A hidden file beside target that no other writer picks: named after the process, a
        count of this process's writes and whatever is left over from an earlier run. It keeps
        its own extension, so nothing that scans the folder (for presets, say) takes a
        half-written file for one of its own. juce::TemporaryFile would name it after the
        target with the target's extension, from juce::Random::getSystemRandom, which is not
        safe from several threads at once. */
    juce::File temporaryFileBeside (const juce::File& target)
    {
        static std::atomic<juce::uint32> writes { 0 };

        const auto folder = target.getParentDirectory().getFullPathName() + juce::File::getSeparatorString();
        const auto stem = "." + target.getFileName() + "." + juce::String ((int) ::getpid()) + "-"
                            + juce::String (writes.fetch_add (1));

        for (int i = 0;; ++i)
        {
            const juce::File file (folder + stem + (i > 0 ? "-" + juce::String (i) : juce::String()) + ".tmp");

            if (! file.exists())
                return file;
        }
    }
}

namespace
{
    /** Passes everything on to a file and remembers whether every write was taken whole, and
        how many bytes it was given: writers such as XmlElement::writeTo ignore the results of
        their writes. */
    class CheckedOutputStream : public juce::OutputStream
    {
    public:
        explicit CheckedOutputStream (juce::FileOutputStream& f) : file (f) {}

        bool write (const void* data, size_t numBytes) override
        {
            numBytesGiven += (juce::int64) numBytes;
            succeeded = file.write (data, numBytes) && succeeded;
            return succeeded;
        }

        void flush() override
        {
            file.flush();
            succeeded = succeeded && ! file.getStatus().failed();
        }

        juce::int64 getPosition() override              { return numBytesGiven; }
        bool setPosition (juce::int64) override         { return false; }
        bool allWritesSucceeded() const noexcept        { return succeeded; }

    private:
        juce::FileOutputStream& file;
        juce::int64 numBytesGiven = 0;
        bool succeeded = true;
    };
}

bool writeFileAtomically (const juce::File& target,
                          const std::function<bool (juce::OutputStream&)>& writeContent)
{
    if (target == juce::File() || target.isDirectory())
        return false;

    if (! target.getParentDirectory().createDirectory().wasOk())
        return false;

    juce::TemporaryFile temp (target, temporaryFileBeside (target));
    juce::int64 numBytesGiven = 0;

    {
        juce::FileOutputStream file (temp.getFile(), 16384);

        if (! file.openedOk())
            return false;

        CheckedOutputStream out (file);

        if (! writeContent (out))
            return false;

        out.flush();

        if (! out.allWritesSucceeded() || file.getStatus().failed())
            return false;

        numBytesGiven = out.getPosition();
    }

    // A full disk or a file-size limit can cut a write short without an error status (the
    // stream drops what the system did not take): only a complete file replaces the old one.
    if (temp.getFile().getSize() != numBytesGiven)
        return false;

    return temp.overwriteTargetFileWithTemporary();
}

bool writeFileAtomically (const juce::File& target, const juce::MemoryBlock& bytes)
{
    return writeFileAtomically (target, [&bytes] (juce::OutputStream& out)
    {
        return out.write (bytes.getData(), bytes.getSize());
    });
}

//==============================================================================
namespace
{
    /** Walks the bytes exactly as ValueTree::readFromStream and var::readFromStream would, but
        checks every count and length against what is left, so that the real parse afterwards
        only ever sees data it can read to the end. */
    class ValueTreeDataChecker
    {
    public:
        ValueTreeDataChecker (const void* data, size_t numBytes)
            : pos (static_cast<const juce::uint8*> (data)), left (numBytes) {}

        bool isCompleteTree()   { return checkTree (0); }

    private:
        // Deep enough for any tree the product writes; shallow enough that JUCE's recursive
        // reader cannot run out of stack on a hostile file.
        static constexpr int maxDepth = 128;

        const juce::uint8* pos;
        size_t left;

        bool skip (size_t n)
        {
            if (n > left)
                return false;

            pos += n;
            left -= n;
            return true;
        }

        bool readByte (juce::uint8& b)
        {
            if (left == 0)
                return false;

            b = *pos;
            return skip (1);
        }

        // A zero-terminated UTF-8 string; isEmpty tells whether it held no characters.
        bool checkString (bool& isEmpty)
        {
            const auto* end = static_cast<const juce::uint8*> (std::memchr (pos, 0, left));

            if (end == nullptr)
                return false;

            const auto length = (size_t) (end - pos);

            if (! juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (pos), (int) length))
                return false;

            isEmpty = length == 0;
            return skip (length + 1);
        }

        bool checkNonEmptyString()
        {
            bool isEmpty = true;
            return checkString (isEmpty) && ! isEmpty;
        }

        bool readCompressedInt (int& value)
        {
            juce::uint8 sizeByte = 0;

            if (! readByte (sizeByte))
                return false;

            const auto numBytes = (size_t) (sizeByte & 0x7f);

            if (numBytes > 4 || numBytes > left)
                return false;

            juce::uint32 magnitude = 0;

            for (size_t i = 0; i < numBytes; ++i)
                magnitude |= (juce::uint32) pos[i] << (8 * i);

            skip (numBytes);

            if (magnitude > (juce::uint32) std::numeric_limits<int>::max())
                return false;

            value = (sizeByte & 0x80) != 0 ? -(int) magnitude : (int) magnitude;
            return true;
        }

        bool readCount (int& count)
        {
            // Every element takes at least one byte, so a count above what is left is a lie.
            return readCompressedInt (count) && count >= 0 && (size_t) count <= left;
        }

        bool checkVar (int depth)
        {
            int numBytes = 0;

            if (! readCompressedInt (numBytes) || numBytes < 0)
                return false;

            if (numBytes == 0)
                return true; // void

            if ((size_t) numBytes > left)
                return false;

            const auto payloadEnd = left - (size_t) numBytes;
            juce::uint8 marker = 0;
            readByte (marker);

            switch (marker)
            {
                case 1:  return numBytes == 5 && skip (4);          // int
                case 6:                                              // int64
                case 4:  return numBytes == 9 && skip (8);          // double
                case 2:                                              // true
                case 3:  return numBytes == 1;                      // false
                case 5:                                              // string
                    return juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (pos), numBytes - 1)
                             && skip ((size_t) numBytes - 1);
                case 7:                                              // array
                {
                    if (depth >= maxDepth)
                        return false;

                    int count = 0;

                    if (! readCount (count))
                        return false;

                    for (int i = 0; i < count; ++i)
                        if (! checkVar (depth + 1))
                            return false;

                    return left == payloadEnd;
                }
                default: return skip ((size_t) numBytes - 1);       // binary, undefined, unknown
            }
        }

        bool checkTree (int depth)
        {
            if (depth >= maxDepth || ! checkNonEmptyString())
                return false;

            int numProperties = 0;

            if (! readCount (numProperties))
                return false;

            for (int i = 0; i < numProperties; ++i)
                if (! checkNonEmptyString() || ! checkVar (depth))
                    return false;

            int numChildren = 0;

            if (! readCount (numChildren))
                return false;

            for (int i = 0; i < numChildren; ++i)
                if (! checkTree (depth + 1))
                    return false;

            return true;
        }
    };
}

juce::ValueTree parseValueTree (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return {};

    if (! ValueTreeDataChecker (data, numBytes).isCompleteTree())
        return {};

    return juce::ValueTree::readFromData (data, numBytes);
}

//==============================================================================
namespace
{
    // The same bound as for binary trees: JUCE's XML reader and ValueTree::fromXml recurse once
    // per level.
    constexpr int maxXmlDepth = 128;

    /** The characters JUCE's XML parser takes into an element or attribute name. */
    bool isParserNameCharacter (juce::juce_wchar c) noexcept
    {
        if (c < 128)
            return juce::CharacterFunctions::isLetterOrDigit ((char) c) || c == '_' || c == '-' || c == ':' || c == '.';

        return juce::CharacterFunctions::isLetterOrDigit (c);
    }

    /** Checks, without parsing, that the elements of text nest no deeper than limit and that
        every name inside a tag is one that XmlElement accepts. JUCE's parser reads any run of
        letters, digits and "_-:." as a name, but XmlElement asserts on names that start with a
        digit, "-" or "." or hold letters outside XML's name ranges: such documents never come
        from the product.

        An opening tag goes one level down unless it closes itself, a closing tag one up.
        Comments and declarations count as nothing, which can only overestimate the depth of
        text that hides tags in them, and any run of name characters outside quotes in a tag is
        taken for a name, which can only refuse a document the parser would refuse anyway. */
    bool tagsAreReadable (const juce::String& text, int limit)
    {
        int depth = 0;

        for (auto p = text.getCharPointer(); ! p.isEmpty();)
        {
            if (p.getAndAdvance() != '<')
                continue;

            const auto next = *p;

            if (next == '/')
            {
                --depth;
                continue;
            }

            if (next == '?' || next == '!')
                continue;

            if (++depth > limit)
                return false;

            juce::juce_wchar quote = 0, previous = 0;

            while (! p.isEmpty())
            {
                if (quote == 0 && isParserNameCharacter (*p))
                {
                    const auto start = p;

                    while (isParserNameCharacter (*p))
                        ++p;

                    if (! juce::XmlElement::isValidXmlName (juce::String (start, p)))
                        return false;

                    previous = 0;
                    continue;
                }

                const auto c = p.getAndAdvance();

                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                {
                    quote = c;
                }
                else if (c == '>')
                {
                    if (previous == '/')
                        --depth;

                    break;
                }

                previous = c;
            }
        }

        return true;
    }

    bool declaresForeignEncoding (const juce::String& text)
    {
        const auto trimmed = text.trimStart();

        if (! trimmed.startsWith ("<?xml"))
            return false;

        const auto encoding = trimmed.upToFirstOccurrenceOf ("?>", false, false)
                                     .fromFirstOccurrenceOf ("encoding", false, true)
                                     .fromFirstOccurrenceOf ("=", false, false)
                                     .trim()
                                     .removeCharacters ("\"'")
                                     .upToFirstOccurrenceOf (" ", false, false);

        return encoding.isNotEmpty() && ! encoding.startsWithIgnoreCase ("utf-");
    }

}

juce::ValueTree valueTreeFromXmlElement (const juce::XmlElement& element)
{
    if (element.isTextElement() || element.getTagName().isEmpty())
        return {};

    juce::ValueTree tree (element.getTagName());

    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (const auto name = element.getAttributeName (i); name.isNotEmpty())
            tree.setProperty (name, element.getAttributeValue (i), nullptr);

    for (auto* child : element.getChildIterator())
        if (auto childTree = valueTreeFromXmlElement (*child); childTree.isValid())
            tree.appendChild (childTree, nullptr);

    return tree;
}

juce::ValueTree parseXmlValueTree (const juce::String& text)
{
    // Nothing the product writes has a document type, and entity definitions are the way to
    // make a small document expand without bound.
    if (text.containsIgnoreCase ("<!DOCTYPE") || text.containsIgnoreCase ("<!ENTITY"))
        return {};

    if (declaresForeignEncoding (text) || ! tagsAreReadable (text, maxXmlDepth))
        return {};

    juce::XmlDocument document (text);
    const auto element = document.getDocumentElement();

    return element != nullptr ? valueTreeFromXmlElement (*element) : juce::ValueTree();
}

juce::ValueTree readValueTreeFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    juce::MemoryBlock bytes;

    if (! file.loadFileAsData (bytes))
        return {};

    return parseValueTree (bytes.getData(), bytes.getSize());
}

bool writeValueTreeFile (const juce::ValueTree& tree, const juce::File& file)
{
    return writeFileAtomically (file, [&tree] (juce::OutputStream& out)
    {
        tree.writeToStream (out);
        return true;
    });
}
