/*
 * Tests the updates screen, which fetches the service's list of products, builds a link and a
 * button for each row, and downloads installers into the "Updates" folder. One fixture creates the
 * screen directly and drives its timer callback by hand, with a replaced clock where time matters;
 * the other opens it from the main menu in its window. The web double serves the list and the
 * files and records the requests. Buttons follow from the installed version in the shared user
 * record, the listed version and the installer on disk, and the screen's download record decides
 * which files it may delete. List behaviour, files and user record therefore have to be prepared
 * before the screen is opened.
 */
#include <optional>
#include <gtest/gtest.h>
#include "AccountViewTest.h"
#include "account/AutoUpdaterUI.h"
#include "browser/ResultsViewTest.h"
#include "web/StoreRequestTest.h"
#include "core/GlobalConstants.h"
#include "support/MessagePump.h"
#include "support/MessageWindows.h"
#include "support/MouseEvents.h"
#include "support/OpenerDoubles.h"
#include "support/Rendering.h"
#include "ui/AP_Layout.h"
#include "ui/MonitorAreas.h"
#include "ui/StyleSheet.h"

using namespace tw::test;

namespace
{
    constexpr const char* versionsPath = "updates/get_all_current_versions/";
    constexpr const char* windowTitle = "Thornwell Software Plugins";

    // The double's version list: "Compressor" 8.28, "Tesselo Player" 2.1, four rows whose links
    // name no safe file as they stand, and an installer that must never run.
    constexpr int listedProducts = 7;
    // Indexes into the double's own list; tests that serve a list of their own count its rows
    // instead.
    constexpr int tesseloRow = 1, canaryRow = 6;

    juce::File updatesFolder()      { return AppFolders::get().updatesFolder; }

    /** One product as the service lists it; version is a number or its text. */
    struct Product
    {
        juce::String product;
        // A var, because the service may send the version as a number or as text, and the two must
        // lead to the same comparison.
        juce::var version;
        juce::String download;
    };

    juce::String listBody (const std::vector<Product>& products)
    {
        juce::Array<juce::var> rows;

        for (const auto& p : products)
        {
            // The unique_ptr owns the object until release() hands it to the var, which keeps it
            // by reference count from then on.
            auto row = std::make_unique<juce::DynamicObject>();
            row->setProperty ("product", p.product);
            row->setProperty ("version", p.version);
            row->setProperty ("download", p.download);
            rows.add (juce::var (row.release()));
        }

        // The second argument asks for the JSON on a single line.
        return juce::JSON::toString (juce::var (rows), true);
    }

    /** A click as the user makes it: the press and the release over the button's middle. */
    void click (juce::Button& button)
    {
        const auto middle = button.getLocalBounds().getCentre().toFloat();
        juce::Component& target = button;   // a button keeps its mouse handlers protected
        target.mouseDown (mouseEventOn (button, middle));
        // The release comes without a mouse button among its modifiers, as a real one does; a JUCE
        // button fires its click on this event when the mouse is still over it.
        target.mouseUp (mouseEventOn (button, middle, juce::ModifierKeys()));
    }

    /** The waiting text, with any of its one to four dots on each side, drawn in the middle of
        the screen in the screen's text colour. */
    bool showsCheckingOnline (AutoUpdaterUI& screen)
    {
        const auto image = renderComponent (screen);
        // A strip of 20 pixels around half the height: for the usual height of 550 it runs from
        // 265 to 285.
        const juce::Rectangle<int> middle (0, screen.getHeight() / 2 - 10, screen.getWidth(), 20);

        // The number of dots depends on the moment of the paint, so each of the four possible
        // texts is tried.
        for (int dots = 1; dots <= 4; ++dots)
        {
            const auto edge = juce::String::repeatedString (".", dots);

            if (showsText (image, middle, edge + " Checking Online " + edge, juce::Font (15.0f),
                           screen.findColour (StyleSheet::textColourId), juce::Colours::transparentBlack,
                           juce::Justification::centred))
                return true;
        }

        return false;
    }

    // Puts the text and the enabled state into one string, so that a failed comparison prints
    // both.
    juce::String describe (const juce::Button& b)
    {
        return b.getButtonText() + (b.isEnabled() ? "" : " (disabled)");
    }

    /** The screen on its own, over the shared user record, the double and one display. */
    class UpdatesScreenTest : public AccountViewTest
    {
    protected:
        void SetUp() override
        {
            AccountViewTest::SetUp();

            // The folder as an earlier download leaves it, for the tests' own files.
            if (! HasFatalFailure())
            {
                ASSERT_TRUE (updatesFolder().createDirectory().wasOk());
            }
        }

        void TearDown() override
        {
            // The screen goes first, while the shared record and the web double it uses still
            // exist. The short pump then delivers the messages it left behind before the base is
            // taken down.
            screen.reset();
            pumpFor (20);
            AccountViewTest::TearDown();
        }

        AutoUpdaterUI& open()
        {
            // The new screen is built before the assignment deletes an old one, so for a moment
            // both exist. Tests that change the record or the files between two openings reset the
            // screen themselves.
            screen = std::make_unique<AutoUpdaterUI> (shared->userData);
            return *screen;
        }

        /** Waits until the screen has built rows rows from the list. */
        bool waitForRows (int rows)
        {
            // Waiting for at least this many rows and then comparing exactly makes a list that is
            // too long fail at once instead of running out the 10 seconds.
            return pumpUntil ([&] { return screen->rowButtons.size() >= rows; }, 10000)
                     && screen->rowButtons.size() == rows;
        }

        void serveList (const std::vector<Product>& products)
        {
            // This has to be in place before open(): the screen sends its first request when it is
            // created.
            ASSERT_TRUE (service->setBehaviour (versionsPath, "raw", { { "body", listBody (products) } }));
        }

        /** The user record's child of an installed product as the product writes it: a float
            widened to a double; no version at all when version is empty. */
        void install (const juce::String& product, std::optional<float> version)
        {
            // The child is named by the product name turned into a valid identifier, and an
            // existing child is used again, so a second call changes its version instead of adding
            // a twin.
            auto child = shared->userData.getOrCreateChildWithName (makeIdentifierSafe (product), nullptr);

            // The widening matters: 8.28f becomes about 8.27999973 as a double, slightly less than
            // the 8.28 that the service lists.
            if (version.has_value())
                child.setProperty ("version", (double) *version, nullptr);
        }

        /** Until the screen's adaptor has nothing queued or running. */
        bool waitUntilIdle()
        {
            // The queue is asked as well as the thread, because a request that still waits there
            // is not finished work.
            return pumpUntil ([this] { return ! screen->adaptor.isThreadRunning() && screen->adaptor.requestQueue.size() == 0; }, 10000);
        }

        // One fixed display keeps the positions and sizes checked here independent of the
        // machine's own screens.
        MonitorAreas::ScopedDisplays displays { MonitorAreas::ScopedDisplays::single ({ 0, 0, 1920, 1080 }) };
        std::unique_ptr<AutoUpdaterUI> screen;
    };

