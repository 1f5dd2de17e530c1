// libFuzzer target for the binary value-tree reader (host state, the "user" file, the
// per-plug-in settings): any bytes give a tree or nothing. A tree read is written out again and
// must read back as the same bytes, and its strings must be UTF-8 (a tree the reader would refuse
// must never come out of it).

#include "core/SafeFiles.h"
#include "FuzzSupport.h"

namespace
{
    void checkStrings (const juce::ValueTree& tree, int depth)
    {
        if (depth > 200)
            tw::fuzz::finding ("a tree deeper than the reader's limit");

        auto isUtf8 = [] (const juce::String& s) { return isValidUtf8 (s.toRawUTF8(), s.getNumBytesAsUTF8()); };

        if (! isUtf8 (tree.getType().toString()))
            tw::fuzz::finding ("a tree type that is not UTF-8");

        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto name = tree.getPropertyName (i);

            if (! isUtf8 (name.toString()) || (tree[name].isString() && ! isUtf8 (tree[name].toString())))
                tw::fuzz::finding ("a property that is not UTF-8");
        }

        for (const auto& child : tree)
            checkStrings (child, depth + 1);
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto tree = parseValueTree (data, size);

    if (! tree.isValid())
        return 0;

    checkStrings (tree, 0);

    // Compared as bytes: a double may be NaN, which equals nothing.
    juce::MemoryOutputStream out, again;
    tree.writeToStream (out);
    const auto reread = parseValueTree (out.getData(), out.getDataSize());

    if (! reread.isValid())
        tw::fuzz::finding ("a tree read does not read back from what it writes");

    reread.writeToStream (again);

    if (out.getMemoryBlock() != again.getMemoryBlock())
        tw::fuzz::finding ("a tree read back differs from the tree written");

    return 0;
}
