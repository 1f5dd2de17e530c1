#include <gtest/gtest.h>
#include "account/AccountUI.h"
#include "account/NewsList.h"
#include "account/UserProfileLayout.h"
#include "browser/ResultsViewTest.h"
#include "browser/SearchLayout.h"
#include "support/EditorFixture.h"
#include "support/MessageWindows.h"
#include "ui/AP_Layout.h"

using tw::test::pumpFor;
using tw::test::pumpUntil;

namespace
{
    /** The account window as the main menu opens it, over the web double and the settled
        content library (the third page is a search panel). */
    class AccountUITest : public tw::test::TopBarWindowTest
    {
    protected:
        /** Chooses "My Account" in the main menu and returns the window's content. */
        AccountUI* openFromMainMenu()
        {
            AP_Layout::menuItemChosen (AP_Layout::accountItem, topBar.get());
            return waitForWindowContent<AccountUI> ("My Account");
        }

        static bool showsTheForm (const AccountUI& account)
        {
            return account.loginForm.isVisible() && ! account.sectionSelector.isVisible()
                     && ! account.pageViewport.isVisible();
        }

        static bool showsThePage (const AccountUI& account, int index)
        {
            return ! account.loginForm.isVisible() && account.sectionSelector.isVisible()
                     && account.pageViewport.isVisible()
                     && account.pageViewport.getViewedComponent() == account.pages[index];
        }

        /** A click on the section column, through the window's peer as the user clicks. */
        static void clickSelector (AccountUI& account, int y)
        {
            tw::test::EditorTest::sendMouse (account.sectionSelector, { 100, y }, true);
            tw::test::EditorTest::sendMouse (account.sectionSelector, { 100, y }, false);
        }

    };
}

TEST_F (AccountUITest, LoggedOutItShowsTheFormAndALoginTurnsItIntoTheSectionsWithoutReopening)
{
    juce::Component::SafePointer<AccountUI> account (openFromMainMenu());
    ASSERT_NE (account, nullptr);

    EXPECT_EQ (account->getLocalBounds(), juce::Rectangle<int> (0, 0, 640, 422));
    EXPECT_TRUE (showsTheForm (*account));
    EXPECT_EQ (account->loginForm.getBounds(), juce::Rectangle<int> (20, 140, 200, 322));
    EXPECT_EQ (account->pages.size(), 3);
    EXPECT_NE (dynamic_cast<NewsList*> (account->pages[AccountUI::newsPage]), nullptr);
    EXPECT_NE (dynamic_cast<UserProfileLayout*> (account->pages[AccountUI::profilePage]), nullptr);

    auto* search = dynamic_cast<SearchLayout*> (account->pages[AccountUI::searchPage]);
    ASSERT_NE (search, nullptr);
    EXPECT_EQ (search->plugin.get(), processor.get());

    // The pages are built while nobody is logged in, and the viewport alone ever shows them.
    for (auto* page : account->pages)
        EXPECT_EQ (page->getParentComponent(), nullptr);

    // Log in through the form as the user does.
    auto& form = account->loginForm;
    form.buttonClicked (&form.loginToggle);
    form.userField.setText ("ada@example.test", juce::sendNotificationSync);
    form.passwordField.setText ("secret", juce::sendNotificationSync);
    form.buttonClicked (&form.actionButton);

    ASSERT_TRUE (pumpUntil ([&] { return account != nullptr && showsThePage (*account, AccountUI::newsPage); }));
    EXPECT_EQ (tw::test::EditorTest::findWindow ("My Account", *processor)->getContent(), account.getComponent());
    EXPECT_EQ (account->sectionSelector.selectedIndex, 0);
    EXPECT_EQ (account->sectionSelector.getBounds(), juce::Rectangle<int> (20, 50, 200, 352));
    EXPECT_EQ (account->pageViewport.getBounds(), juce::Rectangle<int> (250, 40, 380, 372));
    EXPECT_TRUE (tw::test::messageWindowTexts (1).contains ("Success!!"));
    tw::test::dismissMessageWindows();

    // The page is laid out at 380 x 382 at least (the news grows with its items).
    const auto page = account->pages[AccountUI::newsPage]->getBounds();
    EXPECT_EQ (page.withHeight (382), juce::Rectangle<int> (0, 0, 380, 382));
    EXPECT_GE (page.getHeight(), 382);

    // "NEWS" is drawn highlighted: the accent bar at the left edge of its row only.
    const auto image = tw::test::renderComponent (account->sectionSelector);
    const auto accent = account->sectionSelector.findColour (10005);
    const auto rowHeight = account->sectionSelector.getHeight() / 3;
    EXPECT_TRUE (tw::test::isNear (image.getPixelAt (6, rowHeight / 2), accent, 8));
    EXPECT_FALSE (tw::test::isNear (image.getPixelAt (6, rowHeight + rowHeight / 2), accent, 8));
    EXPECT_FALSE (tw::test::isNear (image.getPixelAt (6, 2 * rowHeight + rowHeight / 2), accent, 8));
}

