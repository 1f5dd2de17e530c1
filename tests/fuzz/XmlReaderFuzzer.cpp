// libFuzzer target for the safe XML reader in the three forms the product reads from outside,
// chosen by the input's first byte: a plain document (a preset file), a host state blob (the
// older "VC2!" form beside the binary one) and a properties file (Settings/Compressor.settings).
//
// Besides crashes, sanitizer reports and JUCE assertions, a finding is: a document read that,
// written out again, does not read back as the same tree (in XML or in the binary form a host
// save writes); a document or properties file accepted that JUCE's own parser then reads as
// another tree, or cannot load and save without trouble.

#include "core/SafeFiles.h"
#include "core/SafeXmlReader.h"
#include "FuzzSupport.h"
#include <juce_data_structures/juce_data_structures.h>
#include <cstring>

namespace
{
    void checkBinaryReadsBack (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream binary;
        tree.writeToStream (binary);

        if (! parseValueTree (binary.getData(), binary.getDataSize()).isEquivalentTo (tree))
            tw::fuzz::finding ("a tree read does not read back from its binary form");
    }

    void checkTreeReadsBack (const juce::ValueTree& tree)
    {
        const auto again = SafeXmlReader::parse (tree.toXmlString());

        if (! again.wasOk() || ! again.tree.isEquivalentTo (tree))
            tw::fuzz::finding ("a tree read from XML does not read back from its own XML: " + again.error);

        checkBinaryReadsBack (tree);
    }

    void fuzzDocument (const char* data, size_t size)
    {
        const auto result = SafeXmlReader::parse (data, size);

        if (! result.wasOk())
        {
            if (result.error.isEmpty())
                tw::fuzz::finding ("a document was refused without a message");

            return;
        }

        checkTreeReadsBack (result.tree);

        // What was accepted is read by JUCE's parser as the same elements and attributes. JUCE
        // skips a byte order mark only when it reads a file itself.
        if (size >= 3 && std::memcmp (data, "\xef\xbb\xbf", 3) == 0)
        {
            data += 3;
            size -= 3;
        }

        const auto text = juce::String::fromUTF8 (data, (int) size);

        if (SafeXmlReader::isSafeForJuceParser (text))
        {
            const auto element = juce::parseXML (text);

            if (element == nullptr || ! valueTreeFromXmlElement (*element).isEquivalentTo (result.tree))
                tw::fuzz::finding ("JUCE's parser reads an accepted document differently");
        }
    }

    void fuzzStateBlob (const char* data, size_t size)
    {
        juce::String error;
        const auto tree = parseStateBlob (data, size, error);

        // A binary tree may have names XML has no place for (the product never writes one as
        // XML): the value-tree target checks those.
        const auto isXmlForm = size >= 4 && std::memcmp (data, "VC2!", 4) == 0;

        if (tree.isValid())
        {
            if (isXmlForm)
                checkTreeReadsBack (tree);
        }
        else if (error.isEmpty())
            tw::fuzz::finding ("a state blob was refused without a message");
    }

    void fuzzPropertiesFile (const char* data, size_t size)
    {
        constexpr size_t maxBytes = 1024 * 1024;

        if (checkPropertiesFileXml (data, size, maxBytes).isNotEmpty())
            return;

        // Accepted: JUCE's PropertiesFile reads it and, on saving, parses every value again.
        static const tw::fuzz::ScratchFolder scratch ("tw-fuzz-properties");
        const auto file = scratch.folder.getChildFile ("Compressor.settings");
        file.replaceWithData (data, size);

        juce::PropertiesFile::Options options;
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        options.millisecondsBeforeSaving = 0;

        juce::PropertiesFile properties (file, options);

        if (! properties.isValidFile())
            tw::fuzz::finding ("an accepted properties file did not load");

        properties.setNeedsToBeSaved (true);
        properties.save();

        // What JUCE saved is a file the check accepts again.
        juce::MemoryBlock saved;
        file.loadFileAsData (saved);

        if (const auto problem = checkPropertiesFileXml (saved.getData(), saved.getSize(), maxBytes); problem.isNotEmpty())
            tw::fuzz::finding ("JUCE saved an accepted properties file as one that is refused: " + problem);
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;

    const auto* text = reinterpret_cast<const char*> (data) + 1;
    const auto length = size - 1;

    switch (data[0] % 3)
    {
        case 0:  fuzzDocument (text, length); break;
        case 1:  fuzzStateBlob (text, length); break;
        default: fuzzPropertiesFile (text, length); break;
    }

    return 0;
}
