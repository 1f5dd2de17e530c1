// The automation window's list: its rows after a refresh, adding through the "+" menu, the
// delete key, choosing rows with the mouse, and the compressor's two "Auto" switches.
#include "AutomationTest.h"
#include "engine/CompressorProcessor.h"

namespace
{
    using namespace tw::test;

    class AutomationListTest : public AutomationTest {};

    struct MenuEntry
    {
        int id;
        juce::String text;
        bool header;
        juce::Colour colour;
    };

    std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
    {
        std::vector<MenuEntry> entries;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            entries.push_back ({ it.getItem().itemID, it.getItem().text, it.getItem().isSectionHeader, it.getItem().colour });

        return entries;
    }
}

TEST_F (AutomationListTest, OpeningOnAProcessorWithoutAutomatorsListsNothingAndGivesEachAStoppedOne)
{
    processor = createGroupedProcessor();
    auto& list = openPanel (*processor).list;

    EXPECT_EQ (list.getNumRows(), 0);
    EXPECT_EQ (list.getSelectedName(), "none");
    EXPECT_EQ (list.getSelectedAutomator(), nullptr);

    for (int i = 0; i < processor->getNumParams(); ++i)
    {
        ASSERT_NE (processor->getParam (i)->getAutomator(), nullptr) << i;
        EXPECT_FALSE (processor->getParam (i)->getAutomator()->isRunning()) << i;
    }

    // The hint in the middle, the add button centred above it.
    const auto w = list.getWidth(), h = list.getHeight();
    EXPECT_EQ (list.addButton.getBounds(), juce::Rectangle<int> (w / 2 - 7, h / 2 - 23, 15, 15));

    const auto withHint = renderComponent (list);

    // Once a parameter is listed, the hint goes: its letters were the pixels that change.
    list.handleAddMenuResult (1);
    const auto withoutHint = renderComponent (list);
    const juce::Rectangle<int> hintBox (5, h / 2 - 6, w - 10, 16);
    int letters = 0;

    for (int y = hintBox.getY(); y < hintBox.getBottom(); ++y)
        for (int x = hintBox.getX(); x < hintBox.getRight(); ++x)
            letters += isNear (withHint.getPixelAt (x, y), withoutHint.getPixelAt (x, y), 30) ? 0 : 1;

    EXPECT_GT (letters, 100);
    EXPECT_LT (letters, hintBox.getWidth() * 8);   // text, not a filled box
}

TEST_F (AutomationListTest, RowsFollowTheRunningAutomatorsWhenTheProcessorChanges)
{
    processor = createGroupedProcessor();
    auto& list = openPanel (*processor).list;

    // A preset starts two automators and tells its listeners.
    for (auto i : { 4, 1 })
        processor->getParam (i)->getOrCreateAutomator()->setRunning (true);

    processor->sendChangeMessage();
    settle();

    EXPECT_EQ (rowTexts (list), (std::vector<juce::String> { "Attack", "Res" }));   // in index order
    EXPECT_EQ (list.getSelectedName(), "Attack");
    EXPECT_EQ (list.getSelectedAutomator(), processor->getParam (1)->getAutomator());

    // And stops one: its row goes, the selection stays on its parameter.
    processor->getParam (4)->getAutomator()->setRunning (false);
    processor->sendChangeMessage();
    settle();
    EXPECT_EQ (rowTexts (list), (std::vector<juce::String> { "Attack" }));
    EXPECT_EQ (list.getSelectedName(), "Attack");

    // With rows, the add button sits at the right just below the last one.
    EXPECT_EQ (list.addButton.getBounds(), juce::Rectangle<int> (list.getWidth() - 19, list.getRowHeight() + 4, 15, 15));
}

