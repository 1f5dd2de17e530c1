// The preset selector over a real processor and real preset files: the menu, what a choice
// loads, the text and its drawing, and the hand-over of processor reports from other threads.
#include <thread>
#include <gtest/gtest.h>
#include "PresetFolderFixture.h"
#include "support/AllocationCounter.h"
#include "support/Rendering.h"
#include "ui/PresetsComboBox.h"
#include "ui/StyleSheet.h"

using tw::test::PresetFolderProcessor;
using tw::test::pumpUntil;
using tw::test::pumpUntilPolledUpdatesDelivered;

namespace
{
    /** One line per menu item: "label" for a submenu (its entries follow, indented, as
        "id name"), "id name" for an entry. */
    juce::String describe (const juce::PopupMenu& menu, const juce::String& indent = {})
    {
        juce::String text;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();

            if (item.subMenu != nullptr)
                text << indent << "[" << item.text << "]" << (item.image != nullptr ? "" : " (no icon)") << "\n"
                     << describe (*item.subMenu, indent + "  ");
            else
                text << indent << item.itemID << " " << item.text
                     << (dynamic_cast<PresetMenuItem*> (item.customComponent.get()) != nullptr ? "" : " (not a preset item)") << "\n";
        }

        return text;
    }

    PresetMenuItem* findItem (const juce::PopupMenu& menu, int id)
    {
        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (it.getItem().itemID == id)
                return dynamic_cast<PresetMenuItem*> (it.getItem().customComponent.get());

        return nullptr;
    }

    class PresetsComboBoxTest : public tw::test::PresetFolderTest
    {
    protected:
        static juce::Image render (PresetsComboBox& box, const juce::String& pictureName)
        {
            tw::test::savePng (tw::test::renderComponent (box, 4.0f), pictureName + "-x4");
            return tw::test::renderComponent (box);
        }

        /** The text box of the selector and the colours its paint used. */
        static juce::Rectangle<int> textBox (const PresetsComboBox& box)  { return { 4, 3, box.getWidth() - 8, box.getHeight() - 6 }; }
        static juce::Colour textColour (const PresetsComboBox& box)       { return box.findColour (StyleSheet::textColourId); }

        static juce::Colour background (const PresetsComboBox& box)
        {
            return box.findColour (StyleSheet::deepBackgroundColourId).withAlpha ((juce::uint8) 168);
        }
    };
}

//==============================================================================
TEST_F (PresetsComboBoxTest, TheMenuHasOneSubmenuPerPackAndIdsFromTheNameList)
{
    PresetFolderProcessor p;
    writeUsualFolder (p);

    PresetsComboBox box (&p);
    ASSERT_EQ (p.getPresetNames().joinIntoString (","), "Alpha,Bright,Lead,Loose A,Loose B,Warm");

    // Files that arrive after the scan are not in the name list until the next one: nothing
    // could load them by index. A pack holding only such files shows an empty submenu.
    writePreset (p, "User/Late.fx");
    writePreset (p, "Fresh/Later.fx");

    // A change message (the compressor sends one for every parameter change) leaves the menu as
    // it was built while the preset list stays the same: the folders are listed again by an
    // explicit refresh, a press, or a changed list.
    const auto before = describe (box.menu);
    tw::test::pumpFor (PresetsComboBox::refreshIntervalMs + 20);
    box.changeListenerCallback (&p);
    tw::test::pumpFor (PresetsComboBox::refreshIntervalMs + 20);
    EXPECT_EQ (describe (box.menu), before);

    box.refreshPresetList();

    EXPECT_EQ (describe (box.menu),
               "[Core]\n"
               "  2 Bright\n"
               "  6 Warm\n"
               "[Fresh]\n"
               "[User]\n"
               "  1 Alpha\n"
               "  3 Lead\n"
               "[No Pack]\n"
               "  4 Loose A\n"
               "  5 Loose B\n");

    // Each entry shows its own preset's record.
    for (int id = 1; id <= 6; ++id)
    {
        auto* item = findItem (box.menu, id);
        ASSERT_NE (item, nullptr) << id;
        EXPECT_EQ (item->getLabel(), p.getPresetNames()[id - 1]);
        EXPECT_TRUE (item->getPresetTree() == p.findPresetTree (p.getPresetNames()[id - 1]));
        int w = 0, h = 0;
        item->getIdealSize (w, h);
        EXPECT_EQ (juce::Point<int> (w, h), juce::Point<int> (170, 20));
    }

    // The next scan takes the new files in; the ids follow the new list.
    p.scanPresetFolder (true);
    ASSERT_TRUE (pumpUntil ([&] { return findItem (box.menu, 8) != nullptr; }));
    EXPECT_EQ (describe (box.menu),
               "[Core]\n  2 Bright\n  8 Warm\n"
               "[Fresh]\n  4 Later\n"
               "[User]\n  1 Alpha\n  3 Late\n  5 Lead\n"
               "[No Pack]\n  6 Loose A\n  7 Loose B\n");
}

