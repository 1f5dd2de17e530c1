// The row of favourite presets over a real processor and real preset files: the layout, what a
// click does, the drawing, and the favourites in the processor and in its settings file.
#include <thread>
#include <gtest/gtest.h>
#include "PresetFolderFixture.h"
#include "support/AllocationCounter.h"
#include "support/Rendering.h"
#include "core/SafeFiles.h"
#include "ui/PresetQuickLaunch.h"
#include "ui/StyleSheet.h"

using tw::test::PresetFolderProcessor;
using tw::test::pumpUntil;
using tw::test::pumpUntilPolledUpdatesDelivered;
using PresetButton = PresetQuickLaunch::PresetButton;

namespace
{
    class PresetQuickLaunchTest : public tw::test::PresetFolderTest
    {
    protected:
        static juce::MouseEvent clickAt (juce::Component& c, float x, float y)
        {
            const auto now = juce::Time::getCurrentTime();
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y },
                                     juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                     juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                     &c, &c, now, { x, y }, now, 1, false);
        }

        static void click (PresetButton& b, float x)   { b.mouseDown (clickAt (b, x, (float) b.getHeight() / 2.0f)); }

        static juce::Rectangle<int> textBox (const PresetButton& b)    { return { 10, 4, b.getWidth() - 39, b.getHeight() - 8 }; }
        static juce::Rectangle<int> markBox (const PresetButton& b)    { return { b.getWidth() - 23, (b.getHeight() / 2) - 8, 15, 15 }; }

        /** The slot painted alone, and what its text looks like in the given colour. */
        static ::testing::AssertionResult showsText (PresetButton& b, const juce::String& text, juce::Colour colour, const juce::String& pictureName)
        {
            auto image = tw::test::renderComponent (b);
            tw::test::savePng (image, pictureName);
            return tw::test::showsText (image, textBox (b), text, juce::Font (14.0f), colour,
                                        b.findColour (StyleSheet::buttonColourId), juce::Justification::centredLeft);
        }

        static int inkOf (PresetButton& b, juce::Rectangle<int> area, juce::Colour colour)
        {
            return tw::test::countInk (tw::test::renderComponent (b), area, colour, 30);
        }

        /** The row on Xvfb's desktop, 720 wide, so that the pointer and repaints are real. */
        static void putOnDesktop (PresetQuickLaunch& row)
        {
            row.setBounds (100, 100, 720, 30);
            row.addToDesktop (0);
            row.setVisible (true);
            ASSERT_NE (row.getPeer(), nullptr);
        }

        /** Moves the pointer over the row. The slots' "x" follows the system's pointer (JUCE
            reads the mouse's live position), so the system's pointer moves too: Xvfb moves it
            when asked. */
        static void movePointerTo (PresetQuickLaunch& row, juce::Point<float> where)
        {
            juce::Desktop::setMousePosition (row.localPointToGlobal (where).roundToInt());
            row.getPeer()->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, where, {},
                                             juce::MouseInputSource::defaultPressure,
                                             juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
            tw::test::pumpFor (60);
        }

        static juce::File settingsFile()
        {
            return AppFolders::get().midiMapsFolder.getChildFile ("Selector Test");
        }

        /** A top-level processor that has read the settings file, as the plug-in entry makes. */
        static std::unique_ptr<PresetFolderProcessor> createTopLevel()
        {
            auto p = std::make_unique<PresetFolderProcessor>();
            p->readsSettingsFile = true;
            p->setTopLevelAndMarkLoaded();
            EXPECT_TRUE (p->waitUntilIdle());
            pumpUntilPolledUpdatesDelivered();
            return p;
        }
    };
}

