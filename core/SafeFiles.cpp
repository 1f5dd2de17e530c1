#include "SafeFiles.h"
#include "SafeXmlReader.h"
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <string_view>
#include <unordered_set>

namespace
{
    /** A hidden file beside target that no other writer picks: named after the process, a
        count of this process's writes and whatever is left over from an earlier run. It keeps
        its own extension, so nothing that scans the folder (for presets, say) takes a
        half-written file for one of its own. juce::TemporaryFile would name it after the
        target with the target's extension, from juce::Random::getSystemRandom, which is not
        safe from several threads at once. */
    /** Creates file, which must not exist yet, empty and readable by its owner alone. */
    bool createOwnerOnlyFile (const juce::File& file)
    {
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);

        if (fd < 0)
            return false;

        // The umask can only take bits away; a file system that ignores the mode is told again.
        const bool ok = ::fchmod (fd, S_IRUSR | S_IWUSR) == 0;
        ::close (fd);
        return ok;
    }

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
                          const std::function<bool (juce::OutputStream&)>& writeContent,
                          FileAccess access)
{
    if (target == juce::File() || target.isDirectory())
        return false;

    if (! target.getParentDirectory().createDirectory().wasOk())
        return false;

    juce::TemporaryFile temp (target, temporaryFileBeside (target));
    juce::int64 numBytesGiven = 0;

    // Made with its access before anything is written: the stream below opens the file as it
    // is, so no one else can read it at any moment. The rename keeps the mode.
    if (access == FileAccess::ownerOnly && ! createOwnerOnlyFile (temp.getFile()))
        return false;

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

bool restrictToOwner (const juce::File& file)
{
    struct stat info {};
    const auto path = file.getFullPathName().toRawUTF8();

    if (::lstat (path, &info) != 0 || ! S_ISREG (info.st_mode))
        return false;

    if ((info.st_mode & (S_IRWXG | S_IRWXO)) == 0)
        return true;

    return ::chmod (path, info.st_mode & (S_IRWXU | S_ISVTX)) == 0;
}

bool writeFileAtomically (const juce::File& target, const juce::MemoryBlock& bytes, FileAccess access)
{
    return writeFileAtomically (target, [&bytes] (juce::OutputStream& out)
    {
        return out.write (bytes.getData(), bytes.getSize());
    }, access);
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

            if (! isValidUtf8 (pos, length))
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
                {
                    // JUCE writes the text and its terminating zero; a string without one is
                    // taken too, anything after a zero is not.
                    auto length = (size_t) numBytes - 1;

                    if (length > 0 && pos[length - 1] == 0)
                        --length;

                    return isValidUtf8 (pos, length) && skip ((size_t) numBytes - 1);
                }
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

            // JUCE never writes a name twice; a stream that does is forged, and JUCE's reader
            // would compare the two values, which for empty binary blocks is undefined.
            std::unordered_set<std::string_view> names;

            for (int i = 0; i < numProperties; ++i)
            {
                const auto* name = pos;

                if (! checkNonEmptyString())
                    return false;

                if (! names.emplace (reinterpret_cast<const char*> (name), (size_t) (pos - name) - 1).second)
                    return false;

                if (! checkVar (depth))
                    return false;
            }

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
    // The same bound as for binary trees and the XML reader's: ValueTree's own copy, compare
    // and write recurse once per level.
    constexpr int maxTreeDepth = 128;

    juce::ValueTree valueTreeFromXmlElement (const juce::XmlElement& element, int depth)
    {
        if (depth > maxTreeDepth || element.isTextElement()
             || ! juce::XmlElement::isValidXmlName (element.getTagName()))
            return {};

        juce::ValueTree tree (element.getTagName());

        for (int i = 0; i < element.getNumAttributes(); ++i)
            if (const auto name = element.getAttributeName (i); juce::XmlElement::isValidXmlName (name))
                tree.setProperty (name, element.getAttributeValue (i), nullptr);

        for (auto* child : element.getChildIterator())
            if (auto childTree = valueTreeFromXmlElement (*child, depth + 1); childTree.isValid())
                tree.appendChild (childTree, nullptr);

        return tree;
    }
}

juce::ValueTree valueTreeFromXmlElement (const juce::XmlElement& element)
{
    return valueTreeFromXmlElement (element, 1);
}

juce::ValueTree parseStateBlob (const void* data, size_t size, juce::String& error)
{
    if (data == nullptr || size == 0)
    {
        error = "the state is empty";
        return {};
    }

    const auto* bytes = static_cast<const char*> (data);

    // "VC2!" names the older XML form: such a blob is read as XML or not at all. Read as a
    // binary tree it would be a tree of type "VC2!" and the next bytes, never a state.
    if (size >= 4 && std::memcmp (bytes, "VC2!", 4) == 0)
    {
        constexpr size_t headerSize = 8;
        const auto length = size > headerSize ? juce::ByteOrder::littleEndianInt (bytes + 4) : 0u;

        if (length == 0 || (length & 0x80000000u) != 0)
        {
            error = "the state's XML header is damaged";
            return {};
        }

        const auto available = std::min ((size_t) length, size - headerSize);
        auto result = SafeXmlReader::parse (bytes + headerSize, available);

        if (! result.wasOk())
            error = "the state's XML could not be read (" + result.error + ")";

        return result.tree;
    }

    auto tree = parseValueTree (data, size);

    if (! tree.isValid())
        error = "the state is not a value tree this plug-in can read";

    return tree;
}

juce::ValueTree parseXmlValueTree (const juce::String& text)
{
    return SafeXmlReader::parse (text).tree;
}

juce::ValueTree readValueTreeFile (const juce::File& file, size_t maxBytes)
{
    const auto read = readRegularFile (file, maxBytes);

    if (! read.wasOk())
        return {};

    return parseValueTree (read.bytes.getData(), read.bytes.getSize());
}

bool writeValueTreeFile (const juce::ValueTree& tree, const juce::File& file)
{
    return writeFileAtomically (file, [&tree] (juce::OutputStream& out)
    {
        tree.writeToStream (out);
        return true;
    });
}

//==============================================================================
bool isValidUtf8 (const void* data, size_t numBytes, size_t* firstBadByte) noexcept
{
    const auto* bytes = static_cast<const juce::uint8*> (data);
    size_t i = 0;

    auto fail = [&]
    {
        if (firstBadByte != nullptr)
            *firstBadByte = i;

        return false;
    };

    while (i < numBytes)
    {
        const auto lead = bytes[i];

        if (lead == 0)
            return fail();

        if (lead < 0x80)
        {
            ++i;
            continue;
        }

        size_t extra = 0;
        juce::uint32 minimum = 0, c = 0;

        if      (lead >= 0xc2 && lead <= 0xdf)  { extra = 1; minimum = 0x80;    c = lead & 0x1fu; }
        else if (lead >= 0xe0 && lead <= 0xef)  { extra = 2; minimum = 0x800;   c = lead & 0x0fu; }
        else if (lead >= 0xf0 && lead <= 0xf4)  { extra = 3; minimum = 0x10000; c = lead & 0x07u; }
        else    return fail();   // a continuation byte, an overlong two-byte lead (C0, C1) or F5..FF

        if (extra > numBytes - i - 1)
            return fail();

        for (size_t k = 1; k <= extra; ++k)
        {
            if ((bytes[i + k] & 0xc0) != 0x80)
                return fail();

            c = (c << 6) | (bytes[i + k] & 0x3fu);
        }

        if (c < minimum || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
            return fail();

        i += extra + 1;
    }

    if (firstBadByte != nullptr)
        *firstBadByte = numBytes;

    return true;
}

//==============================================================================
namespace
{
    constexpr int cannotOpen = -1, changedMeanwhile = -2;

    /** Opens for reading the regular file that stat found at path (before), without waiting, and
        checks once open that it is still that file: something else (a FIFO, say) may have been
        put at the path since it was looked at. The descriptor, or cannotOpen (errno tells why)
        or changedMeanwhile. */
    int openRegularFileSeen (const juce::String& path, const struct stat& before, struct stat& opened)
    {
        const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);

        if (fd < 0)
            return cannotOpen;

        const auto sameFile = ::fstat (fd, &opened) == 0 && S_ISREG (opened.st_mode)
                                && opened.st_dev == before.st_dev && opened.st_ino == before.st_ino;

        if (! sameFile)
        {
            ::close (fd);
            return changedMeanwhile;
        }

        return fd;
    }

    /** A regular file read through a descriptor the stream owns. */
    class RegularFileInputStream final : public juce::InputStream
    {
    public:
        RegularFileInputStream (int fileDescriptor, juce::int64 size) : fd (fileDescriptor), length (size) {}
        ~RegularFileInputStream() override      { ::close (fd); }

        juce::int64 getTotalLength() override   { return length; }
        juce::int64 getPosition() override      { return position; }
        bool isExhausted() override             { return position >= length; }

        bool setPosition (juce::int64 newPosition) override
        {
            position = juce::jlimit ((juce::int64) 0, length, newPosition);
            return true;
        }

        int read (void* destBuffer, int maxBytesToRead) override
        {
            if (maxBytesToRead <= 0)
                return 0;

            for (;;)
            {
                const auto n = ::pread (fd, destBuffer, (size_t) maxBytesToRead, (off_t) position);

                if (n < 0 && errno == EINTR)
                    continue;

                if (n <= 0)
                    return 0;

                position += n;
                return (int) n;
            }
        }

    private:
        const int fd;
        const juce::int64 length;
        juce::int64 position = 0;
    };
}

std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat before {};

    if (path.isEmpty() || ::stat (path.toRawUTF8(), &before) != 0 || ! S_ISREG (before.st_mode))
        return {};

    struct stat opened {};
    const int fd = openRegularFileSeen (path, before, opened);

    if (fd < 0)
        return {};

    return std::make_unique<RegularFileInputStream> (fd, (juce::int64) opened.st_size);
}

