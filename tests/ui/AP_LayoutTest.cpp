/*
 * Builds the layout that holds the top bar and a processor's panel, and checks where things lie,
 * how they are painted, and what each button and menu choice starts. Most tests make the layout
 * alone; those that need the editor's own window or button open a full one. Clicks and some menu
 * results arrive through the message loop, so tests pump it before they look. Windows opened from
 * the bar belong to the processor, not the layout, so tests that open them drop the layout first,
 * then the processor, and pump once more.
 */
#include "support/EditorFixture.h"
#include "compressor_ui/AutomationControl.h"
#include "PresetFolderFixture.h"
#include "support/Rendering.h"
#include "ui/AP_Layout.h"
#include "ui/ColorShifter.h"
#include "ui/CustomMenuItem.h"
#include "ui/NotificationScreen.h"
#include "ui/PresetQuickLaunch.h"
#include "ui/PresetsComboBox.h"
#include "ui/TW_Button.h"
#include "framework/Preset_Scanner.h"

namespace
{
    using tw::test::PanelProcessor;
    using tw::test::TestPanel;

    class AP_LayoutTest : public tw::test::EditorTest
    {
    protected:
        // The layout keeps working with the processor it is given, so the processor has to outlive
        // it: tests declare it first or reset the layout before it.
        std::unique_ptr<AP_Layout> makeLayout (PanelProcessor& p)
        {
            return std::make_unique<AP_Layout> (new TestPanel(), &p);
        }

        /** Clicks a button as the user would and waits until its click went through. */
        static void clickAndWait (juce::Button& button)
        {
            // triggerClick only posts the click, so without pumping the button's action would not
            // have run when this returns.
            button.triggerClick();
            tw::test::pumpFor (50);
        }
    };

    /** The alpha of what paintOverChildren draws over the point, less the final gradient's: the
        veil alone, measured from two paints onto transparent images. */
    float veilAlphaAt (AP_Layout& layout, juce::Point<int> point, PanelProcessor& p, bool enabled, bool live)
    {
        // Paints the layer over the children with the processor on or off and returns the alpha at
        // the point. It leaves the parameters as last set, so a caller can't count on their
        // earlier values.
        const auto alphaWith = [&] (bool on)
        {
            p.enableParam.setValue (on ? 1.0f : 0.0f);
            const auto image = tw::test::renderWith (layout.getWidth(), layout.getHeight(),
                                                     [&] (juce::Graphics& g) { layout.paintOverChildren (g); });
            return image.getPixelAt (point.x, point.y).getFloatAlpha();
        };

        p.liveParam.setValue (live ? 1.0f : 0.0f);
        // With the processor on there is no veil, so this paint measures the gradient alone. For a
        // gradient of 0.2 under a veil of 0.75 the second paint covers 0.75 + 0.25 * 0.2 = 0.8,
        // and (0.8 - 0.2) / (1 - 0.2) gives back 0.75. The gradient must not be fully opaque at
        // the point, or the division would be by zero.
        const auto gradientAlone = alphaWith (true);
        const auto withVeil = alphaWith (enabled);

        // The gradient over a veil of alpha a covers a + (1 - a) g.
        return (withVeil - gradientAlone) / (1.0f - gradientAlone);
    }

    struct MenuEntry
    {
        // The text is what the entry shows, taken from its custom component if it has one; the
        // title is the text held by the menu item itself, and the two can differ, as with "My
        // Account" and "Account".
        int id;
        juce::String text, title;
    };

    // Lists one level of a menu in order and doesn't descend into submenus; the caller passes a
    // submenu to get its entries.
    std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
    {
        std::vector<MenuEntry> entries;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            auto* custom = dynamic_cast<CustomMenuItem*> (item.customComponent.get());
            entries.push_back ({ item.itemID, custom != nullptr ? custom->getText() : item.text, item.text });
        }

        return entries;
    }
}

