/*
 * Reads a zip archive in two stages. Opening checks the file and walks its central directory into
 * a list of entries, each with the offset where its data starts; extraction then streams one entry
 * to an output, counting and checksumming the bytes against what the directory declared. Both
 * stages read through one bounds-checked positional read on a descriptor that stays open between
 * them, so an entry must come from the archive that is currently open. The damaged flag separates
 * broken files from those that are merely unsupported, over a limit or unreadable.
 */
#include "ZipArchiveReader.h"
#include "core/SafeFiles.h"
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace
{
    constexpr juce::uint32 endRecordSignature = 0x06054b50;
    constexpr juce::uint32 zip64LocatorSignature = 0x07064b50;
    constexpr juce::uint32 directorySignature = 0x02014b50;
    constexpr juce::uint32 localHeaderSignature = 0x04034b50;
    // These are the fixed parts of the three record kinds; names, extra fields and comments follow
    // them and are added from the lengths in each record.
    constexpr size_t endRecordSize = 22;
    constexpr size_t directoryHeaderSize = 46;
    constexpr size_t localHeaderSize = 30;
    constexpr size_t maxCommentSize = 65535;

    // A central directory of 10000 entries with long names and the usual extra fields is a few
    // megabytes; this is read into memory.
    constexpr juce::int64 maxDirectoryBytes = 16 * 1024 * 1024;

    constexpr size_t chunkSize = 64 * 1024;

    // Zip numbers are little-endian and unaligned, so they are put together byte by byte: 50 4b 05
    // 06 gives 0x06054b50.
    juce::uint16 read16 (const unsigned char* p) noexcept   { return (juce::uint16) (p[0] | (p[1] << 8)); }
    juce::uint32 read32 (const unsigned char* p) noexcept
    {
        // Each byte is widened before its shift, because a top byte of 0x80 or more would not fit
        // a signed int.
        return (juce::uint32) p[0] | ((juce::uint32) p[1] << 8) | ((juce::uint32) p[2] << 16) | ((juce::uint32) p[3] << 24);
    }

    /** The name for a message: its ASCII as it is, anything else as \xNN. */
    juce::String printable (const std::string& name)
    {
        // This also runs on names that failed validation, so no raw control or non-ASCII byte may
        // reach the message: a newline becomes \x0a and the bytes C3 A9 become \xc3\xa9.
        juce::String text;

        for (auto c : name)
        {
            const auto byte = (unsigned char) c;
            text << (byte >= 0x20 && byte < 0x7f ? juce::String::charToString ((juce::juce_wchar) byte)
                                                 : "\\x" + juce::String::toHexString ((int) byte).paddedLeft ('0', 2));
        }

        return "\"" + text + "\"";
    }

    // Leaves the damaged flag alone: the file may be whole, only not one this reader takes.
    juce::Result refused (const juce::String& why)  { return juce::Result::fail (why); }

    juce::Result damagedFile (bool& damaged, const juce::String& why)
    {
        damaged = true;
        return juce::Result::fail (why);
    }
}

//==============================================================================
ZipArchiveReader::~ZipArchiveReader()
{
    if (fd >= 0)
        ::close (fd);
}

bool ZipArchiveReader::readAt (juce::int64 offset, void* buffer, size_t numBytes) const
{
    // Comparing with what is left avoids adding offset and length, which could overflow. In a file
    // of 100 bytes, offset 90 allows 10 bytes and refuses 11.
    if (offset < 0 || offset > fileSize || (juce::int64) numBytes > fileSize - offset)
        return false;

    auto* target = static_cast<char*> (buffer);

    while (numBytes > 0)
    {
        // pread takes its own offset and does not move a shared file position, so reads need no
        // particular order. It may return less than asked, hence the loop.
        const auto got = ::pread (fd, target, numBytes, (off_t) offset);

        if (got < 0 && errno == EINTR)
            continue;

        // Zero means the end of the file, which after the check above can only happen if the file
        // shrank since it was opened.
        if (got <= 0)
            return false;

        target += got;
        offset += got;
        numBytes -= (size_t) got;
    }

    return true;
}

