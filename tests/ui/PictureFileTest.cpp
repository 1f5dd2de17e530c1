/*
 * Checks loadPictureFile on real files in a temporary folder: contents that must give a picture,
 * contents that must give an invalid image, and the exact edges of its size limits. The helpers
 * build those contents in memory, either by encoding a filled picture with JUCE's writers or by
 * assembling PNG chunks by hand when the header has to claim something untrue. The fixture's
 * write() puts the bytes on disk under a name that need not match them, and the test loads that
 * file. The FIFO check needs a POSIX system.
 */
#include <sys/stat.h>
#include <gtest/gtest.h>
#include "support/Rendering.h"
#include "support/TempDataRoots.h"
#include "core/PictureFile.h"

namespace
{
    juce::Image filledPicture (int width, int height, juce::Colour colour)
    {
        // Cleared to transparent, because fillAll blends: a translucent colour would otherwise mix
        // with whatever the memory held.
        juce::Image picture (juce::Image::ARGB, width, height, true);
        juce::Graphics (picture).fillAll (colour);
        return picture;
    }

    juce::MemoryBlock encode (juce::ImageFileFormat&& format, const juce::Image& picture)
    {
        juce::MemoryOutputStream out;
        EXPECT_TRUE (format.writeImageToStream (picture, out));
        return out.getMemoryBlock();
    }

    juce::MemoryBlock pngBytes (int width, int height, juce::Colour colour)
    {
        return encode (juce::PNGImageFormat(), filledPicture (width, height, colour));
    }

    // Full quality keeps the loss small enough for a narrow colour tolerance in the tests.
    juce::MemoryBlock jpegBytes (int width, int height, juce::Colour colour)
    {
        juce::JPEGImageFormat format;
        format.setQuality (1.0f);
        return encode (std::move (format), filledPicture (width, height, colour));
    }

    /** The offset of the first segment with this marker (the byte after 0xff), or -1. */
    int findJpegMarker (const juce::MemoryBlock& jpeg, juce::uint8 marker)
    {
        // Starts at 2 to step over the start-of-image marker. The bound leaves room for the byte
        // after i, so blocks shorter than four bytes give -1.
        for (size_t i = 2; i + 1 < jpeg.getSize(); ++i)
            if ((juce::uint8) jpeg[i] == 0xff && (juce::uint8) jpeg[i + 1] == marker)
                return (int) i + 1;

        return -1;
    }

    // The checksum PNG puts after each chunk, worked out bit by bit: it starts from all ones and
    // is inverted at the end. A wrong value could get a chunk refused for its checksum instead of
    // for what the test put in it.
    juce::uint32 crc32 (const juce::MemoryBlock& bytes)
    {
        juce::uint32 crc = 0xffffffffu;

        for (size_t i = 0; i < bytes.getSize(); ++i)
        {
            crc ^= (juce::uint8) bytes[i];

            // 0u - (crc & 1u) is all ones when the lowest bit is set and zero otherwise, so the
            // polynomial is mixed in only when a 1 is shifted out.
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }

        return ~crc;
    }

    void writePngChunk (juce::MemoryOutputStream& out, const char* type, const juce::MemoryBlock& payload)
    {
        // Type and payload are joined because the checksum covers both, while the length written
        // first counts the payload alone. The type must have at least four characters.
        juce::MemoryBlock typed (type, 4);
        typed.append (payload.getData(), payload.getSize());

        out.writeIntBigEndian ((int) payload.getSize());
        out << typed;
        out.writeIntBigEndian ((int) crc32 (typed));
    }

    /** A well-formed PNG whose header claims width x height, with a few bytes of pixel data:
        enough for a reader that trusts the header to allocate the whole picture. */
    juce::MemoryBlock pngClaiming (juce::uint32 width, juce::uint32 height)
    {
        juce::MemoryOutputStream header;
        header.writeIntBigEndian ((int) width);
        header.writeIntBigEndian ((int) height);
        // The rest of the 13-byte header: 8 bits a channel, RGBA, no interlacing. At four bytes a
        // pixel, a claim of 100000 x 100000 stands for 40 GB.
        const juce::uint8 rest[] = { 8, 6, 0, 0, 0 };
        header.write (rest, sizeof (rest));

        juce::MemoryOutputStream out;
        const juce::uint8 signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
        out.write (signature, sizeof (signature));
        writePngChunk (out, "IHDR", header.getMemoryBlock());
        writePngChunk (out, "IDAT", juce::MemoryBlock (16, true));
        writePngChunk (out, "IEND", {});
        return out.getMemoryBlock();
    }

    juce::MemoryBlock firstBytes (const juce::MemoryBlock& data, size_t count)
    {
        return { data.getData(), juce::jmin (count, data.getSize()) };
    }
}

class PictureFileTest : public ::testing::Test
{
protected:
    void SetUp() override       { folder = tw::test::createUniqueTempFolder ("tw-pictures-"); }
    void TearDown() override    { folder.deleteRecursively(); }