//==============================================================================
TEST_F (AP_LayoutTest, TheBarAndThePanelFollowTheBoundsTable)
{
    PanelProcessor p;
    auto layout = makeLayout (p);

    // The panel's 600 by 500 gains 4 on either side, 26 above for the bar and 8 below: 4 + 600 + 4
    // = 608 and 26 + 500 + 8 = 534.
    EXPECT_EQ (layout->getBounds(), juce::Rectangle<int> (0, 0, 608, 534));

    // The left group is laid out from the left edge and the right group from the right edge. The
    // menu button starts at 608 - 4 - 18 = 586, and the CPU meter, 50 wide with a gap of 4, at 586
    // - 4 - 50 = 532.
    const struct { juce::Component* component; juce::Rectangle<int> bounds; } rows[] =
    {
        { layout->enableButton.get(),  { 4, 4, 18, 18 } },
        { layout->liveButton.get(),    { 22, 4, 18, 18 } },
        { &layout->previousButton,     { 44, 4, 18, 18 } },
        { layout->presetsBox.get(),    { 62, 4, 100, 18 } },
        { &layout->nextButton,         { 162, 4, 18, 18 } },
        { &layout->saveButton,         { 184, 4, 18, 18 } },
        { &layout->browseButton,       { 202, 4, 18, 18 } },
        { &layout->favouritesButton,   { 220, 4, 18, 18 } },
        { &layout->menuButton,         { 586, 4, 18, 18 } },
        { layout->cpuMonitor.get(),    { 532, 4, 50, 18 } },
        { layout->getContent(),        { 4, 26, 600, 500 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.component->getName() + " " + row.component->getTitle());
        EXPECT_EQ (row.component->getBounds(), row.bounds);
        EXPECT_TRUE (row.component->isVisible());
    }

    EXPECT_FALSE (layout->metronome->isVisible());
    EXPECT_FALSE (layout->quickLaunch->isVisible());
    EXPECT_FALSE (layout->notificationScreen->isVisible());
    // The debug button isn't merely hidden: it has no parent until the debug entry of the menu is
    // chosen.
    EXPECT_EQ (layout->debugButton.getParentComponent(), nullptr);
    EXPECT_EQ (layout->nextButton.getTooltip(), "Next Preset");
    EXPECT_EQ (layout->previousButton.getTooltip(), "Previous Preset");
    EXPECT_EQ (layout->browseButton.getTooltip(), "Browse presets");
    EXPECT_EQ (layout->enableButton->getMidiParam(), &p.enableParam);
    EXPECT_EQ (layout->liveButton->getMidiParam(), &p.liveParam);
}

// Saving needs an account: the save button says so while nobody is logged in, before its panel
// opens, and follows a login or a logout at once.
TEST_F (AP_LayoutTest, TheSaveButtonsTooltipSaysWhenSavingNeedsALogin)
{
    PanelProcessor p;
    auto layout = makeLayout (p);

    // What a hover shows: the tip a tooltip window asks the button for, as it shows.
    auto& tips = static_cast<juce::TooltipClient&> (layout->saveButton);

    // Nothing pumps the message loop between a change of the user data and the question, so the
    // tip has to be right at once. A user counts as logged in once the data has an id.
    shared->clearUserData();
    EXPECT_EQ (tips.getTooltip(), "Log in to save presets");

    shared->userData.setProperty ("id", 42, nullptr);
    EXPECT_EQ (tips.getTooltip(), "Save preset");

    shared->clearUserData();
    EXPECT_EQ (tips.getTooltip(), "Log in to save presets");
}

TEST_F (AP_LayoutTest, TheBarsControlsKeepPicturesThatFollowTheScheme)
{
    PanelProcessor p;
    auto layout = makeLayout (p);
    const juce::Rectangle<int> bar (0, 0, layout->getWidth(), AP_Layout::barBottom);

    // Returns the largest difference in any of red, green and blue over the bar's pixels, leaving
    // alpha out. Both images must be at least as wide as the bar.
    const auto largestDifference = [&] (const juce::Image& a, const juce::Image& b)
    {
        auto largest = 0;

        for (int y = bar.getY(); y < bar.getBottom(); ++y)
            for (int x = bar.getX(); x < bar.getRight(); ++x)
            {
                const auto c = a.getPixelAt (x, y), d = b.getPixelAt (x, y);
                largest = juce::jmax (largest, std::abs (c.getRed() - d.getRed()), std::abs (c.getGreen() - d.getGreen()),
                                      std::abs (c.getBlue() - d.getBlue()));
            }

        return largest;
    };

    // The first paint fills the cached pictures under the old scheme; without it the later
    // comparison could not reveal a stale one.
    const auto before = tw::test::renderComponent (*layout);
    EXPECT_NE (layout->enableButton->getCachedComponentImage(), nullptr);
    EXPECT_NE (layout->presetsBox->getCachedComponentImage(), nullptr);

    // A new scheme: the bar's pictures are drawn anew, as a layout made for the scheme draws them.
    look->setColourScheme (juce::Colour (0xff2e8b57), 0.3f, 0.1f);
    const auto after = tw::test::renderComponent (*layout);
    auto fresh = makeLayout (p);
    const auto expected = tw::test::renderComponent (*fresh);

    // The first check proves that the new scheme visibly changes the bar, so the second can't pass
    // by accident. A difference of 1 is left for rounding.
    EXPECT_GT (largestDifference (before, expected), 20);
    EXPECT_LE (largestDifference (after, expected), 1);
}

TEST_F (AP_LayoutTest, TheStarShowsTheQuickLaunchRowAndMovesThePanelDown)
{
    PanelProcessor p;
    auto layout = makeLayout (p);

    clickAndWait (layout->favouritesButton);
    EXPECT_TRUE (layout->quickLaunch->isVisible());
    // The row takes 35 pixels from y = 25 and the panel moves from 26 to 64. Those 38 pixels are
    // also what the layout gains: 534 + 38 = 572.
    EXPECT_EQ (layout->quickLaunch->getBounds(), juce::Rectangle<int> (4, 25, 600, 35));
    EXPECT_EQ (layout->getContent()->getY(), 64);
    EXPECT_EQ (layout->getBounds(), juce::Rectangle<int> (0, 0, 608, 572));

    clickAndWait (layout->favouritesButton);
    EXPECT_FALSE (layout->quickLaunch->isVisible());
    EXPECT_EQ (layout->getContent()->getY(), 26);
    EXPECT_EQ (layout->getBounds(), juce::Rectangle<int> (0, 0, 608, 534));
}

TEST_F (AP_LayoutTest, APanelThatChangesItsSizeResizesTheLayout)
{
    PanelProcessor p;
    auto layout = makeLayout (p);

    // The margins stay as they were: 400 + 8 = 408 and 300 + 34 = 334. The menu button keeps to
    // the right edge, its 18 pixels and a margin of 4 making the 22.
    layout->getContent()->setSize (400, 300);
    EXPECT_EQ (layout->getBounds(), juce::Rectangle<int> (0, 0, 408, 334));
    EXPECT_EQ (layout->menuButton.getX(), 408 - 22);
}

TEST_F (AP_LayoutTest, ThePanelIsVeiledWhileTheProcessorIsOff)
{
    PanelProcessor p;
    auto layout = makeLayout (p);

    // Live mode only thins the veil, from 0.75 to 0.35, while the processor is off; once it is on,
    // the mode makes no difference.
    const struct { bool enabled, live; float alpha; } rows[] =
    {
        { false, false, 0.75f },
        { false, true,  0.35f },
        { true,  false, 0.0f },
        { true,  true,  0.0f },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.enabled ? "on" : "off") + (row.live ? ", live" : ""));

        // The points lie near the panel's top, bottom left and right edge, so a veil that covered
        // only part of the panel would be noticed.
        for (const auto point : { juce::Point<int> (300, 30), juce::Point<int> (20, 500), juce::Point<int> (600, 300) })
            EXPECT_NEAR (veilAlphaAt (*layout, point, p, row.enabled, row.live), row.alpha, 0.02f);

        // The bar stays clear.
        EXPECT_NEAR (veilAlphaAt (*layout, { 300, 10 }, p, row.enabled, row.live), 0.0f, 0.02f);
    }
}

