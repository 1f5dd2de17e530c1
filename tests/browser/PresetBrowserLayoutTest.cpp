#include <gtest/gtest.h>
#include "ResultsViewTest.h"
#include "browser/LibraryManager.h"
#include "browser/PresetBrowserLayout.h"
#include "browser/PurchaseConfirmation.h"
#include "support/EditorFixture.h"
#include "support/MessageWindows.h"
#include "support/XStacking.h"
#include "support/TestProcessor.h"
#include "ui/AP_Layout.h"
#include "ui/DisplayWindow.h"
#include "ui/SettingsWindow.h"
#include "web/ServiceLinks.h"

using tw::test::pumpFor;
using tw::test::pumpUntil;
using tw::test::valueSent;

namespace
{
    /** The browser window as the top bar opens it, over the web double and the settled content
        library (whose client carries the current search). */
    class PresetBrowserLayoutTest : public tw::test::TopBarWindowTest
    {
    protected:
        /** Presses the top bar's browse button and returns the window's content. */
        PresetBrowserLayout* openBrowser()
        {
            topBar->browseButton.triggerClick();
            return waitForWindowContent<PresetBrowserLayout> ("Compressor Presets");
        }

        /** Focuses a result in the panel's table and waits for the window's timer to take it. */
        static void focus (PresetBrowserLayout& browser, const juce::ValueTree& row)
        {
            browser.searchLayout.table.setFocusedItem (row, false);
            ASSERT_TRUE (pumpUntil ([&] { return browser.preset == browser.getFocusedResult()
                                                   && browser.preset.isEquivalentTo (row); }));
        }

    };

    /** The browser's tests with a window manager on the display, started before any window is,
        where one is installed: a desktop's stacking and focus rules are what hid the purchase's
        question behind the browser. */
    class WindowsOverTheBrowserTest : public PresetBrowserLayoutTest
    {
    protected:
        void SetUp() override
        {
            if (tw::test::ScopedWindowManager::findProgram().isEmpty())
                std::cout << "[   NOTE   ] no window manager (openbox) installed: the stacking is checked on the bare display\n";
            else
                windowManager = std::make_unique<tw::test::ScopedWindowManager>();

            PresetBrowserLayoutTest::SetUp();
        }

        void TearDown() override
        {
            PresetBrowserLayoutTest::TearDown();
            windowManager.reset();
        }

        /** Until window is the front-most window over its whole area and, with focus, holds the
            X input focus. */
        static bool comesUpInFront (const juce::Component& window, bool focus)
        {
            return pumpUntil ([&] { return tw::test::XStacking::isFrontMost (window)
                                             && (! focus || tw::test::XStacking::hasInputFocus (window)); }, 10000);
        }

        std::unique_ptr<tw::test::ScopedWindowManager> windowManager;
    };

    juce::ValueTree makeItem (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        juce::ValueTree item ("preset");

        for (const auto& [name, value] : properties)
            item.setProperty (name, value, nullptr);

        return item;
    }
}

TEST_F (PresetBrowserLayoutTest, TheBrowseButtonOpensTheWindowWithThePanelAndTheDetailsAndLoadHidden)
{
    auto* browser = openBrowser();
    ASSERT_NE (browser, nullptr);

    EXPECT_EQ (browser->getLocalBounds(), juce::Rectangle<int> (0, 0, 450, 700));
    EXPECT_EQ (browser->searchLayout.getBounds(), juce::Rectangle<int> (4, 30, 442, 666));
    EXPECT_EQ (browser->searchLayout.plugin.get(), processor.get());
    EXPECT_FALSE (browser->propertiesBox.isVisible());
    EXPECT_FALSE (browser->loadButton.isVisible());
    EXPECT_EQ (browser->loadButton.getButtonText(), "Load");

    // Nothing was ever focused: the first tick takes the table's empty holder and enables the
    // button all the same; the details box shows it (the welcome text).
    EXPECT_TRUE (pumpUntil ([&] { return browser->loadButton.isEnabled(); }));
    EXPECT_EQ (browser->preset, browser->searchLayout.table.focusedItem);
    EXPECT_EQ (browser->propertiesBox.getItem(), browser->preset);

    // A layout pass keeps both hidden.
    browser->setSize (451, 700);
    EXPECT_FALSE (browser->propertiesBox.isVisible());
    EXPECT_FALSE (browser->loadButton.isVisible());

    // The timer follows the focused result by identity: it keeps the one it took, and an equal
    // copy focused afresh is another result, taken at the next tick.
    const auto row = makeItem ({ { "name", "Glue" }, { "id", 701 } });
    focus (*browser, row);
    const auto taken = browser->preset;
    pumpFor (250);
    EXPECT_EQ (browser->preset, taken);

    browser->searchLayout.table.setFocusedItem (row.createCopy(), false);
    ASSERT_NE (browser->getFocusedResult(), taken);
    EXPECT_TRUE (pumpUntil ([&] { return browser->preset == browser->getFocusedResult(); }));
    EXPECT_NE (browser->preset, taken);
    EXPECT_EQ (browser->propertiesBox.getItem(), browser->preset);
}