TEST_F (PresetsComboBoxTest, PresetsOutsideEveryPackAreListedAndHostileListsAreHarmless)
{
    struct Case
    {
        const char* what;
        std::vector<const char*> presets, otherFiles;
        const char* expected;
    };

    // Names with a backslash or a control character could not be a preset's file name on every
    // system: the list leaves them out, and so does the menu.
    const Case cases[] =
    {
        { "no preset folder at all",        {},                             {},                     "" },
        { "an empty processor folder",      {},                             { "/" },                "" },
        { "only presets outside the packs", { "Loose B.fx", "Loose A.fx" }, {},                     "1 Loose A\n2 Loose B\n" },
        { "only an empty pack",             {},                             { "Empty/" },           "" },
        { "a pack and loose presets",       { "Loose.fx", "Pack/In.fx" },   {},                     "[Pack]\n  1 In\n[No Pack]\n  2 Loose\n" },
        { "names menus might misread",      { "&Amp.fx", "%s%n.fx", "\xc3\x9c" "ber.fx", "<b>Bold<\\b>.fx", "Tab\tName.fx" }, {},
                                            "1 %s%n\n2 &Amp\n3 \xc3\x9c" "ber\n" },
        { "files that are no presets",      {},                             { "Garbage.fx", "notes.txt", ".fx", "Bad\x01Name.fx", "Dir.fx/" },
                                            "1 Garbage\n" },
    };

    PresetFolderProcessor writer;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        AppFolders::get().presetsFolder.deleteRecursively();

        for (const auto* path : c.presets)
            writePreset (writer, juce::CharPointer_UTF8 (path));

        for (const auto* path : c.otherFiles)
        {
            const auto text = juce::String (juce::CharPointer_UTF8 (path));
            const auto file = processorFolder().getChildFile (text.trimCharactersAtEnd ("/"));

            if (text.endsWith ("/"))
                file.createDirectory();
            else
                file.getParentDirectory().createDirectory(), file.replaceWithText ("not a preset <<<");
        }

        PresetFolderProcessor p;
        PresetsComboBox box (&p);
        EXPECT_EQ (describe (box.menu), juce::String (juce::CharPointer_UTF8 (c.expected)));

        // A result no entry has does nothing; every entry there is loads.
        for (const auto result : { -7, 0, 1000, std::numeric_limits<int>::max() })
            PresetsComboBox::presetChosen (result, &box);

        EXPECT_TRUE (p.getCurrentPresetName().isEmpty());

        if (! c.presets.empty())
        {
            for (int id = 1; id <= p.getPresetNames().size(); ++id)
            {
                PresetsComboBox::presetChosen (id, &box);
                EXPECT_EQ (p.getCurrentPresetName(), p.getPresetNames()[id - 1]);
                EXPECT_TRUE (p.waitUntilIdle());
            }
        }

        EXPECT_TRUE (p.downloadsAsked.isEmpty());
        box.setSize (100, 18);
        tw::test::renderComponent (box);
    }

    // A box of a processor that is not the framework's has nothing to list.
    juce::AudioProcessorGraph graph;
    PresetsComboBox plainBox (&graph);
    EXPECT_EQ (plainBox.menu.getNumItems(), 0);
    EXPECT_TRUE (plainBox.getText().isEmpty());
    PresetsComboBox::presetChosen (1, &plainBox);
}

