// libFuzzer target for the JSON reader: every input is a reply body, turned into text the way
// the web client does (String::createStringFromData) and parsed into a reply tree.
//
// Besides crashes, sanitizer reports, JUCE assertions and inputs that take too long, a finding
// is: a refused reply without a reason or with the caller's tree changed; an accepted reply
// whose tree breaks one of the reader's limits, holds text that is not strict UTF-8 (or a
// NUL), a number that is not finite, or does not read back from its binary form.

#include "core/SafeFiles.h"
#include "web/JsonToJuceReader.h"
#include "FuzzSupport.h"
#include <cmath>

namespace
{
    bool isStrictUtf8 (const juce::String& text)
    {
        const auto* p = reinterpret_cast<const unsigned char*> (text.toRawUTF8());
        const auto* end = p + text.getNumBytesAsUTF8();

        while (p != end)
        {
            if (*p < 0x80)
            {
                ++p;
                continue;
            }

            // The reader's own output: shortest forms, no surrogates, nothing above U+10FFFF.
            const auto lead = *p;
            const auto length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 ? 2 : 0;

            if (length == 0 || lead > 0xf4 || end - p < length)
                return false;

            juce::uint32 code = lead & (0xff >> (length + 1));

            for (int i = 1; i < length; ++i)
            {
                if ((p[i] & 0xc0) != 0x80)
                    return false;

                code = (code << 6) | (p[i] & 0x3fu);
            }

            const juce::uint32 smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };

            if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
                return false;

            p += length;
        }

        return true;
    }

    void checkTree (const juce::ValueTree& tree, int depth)
    {
        if (depth > JsonToJuceReader::maxDepth)
            tw::fuzz::finding ("a tree nested deeper than the limit");

        if (tree.getNumProperties() > JsonToJuceReader::maxContainerScalars + (depth == 0 ? 1 : 0))
            tw::fuzz::finding ("a tree with more properties than the limit");

        if (tree.getNumChildren() > JsonToJuceReader::maxContainerValues)
            tw::fuzz::finding ("a tree with more children than the limit");

        if (! isStrictUtf8 (tree.getType().toString()))
            tw::fuzz::finding ("a child type that is not UTF-8");

        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto name = tree.getPropertyName (i);
            const auto& value = tree[name];

            if (! isStrictUtf8 (name.toString()) || (value.isString() && ! isStrictUtf8 (value.toString())))
                tw::fuzz::finding ("a property name or text that is not UTF-8");

            if (value.isDouble() && ! std::isfinite ((double) value))
                tw::fuzz::finding ("a number that is not finite");
        }

        for (const auto& child : tree)
            checkTree (child, depth + 1);
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > 1 << 20)
        return 0;

    const auto text = juce::String::createStringFromData (data, (int) size);

    juce::ValueTree tree ("response");
    tree.setProperty ("before", 1, nullptr);
    JsonToJuceReader reader;

    if (! reader.parse (text, tree))
    {
        if (reader.getLastError().isEmpty())
            tw::fuzz::finding ("a reply refused without a reason");

        if (tree.getNumProperties() != 1 || tree.getNumChildren() != 0 || (int) tree["before"] != 1)
            tw::fuzz::finding ("a refused reply changed the tree");

        return 0;
    }

    checkTree (tree, 0);

    juce::MemoryOutputStream binary;
    tree.writeToStream (binary);

    if (! parseValueTree (binary.getData(), binary.getDataSize()).isEquivalentTo (tree))
        tw::fuzz::finding ("a reply tree does not read back from its binary form");

    return 0;
}
