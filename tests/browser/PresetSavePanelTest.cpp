/*
 * Drives the preset save panel with mouse clicks and typed text, then checks the files on disk,
 * the requests that reach a local web-service double, the message windows and the processor's
 * "meta" tree. The fixture starts the double, builds a processor and puts a top bar over it. A
 * typical test logs a user in, fills "meta", opens the panel with the top bar's save button, types
 * and clicks save; login and "meta" come first because the panel fills its views from them as it
 * opens. Window closing, the preset scan and web replies finish later, so the tests pump the
 * message loop for those. Tests that loop over rows share one processor, one double and one preset
 * folder, so each row has to clear what the one before left behind.
 */
#include <gtest/gtest.h>
#include "browser/PresetSavePanel.h"
#include "core/GlobalConstants.h"
#include "framework/PresetFiles.h"
#include "support/EditorFixture.h"
#include "support/KeyInput.h"
#include "support/MessageWindows.h"
#include "support/Rendering.h"
#include "support/WebDouble.h"
#include "ui/AP_Layout.h"
#include "ui/DisplayWindow.h"
#include "ui/MonitorAreas.h"

using tw::test::dismissMessageWindows;
using tw::test::messageWindowTexts;
using tw::test::pumpFor;
using tw::test::pumpUntil;
using tw::test::typeInto;
using tw::test::WebDouble;

namespace
{
    /** The processor the user saves from: named as the product, with the real preset writer,
        a writer that can be made to fail without a word, and load/save states a test can hold. */
    class SavingProcessor : public tw::test::TestProcessor
    {
    public:
        // The same name is the default folder in presetsOf() and the expected "product_name" of a
        // saved file, so the three have to change together.
        SavingProcessor() : TestProcessor ("Compressor") {}
        // Stopped here, while the overrides and the flags below still exist. In a base destructor,
        // a thread that asks isLoading() would no longer reach this class and its members would
        // already be gone.
        ~SavingProcessor() override     { stopBackgroundThreads(); }

        // Counts attempts, not successes. With writerFailsSilently set, the short circuit skips
        // the real writer and leaves outcome untouched, so the caller gets false and no reason.
        bool savePresetFile (PresetSaveOutcome* outcome = nullptr) override
        {
            ++saves;
            return ! writerFailsSilently && InternalPlugin::savePresetFile (outcome);
        }

        // A held flag can only add to the real state: true reports busy whatever the base says,
        // and false lets the base's answer through.
        bool isLoading() override   { return loadingHeld.load() || InternalPlugin::isLoading(); }
        bool isSaving() override    { return savingHeld.load() || InternalPlugin::isSaving(); }

        // Adds one entry a call, so comparing the array with a single element checks both the
        // value and that the hook ran once.
        void presetSaved (bool isAdmin) override    { savedHooks.add (isAdmin); }

        /** Makes "meta" a new tree with these properties, as a preset load does. */
        void replaceMeta (const juce::NamedValueSet& properties)
        {
            {
                // Held over both the swap and the filling, so code that takes stateLock cannot
                // meet a half-filled tree. The inner braces release it before the change message
                // goes out.
                const juce::ScopedLock sl (stateLock);
                // Assigning a ValueTree points this handle at a new object. Whoever kept the old
                // handle still edits the old tree until it fetches "meta" again.
                meta = juce::ValueTree ("meta");

                for (const auto& p : properties)
                    meta.setProperty (p.name, p.value, nullptr);
            }

            sendChangeMessage();
        }

        // Atomic, so that the test can flip them while another thread asks for the state.
        std::atomic<bool> loadingHeld { false }, savingHeld { false };
        bool writerFailsSilently = false;
        // Calls to savePresetFile(), failed ones included. Zero therefore means that the panel
        // turned the press down before it reached the writer.
        int saves = 0;
        juce::Array<bool> savedHooks;
    };

    // Stands for a user without the maker's rights: the pack box is locked and presetSaved()
    // receives false.
    constexpr const char* ordinaryEmail = "someone@example.com";

    juce::File presetsOf (const juce::String& processorName = "Compressor")
    {
        // Only a path: the folder need not exist, and startAfresh() removes it.
        return AppFolders::get().presetsFolder.getChildFile (processorName);
    }

    /** The preset files below the processor's preset folder, one relative path a line. */
    juce::String presetFilesOnDisk()
    {
        // Other files and bare folders are left out, so an empty result means that no preset was
        // written, even if pack folders such as "Core" exist.
        juce::StringArray lines;

        for (const auto& line : juce::StringArray::fromLines (tw::test::filesBelow (presetsOf())))
            if (line.endsWithIgnoreCase (".fx"))
                lines.add (line);

        return lines.joinIntoString ("\n");
    }