TEST_F (PresetsComboBoxTest, ChoosingAnEntryLoadsItsPresetAndTheTextFollows)
{
    PresetFolderProcessor p;
    writeUsualFolder (p);
    PresetsComboBox box (&p);
    box.setSize (100, 18);

    const auto names = p.getPresetNames();

    // Pick every preset by its menu id, in the menu's order rather than the list's.
    for (const auto* name : { "Warm", "Alpha", "Loose B", "Lead" })
    {
        const auto id = names.indexOf (name) + 1;
        ASSERT_NE (findItem (box.menu, id), nullptr) << name;
        PresetsComboBox::presetChosen (id, &box);
        EXPECT_EQ (p.getCurrentPresetName(), name);
        ASSERT_TRUE (p.waitUntilIdle());
        ASSERT_TRUE (pumpUntil ([&] { return box.getText() == name; })) << box.getText();
    }

    // Dismissing the menu, or a box that has gone, loads nothing.
    PresetsComboBox::presetChosen (0, &box);
    PresetsComboBox::presetChosen (names.indexOf ("Warm") + 1, nullptr);
    tw::test::pumpFor (50);
    EXPECT_EQ (p.getCurrentPresetName(), "Lead");
    EXPECT_TRUE (p.downloadsAsked.isEmpty());

    // The top bar's steps go through the processor; the box follows them.
    p.nextPreset();
    ASSERT_TRUE (p.waitUntilIdle());
    EXPECT_TRUE (pumpUntil ([&] { return box.getText() == "Loose A"; })) << box.getText();
    p.previousPreset();
    p.previousPreset();
    ASSERT_TRUE (p.waitUntilIdle());
    EXPECT_TRUE (pumpUntil ([&] { return box.getText() == "Bright"; })) << box.getText();
}

TEST_F (PresetsComboBoxTest, ItKeepsItsHeightAtMostHalfItsWidthAndShowsTheMenuAsWideAndAsHighAsItself)
{
    PresetFolderProcessor p;
    PresetsComboBox box (&p);

    const struct { int w, h, expectedH, itemHeight; } rows[] =
    {
        { 200, 150, 100, 24 }, { 100, 18, 18, 18 }, { 101, 51, 50, 24 }, { 60, 8, 8, 12 }, { 24, 12, 12, 12 }, { 0, 10, 0, 12 }
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.w) + " x " + juce::String (row.h));
        box.setSize (row.w, row.h);
        EXPECT_EQ (box.getBounds(), juce::Rectangle<int> (0, 0, row.w, row.expectedH));

        // Below the box, at least as wide, one column, items as high as the box (12 to 24).
        const auto options = box.createMenuOptions();
        EXPECT_EQ (options.getTargetComponent(), &box);
        EXPECT_EQ (options.getMinimumWidth(), row.w);
        EXPECT_EQ (options.getMaximumNumColumns(), 1);
        EXPECT_EQ (options.getStandardItemHeight(), row.itemHeight);
    }
}