juce::Result ZipArchiveReader::open (const juce::File& file, const Limits& limits, bool& damaged)
{
    // State from an earlier archive goes first, so one reader can be opened repeatedly. The
    // entries are added one by one while the directory is read, so the list is complete only when
    // the result is ok.
    damaged = false;
    entries.clear();
    unpackedBytes = 0;

    if (fd >= 0)
        ::close (fd);

    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for ever.
    fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

    if (fd < 0)
        return refused ("it cannot be opened (" + juce::String (std::strerror (errno)) + ")");

    struct stat info {};

    // A FIFO or device gets through the non-blocking open and is turned away here. The descriptor
    // stays open until the next open or the destructor.
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode))
        return refused ("it is not a regular file");

    fileSize = (juce::int64) info.st_size;
    return readDirectory (limits, damaged);
}

juce::Result ZipArchiveReader::readDirectory (const Limits& limits, bool& damaged)
{
    // The end record: the last place where the signature is followed by a record whose comment
    // runs exactly to the end of the file.
    const auto tailSize = (size_t) juce::jmin (fileSize, (juce::int64) (endRecordSize + maxCommentSize));
    std::vector<unsigned char> tail (tailSize);

    if (tailSize < endRecordSize || ! readAt (fileSize - (juce::int64) tailSize, tail.data(), tailSize))
        return damagedFile (damaged, "it is no zip archive (too short)");

    juce::int64 endPos = -1;

    // Counts down from the last possible position to 0 inclusive; testing before the decrement
    // keeps the unsigned index from wrapping. The comment length must match too, so a signature
    // that merely occurs inside the comment is normally passed over.
    for (auto i = tailSize - endRecordSize + 1; i-- > 0;)
    {
        if (read32 (&tail[i]) == endRecordSignature && i + endRecordSize + read16 (&tail[i + 20]) == tailSize)
        {
            // Turns the index in the tail into a file offset: with 100000 bytes in the file and
            // 65557 in the tail, index 65535 gives 34443 + 65535 = 99978, exactly 22 bytes before
            // the end.
            endPos = fileSize - (juce::int64) tailSize + (juce::int64) i;
            break;
        }
    }

    if (endPos < 0)
        return damagedFile (damaged, "it is no zip archive, or it is cut off (no end record)");

    const auto* end = &tail[(size_t) (endPos - (fileSize - (juce::int64) tailSize))];
    const auto disk = read16 (end + 4), directoryDisk = read16 (end + 6);
    const auto entriesHere = read16 (end + 8), totalEntries = read16 (end + 10);
    const auto directorySize = (juce::int64) read32 (end + 12), directoryOffset = (juce::int64) read32 (end + 16);

    // A ZIP64 locator is 20 bytes long and sits directly before the end record, so its signature
    // is enough to recognise one.
    if (endPos >= 20)
    {
        unsigned char locator[4];

        if (readAt (endPos - 20, locator, 4) && read32 (locator) == zip64LocatorSignature)
            return refused ("it is a ZIP64 archive");
    }

    // All bits set is how a classic field says that the real value is in a ZIP64 record.
    if (totalEntries == 0xffff || directorySize == 0xffffffff || directoryOffset == 0xffffffff)
        return refused ("it is a ZIP64 archive");

    if (disk != 0 || directoryDisk != 0 || entriesHere != totalEntries)
        return refused ("it is part of an archive split over several files");

    if ((int) totalEntries > limits.maxEntries)
        return refused ("it holds " + juce::String (totalEntries) + " entries, more than "
                        + juce::String (limits.maxEntries));

    // Both values are 32-bit numbers held in 64 bits, so the sum cannot overflow.
    if (directoryOffset + directorySize > endPos)
        return damagedFile (damaged, "its directory lies outside the file");

    if (directorySize > maxDirectoryBytes)
        return refused ("its directory is larger than " + juce::String (maxDirectoryBytes / (1024 * 1024)) + " MB");

    std::vector<unsigned char> directory ((size_t) directorySize);

    if (! readAt (directoryOffset, directory.data(), directory.size()))
        return damagedFile (damaged, "its directory cannot be read");

    entries.reserve (totalEntries);
    size_t pos = 0;

    for (int i = 0; i < (int) totalEntries; ++i)
    {
        if (pos + directoryHeaderSize > directory.size() || read32 (&directory[pos]) != directorySignature)
            return damagedFile (damaged, "its directory is damaged");

        const auto* h = &directory[pos];
        const auto flags = read16 (h + 8);
        const auto method = read16 (h + 10);
        const auto nameLength = (size_t) read16 (h + 28);
        // The name, extra field and comment follow the fixed part: a name of 9 bytes, 24 extra
        // bytes and no comment make 46 + 9 + 24 = 79. The whole record must fit before the name is
        // copied.
        const auto recordSize = directoryHeaderSize + nameLength + read16 (h + 30) + read16 (h + 32);

        if (pos + recordSize > directory.size())
            return damagedFile (damaged, "its directory is damaged");

        Entry entry;
        entry.name.assign (reinterpret_cast<const char*> (h + directoryHeaderSize), nameLength);
        pos += recordSize;

        // Archives made on Windows may separate folders with backslashes.
        std::replace (entry.name.begin(), entry.name.end(), '\\', '/');

        if (! isValidName (entry.name))
            return refused ("the entry name " + printable (entry.name) + " is not valid UTF-8 text");

        // Relies on the backslashes having been replaced, so that a folder stored with a trailing
        // backslash counts as one too.
        entry.isFolder = ! entry.name.empty() && entry.name.back() == '/';
        entry.crc = read32 (h + 16);
        entry.packedSize = (juce::int64) read32 (h + 20);
        entry.size = (juce::int64) read32 (h + 24);
        const auto headerOffset = (juce::int64) read32 (h + 42);
        entry.method = method;

        // Bit 0 marks an encrypted entry and bit 6 strong encryption.
        if ((flags & 0x41) != 0)
            return refused ("the entry " + printable (entry.name) + " is encrypted");

        // Method 0 is stored, 8 is deflate; extraction treats whatever is not 0 as deflate, so
        // nothing else may pass.
        if (method != 0 && method != 8)
            return refused ("the entry " + printable (entry.name) + " uses a compression this program does not read");

        if (entry.packedSize == 0xffffffff || entry.size == 0xffffffff || headerOffset == 0xffffffff)
            return refused ("it is a ZIP64 archive");

        // The Unix file type, for archives made where there is one: only files and folders.
        const auto unixType = (read32 (h + 38) >> 16) & 0xf000;

        // The type is in the upper half of the external attributes: mode 0100644 gives 0x8000 and
        // passes, a symbolic link with 0120777 gives 0xa000 and is refused. Zero means no type was
        // recorded.
        if (unixType != 0 && unixType != 0x8000 && unixType != 0x4000)
            return refused ("the entry " + printable (entry.name) + " is a link or a special file");

        if (method == 0 && entry.packedSize != entry.size)
            return damagedFile (damaged, "the sizes of the entry " + printable (entry.name) + " disagree");

        // Adds up declared sizes, before anything is unpacked. That is enough because extraction
        // stops an entry that yields more than it declared. With a ratio of 100, a file of 1 MB
        // may declare 100 MB in total.
        unpackedBytes += entry.size;

        if (unpackedBytes > limits.maxUnpackedBytes)
            return refused ("it unpacks to more than " + juce::File::descriptionOfSizeInBytes (limits.maxUnpackedBytes));

        if ((double) unpackedBytes > limits.maxExpansionRatio * (double) fileSize)
            return refused ("it unpacks to more than " + juce::String (juce::roundToInt (limits.maxExpansionRatio))
                            + " times its own size");

        // Where the entry's data starts: after its local header, which must be there.
        unsigned char local[localHeaderSize];

        if (headerOffset + (juce::int64) localHeaderSize > directoryOffset
             || ! readAt (headerOffset, local, localHeaderSize)
             || read32 (local) != localHeaderSignature)
            return damagedFile (damaged, "the entry " + printable (entry.name) + " is damaged");

        // The lengths come from the local header, since its extra field may differ from the
        // directory's. The sizes and checksum come from the directory, because a local header may
        // leave them at zero when they follow the data.
        const auto dataOffset = headerOffset + (juce::int64) localHeaderSize + read16 (local + 26) + read16 (local + 28);

        // The packed data has to end before the directory starts, which also keeps the reads
        // during extraction inside the file.
        if (dataOffset + entry.packedSize > directoryOffset)
            return damagedFile (damaged, "the entry " + printable (entry.name) + " is damaged");

        entry.dataOffset = dataOffset;
        entries.push_back (std::move (entry));
    }

    return juce::Result::ok();
}