//==============================================================================
TEST_F (PresetQuickLaunchTest, TheRowShowsFourToTenSlotsAcrossItsWidth)
{
    PresetFolderProcessor p;
    PresetQuickLaunch row (&p);

    struct Row
    {
        int width, shown, slotWidth;
        std::vector<int> xs;
    };

    const Row rows[] =
    {
        { 350, 4, 85, { 4, 89, 175, 260 } },
        { 720, 7, 101, { 4, 105, 207, 309, 410, 512, 614 } },
        { 1250, 10, 124, { 4, 128, 252, 376, 500, 625, 749, 873, 997, 1121 } },
        { 399, 4, 97, { 4, 101, 199, 297 } },
        { 120, 4, 28, { 4, 32, 60, 88 } },
        { 2000, 10, 199, {} },
    };

    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.width);
        row.setSize (r.width, 30);
        ASSERT_EQ (row.buttons.size(), 10);

        for (int j = 0; j < 10; ++j)
        {
            auto* b = row.buttons[j];
            EXPECT_EQ (b->isVisible(), j < r.shown) << "slot " << j;

            if (j < r.shown)
            {
                EXPECT_EQ (b->getWidth(), r.slotWidth) << "slot " << j;
                EXPECT_EQ (b->getY(), 4);
                EXPECT_EQ (b->getHeight(), 22);

                if (j < (int) r.xs.size())
                    EXPECT_EQ (b->getX(), r.xs[(size_t) j]) << "slot " << j;
            }
        }
    }

    // The row: a rounded panel with an outline in the button colour.
    row.setSize (350, 30);
    for (auto* b : row.buttons)
        b->setVisible (false);

    const auto image = tw::test::renderComponent (row);
    tw::test::savePng (image, "quick-launch-row-empty");
    EXPECT_TRUE (tw::test::pixelIs (image, 175, 15, row.findColour (StyleSheet::panelColourId), 2));
    EXPECT_TRUE (tw::test::pixelIs (image, 175, 0, row.findColour (StyleSheet::buttonColourId), 60));
    EXPECT_LT (image.getPixelAt (0, 0).getAlpha(), 40) << "rounded corners";
}

TEST_F (PresetQuickLaunchTest, ClicksSetClearAndLoadTheSlots)
{
    PresetFolderProcessor p;
    writeUsualFolder (p);
    PresetQuickLaunch row (&p);
    row.setSize (720, 30);
    auto& slot = *row.buttons[2];
    const auto w = (float) slot.getWidth();

    // Unset: " - set - " and "+".
    EXPECT_FALSE (slot.isSet());
    EXPECT_EQ (slot.getShownText(), " - set - ");
    EXPECT_TRUE (showsText (slot, " - set - ", slot.findColour (StyleSheet::accentColourId), "quick-launch-slot-unset"))
        << "no preset loaded: an unset slot is the current one";
    EXPECT_GT (inkOf (slot, markBox (slot), juce::Colours::lightgrey), 5) << "the \"+\"";

    // A click with no preset loaded stores nothing.
    click (slot, w / 2.0f);
    EXPECT_FALSE (slot.isSet());
    EXPECT_EQ (p.getFavorite (2), "");

    // A click stores the current preset's name, in the processor at once; the slot shows "x".
    load (p, "Lead");
    click (slot, w / 2.0f);
    EXPECT_EQ (slot.name, "Lead");
    EXPECT_EQ (p.getFavorite (2), "Lead");
    EXPECT_TRUE (showsText (slot, "Lead", slot.findColour (StyleSheet::accentColourId), "quick-launch-slot-current"));
    EXPECT_GT (inkOf (slot, markBox (slot), juce::Colours::lightgrey), 5) << "the \"x\"";

    // A click in the middle loads the preset; the slot stays.
    load (p, "Warm");
    click (slot, w / 2.0f);
    EXPECT_EQ (p.getCurrentPresetName(), "Lead");
    EXPECT_TRUE (p.waitUntilIdle());
    EXPECT_EQ (slot.name, "Lead");

    // 24 pixels from the right end is still the middle; 10 pixels from it clears the slot and
    // loads nothing.
    load (p, "Warm");
    click (slot, w - 26.0f);
    EXPECT_EQ (p.getCurrentPresetName(), "Lead");
    load (p, "Warm");
    click (slot, w - 10.0f);
    EXPECT_FALSE (slot.isSet());
    EXPECT_EQ (p.getFavorite (2), "");
    tw::test::pumpFor (50);
    EXPECT_EQ (p.getCurrentPresetName(), "Warm");
    EXPECT_EQ (slot.getShownText(), " - set - ");

    // A slot whose preset has gone asks the web service for it, as any load of a missing file.
    p.setFavorite (2, "Gone");
    slot.refreshName();
    click (slot, w / 2.0f);
    EXPECT_EQ (p.downloadsAsked, juce::StringArray ("Gone"));
}