//==============================================================================
TEST_F (PresetsComboBoxTest, TheBoxShowsTheNameTheUnsavedMarkAndThePlaceholder)
{
    PresetFolderProcessor p;
    writeUsualFolder (p);
    PresetsComboBox box (&p);
    box.setSize (120, 20);

    const auto plainFont = juce::Font (14.0f);

    // Nothing loaded: the placeholder in italic, every time the box paints.
    EXPECT_TRUE (box.getText().isEmpty());

    for (int i = 0; i < 2; ++i)
    {
        const auto image = render (box, "preset-box-placeholder");
        EXPECT_TRUE (tw::test::showsText (image, textBox (box), PresetsComboBox::placeholderText,
                                          juce::Font (juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::italic),
                                          textColour (box), background (box), juce::Justification::centredLeft));
    }

    load (p, "Lead");
    ASSERT_TRUE (pumpUntil ([&] { return box.getText() == "Lead"; })) << box.getText();

    {
        const auto image = render (box, "preset-box-clean");
        EXPECT_TRUE (tw::test::showsText (image, textBox (box), "Lead", plainFont, textColour (box), background (box),
                                          juce::Justification::centredLeft));

        // The two arrows at the right end, in the combo box's arrow colour.
        const auto arrows = box.findColour (juce::ComboBox::arrowColourId);
        EXPECT_TRUE (tw::test::pixelIs (image, 110, 7, arrows, 40));
        EXPECT_TRUE (tw::test::pixelIs (image, 110, 13, arrows, 40));
        EXPECT_FALSE (tw::test::pixelIs (image, 110, 10, arrows, 40)) << "a gap between them";
    }

    // A change marks the preset: "*" around the name, in the text colour turned by 0.3.
    p.getParam (0)->setValueNotifyingHost (0.9f);
    ASSERT_TRUE (pumpUntil ([&] { return box.getText() == "*Lead*"; })) << box.getText();

    {
        const auto image = render (box, "preset-box-dirty");
        const auto shifted = textColour (box).withRotatedHue (0.3f);
        EXPECT_TRUE (tw::test::showsText (image, textBox (box), "*Lead*", plainFont, shifted, background (box),
                                          juce::Justification::centredLeft));
    }

    // Loading again clears the mark.
    load (p, "Warm");
    EXPECT_TRUE (pumpUntil ([&] { return box.getText() == "Warm"; })) << box.getText();
}

TEST_F (PresetsComboBoxTest, ASessionRestoredIntoANewInstanceShowsItsPresetAndItsMark)
{
    for (const bool changed : { false, true })
    {
        SCOPED_TRACE (changed ? "changed since it was loaded" : "as loaded");
        juce::MemoryBlock session;

        {
            PresetFolderProcessor before;
            writeUsualFolder (before);
            // The files are written from the instance's own state: its reports of those values
            // are delivered before the load, which they would otherwise mark.
            pumpUntilPolledUpdatesDelivered();
            load (before, "Lead");
            ASSERT_TRUE (pumpUntil ([&] { return ! before.isDirty() && ! before.isBusy(); })) << "the load has been applied";

            if (changed)
                before.getParam (0)->setValueNotifyingHost (0.9f);

            tw::test::pumpFor (20);
            before.getStateInformation (session);
        }

        // The box of an editor open while the host restores, and one opened afterwards.
        PresetFolderProcessor after;
        PresetsComboBox openBefore (&after);
        const auto applies = after.extraStateLoads.load();
        after.setStateInformation (session.getData(), (int) session.getSize());
        ASSERT_TRUE (pumpUntil ([&] { return after.extraStateLoads.load() > applies && ! after.isBusy(); }));

        const juce::String expected (changed ? "*Lead*" : "Lead");
        EXPECT_TRUE (pumpUntil ([&] { return openBefore.getText() == expected; })) << openBefore.getText();

        PresetsComboBox openedAfter (&after);
        EXPECT_EQ (openedAfter.getText(), expected);
    }
}