TEST_F (AutomationListTest, TheAddMenuListsTheParametersByGroupInTheirHues)
{
    processor = createGroupedProcessor();
    auto& list = openPanel (*processor).list;
    const auto entries = entriesOf (list.createAddMenu());

    const std::vector<std::pair<int, juce::String>> expected {
        { 1, "Param0" }, { 0, "Envelope" }, { 2, "Attack" }, { 3, "Release" },
        { 0, "Filter" }, { 4, "Cutoff" }, { 5, "Res" }, { 6, "Width" } };

    ASSERT_EQ (entries.size(), expected.size());

    for (size_t k = 0; k < expected.size(); ++k)
    {
        EXPECT_EQ (entries[k].header, expected[k].first == 0) << k;
        EXPECT_EQ (entries[k].text, expected[k].second) << k;

        if (expected[k].first != 0)
            EXPECT_EQ (entries[k].id, expected[k].first) << k;
    }

    // Grouped items in the text colour, half saturated, turned by a tenth per group; the others
    // in the menu's own colour.
    const auto text = list.findColour (StyleSheet::textColourId).withSaturation (0.5f);
    EXPECT_EQ (entries[2].colour, text.withRotatedHue (0.1f));
    EXPECT_EQ (entries[3].colour, text.withRotatedHue (0.1f));
    EXPECT_EQ (entries[5].colour, text.withRotatedHue (0.2f));
    EXPECT_EQ (entries[0].colour, juce::Colour());
    EXPECT_EQ (entries[7].colour, juce::Colour());
}

TEST_F (AutomationListTest, AddingThroughTheMenuStartsTheAutomatorAndSelectsItsRow)
{
    processor = createGroupedProcessor();
    auto& panel = openPanel (*processor);
    auto& list = panel.list;

    // The "+" button shows the menu; dismissing it changes nothing.
    ASSERT_NE (clickAdd (list), nullptr);
    EXPECT_TRUE (juce::PopupMenu::dismissAllActiveMenus());
    settle();
    EXPECT_EQ (list.getNumRows(), 0);

    // "Attack", the second item: the first row, selected, its automator running and shown by
    // the panel.
    auto* menu = clickAdd (list);
    ASSERT_NE (menu, nullptr);
    choose (*menu, 2);
    EXPECT_TRUE (pumpUntil ([&list] { return list.getNumRows() == 1; }));
    settle();

    auto* attack = processor->getParam (1);
    EXPECT_EQ (rowTexts (list), (std::vector<juce::String> { "Attack" }));
    EXPECT_TRUE (isRunning (attack));
    EXPECT_EQ (list.getSelectedAutomator(), attack->getAutomator());
    EXPECT_EQ (panel.valueSlider.getParameter(), attack);

    // The second of the group: one more row, selected.
    menu = clickAdd (list);
    ASSERT_NE (menu, nullptr);
    choose (*menu, 3);
    EXPECT_TRUE (pumpUntil ([&list] { return list.getNumRows() == 2; }));
    settle();
    EXPECT_EQ (rowTexts (list), (std::vector<juce::String> { "Attack", "Release" }));
    EXPECT_TRUE (list.isRowSelected (1));
    EXPECT_EQ (list.getSelectedAutomator(), processor->getParam (2)->getAutomator());

    // One already listed: no new row, and its own row is selected (not the last one, which is
    // another parameter).
    list.handleAddMenuResult (2);
    settle();
    EXPECT_EQ (list.getNumRows(), 2);
    EXPECT_TRUE (list.isRowSelected (0));
    EXPECT_EQ (list.getSelectedAutomator(), attack->getAutomator());
    EXPECT_EQ (panel.valueSlider.getParameter(), attack);
}

TEST_F (AutomationListTest, TheDeleteKeyStopsTheRowsAutomator)
{
    processor = createGroupedProcessor();
    auto& panel = openPanel (*processor);
    auto& list = panel.list;
    list.handleAddMenuResult (2);
    list.handleAddMenuResult (4);
    settle();

    auto* cutoff = processor->getParam (3);
    ChangeMessageCounter parameterMessages (*cutoff);
    ASSERT_TRUE (list.isRowSelected (1));

    list.keyPressed (juce::KeyPress (juce::KeyPress::deleteKey));
    settle();

    EXPECT_FALSE (isRunning (cutoff));
    EXPECT_TRUE (isRunning (processor->getParam (1)));
    EXPECT_EQ (rowTexts (list), (std::vector<juce::String> { "Attack" }));
    EXPECT_EQ (list.getSelectedRowIndex(), -1);
    EXPECT_GT (parameterMessages.messages, 0);

    // The panel still shows the stopped automator until another row is chosen.
    EXPECT_EQ (list.getSelectedAutomator(), cutoff->getAutomator());
    EXPECT_EQ (panel.valueSlider.getParameter(), cutoff);

    // Without a selected row the key does nothing.
    list.keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey));
    settle();
    EXPECT_EQ (list.getNumRows(), 1);
}