TEST_F (PresetBrowserLayoutTest, LoadTakesThePresetsNameByItsFallbacksAndClosesOnlyWhenItHadOne)
{
    struct Case { const char* name; juce::ValueTree item; const char* asked; };
    const Case cases[] =
    {
        { "preset_name first", makeItem ({ { "preset_name", "Slam" }, { "presetName", "Other" }, { "name", "Third" } }), "Slam" },
        { "then presetName",   makeItem ({ { "preset_name", "" }, { "presetName", "Pump" }, { "name", "Third" } }),      "Pump" },
        { "then name",         makeItem ({ { "name", "Glue" } }),                                                       "Glue" },
        { "no name at all",    makeItem ({ { "id", 9 } }),                                                              nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service->reset());
        library->adaptor.currentSearch.kind = 2;

        juce::Component::SafePointer<PresetBrowserLayout> browser (openBrowser());
        ASSERT_NE (browser, nullptr);
        focus (*browser, c.item);

        browser->buttonClicked (&browser->loadButton);

        if (c.asked != nullptr)
        {
            // The processor has no file of it, so it asks the store for that preset; the window closes.
            ASSERT_TRUE (service->waitForRequests (1, 10000, "presets/download_preset/"));
            EXPECT_EQ (valueSent (service->getRequests ("presets/download_preset/")[0], "preset_name"), c.asked);
            EXPECT_TRUE (pumpUntil ([&] { return browser == nullptr; }));
            EXPECT_EQ (tw::test::EditorTest::findWindow ("Compressor Presets", *processor), nullptr);
        }
        else
        {
            pumpFor (300);
            ASSERT_NE (browser, nullptr);
            EXPECT_TRUE (browser->isVisible());
            EXPECT_TRUE (service->getRequests ("presets/download_preset/").isEmpty());
            browser->setVisible (false);
            EXPECT_TRUE (pumpUntil ([&] { return browser == nullptr; }));
        }
    }
}

TEST_F (PresetBrowserLayoutTest, LoadOnAClipOpensItsFileOrFetchesTheLinkItsOwnershipChooses)
{
    const auto clipLink = addressOf ("media/clips/dusty_break_92.wav");
    const auto previewLink = addressOf ("media/previews/dusty_break_92_p.mp3");

    auto* browser = openBrowser();
    ASSERT_NE (browser, nullptr);
    library->adaptor.currentSearch.kind = 0;

    struct Case { const char* name; bool owned; const char* fetchedPath; };
    const Case cases[] =
    {
        { "owned: the download link",   true,  "media/clips/dusty_break_92.wav" },
        { "not owned: the preview",     false, "media/previews/dusty_break_92_p.mp3" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service->reset());
        processor->opened.clear();
        const auto item = makeItem ({ { "title", "Dusty Break" }, { "download_link", clipLink },
                                      { "preview_link", previewLink }, { "owned", c.owned } });
        focus (*browser, item);

        // Not on disk yet: the processor's own client downloads it, nothing opens, the window stays.
        browser->buttonClicked (&browser->loadButton);
        ASSERT_TRUE (service->waitForRequests (1, 10000, c.fetchedPath, true));
        const auto local = getLocalFileForUrl (juce::URL (c.owned ? clipLink : previewLink));
        ASSERT_TRUE (pumpUntil ([&] { return local.existsAsFile() && ! processor->apiAdaptor->isDownloading (local.getFullPathName()); }, 10000));
        EXPECT_TRUE (processor->opened.isEmpty());
        EXPECT_TRUE (browser->isVisible());

        // On disk: the processor opens that file.
        browser->buttonClicked (&browser->loadButton);
        EXPECT_EQ (processor->opened, juce::StringArray (local.getFullPathName()));
        EXPECT_EQ (service->getRequests (c.fetchedPath).size(), 1);
    }

    // A clip without either link, and the kinds of packs, do nothing.
    ASSERT_TRUE (service->reset());
    processor->opened.clear();
    focus (*browser, makeItem ({ { "title", "No Links" }, { "owned", true } }));

    for (const int kind : { 0, 1, 3 })
    {
        library->adaptor.currentSearch.kind = kind;
        browser->buttonClicked (&browser->loadButton);
    }

    pumpFor (300);
    EXPECT_TRUE (processor->opened.isEmpty());
    EXPECT_TRUE (service->getRequests().isEmpty());
    EXPECT_TRUE (browser->isVisible());
}