TEST_F (PresetQuickLaunchTest, TheCurrentPresetsSlotIsDrawnInTheAccentColourUntilAnotherLoads)
{
    PresetFolderProcessor p;
    writeUsualFolder (p);
    p.setFavorite (0, "Lead");
    p.setFavorite (1, "Warm");
    PresetQuickLaunch row (&p);
    row.setSize (720, 30);
    auto& lead = *row.buttons[0];
    auto& warm = *row.buttons[1];
    const auto accent = lead.findColour (StyleSheet::accentColourId);
    const auto text = lead.findColour (StyleSheet::textColourId);
    ASSERT_NE (accent, text);

    // Which of the two colours the slot's text is drawn in: the other one leaves (next to) no ink.
    const auto inkRatio = [&] (PresetButton& b)
    {
        const auto image = tw::test::renderComponent (b);
        return (float) tw::test::countInk (image, textBox (b), accent, 30)
                 / (float) juce::jmax (1, tw::test::countInk (image, textBox (b), text, 30));
    };

    load (p, "Lead");
    EXPECT_TRUE (showsText (lead, "Lead", accent, "quick-launch-lead-current"));
    EXPECT_GT (inkRatio (lead), 10.0f);
    EXPECT_LT (inkRatio (warm), 0.1f);

    // Loading another preset through its slot: the slots learn of it from the processor.
    click (warm, 50.0f);
    ASSERT_TRUE (p.waitUntilIdle());
    pumpUntilPolledUpdatesDelivered();
    EXPECT_LT (inkRatio (lead), 0.1f);
    EXPECT_GT (inkRatio (warm), 10.0f);
    EXPECT_TRUE (showsText (warm, "Warm", accent, "quick-launch-warm-current"));

    // The whole row, for looking at.
    tw::test::savePng (tw::test::renderComponent (row), "quick-launch-row");
}

TEST_F (PresetQuickLaunchTest, ReportsFromOtherThreadsRepaintOnTheMessageThreadWithoutAllocating)
{
    PresetFolderProcessor p;
    auto row = std::make_unique<PresetQuickLaunch> (&p);

    if (tw::test::ScopedAllocationCounter::isAvailable())
    {
        const auto allocations = tw::test::countAllocationsWhileMessagesFlow ([&]
        {
            for (int i = 0; i < 50; ++i)
                for (auto* b : row->buttons)
                    b->audioProcessorChanged (&p, juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true));
        });

        EXPECT_EQ (allocations, 0);
    }

    // Slots deleted before the hand-over arrives are left alone.
    std::thread worker ([&] { for (auto* b : row->buttons) b->audioProcessorChanged (&p, {}); });
    worker.join();
    row.reset();
    EXPECT_TRUE (pumpUntilPolledUpdatesDelivered());
}