    /** A preset file that a name lookup or a pattern would also find. */
    juce::File writeDecoy (const juce::String& relativePath)
    {
        // The path may go through subfolders: "Core/Sub/LEAD.fx" creates both folders and gives
        // the preset the name "LEAD".
        const auto file = presetsOf().getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        // The tags and the pack differ from what the tests type and expect, so a decoy loaded by
        // mistake shows in "meta".
        file.replaceWithText ("<Preset name=\"" + file.getFileNameWithoutExtension()
                              + "\" tags=\"decoy\" pack=\"Elsewhere\" state=\"01\"/>");

        // Newer than anything saved in the test: a lookup of the newest copy picks it.
        file.setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::days (1));
        return file;
    }

    // Splits each field at its first equals sign, so "tags=a=b" gives the key "tags" and the value
    // "a=b". Of two fields with one name the later wins, and a missing one reads as an empty
    // string.
    juce::StringPairArray fieldMap (const juce::var& request)
    {
        juce::StringPairArray map;

        for (const auto& field : WebDouble::fieldsOf (request))
            map.set (field.upToFirstOccurrenceOf ("=", false, false), field.fromFirstOccurrenceOf ("=", false, false));

        return map;
    }

    // Returns the first part with that name. If there is none the result is a void var, whose
    // properties read as empty, so the caller's comparison fails without a crash.
    juce::var presetFilePartOf (const juce::var& request)
    {
        const auto parts = request["parts"];

        for (int i = 0; i < parts.size(); ++i)
            if (parts[i]["name"].toString() == "preset_file")
                return parts[i];

        return {};
    }

    /** The processor's preset list names name (after the scan that a save starts). */
    bool lists (SavingProcessor& p, const juce::String& name)
    {
        // The comparison ignores case. The list is filled by a scan that runs after the save, so a
        // test that expects a name polls this with pumpUntil().
        return p.getPresetNames().contains (name, true);
    }

    //==============================================================================
    /** A top bar over the processor on the Xvfb desktop, the web-service double behind the web
        client, and fresh data folders. */
    class PresetSavePanelTest : public tw::test::EditorTest
    {
    protected:
        void SetUp() override
        {
            EditorTest::SetUp();

            // The double has to be running and its address set before the processor and the top
            // bar exist, so that no client of theirs starts with the default address. If an
            // assertion here fails, gtest still runs TearDown(), which copes with the empty
            // pointers.
            service = std::make_unique<WebDouble>();
            ASSERT_TRUE (service->isRunning()) << service->getStartError();
            API_Adaptor::setServiceBaseUrl (service->getBaseUrl());
            sellNoPacks();

            processor = std::make_unique<SavingProcessor>();
            layout = std::make_unique<AP_Layout> (new tw::test::TestPanel(), processor.get());
            // Gives the top bar a native window of its own, which click() needs to send its mouse
            // events through.
            layout->addToDesktop (0);
            layout->setVisible (true);
        }

        void TearDown() override
        {
            // The reverse of SetUp(): the top bar goes before the processor it points to. Pumping
            // then lets windows that close with the processor do so, and the double stops only
            // after the address no longer points at it.
            layout.reset();
            processor.reset();
            pumpFor (20);
            dismissMessageWindows();

            API_Adaptor::setServiceBaseUrl (API_Adaptor::defaultServiceBaseUrl);
            service.reset();
            EditorTest::TearDown();
        }

        /** The store lists no packs of its own: the pack names are the folders on disk. */
        void sellNoPacks()
        {
            // An empty JSON array. service->reset() is followed by this call wherever it is used.
            // A failed ASSERT in a helper leaves only the helper: the test is marked as failed but
            // runs on.
            ASSERT_TRUE (service->setBehaviour ("presets/list_packs/", "raw", { { "body", "[]" } }));
        }

        /** No preset files, and a double that has heard nothing yet. */
        void startAfresh()
        {
            // Upload counts are exact, so requests from an earlier row must be forgotten. The
            // whole preset folder goes too, and a row that needs a pack folder has to create it
            // after this call.
            ASSERT_TRUE (service->reset());
            sellNoPacks();
            presetsOf().deleteRecursively();
        }

        // An empty email logs out. Otherwise the properties are set one by one on the shared tree,
        // and an open panel reacts during these calls: the tests look at its button straight
        // afterwards without pumping.
        void logIn (const juce::String& email)
        {
            shared->clearUserData();

            if (email.isEmpty())
                return;

            shared->userData.setProperty ("id", 42, nullptr);
            shared->userData.setProperty ("email", email, nullptr);
            shared->userData.setProperty ("name", "Ada", nullptr);
        }

        void setMeta (const juce::NamedValueSet& properties)
        {
            processor->replaceMeta (properties);
            // The change message is delivered by the message loop, so this lets it arrive before
            // the test goes on to open a panel or press a button.
            pumpFor (10);
        }

        /** A press and release at the middle of c, through its window. */
        static void click (juce::Component& c)
        {
            // The point is in c's own coordinates. The panel's buttons act on the release, so both
            // halves are needed.
            const auto middle = c.getLocalBounds().getCentre();
            sendMouse (c, middle, true);
            sendMouse (c, middle, false);
        }

        /** The top bar's save button, pressed: the panel in its window, or nullptr. */
        PresetSavePanel* openThroughTopBar()
        {
            // The window is polled for because it need not be up when the click returns. The
            // result is nullptr both when no window appears in time and when it holds something
            // other than a save panel, so callers check it before use.
            click (layout->saveButton);

            SettingsWindow* window = nullptr;
            pumpUntil ([&] { return (window = findWindow ("Save Preset", *processor)) != nullptr; });

            if (window == nullptr)
                return nullptr;

            return dynamic_cast<PresetSavePanel*> (window->getContent());
        }

        // Looks the window up by its title and processor. It dereferences the processor, so it
        // must not be called once a test has destroyed that.
        bool isOpen() const     { return findWindow ("Save Preset", *processor) != nullptr; }

        /** Closes the panel's window as a save does. */
        void close (PresetSavePanel* panel)
        {
            // Hiding the panel is the signal; the window goes a little later, on the message loop.
            // The panel goes with it, so the caller's pointer is dead after this call.
            panel->setVisible (false);
            ASSERT_TRUE (pumpUntil ([&] { return ! isOpen(); }));
        }

        juce::Array<juce::var> uploadsAfterAWhile()
        {
            // An upload that should not happen cannot be waited for, so the test allows a fixed
            // time for one to show up. After waitForRequests() the same pause catches a second,
            // unwanted upload.
            pumpFor (300);
            return service->getRequests ("presets/upload_preset/");
        }

        // Declared so that the implicit destruction, which runs backwards, would also take the top
        // bar first, then the processor, then the double.
        std::unique_ptr<WebDouble> service;
        std::unique_ptr<SavingProcessor> processor;
        std::unique_ptr<AP_Layout> layout;
    };
}

