/*
 * Exercises the object that all parts of the plug-in share, from its creation by the first holder
 * to the saving of its data when the last one lets go. The fixture works on temporary data
 * folders, and many tests follow one pattern: change something inside a scope, leave it so that
 * the object is destroyed, then look at the file or create the object anew. Because of this, a
 * shared pointer that outlives its scope would change what a test proves. Other tests put damaged
 * files in place first, or compare the user record with what an account reply may change.
 */
#include <gtest/gtest.h>
#include <functional>
#include <limits>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include "core/GlobalConstants.h"
#include "framework/MySharedData.h"
#include "framework/PluginListWindow.h"
#include "core/SafeFiles.h"
#include "core/WebPageOpener.h"
#include "support/MessagePump.h"
#include "support/TempDataRoots.h"
#include "ui/StyleSheet.h"

namespace
{
    class MySharedDataTest : public tw::test::TempDataRootsTest
    {
    protected:
        static juce::File userFolder()      { return AppFolders::get().userDataFolder; }
        static juce::File settingsFolder()  { return AppFolders::get().settingsFolder; }

        // Reads the file without going through the shared object, so a test sees what is on disk
        // and not what is still in memory.
        static juce::ValueTree storedUserRecord()
        {
            return readValueTreeFile (settingsFolder().getChildFile ("user"));
        }

        // Builds a tree shaped like an account reply. The children are copied because a ValueTree
        // node can have only one parent, and a copy leaves the caller's tree where it was.
        static juce::ValueTree reply (std::initializer_list<std::pair<const char*, juce::var>> properties,
                                      std::initializer_list<juce::ValueTree> children = {})
        {
            juce::ValueTree tree ("response");

            for (auto& [name, value] : properties)
                tree.setProperty (name, value, nullptr);

            for (auto& child : children)
                tree.appendChild (child.createCopy(), nullptr);

            return tree;
        }

        static juce::ValueTree child (const char* type, const char* property, juce::var value)
        {
            juce::ValueTree tree (type);
            tree.setProperty (property, value, nullptr);
            return tree;
        }
    };
}

//==============================================================================
// Lifetime

TEST_F (MySharedDataTest, OneInstanceWhileAnyHolderLives)
{
    auto first = MySharedData::getInstance();
    auto second = MySharedData::getInstance();
    EXPECT_EQ (first.get(), second.get());

    // The weak pointer watches the object without counting as a holder, so it shows the exact
    // release that destroys it.
    std::weak_ptr<MySharedData> watcher = first;
    first.reset();
    EXPECT_FALSE (watcher.expired()) << "the second holder keeps it alive";
    second.reset();
    EXPECT_TRUE (watcher.expired()) << "destroyed with the last holder";

    // After the last release a new request must build a new object, which starts with the default
    // audio settings.
    auto third = MySharedData::getInstance();
    EXPECT_EQ (third->audioSetup.sampleRate.load(), 44100.0);
    EXPECT_EQ (third->audioSetup.bufferSize.load(), 512);
}

TEST_F (MySharedDataTest, ConcurrentRequestsShareOneObject)
{
    // Each thread writes its own element, so the vector needs no lock, and the joins come before
    // any element is read. The vector also holds on to the results, so the object cannot be
    // destroyed and created again between two threads.
    std::vector<std::shared_ptr<MySharedData>> got (8);
    std::vector<std::thread> threads;

    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back ([&got, i] { got[i] = MySharedData::getInstance(); });

    for (auto& t : threads)
        t.join();

    for (auto& p : got)
        EXPECT_EQ (p.get(), got.front().get());
}

// A request from another thread may return before the set-up is complete, since the rest waits for
// the message thread. The test therefore checks the pointer first and then pumps messages until
// commandManager appears. Code that gets the object off the message thread must expect
// commandManager to be null for a while.
TEST_F (MySharedDataTest, CreatedOnAnotherThreadFinishesItsSetUpOnTheMessageThread)
{
    std::shared_ptr<MySharedData> shared;
    std::thread ([&shared] { shared = MySharedData::getInstance(); }).join();

    ASSERT_NE (shared, nullptr);
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return shared->commandManager != nullptr; }));
    EXPECT_NE (dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);

    // The last holder letting go on another thread saves the record all the same.
    shared->setUserData (reply ({ { "email", "late@example.com" } }));
    // Moving the pointer into the lambda leaves this thread without a reference, so the reset on
    // the other thread is the last release. The lambda must be mutable, because the reset changes
    // its captured pointer. Pumping afterwards gives any work passed to the message thread a
    // chance to run before the file is read.
    std::thread ([moved = std::move (shared)]() mutable { moved.reset(); }).join();
    tw::test::pumpFor (20);

    EXPECT_EQ (storedUserRecord()["email"].toString(), "late@example.com");
}