RegularFileRead readRegularFile (const juce::File& file, size_t maxBytes)
{
    RegularFileRead result;
    const auto path = file.getFullPathName();

    auto failWith = [&] (RegularFileRead::Status status, const juce::String& why)
    {
        result.status = status;
        result.message = path + ": " + why;
        result.bytes.reset();
        return result;
    };

    if (path.isEmpty())
        return result;

    struct stat before {};

    if (::stat (path.toRawUTF8(), &before) != 0)
    {
        if (errno == ENOENT || errno == ENOTDIR)
            return result;   // missing

        return failWith (RegularFileRead::Status::unreadable, juce::String ("cannot be examined (") + juce::String (std::strerror (errno)) + ")");
    }

    if (! S_ISREG (before.st_mode))
        return failWith (RegularFileRead::Status::notRegularFile,
                         S_ISDIR (before.st_mode) ? "is a folder, not a file" : "is not a regular file (a pipe, device or socket)");

    if ((juce::uint64) before.st_size > (juce::uint64) maxBytes)
        return failWith (RegularFileRead::Status::tooLarge,
                         "is larger than " + juce::String ((juce::int64) maxBytes) + " bytes");

    struct stat opened {};
    const int fd = openRegularFileSeen (path, before, opened);

    if (fd == cannotOpen)
        return failWith (RegularFileRead::Status::unreadable, juce::String ("cannot be opened (") + juce::String (std::strerror (errno)) + ")");

    if (fd == changedMeanwhile)
        return failWith (RegularFileRead::Status::notRegularFile, "changed while it was being opened");

    // One byte more than the limit is asked for, so a file that grew meanwhile is caught.
    result.bytes.setSize ((size_t) opened.st_size + 1);
    size_t total = 0;

    for (;;)
    {
        if (total == result.bytes.getSize())
        {
            if (total > maxBytes)
                break;

            result.bytes.setSize (std::min (total * 2, maxBytes + 1));
        }

        const auto n = ::read (fd, static_cast<char*> (result.bytes.getData()) + total, result.bytes.getSize() - total);

        if (n < 0)
        {
            if (errno == EINTR)
                continue;

            ::close (fd);
            return failWith (RegularFileRead::Status::unreadable, juce::String ("could not be read (") + juce::String (std::strerror (errno)) + ")");
        }

        if (n == 0)
            break;

        total += (size_t) n;
    }

    ::close (fd);

    if (total > maxBytes)
        return failWith (RegularFileRead::Status::tooLarge, "is larger than " + juce::String ((juce::int64) maxBytes) + " bytes");

    result.bytes.setSize (total);
    result.status = RegularFileRead::Status::ok;
    return result;
}

