#pragma once

#include <optional>
#include <string>
#include <vector>
#include <juce_core/juce_core.h>

namespace tw::test
{
    /**
        Writes zip archives byte by byte, so that tests can make the ones no well-behaved tool
        makes: names that are not UTF-8, links and FIFOs, sizes and CRCs that lie, cut-off or
        overlapping data.
    */
    struct RawZipEntry
    {
        RawZipEntry (std::string entryName, std::string entryData, bool deflated = true)
            : name (std::move (entryName)), data (std::move (entryData)), deflate (deflated) {}

        std::string name;                   ///< the stored bytes, as they are
        std::string data;
        bool deflate = true;
        juce::uint32 unixMode = 0100644;    ///< the Unix type and permissions (0120777: a link)
        juce::uint16 flags = 0x0800;        ///< general purpose flags (bit 11: UTF-8 names)
        juce::uint16 method = 0xffff;       ///< 0xffff: 8 when deflated, else 0
        // When set, written instead of the true values.
        std::optional<juce::uint32> crc, packedSize, size;
    };

    /** The archive's bytes. */
    std::string makeRawZip (const std::vector<RawZipEntry>& entries, const std::string& comment = {});

    /** Writes the archive to file; false when it could not be written. */
    bool writeRawZip (const juce::File& file, const std::vector<RawZipEntry>& entries);
}