//==============================================================================
TEST_F (PresetQuickLaunchTest, AnEmptyFavouriteIsAnUnsetSlotAndTheRowLeavesTenFavourites)
{
    // A fresh settings file and a preset loaded: the one program's name is the preset's, but no
    // slot takes it.
    auto p = createTopLevel();
    writeUsualFolder (*p);
    load (*p, "Lead");
    ASSERT_EQ (p->getProgramName (0), "Lead");

    {
        PresetQuickLaunch row (p.get());
        row.setSize (720, 30);

        for (auto* b : row.buttons)
            EXPECT_FALSE (b->isSet()) << b->slot;

        EXPECT_TRUE (showsText (*row.buttons[0], " - set - ", row.buttons[0]->findColour (StyleSheet::textColourId),
                                "quick-launch-fresh-settings"));
    }

    // A processor with only three favourites.
    PresetFolderProcessor three;
    three.setFavouritesList ({ "Lead", "", "Warm" });

    {
        PresetQuickLaunch row (&three);
        EXPECT_EQ (row.buttons[0]->name, "Lead");
        EXPECT_EQ (row.buttons[1]->name, "");
        EXPECT_EQ (row.buttons[2]->name, "Warm");

        for (int i = 3; i < 10; ++i)
            EXPECT_FALSE (row.buttons[i]->isSet()) << i;

        EXPECT_EQ (three.favouritesList().size(), 3) << "reading changes nothing";
    }

    EXPECT_EQ (three.favouritesList(), juce::StringArray ({ "Lead", "", "Warm", "", "", "", "", "", "", "" }));

    // A favourite that changes elsewhere while a row is open (the settings arriving after the
    // editor opened, a second editor) is not put back to what the row saw when it opened.
    // The slot follows: a click loads that favourite rather than storing the current name over it.
    {
        PresetQuickLaunch row (&three);
        row.setSize (720, 30);
        three.setFavorite (6, "Bright");
        three.setCurrentName ("Lead");
        EXPECT_TRUE (showsText (*row.buttons[6], "Bright", row.buttons[6]->findColour (StyleSheet::textColourId), "quick-launch-followed"));
        click (*row.buttons[6], 30.0f);
        EXPECT_EQ (three.getCurrentPresetName(), "Bright");
        EXPECT_TRUE (three.waitUntilIdle());
    }

    EXPECT_EQ (three.getFavorite (6), "Bright");
}

TEST_F (PresetQuickLaunchTest, ASlotSetInTheEditorIsSavedSoonAndReadByTheNextInstance)
{
    auto first = createTopLevel();
    writeUsualFolder (*first);
    load (*first, "Lead");

    {
        PresetQuickLaunch row (first.get());
        row.setSize (720, 30);
        click (*row.buttons[4], 30.0f);
        EXPECT_EQ (first->getFavorite (4), "Lead") << "in the processor at once";

        // The settings file has it soon, while the editor and the processor are still open: a
        // host that crashes now loses nothing.
        EXPECT_TRUE (pumpUntil ([] { return readValueTreeFile (settingsFile())["favorite4"].toString() == "Lead"; }));
    }

    // A second instance (another insert, or the next session) reads it.
    auto second = createTopLevel();
    EXPECT_EQ (second->getFavorite (4), "Lead");

    PresetQuickLaunch row (second.get());
    EXPECT_EQ (row.buttons[4]->name, "Lead");

    // Clearing it reaches the file the same way.
    row.setSize (720, 30);
    click (*row.buttons[4], (float) row.buttons[4]->getWidth() - 10.0f);
    EXPECT_TRUE (pumpUntil ([] { return readValueTreeFile (settingsFile()).hasProperty ("favorite4")
                                         && readValueTreeFile (settingsFile())["favorite4"].toString().isEmpty(); }));
}