TEST_F (MySharedDataTest, CreationInstallsTheLookAndFeelAndTheCommands)
{
    auto shared = MySharedData::getInstance();

    auto* look = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (look, nullptr);
    EXPECT_TRUE (look->isColourSpecified (StyleSheet::backgroundColourId));
    EXPECT_TRUE (look->isColourSpecified (StyleSheet::accentColourId));

    ASSERT_NE (shared->commandManager, nullptr);
    // The shared object itself must be the target that the command manager finds, otherwise the
    // menu commands would reach nobody.
    EXPECT_EQ (shared->commandManager->getFirstCommandTarget (0), shared.get());

    juce::Array<juce::CommandID> commands;
    shared->getAllCommands (commands);
    // The numbers are written out here and not taken from the enumerators, so a changed command ID
    // fails the test. The order counts too, because whole arrays are compared.
    EXPECT_EQ (commands, juce::Array<juce::CommandID> ({ 204, 208 }));

    const auto* manage = shared->commandManager->getCommandForID (204);
    const auto* download = shared->commandManager->getCommandForID (208);
    ASSERT_NE (manage, nullptr);
    ASSERT_NE (download, nullptr);
    EXPECT_EQ (manage->shortName, "Manage Plugins");
    EXPECT_EQ (manage->description, "Manage the plugin list");
    EXPECT_EQ (manage->categoryName, "General");
    EXPECT_EQ (download->shortName, "Download Plugins");
    EXPECT_EQ (download->categoryName, "General");

    // An ID that the object does not list must be refused with false, which tells the caller that
    // nothing handled the command.
    EXPECT_FALSE (shared->perform (juce::ApplicationCommandTarget::InvocationInfo (999)));

    // "Download Plugins" opens the products page through the product's one opener.
    juce::StringArray opened;
    // While this object lives, launches go to the lambda and no browser opens. Returning true
    // reports the launch as done, which perform passes on. Joining the recorded addresses with
    // line breaks also proves a single launch, since a second one would add a line and make the
    // texts differ.
    WebPageOpener::ScopedLauncher recording { [&] (const juce::String& argument) { opened.add (argument); return true; } };
    EXPECT_TRUE (shared->perform (juce::ApplicationCommandTarget::InvocationInfo (MySharedData::downloadPluginsCommand)));
    EXPECT_EQ (opened.joinIntoString ("\n"), MySharedData::getProductsPageUrl());
}

TEST_F (MySharedDataTest, PluginListOpensNoWindowWithoutADisplay)
{
    auto shared = MySharedData::getInstance();
    // This is a precondition of the test and not its subject: with a display the command could
    // open a real window, and the checks below would mean nothing.
    ASSERT_FALSE (PluginListWindow::canShowWindows()) << "these tests run without a display";

    // The count of desktop components is taken before the command, so a window that another test
    // left open does not disturb the comparison.
    const auto windowsBefore = juce::Desktop::getInstance().getNumComponents();
    EXPECT_FALSE (shared->perform (juce::ApplicationCommandTarget::InvocationInfo (MySharedData::managePluginsCommand)));
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore);
}

// The inner scope drops the test's own pointer, so from then on the window is the only holder. The
// window is created with new and deletes itself when closed, so the test must not delete it. The
// SafePointer turns null at that moment, which makes the deletion visible without touching freed
// memory.
TEST_F (MySharedDataTest, PluginListWindowHoldsTheSharedObjectUntilClosed)
{
    std::weak_ptr<MySharedData> watcher;
    juce::Component::SafePointer<PluginListWindow> window;

    {
        auto shared = MySharedData::getInstance();
        watcher = shared;
        window = new PluginListWindow (shared);
    }

    ASSERT_NE (window.getComponent(), nullptr);
    EXPECT_FALSE (watcher.expired()) << "an open window keeps the shared services alive";
    EXPECT_EQ (window->getName(), "Available Plugins");
    EXPECT_EQ (window->getTitleBarHeight(), 20);
    EXPECT_NE (dynamic_cast<juce::PluginListComponent*> (window->getContentComponent()), nullptr);
    // The list's own size (400 x 600) fitted into the window, then 20 pixels more each way.
    EXPECT_EQ (window->getContentComponent()->getBounds().getWidth(), 420);
    EXPECT_EQ (window->getContentComponent()->getBounds().getHeight(), 620);

    // Closing the window releases the last holder, so this one call destroys both the window and
    // the shared object.
    window->closeButtonPressed();
    EXPECT_EQ (window.getComponent(), nullptr) << "the close button deletes the window";
    EXPECT_TRUE (watcher.expired());
}

//==============================================================================
// The user record and its file

TEST_F (MySharedDataTest, UserRecordIsWrittenWhenTheLastHolderLetsGoAndReadBack)
{
    {
        auto first = MySharedData::getInstance();
        auto second = MySharedData::getInstance();
        first->setUserData (reply ({ { "email", "someone@example.com" }, { "id", 42 }, { "balance", 12.5 } }));
        first->setEditorSize ("Compressor", { 10, 20, 600, 500 });
        first.reset();
        // One of two holders has gone here, and no file may exist yet. The second goes at the end
        // of the scope, and that release writes the record.
        EXPECT_FALSE (settingsFolder().getChildFile ("user").exists()) << "not while a holder lives";
    }

    const auto stored = storedUserRecord();
    ASSERT_TRUE (stored.isValid());
    EXPECT_EQ (stored.getType().toString(), "userData");
    EXPECT_EQ (stored["email"].toString(), "someone@example.com");

    auto again = MySharedData::getInstance();
    EXPECT_EQ (again->getUserEmail(), "someone@example.com");
    EXPECT_EQ (again->getUserId(), 42);
    EXPECT_FLOAT_EQ (again->getBalance(), 12.5f);
    // Only the size of the stored bounds survives: 10, 20, 600, 500 comes back as 0, 0, 600, 500.
    EXPECT_EQ (again->getEditorSize ("Compressor"), juce::Rectangle<int> (0, 0, 600, 500));
    // The version is a float widened to double, so it reads 8.279999732971191, and a comparison
    // with the double 8.28 would fail. The next check states the digits, so storing the number as
    // a true double would be noticed.
    EXPECT_EQ ((double) again->getProductSettings()["version"], (double) 8.28f);
    EXPECT_NEAR ((double) again->getProductSettings()["version"], 8.279999732971191, 1.0e-15);
}