TEST_F (PresetsComboBoxTest, DebugModeAddsTheVersions)
{
    PresetFolderProcessor p;
    writeUsualFolder (p);
    writePreset (p, "User/Old.fx", 0.5f, "product_version=\"7.5\"");
    PresetsComboBox box (&p);
    box.setSize (160, 20);

    // The version of a preset on disk, as the preset searcher puts it into the preset's record.
    p.findPresetTree ("Old").setProperty ("product_version", "7.5", nullptr);
    load (p, "Old");
    ASSERT_TRUE (pumpUntil ([&] { return box.getText() == "Old"; })) << box.getText();

    shared->debug = true;
    box.refreshPresetList();
    EXPECT_EQ (box.getText(), "Old - 7.5");

    const auto image = render (box, "preset-box-debug");
    EXPECT_TRUE (tw::test::showsText (image, textBox (box), "Old - 7.5", juce::Font (14.0f), textColour (box), background (box),
                                      juce::Justification::centredLeft));

    auto* item = findItem (box.menu, p.getPresetNames().indexOf ("Old") + 1);
    ASSERT_NE (item, nullptr);
    EXPECT_EQ (item->getLabel(), "Old : 7.5");
}

TEST_F (PresetsComboBoxTest, MenuItemsOfStorePresetsThatMayBeUsedAreTintedGreen)
{
    PresetFolderProcessor p;
    writeUsualFolder (p);
    PresetsComboBox box (&p);

    auto colourOf = [&] (const juce::String& name, const std::function<void (juce::ValueTree)>& setUp)
    {
        auto tree = p.findPresetTree (name);
        setUp (tree);
        PresetMenuItem item (tree, name);
        item.setSize (170, 20);
        const auto image = tw::test::renderComponent (item);
        return std::pair<juce::Colour, juce::Colour> (item.getTextColour(), image.getPixelAt (160, 2));
    };

    const auto local = colourOf ("Alpha", [] (juce::ValueTree) {});
    const auto owned = colourOf ("Bright", [] (juce::ValueTree t) { t.setProperty ("price", "4.99", nullptr); t.setProperty ("owned", true, nullptr); });
    const auto free = colourOf ("Lead", [] (juce::ValueTree t) { t.setProperty ("price", "0", nullptr); });
    const auto paid = colourOf ("Warm", [] (juce::ValueTree t) { t.setProperty ("price", "0.99", nullptr); t.setProperty ("owned", "false", nullptr); });
    const auto nonsense = colourOf ("Loose A", [] (juce::ValueTree t) { t.setProperty ("price", "free!", nullptr); });

    auto greenness = [] (juce::Colour c) { return (int) c.getGreen() - ((int) c.getRed() + (int) c.getBlue()) / 2; };

    EXPECT_GT (greenness (owned.first), greenness (local.first) + 20);
    EXPECT_GT (greenness (free.first), greenness (local.first) + 20);
    EXPECT_LT (greenness (paid.first), greenness (local.first) + 5) << "0.99 is not free";
    EXPECT_LT (greenness (nonsense.first), greenness (local.first) + 5);

    // The row is the colour at a fifth of its brightness, opaque.
    EXPECT_EQ (owned.second.getAlpha(), 255);
    EXPECT_NEAR (owned.second.getBrightness(), owned.first.getBrightness() * 0.2f, 0.02f);
}

