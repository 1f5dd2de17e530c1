/*
 * Checks how trees and files are parsed, written, read, moved and set aside when the input or the
 * file system misbehaves. The parsing tests work in memory: sampleTree and bytesOf make a good
 * binary tree, and other bytes are cut short or malformed on purpose. The file tests share a
 * fixture whose tempRoot holds the files they create, and they look at what is left on disk as
 * well as at the return value. One of them lowers the file-size limit of the whole process during
 * a write, and another lets two threads race for one file.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <csignal>
#include <thread>
#include <sys/resource.h>
#include <sys/stat.h>
#include "core/SafeFiles.h"
#include "support/TempDataRoots.h"

namespace
{
    // Gives the binary form that writeToStream produces, which is the form parseValueTree takes.
    juce::MemoryBlock bytesOf (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return out.getMemoryBlock();
    }

    // Mixes property types, an empty value and two levels of children, so that a round trip
    // exercises many branches of the parser. Each call builds a new, equal tree, which lets tests
    // compare a file with a second call.
    juce::ValueTree sampleTree()
    {
        juce::ValueTree tree ("userData");
        tree.setProperty ("email", "someone@example.com", nullptr);
        tree.setProperty ("id", 42, nullptr);
        // The cast applies before the shift; 1 << 40 does not fit a 32-bit int, so this value has
        // to be stored as a 64-bit one.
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

    // Starts with no bytes at all and stops one short of the full length. That last cut drops only
    // the zero child count of "inner", so even a missing zero must not be taken as read.
    for (size_t length = 0; length < bytes.getSize(); ++length)
        EXPECT_FALSE (parseValueTree (bytes.getData(), length).isValid()) << length;
}

TEST (SafeFiles, HostileBytesGiveAnInvalidTree)
{
    // With int's maximum as the count and not one byte after it, a parser that trusted the number
    // would reserve or loop for children that cannot exist.
    auto withCount = [] (int count)
    {
        juce::MemoryOutputStream out;
        out.writeString ("userData");
        out.writeCompressedInt (0);       // no properties
        out.writeCompressedInt (count);   // a child count the data cannot hold
        return out.getMemoryBlock();
    };

    // Each level is a tree named "t" with no properties and one child, and the last has none. All
    // the counts are true, so only a limit on depth can refuse the result. A level takes 5 bytes,
    // so a depth of 100000 makes about 500 KB and would be a heavy load for a recursive reader.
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

    // The name is terminated and followed by two zero counts, so the name's encoding is the only
    // thing wrong with this tree.
    const juce::uint8 badUtf8[] = { 'u', 's', 0xff, 0xfe, 0, 0, 0 };
    const juce::uint8 negativeCount[] = { 'u', 0, 0x81, 0x05, 0 };
    const juce::uint8 oversizedInt[] = { 'u', 0, 0x05, 1, 2, 3, 4, 5, 6 };
    const juce::uint8 wrongIntSize[] = { 'u', 0, 1, 'p', 0, 3, 1, 0, 0, 0 };
    const juce::uint8 repeatedName[] = { 'u', 0, 1, 2, 'p', 0, 1, 1, 8, 'p', 0, 1, 1, 8, 0 };

    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        { "huge child count",  withCount (std::numeric_limits<int>::max()) },
        { "too deep",          nested (100000) },
        { "invalid UTF-8",     juce::MemoryBlock (badUtf8, sizeof (badUtf8)) },
        { "negative count",    juce::MemoryBlock (negativeCount, sizeof (negativeCount)) },
        { "5-byte count",      juce::MemoryBlock (oversizedInt, sizeof (oversizedInt)) },
        { "int of 2 bytes",    juce::MemoryBlock (wrongIntSize, sizeof (wrongIntSize)) },
        { "repeated name",     juce::MemoryBlock (repeatedName, sizeof (repeatedName)) },
    };

    for (const auto& [name, bytes] : cases)
        EXPECT_FALSE (parseValueTree (bytes.getData(), bytes.getSize()).isValid()) << name;

    // The pointer and the size come from two separate blocks. That works because both hold the
    // same bytes and live until the call has returned.
    EXPECT_TRUE (parseValueTree (nested (100).getData(), nested (100).getSize()).isValid()) << "ordinary depths are fine";

    // Noise, and noise behind a plausible start: never a crash or an assertion.
    juce::Random random (99);

    // The seed is fixed, so a failing round comes back on the next run.
    for (int i = 0; i < 2000; ++i)
    {
        juce::MemoryOutputStream out;

        // In even rounds a complete name comes first, so the noise is read as counts and
        // properties instead of being spent on the name.
        if (i % 2 == 0)
            out.writeString ("userData");

        // Adds 0 to 63 bytes, so odd rounds can also hand over empty input.
        for (int n = random.nextInt (64); --n >= 0;)
            out.writeByte ((char) random.nextInt (256));

        // The result is ignored, since random bytes may happen to form a proper tree; the call
        // only has to return.
        parseValueTree (out.getData(), out.getDataSize());
    }
}


// JUCE's XML parser takes any run of letters, digits and "_-:." for a name, and XmlElement then
// asserts on the ones XML forbids: such documents are refused before they reach the parser.
TEST (SafeFiles, XmlWithNamesJuceCannotHoldIsRefusedUnparsed)
{
    // The second row must be accepted although its text and value contain words such as "1st" and
    // "-x": the name rules apply to element and attribute names alone. In the last row a space
    // before the name must not hide the digit from the check.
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
// Adds nothing to its base but a suite name. GoogleTest does not let TEST and TEST_F share one, so
// the tests that need tempRoot cannot be called SafeFiles.
class SafeFileWriting : public tw::test::TempDataRootsTest {};

TEST_F (SafeFileWriting, ReplacesTheFileOnlyWhenTheWholeContentWasWritten)
{
    const auto file = tempRoot.getChildFile ("a/b/c.bin");

    ASSERT_TRUE (writeValueTreeFile (sampleTree(), file)) << "missing folders are created";
    EXPECT_TRUE (readValueTreeFile (file).isEquivalentTo (sampleTree()));

    // The callback writes something before it returns false, so the failure comes when part of the
    // new content has already gone out. A false result must discard that part and leave the target
    // alone.
    const auto failed = writeFileAtomically (file, [] (juce::OutputStream& out)
    {
        out.writeString ("half of something");
        return false;
    });

    EXPECT_FALSE (failed);
    EXPECT_TRUE (readValueTreeFile (file).isEquivalentTo (sampleTree())) << "the old file is whole";
    // Counts the files next to the target: c.bin alone makes 1, and a leftover temporary would
    // make 2.
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFiles), 1) << "no temporary left behind";

    EXPECT_FALSE (writeFileAtomically (tempRoot, juce::MemoryBlock ("x", 1))) << "a folder is not replaced";
    EXPECT_FALSE (readValueTreeFile (tempRoot.getChildFile ("missing")).isValid());
}

// A full disk or a file-size limit cuts a write short without an error status in JUCE's stream:
// the old file must stay, and the temporary beside it must not look like the target's kind.
TEST_F (SafeFileWriting, AWriteTheSystemCutsShortLeavesTheOldFile)
{
    const auto file = tempRoot.getChildFile ("Lead.fx");
    ASSERT_TRUE (writeValueTreeFile (sampleTree(), file));
    juce::MemoryBlock old;
    ASSERT_TRUE (file.loadFileAsData (old));

    // The 4000 characters of padding make this tree longer than any limit set below, so each
    // limited write is bound to be cut.
    juce::ValueTree bigger (sampleTree().createCopy());
    bigger.setProperty ("padding", juce::String::repeatedString ("x", 4000), nullptr);

    // By default this signal ends the process when a write passes the limit. Once it is ignored,
    // the write call fails with an error instead, which is the case under test.
    std::signal (SIGXFSZ, SIG_IGN);
    rlimit previous {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);

    // The limits allow nothing, a few bytes, and exactly the length of the old file. In the last
    // case a cut file would have the old size, so a check on size alone could miss it.
    for (const auto limit : { (rlim_t) 0, (rlim_t) 10, (rlim_t) old.getSize() })
    {
        SCOPED_TRACE ((int) limit);
        rlimit limited = previous;
        // Only the soft limit is lowered. The hard one stays, so the process may raise the soft
        // limit again afterwards.
        limited.rlim_cur = limit;
        ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);
        const auto written = writeValueTreeFile (bigger, file);
        // Restored before any check, because the limit holds for the whole process and would also
        // cut short other files written meanwhile, such as a test report.
        setrlimit (RLIMIT_FSIZE, &previous);

        EXPECT_FALSE (written);
        juce::MemoryBlock now;
        ASSERT_TRUE (file.loadFileAsData (now));
        EXPECT_TRUE (now == old) << "the old file is whole";
        EXPECT_EQ (tw::test::filesBelow (tempRoot), "Lead.fx") << "no temporary left behind";
    }

    // Unlimited, the same write goes through; the temporary never carried the target's extension.
    ASSERT_TRUE (writeFileAtomically (file, [&] (juce::OutputStream& out)
    {
        // Runs inside the write, while the temporary still exists; a listing made after the call
        // could not see its name. The target itself is left out, as it does end in "fx".
        for (const auto& f : file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "*"))
            if (f != file)
                EXPECT_FALSE (f.hasFileExtension ("fx")) << f.getFileName();

        bigger.writeToStream (out);
        return true;
    }));
    EXPECT_TRUE (readValueTreeFile (file).isEquivalentTo (bigger));
}

// Where a file is expected, a FIFO would block the reader for ever and a device never end: each
// kind of path gets its own answer, and only a regular file is read.
TEST_F (SafeFileWriting, OnlyRegularFilesWithinTheLimitAreRead)
{
    const auto regular = tempRoot.getChildFile ("regular");
    ASSERT_TRUE (regular.replaceWithText ("12345"));

    // Nothing ever opens the other end, so a plain blocking open for reading would hang the test
    // here instead of failing it.
    const auto fifo = tempRoot.getChildFile ("fifo");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // The file that the method is called on is what the link points to; the argument is the link
    // to create.
    const auto link = tempRoot.getChildFile ("link");
    ASSERT_TRUE (regular.createSymbolicLink (link, false));

    const auto linkToFifo = tempRoot.getChildFile ("linkToFifo");
    ASSERT_TRUE (fifo.createSymbolicLink (linkToFifo, false));

    using Status = RegularFileRead::Status;

    struct Case { const char* name; juce::File file; size_t limit; Status status; };

    // The limit is inclusive: the five bytes pass with 5 and are too large with 4. Links are
    // judged by what they lead to, so one is read and the other refused. A path below a regular
    // file counts as missing, not as an error of another kind.
    const Case cases[] =
    {
        { "regular file",           regular,                                 5,   Status::ok },
        { "one byte over",          regular,                                 4,   Status::tooLarge },
        { "link to a regular file", link,                                    5,   Status::ok },
        { "FIFO",                   fifo,                                    100, Status::notRegularFile },
        { "link to a FIFO",         linkToFifo,                              100, Status::notRegularFile },
        { "folder",                 tempRoot,                                100, Status::notRegularFile },
        { "character device",       juce::File ("/dev/zero"),                100, Status::notRegularFile },
        { "missing",                tempRoot.getChildFile ("missing"),       100, Status::missing },
        { "below a file",           regular.getChildFile ("x"),              100, Status::missing },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto read = readRegularFile (c.file, c.limit);
        EXPECT_EQ (read.status, c.status) << read.message;

        // Whatever the reason for refusing, no partial bytes may come back, not even the first
        // four of the file that is one byte over.
        if (c.status == Status::ok)
            EXPECT_EQ (read.bytes.toString(), "12345");
        else
            EXPECT_EQ (read.bytes.getSize(), 0u);

        // A refusal has to name the path so that the user can find it. Missing files are exempt,
        // and nothing is asked of their message.
        if (c.status != Status::ok && c.status != Status::missing)
            EXPECT_TRUE (read.message.contains (c.file.getFullPathName())) << read.message;
    }

    // The tree reader must give up on a FIFO as well; if it opened the path by itself, this line
    // would never return.
    EXPECT_FALSE (readValueTreeFile (fifo).isValid());
}

TEST_F (SafeFileWriting, AFileSetAsideKeepsItsContentUnderANewName)
{
    const auto file = tempRoot.getChildFile ("Compressor.settings");

    // The same name is set aside three times in quick succession, so each round needs a new name
    // that is not yet taken. The round number in the content shows whether an earlier file was
    // overwritten.
    for (int round = 0; round < 3; ++round)
    {
        ASSERT_TRUE (file.replaceWithText ("damaged " + juce::String (round)));
        const auto aside = setFileAside (file);

        ASSERT_NE (aside, juce::File()) << round;
        EXPECT_FALSE (file.exists());
        EXPECT_EQ (aside.getParentDirectory(), tempRoot);
        EXPECT_TRUE (aside.getFileName().startsWith ("Compressor.settings.damaged-"));
        EXPECT_EQ (aside.loadFileAsString(), "damaged " + juce::String (round)) << "never over an earlier one";
    }

    const auto fifo = tempRoot.getChildFile ("user");
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_NE (setFileAside (fifo), juce::File()) << "anything in the way goes aside";
    EXPECT_FALSE (fifo.exists());

    // With nothing to move, the answer is an empty File, which is also how callers recognise a
    // failure.
    EXPECT_EQ (setFileAside (tempRoot.getChildFile ("missing")), juce::File());
    // Three settings files and the FIFO make 4; a lower number would mean that one replaced
    // another.
    EXPECT_EQ (tempRoot.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*.damaged-*"), 4);
}

TEST_F (SafeFileWriting, TwoThreadsMovingTheSameFileLeaveItWholeInItsNewPlace)
{
    // A preset search and an import may move the same downloaded preset into its pack at once.
    const auto source = tempRoot.getChildFile ("Slam.fx");
    const auto target = tempRoot.getChildFile ("Bus Glue").getChildFile ("Slam.fx");
    ASSERT_TRUE (target.getParentDirectory().createDirectory().wasOk());

    for (int round = 0; round < 200; ++round)
    {
        // The round number makes each content unique, so a target left from an earlier round
        // cannot pass for the new one.
        const auto content = "<Preset name=\"Slam\" round=\"" + juce::String (round) + "\"/>";
        ASSERT_TRUE (source.replaceWithText (content));

        std::atomic<int> ready { 0 }, moved { 0 };
        auto mover = [&]
        {
            ready.fetch_add (1);

            // Each thread spins until the other has arrived, so that both start the move at nearly
            // the same moment. Without this the first could be done before the second had started.
            while (ready.load() < 2) {}

            if (moveFileWithoutReplacing (source, target))
                moved.fetch_add (1);
        };

        std::thread a (mover), b (mover);
        a.join();
        b.join();

        // Exactly one thread may report success. Two would mean that both claim the same file, and
        // none that the move was lost although the file is gone from its old place.
        ASSERT_EQ (moved.load(), 1) << round;
        ASSERT_FALSE (source.exists()) << round;
        ASSERT_EQ (target.loadFileAsString(), content) << round;

        // Never over a file that is there.
        ASSERT_TRUE (source.replaceWithText ("newer"));
        EXPECT_FALSE (moveFileWithoutReplacing (source, target));
        EXPECT_EQ (target.loadFileAsString(), content);
        // Both paths must be free again, or the next round's move would be refused because the
        // target exists.
        ASSERT_TRUE (target.deleteFile() && source.deleteFile());
    }
}

TEST_F (SafeFileWriting, ARenameOverAFileReplacesItOrTouchesNothing)
{
    // The source and the target are in the same folder, so the rename does not have to cross file
    // systems.
    const auto part = tempRoot.getChildFile (".Slam.fx.part");
    const auto target = tempRoot.getChildFile ("Slam.fx");

    ASSERT_TRUE (part.replaceWithText ("new") && target.replaceWithText ("old"));
    EXPECT_TRUE (renameFileOver (part, target));
    EXPECT_EQ (target.loadFileAsString(), "new");
    EXPECT_FALSE (part.exists());

    // The part is gone (another thread took it): the target stays as it was, and no empty copy
    // takes its place.
    EXPECT_FALSE (renameFileOver (part, target));
    EXPECT_EQ (target.loadFileAsString(), "new");
    EXPECT_FALSE (part.exists());

    // The same missing source with a target that does not exist yet: failure must not create an
    // empty file there.
    EXPECT_FALSE (renameFileOver (part, tempRoot.getChildFile ("Fresh.fx")));
    EXPECT_FALSE (tempRoot.getChildFile ("Fresh.fx").exists());
}

TEST (SafeFiles, Utf8IsCheckedStrictly)
{
    // firstBad is the offset where the faulty sequence starts, not the byte at which it breaks
    // off: "a\xe2\x82" gives 1. For valid text it equals the length, such as 9 for the characters
    // of 2, 3 and 4 bytes.
    struct Case { const char* name; std::string bytes; bool valid; size_t firstBad; };

    const Case cases[] =
    {
        { "ASCII",              "abc",                          true,  3 },
        { "every length",       "\xc2\xb5\xe2\x82\xac\xf0\x9f\x98\x80", true, 9 },
        { "largest",            "\xf4\x8f\xbf\xbf",             true,  4 },
        { "overlong NUL",       "a\xc0\x80",                    false, 1 },
        { "overlong three",     "\xe0\x80\xaf",                 false, 0 },
        { "overlong four",      "\xf0\x80\x80\xaf",             false, 0 },
        { "surrogate",          "ab\xed\xa0\x80",               false, 2 },
        { "beyond U+10FFFF",    "\xf4\x90\x80\x80",             false, 0 },
        { "F5 lead",            "\xf5\x80\x80\x80",             false, 0 },
        { "lone continuation",  "a\x80",                        false, 1 },
        { "cut short",          "a\xe2\x82",                    false, 1 },
        { "NUL",                std::string ("a\0b", 3),        false, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Reset for each case to a value no row expects, so the check fails if the function leaves
        // the offset unset, on success as well.
        size_t firstBad = 12345;
        EXPECT_EQ (isValidUtf8 (c.bytes.data(), c.bytes.size(), &firstBad), c.valid);
        EXPECT_EQ (firstBad, c.firstBad);
    }

    // A tree name or string value in such a form makes the binary tree invalid.
    juce::MemoryOutputStream out;
    // Written as raw bytes, with the terminator and two zero counts added by hand. Apart from the
    // overlong pair in its name this is a complete, empty tree, so the encoding alone must cause
    // the refusal.
    out.write ("us\xc0\x80r", 5);
    out.writeByte (0);
    out.writeCompressedInt (0);
    out.writeCompressedInt (0);
    EXPECT_FALSE (parseValueTree (out.getData(), out.getDataSize()).isValid());
}