//==============================================================================
TEST_F (PresetSavePanelTest, TheFieldsAndThePackBoxStartFromThePresetAndTheUser)
{
    // These two folders fix the item ids: "Core" is 1, "User" is 2, and the extra "User" that the
    // panel appends is 3.
    presetsOf().getChildFile ("Core").createDirectory();
    presetsOf().getChildFile ("User").createDirectory();

    // A selectedId of 0 means that the box shows text matching no item. updateRequests is 1 for
    // the rows whose preset has no "userId" and 0 for those that have one.
    struct Row
    {
        const char* name;
        const char* email;
        juce::NamedValueSet meta;
        const char* title;
        bool editable;
        int selectedId;
        const char* packText;
        int updateRequests;
    };

    // The second row shows that "preset_name" wins over "name": the title is "Glue 2", not "Glue".
    // In the third row "USER" matches items 2 and 3 when case is ignored, and the first match, 2,
    // is expected.
    const Row rows[] =
    {
        { "ordinary user: always User, the last item", ordinaryEmail,
          { { "name", "Glue" }, { "pack", "Core" }, { "tags", "bus" }, { "comments", "soft" } },
          "Glue", false, 3, "User", 1 },
        { "the maker: the preset's own pack, ignoring case", EditorTest::adminEmail,
          { { "preset_name", "Glue 2" }, { "name", "Glue" }, { "pack", "core" }, { "userId", 5 } },
          "Glue 2", true, 1, "Core", 0 },
        { "the maker: the first of the two User items", EditorTest::adminEmail,
          { { "name", "Glue" }, { "pack", "USER" } },
          "Glue", true, 2, "User", 1 },
        { "the maker: no pack is User", EditorTest::adminEmail,
          { { "name", "Glue" }, { "userId", 5 } },
          "Glue", true, 2, "User", 0 },
        { "the maker: a pack without a folder yet", EditorTest::adminEmail,
          { { "name", "Glue" }, { "pack", "Drum Bus" } },
          "Glue", true, 0, "Drum Bus", 1 },
        { "an unnamed preset shows the placeholder", ordinaryEmail,
          {}, "name", false, 3, "User", 1 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        logIn (row.email);
        setMeta (row.meta);
        // Cleared after the preset is in place and before the panel opens, so the count holds just
        // what opening the panel asks for.
        processor->presetUpdateRequests = 0;

        auto* panel = openThroughTopBar();
        ASSERT_NE (panel, nullptr);

        EXPECT_EQ (panel->getLocalBounds(), juce::Rectangle<int> (300, 420));
        EXPECT_EQ (panel->processor.get(), processor.get());
        // ValueTree's == compares the underlying object, not the contents, so a copy with equal
        // properties would fail.
        EXPECT_TRUE (panel->preset == processor->getMeta()) << "the processor's own tree, not a copy";
        EXPECT_EQ (processor->presetUpdateRequests.load(), row.updateRequests);

        EXPECT_EQ (panel->titleField.getText(), row.title);
        // A property that the row does not set reads as an empty string, which is also what the
        // field must show.
        EXPECT_EQ (panel->tagsField.getText(), row.meta["tags"].toString());
        EXPECT_EQ (panel->commentsField.getText(), row.meta["comments"].toString());
        EXPECT_TRUE (panel->commentsField.isMultiLine());

        // Folders "Core" and "User", then "User" again.
        ASSERT_EQ (panel->packBox.getNumItems(), 3);
        EXPECT_EQ (panel->packBox.getItemText (0), "Core");
        EXPECT_EQ (panel->packBox.getItemText (1), "User");
        EXPECT_EQ (panel->packBox.getItemText (2), "User");
        EXPECT_EQ (panel->packBox.getItemId (2), 3);
        EXPECT_EQ (panel->packBox.getSelectedId(), row.selectedId);
        EXPECT_EQ (panel->packBox.getText(), row.packText);
        EXPECT_EQ (panel->packBox.isTextEditable(), row.editable);
        EXPECT_EQ (panel->packBox.isEnabled(), row.editable);

        // Sharing is always on and never seen; the card shows the user's own record.
        EXPECT_TRUE (panel->shareToggle.getToggleState());
        EXPECT_FALSE (panel->shareToggle.isVisible());
        EXPECT_TRUE (panel->saveButton.isEnabled());
        EXPECT_TRUE (panel->authorCard->getShownRecord() == shared->userData);

        // Otherwise openThroughTopBar() could find this row's window in the next one and return a
        // panel filled from the old preset.
        close (panel);
    }
}

TEST_F (PresetSavePanelTest, TheTitleHasTheKeyboardFocusOnceTheWindowIsUp)
{
    // The user's own editable card is on the panel too: typing at once must not rename the account.
    logIn (ordinaryEmail);
    auto* panel = openThroughTopBar();
    ASSERT_NE (panel, nullptr);

    // Waits for any component to get the focus and then demands that it is the title, so a
    // different view that takes it first fails the test.
    EXPECT_TRUE (pumpUntil ([&] { return juce::Component::getCurrentlyFocusedComponent() != nullptr; }));
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &panel->titleField);
}