// The object stays alive throughout, so what is on disk comes from the explicit saves and not from
// the one at destruction.
TEST_F (MySharedDataTest, SaveWritesAChangeAtOnce)
{
    auto shared = MySharedData::getInstance();
    shared->setUserData (reply ({ { "email", "fresh@example.com" }, { "id", 7 } }));

    // No waiting period after start: a login made right away is on disk after the save.
    ASSERT_TRUE (shared->saveUserData());
    EXPECT_EQ (storedUserRecord()["email"].toString(), "fresh@example.com");

    shared->clearUserData();
    ASSERT_TRUE (shared->saveUserData());
    EXPECT_FALSE (storedUserRecord().hasProperty ("email")) << "a logout is saved too";
}

// The file is given a date in 2001, so even a write within the same clock tick would show. The
// date is read after the scope has ended, which covers both the explicit save and the one made
// when the last holder goes.
TEST_F (MySharedDataTest, SaveLeavesTheFileAloneWhenNothingChanged)
{
    MySharedData::getInstance().reset(); // writes the first "user" file
    const auto file = settingsFolder().getChildFile ("user");
    ASSERT_TRUE (file.existsAsFile());

    const auto longAgo = juce::Time (2001, 0, 1, 0, 0);
    ASSERT_TRUE (file.setLastModificationTime (longAgo));

    {
        auto shared = MySharedData::getInstance();
        EXPECT_TRUE (shared->saveUserData());
    }

    EXPECT_EQ (file.getLastModificationTime(), longAgo);
}

namespace
{
    /** What can stand where a file of the user's is expected. */
    struct HostileFile
    {
        const char* name;
        // Puts the thing at the given path. It is called later, from the loop over the cases, so
        // it must own whatever it needs.
        std::function<void (const juce::File&)> make;
        bool keepsContent;   // a regular file, whose bytes must survive being set aside
    };

    // The bytes are captured by value, because the block passed in is often a temporary that is
    // gone before the function runs. A failing ASSERT in these lambdas leaves only the lambda, and
    // the test itself carries on.
    std::function<void (const juce::File&)> withBytes (const juce::MemoryBlock& bytes)
    {
        return [bytes] (const juce::File& f) { ASSERT_TRUE (f.replaceWithData (bytes.getData(), bytes.getSize())); };
    }

    std::function<void (const juce::File&)> withText (const juce::String& text)
    {
        return [text] (const juce::File& f) { ASSERT_TRUE (f.replaceWithText (text)); };
    }

    // Opening a FIFO for reading blocks until somebody opens it for writing, so a reader that does
    // not look at the file type first would hang the start.
    void makeFifo (const juce::File& f)     { ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0); }
    // Creating a file inside also creates the folder, and leaves it not empty, so it cannot be
    // replaced as an empty folder could.
    void makeFolder (const juce::File& f)   { ASSERT_TRUE (f.getChildFile ("inside").create().wasOk()); }

    /** A sparse file of the given size: no time or disk spent on it. */
    std::function<void (const juce::File&)> ofSize (juce::int64 size)
    {
        return [size] (const juce::File& f)
        {
            ASSERT_TRUE (f.create().wasOk());
            ASSERT_EQ (::truncate (f.getFullPathName().toRawUTF8(), (off_t) size), 0);
        };
    }

    /** A regular file set aside still holds what it held. */
    void expectKeptWhole (const juce::File& aside, bool keepsContent, const juce::MemoryBlock& before)
    {
        // Folders and FIFOs have no bytes to compare, and loading a FIFO here could block the
        // test.
        if (! keepsContent)
            return;

        juce::MemoryBlock after;
        aside.loadFileAsData (after);
        EXPECT_TRUE (after == before) << "the user's file is kept whole";
    }

    // Gives an empty File unless there is exactly one match, so a thing that was not moved and one
    // that was moved twice both fail the caller's check. Callers must remove the match before the
    // next case.
    juce::File onlySetAsideFileOf (const juce::File& file)
    {
        const auto found = file.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false,
                                                                     file.getFileName() + ".damaged-*");
        return found.size() == 1 ? found.getFirst() : juce::File();
    }

    /** s n times (juce::String finds its own end on every append). */
    juce::String repeated (const juce::String& s, int n)
    {
        juce::MemoryOutputStream out;

        for (int i = 0; i < n; ++i)
            out << s;

        return out.toString();
    }
}