    /** The screen as the main menu's "Get Updates" opens it, in its window on the desktop. */
    class UpdatesWindowTest : public TopBarWindowTest
    {
    protected:
        AutoUpdaterUI* openFromMainMenu()
        {
            AP_Layout::menuItemChosen (AP_Layout::updatesItem, topBar.get());
            // Waits until the window has its content; the tests check the result for null before
            // they use it.
            return waitForWindowContent<AutoUpdaterUI> (windowTitle);
        }

        bool windowIsGone() const       { return EditorTest::findWindow (windowTitle, *processor) == nullptr; }

        /** A click through the window's peer, as the user clicks. */
        static void clickThroughPeer (juce::Button& button)
        {
            const auto middle = button.getLocalBounds().getCentre();
            EditorTest::sendMouse (button, middle, true);
            EditorTest::sendMouse (button, middle, false);
        }
    };
}

//==============================================================================
TEST_F (UpdatesWindowTest, GetUpdatesShowsTheScreenCheckingOnlineUntilTheListArrivesAndHidingItClosesTheWindow)
{
    // The reply is held back for 4 seconds, which leaves time to look at the screen while it is
    // still waiting.
    ASSERT_TRUE (service->setBehaviour (versionsPath, "normal", { { "delay_ms", 4000 } }));

    // Hiding the screen at the end deletes it, and a safe pointer becomes null then.
    juce::Component::SafePointer<AutoUpdaterUI> screen (openFromMainMenu());
    ASSERT_NE (screen, nullptr);
    auto* window = EditorTest::findWindow (windowTitle, *processor);
    ASSERT_NE (window, nullptr);

    EXPECT_EQ (screen->getLocalBounds(), juce::Rectangle<int> (0, 0, 500, 550));
    // The screen's area is converted into the window's coordinates first, since the two have
    // different origins.
    EXPECT_TRUE (window->getLocalBounds().contains (window->getLocalArea (screen, screen->getLocalBounds())))
        << "the window is around the whole screen";

    ASSERT_TRUE (service->waitForRequests (1, 10000, versionsPath));
    const auto request = service->getRequests (versionsPath)[0];
    // The double has not yet noted an end for this request, so what is drawn next is really the
    // waiting state. Were the reply already out, the check for the waiting text would prove
    // nothing.
    ASSERT_TRUE (request["done_ms"].isVoid()) << "the list came before the screen could be looked at";
    // Compares the full list of fields, so anything sent besides the system's name would fail.
    EXPECT_EQ (WebDouble::fieldsOf (request), juce::StringArray ("OS=Windows"));

    EXPECT_TRUE (screen->rowButtons.isEmpty());
    EXPECT_TRUE (showsCheckingOnline (*screen));

    // The null test comes first because the predicate runs between messages, and one of them might
    // close the window.
    ASSERT_TRUE (pumpUntil ([&] { return screen != nullptr && screen->rowButtons.size() == listedProducts; }, 20000));
    EXPECT_FALSE (showsCheckingOnline (*screen));
    EXPECT_EQ (screen->versionList.getNumChildren(), listedProducts);

    screen->setVisible (false);
    // Hiding has to end both: the screen is deleted and its window leaves the desktop.
    EXPECT_TRUE (pumpUntil ([&] { return screen == nullptr && windowIsGone(); }));
}

TEST_F (UpdatesWindowTest, InstallShowsTheUpdatesFolderAndRunsNothing)
{
    StandInOpener opener;
    const auto updates = updatesFolder();
    const auto installer = updates.getChildFile ("canary_setup.exe");

    juce::Component::SafePointer<AutoUpdaterUI> screen (openFromMainMenu());
    ASSERT_NE (screen, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return screen->rowButtons.size() == listedProducts; }, 20000));

    // The button belongs to the screen and goes with it when the window closes after "Install".
    juce::Component::SafePointer<juce::TextButton> button (screen->rowButtons[canaryRow]);
    EXPECT_EQ (button->getButtonText(), "Download");

    clickThroughPeer (*button);
    ASSERT_TRUE (service->waitForRequests (1, 10000, "downloads/canary_setup.exe", true));
    ASSERT_TRUE (pumpUntil ([&] { return installer.existsAsFile(); }, 10000));
    // The file on disk is compared with the served bytes, so a truncated or altered download
    // fails.
    EXPECT_EQ (bytesOf (installer), service->getServedFile ("downloads/canary_setup.exe"));

    // As a file that could run would be.
    ASSERT_TRUE (installer.setExecutePermission (true));

    // No tick is forced here: the screen's own timer has to notice the file and change the button.
    ASSERT_TRUE (pumpUntil ([&] { return button->getButtonText() == "Install"; }));
    clickThroughPeer (*button);

    const auto runs = opener.waitForRuns (1);
    ASSERT_EQ (runs.size(), 1u);
    // One argument, so a path with spaces is not split, and the folder itself rather than the
    // installer in it.
    EXPECT_EQ (runs[0], juce::StringArray (updates.getFullPathName())) << "the folder, as one argument";

    const auto messages = messageWindowTexts (1);
    // The message must name the folder, so that the user can find the installer even if no file
    // manager comes up.
    ASSERT_EQ (messages.size(), 1) << messages.joinIntoString ("\n");
    EXPECT_TRUE (messages[0].contains (updates.getFullPathName())) << messages[0];
    dismissMessageWindows();

    EXPECT_TRUE (pumpUntil ([&] { return screen == nullptr && windowIsGone(); }));

    // Whatever had started the installer would have finished by now.
    pumpFor (500);
    // If run, the installer would leave "canary" in its working directory, and these are the three
    // folders that could have been it.
    for (const auto& folder : { updates, juce::File::getCurrentWorkingDirectory(), opener.getFolder() })
        EXPECT_FALSE (folder.getChildFile ("canary").exists()) << folder.getFullPathName();

    EXPECT_TRUE (installer.existsAsFile()) << "the installer stays for the user";
    // Asked again after the pause: a second, late start of the opener would show here.
    EXPECT_EQ (opener.waitForRuns (1).size(), 1u);

    // The folder opener has ended: nothing of it is left as a child of the product (the web
    // double is the test's own child).
    juce::StringArray leftOver;
    // A child whose line ends in " Z" has ended but was not waited for by its parent; one that
    // starts with "xdg-open" is still running.
    for (const auto& child : childProcesses())
        if (child.startsWith ("xdg-open") || child.endsWith (" Z"))
            leftOver.add (child);

    EXPECT_EQ (leftOver.joinIntoString (", "), "") << "a zombie or a running opener";
}