TEST_F (PresetSavePanelTest, TheLayoutAndTheItalicCaptions)
{
    logIn (ordinaryEmail);
    auto* panel = openThroughTopBar();
    ASSERT_NE (panel, nullptr);

    // The hidden share toggle covers 227 to 247 and so overlaps the save button, which starts at
    // 229; this layout depends on the toggle staying invisible. The card is inset by 4 on each
    // side (300 - 2 * 4 = 292) and ends at 416, 4 above the panel's lower edge.
    const struct { juce::Component* c; juce::Rectangle<int> bounds; } layoutRows[] =
    {
        { &panel->titleField,    { 0, 30, 300, 20 } },
        { &panel->packBox,       { 0, 75, 300, 20 } },
        { &panel->tagsField,     { 0, 120, 300, 20 } },
        { &panel->commentsField, { 0, 165, 300, 60 } },
        { &panel->shareToggle,   { 0, 227, 300, 20 } },
        { &panel->saveButton,    { 0, 229, 300, 30 } },
        { panel->authorCard.get(), { 4, 316, 292, 100 } },
    };

    for (const auto& row : layoutRows)
        EXPECT_EQ (row.c->getBounds(), row.bounds) << row.c->getName();

    // The captions alone: the views are hidden so that nothing else draws.
    for (auto* child : panel->getChildren())
        child->setVisible (false);

    // Rendered only after the children are hidden, so each pixel found below comes from the
    // panel's own painting.
    const auto image = tw::test::renderComponent (*panel);
    const auto textColour = panel->findColour (StyleSheet::textColourId).withAlpha ((juce::uint8) 0xA8);
    const juce::Font italic (juce::Font::getDefaultSansSerifFontName(), "Italic", 15.0f);

    // Most boxes end where their view starts: Pack at 60 + 15 = 75, Tags at 120, Comments at 165.
    // Title ends at 28, two above its field, and "Preset by " ends at 315, on the row of the line.
    const struct { const char* text; juce::Rectangle<int> box; } captions[] =
    {
        { "Title ",     { 0, 13, 300, 15 } },
        { "Pack",       { 0, 60, 300, 15 } },
        { "Tags",       { 0, 105, 300, 15 } },
        { "Comments ",  { 0, 150, 300, 15 } },
        { "Preset by ", { 4, 300, 292, 15 } },
    };

    for (const auto& caption : captions)
        EXPECT_TRUE (tw::test::showsText (image, caption.box, caption.text, italic, textColour,
                                          juce::Colours::transparentBlack, juce::Justification::centredLeft))
            << caption.text;

    // The line over the card, across the whole width, and nothing between the captions.
    const auto lineColour = panel->findColour (StyleSheet::buttonColourId);
    // All 300 pixels of row 315 must have the line's colour, and none from 316 to the bottom at
    // 420. The last check covers rows 30 to 59, from the hidden title field down to the Pack
    // caption, and shows that the panel paints no background there.
    EXPECT_EQ (tw::test::countInk (image, { 0, 315, 300, 1 }, lineColour, 2), 300);
    EXPECT_EQ (tw::test::countInk (image, { 0, 316, 300, 104 }, lineColour, 2), 0);
    EXPECT_TRUE (tw::test::isFullyTransparent (image.getClippedImage ({ 0, 30, 300, 30 })));
}

TEST_F (PresetSavePanelTest, ATitleThatNamesNothingIsRefusedAndNothingIsWritten)
{
    logIn (ordinaryEmail);

    // A null typed leaves the field alone; an empty string clears it. The two cases reach the
    // panel by different ways and must end in the same refusal.
    const struct { const char* name; const char* typed; } rows[] =
    {
        { "the placeholder left as it was", nullptr },
        { "the placeholder typed",          "name" },
        { "emptied",                        "" },
        { "blank",                          "   " },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        setMeta ({});
        auto* panel = openThroughTopBar();
        ASSERT_NE (panel, nullptr);

        if (row.typed != nullptr)
            typeInto (panel->titleField, row.typed);

        click (panel->saveButton);

        EXPECT_EQ (messageWindowTexts (1), juce::StringArray ("You must name the preset"));
        EXPECT_EQ (presetFilesOnDisk(), "");
        // The title is checked before the writer is called, and before anything is copied into
        // "meta".
        EXPECT_EQ (processor->saves, 0);
        EXPECT_FALSE (processor->getMeta().hasProperty ("name")) << "nothing written into the preset";
        // The double is not reset between these rows, so an upload that a previous row sent late
        // would also show here.
        EXPECT_TRUE (uploadsAfterAWhile().isEmpty());
        EXPECT_TRUE (isOpen());

        dismissMessageWindows();
        close (panel);
    }
}