TEST_F (AP_LayoutTest, EveryoneSeesFourEntriesAndTheMakersAccountsTheAdminMenu)
{
    PanelProcessor p;
    auto layout = makeLayout (p);

    // Each entry is its id, the text drawn by its custom component and the menu item's own text.
    // The id is what menuItemChosen receives, so renumbering an entry changes what it starts.
    const std::vector<std::tuple<int, juce::String, juce::String>> expected
    {
        { 1, "My Account", "Account" }, { 3, "Change Colors", "Change Colors" },
        { 4, "Automation", "Automation" }, { 5, "Get Updates", "Get Updates" }
    };

    for (const auto* email : { "", "ada@example.test", adminEmail })
    {
        SCOPED_TRACE (email);
        // The menu is built for whoever is logged in at that moment, so the address has to be set
        // before the menu is made.
        setUserEmail (email);
        const auto menu = layout->createMainMenu();

        std::vector<std::tuple<int, juce::String, juce::String>> topLevel;
        // Points into the menu made above and is valid only as long as that menu lives, here until
        // the end of this pass.
        const juce::PopupMenu* admin = nullptr;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();

            // The only submenu expected is the admin one, so it is checked here and kept out of
            // the list of top-level entries.
            if (item.subMenu != nullptr)
            {
                EXPECT_EQ (item.text, "Admin");
                EXPECT_TRUE (item.isEnabled);
                EXPECT_TRUE (item.image != nullptr);
                admin = item.subMenu.get();
                continue;
            }

            auto* custom = dynamic_cast<CustomMenuItem*> (item.customComponent.get());
            ASSERT_NE (custom, nullptr);
            topLevel.emplace_back (item.itemID, custom->getText(), item.text);
        }

        EXPECT_EQ (topLevel, expected);
        // The submenu must appear for the maker's account and be absent for both an empty and an
        // ordinary address.
        EXPECT_EQ (admin != nullptr, juce::String (email) == adminEmail);

        if (admin != nullptr)
        {
            const std::vector<std::pair<int, juce::String>> expectedAdmin
            {
                { 6, "Show Debug" }, { 7, "Refresh Current Preset" }, { 8, "Refresh All Presets" },
                { 9, "Download All Pack Presets" }, { 10, "Export Current" }, { 11, "Export All Packs" }
            };

            std::vector<std::pair<int, juce::String>> adminEntries;

            for (const auto& entry : entriesOf (*admin))
                adminEntries.emplace_back (entry.id, entry.text);

            EXPECT_EQ (adminEntries, expectedAdmin);

            // Each entry's colour is the one before it turned 0.02 further round the hue circle.
            auto colour = layout->findColour (StyleSheet::textColourId);

            // The turn adds up from entry to entry: the first has the plain text colour and the
            // sixth is 5 * 0.02 = 0.1 of the circle away from it.
            for (juce::PopupMenu::MenuItemIterator it (*admin); it.next();)
            {
                SCOPED_TRACE (it.getItem().text);
                EXPECT_EQ (it.getItem().colour, colour);
                EXPECT_TRUE (it.getItem().isEnabled);
                EXPECT_FALSE (it.getItem().isTicked);
                colour = colour.withRotatedHue (0.02f);
            }
        }
    }
}