juce::File setFileAside (const juce::File& file)
{
    struct stat info {};

    if (file == juce::File() || ::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return {};

    const auto base = file.getFileName() + ".damaged-" + juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");

    for (int n = 1; n < 1000; ++n)
    {
        const auto aside = file.getSiblingFile (n == 1 ? base : base + "-" + juce::String (n));

        // Never over something that exists: a plain rename would replace it.
        if (::renameat2 (AT_FDCWD, file.getFullPathName().toRawUTF8(),
                         AT_FDCWD, aside.getFullPathName().toRawUTF8(), RENAME_NOREPLACE) == 0)
            return aside;

        if (errno != EEXIST)
            return {};
    }

    return {};
}

bool moveFileWithoutReplacing (const juce::File& from, const juce::File& to)
{
    if (from == juce::File() || to == juce::File())
        return false;

    return ::renameat2 (AT_FDCWD, from.getFullPathName().toRawUTF8(),
                        AT_FDCWD, to.getFullPathName().toRawUTF8(), RENAME_NOREPLACE) == 0;
}

bool renameFileOver (const juce::File& from, const juce::File& to)
{
    if (from == juce::File() || to == juce::File())
        return false;

    if (from == to)
        return true;

    return std::rename (from.getFullPathName().toRawUTF8(), to.getFullPathName().toRawUTF8()) == 0;
}