// The "user" file is read on every start of the plug-in: whatever stands there, the plug-in
// starts at once with an empty record, the thing is moved aside (never deleted) with a line in
// the log and a message kept for the first editor, and a fresh file is written later.
TEST_F (MySharedDataTest, AUserFileThatCannotBeReadIsSetAsideAndAFreshOneUsed)
{
    juce::MemoryOutputStream valid;
    juce::ValueTree ("userData").setProperty ("email", "a@b.c", nullptr).writeToStream (valid);
    const auto& validBytes = valid.getMemoryBlock();

    juce::MemoryOutputStream otherType;
    juce::ValueTree ("somethingElse").setProperty ("email", "a@b.c", nullptr).writeToStream (otherType);

    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    juce::Random random (1234);
    juce::MemoryBlock noise (300);
    random.fillBitsRandomly (noise.getData(), noise.getSize());

    // The cases fail at different stages. The shortened tree lacks its last 3 bytes, the other
    // tree is well formed but has the wrong type, and the large file is a single byte over the
    // limit.
    const HostileFile cases[] =
    {
        { "cut short",                  withBytes (juce::MemoryBlock (validBytes.getData(), validBytes.getSize() - 3)), true },
        { "another tree",               withBytes (otherType.getMemoryBlock()), true },
        { "random bytes",               withBytes (noise), true },
        { "FIFO",                       makeFifo, false },
        { "folder",                     makeFolder, false },
        { "larger than the limit",      ofSize ((juce::int64) MySharedData::maxUserFileBytes + 1), true },
    };

    const auto file = settingsFolder().getChildFile ("user");

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (settingsFolder().createDirectory().wasOk());
        c.make (file);
        juce::MemoryBlock before;

        // The content is read before the object is created, because afterwards the file has moved
        // and a new one may stand at its path.
        if (c.keepsContent)
            file.loadFileAsData (before);

        {
            // The shared object lives only in this scope. Its creation moves the file aside, and
            // its release writes the fresh record that is checked further down.
            auto shared = MySharedData::getInstance();
            EXPECT_EQ (shared->getUserId(), -1);
            EXPECT_EQ (shared->getUserEmail(), MySharedData::noUserEmail);

            // Taking the notes also empties them, so they are kept in a variable for the checks,
            // and a second call must find nothing.
            const auto notes = shared->takeNotesForUser();
            ASSERT_EQ (notes.size(), 1);
            EXPECT_TRUE (notes[0].contains (file.getFullPathName()) && notes[0].contains ("moved to")) << notes[0];
            EXPECT_TRUE (shared->takeNotesForUser().isEmpty()) << "only the first editor shows it";
        }

        const auto aside = onlySetAsideFileOf (file);
        ASSERT_NE (aside, juce::File());
        expectKeptWhole (aside, c.keepsContent, before);

        EXPECT_TRUE (storedUserRecord().isValid()) << "a fresh file took its place";
        // Both the moved thing and the fresh file go before the next round. Otherwise the search
        // would find two moved files, and the next case could not be set up on a free path.
        aside.isDirectory() ? aside.deleteRecursively() : aside.deleteFile();
        file.deleteFile();
    }

    // An empty file (older versions created one) is no damage: nothing is set aside.
    ASSERT_TRUE (file.create().wasOk());
    EXPECT_TRUE (MySharedData::getInstance()->takeNotesForUser().isEmpty());
    EXPECT_EQ (onlySetAsideFileOf (file), juce::File());
}

