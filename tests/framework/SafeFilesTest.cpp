#include <gtest/gtest.h>
#include "framework/SafeFiles.h"
#include "support/TempDataRoots.h"

namespace
{
    juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return out.getMemoryBlock();
    }

    juce::ValueTree sampleTree()
    {
        juce::ValueTree tree ("userData");
        tree.setProperty ("email", "someone@example.com", nullptr);
        tree.setProperty ("id", 42, nullptr);
        tree.setProperty ("big", (juce::int64) 1 << 40, nullptr);
        tree.setProperty ("balance", 12.5, nullptr);
        tree.setProperty ("flag", true, nullptr);
        tree.setProperty ("list", juce::Array<juce::var> { 1, "two", 3.0 }, nullptr);
        tree.setProperty ("blob", juce::var (juce::MemoryBlock ("abc", 3)), nullptr);
        tree.setProperty ("nothing", juce::var(), nullptr);

        juce::ValueTree child ("Compressor");
        child.setProperty ("version", 8.28, nullptr);
        child.appendChild (juce::ValueTree ("inner"), nullptr);
        tree.appendChild (child, nullptr);
        return tree;
    }
}

TEST (SafeFiles, ParsesWhatValueTreeWrites)
{
    const auto tree = sampleTree();
    const auto bytes = bytesOf (tree);
    const auto parsed = parseValueTree (bytes.getData(), bytes.getSize());

    ASSERT_TRUE (parsed.isValid());
    EXPECT_TRUE (parsed.isEquivalentTo (tree));
}

TEST (SafeFiles, EveryCutOfAValidTreeIsRejected)
{
    const auto bytes = bytesOf (sampleTree());

    for (size_t length = 0; length < bytes.getSize(); ++length)
        EXPECT_FALSE (parseValueTree (bytes.getData(), length).isValid()) << length;
}

TEST (SafeFiles, HostileBytesGiveAnInvalidTree)
{
    auto withCount = [] (int count)
    {
        juce::MemoryOutputStream out;
        out.writeString ("userData");
        out.writeCompressedInt (0);       // no properties
        out.writeCompressedInt (count);   // a child count the data cannot hold
        return out.getMemoryBlock();
    };

    auto nested = [] (int depth)
    {
        juce::MemoryOutputStream out;

        for (int i = 0; i < depth; ++i)
        {
            out.writeString ("t");
            out.writeCompressedInt (0);
            out.writeCompressedInt (1);
        }

        out.writeString ("t");
        out.writeCompressedInt (0);
        out.writeCompressedInt (0);
        return out.getMemoryBlock();
    };

    const juce::uint8 badUtf8[] = { 'u', 's', 0xff, 0xfe, 0, 0, 0 };
    const juce::uint8 negativeCount[] = { 'u', 0, 0x81, 0x05, 0 };
    const juce::uint8 oversizedInt[] = { 'u', 0, 0x05, 1, 2, 3, 4, 5, 6 };
    const juce::uint8 wrongIntSize[] = { 'u', 0, 1, 'p', 0, 3, 1, 0, 0, 0 };

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "huge child count",  withCount (std::numeric_limits<int>::max()) },
        { "too deep",          nested (100000) },
        { "invalid UTF-8",     juce::MemoryBlock (badUtf8, sizeof (badUtf8)) },
        { "negative count",    juce::MemoryBlock (negativeCount, sizeof (negativeCount)) },
        { "5-byte count",      juce::MemoryBlock (oversizedInt, sizeof (oversizedInt)) },
        { "int of 2 bytes",    juce::MemoryBlock (wrongIntSize, sizeof (wrongIntSize)) },
    };

    for (const auto& [name, bytes] : cases)
        EXPECT_FALSE (parseValueTree (bytes.getData(), bytes.getSize()).isValid()) << name;

    EXPECT_TRUE (parseValueTree (nested (100).getData(), nested (100).getSize()).isValid()) << "ordinary depths are fine";

    // Noise, and noise behind a plausible start: never a crash or an assertion.
    juce::Random random (99);

    for (int i = 0; i < 2000; ++i)
    {
        juce::MemoryOutputStream out;

        if (i % 2 == 0)
            out.writeString ("userData");

        for (int n = random.nextInt (64); --n >= 0;)
            out.writeByte ((char) random.nextInt (256));

        parseValueTree (out.getData(), out.getDataSize());
    }
}


// JUCE's XML parser takes any run of letters, digits and "_-:." for a name, and XmlElement then
// asserts on the ones XML forbids: such documents are refused before they reach the parser.
TEST (SafeFiles, XmlWithNamesJuceCannotHoldIsRefusedUnparsed)
{
    struct Case { const char* name; const char* text; bool valid; };

    for (const auto& c : { Case { "ordinary", "<Compressor a=\"1\" b_2='x'><Ratio value=\"0.5\"/></Compressor>", true },
                           Case { "names in text and values", "<a note=\"1st -x .y\">2nd -3 .4</a>", true },
                           Case { "element starts with a digit", "<Compressor><1Ratio value=\"1\"/></Compressor>", false },
                           Case { "element starts with a dash", "<-Compressor/>", false },
                           Case { "attribute starts with a digit", "<Compressor 9lives=\"1\"/>", false },
                           Case { "attribute starts with a dot", "<Compressor .hidden=\"1\"/>", false },
                           Case { "letter outside the name ranges", "<Compressor \xc2\xb5s=\"1\"/>", false },
                           Case { "root after a space", "< 1a/>", false } })
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (parseXmlValueTree (juce::String::fromUTF8 (c.text)).isValid(), c.valid);
    }
}
class SafeFileWriting : public tw::test::TempDataRootsTest {};

TEST_F (SafeFileWriting, ReplacesTheFileOnlyWhenTheWholeContentWasWritten)
{
    const auto file = tempRoot.getChildFile ("a/b/c.bin");

    ASSERT_TRUE (writeValueTreeFile (sampleTree(), file)) << "missing folders are created";
    EXPECT_TRUE (readValueTreeFile (file).isEquivalentTo (sampleTree()));

    const auto failed = writeFileAtomically (file, [] (juce::OutputStream& out)
    {
        out.writeString ("half of something");
        return false;
    });

    EXPECT_FALSE (failed);
    EXPECT_TRUE (readValueTreeFile (file).isEquivalentTo (sampleTree())) << "the old file is whole";
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary left behind";

    EXPECT_FALSE (writeFileAtomically (tempRoot, juce::MemoryBlock ("x", 1))) << "a folder is not replaced";
    EXPECT_FALSE (readValueTreeFile (tempRoot.getChildFile ("missing")).isValid());
}