TEST_F (PresetSavePanelTest, ASaveWritesUploadsAndListsThePresetThenCloses)
{
    // The preset starts in "Core" in both rows, so the expected folder proves that the pack was
    // replaced: by "User" for the ordinary user, by the typed name for the maker.
    const struct
    {
        const char* name;
        const char* email;
        const char* typedPack;      // nullptr: the box as it is
        const char* folder;
        bool admin;
    } rows[] =
    {
        { "an ordinary user saves into User", ordinaryEmail, nullptr, "User", false },
        { "the maker types a pack", EditorTest::adminEmail, "Drum Bus", "Drum Bus", true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Both rows save "Night Glue" and expect one file and one upload, which holds only if the
        // first row's are gone.
        startAfresh();
        presetsOf().getChildFile ("Core").createDirectory();
        logIn (row.email);
        setMeta ({ { "pack", "Core" } });
        processor->savedHooks.clear();

        auto* panel = openThroughTopBar();
        ASSERT_NE (panel, nullptr);
        // Becomes null when the panel is deleted. The save closes the window, so the raw pointer
        // must not be used after that.
        juce::Component::SafePointer<PresetSavePanel> watched (panel);

        typeInto (panel->titleField, "Night Glue");
        typeInto (panel->tagsField, "warm bus");
        typeInto (panel->commentsField, "for drums");

        if (row.typedPack != nullptr)
        {
            // A ComboBox keeps its text in a private child Label, so the test has to search the
            // children for it.
            juce::Label* packLabel = nullptr;

            for (auto* child : panel->packBox.getChildren())
                if (auto* label = dynamic_cast<juce::Label*> (child))
                    packLabel = label;

            ASSERT_NE (packLabel, nullptr);
            click (*packLabel);
            // The label has an editor only while it is being edited, so a null here means that the
            // click did not start an edit. Return then commits the text, and the box may take it
            // over a moment later.
            auto* editor = packLabel->getCurrentTextEditor();
            ASSERT_NE (editor, nullptr) << "a click edits the pack";
            typeInto (*editor, row.typedPack);
            editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
            ASSERT_TRUE (pumpUntil ([&] { return panel->packBox.getText() == row.typedPack; }));
        }
        else
        {
            EXPECT_FALSE (panel->packBox.isEnabled());
        }

        // Return in the title only repaints.
        panel->titleField.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        // Gives a save that was wrongly set off by the key time to write its file or close the
        // window.
        pumpFor (50);
        EXPECT_EQ (presetFilesOnDisk(), "");
        EXPECT_TRUE (isOpen());

        click (panel->saveButton);

        // The file on disk, in the pack the user may use.
        const auto relativePath = juce::String (row.folder) + "/Night Glue.fx";
        // Nothing is pumped between the click and this check, so the file has to be complete when
        // the click returns.
        EXPECT_EQ (presetFilesOnDisk(), relativePath);
        const auto file = presetsOf().getChildFile (relativePath);
        juce::String problem;
        const auto saved = PresetFiles::readPresetFile (file, problem);
        ASSERT_TRUE (saved.isValid()) << problem;

        // The same values are expected in the file and in the processor's tree. The version is a
        // literal, so it has to follow the version that the writer stores. A missing "group" reads
        // as empty and passes as well.
        const struct { const char* key; juce::String value; } written[] =
        {
            { "name", "Night Glue" }, { "preset_name", "Night Glue" }, { "tags", "warm bus" },
            { "comments", "for drums" }, { "pack", row.folder }, { "group", "" },
            { "product_name", "Compressor" }, { "product_version", "8.28" },
        };

        for (const auto& w : written)
        {
            EXPECT_EQ (saved[w.key].toString(), w.value) << w.key;
            EXPECT_EQ (processor->getMeta()[w.key].toString(), w.value) << "meta " << w.key;
        }

        EXPECT_EQ (processor->savedHooks, juce::Array<bool> { row.admin });

        // One upload of exactly that file, with the preset's fields.
        ASSERT_TRUE (service->waitForRequests (1, 10000, "presets/upload_preset/", true));
        // Fetched again after a pause, so that a second upload of the same save would make the
        // count 2.
        const auto uploads = uploadsAfterAWhile();
        ASSERT_EQ (uploads.size(), 1);
        const auto fields = fieldMap (uploads[0]);
        EXPECT_EQ (fields["name"], "Night Glue");
        EXPECT_EQ (fields["preset_name"], "Night Glue");
        EXPECT_EQ (fields["pack"], row.folder);
        EXPECT_EQ (fields["tags"], "warm bus");
        EXPECT_EQ (fields["comments"], "for drums");
        EXPECT_EQ (fields["user_email"], row.email);

        const auto part = presetFilePartOf (uploads[0]);
        EXPECT_EQ (part["filename"].toString(), "Night Glue.fx");
        EXPECT_TRUE (WebDouble::bytesOfPart (part) == tw::test::bytesOf (file)) << "the file's bytes";

        // Listed with the others, the window closed, and the processor took the reply.
        EXPECT_TRUE (pumpUntil ([&] { return lists (*processor, "Night Glue"); }));
        EXPECT_TRUE (pumpUntil ([&] { return watched == nullptr && ! isOpen(); }));
        EXPECT_TRUE (pumpUntil ([&] { return messageWindowTexts().contains ("Preset Saved"); }));
        dismissMessageWindows();
    }
}

TEST_F (PresetSavePanelTest, TheUploadAndTheListTakeTheFileJustWrittenWhateverElseMatches)
{
    // Used as a pattern, "Bass*.fx" would match both "Bass Line.fx" and "Bass 2.fx", and "Ki?k.fx"
    // both "Kick.fx" and "Kink.fx". In the last row a search by name, ignoring case, finds two
    // more files. The first two titles need a file system that allows these characters.
    const struct { const char* name; const char* title; juce::StringArray decoys; } rows[] =
    {
        { "a star in the title",           "Bass*", { "User/Bass Line.fx", "Core/Bass 2.fx" } },
        { "a question mark in the title",  "Ki?k",  { "User/Kick.fx", "Core/Kink.fx" } },
        { "the same name in another pack", "Lead",  { "Core/Lead.fx", "Core/Sub/LEAD.fx" } },
    };

    logIn (ordinaryEmail);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        startAfresh();

        juce::Array<juce::File> decoys;
        // Parallel to decoys: entry i holds the bytes of decoy i as they were before the save.
        juce::Array<juce::MemoryBlock> decoyBytes;

        for (const auto& path : row.decoys)
        {
            decoys.add (writeDecoy (path));
            decoyBytes.add (tw::test::bytesOf (decoys.getLast()));
        }

        setMeta ({ { "name", "Old" } });
        auto* panel = openThroughTopBar();
        ASSERT_NE (panel, nullptr);
        typeInto (panel->titleField, row.title);
        typeInto (panel->tagsField, "mine");
        click (panel->saveButton);

        const auto file = presetsOf().getChildFile ("User").getChildFile (juce::String (row.title) + ".fx");
        ASSERT_TRUE (file.existsAsFile());
        ASSERT_TRUE (service->waitForRequests (1, 10000, "presets/upload_preset/", true));
        const auto uploads = uploadsAfterAWhile();
        ASSERT_EQ (uploads.size(), 1);
        const auto part = presetFilePartOf (uploads[0]);
        EXPECT_EQ (part["filename"].toString(), file.getFileName());
        EXPECT_TRUE (WebDouble::bytesOfPart (part) == tw::test::bytesOf (file));

        // Imported: the preset is the one saved, not a decoy, and the decoys are untouched.
        ASSERT_TRUE (pumpUntil ([&] { return ! isOpen(); }));
        // A decoy loaded by mistake would give "decoy" and "Elsewhere" here. The window has to be
        // closed first, since the import is over by then.
        EXPECT_EQ (processor->getMeta()["tags"].toString(), "mine");
        EXPECT_EQ (processor->getMeta()["pack"].toString(), "User");

        // A save that picked its target by a lookup could have overwritten one of these.
        for (int i = 0; i < decoys.size(); ++i)
            EXPECT_TRUE (tw::test::bytesOf (decoys[i]) == decoyBytes[i]) << decoys[i].getFullPathName();

        dismissMessageWindows();
    }
}