// The properties file is read by JUCE's PropertiesFile, which would take a binary or gzip form
// first, expand entities, recurse per element and parse every value again when it saves: it only
// ever sees a file the safe reader accepted. Anything else is set aside before it is opened.
TEST_F (MySharedDataTest, APropertiesFileThatCannotBeReadSafelyIsSetAsideBeforeJuceReadsIt)
{
    const auto file = MySharedData::getPropertiesFile();

    juce::MemoryOutputStream binary;
    binary.writeInt ((int) juce::ByteOrder::makeInt ('P', 'R', 'O', 'P'));
    binary.writeInt (0x7fffffff);   // a key count JUCE would loop over

    juce::MemoryOutputStream compressed;
    compressed.writeInt ((int) juce::ByteOrder::makeInt ('C', 'P', 'R', 'P'));
    {
        // The compressor writes its last bytes when it is destroyed, so it needs a scope of its
        // own. Without it the block read later could lack the end of the stream.
        juce::GZIPCompressorOutputStream gzip (compressed, 9);
        juce::MemoryBlock zeros (1 << 20);
        gzip.write (zeros.getData(), zeros.getSize());
    }

    // Wraps the given attribute text in a properties document with one VALUE. The text goes in
    // unescaped, so a case can break the syntax on purpose: val="1" gives a valid file, while
    // 9val="1" gives an attribute name that XML does not allow.
    const auto value = [] (const juce::String& attributes) { return "<PROPERTIES><VALUE name=\"k\" " + attributes + "/></PROPERTIES>"; };

    // Several cases are valid XML and must be refused for other reasons. The 100000 levels are
    // properly closed, so depth alone counts. In the comment case 500 closing tags stand before
    // 500 real opening ones, so a counter that did not skip comments would end at 0 and miss the
    // depth. Escaped values matter as well, since they turn into markup once they are unescaped
    // and parsed again. The prologs are 9000 characters long, so that the root element starts far
    // into the file.
    const HostileFile cases[] =
    {
        { "recursive entity",           withText ("<!DOCTYPE PROPERTIES [<!ENTITY r \"x&r;\">]><PROPERTIES>" + value ("val=\"&r;\"") + "</PROPERTIES>"), true },
        { "100000 levels",              withText ("<PROPERTIES>" + repeated ("<a>", 100000) + repeated ("</a>", 100000) + "</PROPERTIES>"), true },
        { "tags hidden in a comment",   withText ("<PROPERTIES><!--" + repeated ("</a>", 500) + "-->" + repeated ("<a>", 500) + repeated ("</a>", 500) + "</PROPERTIES>"), true },
        { "reference beyond Unicode",   withText (value ("val=\"&#x110000;\"")), true },
        { "name JUCE asserts on",       withText (value ("9val=\"1\"")), true },
        { "a value JUCE re-parses",     withText (value ("val=\"&lt;!DOCTYPE x [&lt;!ENTITY r &quot;&amp;r;&quot;&gt;]&gt;&lt;x&gt;&amp;r;&lt;/x&gt;\"")), true },
        { "a deep value",               withText (value ("val=\"" + repeated ("&lt;a&gt;", 1000) + "\"")), true },
        { "another document",           withText ("<SETTINGS/>"), true },
        { "text beside elements",       withText ("<PROPERTIES><VALUE name=\"k\"><a>text<b><c/></b></a></VALUE></PROPERTIES>"), true },
        { "root in lower case",         withText ("<properties/>"), true },
        { "VALUE in mixed case",        withText ("<PROPERTIES><VAlUE name=\"k\" val=\"1\"/></PROPERTIES>"), true },
        { "a prolog past JUCE's probe", withText ("<?xml version=\"1.0\"?><?pi " + repeated ("N", 9000) + "?>" + value ("val=\"1\"")), true },
        { "a comment past the probe",   withText ("<!--" + repeated ("N", 9000) + "-->" + value ("val=\"1\"")), true },
        { "binary form",                withBytes (binary.getMemoryBlock()), true },
        { "gzip form",                  withBytes (compressed.getMemoryBlock()), true },
        { "FIFO",                       makeFifo, false },
        { "folder",                     makeFolder, false },
        { "larger than the limit",      ofSize ((juce::int64) MySharedData::maxPropertiesFileBytes + 1), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        c.make (file);
        juce::MemoryBlock before;

        if (c.keepsContent)
            file.loadFileAsData (before);

        {
            auto shared = MySharedData::getInstance();
            const auto notes = shared->takeNotesForUser();
            ASSERT_EQ (notes.size(), 1);
            EXPECT_TRUE (notes[0].contains (file.getFullPathName()) && notes[0].contains ("moved to")) << notes[0];

            // The fresh file works as any other.
            EXPECT_EQ (shared->properties->getAllProperties().size(), 0);
            // The value is changed but not saved here. It reaches the disk when the scope releases
            // the object, and the next line reads it through a new one.
            shared->properties->setValue ("probe", 17);
        }

        EXPECT_EQ (MySharedData::getInstance()->properties->getIntValue ("probe"), 17);

        const auto aside = onlySetAsideFileOf (file);
        ASSERT_NE (aside, juce::File());
        expectKeptWhole (aside, c.keepsContent, before);

        aside.isDirectory() ? aside.deleteRecursively() : aside.deleteFile();
        file.deleteFile();
    }

    // What JUCE itself writes is read, values holding XML included, and kept as it is.
    {
        // The writer is closed before the shared object opens the same file, so two PropertiesFile
        // objects never work on it at once.
        juce::PropertiesFile written (file, {});
        written.setValue ("plain", "a < b & \"c\"");
        written.setValue ("xml", "<SOMEXML a=\"1\"><CHILD/></SOMEXML>");
        ASSERT_TRUE (written.save());
    }

    auto shared = MySharedData::getInstance();
    EXPECT_TRUE (shared->takeNotesForUser().isEmpty());
    EXPECT_EQ (shared->properties->getValue ("plain"), "a < b & \"c\"");
    // Only the start is compared, because XML that was parsed and written again need not keep its
    // exact layout.
    EXPECT_TRUE (shared->properties->getValue ("xml").startsWith ("<SOMEXML"));
    EXPECT_EQ (onlySetAsideFileOf (file), juce::File());
}

TEST_F (MySharedDataTest, AnAccountReplyGivesTheRecordOnlyTheFieldsTheProductReads)
{
    auto shared = MySharedData::getInstance();
    // These three values stand for what the user has set locally: a colour in the product's
    // settings, a child of another product and a typed headline. The reply below tries to replace
    // the child and the settings, and all three must survive. Setting the property on the returned
    // tree changes the record itself, because a ValueTree is a handle to shared data.
    shared->getProductSettings().setProperty ("UISeedColor", "ff336699", nullptr);
    shared->userData.appendChild (child ("Groovestall", "balance", 20.0), nullptr);
    shared->userData.setProperty ("userHeadline", "Typed here", nullptr);

    // The second text is one character longer than an account field may be, so the headline is
    // dropped as a whole and not cut to fit.
    const juce::String typed ("hunter2-typed"), tooLong = juce::String::repeatedString ("y", MySharedData::maxAccountFieldLength + 1);
    const auto refresh = reply ({ { "email", "x@example.com" }, { "id", 5 }, { "userId", 5 }, { "name", "Xa" },
                                  { "user_name", "xa" }, { "label_name", "Xa Sound" }, { "headline", tooLong },
                                  { "url", "https://x.example" }, { "balance", 10.5 },
                                  // What the product never reads, or must never keep.
                                  { "pass", typed }, { "secret", typed }, { "password", "other" }, { "token", "t" },
                                  { "directory", "/elsewhere" } },
                                { child ("Groovestall", "balance", 99.0), child ("Compressor", "version", 1.0),
                                  child ("object", "n", 1) });

    // The typed password goes along so that fields which repeat it can be recognised by their
    // value. A field called secret would reveal nothing by its name.
    shared->setUserData (refresh, typed);
    juce::MemoryOutputStream first;
    shared->userData.writeToStream (first);

    shared->setUserData (refresh, typed);
    juce::MemoryOutputStream again;
    shared->userData.writeToStream (again);
    // The serialised bytes are compared, so a property added twice, a changed order or a changed
    // type would show, and not only a changed value.
    EXPECT_EQ (again.getMemoryBlock(), first.getMemoryBlock()) << "merging the same reply again changes nothing";

    // Every property is listed as name=value and sorted, so the order of merging does not matter.
    // Because the whole list is compared, a field that should have been left out fails the test
    // without being named.
    juce::StringArray properties;

    for (int i = 0; i < shared->userData.getNumProperties(); ++i)
    {
        const auto name = shared->userData.getPropertyName (i);
        properties.add (name.toString() + "=" + shared->userData[name].toString());
    }

    properties.sort (false);
    // The directory stays the object's own default. The reply's /elsewhere must not decide where
    // the user's files go.
    const auto directory = shared->defaultDirectory.getFullPathName();
    EXPECT_EQ (properties.joinIntoString (" "), "balance=10.5 directory=" + directory + " email=x@example.com id=5"
                                                " label_name=Xa Sound name=Xa url=https://x.example"
                                                " userHeadline=Typed here userId=5 user_name=xa");

    // The record's children are the product's own: a reply adds and replaces none.
    ASSERT_EQ (shared->userData.getNumChildren(), 2);
    // The local balance of 20 stays, although the reply carried 99 in a child of the same name.
    // Likewise the version stays 8.28 and does not become 1.
    EXPECT_EQ ((double) shared->userData.getChildWithName ("Groovestall")["balance"], 20.0);
    EXPECT_EQ (shared->getProductSettings()["UISeedColor"].toString(), "ff336699");
    EXPECT_EQ ((double) shared->getProductSettings()["version"], (double) 8.28f);

    // A value equal to the typed password never goes in, whatever its name.
    shared->setUserData (reply ({ { "name", typed }, { "email", typed } }), typed);
    // The earlier values remain, so a refused field leaves the old one in place and does not blank
    // it.
    EXPECT_EQ (shared->getUserName(), "Xa");
    EXPECT_EQ (shared->getUserEmail(), "x@example.com");

    // Clearing takes the children along with the properties, so the product's settings and editor
    // sizes in the record go too.
    shared->clearUserData();
    EXPECT_EQ (shared->userData.getNumProperties(), 0);
    EXPECT_EQ (shared->userData.getNumChildren(), 0);
    EXPECT_EQ (shared->getUserId(), -1);
}

TEST_F (MySharedDataTest, TheUserFileIsTheUsersAloneAndNeverTooLargeToReadAgain)
{
    const auto file = settingsFolder().getChildFile ("user");
    // The mask keeps the nine permission bits and drops the file type. A missing file gives 0,
    // which differs from the expected 0600 and so fails the check as well.
    const auto modeOf = [&file]
    {
        struct stat info {};
        return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & 0777) : 0u;
    };

    {
        auto shared = MySharedData::getInstance();
        shared->setUserData (reply ({ { "email", "ada@example.com" }, { "id", 12 } }));
        ASSERT_TRUE (shared->saveUserData());
        EXPECT_EQ (modeOf(), 0600u);

        // A record grown past what the next start reads (a headline pasted into the profile)
        // leaves the file as it was, so the user stays logged in.
        const auto before = tw::test::bytesOf (file);
        // The headline alone has as many bytes as the limit allows, so with the other fields the
        // record is certain to exceed it.
        shared->userData.setProperty ("userHeadline", juce::String::repeatedString ("h", (int) MySharedData::maxUserFileBytes), nullptr);
        EXPECT_FALSE (shared->saveUserData());
        EXPECT_EQ (tw::test::bytesOf (file), before);

        // The record must fit again before the scope ends, and the save that follows shows that
        // one refused save does not block later ones.
        shared->userData.removeProperty ("userHeadline", nullptr);
        ASSERT_TRUE (shared->saveUserData());
    }

    EXPECT_EQ (MySharedData::getInstance()->getUserId(), 12);

    // A file an earlier version left readable by everyone is the user's alone once read.
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0644), 0);
    // Creating the object reads the file and narrows its mode from 0644 to 0600. The id shows that
    // the content was still accepted.
    EXPECT_EQ (MySharedData::getInstance()->getUserId(), 12);
    EXPECT_EQ (modeOf(), 0600u);
}