//==============================================================================
TEST_F (PresetsComboBoxTest, ReportsFromOtherThreadsRefreshOnTheMessageThreadWithoutAllocating)
{
    PresetFolderProcessor p;
    writeUsualFolder (p);
    auto box = std::make_unique<PresetsComboBox> (&p);
    p.findPresetTree ("Lead").setProperty ("product_version", "8.28", nullptr);
    load (p, "Lead");
    ASSERT_TRUE (pumpUntil ([&] { return box->getText() == "Lead"; }));

    // Something the box only learns at a refresh.
    shared->debug = true;

    std::thread worker ([&] { box->audioProcessorChanged (&p, juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true)); });
    worker.join();
    EXPECT_EQ (box->getText(), "Lead") << "nothing changes on the reporting thread";
    EXPECT_TRUE (pumpUntil ([&] { return box->getText() == "Lead - 8.28"; }));

    // On the message thread the refresh happens at once, once the last one is an interval old.
    shared->debug = false;
    tw::test::pumpFor (PresetsComboBox::refreshIntervalMs + 10);
    box->audioProcessorChanged (&p, {});
    EXPECT_EQ (box->getText(), "Lead");

    if (tw::test::ScopedAllocationCounter::isAvailable())
    {
        const auto allocations = tw::test::countAllocationsWhileMessagesFlow ([&]
        {
            for (int i = 0; i < 200; ++i)
                box->audioProcessorChanged (&p, juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
        });

        EXPECT_EQ (allocations, 0);
    }

    // A box deleted before the hand-over arrives is left alone.
    std::thread late ([&] { box->audioProcessorChanged (&p, {}); });
    late.join();
    box.reset();
    EXPECT_TRUE (pumpUntilPolledUpdatesDelivered());
    load (p, "Warm");
}

TEST_F (PresetsComboBoxTest, AStreamOfReportsRefreshesOncePerIntervalAndALatencyAloneNever)
{
    PresetFolderProcessor p;
    writeUsualFolder (p);
    PresetsComboBox box (&p);
    load (p, "Lead");
    ASSERT_TRUE (pumpUntil ([&] { return box.getText() == "Lead"; }));
    p.findPresetTree ("Lead").setProperty ("product_version", "8.28", nullptr);
    tw::test::pumpFor (PresetsComboBox::refreshIntervalMs + 10);

    // The debug versions show only after a refresh: they tell when one happened.
    using Details = juce::AudioProcessorListener::ChangeDetails;
    const auto latency = Details().withLatencyChanged (true);
    shared->debug = true;

    // A host that changes the latency with every block: nothing to refresh, however long.
    for (auto* report : { &latency, &latency })
    {
        box.audioProcessorChanged (&p, *report);
        tw::test::pumpFor (PresetsComboBox::refreshIntervalMs + 10);
        EXPECT_EQ (box.getText(), "Lead");
    }

    // A latency that came with a preset is a preset change.
    box.audioProcessorChanged (&p, Details().withLatencyChanged (true).withProgramChanged (true));
    const auto refreshed = juce::Time::getMillisecondCounter();
    EXPECT_EQ (box.getText(), "Lead - 8.28") << "the first report of a while refreshes at once";

    // The change messages that follow at once wait for the end of the interval, then give one
    // refresh that shows the state as it is by then.
    shared->debug = false;

    for (int i = 0; i < 5; ++i)
        box.changeListenerCallback (&p);

    if (juce::Time::getMillisecondCounter() - refreshed < (juce::uint32) PresetsComboBox::refreshIntervalMs)
        EXPECT_EQ (box.getText(), "Lead - 8.28");

    EXPECT_TRUE (pumpUntil ([&] { return box.getText() == "Lead"; }));
}

TEST_F (PresetsComboBoxTest, ADismissedMenuRepaintsNothingAndAChoiceRepaints)
{
    PresetFolderProcessor p;
    writeUsualFolder (p);
    PresetsComboBox box (&p);
    box.setBounds (100, 100, 100, 18);
    box.addToDesktop (0);
    box.setVisible (true);

    tw::test::PaintCounter counter (box);
    ASSERT_TRUE (pumpUntil ([&] { return counter.paints > 0; }));
    tw::test::pumpFor (2 * PresetsComboBox::refreshIntervalMs);   // a refresh for the opening's reports may wait that long
    counter.paints = 0;

    PresetsComboBox::presetChosen (0, &box);
    tw::test::pumpFor (100);
    EXPECT_EQ (counter.paints, 0);
    EXPECT_TRUE (p.getCurrentPresetName().isEmpty());

    // Reports that leave the shown text as it was (a host moving parameters sends them all the
    // time) refresh the box but repaint nothing.
    for (int i = 0; i < 3; ++i)
    {
        box.changeListenerCallback (&p);
        tw::test::pumpFor (PresetsComboBox::refreshIntervalMs + 20);
    }

    EXPECT_EQ (counter.paints, 0);

    PresetsComboBox::presetChosen (p.getPresetNames().indexOf ("Lead") + 1, &box);
    EXPECT_TRUE (pumpUntil ([&] { return counter.paints > 0; }));
    EXPECT_EQ (p.getCurrentPresetName(), "Lead");
    EXPECT_TRUE (p.waitUntilIdle());

    box.removeFromDesktop();
}