TEST_F (PresetSavePanelTest, AFailedWriteKeepsThePanelOpenUploadsNothingAndSaysSoOnce)
{
    // Only a path, so it stays usable while the rows delete and rebuild the folders. It lies in
    // "User" because the user here is an ordinary one.
    const auto target = presetsOf().getChildFile ("User/Lead.fx");

    // create() also makes the parent folders, so the first row turns "Lead.fx" itself into a
    // folder with a file in it. The second puts a file where the folder "User" is needed. The
    // third gives no reason, hence the general message.
    const struct
    {
        const char* name;
        std::function<void()> prepare;
        juce::String message;
    } rows[] =
    {
        { "a folder lies where the file goes",
          [&] { target.getChildFile ("kept").create(); },
          "The preset \"Lead\" could not be saved to " + target.getFullPathName() + ". The file there was left as it was." },
        { "a plain file lies where the pack folder goes",
          [&] { presetsOf().createDirectory(); presetsOf().getChildFile ("User").replaceWithText ("not a folder"); },
          "The preset \"Lead\" could not be saved to " + target.getFullPathName() + ". The file there was left as it was." },
        { "a writer that fails without a word",
          [&] { processor->writerFailsSilently = true; },
          "The preset could not be saved" },
    };

    logIn (ordinaryEmail);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // This has to run before prepare(), or it would delete the obstacle that the row has just
        // put in place.
        startAfresh();
        processor->writerFailsSilently = false;
        processor->savedHooks.clear();
        row.prepare();
        // Taken after prepare(), so that the comparison at the end shows that the failed save
        // neither removed the obstacle nor left a partial file.
        const auto before = tw::test::filesBelow (presetsOf());

        setMeta ({ { "name", "Old" } });
        auto* panel = openThroughTopBar();
        ASSERT_NE (panel, nullptr);
        typeInto (panel->titleField, "Lead");
        click (panel->saveButton);

        // The whole list is compared, so a second message about the same failure would fail the
        // test too.
        EXPECT_EQ (messageWindowTexts (1), juce::StringArray (row.message));
        EXPECT_TRUE (uploadsAfterAWhile().isEmpty());
        EXPECT_TRUE (isOpen());
        // The hook belongs to a successful save and must not run for a failed one.
        EXPECT_TRUE (processor->savedHooks.isEmpty());
        EXPECT_FALSE (lists (*processor, "Lead")) << "nothing imported";
        EXPECT_EQ (tw::test::filesBelow (presetsOf()), before);

        dismissMessageWindows();
        close (panel);
    }
}