TEST_F (MySharedDataTest, UserAccessors)
{
    auto shared = MySharedData::getInstance();

    // Holds a reply and the four answers expected from the accessors. The record is built with the
    // table, before any of it reaches the shared object.
    struct Case { const char* what; juce::ValueTree record; const char* name; int id; float balance; const char* email; };
    // A property that is present wins even when it is empty: an empty name hides user_name, and an
    // empty email is not replaced by the placeholder. The balance counts only together with a
    // valid id. Of the numbers, 1 << 40 would wrap to 0 in an int and must give -1, while the text
    // -2147483648 just fits and must be kept as it is.
    const Case cases[] = {
        { "logged out",           reply ({}),                                                   "",      -1, 0.0f, MySharedData::noUserEmail },
        { "name wins",            reply ({ { "name", "Ann" }, { "user_name", "ann1" } }),        "Ann",   -1, 0.0f, MySharedData::noUserEmail },
        { "empty name still wins", reply ({ { "name", "" }, { "user_name", "ann1" } }),           "",      -1, 0.0f, MySharedData::noUserEmail },
        { "user_name fallback",   reply ({ { "user_name", "ann1" } }),                          "ann1",  -1, 0.0f, MySharedData::noUserEmail },
        { "balance needs an id",  reply ({ { "balance", 9.5 }, { "email", "" } }),               "",      -1, 0.0f, "" },
        { "logged in",            reply ({ { "id", 3 }, { "balance", 9.5 }, { "email", "e@x.y" } }), "",  3, 9.5f, "e@x.y" },
        { "id without balance",   reply ({ { "id", 3 } }),                                       "",      3, 0.0f, MySharedData::noUserEmail },
        // Numbers that do not fit mean nobody and nothing, never a wrapped or undefined value.
        { "id beyond int",        reply ({ { "id", 1.0e300 }, { "balance", 1.0e300 } }),         "",     -1, 0.0f, MySharedData::noUserEmail },
        { "id is infinite",       reply ({ { "id", std::numeric_limits<double>::infinity() } }), "",     -1, 0.0f, MySharedData::noUserEmail },
        { "id is not a number",   reply ({ { "id", std::numeric_limits<double>::quiet_NaN() } }), "",    -1, 0.0f, MySharedData::noUserEmail },
        { "id is a 64-bit int",   reply ({ { "id", (juce::int64) 1 << 40 } }),                   "",     -1, 0.0f, MySharedData::noUserEmail },
        { "id as text",           reply ({ { "id", "-2147483648" }, { "balance", "2.5" } }),      "", std::numeric_limits<int>::min(), 2.5f, MySharedData::noUserEmail },
        { "balance beyond float", reply ({ { "id", 4 }, { "balance", 1.0e300 } }),               "",      4, 0.0f, MySharedData::noUserEmail },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A reply is merged into the record, so without clearing it first, fields of the previous
        // case would remain and answer for this one.
        shared->clearUserData();
        shared->setUserData (c.record);
        EXPECT_EQ (shared->getUserName(), c.name);
        EXPECT_EQ (shared->getUserId(), c.id);
        EXPECT_FLOAT_EQ (shared->getBalance(), c.balance);
        EXPECT_EQ (shared->getUserEmail(), c.email);
    }

    EXPECT_EQ (getProductName(), "Compressor");
}