TEST_F (PresetBrowserLayoutTest, TheWindowGoesWhenItsContentHidesOrItsProcessorIsDestroyed)
{
    juce::Component::SafePointer<PresetBrowserLayout> browser (openBrowser());
    ASSERT_NE (browser, nullptr);
    browser->setVisible (false);
    EXPECT_TRUE (pumpUntil ([&] { return browser == nullptr; }));
    EXPECT_EQ (tw::test::EditorTest::findWindow ("Compressor Presets", *processor), nullptr);

    browser = openBrowser();
    ASSERT_NE (browser, nullptr);
    topBar.reset();
    processor.reset();
    EXPECT_EQ (browser, nullptr);
}

TEST_F (PresetBrowserLayoutTest, AContentThatOutlivesItsProcessorTouchesItNoMore)
{
    // Outside any window (as a host could keep it, if only until the library unloads): the
    // content's timer goes on ticking after the processor is gone.
    auto browser = std::make_unique<PresetBrowserLayout> (processor.get());
    EXPECT_TRUE (pumpUntil ([&] { return browser->loadButton.isEnabled(); }));

    topBar.reset();
    processor.reset();
    EXPECT_EQ (browser->plugin.get(), nullptr);

    const auto before = browser->preset;
    browser->searchLayout.table.setFocusedItem (makeItem ({ { "name", "Glue" } }), false);
    library->adaptor.currentSearch.kind = 2;
    pumpFor (300);
    browser->buttonClicked (&browser->loadButton);
    pumpFor (100);

    EXPECT_EQ (browser->preset, before);
    EXPECT_TRUE (service->getRequests ("presets/download_preset/").isEmpty());
}

//==============================================================================
TEST_F (WindowsOverTheBrowserTest, WhatTheBrowserOpensComesUpInFrontOfItWithTheKeyboard)
{
    if (windowManager != nullptr)
    {
        ASSERT_TRUE (windowManager->isRunning()) << "openbox is installed but did not take the display";
    }

    juce::Component::SafePointer<PresetBrowserLayout> browser (openBrowser());
    ASSERT_NE (browser, nullptr);
    auto* browserWindow = browser->getTopLevelComponent();
    ASSERT_TRUE (browserWindow->isAlwaysOnTop());
    ASSERT_TRUE (comesUpInFront (*browserWindow, true));

    // The question before a purchase, asked from inside the always-on-top browser.
    auto confirmed = false;
    juce::Component::SafePointer<juce::AlertWindow> question (
        PurchaseConfirmation::ask (browser->searchLayout, "Tape Bus Warmth", 5.0, [&] { confirmed = true; }));
    ASSERT_NE (question, nullptr);
    EXPECT_TRUE (comesUpInFront (*question, true)) << "the question is behind another window or has no keyboard";
    EXPECT_TRUE (question->hasKeyboardFocus (true));

    // Its "OK" clicked as the user clicks: the browser around the asker stays, the purchase goes on.
    juce::Button* ok = nullptr;
    for (auto* child : question->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child); button != nullptr && button->getButtonText() == PurchaseConfirmation::confirmText)
            ok = button;

    ASSERT_NE (ok, nullptr);
    tw::test::EditorTest::sendMouse (*ok, ok->getLocalBounds().getCentre(), true);
    tw::test::EditorTest::sendMouse (*ok, ok->getLocalBounds().getCentre(), false);
    EXPECT_TRUE (pumpUntil ([&] { return confirmed && question == nullptr; }));
    pumpFor (100);
    ASSERT_NE (browser, nullptr) << "a press on the question closed the browser";
    EXPECT_TRUE (comesUpInFront (*browserWindow, true)) << "the keyboard went elsewhere than back to the browser";

    // A message over the browser: in front, and the keyboard stays with the browser.
    DisplayWindow::showMessage ("Purchase Complete!");
    DisplayWindow* message = nullptr;
    ASSERT_TRUE (pumpUntil ([&]
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* w = dynamic_cast<DisplayWindow*> (desktop.getComponent (i)); w != nullptr && w->isOnDesktop())
                message = w;

        return message != nullptr;
    }));
    EXPECT_TRUE (comesUpInFront (*message, false));
    EXPECT_TRUE (tw::test::XStacking::hasInputFocus (*browserWindow));
    tw::test::dismissMessageWindows();

    // A panel opened over the browser.
    auto* content = new juce::Component();
    content->setSize (200, 120);
    auto panel = SettingsWindow::openFor (*processor, "Over The Browser", content);
    ASSERT_NE (panel, nullptr);
    auto* panelWindow = panel->getTopLevelComponent();
    EXPECT_TRUE (comesUpInFront (*panelWindow, true));
    delete panel.getComponent();
}