//==============================================================================
TEST_F (UpdatesScreenTest, ColumnsAreAQuarterOfTheWidthInsideTheMarginsAndRowsFollowEvery22Pixels)
{
    // The margins of 20 leave 500 - 40 = 460 pixels, so a column is 115 wide and starts at 20,
    // 135, 250 or 365. A cell is 113 wide, which leaves a gap of 2.
    auto& updates = open();
    ASSERT_TRUE (waitForRows (listedProducts));
    ASSERT_EQ (updates.links.size(), listedProducts);
    EXPECT_EQ (updates.getLocalBounds(), juce::Rectangle<int> (0, 0, 500, 550));

    for (int row = 0; row < listedProducts; ++row)
    {
        SCOPED_TRACE (row);
        // The first row starts at 34, below the headings. A row is 20 high with a gap of 2, so the
        // seventh starts at 34 + 22 * 6 = 166.
        const auto y = 34 + 22 * row;
        auto& link = *updates.links[row];

        EXPECT_EQ (link.getBounds(), juce::Rectangle<int> (20, y, 113, 20));
        EXPECT_EQ (updates.rowButtons[row]->getBounds(), juce::Rectangle<int> (365, y, 113, 20));
        EXPECT_EQ (link.getButtonText(), updates.versionList.getChild (row)["product"].toString());
        // HyperlinkButton opens its own URL when clicked. The link is left empty so that the
        // screen's click handler does the opening instead.
        EXPECT_TRUE (link.getURL().isEmpty()) << "a link with an address would start the browser through a shell";
        EXPECT_TRUE (link.isVisible());
    }

    const auto image = renderComponent (updates);
    const auto text = updates.findColour (StyleSheet::textColourId);

    struct Heading { const char* text; int x; };
    for (const auto& heading : { Heading { "Software", 20 }, Heading { "Installed", 135 }, Heading { "Available", 250 } })
        EXPECT_TRUE (showsText (image, { heading.x, 10, 115, 20 }, heading.text, juce::Font (12.0f, juce::Font::italic),
                                text, juce::Colours::transparentBlack, juce::Justification::centred));

    // The versions with two decimals in their cells; a product not installed here has 0.00.
    const auto cell = updates.findColour (StyleSheet::deepBackgroundColourId).withAlpha ((juce::uint8) 230);

    struct Version { juce::Rectangle<int> box; const char* text; };
    // The first two boxes are the row at 34 and the other two the row at 56. The second row's
    // background has its hue turned by 0.02, which is why the expected colour depends on the box's
    // y.
    for (const auto& v : { Version { { 135, 34, 113, 20 }, "8.28" }, Version { { 250, 34, 113, 20 }, "8.28" },
                           Version { { 135, 56, 113, 20 }, "0.00" }, Version { { 250, 56, 113, 20 }, "2.10" } })
        EXPECT_TRUE (showsText (image, v.box, v.text, juce::Font (15.0f), text, cell.withRotatedHue (v.box.getY() == 34 ? 0.0f : 0.02f),
                                juce::Justification::centred)) << v.text << " at " << v.box.toString();
}

TEST_F (UpdatesScreenTest, TheScreenGrowsToHoldItsRowsAndAnEndlessListIsCut)
{
    struct Case { int products, rows, height; };

    // The height is 34 + 22 * rows + 45, but at least 550: 21 rows would need 541 and stay at 550,
    // while 22 rows need 563 and 40 rows 959. A list of 300 products is cut at maxRows, and the
    // height follows the rows that are left.
    for (const auto& c : { Case { 21, 21, 550 }, Case { 22, 22, 563 }, Case { 40, 40, 959 },
                           Case { 300, AutoUpdaterUI::maxRows, 34 + 22 * AutoUpdaterUI::maxRows + 45 } })
    {
        SCOPED_TRACE (c.products);

        std::vector<Product> products;
        for (int i = 0; i < c.products; ++i)
            products.push_back ({ "Product " + juce::String (i), 1.0, addressOf ("downloads/product_" + juce::String (i) + ".exe") });

        serveList (products);
        auto& updates = open();
        ASSERT_TRUE (waitForRows (c.rows));
        // One more tick and some messages, so that rows added after the first build would be
        // noticed as well.
        updates.timerCallback();
        pumpFor (100);

        EXPECT_EQ (updates.rowButtons.size(), c.rows);
        EXPECT_EQ (updates.links.size(), c.rows);
        EXPECT_EQ (updates.getBounds(), juce::Rectangle<int> (0, 0, 500, c.height));
        EXPECT_EQ (updates.rowButtons.getLast()->getBounds(), juce::Rectangle<int> (365, 34 + 22 * (c.rows - 1), 113, 20));
    }
}