// The name is reduced to letters and digits before it is used, so "Auto Filter 2!" and
// "AutoFilter2" share one entry, and "!!!" leaves no name at all. Asking for an unknown name is
// not a pure read: it adds an empty child, which is then saved with the record.
TEST_F (MySharedDataTest, EditorSizesAreKeptPerIdentifierSafeName)
{
    {
        auto shared = MySharedData::getInstance();
        EXPECT_EQ (shared->getEditorSize ("Never Stored"), juce::Rectangle<int>());
        EXPECT_TRUE (shared->userData.getChildWithName ("NeverStored").isValid());

        shared->setEditorSize ("Auto Filter 2!", { 5, 5, 300, 200 });
        EXPECT_EQ (shared->getEditorSize ("AutoFilter2"), juce::Rectangle<int> (0, 0, 300, 200));
        EXPECT_EQ (shared->getEditorSize ("!!!"), juce::Rectangle<int>()) << "no usable name, nothing stored";
    }

    const auto stored = storedUserRecord();
    EXPECT_TRUE (stored.getChildWithName ("NeverStored").isValid()) << "the empty child is saved";
    EXPECT_EQ ((int) stored.getChildWithName ("AutoFilter2")["height"], 200);
}

// The accepted addresses show that case is ignored and which hosts count. Most of the others are
// near misses with something added before or after the right text, so a test by prefix, suffix or
// substring would wrongly accept them.
TEST_F (MySharedDataTest, AdminTestMatchesTheInHouseIdentifiersOnly)
{
    auto shared = MySharedData::getInstance();

    // The service's host is api.thornwell-software.invalid: its parent domain is the maker's.
    const std::pair<juce::String, bool> cases[] = {
        { "admin@thornwell-software.invalid",            true },
        { "ADMIN@Thornwell-Software.invalid",            true },  // addresses compare without case
        { "presets@thornwell-software.invalid",          true },
        { "ops.thornwell@thornwell-software.invalid",    true },  // the in-house name at the maker's domain
        { "Ops.Thornwell@api.thornwell-software.invalid", true }, // ... or at the service's own host
        { "ops.thornwell@example.com",                   false }, // the name elsewhere is anybody
        { "xops.thornwell@thornwell-software.invalid",   false }, // never a part of the local part
        { "ops.thornwell.fan@thornwell-software.invalid", false },
        { "ops.thornwell@invalid",                       false }, // nor a domain above the maker's
        { "myadmin@thornwell-software.invalid",          false }, // nor a part of an address
        { "admin@thornwell-software.invalid.example.com", false },
        { "someone@example.com",                         false },
        { "ops.thornwell",                               false },
    };

    for (const auto& [email, expected] : cases)
    {
        shared->clearUserData();
        shared->setUserData (reply ({ { "email", email } }));
        // The address is added to the message because all cases share this line.
        EXPECT_EQ (shared->isAdminUser(), expected) << email;
    }

    shared->clearUserData();
    EXPECT_FALSE (shared->isAdminUser()) << "the logged-out placeholder is not privileged";
}