TEST_F (AP_LayoutTest, AnAdministratorsJobChoiceStartsThatJobOnTheProcessor)
{
    const juce::TemporaryFile desktop;
    ASSERT_TRUE (desktop.getFile().createDirectory());
    // Sends the scanner's desktop folder to a temporary one, so a job started here doesn't write
    // to the real desktop. The setting outlives the layout and the processor and is taken back at
    // the end.
    Preset_Scanner::setDesktopFolderForTesting (desktop.getFile());

    auto p = std::make_unique<PanelProcessor>();
    auto layout = makeLayout (*p);

    // The job takes the preset list on the message thread, so it is still running here.
    AP_Layout::menuItemChosen (Preset_Scanner::firstMenuItemId + Preset_Scanner::refreshAllPresetsMode, layout.get());
    EXPECT_TRUE (p->isContentJobRunning());

    EXPECT_TRUE (tw::test::pumpUntil ([&] { return ! p->isContentJobRunning(); }));

    // Ids beyond the jobs start nothing.
    AP_Layout::menuItemChosen (Preset_Scanner::firstMenuItemId + Preset_Scanner::numModes, layout.get());
    // The id chosen is the first one past the last mode, so this tests the upper edge of the
    // range.
    EXPECT_FALSE (p->isContentJobRunning());

    // The layout goes before the processor it uses, and both go before the folder is set back, so
    // neither is still alive when the real desktop applies again.
    layout.reset();
    p.reset();
    Preset_Scanner::setDesktopFolderForTesting ({});
}