TEST_F (AutomationListTest, AClickOnARowSelectsItsAutomatorAndTakesTheFocus)
{
    processor = createGroupedProcessor();
    auto& panel = openPanel (*processor);
    auto& list = panel.list;

    for (auto id : { 2, 5, 6 })
        list.handleAddMenuResult (id);

    settle();
    ASSERT_EQ (list.getNumRows(), 3);

    for (int row : { 1, 0, 2 })
    {
        SCOPED_TRACE (row);
        const juce::Point<int> inRow (40, row * list.getRowHeight() + list.getRowHeight() / 2);
        sendMouse (list, inRow, true);
        sendMouse (list, inRow, false);
        settle();

        auto* parameter = processor->getParam (list.getParameterIndexOfRow (row));
        EXPECT_EQ (list.getSelectedRowIndex(), row);
        EXPECT_EQ (list.getSelectedAutomator(), parameter->getAutomator());
        EXPECT_EQ (panel.valueSlider.getParameter(), parameter);
        EXPECT_TRUE (list.hasKeyboardFocus (true));
    }
}

TEST_F (AutomationListTest, AListWhoseProcessorWentEmptiesItself)
{
    auto p = createGroupedProcessor();
    AutomationList list;
    list.setSize (300, 300);
    list.setProcessor (p.get());
    list.handleAddMenuResult (3);
    ASSERT_EQ (list.getNumRows(), 1);

    p.reset();
    list.setAutomation (1, true);
    EXPECT_EQ (list.getNumRows(), 0);
    EXPECT_EQ (list.getSelectedAutomator(), nullptr);
    EXPECT_EQ (list.getSelectedName(), "none");
    EXPECT_TRUE (list.createAddMenu().getNumItems() == 0);
    renderComponent (list);
}

TEST_F (AutomationListTest, TheCompressorsTwoAutoSwitchesAreTwoRowsThatActOnTheirOwnParameter)
{
    auto compressor = std::make_unique<CompressorProcessor>();
    auto* makeup = compressor->getParam (CompressorProcessor::autoMakeupIndex);
    auto* release = compressor->getParam (CompressorProcessor::autoReleaseIndex);
    ASSERT_EQ (makeup->getName(), "Auto");
    ASSERT_EQ (release->getName(), "Auto");
    processor = std::move (compressor);

    auto& panel = openPanel (*processor);
    auto& list = panel.list;

    // The menu names them apart.
    const auto entries = entriesOf (list.createAddMenu());
    EXPECT_EQ (entries[(size_t) CompressorProcessor::autoMakeupIndex].text, "AutoMakeup");
    EXPECT_EQ (entries[(size_t) CompressorProcessor::autoReleaseIndex].text, "AutoRelease");

    // Automating the release switch moves the release switch only.
    list.handleAddMenuResult (CompressorProcessor::autoReleaseIndex + 1);
    settle();
    EXPECT_TRUE (isRunning (release));
    EXPECT_FALSE (isRunning (makeup));
    EXPECT_EQ (list.getSelectedAutomator(), release->getAutomator());
    EXPECT_EQ (panel.valueSlider.getParameter(), release);
    EXPECT_EQ (list.getSelectedName(), "AutoRelease");

    list.handleAddMenuResult (CompressorProcessor::autoMakeupIndex + 1);
    settle();
    EXPECT_EQ (rowTexts (list), (std::vector<juce::String> { "AutoRelease", "AutoMakeup" }));
    EXPECT_EQ (list.getSelectedAutomator(), makeup->getAutomator());

    // Choosing the first row goes back to the release switch; deleting it stops that one only.
    list.selectRow (0);
    settle();
    EXPECT_EQ (list.getSelectedAutomator(), release->getAutomator());
    EXPECT_EQ (panel.valueSlider.getParameter(), release);

    list.deleteKeyPressed (0);
    EXPECT_FALSE (isRunning (release));
    EXPECT_TRUE (isRunning (makeup));
    EXPECT_EQ (rowTexts (list), (std::vector<juce::String> { "AutoMakeup" }));

    // A refresh keeps them apart too.
    release->getAutomator()->setRunning (true);
    list.refreshRows();
    EXPECT_EQ (rowTexts (list), (std::vector<juce::String> { "AutoMakeup", "AutoRelease" }));
}