    // Replaces a file of the same name, so a loop can reuse one name for all its rows. A failed
    // write is reported but the file is still returned.
    juce::File write (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        auto file = folder.getChildFile (name);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    juce::File folder;
};

TEST_F (PictureFileTest, PngAndJpegFilesLoadWhateverTheirNames)
{
    // The cast picks the overload taking alpha as 0..255 rather than as a fraction.
    const auto red = juce::Colour (220, 40, 40), translucent = red.withAlpha ((juce::uint8) 128);

    const struct { const char* name; juce::MemoryBlock bytes; juce::Colour colour; int tolerance; } rows[] =
    {
        { "a.png", pngBytes (8, 4, red), red, 0 },
        { "translucent.png", pngBytes (8, 4, translucent), translucent, 4 },   // premultiplied in between
        { "a.jpg", jpegBytes (16, 8, red), red, 6 },
        { "B.JPEG", jpegBytes (16, 8, red), red, 6 },
        { "no extension", pngBytes (8, 4, red), red, 0 },
        { "png named as jpg.jpg", pngBytes (8, 4, red), red, 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto picture = loadPictureFile (write (row.name, row.bytes));

        ASSERT_TRUE (picture.isValid());
        // Checks the 2:1 shape for both sizes in use: 8 x 4 gives 32 on each side, 16 x 8 gives
        // 64.
        EXPECT_EQ (picture.getWidth() * 4, picture.getHeight() * 8);
        EXPECT_TRUE (tw::test::pixelIs (picture, 3, 2, row.colour, row.tolerance));
    }
}

// Files from a download or a path may be anything: each of these gives no picture, and none of
// them may crash or make the reader allocate what the header claims.
TEST_F (PictureFileTest, BrokenHostileAndOversizedFilesGiveNoPicture)
{
    const auto png = pngBytes (8, 4, juce::Colours::red);
    const auto jpeg = jpegBytes (16, 8, juce::Colours::red);

    // A JPEG whose first Huffman table claims 16 x 255 codes, more than the 256 a table holds,
    // with that many bytes following (a reader that goes on after the error copies them all).
    auto hugeHuffmanTable = jpeg;
    const auto dht = findJpegMarker (jpeg, 0xc4);
    ASSERT_GT (dht, 0);

    // Counted from the marker byte, the segment has two length bytes, one table id and then, from
    // offset 4, sixteen counts of codes, one for each code length.
    for (int i = 0; i < 16; ++i)
        hugeHuffmanTable[(size_t) dht + 4 + (size_t) i] = (char) 0xff;

    juce::MemoryBlock codes (16 * 255);
    juce::Random (3).fillBitsRandomly (codes.getData(), codes.getSize());
    // Offset 20 is just past the sixteen counts, where the reader expects the table's symbols.
    hugeHuffmanTable.insert (codes.getData(), codes.getSize(), (size_t) dht + 20);

    // A JPEG whose frame says it is 0 pixels high.
    auto noHeight = jpeg;
    // After this marker byte come two length bytes and the sample precision, so the height lies at
    // offsets 4 and 5.
    const auto sof = findJpegMarker (jpeg, 0xc0);
    ASSERT_GT (sof, 0);
    noHeight[(size_t) sof + 4] = 0;
    noHeight[(size_t) sof + 5] = 0;

    juce::MemoryBlock garbage (4096);
    juce::Random (7).fillBitsRandomly (garbage.getData(), garbage.getSize());

    // The signature and the header chunk take 8 + 25 = 33 bytes, so a PNG cut at 40 keeps its
    // whole header and ends inside the next chunk.
    const struct { const char* name; juce::MemoryBlock bytes; } rows[] =
    {
        { "empty", {} },
        { "random bytes", garbage },
        { "PNG cut after its header", firstBytes (png, 40) },
        { "JPEG cut inside its tables", firstBytes (jpeg, 100) },
        { "JPEG with an overfull Huffman table", hugeHuffmanTable },
        { "JPEG without height", noHeight },
        { "PNG claiming 100000 x 100000", pngClaiming (100000, 100000) },
        { "PNG claiming a negative width", pngClaiming (0x80000000u, 4) },
        { "PNG claiming 16385 x 1", pngClaiming (16385, 1) },
        { "PNG claiming 8000 x 8000", pngClaiming (8000, 8000) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_FALSE (loadPictureFile (write ("picture.png", row.bytes)).isValid());
    }

    EXPECT_FALSE (loadPictureFile (folder.getChildFile ("missing.png")).isValid());
    EXPECT_FALSE (loadPictureFile (folder).isValid()) << "a folder";

    // Never opened: a read would wait for a writer for ever.
    const auto fifo = folder.getChildFile ("fifo.png");
    // Asserted, because without the FIFO the next check would pass merely for a missing file.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (loadPictureFile (fifo).isValid()) << "a FIFO";
}

TEST_F (PictureFileTest, TheLimitsAreInclusive)
{
    const auto png = write ("a.png", pngBytes (8, 4, juce::Colours::red));
    const auto jpeg = write ("a.jpg", jpegBytes (16, 8, juce::Colours::red));
    const auto pngSize = png.getSize();

    // Each refused row lowers a single limit by one from the row that loads, so only that limit
    // can be the reason. The pixel limits are the exact areas, 8 x 4 = 32 and 16 x 8 = 128, and
    // the byte limits come from the written files, as the encoded length is up to the encoder.
    const struct { const char* name; juce::File file; juce::int64 maxBytes; int maxSide; juce::int64 maxPixels; bool loads; } rows[] =
    {
        { "PNG within every limit", png, pngSize, 8, 32, true },
        { "PNG one byte too long", png, pngSize - 1, 8, 32, false },
        { "PNG one pixel too wide", png, pngSize, 7, 32, false },
        { "PNG one pixel too many", png, pngSize, 8, 31, false },
        { "JPEG within every limit", jpeg, jpeg.getSize(), 16, 128, true },
        { "JPEG one pixel too wide", jpeg, jpeg.getSize(), 15, 128, false },
        { "JPEG one pixel too many", jpeg, jpeg.getSize(), 16, 127, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        EXPECT_EQ (loadPictureFile (row.file, row.maxBytes, row.maxSide, row.maxPixels).isValid(), row.loads);
    }
}