//==============================================================================
TEST_F (UpdatesScreenTest, EachRowButtonShowsWhatItsInstalledAndAvailableVersionsAndItsInstallerAllow)
{
    // The button's text colour is either the style's accent colour or was never set on the button.
    enum class TextColour { unset, accent };
    // Zero stands in the table for a colour that must not have been set on the button at all.
    constexpr juce::uint32 unset = 0;

    struct Case
    {
        const char* name;
        std::optional<float> installed;     // empty: not installed
        // Tells a product with a child but no version in it from one with no child; an empty
        // "installed" alone could mean either.
        bool installedWithoutVersion;
        juce::var available;
        bool installerHere;
        const char* text;
        bool enabled;
        juce::uint32 buttonColour;
        TextColour textColour;
        juce::uint32 colour10020;           // unset: never set
        // Whether the installer file is there after the tick. It is false both for a file that was
        // removed and for one that did not exist.
        bool installerKept;
    };

    // Versions compare as numbers: "8.10" is 8.1 and so older than 8.9, while 8.28 is older than
    // 8.3. The record's 8.28f and the list's 8.28 differ as doubles, yet must count as equal. An
    // older or missing version gives "Get Update", a product not installed or newer than the list
    // "Download", and an installer on disk turns either into "Install". An equal version disables
    // the button and removes the recorded installer.
    const Case cases[] = {
        { "installed older, installer here",     1.0f,  false, 1.5,     true,  "Install",    true,  AutoUpdaterUI::installColour,  TextColour::accent, AutoUpdaterUI::green,       true },
        { "installed older, no installer",       1.0f,  false, 1.5,     false, "Get Update", true,  AutoUpdaterUI::green,          TextColour::unset,  AutoUpdaterUI::yellowGreen, false },
        { "installed equal, installer here",     2.0f,  false, 2.0,     true,  "Up To Date", false, AutoUpdaterUI::downloadColour, TextColour::unset,  AutoUpdaterUI::lightGrey,   false },
        { "installed equal, no installer",       2.0f,  false, "2.0",   false, "Up To Date", false, AutoUpdaterUI::downloadColour, TextColour::unset,  AutoUpdaterUI::lightGrey,   false },
        { "8.28 written as a float, 8.28",       8.28f, false, 8.28,    true,  "Up To Date", false, AutoUpdaterUI::downloadColour, TextColour::unset,  AutoUpdaterUI::lightGrey,   false },
        { "8.28 against 8.3 is older",           8.28f, false, 8.3,     false, "Get Update", true,  AutoUpdaterUI::green,          TextColour::unset,  AutoUpdaterUI::yellowGreen, false },
        { "8.9 against \"8.10\" is newer",       8.9f,  false, "8.10",  true,  "Download",   true,  AutoUpdaterUI::downloadColour, TextColour::unset,  unset,                      true },
        { "installed newer, no installer",       3.0f,  false, 2.5,     false, "Download",   true,  AutoUpdaterUI::downloadColour, TextColour::unset,  unset,                      false },
        { "installed without a version",         {},    true,  1.0,     false, "Get Update", true,  AutoUpdaterUI::green,          TextColour::unset,  AutoUpdaterUI::yellowGreen, false },
        { "not installed, installer here",       {},    false, 1.0,     true,  "Install",    true,  AutoUpdaterUI::downloadColour, TextColour::accent, unset,                      true },
        { "not installed, no installer",         {},    false, 1.0,     false, "Download",   true,  AutoUpdaterUI::downloadColour, TextColour::unset,  unset,                      false },
    };

    std::vector<Product> products;
    // The name has to match the last part of the row's link below, because that is how the screen
    // finds a row's installer.
    const auto installerOf = [] (int row) { return updatesFolder().getChildFile ("product_" + juce::String (row) + ".exe"); };

    for (int row = 0; row < (int) std::size (cases); ++row)
    {
        const auto& c = cases[row];
        const auto product = "Product " + juce::String (row);
        products.push_back ({ product, c.available, addressOf ("downloads/product_" + juce::String (row) + ".exe") });

        // With an empty version install() still creates the child, which is the "installed without
        // a version" case.
        if (c.installed.has_value() || c.installedWithoutVersion)
            install (product, c.installed);

        // As the screen's own earlier download left it.
        if (c.installerHere)
        {
            ASSERT_TRUE (installerOf (row).replaceWithText ("installer"));
            // The record is what allows the screen to delete the file. Without this entry the
            // installers of the up-to-date rows would stay, as files that the user put there do.
            ASSERT_TRUE (AutoUpdaterUI::DownloadRecord::add (installerOf (row).getFileName()));
        }
    }

    // The product's own child, as the shared services wrote it when they read the user record.
    EXPECT_TRUE (shared->userData.getChildWithName ("Compressor").isValid());
    // The last row is the running product itself, listed with the version that runs, so it must
    // come out up to date without any install() call.
    products.push_back ({ "Compressor", 8.28, addressOf ("downloads/compressor_8_28.zip") });

    serveList (products);
    auto& updates = open();
    ASSERT_TRUE (waitForRows ((int) products.size()));
    // The tick is called directly, so the rows have their final state now and not whenever the
    // timer fires.
    updates.timerCallback();

    const auto accent = updates.findColour (StyleSheet::accentColourId);

    for (int row = 0; row < (int) std::size (cases); ++row)
    {
        const auto& c = cases[row];
        SCOPED_TRACE (c.name);
        const auto& button = *updates.rowButtons[row];

        EXPECT_EQ (button.getButtonText(), c.text);
        EXPECT_EQ (button.isEnabled(), c.enabled);
        // The toggle state is on in each row, whether its button is enabled or not.
        EXPECT_TRUE (button.getToggleState());
        EXPECT_EQ (button.findColour (juce::TextButton::buttonColourId), juce::Colour (c.buttonColour));

        if (c.textColour == TextColour::accent)
        {
            EXPECT_EQ (button.findColour (juce::TextButton::textColourOffId), accent);
        }
        else
        {
            // Asks whether the button has a colour of its own; findColour would fall back to the
            // look and feel and hide the difference.
            EXPECT_FALSE (button.isColourSpecified (juce::TextButton::textColourOffId));
        }

        if (c.colour10020 == unset)
        {
            EXPECT_FALSE (button.isColourSpecified (StyleSheet::buttonColourId));
        }
        else
        {
            EXPECT_EQ (button.findColour (StyleSheet::buttonColourId), juce::Colour (c.colour10020));
        }

        // The rows "installed equal, installer here" and "8.28 written as a float, 8.28" had a
        // file and must have lost it in the tick above.
        EXPECT_EQ (installerOf (row).existsAsFile(), c.installerKept);
    }

    EXPECT_EQ (describe (*updates.rowButtons.getLast()), "Up To Date (disabled)") << "this product, as it runs";
}

TEST_F (UpdatesScreenTest, PaintingOnlyDrawsAndTheClockFollowsTheUpdatesFolder)
{
    auto& updates = open();
    ASSERT_TRUE (waitForRows (listedProducts));
    // With the timer stopped, the ticks called by the test are the only ones, so a change can be
    // put down to either a paint or a tick.
    updates.stopTimer();
    updates.timerCallback();
    ASSERT_EQ (describe (*updates.rowButtons[0]), "Up To Date (disabled)");
    ASSERT_EQ (describe (*updates.rowButtons[tesseloRow]), "Download");

    // Installers arrive while the screen is open.
    const auto compressorInstaller = updatesFolder().getChildFile ("compressor_8_28.zip");
    // This installer is not entered in the download record, unlike the other one. The button
    // offers it all the same, since the record matters for deleting and not for installing.
    const auto tesseloInstaller = updatesFolder().getChildFile ("tesselo_2_1.zip");
    ASSERT_TRUE (compressorInstaller.replaceWithText ("installer"));
    ASSERT_TRUE (tesseloInstaller.replaceWithText ("installer"));
    ASSERT_TRUE (AutoUpdaterUI::DownloadRecord::add (compressorInstaller.getFileName()));

    // A renderer may paint at any time and any number of times, so painting must have no effect on
    // files or buttons.
    for (int paint = 0; paint < 3; ++paint)
        renderComponent (updates);

    EXPECT_TRUE (compressorInstaller.existsAsFile()) << "a paint removed a file";
    EXPECT_EQ (describe (*updates.rowButtons[tesseloRow]), "Download") << "a paint changed a row";

    // A single tick does both jobs: it removes the recorded installer of the version that already
    // runs and gives the other row its new text.
    updates.timerCallback();
    EXPECT_FALSE (compressorInstaller.exists()) << "the installer of the version here is of no use";
    EXPECT_TRUE (tesseloInstaller.existsAsFile());
    EXPECT_EQ (describe (*updates.rowButtons[tesseloRow]), "Install");
}