TEST_F (PresetSavePanelTest, WhileTheProcessorLoadsOrSavesAPressDoesNothing)
{
    logIn (ordinaryEmail);

    // The flags are taken by pointer so that one body can hold and release either of them.
    for (auto* held : { &processor->loadingHeld, &processor->savingHeld })
    {
        SCOPED_TRACE (held == &processor->loadingHeld ? "loading" : "saving");
        presetsOf().deleteRecursively();
        setMeta ({ { "name", "Old" } });
        auto* panel = openThroughTopBar();
        ASSERT_NE (panel, nullptr);
        typeInto (panel->titleField, "Held");

        *held = true;
        // The flag is raised only after the panel is open and the title typed, so the press alone
        // meets a busy processor.
        click (panel->saveButton);

        EXPECT_EQ (processor->saves, 0);
        // The typed title must not reach "meta" either, or the loaded preset would be renamed
        // without a save.
        EXPECT_EQ (processor->getMeta()["name"].toString(), "Old");
        EXPECT_EQ (presetFilesOnDisk(), "");
        EXPECT_TRUE (messageWindowTexts().isEmpty());
        EXPECT_TRUE (uploadsAfterAWhile().isEmpty());
        EXPECT_TRUE (isOpen());

        // Once the processor is idle the same press saves.
        *held = false;
        // The panel still holds the title typed before, so the ignored press has cost the user
        // nothing.
        click (panel->saveButton);
        EXPECT_EQ (presetFilesOnDisk(), "User/Held.fx");
        EXPECT_TRUE (pumpUntil ([&] { return ! isOpen(); }));

        // The save above counted as one, and the next round expects to start from zero.
        processor->saves = 0;
        // The upload has to arrive before the double is reset; one that came later would be
        // counted in the next round.
        ASSERT_TRUE (service->waitForRequests (1, 10000, "presets/upload_preset/", true));
        ASSERT_TRUE (service->reset());
        sellNoPacks();
        dismissMessageWindows();
    }
}

// Saving is for logged-in users. Without one the button is disabled and says why (a disabled
// "save" alone looked like a button that did nothing), following a logout or a login while the
// panel is open; a press saves nothing.
TEST_F (PresetSavePanelTest, WithoutAUserNothingIsSaved)
{
    const struct { const char* name; bool loggedOutWhileOpen; } rows[] =
    {
        { "nobody logged in: the button is disabled", false },
        { "logged out while the panel is open",       true },
    };

    // The text and the tooltip are checked along with the disabled state, because the reason has
    // to be visible and not just the effect.
    const auto saysWhySavingIsOff = [] (PresetSavePanel& panel)
    {
        EXPECT_FALSE (panel.saveButton.isEnabled());
        EXPECT_EQ (panel.saveButton.getButtonText(), "Log in to save presets");
        EXPECT_EQ (panel.saveButton.getTooltip(), "Log in to save presets");
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        logIn (row.loggedOutWhileOpen ? ordinaryEmail : "");
        setMeta ({ { "name", "Lead" } });
        auto* panel = openThroughTopBar();
        ASSERT_NE (panel, nullptr);
        EXPECT_EQ (panel->saveButton.isEnabled(), row.loggedOutWhileOpen);

        if (row.loggedOutWhileOpen)
        {
            EXPECT_EQ (panel->saveButton.getButtonText(), "save");
            // Logs out by the empty email. Nothing is pumped before the next check, so the panel
            // has to follow the change at once.
            logIn ({});
        }

        saysWhySavingIsOff (*panel);

        // A disabled button ignores the mouse, so the click alone would not reach the panel's
        // handler. Calling buttonClicked() directly shows that the handler checks for a user
        // itself.
        click (panel->saveButton);
        panel->buttonClicked (&panel->saveButton);

        EXPECT_EQ (processor->saves, 0);
        EXPECT_EQ (presetFilesOnDisk(), "");
        EXPECT_TRUE (uploadsAfterAWhile().isEmpty());
        EXPECT_TRUE (isOpen());

        // A login while the panel is open lets the user save from it.
        logIn (ordinaryEmail);
        // Checked without pumping, like the logout. The tooltip has to be emptied too, or it would
        // go on asking for a login.
        EXPECT_TRUE (panel->saveButton.isEnabled());
        EXPECT_EQ (panel->saveButton.getButtonText(), "save");
        EXPECT_EQ (panel->saveButton.getTooltip(), "");
        close (panel);
    }
}

