/*
 * Checks the account strip, whose buttons and picture follow the shared user record. The tests
 * write keys such as email and id to shared->userData and read the strip's child components right
 * after, with no message pumping in between. Clicks are delivered later, so they go through the
 * click helper, which pumps. The fixture replaces the web page launcher with one that collects
 * addresses in opened, so a test can compare what would have been opened. Logging out is checked
 * in the user file as well as in memory.
 */
#include <limits>
#include <memory>
#include <gtest/gtest.h>
#include "AccountViewTest.h"
#include "account/UserLayoutStrip.h"
#include "core/WebPageOpener.h"
#include "support/EditorFixture.h"
#include "support/MessagePump.h"
#include "support/Rendering.h"
#include "ui/AP_Layout.h"
#include "ui/StyleSheet.h"

using tw::test::pumpFor;
using tw::test::pumpUntil;

class UserLayoutStripTest : public tw::test::AccountViewTest
{
protected:
    // The launcher goes in once the base fixture is up and comes out before that is torn down. Its
    // lambda captures this, so it must not outlive the fixture.
    void SetUp() override
    {
        AccountViewTest::SetUp();
        opener = std::make_unique<WebPageOpener::ScopedLauncher> ([this] (const juce::String& argument)
        {
            opened.add (argument);
            return true;
        });
    }

    void TearDown() override
    {
        opener.reset();
        AccountViewTest::TearDown();
    }

    /** Clicks a button as the user would and waits until its click went through. */
    static void click (juce::Button& button)
    {
        // triggerClick only posts the click to the message queue. Without the pump the caller
        // would check the state from before it.
        button.triggerClick();
        pumpFor (50);
    }

    std::unique_ptr<WebPageOpener::ScopedLauncher> opener;
    juce::StringArray opened;
};

//==============================================================================
TEST_F (UserLayoutStripTest, TheAccountButtonFollowsTheUserRecord)
{
    // One strip throughout: it follows each change of the record as it happens.
    UserLayoutStrip strip;
    strip.setSize (300, 40);

    // A void email or id leaves the key out of the record, which is not the same as an empty
    // string: without an id, a missing email gives "Login" and an empty one "Sign Up". A numeric
    // id gives "X" even when there is no email.
    const struct { const char* name; juce::var email, id; const char* text; } rows[] =
    {
        { "nothing stored",             {},                           {},  "Login" },
        { "an empty e-mail",            "",                           {},  "Sign Up" },
        { "the logged-out placeholder", MySharedData::noUserEmail,    {},  "Login" },
        { "an e-mail but no id",        "ada@example.test",           {},  "Login" },
        { "logged in",                  "ada@example.test",           21,  "X" },
        { "an empty e-mail after that", "",                           {},  "Sign Up" },
        { "logged in, no e-mail",       {},                           22,  "X" },
        { "an id that is no number",    "ada@example.test",           "x", "Login" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // The strip is alive while the record is cleared and refilled. In the "logged in" row the
        // email lands first, so the strip passes through the state of the row above before the id
        // turns it to "X".
        shared->userData.removeAllProperties (nullptr);

        if (! row.email.isVoid())
            shared->userData.setProperty ("email", row.email, nullptr);

        if (! row.id.isVoid())
            shared->userData.setProperty ("id", row.id, nullptr);

        const auto loggedIn = juce::String (row.text) == "X";
        EXPECT_EQ (strip.accountButton.getButtonText(), row.text);
        EXPECT_EQ (strip.picture.isVisible(), loggedIn);
        EXPECT_EQ (strip.webButton.isVisible(), loggedIn);

        // Logged out, the 100 x 20 button sits in the middle of the 300 x 40 strip: (300 - 100) /
        // 2 = 100 and (40 - 20) / 2 = 10.
        if (loggedIn)
            EXPECT_EQ (strip.picture.getUserId(), (int) row.id);
        else
            EXPECT_EQ (strip.accountButton.getBounds(), juce::Rectangle<int> (100, 10, 100, 20)) << "centred";
    }
}

TEST_F (UserLayoutStripTest, AStripBuiltForAUserShowsHimAtOnce)
{
    // The login comes before the strip exists, so no later record change can fill it: it has to
    // read the record by itself.
    logIn (21);
    UserLayoutStrip strip;
    strip.setSize (300, 40);

    EXPECT_EQ (strip.accountButton.getButtonText(), "X");
    EXPECT_TRUE (strip.picture.isVisible());
    EXPECT_EQ (strip.picture.getUserId(), 21);
}

TEST_F (UserLayoutStripTest, TheLayoutWhenLoggedIn)
{
    logIn (21);

    // The picture is a square of the height less 8, and each button is half of that, rounded down,
    // 4 pixels from the right edge. For 200 x 21 that is 13 and 6, so x is 200 - 6 - 4 = 190 and
    // the lower button starts at 4 + 6 + 1 = 11.
    const struct { int w, h; juce::Rectangle<int> picture, account, web; } rows[] =
    {
        { 300, 40, { 4, 4, 32, 32 }, { 280, 4, 16, 16 }, { 280, 21, 16, 16 } },
        { 400, 60, { 4, 4, 52, 52 }, { 370, 4, 26, 26 }, { 370, 31, 26, 26 } },
        { 200, 21, { 4, 4, 13, 13 }, { 190, 4,  6,  6 }, { 190, 11,  6,  6 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.w) + " x " + juce::String (row.h));
        UserLayoutStrip strip;
        strip.setSize (row.w, row.h);

        EXPECT_EQ (strip.picture.getBounds(), row.picture);
        EXPECT_EQ (strip.accountButton.getBounds(), row.account);
        EXPECT_EQ (strip.webButton.getBounds(), row.web);
    }
}

//==============================================================================
TEST_F (UserLayoutStripTest, XLogsOutAndWritesTheRecord)
{
    logIn (21);
    auto strip = std::make_unique<UserLayoutStrip>();
    strip->setSize (300, 40);
    ASSERT_EQ (strip->accountButton.getButtonText(), "X");

    click (strip->accountButton);

    EXPECT_EQ (shared->getUserId(), -1);
    EXPECT_FALSE (shared->userData.hasProperty ("email"));
    EXPECT_EQ (strip->accountButton.getButtonText(), "Login");
    EXPECT_FALSE (strip->picture.isVisible());
    EXPECT_FALSE (strip->webButton.isVisible());

    // Taken before the strip is destroyed, so the check rests on what the click wrote and not on
    // anything done at destruction.
    const auto userFile = userFileNow();
    strip.reset();
    EXPECT_EQ (userIdReadFrom (userFile), -1) << "the next start found the user still logged in";
}

TEST_F (UserLayoutStripTest, TheWebButtonOpensTheAccountPageThroughTheOpener)
{
    logIn (21);
    UserLayoutStrip strip;
    strip.setSize (300, 40);

    click (strip.webButton);

    EXPECT_EQ (opened, juce::StringArray (service->getBaseUrl() + "customer/view"));
    EXPECT_EQ (shared->getUserId(), 21) << "only the web page opens";
}

TEST_F (UserLayoutStripTest, TheAccountButtonOpensTheAccountWindowOfTheTopBarItSitsIn)
{
    auto processor = std::make_unique<tw::test::PanelProcessor>();
    auto layout = std::make_unique<AP_Layout> (new tw::test::TestPanel(), processor.get());
    // Counted before the layout goes on the desktop, so the last check also shows that the layout
    // and both account windows are gone.
    const auto windowsBefore = juce::Desktop::getInstance().getNumComponents();

    {
        SCOPED_TRACE ("outside a top bar nothing opens");
        UserLayoutStrip strip;
        strip.setSize (300, 40);
        click (strip.accountButton);
        EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore);
    }

    layout->addToDesktop (0);
    layout->setVisible (true);

    // Neither email comes with an id, so the button reads "Login" in one round and "Sign Up" in
    // the other. Both must open the same window.
    for (const auto* email : { "ada@example.test", "" })
    {
        SCOPED_TRACE (email);
        shared->userData.setProperty ("email", email, nullptr);

        UserLayoutStrip strip;
        layout->getContent()->addAndMakeVisible (strip);
        strip.setBounds (0, 0, 300, 40);
        ASSERT_NE (strip.accountButton.getButtonText(), "X");

        click (strip.accountButton);
        auto* window = tw::test::EditorTest::findWindow ("My Account", *processor);
        ASSERT_NE (window, nullptr);

        // Closed as its content closes it, for the next row.
        window->getContent()->setVisible (false);
        // The window goes away only after some pumping. If it lingered, the next round's
        // findWindow could find it and pass without a new one.
        EXPECT_TRUE (pumpUntil ([&] { return tw::test::EditorTest::findWindow ("My Account", *processor) == nullptr; }));
    }

    // The layout was given a plain pointer to the processor, so it goes first.
    layout.reset();
    processor.reset();
    pumpFor (20);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore);
}

