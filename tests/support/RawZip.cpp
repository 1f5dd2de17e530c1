/*
 * Builds a zip archive in memory from a list of entries, with header fields that can be made to
 * disagree with the data. One pass over the entries fills two strings side by side, the local
 * headers with their data and the central directory; these are then joined and closed by the end
 * record. Overrides change just the recorded numbers, while the bytes stored stay the same.
 */
#include "RawZip.h"
#include <zlib.h>

namespace tw::test
{
    namespace
    {
        // Low byte first, as zip requires: 0x5a21 becomes 0x21, 0x5a. Higher bits are dropped, so
        // a length above 65535 wraps.
        void put16 (std::string& out, juce::uint32 v)  { out += (char) (v & 0xff); out += (char) ((v >> 8) & 0xff); }
        void put32 (std::string& out, juce::uint32 v)  { put16 (out, v & 0xffff); put16 (out, v >> 16); }

        std::string deflateRaw (const std::string& data)
        {
            z_stream stream {};
            // Negative window bits give a bare deflate stream without zlib's header and checksum,
            // which is the form zip holds.
            deflateInit2 (&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
            // deflateBound needs the initialised stream. With a buffer of at least that size, the
            // single Z_FINISH call below can complete; the surplus is cut off afterwards.
            std::string out (deflateBound (&stream, (uLong) data.size()) + 16, '\0');
            stream.next_in = reinterpret_cast<Bytef*> (const_cast<char*> (data.data()));
            stream.avail_in = (uInt) data.size();
            stream.next_out = reinterpret_cast<Bytef*> (out.data());
            stream.avail_out = (uInt) out.size();
            deflate (&stream, Z_FINISH);
            out.resize (stream.total_out);
            deflateEnd (&stream);
            return out;
        }
    }

    std::string makeRawZip (const std::vector<RawZipEntry>& entries, const std::string& comment)
    {
        std::string body, directory;

        for (const auto& e : entries)
        {
            const auto packed = e.deflate ? deflateRaw (e.data) : e.data;
            // Sets the number in the headers only: deflate true with method 0 gives deflated bytes
            // labelled as stored.
            const auto method = e.method != 0xffff ? e.method : (juce::uint16) (e.deflate ? 8 : 0);
            // The checksum covers the data before compression.
            const auto crc = e.crc.value_or ((juce::uint32) crc32 (0L, reinterpret_cast<const Bytef*> (e.data.data()), (uInt) e.data.size()));
            const auto packedSize = e.packedSize.value_or ((juce::uint32) packed.size());
            const auto size = e.size.value_or ((juce::uint32) e.data.size());
            // Must be read before this entry's header is appended. After a first entry "a" with 3
            // stored bytes, the second offset is 30 + 1 + 3 = 34.
            const auto offset = (juce::uint32) body.size();

            put32 (body, 0x04034b50);
            put16 (body, 20); put16 (body, e.flags); put16 (body, method);
            // Fixed values, so equal entries give equal bytes.
            put16 (body, 0); put16 (body, 0x5a21);        // time, date
            put32 (body, crc); put32 (body, packedSize); put32 (body, size);
            put16 (body, (juce::uint32) e.name.size()); put16 (body, 0);
            body += e.name;
            body += packed;

            put32 (directory, 0x02014b50);
            put16 (directory, 0x0314); put16 (directory, 20); put16 (directory, e.flags); put16 (directory, method);
            put16 (directory, 0); put16 (directory, 0x5a21);
            put32 (directory, crc); put32 (directory, packedSize); put32 (directory, size);
            put16 (directory, (juce::uint32) e.name.size()); put16 (directory, 0); put16 (directory, 0);
            put16 (directory, 0); put16 (directory, 0);
            // The mode belongs in the upper half of the attributes: 0100644 becomes 0x81a40000.
            put32 (directory, e.unixMode << 16);
            put32 (directory, offset);
            directory += e.name;
        }

        std::string archive = body + directory;
        put32 (archive, 0x06054b50);
        put16 (archive, 0); put16 (archive, 0);
        put16 (archive, (juce::uint32) entries.size()); put16 (archive, (juce::uint32) entries.size());
        // The directory starts where the body ends, so the body's size is its offset.
        put32 (archive, (juce::uint32) directory.size()); put32 (archive, (juce::uint32) body.size());
        put16 (archive, (juce::uint32) comment.size());
        return archive + comment;
    }

    bool writeRawZip (const juce::File& file, const std::vector<RawZipEntry>& entries)
    {
        const auto bytes = makeRawZip (entries);
        // Never empty: an archive without entries is still the 22-byte end record.
        return file.replaceWithData (bytes.data(), bytes.size());
    }
}