TEST_F (AP_LayoutTest, TheMenuButtonShowsTheMenuAndAChoiceReachesTheLayout)
{
    auto p = std::make_unique<PanelProcessor>();
    tw::test::OpenEditor editor (*p);
    editor->addToDesktop (0);
    editor->setVisible (true);

    auto& layout = editor->layout;

    // The menu is up when the click returns. It is used at once: under Xvfb without a window
    // manager a menu never gets the keyboard focus and soon closes itself.
    auto& desktop = juce::Desktop::getInstance();
    const auto before = desktop.getNumComponents();
    // Calls the handler directly instead of triggering a click, so the menu is open on return and
    // no message loop runs in between that could let it close.
    layout.buttonClicked (&layout.menuButton);
    ASSERT_EQ (desktop.getNumComponents(), before + 1);
    // The newest window is the last on the desktop; the count checked above shows that it is the
    // menu.
    auto* menuWindow = desktop.getComponent (desktop.getNumComponents() - 1);

    // "Automation" is the third entry.
    for (int i = 0; i < 3; ++i)
        menuWindow->keyPressed (juce::KeyPress (juce::KeyPress::downKey));

    menuWindow->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    // The choice reaches the layout only after the menu has closed, through the message loop, so
    // the window has to be waited for.
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return findWindow ("Automation", *p) != nullptr; }));

    // The window belongs to the processor and closes with it, after the editor.
    editor.close();
    p.reset();
    tw::test::pumpFor (20);
}

TEST_F (AP_LayoutTest, EveryMenuChoiceAndBarButtonOpensItsWindowOwnedByTheProcessor)
{
    auto p = std::make_unique<PanelProcessor>();
    auto layout = makeLayout (*p);
    layout->addToDesktop (0);
    layout->setVisible (true);

    // Menu choices are called directly and their windows are looked up at once, whereas the two
    // buttons need the message loop. An empty size means that the row's content size is not
    // checked.
    const struct { std::function<void()> action; const char* title; juce::Rectangle<int> contentSize; } rows[] =
    {
        { [&] { AP_Layout::menuItemChosen (1, layout.get()); }, "My Account",                 { 640, 422 } },
        { [&] { AP_Layout::menuItemChosen (4, layout.get()); }, "Automation",                 { 620, 320 } },
        { [&] { AP_Layout::menuItemChosen (5, layout.get()); }, "Thornwell Software Plugins", {} },
        { [&] { clickAndWait (layout->saveButton); },           "Save Preset",                { 300, 420 } },
        { [&] { clickAndWait (layout->browseButton); },         "Test Processor Presets",     { 450, 700 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.title);
        row.action();

        auto* window = findWindow (row.title, *p);
        // Stops the test here, because the lines after it use the window and its content.
        ASSERT_NE (window, nullptr);
        ASSERT_NE (window->getContent(), nullptr);

        if (! row.contentSize.isEmpty())
        {
            EXPECT_EQ (window->getContent()->getLocalBounds(), row.contentSize);
        }
    }

    // The automation panel is bound to the processor and drawn on the window's background.
    auto* automation = dynamic_cast<AutomationControl*> (findWindow ("Automation", *p)->getContent());
    ASSERT_NE (automation, nullptr);
    EXPECT_EQ (automation->processor.get(), p.get());
    EXPECT_EQ (automation->list.getProcessor(), p.get());
    EXPECT_FALSE (automation->drawsBackground);

    // Dismissing the menu does nothing.
    const auto windows = juce::Desktop::getInstance().getNumComponents();
    // The counts are taken with the windows from the rows still open, so only something added by
    // the dismissals would change them.
    const auto children = layout->getNumChildComponents();
    AP_Layout::menuItemChosen (0, layout.get());
    // With an id of 0 the layout may be null, so the id has to be dealt with before the layout is
    // used.
    AP_Layout::menuItemChosen (0, nullptr);
    // Gives anything the dismissals might have posted time to show up before the counts are
    // compared.
    tw::test::pumpFor (20);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windows);
    EXPECT_EQ (layout->getNumChildComponents(), children);

    // Every window dies with its processor.
    layout.reset();
    p.reset();
    tw::test::pumpFor (20);
}

TEST_F (AP_LayoutTest, ChangeColorsOpensTheColourEditorAtTheTopCentreWithTheFocus)
{
    PanelProcessor p;
    auto layout = makeLayout (p);
    layout->addToDesktop (0);
    layout->setVisible (true);

    AP_Layout::menuItemChosen (3, layout.get());

    // A SafePointer turns null if the component is deleted, so the wait below can tell a colour
    // editor that closed itself while messages ran from one that is still there.
    juce::Component::SafePointer<ColorShifter> shifter;

    for (auto* child : layout->getChildren())
        if (auto* s = dynamic_cast<ColorShifter*> (child))
            shifter = s;

    ASSERT_NE (shifter, nullptr);
    // It is 150 wide and centred: 304 - 75 = 229 is its left edge, and its top touches the
    // layout's.
    EXPECT_EQ (shifter->getBounds(), juce::Rectangle<int> (608 / 2 - 75, 0, 150, 150));
    EXPECT_TRUE (shifter->isVisible());
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return shifter != nullptr && shifter->hasKeyboardFocus (true); }));

    // Deleting a child component also takes it out of its parent, so the layout is left without a
    // stale child. If the editor had already gone, this would delete a null pointer, which does
    // nothing.
    delete shifter.getComponent();
}