//==============================================================================
TEST_F (UpdatesScreenTest, DownloadAndGetUpdateFetchTheInstallerUnderItsSafeNameAndTheRowsStay)
{
    // A link whose last part is escaped, served with the zip of the double's own row.
    const juce::String escapedPath ("downloads/Tesselo+Player%20Setup%21.exe");
    // The double answers this address with another row's file, so the name on disk comes from the
    // link and the bytes from tesselo_2_1.zip.
    ASSERT_TRUE (service->setBehaviour (escapedPath, "file", { { "file", "downloads/tesselo_2_1.zip" } }));

    struct Case { const char* product; double available; juce::String path, servedFile; const char* before; juce::String fileName; };
    // The running version is 8.28, so a listed 8.3 gives "Get Update". In the second link the plus
    // sign, the escaped space and the escaped "!" are all dropped, which turns
    // "Tesselo+Player%20Setup%21.exe" into "TesseloPlayerSetup.exe".
    const Case cases[] = {
        { "Compressor",     8.3, "downloads/compressor_8_28.zip", "downloads/compressor_8_28.zip", "Get Update", "compressor_8_28.zip" },
        { "Tesselo Player", 2.1, escapedPath,                      "downloads/tesselo_2_1.zip",     "Download",   "TesseloPlayerSetup.exe" },
    };

    std::vector<Product> products;
    for (const auto& c : cases)
        products.push_back ({ c.product, c.available, addressOf (c.path) });

    // And one whose installer the service cannot find.
    const juce::String missingPath ("downloads/missing_setup.exe");
    products.push_back ({ "Gate", 1.0, addressOf (missingPath) });

    serveList (products);
    auto& updates = open();
    ASSERT_TRUE (waitForRows (3));
    updates.timerCallback();

    // The addresses of the buttons and links are kept, to show at the end that the rows are still
    // the same objects and were not rebuilt.
    const juce::Array<juce::TextButton*> buttons (updates.rowButtons.begin(), updates.rowButtons.size());
    const juce::Array<juce::HyperlinkButton*> links (updates.links.begin(), updates.links.size());

    for (int row = 0; row < 2; ++row)
    {
        const auto& c = cases[row];
        SCOPED_TRACE (c.product);
        EXPECT_EQ (buttons[row]->getButtonText(), c.before);

        click (*buttons[row]);
        ASSERT_TRUE (service->waitForRequests (1, 10000, c.path, true));
        EXPECT_EQ (service->getRequests (c.path)[0]["method"].toString(), "GET");

        const auto installer = updatesFolder().getChildFile (c.fileName);
        // The file appears under its final name, so its existence is taken as the sign that the
        // download is complete.
        ASSERT_TRUE (pumpUntil ([&] { return installer.existsAsFile(); }, 10000));
        EXPECT_EQ (bytesOf (installer), service->getServedFile (c.servedFile));
    }

    // The failing download comes last and must leave neither a file nor a changed button.
    click (*buttons[2]);
    ASSERT_TRUE (service->waitForRequests (1, 10000, missingPath, true));

    // The downloads' own reports reach the screen; the list stays what it was.
    ASSERT_TRUE (waitUntilIdle());
    // The adaptor can be idle while a file transfer still runs, so the downloads are waited for
    // separately.
    ASSERT_TRUE (pumpUntil ([&] { return ! updates.adaptor.isDownloading ({}); }, 10000));
    pumpFor (300);
    // Messages are pumped before the tick and after it, so that both late reports and what the
    // tick itself sets off have taken effect.
    updates.timerCallback();
    pumpFor (300);

    EXPECT_EQ (updates.versionList.getNumChildren(), 3);
    // Equal pointers in the same order mean that no report of a download was taken for a new list.
    EXPECT_EQ (juce::Array<juce::TextButton*> (updates.rowButtons.begin(), updates.rowButtons.size()), buttons);
    EXPECT_EQ (juce::Array<juce::HyperlinkButton*> (updates.links.begin(), updates.links.size()), links);
    EXPECT_EQ (describe (*buttons[0]), "Install");
    EXPECT_EQ (describe (*buttons[1]), "Install");
    EXPECT_EQ (describe (*buttons[2]), "Download") << "a failed download leaves the offer";
    // Capital letters sort before small ones, hence "T" ahead of "c". The product whose file is
    // missing has left nothing here.
    EXPECT_EQ (filesBelow (updatesFolder()), "TesseloPlayerSetup.exe\ncompressor_8_28.zip");
    EXPECT_EQ (service->getRequests (versionsPath).size(), 1) << "a listed screen does not ask again";
    EXPECT_FALSE (showsCheckingOnline (updates));
}

//==============================================================================
TEST_F (UpdatesScreenTest, InstallersOlderThanThreeDaysByTheClockGoAndNothingElse)
{
    // A fixed time for the screen's clock; the files get their ages relative to it, so the test
    // does not depend on the day it runs.
    const juce::int64 now = 1'900'000'000'000;
    const AutoUpdaterUI::ScopedClock clock ([now] { return now; });
    // In milliseconds: a day is 86,400,000, so the limit of three days lies at 259,200,000, and
    // the entries on either side of it are one minute off.
    constexpr juce::int64 minute = 60'000, day = 24 * 60 * minute;

    const auto updates = updatesFolder();
    const auto outside = tempRoot.getChildFile ("Elsewhere");

    // downloaded: the screen's record lists the name, as after its own download.
    struct Entry { const char* name; juce::File file; juce::int64 age; bool downloaded, kept; };
    // A file goes when three things hold: it is in the download record, it ends in .exe or .pkg,
    // and it is older than three days. Each kept entry lacks at least one of them: "mine.exe" is
    // not recorded, "fresh.exe" is a minute too young, and "old.zip" has another ending.
    const Entry entries[] = {
        { "an installer just over 3 days old",     updates.getChildFile ("old.exe"),                 3 * day + minute, true,  false },
        { "an old package",                        updates.getChildFile ("old.pkg"),                 30 * day,         true,  false },
        { "an old installer the user put there",   updates.getChildFile ("mine.exe"),                30 * day,         false, true },
        { "an old installer in a folder",          updates.getChildFile ("Older/Nested/setup.exe"),  4 * day,          false, true },
        { "an installer just under 3 days old",    updates.getChildFile ("fresh.exe"),               3 * day - minute, true,  true },
        { "a new package",                         updates.getChildFile ("new.pkg"),                 60 * minute,      true,  true },
        { "an old zip",                            updates.getChildFile ("old.zip"),                 30 * day,         true,  true },
        { "an old part of a download",             updates.getChildFile ("old.exe.part"),            30 * day,         false, true },
        { "old notes",                             updates.getChildFile ("notes.txt"),               30 * day,         false, true },
        { "an old installer behind a folder link", outside.getChildFile ("linked.exe"),              30 * day,         false, true },
        { "the target of an installer link",       outside.getChildFile ("target.exe"),              30 * day,         false, true },
        { "an old installer in the user folder",   AppFolders::get().userDataFolder.getChildFile ("stray.exe"), 30 * day, false, true },
        { "an old installer among the downloads",  AppFolders::get().downloadsFolder.getChildFile ("old.exe"), 30 * day, false, true },
    };

    for (const auto& e : entries)
    {
        ASSERT_TRUE (e.file.create().wasOk()) << e.name;
        // The time is set after the file has been created, since creating it stamps it with the
        // present.
        ASSERT_TRUE (e.file.setLastModificationTime (juce::Time (now - e.age))) << e.name;

        if (e.downloaded)
        {
            ASSERT_TRUE (AutoUpdaterUI::DownloadRecord::add (e.file.getFileName())) << e.name;
        }
    }

    // Names the record holds that lead to a link or a folder.
    for (const auto* name : { "Archive.exe", "link.exe" })
        ASSERT_TRUE (AutoUpdaterUI::DownloadRecord::add (name));

    // A folder named like an installer, and links that lead out of the folder.
    const auto folderLikeAnInstaller = updates.getChildFile ("Archive.exe");
    // The file inside is created before the folder gets its old date, because adding an entry
    // would make the folder new again.
    ASSERT_TRUE (folderLikeAnInstaller.getChildFile ("readme.txt").create().wasOk());
    ASSERT_TRUE (folderLikeAnInstaller.setLastModificationTime (juce::Time (now - 30 * day)));
    const auto folderLink = updates.getChildFile ("Linked");
    const auto fileLink = updates.getChildFile ("link.exe");
    ASSERT_TRUE (outside.createSymbolicLink (folderLink, true));
    // The target is as old as the entries that go, so neither the link nor the file behind it may
    // be taken for an installer of the screen's own.
    ASSERT_TRUE (outside.getChildFile ("target.exe").createSymbolicLink (fileLink, true));

    // Opening the screen is enough to clean up: no tick is called before the files are checked.
    open();

    for (const auto& e : entries)
        EXPECT_EQ (e.file.existsAsFile(), e.kept) << e.name;

    EXPECT_TRUE (folderLikeAnInstaller.getChildFile ("readme.txt").existsAsFile());
    EXPECT_TRUE (folderLink.isSymbolicLink());
    EXPECT_TRUE (fileLink.isSymbolicLink());
    EXPECT_TRUE (updates.getChildFile ("Older/Nested").isDirectory()) << "no folder is removed";
    // The two removed names are gone from the record, while the names of the folder and of the
    // link stay, because nothing was deleted for them.
    EXPECT_EQ (AutoUpdaterUI::DownloadRecord::getNames(), juce::StringArray ({ "fresh.exe", "new.pkg", "old.zip", "Archive.exe", "link.exe" }))
        << "the removed installers are forgotten";
}

