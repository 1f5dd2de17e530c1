/*
 * Checks the rules by which presets are kept as files: which names may become file names, how
 * state bytes turn into hex text and back, how files and pack folders are found without regard to
 * case, and which contents can be read. The name and hex tests work on values alone; the others
 * build their files under tempRoot. Reading yields either a valid tree or a reason in words, and
 * the tests check both sides. Writing is checked by reading the file back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include "support/TempDataRoots.h"
#include "framework/PresetFiles.h"

namespace
{
    class PresetFilesTest : public tw::test::TempDataRootsTest {};

    // Creates the parent folders first, so that a path such as Drums/Deep/Lead.fx can be asked for
    // when neither folder exists.
    juce::File makeFile (const juce::File& file, const juce::String& text = "<Preset name=\"x\"/>")
    {
        file.getParentDirectory().createDirectory();
        file.replaceWithText (text);
        return file;
    }
}

// Slashes of both kinds and colons are refused wherever they stand, so a name that only Windows
// would read as a path or drive is refused on other systems too. Dots are refused only when they
// are the whole name: ".." fails, "..Lead" passes.
TEST (PresetFiles, OnlyNamesThatStayInsideTheirFolderAreUsable)
{
    struct Case { const char* name; bool usable; };

    for (const auto& c : { Case { "Lead", true },
                           Case { "Deep Bass 2", true },
                           Case { "Vox.old", true },
                           Case { "~Lead", true },                 // a name, not the home folder
                           Case { "..Lead", true },
                           Case { "Ünïcödé Pad", true },
                           Case { "", false },
                           Case { "   ", false },
                           Case { ".", false },
                           Case { "..", false },
                           Case { "../Lead", false },
                           Case { "..\\Lead", false },
                           Case { "..\\..\\..\\Windows\\evil", false },
                           Case { "Core/Lead", false },
                           Case { "Core\\Lead", false },
                           Case { "/etc/passwd", false },
                           Case { "\\\\server\\share", false },
                           Case { "C:evil", false },
                           Case { "c:\\evil", false },
                           Case { "tab\there", false },
                           Case { "line\nbreak", false },
                           Case { "bell\x07", false } })
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (PresetFiles::isUsableName (juce::String::fromUTF8 (c.name)), c.usable);
    }

    // A file name holds 255 bytes, ".fx" included.
    EXPECT_TRUE (PresetFiles::isUsableName (juce::String::repeatedString ("a", 252)));
    // 252 letters and the three bytes of ".fx" make exactly 255; one letter more makes 256.
    EXPECT_FALSE (PresetFiles::isUsableName (juce::String::repeatedString ("a", 253)));
    // This letter takes two bytes in UTF-8, so 127 of them are 254 bytes and 257 with the suffix,
    // although they are only 130 characters.
    EXPECT_FALSE (PresetFiles::isUsableName (juce::String::repeatedString ("\xc3\xa4", 127))) << "bytes, not characters";
}

TEST (PresetFiles, StateIsLowercaseSpacedHexAndReadsBackInAnyCaseOrGrouping)
{
    // The cast is needed where char is signed: 0xff does not fit, and braces do not allow a
    // narrowing conversion.
    const char bytes[] = { 0x0a, (char) 0xff, 0x00 };
    EXPECT_EQ (PresetFiles::encodeState (juce::MemoryBlock (bytes, 3)), "0a ff 00");
    EXPECT_EQ (PresetFiles::encodeState ({}), "");

    struct Case { const char* text; std::vector<int> expected; };

    // Digits are paired after white space is dropped, so "0 a f f 0 0" still gives three bytes. In
    // "0aff0" the last 0 has no partner and is left out, and text without hex digits gives no
    // bytes.
    for (const auto& c : { Case { "0a ff 00", { 0x0a, 0xff, 0x00 } },
                           Case { "0A FF 00", { 0x0a, 0xff, 0x00 } },
                           Case { "0aFF00", { 0x0a, 0xff, 0x00 } },
                           Case { "0a\r\nff\t00 ", { 0x0a, 0xff, 0x00 } },
                           Case { "0 a f f 0 0", { 0x0a, 0xff, 0x00 } },
                           Case { "0aff0", { 0x0a, 0xff } },          // an unpaired last digit
                           Case { "zz", {} },
                           Case { "", {} } })
    {
        SCOPED_TRACE (c.text);
        const auto decoded = PresetFiles::decodeState (c.text);
        std::vector<int> values;

        // Read as uint8, because a signed char would turn 0xff into -1 instead of 255.
        for (size_t i = 0; i < decoded.getSize(); ++i)
            values.push_back ((int) (juce::uint8) decoded[i]);

        EXPECT_EQ (values, c.expected);
    }

    // Every byte value survives the trip.
    juce::MemoryBlock all;

    // Takes the first byte of i in memory, which is its low byte on a little-endian machine.
    for (int i = 0; i < 256; ++i)
        all.append (&i, 1);

    EXPECT_EQ (PresetFiles::decodeState (PresetFiles::encodeState (all)), all);
}

TEST_F (PresetFilesTest, NamesAndPacksResolveAgainstWhatIsOnDiskWithoutRegardToCase)
{
    const auto folder = tempRoot.getChildFile ("Presets");
    ASSERT_TRUE (folder.getChildFile ("User").createDirectory().wasOk());
    makeFile (folder.getChildFile ("User/Lead.fx"));
    makeFile (folder.getChildFile ("Core"));   // a file, not a pack folder

    // The last argument says whether a folder (true) or a file (false) is sought. A match comes
    // back in its spelling on disk; without one, the result is the path as it was asked for.
    EXPECT_EQ (PresetFiles::childIgnoringCase (folder, "user", true), folder.getChildFile ("User"));
    EXPECT_EQ (PresetFiles::childIgnoringCase (folder, "User", true), folder.getChildFile ("User"));
    EXPECT_EQ (PresetFiles::childIgnoringCase (folder, "Drums", true), folder.getChildFile ("Drums")) << "new";
    EXPECT_EQ (PresetFiles::childIgnoringCase (folder, "core", true), folder.getChildFile ("core")) << "a file is no pack";
    EXPECT_EQ (PresetFiles::childIgnoringCase (folder.getChildFile ("User"), "LEAD.FX", false), folder.getChildFile ("User/Lead.fx"));
    // A name that would leave the folder gives an empty File instead of a path.
    EXPECT_EQ (PresetFiles::childIgnoringCase (folder, "../User", true), juce::File());
    // The expected path is put together as text, because getChildFile would take "~" for the home
    // folder on this platform.
    EXPECT_EQ (PresetFiles::childIgnoringCase (folder, "~", true), juce::File (folder.getFullPathName() + "/~"));

    // Two spellings side by side (possible here): the exact one, else the same one every time.
    makeFile (folder.getChildFile ("User/LEAD.fx"));
    EXPECT_EQ (PresetFiles::childIgnoringCase (folder.getChildFile ("User"), "LEAD.fx", false), folder.getChildFile ("User/LEAD.fx"));
    // "lead.fx" equals neither spelling exactly, and the choice between them must not depend on
    // the order in which the disk lists its files.
    EXPECT_EQ (PresetFiles::childIgnoringCase (folder.getChildFile ("User"), "lead.fx", false), folder.getChildFile ("User/LEAD.fx"));
}

TEST_F (PresetFilesTest, PresetFilesAreFoundByNameWithoutRegardToCaseAndNeverByPattern)
{
    const auto folder = tempRoot.getChildFile ("Compressor");
    makeFile (folder.getChildFile ("Core/Lead.fx"));
    makeFile (folder.getChildFile ("User/lead.FX"));
    makeFile (folder.getChildFile ("Lead.fx"));
    makeFile (folder.getChildFile ("Drums/Deep/Lead.fx"));
    makeFile (folder.getChildFile ("User/Leads.fx"));
    makeFile (folder.getChildFile ("User/Lead.fx.bak"));
    makeFile (folder.getChildFile ("User/README"));
    makeFile (folder.getChildFile ("User/.fx"));
    makeFile (folder.getChildFile ("User/Vox.old.fx"));
    makeFile (tempRoot.getChildFile ("Lead.fx"));   // outside the folder

    // Joins the paths in the order found, so the comparisons below also fix the order of the
    // results, not only which files are found.
    const auto names = [&] (const juce::String& name)
    {
        juce::StringArray paths;

        for (const auto& f : PresetFiles::findPresetFilesNamed (folder, name))
            paths.add (f.getRelativePathFrom (folder));

        return paths.joinIntoString (",");
    };

    EXPECT_EQ (names ("LEAD"), "Core/Lead.fx,Drums/Deep/Lead.fx,Lead.fx,User/lead.FX");
    // Only the last suffix is taken off, so the dot inside the name stays part of it.
    EXPECT_EQ (names ("Vox.old"), "User/Vox.old.fx");
    EXPECT_EQ (names ("*"), "");
    // Taken as a wildcard, this would find Leads.fx; the characters are compared as they are.
    EXPECT_EQ (names ("Lead?"), "");
    EXPECT_EQ (names ("../Lead"), "");
    EXPECT_EQ (names ("README"), "");
    // The six are the four spellings of Lead.fx inside the folder, Leads.fx and Vox.old.fx. The
    // .bak file, README, the bare ".fx" and the file outside the folder do not count.
    EXPECT_EQ (PresetFiles::findAllPresetFiles (folder).size(), 6);
    EXPECT_TRUE (PresetFiles::findAllPresetFiles (tempRoot.getChildFile ("missing")).isEmpty());
}

TEST_F (PresetFilesTest, AFileThatIsNoPresetGivesAReasonAndStaysAsItWas)
{
    // The contents are a std::string because some cases hold zero bytes or bytes that are not
    // UTF-8.
    struct Case { const char* name; std::string bytes; bool valid; };

    // 100000 elements opened and never closed: a parser that calls itself for each level could run
    // out of stack here.
    const std::string deep = [] { std::string s; for (int i = 0; i < 100000; ++i) s += "<a>"; return s; }();

    for (const auto& c : { Case { "a preset", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Preset name=\"Lead\" state=\"0a\"/>\r\n", true },
                           Case { "any root with an attribute", "<Other a=\"1\"/>", true },
                           Case { "empty", "", false },
                           Case { "plain text", "hello", false },
                           Case { "root without attributes", "<Preset/>", false },
                           Case { "root with a child only", "<Preset><asset id=\"1\"/></Preset>", false },
                           Case { "cut off", "<Preset name=\"Lead\" state=\"0a ff", false },
                           Case { "not UTF-8", std::string ("<Preset name=\"\xff\xfe\"/>"), false },
                           Case { "binary", std::string ("\x00\x01\x02\x03<Preset", 10), false },
                           Case { "entity expansion", "<!DOCTYPE p [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><Preset name=\"&b;\"/>", false },
                           Case { "nested without end", deep, false },
                           Case { "attribute name XML cannot hold", "<Preset 0=\"x\"/>", false } })
    {
        SCOPED_TRACE (c.name);
        const auto file = tempRoot.getChildFile ("Case.fx");
        // Written as raw bytes, so that the comparison after reading covers exactly what the case
        // holds.
        ASSERT_TRUE (file.replaceWithData (c.bytes.data(), c.bytes.size()));

        juce::String problem;
        const auto tree = PresetFiles::readPresetFile (file, problem);

        EXPECT_EQ (tree.isValid(), c.valid);
        // The reason is empty exactly when the tree is valid, so a caller can show it whenever
        // reading fails.
        EXPECT_EQ (problem.isEmpty(), c.valid) << problem;

        juce::MemoryBlock after;
        file.loadFileAsData (after);   // false for an empty file
        const std::string kept (after.begin(), after.end());
        EXPECT_EQ (kept, c.bytes) << "the file is kept as it was";
    }

    juce::String problem;
    EXPECT_FALSE (PresetFiles::readPresetFile (tempRoot.getChildFile ("missing.fx"), problem).isValid());
    EXPECT_EQ (problem, "it does not exist");

    // A pipe with no writer would block a read for ever.
    const auto pipe = tempRoot.getChildFile ("Pipe.fx");
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (PresetFiles::readPresetFile (pipe, problem).isValid());
    EXPECT_EQ (problem, "it is not a regular file");

    // Larger than any preset: not read at all.
    const auto big = tempRoot.getChildFile ("Big.fx");
    {
        // The stream lives in its own block, so that it is flushed and closed before the file is
        // read.
        juce::FileOutputStream out (big);
        ASSERT_TRUE (out.openedOk());
        out << "<Preset name=\"Big\" state=\"";
        // The zeros alone reach the limit, and the markup around them takes the file just past it.
        out.writeRepeatedByte ('0', (size_t) PresetFiles::maxFileBytes);
        out << "\"/>";
    }
    EXPECT_FALSE (PresetFiles::readPresetFile (big, problem).isValid());
    EXPECT_EQ (problem, "it is larger than any preset");
    EXPECT_TRUE (big.existsAsFile());
}

TEST_F (PresetFilesTest, NamesXmlCannotCarryAreLeftOutSoTheFileStaysReadable)
{
    // Keys of the store's replies become property and child names: "0" for an array's first
    // element, anything at all for an object's keys.
    juce::ValueTree preset ("Preset");
    preset.setProperty ("name", "Lead", nullptr);
    // An XML name cannot start with a digit or contain a space, so this property and the next are
    // dropped while their neighbours stay.
    preset.setProperty ("0", "first", nullptr);
    preset.setProperty ("with space", "x", nullptr);
    preset.setProperty ("pack", "User", nullptr);

    juce::ValueTree asset ("asset");
    asset.setProperty ("id", 5, nullptr);
    // The same rule holds for child names and at deeper levels: this child is left out and "links"
    // is kept.
    asset.appendChild (juce::ValueTree ("1"), nullptr);
    asset.appendChild (juce::ValueTree ("links"), nullptr);
    preset.appendChild (asset, nullptr);

    const auto file = tempRoot.getChildFile ("Lead.fx");
    ASSERT_TRUE (PresetFiles::writePresetFile (preset, file));

    juce::String problem;
    const auto read = PresetFiles::readPresetFile (file, problem);
    ASSERT_TRUE (read.isValid()) << problem;

    juce::ValueTree expected ("Preset");
    expected.setProperty ("name", "Lead", nullptr);
    expected.setProperty ("pack", "User", nullptr);
    juce::ValueTree expectedAsset ("asset");
    // XML attributes hold only text, so the number 5 comes back as "5".
    expectedAsset.setProperty ("id", "5", nullptr);
    expectedAsset.appendChild (juce::ValueTree ("links"), nullptr);
    expected.appendChild (expectedAsset, nullptr);

    // isEquivalentTo compares types, properties and children all the way down, whereas == would
    // ask for the same tree object.
    EXPECT_TRUE (read.isEquivalentTo (expected)) << read.toXmlString();
    // tempRoot holds only Lead.fx at this point, so a leftover temporary file would make the count
    // 2.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary left beside it";
}