TEST_F (AP_LayoutTest, ShowDebugShowsTheDebugButtonLeftOfTheCpuMeterAndTheEditorsOpenGLButton)
{
    PanelProcessor p;
    tw::test::OpenEditor editor (p);
    auto& layout = editor->layout;

    EXPECT_FALSE (editor->openGLButton.isVisible());
    AP_Layout::menuItemChosen (6, &layout);

    // The base processor has no debug view: no window, only the switch.
    EXPECT_TRUE (shared->debug);
    EXPECT_EQ (findWindow ("DEBUG", p), nullptr);
    EXPECT_EQ (layout.debugButton.getParentComponent(), &layout);
    EXPECT_TRUE (layout.debugButton.isVisible());
    // The button ends where the meter begins: 532 - 35 = 497.
    EXPECT_EQ (layout.debugButton.getBounds(), juce::Rectangle<int> (layout.cpuMonitor->getX() - 35, 4, 35, 18));

    // The editor shows its button at its next layout.
    EXPECT_FALSE (editor->openGLButton.isVisible());
    // Choosing the entry doesn't lay the editor out again, so a change of size is needed before
    // its button appears. The new size is 1.5 times the natural one and keeps the proportion.
    editor->setSize (912, 801);
    EXPECT_TRUE (editor->openGLButton.isVisible());
    EXPECT_EQ (editor->openGLButton.getBounds(), juce::Rectangle<int> (912 / 2 - 50, 30, 60, 20));
}

TEST_F (AP_LayoutTest, ADebugViewOfTheProcessorOpensInItsWindow)
{
    struct DebugProcessor : public PanelProcessor
    {
        // Supplies the view that the base processor lacks, so the same menu choice that only flips
        // the switch in the test above now opens a window as well.
        juce::Component* createDebugUI() override
        {
            PanelProcessor::createDebugUI();
            auto* view = new juce::Component ("debug view");
            view->setSize (200, 100);
            return view;
        }
    };

    auto p = std::make_unique<DebugProcessor>();
    auto layout = std::make_unique<AP_Layout> (new TestPanel(), p.get());

    AP_Layout::menuItemChosen (6, layout.get());

    auto* window = findWindow ("DEBUG", *p);
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getContent()->getName(), "debug view");
    EXPECT_TRUE (layout->debugButton.isVisible());

    // The debug window belongs to the processor, so dropping the processor closes it; the pump
    // lets what is left of the closing run before the test ends.
    layout.reset();
    p.reset();
    tw::test::pumpFor (20);
}

class AP_LayoutPresetsTest : public tw::test::PresetFolderTest {};

TEST_F (AP_LayoutPresetsTest, TheArrowsStepThroughThePresets)
{
    tw::test::PresetFolderProcessor p;
    writeUsualFolder (p);
    // Starts in the middle of the list so that there are presets to step to on both sides.
    load (p, "Bright");

    AP_Layout layout (new TestPanel(), &p);

    // The list runs Alpha, Bright, Lead, Loose A. From Bright, two steps forward reach Loose A,
    // and three steps back pass Lead and Bright to end at Alpha. The walk never goes past either
    // end.
    const struct { juce::Button* button; const char* expected; } steps[] =
    {
        { &layout.nextButton, "Lead" }, { &layout.nextButton, "Loose A" },
        { &layout.previousButton, "Lead" }, { &layout.previousButton, "Bright" }, { &layout.previousButton, "Alpha" },
    };

    for (const auto& step : steps)
    {
        step.button->triggerClick();
        ASSERT_TRUE (tw::test::pumpUntil ([&] { return p.getCurrentPresetName() == step.expected; })) << step.expected;
        // The name can change before the processor has finished its work, so the next click waits
        // until it is idle.
        ASSERT_TRUE (p.waitUntilIdle());
    }
}