TEST_F (PresetSavePanelTest, ThePanelGoesOnTheDesktopOnlyWhereThereIsADisplay)
{
    logIn (ordinaryEmail);
    auto& desktop = juce::Desktop::getInstance();

    for (const bool display : { false, true })
    {
        SCOPED_TRACE (display ? "a display" : "no display");
        // Outlives the panel in each round and puts the real displays back when it is destroyed.
        // An empty list means that there is no display at all.
        std::unique_ptr<MonitorAreas::ScopedDisplays> displays;

        if (display)
            displays = std::make_unique<MonitorAreas::ScopedDisplays> (std::initializer_list<MonitorAreas::Display> {
                MonitorAreas::ScopedDisplays::single ({ 0, 0, 1280, 800 }) });
        else
            displays = std::make_unique<MonitorAreas::ScopedDisplays> (std::initializer_list<MonitorAreas::Display> {});

        // The top bar is already on the desktop, so the test compares with this count and not with
        // zero.
        const auto before = desktop.getNumComponents();

        {
            // Built without a window around it, so the panel itself has to decide whether to go on
            // the desktop.
            PresetSavePanel panel (processor.get());
            EXPECT_EQ (panel.isOnDesktop(), display);
            EXPECT_EQ (panel.isVisible(), display);
            EXPECT_EQ (desktop.getNumComponents(), before + (display ? 1 : 0));
        }

        // The destructor has run by now, and the panel must have taken itself off the desktop.
        EXPECT_EQ (desktop.getNumComponents(), before);
    }
}

TEST_F (PresetSavePanelTest, OnceTheProcessorIsGoneClicksAndSavesDoNothing)
{
    logIn (ordinaryEmail);
    setMeta ({ { "name", "Lead" } });

    // The window around the panel closes with the processor.
    juce::Component::SafePointer<PresetSavePanel> inWindow (openThroughTopBar());
    ASSERT_NE (inWindow, nullptr);

    // A panel outside any window outlives it.
    const MonitorAreas::ScopedDisplays noDisplay {};
    // Without a display the panel stays off the desktop. It is declared after noDisplay, so it is
    // also destroyed while the displays are still replaced.
    PresetSavePanel alone (processor.get());
    typeInto (alone.titleField, "Gone");

    // The top bar points to the processor and therefore goes first, as in TearDown().
    layout.reset();
    processor.reset();
    EXPECT_TRUE (pumpUntil ([&] { return inWindow == nullptr; }));
    // The panel's pointer clears itself when the processor is deleted, and that is what its
    // handlers can test before they use it.
    EXPECT_EQ (alone.processor.get(), nullptr);

    // This panel has no window to click through, so the handler is called directly. The web
    // client's message takes the other way into the panel, the one for upload replies, and it
    // arrives only when the loop is pumped.
    alone.buttonClicked (&alone.saveButton);
    alone.webClient.sendChangeMessage();
    pumpFor (50);

    EXPECT_EQ (presetFilesOnDisk(), "");
    EXPECT_TRUE (messageWindowTexts().isEmpty());
    EXPECT_TRUE (uploadsAfterAWhile().isEmpty());
}

TEST_F (PresetSavePanelTest, ThePanelFollowsTheProcessorsMetaAndTakesUploadReplies)
{
    logIn (ordinaryEmail);
    setMeta ({ { "name", "Lead" } });
    const MonitorAreas::ScopedDisplays noDisplay {};
    PresetSavePanel panel (processor.get());

    // A preset load puts a new "meta" in place: the panel edits that one, the fields stay.
    processor->replaceMeta ({ { "name", "Loaded" } });
    // The new tree reaches the panel through the processor's change message, so this has to be
    // polled. Equality means the same object, not equal contents.
    ASSERT_TRUE (pumpUntil ([&] { return panel.preset == processor->getMeta(); }));
    EXPECT_EQ (panel.titleField.getText(), "Lead");

    // Upload replies of the panel's own client go into it; a failure's reason does not.
    const juce::URL upload (API_Adaptor::getServiceBaseUrl() + "presets/upload_preset/");
    const juce::URL other (API_Adaptor::getServiceBaseUrl() + "presets/get_preset/");

    // The replies are put in by hand, with no request sent. One is a refused upload and the other
    // comes from a different address, so neither may leave anything in "meta".
    panel.webClient.handleResponse (upload, R"({"error_message":"refused"})");
    panel.webClient.handleResponse (other, R"({"id":13,"owner":"someone"})");
    panel.webClient.sendChangeMessage();
    pumpFor (50);
    EXPECT_FALSE (processor->getMeta().hasProperty ("error_message"));
    EXPECT_FALSE (processor->getMeta().hasProperty ("owner"));

    // A successful reply is merged into the tree: "id" is added and "name" stays "Loaded". The
    // last check shows that the other address's "owner" has not slipped in with it.
    panel.webClient.handleResponse (upload, R"({"id":812,"owned":1})");
    panel.webClient.sendChangeMessage();
    ASSERT_TRUE (pumpUntil ([&] { return processor->getMeta().hasProperty ("id"); }));
    EXPECT_EQ ((int) processor->getMeta()["id"], 812);
    EXPECT_EQ (processor->getMeta()["name"].toString(), "Loaded");
    EXPECT_FALSE (processor->getMeta().hasProperty ("owner"));
}