//==============================================================================
juce::Result ZipArchiveReader::extract (const Entry& entry, juce::OutputStream& out, bool& damaged)
{
    // The output may already hold part of the entry when this fails, because size and checksum are
    // settled only after the last byte.
    damaged = false;
    std::vector<unsigned char> input (chunkSize), output (chunkSize);
    juce::int64 readSoFar = 0, written = 0;
    auto crc = crc32 (0L, nullptr, 0);

    const auto broken = [&]
    {
        damaged = true;
        return juce::Result::fail ("the data of the entry " + printable (entry.name) + " is damaged");
    };
    const auto cannotWrite = juce::Result::fail ("the entry " + printable (entry.name) + " could not be written");

    const auto emit = [&] (const unsigned char* data, size_t size)
    {
        // Counts before writing, so that after a failure the callers can tell excess data (written
        // above the declared size) from an output that refused the bytes. For a declared 100000
        // bytes, a second chunk of 65536 brings the count to 131072 and is not written.
        written += (juce::int64) size;
        crc = crc32 (crc, data, (uInt) size);
        return written <= entry.size && out.write (data, size);
    };

    if (entry.method == 0)
    {
        while (readSoFar < entry.packedSize)
        {
            // An entry of 150000 bytes is read as 65536, 65536 and 18928.
            const auto size = (size_t) juce::jmin ((juce::int64) chunkSize, entry.packedSize - readSoFar);

            if (! readAt (entry.dataOffset + readSoFar, input.data(), size))
                return broken();

            readSoFar += (juce::int64) size;

            if (! emit (input.data(), size))
                return written > entry.size ? broken() : cannotWrite;
        }
    }
    else
    {
        // Zeroed fields select zlib's default allocators and an empty input, so the first round
        // starts by reading.
        z_stream stream {};

        // Negative window bits mean raw deflate: zip entries have no zlib header or trailer, so
        // zlib verifies no checksum and the CRC below has to.
        if (inflateInit2 (&stream, -MAX_WBITS) != Z_OK)
            return juce::Result::fail ("the decompressor could not be started");

        auto status = Z_OK;

        while (status != Z_STREAM_END)
        {
            if (stream.avail_in == 0)
            {
                const auto size = (size_t) juce::jmin ((juce::int64) chunkSize, entry.packedSize - readSoFar);

                if (size == 0 || ! readAt (entry.dataOffset + readSoFar, input.data(), size))
                    break;  // the data ends before the stream does

                readSoFar += (juce::int64) size;
                stream.next_in = input.data();
                stream.avail_in = (uInt) size;
            }

            // The output buffer is reused from its start each round; what inflate left unused of
            // it tells how much was produced.
            stream.next_out = output.data();
            stream.avail_out = (uInt) output.size();
            status = inflate (&stream, Z_NO_FLUSH);

            if (status != Z_OK && status != Z_STREAM_END)
                break;

            const auto produced = output.size() - stream.avail_out;

            if (produced > 0 && ! emit (output.data(), produced))
            {
                // This return skips the common clean-up below, so it has to release zlib's state
                // itself.
                inflateEnd (&stream);
                return written > entry.size ? broken() : cannotWrite;
            }
        }

        inflateEnd (&stream);

        if (status != Z_STREAM_END)
            return broken();
    }

    // Too much data was caught on the way; this catches too little, and content that has the right
    // length but the wrong bytes.
    if (written != entry.size || crc != entry.crc)
        return broken();

    return juce::Result::ok();
}

//==============================================================================
bool ZipArchiveReader::isValidName (const std::string& name) noexcept
{
    // Has to come first: in valid UTF-8 the byte C2 only ever starts a two-byte character, which
    // the test for C1 controls relies on.
    if (! isValidUtf8 (name.data(), name.size()))
        return false;

    for (size_t i = 0; i < name.size(); ++i)
    {
        // C2 85 is a control and refused, while C2 A0, the no-break space, passes.
        const auto byte = (unsigned char) name[i];

        // C0 controls and DEL, and the C1 controls U+0080..U+009F (C2 80..C2 9F).
        if (byte < 0x20 || byte == 0x7f || (byte == 0xc2 && i + 1 < name.size() && (unsigned char) name[i + 1] < 0xa0))
            return false;
    }

    return true;
}