TEST_F (PresetsComboBoxTest, APressShowsTheMenuAndItsChoiceLoadsUnlessTheBoxHasGone)
{
    PresetFolderProcessor p;
    writePreset (p, "One.fx");
    writePreset (p, "Two.fx");
    writePreset (p, "Three.fx");

    auto& desktop = juce::Desktop::getInstance();

    // Opens the menu as a press does; its window, or nullptr. Used at once: under Xvfb without a
    // window manager a shown menu gets no keyboard focus and soon closes itself.
    const auto press = [&] (PresetsComboBox& box) -> juce::Component*
    {
        const auto before = desktop.getNumComponents();
        box.mouseDown (juce::MouseEvent (desktop.getMainMouseSource(), { 5.0f, 5.0f }, {}, juce::MouseInputSource::defaultPressure,
                                         0.0f, 0.0f, 0.0f, 0.0f, &box, &box, juce::Time::getCurrentTime(), { 5.0f, 5.0f },
                                         juce::Time::getCurrentTime(), 1, false));
        return desktop.getNumComponents() > before ? desktop.getComponent (desktop.getNumComponents() - 1) : nullptr;
    };

    const auto choose = [] (juce::Component& menu, int itemsDown)
    {
        for (int i = 0; i < itemsDown; ++i)
            menu.keyPressed (juce::KeyPress (juce::KeyPress::downKey));

        menu.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    };

    {
        PresetsComboBox box (&p);
        box.setBounds (100, 100, 150, 18);
        box.addToDesktop (0);
        box.setVisible (true);

        auto* menu = press (box);
        ASSERT_NE (menu, nullptr);
        EXPECT_GE (menu->getWidth(), 150) << "at least as wide as the box";
        choose (*menu, 2);
        EXPECT_TRUE (pumpUntil ([&] { return p.getCurrentPresetName() == "Three"; })) << "One, Three, Two: the second is Three";
        EXPECT_TRUE (p.waitUntilIdle());
        box.removeFromDesktop();
    }

    // A box deleted while its menu is open hears nothing of the choice.
    auto box = std::make_unique<PresetsComboBox> (&p);
    box->setBounds (100, 100, 150, 18);
    box->addToDesktop (0);
    box->setVisible (true);
    auto* menu = press (*box);
    ASSERT_NE (menu, nullptr);
    box.reset();
    choose (*menu, 1);
    tw::test::pumpFor (100);
    EXPECT_EQ (p.getCurrentPresetName(), "Three") << "One was not loaded";
    EXPECT_FALSE (p.isBusy());

    // A press lists the folders as they are now, even when nothing announced the change.
    PresetsComboBox late (&p);
    late.setBounds (100, 100, 150, 18);
    late.addToDesktop (0);
    late.setVisible (true);
    writePreset (p, "Late/Four.fx");
    EXPECT_FALSE (describe (late.menu).contains ("[Late]"));
    ASSERT_NE (press (late), nullptr);
    EXPECT_TRUE (describe (late.menu).contains ("[Late]")) << describe (late.menu);
    juce::PopupMenu::dismissAllActiveMenus();
    tw::test::pumpFor (50);
    late.removeFromDesktop();
}