TEST_F (MySharedDataTest, DefaultDirectoryComesFromTheRecordWhenItStillExists)
{
    const auto kept = tempRoot.getChildFile ("kept");
    ASSERT_TRUE (kept.createDirectory().wasOk());

    {
        auto shared = MySharedData::getInstance();
        // Only the member is changed here. The release copies its path into the record, so the
        // stored property follows defaultDirectory and need not be set separately.
        shared->defaultDirectory = kept;
    }

    EXPECT_EQ (storedUserRecord()["directory"].toString(), kept.getFullPathName());
    EXPECT_EQ (MySharedData::getInstance()->defaultDirectory, kept);

    {
        auto shared = MySharedData::getInstance();
        // Both the record and the member name a folder that does not exist, so the missing path is
        // what gets written, and the next object has to refuse it when it starts.
        shared->userData.setProperty ("directory", tempRoot.getChildFile ("gone").getFullPathName(), nullptr);
        shared->defaultDirectory = tempRoot.getChildFile ("gone");
    }

    EXPECT_NE (MySharedData::getInstance()->defaultDirectory, tempRoot.getChildFile ("gone"));

    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    // A test machine may have no desktop folder, so the expected fallback is worked out here in
    // place of a fixed path.
    const auto fallback = desktop.isDirectory() ? desktop : juce::File();

    for (auto* notAPlace : { "relative/path", "" })
    {
        juce::ValueTree record ("userData");
        record.setProperty ("directory", notAPlace, nullptr);
        // The record is written straight to the file. Going through the shared object would not
        // do, because its release stores its own defaultDirectory over the property.
        ASSERT_TRUE (writeValueTreeFile (record, settingsFolder().getChildFile ("user")));
        EXPECT_EQ (MySharedData::getInstance()->defaultDirectory, fallback) << notAPlace;
    }
}

//==============================================================================
// Library, updater, properties, plug-in list

TEST_F (MySharedDataTest, OneLibraryPerObjectEvenWhenAskedFromManyThreads)
{
    // No library has been asked for yet, so the six threads compete to create it. Each writes its
    // own slot, and the joins come before the results are compared.
    auto shared = MySharedData::getInstance();
    std::vector<LibraryManager*> got (6);
    std::vector<std::thread> threads;

    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back ([&, i] { got[i] = shared->getLibraryManager(); });

    for (auto& t : threads)
        t.join();

    ASSERT_NE (got.front(), nullptr);

    for (auto* library : got)
        EXPECT_EQ (library, got.front());

    EXPECT_EQ (shared->getLibraryManager(), got.front());
    EXPECT_NE (shared->getAutoUpdater(), nullptr);
    // The getter must return the object that the autoUpdater member holds, so callers get a plain
    // pointer that is valid no longer than the shared object.
    EXPECT_EQ (shared->getAutoUpdater(), shared->autoUpdater.get());
}

TEST_F (MySharedDataTest, PropertiesFileLivesInTheSettingsFolder)
{
    const auto expected = userRoot.getChildFile ("Application Support/Thornwell Software/Settings/Compressor.settings");
    EXPECT_EQ (MySharedData::getPropertiesFile(), expected);

    {
        auto shared = MySharedData::getInstance();
        EXPECT_EQ (shared->properties->getFile(), expected);
        shared->properties->setValue ("probe", 17);
    }

    ASSERT_TRUE (expected.existsAsFile()) << "a changed properties file is saved when the object goes";
    EXPECT_EQ (MySharedData::getInstance()->properties->getIntValue ("probe"), 17);

    juce::Array<juce::File> everything;
    // The pattern matches names that contain a backslash. On this platform it is an ordinary
    // character, so a path joined with Windows separators would create one oddly named entry and
    // no nested folders.
    tempRoot.findChildFiles (everything, juce::File::findFilesAndDirectories, true, "*\\*");
    EXPECT_TRUE (everything.isEmpty()) << "no folder named with a backslash";
}

TEST_F (MySharedDataTest, OldPropertiesFileIsMovedIntoTheSettingsFolder)
{
    juce::PropertiesFile::Options options;
    const auto oldFile = userFolder().getChildFile ("Compressor");
    ASSERT_TRUE (userFolder().createDirectory().wasOk());

    {
        // The old file is saved and its writer destroyed before the shared object is created,
        // since the move happens during that creation.
        juce::PropertiesFile old (oldFile, options);
        old.setValue ("legacy", "kept");
        ASSERT_TRUE (old.save());
    }

    auto shared = MySharedData::getInstance();
    // The old path must be gone and not merely copied, or a later start could find an outdated
    // file there again.
    EXPECT_FALSE (oldFile.exists());
    EXPECT_TRUE (MySharedData::getPropertiesFile().existsAsFile());
    EXPECT_EQ (shared->properties->getValue ("legacy"), "kept");
}

TEST_F (MySharedDataTest, KnownPluginListIsWrittenWhenItChanges)
{
    auto shared = MySharedData::getInstance();
    const auto file = MySharedData::getKnownPluginsFile();

    // The plug-in does not exist on disk, and it need not: the list takes the description as
    // given, without loading anything.
    juce::PluginDescription description;
    description.name = "Some Plugin";
    description.pluginFormatName = "VST3";
    description.fileOrIdentifier = "/nowhere/Some Plugin.vst3";
    description.uniqueId = 1234;
    ASSERT_TRUE (shared->knownPlugins.addType (description));

    // The list announces changes asynchronously on the message thread, so the file appears only
    // while messages are pumped.
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return file.existsAsFile(); }));

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_TRUE (text.contains ("Some Plugin"));

    juce::KnownPluginList readBack;
    // Reading the file back with JUCE's own list shows that the format is the one it expects,
    // which the text checks above cannot prove.
    readBack.recreateFromXml (*juce::parseXML (file));
    EXPECT_EQ (readBack.getNumTypes(), 1);
}