TEST_F (AccountUITest, SectionClicksSwitchPagesThatKeepTheirContentsAndAClickBelowTheRowsKeepsThePage)
{
    logIn ("ada@example.test");
    juce::Component::SafePointer<AccountUI> account (openFromMainMenu());
    ASSERT_NE (account, nullptr);
    ASSERT_TRUE (showsThePage (*account, AccountUI::newsPage));

    auto* news = dynamic_cast<NewsList*> (account->pages[AccountUI::newsPage]);
    ASSERT_NE (news, nullptr);
    EXPECT_TRUE (service->waitForRequests (1, 10000, "marketing/get_news/", true));
    ASSERT_TRUE (pumpUntil ([&] { return ! news->items.isEmpty(); }));
    const juce::Array<NewsList::NewsItem*> items (news->items.begin(), news->items.size());

    // Rows of 352 / 3 = 117 pixels: "MY ACCOUNT" from 117, "LATEST PRESETS" from 234.
    struct Click { int y; int page; };
    for (const auto& click : { Click { 130, AccountUI::profilePage }, Click { 300, AccountUI::searchPage },
                               Click { 10, AccountUI::newsPage }, Click { 233, AccountUI::profilePage } })
    {
        clickSelector (*account, click.y);
        EXPECT_TRUE (pumpUntil ([&] { return showsThePage (*account, click.page); })) << "a click at y " << click.y;
        EXPECT_EQ (account->sectionSelector.selectedIndex, click.page);
    }

    clickSelector (*account, 10);
    ASSERT_TRUE (pumpUntil ([&] { return showsThePage (*account, AccountUI::newsPage); }));
    EXPECT_EQ (juce::Array<NewsList::NewsItem*> (news->items.begin(), news->items.size()), items)
        << "the news page keeps the items it had";

    // The bottom pixel row lies below the third row: index 3 matches no page, so the viewport
    // keeps what it showed and no row is drawn highlighted.
    clickSelector (*account, 351);
    pumpFor (100);
    EXPECT_EQ (account->sectionSelector.selectedIndex, 3);
    EXPECT_TRUE (showsThePage (*account, AccountUI::newsPage));

    const auto image = tw::test::renderComponent (account->sectionSelector);
    const auto accent = account->sectionSelector.findColour (10005);

    for (int row = 0; row < 3; ++row)
        EXPECT_FALSE (tw::test::isNear (image.getPixelAt (6, row * 117 + 58), accent, 8)) << "row " << row;

    // Whatever size it is given, the window's content stays 640 x 422.
    account->setSize (800, 300);
    EXPECT_EQ (account->getLocalBounds(), juce::Rectangle<int> (0, 0, 640, 422));
}

TEST_F (AccountUITest, LogoutOnTheProfilePageBringsTheFormBackAtOnce)
{
    logIn ("ada@example.test");
    juce::Component::SafePointer<AccountUI> account (openFromMainMenu());
    ASSERT_NE (account, nullptr);

    clickSelector (*account, 130);
    ASSERT_TRUE (pumpUntil ([&] { return showsThePage (*account, AccountUI::profilePage); }));

    auto* profile = dynamic_cast<UserProfileLayout*> (account->pages[AccountUI::profilePage]);
    ASSERT_NE (profile, nullptr);
    EXPECT_EQ (profile->button.getButtonText(), "Logout");
    profile->buttonClicked (&profile->button);

    EXPECT_TRUE (pumpUntil ([&] { return showsTheForm (*account); }));
    EXPECT_EQ (shared->getUserId(), -1);
    EXPECT_EQ (tw::test::EditorTest::findWindow ("My Account", *processor)->getContent(), account.getComponent());

    // Logging in again shows the section chosen before.
    logIn ("ada@example.test");
    account->loginForm.sendSynchronousChangeMessage();
    EXPECT_TRUE (showsThePage (*account, AccountUI::profilePage));
}

TEST_F (AccountUITest, TheWindowClosesWithItsProcessorAndAContentLeftBehindLetsGoOfIt)
{
    juce::Component::SafePointer<AccountUI> account (openFromMainMenu());
    ASSERT_NE (account, nullptr);
    topBar.reset();
    processor.reset();
    EXPECT_EQ (account, nullptr);

    // Outside any window the search page holds its processor weakly.
    auto owner = std::make_unique<tw::test::OpeningProcessor>();
    AccountUI outside (owner.get());
    auto* search = dynamic_cast<SearchLayout*> (outside.pages[AccountUI::searchPage]);
    ASSERT_NE (search, nullptr);
    owner.reset();
    EXPECT_EQ (outside.processor.get(), nullptr);
    EXPECT_EQ (search->plugin.get(), nullptr);
}