//==============================================================================
TEST_F (UpdatesScreenTest, ADownloadFileIsAlwaysASafelyNamedChildOfTheUpdatesFolder)
{
    const auto base = service->getBaseUrl();
    // The screen is needed only because getDownloadFile() is one of its methods; neither the list
    // nor a row matters here.
    open();

    struct Case { juce::String link; const char* fileName; };   // "" for no file at all
    // The last part of the link is unescaped first and filtered afterwards, so an escaped slash
    // cannot survive: "a%2F..%2F..%2Fx" becomes "a/../../x" and then "a....x". Leading dots go
    // too, which turns "..%2E.profile.exe" into "profile.exe" and leaves nothing of "..". A query
    // is not part of the name, and letters outside ASCII are dropped.
    const Case cases[] = {
        { base + "downloads/compressor_8_28.zip",            "compressor_8_28.zip" },
        { base + "downloads/Tesselo+Player%20Setup.exe",     "TesseloPlayerSetup.exe" },
        { base + "downloads/%2E%2E",                         "" },
        { base + "downloads/.",                              "" },
        { base + "downloads/..",                             "" },
        { base + "downloads/...",                            "" },
        { base + "downloads/%2E%2E%2F%2E%2E",                "" },
        { base + "downloads/.bashrc",                        "bashrc" },
        { base + "downloads/..%2E.profile.exe",              "profile.exe" },
        { base + "downloads/%2Ehidden",                      "hidden" },
        { base + "downloads/a%2F..%2F..%2Fx",                "a....x" },
        { base + "downloads/$(touch canary).exe",            "touchcanary.exe" },
        { base + "downloads/%60touch%20canary%60.exe",       "touchcanary.exe" },
        { base + "downloads/%C3%BCber.exe",                  "ber.exe" },
        { base + "downloads/setup.exe?name=..%2F..%2Fx",     "setup.exe" },
        { base + "downloads/",                               "" },
        { "",                                                "" },
    };

    const auto folder = updatesFolder();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.link);
        const auto file = screen->getDownloadFile (juce::URL (c.link));
        const juce::String expected (c.fileName);

        // The empty case has a branch of its own, because getChildFile with an empty name would
        // give the folder itself and not the "no file" that is expected.
        EXPECT_EQ (file, expected.isEmpty() ? juce::File() : folder.getChildFile (expected)) << file.getFullPathName();

        if (file != juce::File())
        {
            // Follows from the names above, but states the rule by itself: the file is a direct
            // child of the folder and is not hidden.
            EXPECT_EQ (file.getParentDirectory(), folder);
            EXPECT_FALSE (file.getFileName().startsWithChar ('.'));
        }
    }
}

TEST_F (UpdatesScreenTest, RowsWithHostileLinksDeleteNoFolderAndWriteOnlyInsideTheUpdatesFolder)
{
    const auto updates = updatesFolder();
    const auto userFolder = AppFolders::get().userDataFolder;

    // What the user keeps: a file beside the "Updates" folder, and folders inside it that are
    // named as the hostile links' files are.
    const auto kept = userFolder.getChildFile ("keep.txt");
    ASSERT_TRUE (kept.replaceWithText ("mine"));
    // These names are what two of the double's links come down to, so a screen that took them for
    // installers would try to delete or replace whole folders.
    const juce::File keptFolders[] = { updates.getChildFile ("touchcanary.exe"), updates.getChildFile ("a....x") };

    for (const auto& folder : keptFolders)
    {
        ASSERT_TRUE (folder.createDirectory().wasOk());
        ASSERT_TRUE (folder.getChildFile ("mine.txt").replaceWithText ("mine"));
    }

    // The escaping link is served, so a download of it completes.
    const juce::String escapingPath ("downloads/a%2F..%2F..%2Fx");
    // The download must be able to succeed at the service, otherwise a missing file would say
    // nothing about where the screen writes.
    ASSERT_TRUE (service->setBehaviour (escapingPath, "file", { { "file", "downloads/tesselo_2_1.zip" } }));

    auto& view = open();
    // Here the double's own list is used, with its links that name no usable file.
    ASSERT_TRUE (waitForRows (listedProducts));

    // Several ticks before a click, so that the clean-up has its chance at the folders while the
    // rows are already known.
    for (int tick = 0; tick < 3; ++tick)
        view.timerCallback();

    // Every row that offers something is clicked.
    for (auto* button : view.rowButtons)
        if (button->isEnabled())
            click (*button);

    // This is the last row of the list and so the last one clicked; once its request has arrived,
    // the wait for the rest can begin.
    ASSERT_TRUE (service->waitForRequests (1, 10000, "downloads/canary_setup.exe", true));
    ASSERT_TRUE (waitUntilIdle());
    ASSERT_TRUE (pumpUntil ([&] { return ! view.adaptor.isDownloading ({}); }, 10000));

    // The ticks are repeated after the downloads, when there are new files that the screen has
    // fetched itself.
    for (int tick = 0; tick < 3; ++tick)
        view.timerCallback();

    pumpFor (100);

    EXPECT_TRUE (kept.existsAsFile());
    EXPECT_TRUE (updates.isDirectory());

    for (const auto& folder : keptFolders)
        EXPECT_TRUE (folder.getChildFile ("mine.txt").existsAsFile()) << folder.getFullPathName();

    // "a/../../x" from the "Updates" folder, and the names the dot links would give.
    for (const auto& escaped : { userFolder.getParentDirectory().getChildFile ("x"), userFolder.getChildFile ("x"),
                                 updates.getChildFile ("..part"), userFolder.getChildFile (".part") })
        EXPECT_FALSE (escaped.exists()) << escaped.getFullPathName();

    // The links that name no file were never fetched.
    for (const auto& request : service->getRequests())
    {
        // The check is on the requested path and not on the files, since a fetch that came to
        // nothing on disk would leave no other trace.
        const auto path = request["path"].toString();
        EXPECT_FALSE (path.endsWithIgnoreCase ("%2E%2E") || path == "downloads/" || path == "downloads/.") << path;
    }

    // The complete content of the folder: the two real downloads, and the user's folders with just
    // their own file in them.
    EXPECT_EQ (filesBelow (updates), juce::StringArray ({ "a....x/mine.txt", "canary_setup.exe", "tesselo_2_1.zip",
                                                          "touchcanary.exe/mine.txt" }).joinIntoString ("\n"));
    EXPECT_FALSE (updates.getChildFile ("canary").exists());
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("canary").exists());
}