//==============================================================================
TEST_F (UserLayoutStripTest, TheBalanceShowsItsCents)
{
    // Two decimals are shown whatever the value, and a balance that is not finite reads as zero.
    const struct { float balance; const char* shown; } rows[] =
    {
        { 12.75f,     "$12.75" },      // was cut to "$12"
        { 12.0f,      "$12.00" },
        { 0.1f,       "$0.10" },
        { 0.0f,       "$0.00" },
        { 1234.5f,    "$1234.50" },
        { std::numeric_limits<float>::quiet_NaN(), "$0.00" },
        { std::numeric_limits<float>::infinity(),  "$0.00" },
    };

    for (const auto& row : rows)
        EXPECT_EQ (UserLayoutStrip::formatBalance (row.balance), row.shown) << row.balance;

    // As the strip draws it, from the record's double.
    logIn (21);
    shared->userData.setProperty ("balance", 12.75, nullptr).setProperty ("name", "Ada", nullptr);
    UserLayoutStrip strip;
    strip.setSize (400, 60);

    const auto image = tw::test::renderComponent (strip);
    const auto text = strip.findColour (StyleSheet::textColourId);
    const auto box = strip.findColour (StyleSheet::buttonColourId);
    // In a strip 60 high each row is (60 - 8) / 2 = 26 pixels, and the font is 0.7 of that. The
    // two bands below start one row apart, at y 8 and 34.
    const juce::Font font (26.0f * 0.7f);

    // The value boxes run from x 162 (right of the captions) to the account button, a row each;
    // the text inside is right-aligned, 4 pixels in. The measured band leaves out the boxes' frames.
    EXPECT_TRUE (tw::test::showsText (image, { 166, 34, 196, 18 }, "$12.75", font, text, box, juce::Justification::centredRight));
    EXPECT_TRUE (tw::test::showsText (image, { 166, 8, 196, 18 }, "Ada", font, text, box, juce::Justification::centredRight));
}