TEST_F (PresetQuickLaunchTest, HoverBrightensASlotAndTheXTurnsRedUnderThePointer)
{
    PresetFolderProcessor p;
    writeUsualFolder (p);
    p.setFavorite (0, "Lead");
    PresetQuickLaunch row (&p);
    putOnDesktop (row);

    auto& set = *row.buttons[0];
    auto& unset = *row.buttons[1];
    const auto base = set.findColour (StyleSheet::buttonColourId);
    const auto brighter = [] (juce::Colour c, float factor) { return c.withBrightness (juce::jmin (1.0f, c.getBrightness() * factor)); };

    // Under the text's lowest line: the slot's fill alone.
    const auto fillOf = [] (PresetButton& b) { return tw::test::renderComponent (b).getPixelAt (b.getWidth() / 2, b.getHeight() - 3); };
    const auto redInk = [&] { return inkOf (set, markBox (set), juce::Colours::darkred); };
    const auto greyInk = [&] { return inkOf (set, markBox (set), juce::Colours::lightgrey); };

    movePointerTo (row, { 300.0f, 200.0f });
    EXPECT_TRUE (tw::test::isNear (fillOf (set), base, 2)) << fillOf (set).toDisplayString (true);
    EXPECT_TRUE (tw::test::isNear (fillOf (unset), base, 2));
    EXPECT_EQ (redInk(), 0);
    EXPECT_GT (greyInk(), 5);

    // Over the set slot's middle: brighter by 1.5, then 1.2 for a set slot; the "x" stays grey.
    movePointerTo (row, { 4.0f + 40.0f, 15.0f });
    EXPECT_TRUE (set.isMouseOverOrDragging (true));
    EXPECT_TRUE (tw::test::isNear (fillOf (set), brighter (brighter (base, 1.5f), 1.2f), 3)) << fillOf (set).toDisplayString (true);
    EXPECT_EQ (redInk(), 0);
    EXPECT_GT (greyInk(), 5);

    // Over its "x": dark red.
    movePointerTo (row, { 4.0f + (float) set.getWidth() - 12.0f, 15.0f });
    EXPECT_GT (redInk(), 5);
    EXPECT_EQ (greyInk(), 0);

    // Over the unset slot: brighter by 1.5 only.
    movePointerTo (row, { (float) unset.getX() + 40.0f, 15.0f });
    EXPECT_TRUE (tw::test::isNear (fillOf (unset), brighter (base, 1.5f), 3)) << fillOf (unset).toDisplayString (true);
    EXPECT_TRUE (tw::test::isNear (fillOf (set), base, 2));
    EXPECT_EQ (redInk(), 0);

    row.removeFromDesktop();
}

TEST_F (PresetQuickLaunchTest, AReportFromAnotherThreadAndThePointerAtTheXRepaintTheSlot)
{
    PresetFolderProcessor p;
    p.setFavorite (0, "Lead");
    PresetQuickLaunch row (&p);
    putOnDesktop (row);

    auto& slot = *row.buttons[0];
    tw::test::PaintCounter counter (slot);
    ASSERT_TRUE (pumpUntil ([&] { return counter.paints > 0; }));
    movePointerTo (row, { 20.0f, 15.0f });

    const auto paintsAfter = [&] (const std::function<void()>& action)
    {
        counter.paints = 0;
        action();
        tw::test::pumpFor (60);
        return counter.paints;
    };

    EXPECT_EQ (paintsAfter ([] {}), 0) << "nothing repaints it by itself";

    EXPECT_GT (paintsAfter ([&]
    {
        std::thread worker ([&] { slot.audioProcessorChanged (&p, juce::AudioProcessorListener::ChangeDetails().withProgramChanged (true)); });
        worker.join();
        pumpUntilPolledUpdatesDelivered();
    }), 0) << "a report from another thread";

    EXPECT_EQ (paintsAfter ([&] { movePointerTo (row, { 40.0f, 15.0f }); }), 0) << "a move inside the name";
    EXPECT_GT (paintsAfter ([&] { movePointerTo (row, { (float) slot.getRight() - 10.0f, 15.0f }); }), 0) << "into the x zone";
    EXPECT_EQ (paintsAfter ([&] { movePointerTo (row, { (float) slot.getRight() - 8.0f, 15.0f }); }), 0) << "inside it";
    EXPECT_GT (paintsAfter ([&] { movePointerTo (row, { 40.0f, 15.0f }); }), 0) << "out of it";

    row.removeFromDesktop();
}