//==============================================================================
TEST_F (UpdatesScreenTest, AFailingServiceIsAskedAfter2SecondsThenEverDoublingUpToAMinuteAndNotOnceTheListIsHere)
{
    ASSERT_TRUE (service->setBehaviour (versionsPath, "status", { { "status", 500 } }));

    const juce::int64 start = 1'900'000'000'000;
    auto now = start;
    // The clock reads the variable by reference, so adding to "now" moves the screen's time
    // without waiting.
    const AutoUpdaterUI::ScopedClock clock ([&now] { return now; });

    auto& updates = open();
    // The real timer would add ticks at times that the test does not control.
    updates.stopTimer();    // the test's ticks move the clock

    std::vector<juce::int64> requestTimes;
    const auto timesText = [&]
    {
        juce::StringArray texts;
        for (auto t : requestTimes)
            texts.add (juce::String (t));
        return "requests at " + texts.joinIntoString (", ") + " ms";
    };

    // Ticks of the screen's clock up to end (ms after the start); each request is answered
    // before the next tick.
    const auto tickUntil = [&] (juce::int64 end)
    {
        // Moves the clock in steps of one timer interval. A tick that leaves the adaptor busy has
        // sent a request, whose time is noted before its answer is awaited.
        while (now - start < end)
        {
            now += AutoUpdaterUI::timerIntervalMs;
            updates.timerCallback();

            if (updates.adaptor.isThreadRunning() || updates.adaptor.requestQueue.size() > 0)
            {
                requestTimes.push_back (now - start);
                // Inside the lambda a failed ASSERT ends the lambda only. Waiting here keeps a
                // request from being counted again on the next tick.
                ASSERT_TRUE (waitUntilIdle());
            }
        }
    };

    ASSERT_TRUE (waitUntilIdle());
    // The request sent by opening the screen is the one at time 0, and the first gap is measured
    // from it.
    requestTimes.push_back (0);

    // With gaps of 2, 4, 8 and 16 seconds the requests come at about 0, 2, 6, 14 and 30 seconds.
    // The next is due at about 62, so the first minute has five.
    tickUntil (60'000);
    EXPECT_EQ (service->getRequests (versionsPath).size(), 5) << "in the first minute";
    EXPECT_EQ ((int) requestTimes.size(), 5) << timesText();

    // By 190 seconds the requests at about 62, 122 and 182 have been added, which makes eight
    // requests and the seven gaps below.
    tickUntil (190'000);

    // Doubling 32 would give 64 seconds, but the wait is held at a minute from there on.
    const juce::int64 gaps[] = { 2000, 4000, 8000, 16000, 32000, 60000, 60000 };
    EXPECT_EQ (requestTimes.size(), std::size (gaps) + 1) << timesText();

    // The second condition keeps a run with too few requests from reading past the end; the size
    // check above has then already reported it.
    for (size_t i = 0; i < std::size (gaps) && i + 1 < requestTimes.size(); ++i)
    {
        const auto gap = requestTimes[i + 1] - requestTimes[i];
        EXPECT_GE (gap, gaps[i]) << "request " << i + 1;
        // The clock moves in whole ticks, so a request may come late, but by less than one
        // interval.
        EXPECT_LT (gap, gaps[i] + AutoUpdaterUI::timerIntervalMs) << "request " << i + 1;
    }

    EXPECT_EQ (service->getRequests (versionsPath).size(), (int) requestTimes.size());
    EXPECT_TRUE (updates.rowButtons.isEmpty());

    // The service comes back: the next request brings the list, and that is the last one.
    ASSERT_TRUE (service->setBehaviour (versionsPath, "normal"));
    // The longest wait is a minute, so a minute and one tick after the last request the next one
    // must have been sent.
    tickUntil (requestTimes.back() + 60'000 + AutoUpdaterUI::timerIntervalMs);
    ASSERT_TRUE (pumpUntil ([&] { return updates.rowButtons.size() == listedProducts; }, 10000));

    const auto requests = service->getRequests (versionsPath).size();
    // Ten more minutes would be enough for about ten requests at the slowest pace, so an unchanged
    // count shows that the asking has stopped.
    tickUntil (now - start + 10 * 60'000);
    EXPECT_EQ (service->getRequests (versionsPath).size(), requests);
}

//==============================================================================
TEST_F (UpdatesScreenTest, AProductLinkOpensItsPageOnTheMakersSiteThroughTheOpener)
{
    struct Case { const char* product; const char* page; };
    // Here the name is reduced to its letters and digits and "TW" stays, so "TW Compressor" gives
    // "TWCompressor", unlike the page that AutoUpdater opens. Since "/", "&", "#" and "$" are
    // dropped, a product name cannot change the address beyond its last part.
    for (const auto& c : { Case { "Tesselo Player", "TesseloPlayer" }, Case { "Compressor", "Compressor" },
                           Case { "TW Compressor", "TWCompressor" }, Case { "../Escape?x=1 & y#z", "Escapex1yz" },
                           Case { "Shell $(touch canary)", "Shelltouchcanary" } })
        EXPECT_EQ (AutoUpdaterUI::getProductPageUrl (c.product), getMakerSiteUrl() + "/products/" + c.page) << c.product;

    auto& updates = open();
    ASSERT_TRUE (waitForRows (listedProducts));

    // Created before the click, so that the address is recorded and no browser starts.
    RecordingLauncher launcher;
    click (*updates.links[tesseloRow]);
    pumpFor (50);

    // The lists are compared as a whole: exactly one address was opened.
    EXPECT_EQ (launcher.opened, juce::StringArray (getMakerSiteUrl() + "/products/TesseloPlayer"));
}

//==============================================================================
TEST_F (UpdatesScreenTest, TheRunningProductsRowShowsTheVersionThatRunsWhateverTheRecordSays)
{
    struct Case { const char* name; std::function<void()> record; };
    // Each function prepares the record for one case and runs only when the loop calls it.
    const Case cases[] = {
        { "no child for the product", [this] { shared->userData.removeChild (shared->userData.getChildWithName ("Compressor"), nullptr); } },
        { "a child without a version", [this] { shared->userData.getOrCreateChildWithName ("Compressor", nullptr).removeProperty ("version", nullptr); } },
        { "an older version recorded", [this] { install ("Compressor", 1.0f); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The record is changed before the screen opens, so the first rows are already built from
        // it.
        c.record();

        // Both spellings stand for the running product at 8.28: listed at 8.3 the first row gets
        // an update, and listed at 8.28 the second is up to date.
        serveList ({ { "Compressor", 8.3, addressOf ("downloads/compressor_8_28.zip") },
                     { "TW Compressor", 8.28, addressOf ("downloads/compressor_8_28.zip") } });
        auto& updates = open();
        ASSERT_TRUE (waitForRows (2));
        updates.timerCallback();

        // The version comes from the program itself, even where the record says 1.0 or nothing.
        EXPECT_FLOAT_EQ (updates.getInstalledVersion ("Compressor"), productVersionNumber);
        EXPECT_EQ (describe (*updates.rowButtons[0]), "Get Update");
        EXPECT_EQ (describe (*updates.rowButtons[1]), "Up To Date (disabled)");

        const auto image = renderComponent (updates);
        const auto cell = updates.findColour (StyleSheet::deepBackgroundColourId).withAlpha ((juce::uint8) 230);
        // The box is the installed column of the first row, where the number drawn must agree with
        // the one that the button was decided by.
        EXPECT_TRUE (showsText (image, { 135, 34, 113, 20 }, "8.28", juce::Font (15.0f), updates.findColour (StyleSheet::textColourId),
                                cell, juce::Justification::centred)) << "the installed cell";
        // The screen is closed before the next case changes the record, so that no open screen
        // sees the change.
        screen.reset();
    }
}

TEST_F (UpdatesScreenTest, WithoutAServiceTheScreenSaysSoAfterTheFirstRequestAndGoesOnAsking)
{
    const juce::int64 start = 1'900'000'000'000;
    auto now = start;
    const AutoUpdaterUI::ScopedClock clock ([&now] { return now; });

    const auto reachable = API_Adaptor::getServiceBaseUrl();
    // Set before the screen opens, because the very first request has to fail.
    API_Adaptor::setServiceBaseUrl (unreachableBaseUrl());

    auto& updates = open();
    updates.stopTimer();
    ASSERT_TRUE (waitUntilIdle());
    // The failure has reached the adaptor by now; the short pump lets the report of it reach the
    // screen too.
    pumpFor (50);

    const auto image = renderComponent (updates);
    const auto middle = juce::Rectangle<int> (0, updates.getHeight() / 2 - 10, updates.getWidth(), 20);
    // The message takes the same strip in the middle that the waiting text uses, so the two
    // replace each other.
    EXPECT_TRUE (showsText (image, middle, AutoUpdaterUI::cannotConnectText, juce::Font (15.0f),
                            updates.findColour (StyleSheet::textColourId), juce::Colours::transparentBlack,
                            juce::Justification::centred));
    EXPECT_FALSE (showsCheckingOnline (updates));
    EXPECT_TRUE (updates.getConnectionError().contains ("No connection")) << updates.getConnectionError();

    // The retries go on, quietly, and the service that comes back brings the list.
    API_Adaptor::setServiceBaseUrl (reachable);
    // The first wait plus one interval is surely past the time of the first retry, so a single
    // tick must send it.
    now += AutoUpdaterUI::firstRetryMs + AutoUpdaterUI::timerIntervalMs;
    updates.timerCallback();
    ASSERT_TRUE (waitForRows (listedProducts));
    // The error must go with the arrival of the list, or an old failure would still be reported
    // next to good rows.
    EXPECT_TRUE (updates.getConnectionError().isEmpty());
}

TEST_F (UpdatesScreenTest, AFileTheUserKeepsInTheUpdatesFolderStaysWhateverARowNamesAndOnlyTheScreensOwnDownloadGoes)
{
    // The user's files, named as the rows' links name them; one row is of the version running
    // here, so its installer would be "of no more use".
    const auto keep = updatesFolder().getChildFile ("keep.txt");
    ASSERT_TRUE (keep.replaceWithText ("mine"));

    // The first row is up to date and its link leads to the user's own file name, which is the
    // case in which the screen would clean up an installer of its own.
    serveList ({ { "Compressor", productVersionNumber, addressOf ("downloads/keep.txt") },
                 { "Tesselo Player", 2.1, addressOf ("downloads/tesselo_2_1.zip") } });

    // Opened twice, because the clean-up runs on opening as well as on a tick, and the second
    // opening meets whatever the first has recorded.
    for (int opening = 0; opening < 2; ++opening)
    {
        SCOPED_TRACE (opening);
        auto& updates = open();
        ASSERT_TRUE (waitForRows (2));

        // The rows exist by now, so each tick compares the file with the row that names it.
        for (int tick = 0; tick < 3; ++tick)
            updates.timerCallback();

        EXPECT_EQ (describe (*updates.rowButtons[0]), "Up To Date (disabled)");
        EXPECT_EQ (bytesOf (keep).toString(), "mine");
        screen.reset();
    }

    // The screen's own download: recorded as it arrives, and gone once the version is here.
    auto& updates = open();
    ASSERT_TRUE (waitForRows (2));
    updates.timerCallback();
    ASSERT_EQ (describe (*updates.rowButtons[1]), "Download");

    click (*updates.rowButtons[1]);
    const auto installer = updatesFolder().getChildFile ("tesselo_2_1.zip");
    // The predicate ticks the screen on each try, since the real timer may be slower than the
    // poll, and it waits for the record, not merely for the file.
    ASSERT_TRUE (pumpUntil ([&] { updates.timerCallback(); return AutoUpdaterUI::DownloadRecord::getNames().contains ("tesselo_2_1.zip"); }, 10000));
    EXPECT_TRUE (installer.existsAsFile());
    // The whole list is compared: it has the downloaded name and nothing for "keep.txt", although
    // a row names that file too.
    EXPECT_EQ (AutoUpdaterUI::DownloadRecord::getNames(), juce::StringArray ("tesselo_2_1.zip")) << "the user's file is never recorded";

    // Stands for the user having run the installer: the record now has the listed version, so the
    // next tick has no more use for the file.
    install ("Tesselo Player", 2.1f);
    updates.timerCallback();
    EXPECT_FALSE (installer.exists());
    // File and entry go together; an entry left behind would allow a later file of the same name
    // to be deleted.
    EXPECT_TRUE (AutoUpdaterUI::DownloadRecord::getNames().isEmpty());
    EXPECT_EQ (bytesOf (keep).toString(), "mine");
}
