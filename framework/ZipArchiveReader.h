#pragma once

#include <string>
#include <vector>
#include <juce_core/juce_core.h>

/**
    A strict reader of zip archives that come from outside (packs dropped into the user data
    folder), used instead of juce::ZipFile.

    juce::ZipFile reads entry names with String::fromUTF8, which asserts on bytes that are not
    UTF-8 and decodes the overlong form C0 80 as a NUL character (after which JUCE's path
    comparisons stop looking, so a name can pass File::isAChildOf and still lead elsewhere),
    trusts every size and offset, checks no CRC, and opens the file with a plain open(), which
    waits for ever on a FIFO. This reader:
    - opens the file without waiting (O_NONBLOCK) and reads it only when it is a regular file;
    - checks the end record and the central directory against the file before reading any
      entry, and the entry count, the unpacked total and its ratio to the archive's size
      against the limits given;
    - gives each entry's name as the bytes the archive holds, checked to be strict UTF-8
      (shortest forms, no surrogates, nothing above U+10FFFF) without NUL or control
      characters;
    - accepts only stored and deflated entries that are not encrypted, and no links, devices or
      FIFOs (by the Unix file type in an entry's attributes);
    - unpacks an entry only to its stated size and checks its CRC-32.
    ZIP64 archives are refused: the limits keep archives far below the sizes that need it.

    A reader is used on one thread.
*/
class ZipArchiveReader
{
public:
    struct Limits
    {
        int maxEntries = 10000;
        juce::int64 maxUnpackedBytes = (juce::int64) 2 << 30;

        /** The unpacked total may be at most this many times the archive's own size. Presets,
            pictures and sounds never shrink that far; only an archive made to fill a disk from
            a few kilobytes does, and its stated sizes give it away before a byte is written. */
        double maxExpansionRatio = 100.0;
    };

    struct Entry
    {
        std::string name;               ///< as stored: strict UTF-8, '\\' already turned into '/'
        bool isFolder = false;          ///< the name ends with '/'
        juce::int64 size = 0;           ///< unpacked size
        juce::int64 packedSize = 0;
        juce::uint32 crc = 0;
        int method = 0;                 ///< 0 stored, 8 deflated
        juce::int64 dataOffset = 0;     ///< where its data starts, after its local header
    };

    ZipArchiveReader() = default;
    ~ZipArchiveReader();

    /** Opens and checks an archive. The result says why it cannot be used; damaged is set when
        the file itself is broken (as opposed to an archive that is whole but breaks a rule). */
    juce::Result open (const juce::File& file, const Limits& limits, bool& damaged);

    const std::vector<Entry>& getEntries() const noexcept   { return entries; }

    /** The sum of the entries' unpacked sizes. */
    juce::int64 getUnpackedBytes() const noexcept           { return unpackedBytes; }

    /** Writes an entry's unpacked bytes to out. Fails, with damaged set, when the data is
        damaged: it does not inflate, is longer or shorter than stated, or its CRC-32 differs;
        and without, when out refuses the bytes. */
    juce::Result extract (const Entry& entry, juce::OutputStream& out, bool& damaged);

    /** Whether name is a strict UTF-8 entry name: shortest forms, no UTF-16 surrogates, nothing
        above U+10FFFF, no NUL and no other control character. */
    static bool isValidName (const std::string& name) noexcept;

private:
    bool readAt (juce::int64 offset, void* buffer, size_t numBytes) const;
    juce::Result readDirectory (const Limits& limits, bool& damaged);

    int fd = -1;
    juce::int64 fileSize = 0;
    std::vector<Entry> entries;
    juce::int64 unpackedBytes = 0;

    JUCE_DECLARE_NON_COPYABLE (ZipArchiveReader)
};
