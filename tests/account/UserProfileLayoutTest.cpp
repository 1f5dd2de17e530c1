/*
 * Checks the profile page, which edits a user's name, headline and web site and offers the logout
 * button. Leaving an editor stores its text in the shared user record, saves the user file and
 * sends that one field to the service, so the tests look at all three places. In the other
 * direction, record changes and service replies refill the page. The page and its picture both ask
 * for the user's record once somebody is logged in, so tests that count later requests first wait
 * for those and reset the service double. Replies about another account must leave the record
 * alone.
 */
#include <map>
#include <memory>
#include <gtest/gtest.h>
#include "AccountViewTest.h"
#include "account/UserProfileLayout.h"
#include "support/KeyInput.h"
#include "support/MessagePump.h"
#include "support/Rendering.h"
#include "support/XErrors.h"
#include "ui/StyleSheet.h"

using tw::test::pumpFor;
using tw::test::pumpUntil;
using tw::test::WebDouble;

namespace
{
    constexpr const char* userInfoPath = "registration/get_user_info/";
    constexpr const char* setUserInfoPath = "registration/set_user_info/";

    // The double refuses this user's record ("No such user"), so nothing it answers changes the
    // record under a test of the editors.
    constexpr int unknownUser = 31;

    // Reads the file again at each call, so a match shows that the edit was saved and not just set
    // in the memory copy.
    juce::String userFileText (const juce::Identifier& property)
    {
        return readValueTreeFile (MySharedData::getUserFile())[property].toString();
    }
}

class UserProfileLayoutTest : public tw::test::AccountViewTest
{
protected:
    /** Waits until the page's and the picture's record requests have been answered, then forgets
        them, so what follows sees only its own requests. */
    void forgetTheOpeningRequests()
    {
        ASSERT_TRUE (service->waitForRequests (2, 5000, userInfoPath, true));
        // Gives the answers time to be handled on the message thread. A reply handled later could
        // still change the record or the editors in the middle of a test.
        pumpFor (50);
        ASSERT_TRUE (service->reset());
    }
};

//==============================================================================
TEST_F (UserProfileLayoutTest, AHeadlineEditedAndLeftIsStoredSavedAndSentAlone)
{
    logIn (unknownUser);
    // The count is compared with a later one, so errors from earlier tests in the same process do
    // not matter.
    const auto xErrorsBefore = tw::test::XErrors::count();

    UserProfileLayout page;
    page.setBounds (100, 100, 380, 382);
    // Keyboard focus needs a real window, so this test puts the page on the desktop. The tests
    // below call the focus handler directly instead.
    page.addToDesktop (0);
    page.setVisible (true);

    auto& editor = page.headlineEditor;
    // The focus is asked for again at each poll, because a grab made before the window is ready
    // may have no effect.
    ASSERT_TRUE (pumpUntil ([&] { editor.grabKeyboardFocus(); return editor.hasKeyboardFocus (true); }));

    // Until the window system has settled on the new window the focus may come and go, and a loss
    // meanwhile stores and sends the headline as it was: only what follows the typing counts.
    pumpFor (200);
    ASSERT_TRUE (editor.hasKeyboardFocus (true));
    forgetTheOpeningRequests();
    // A focus loss while the window settled may have stored this key already. With it removed, the
    // wait below can only end through the loss that follows the typing.
    shared->userData.removeProperty ("userHeadline", nullptr);

    tw::test::typeInto (editor, "Masters tape");

    ASSERT_EQ (editor.getText(), "Masters tape");
    EXPECT_EQ (service->getRequests (setUserInfoPath).size(), 0) << "nothing goes while typing";

    // Leaving the field is what commits the edit. The handler may run later, hence the wait for
    // the key.
    editor.giveAwayKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([&] { return shared->userData.hasProperty ("userHeadline"); }));
    pumpFor (100);

    EXPECT_EQ (shared->userData["userHeadline"].toString(), "Masters tape");
    EXPECT_EQ (userFileText ("userHeadline"), "Masters tape");
    // Only the editor that was left may write: the keys of the other two must not appear, even
    // with unchanged text.
    EXPECT_FALSE (shared->userData.hasProperty ("user_name"));
    EXPECT_FALSE (shared->userData.hasProperty ("userURL"));

    // Requests run in the background, so they are finished before the count. Otherwise a second,
    // unwanted one could arrive after it.
    ASSERT_TRUE (tw::test::finishBackgroundRequests());
    const auto sent = service->getRequests (setUserInfoPath);
    ASSERT_EQ (sent.size(), 1);
    EXPECT_EQ (WebDouble::fieldsOf (sent[0]), juce::StringArray ("user_email=ada@example.test", "headline=Masters tape"));

    // The window is taken down and the queue pumped before the count is read, so errors caused by
    // closing are included.
    page.removeFromDesktop();
    pumpFor (20);
    EXPECT_EQ (tw::test::XErrors::count(), xErrorsBefore) << tw::test::XErrors::describeLast();
}

TEST_F (UserProfileLayoutTest, EachEditorStoresSavesAndSendsItsOwnFieldAndKeepsWhatWasTyped)
{
    const struct
    {
        const char* name;
        // A pointer to member, so that one loop can pick the matching editor from each new page.
        juce::TextEditor UserProfileLayout::* editor;
        juce::StringArray storedAs;     // keys of the user record that take the text
        const char* sentAs;
    } rows[] =
    {
        // A renamed user saw the old "name" come back over the typed one: the edit looked lost.
        { "name",     &UserProfileLayout::nameEditor,     { "user_name", "name" }, "name" },
        { "headline", &UserProfileLayout::headlineEditor, { "userHeadline" },      "headline" },
        { "web site", &UserProfileLayout::urlEditor,      { "userURL" },           "url" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        shared->userData.removeAllProperties (nullptr);
        // Written before the page is built, so its editors start with text that an edit of a
        // neighbour could disturb.
        shared->userData.setProperty ("name", "Ada", nullptr)
                        .setProperty ("headline", "Mixes drums", nullptr)
                        .setProperty ("url", "https://example.test/ada", nullptr);
        logIn (unknownUser);

        UserProfileLayout page;
        forgetTheOpeningRequests();
        const std::map<juce::TextEditor*, juce::String> shownBefore { { &page.nameEditor, page.nameEditor.getText() },
                                                                      { &page.headlineEditor, page.headlineEditor.getText() },
                                                                      { &page.urlEditor, page.urlEditor.getText() } };
        // Guards the comparison further down: had the page not been filled, "unchanged" would only
        // mean that empty editors stayed empty.
        ASSERT_EQ (shownBefore.at (&page.urlEditor), "https://example.test/ada");

        auto& editor = page.*(row.editor);
        editor.setText ("Bea Sound", true);
        // Called directly in place of a real focus change, so the page needs no window here.
        page.textEditorFocusLost (editor);

        for (const auto& key : row.storedAs)
        {
            // For the name this covers both "user_name" and "name", so whichever key is read later
            // gives the new text.
            EXPECT_EQ (shared->userData[juce::Identifier (key)].toString(), "Bea Sound") << key;
            EXPECT_EQ (userFileText (key), "Bea Sound") << key;
        }

        EXPECT_EQ (editor.getText(), "Bea Sound") << "the editor shows what was typed";

        for (auto* other : { &page.nameEditor, &page.headlineEditor, &page.urlEditor })
        {
            if (other != &editor)
            {
                EXPECT_EQ (other->getText(), shownBefore.at (other)) << other->getName();
            }
        }

        ASSERT_TRUE (tw::test::finishBackgroundRequests());
        const auto sent = service->getRequests (setUserInfoPath);
        ASSERT_EQ (sent.size(), 1);
        // The whole field list is compared, so a request that also carried the other two fields
        // would fail. For the headline row it is the email and "headline=Bea Sound".
        EXPECT_EQ (WebDouble::fieldsOf (sent[0]),
                   juce::StringArray ("user_email=ada@example.test", juce::String (row.sentAs) + "=Bea Sound"));
    }
}

TEST_F (UserProfileLayoutTest, LoggedOutNothingIsStoredSentOrPlaced)
{
    // None of these rows has an id, and that alone makes the user logged out, whatever the email
    // holds.
    const struct { const char* name; juce::var email; } rows[] =
    {
        { "nothing stored",             {} },
        { "an e-mail but no id",        "ada@example.test" },
        { "the logged-out placeholder", MySharedData::noUserEmail },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        shared->userData.removeAllProperties (nullptr);

        if (! row.email.isVoid())
            shared->userData.setProperty ("email", row.email, nullptr);

        // Saved first so that the file matches the record of this row. Any write by the page then
        // shows as a difference from fileBefore.
        ASSERT_TRUE (shared->saveUserData());
        const auto fileBefore = userFileNow();

        UserProfileLayout page;
        page.setSize (380, 382);
        tw::test::ChangeMessageCounter logouts (page);

        EXPECT_EQ (page.button.getButtonText(), "Login");
        EXPECT_EQ (page.picture.getUserId(), -1);
        EXPECT_TRUE (page.picture.getBounds().isEmpty()) << "the layout places nothing";
        EXPECT_TRUE (page.nameEditor.getBounds().isEmpty());

        for (auto* editor : { &page.nameEditor, &page.headlineEditor, &page.urlEditor })
        {
            EXPECT_FALSE (editor->isEnabled()) << editor->getName();
            editor->setText ("typed", true);
            // The direct call gets past the disabled state of the editor, so the handler itself
            // has to refuse to store or send.
            page.textEditorFocusLost (*editor);
        }

        page.button.triggerClick();
        pumpFor (100);

        for (const auto* key : { "user_name", "userHeadline", "userURL", "name", "headline", "url" })
            EXPECT_FALSE (shared->userData.hasProperty (key)) << key;

        EXPECT_EQ (userFileNow(), fileBefore);
        EXPECT_EQ (logouts.messages, 0);
        // No path is given, so a request of any kind counts, the picture's included. The service
        // is not reset between rows, so one from an earlier row would show too.
        EXPECT_TRUE (service->getRequests().isEmpty()) << "not even the user's record is asked for";
    }
}

//==============================================================================
TEST_F (UserProfileLayoutTest, AUserRecordReplyRefillsNameAndHeadlineButNotTheWebSite)
{
    // The page's own keys, and the service's own ("name", "headline") when the record holds
    // no edit of the page's: the user's headline from the service is shown, not blanked.
    const struct { const char* body; const char* headlineKey; const char* name; const char* headline; } rows[] =
    {
        { R"({ "id": 31, "userId": 31, "user_name": "Bea", "userHeadline": "Masters podcasts",
               "url": "https://example.test/bea", "plan": "pro" })", "userHeadline", "Bea", "Masters podcasts" },
        { R"({ "id": 31, "userId": 31, "name": "Bea", "headline": "Masters podcasts",
               "url": "https://example.test/bea", "plan": "pro" })", "headline", "Bea", "Masters podcasts" },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.headlineKey);
        ASSERT_TRUE (service->reset());
        // The double answers with this body as given. Its id is 31, the user logged in below, so
        // the page accepts it as his record.
        ASSERT_TRUE (service->setBehaviour (userInfoPath, "raw", { { "body", row.body } }));
        shared->userData.removeAllProperties (nullptr);
        logIn (unknownUser);
        // Differs from the address in the reply, so the checks below can tell the two apart: the
        // record takes the new one while the editor keeps the old.
        shared->userData.setProperty ("url", "https://example.test/ada", nullptr);

        UserProfileLayout page;
        // The record was cleared above and the test does not set this key, so its presence means
        // that the reply has been merged.
        ASSERT_TRUE (pumpUntil ([&] { return shared->userData.hasProperty (row.headlineKey); }));
        pumpFor (50);

        // The fields the product reads land in the record; one it never reads does not.
        EXPECT_EQ (shared->userData[row.headlineKey].toString(), "Masters podcasts");
        EXPECT_EQ (shared->userData["url"].toString(), "https://example.test/bea");
        EXPECT_FALSE (shared->userData.hasProperty ("plan"));

        EXPECT_EQ (page.nameEditor.getText(), row.name);
        EXPECT_EQ (page.headlineEditor.getText(), row.headline);
        EXPECT_EQ (page.urlEditor.getText(), "https://example.test/ada");

        for (const auto& request : service->getRequests (userInfoPath))
            EXPECT_EQ (WebDouble::fieldsOf (request), juce::StringArray ("user_id=31"));
    }
}

TEST_F (UserProfileLayoutTest, NeitherARefusalNorAnEarlierUsersRecordEntersTheRecord)
{
    {
        SCOPED_TRACE ("the double refuses an unknown user");
        logIn (unknownUser);
        // A ValueTree is a handle to shared data. Plain assignment would follow each later change
        // and the comparison would hold whatever happened, so a deep copy is needed.
        const auto recordBefore = shared->userData.createCopy();
        UserProfileLayout page;
        ASSERT_TRUE (service->waitForRequests (2, 5000, userInfoPath, true));
        pumpFor (100);

        EXPECT_TRUE (shared->userData.isEquivalentTo (recordBefore)) << shared->userData.toXmlString();
    }

    {
        SCOPED_TRACE ("a record asked for before a logout and a new login arrives after them");
        ASSERT_TRUE (service->reset());
        // The delay keeps the reply back long enough for the user to change while the request is
        // still open.
        ASSERT_TRUE (service->setBehaviour (userInfoPath, "raw",
            { { "body", R"({ "id": 31, "userId": 31, "user_name": "Bea" })" }, { "delay_ms", 800 } }));
        shared->userData.removeAllProperties (nullptr);
        logIn (unknownUser);

        UserProfileLayout page;
        // Waits for the request only, not for its answer, so the switch to user 32 happens between
        // the two.
        ASSERT_TRUE (service->waitForRequests (1, 5000, userInfoPath));
        shared->userData.removeAllProperties (nullptr);
        logIn (32, "cal@example.test");

        // The page's request for 31, and the picture's for 31 and then 32.
        ASSERT_TRUE (service->waitForRequests (3, 5000, userInfoPath, true));
        pumpFor (200);
        // The late reply names 31 while 32 is logged in. Had it been merged, the id would be 31
        // again and "Bea" would stand in the name editor.
        EXPECT_EQ (shared->getUserId(), 32);
        EXPECT_FALSE (shared->userData.hasProperty ("user_name"));
        EXPECT_EQ (page.nameEditor.getText(), "");
    }
}

TEST_F (UserProfileLayoutTest, AUserWhoLogsInWhileThePageLivesFindsHisOwnFieldsAndRecord)
{
    // Built while nobody is logged in, as the account window builds it.
    UserProfileLayout page;
    // Lets anything started by the constructor run first, so the text seen later comes from the
    // login and not from building the page.
    pumpFor (100);
    EXPECT_EQ (page.headlineEditor.getText(), "");

    // The login form merges the reply: the page fills the user's own fields at once and asks
    // for his record, whose reply is taken as for a page built for him.
    shared->userData.setProperty ("email", "ada@example.test", nullptr)
                    .setProperty ("headline", "Mixes drums", nullptr)
                    .setProperty ("url", "https://example.test/ada", nullptr)
                    .setProperty ("id", 12, nullptr);

    // Nothing is pumped since the id was set, so the page must fill its editors within the
    // record's own change callback.
    EXPECT_EQ (page.headlineEditor.getText(), "Mixes drums");
    EXPECT_EQ (page.urlEditor.getText(), "https://example.test/ada");
    EXPECT_TRUE (page.headlineEditor.isEnabled());

    // The picture asks for the record too: the page's own request is the second.
    ASSERT_TRUE (service->waitForRequests (2, 5000, userInfoPath, true));
    for (const auto& request : service->getRequests (userInfoPath))
        EXPECT_EQ (WebDouble::fieldsOf (request), juce::StringArray ("user_id=12"));
    // The test sets "id" but not "userId", so this key can only come from the service's reply.
    EXPECT_TRUE (pumpUntil ([&] { return shared->userData.hasProperty ("userId"); }));
    EXPECT_EQ (shared->getUserId(), 12);

    // A reply to the right request that names another account is no record of this user's.
    ASSERT_TRUE (service->reset());
    ASSERT_TRUE (service->setBehaviour (userInfoPath, "raw", { { "body", R"({ "id": 31, "userId": 31, "user_name": "Bea" })" } }));
    // Clearing the record and setting the same user again counts as a new login, which makes the
    // page and the picture ask once more.
    shared->userData.removeAllProperties (nullptr);
    shared->userData.setProperty ("email", "ada@example.test", nullptr).setProperty ("id", 12, nullptr);
    ASSERT_TRUE (service->waitForRequests (2, 5000, userInfoPath, true));
    pumpFor (200);
    // The body names 31 although 12 was asked for. Checking the request alone would not catch
    // this: the id inside the reply has to match as well.
    EXPECT_EQ (shared->getUserId(), 12);
    EXPECT_FALSE (shared->userData.hasProperty ("user_name"));
}

//==============================================================================
TEST_F (UserProfileLayoutTest, TheLayoutKeepsTheHeightOf200AndPlacesOnlyForAUser)
{
    // The picture is a quarter of the width, and the right column starts at two thirds of it and
    // is a third less 10 wide, all rounded down. For 380 that gives 95, 253 and 126 - 10 = 116.
    // The button ends level with the picture: 20 + 95 = 115 = 95 + 20. A height below 200 is
    // raised to 200, as 150 is here.
    const struct
    {
        bool loggedIn;
        int w, h, shownHeight;
        juce::Rectangle<int> picture, name, button;
    } rows[] =
    {
        { true,  380, 382, 382, { 10, 20,  95,  95 }, { 253, 20, 116, 20 }, { 253,  95, 116, 20 } },
        { true,  380, 150, 200, { 10, 20,  95,  95 }, { 253, 20, 116, 20 }, { 253,  95, 116, 20 } },
        { true,  600, 400, 400, { 10, 20, 150, 150 }, { 400, 20, 190, 20 }, { 400, 150, 190, 20 } },
        { false, 380, 150, 200, {},                   {},                   {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.loggedIn ? "logged in, " : "logged out, ") + juce::String (row.w) + " x " + juce::String (row.h));
        shared->userData.removeAllProperties (nullptr);

        if (row.loggedIn)
            logIn (unknownUser);

        UserProfileLayout page;
        page.setBounds (7, 9, row.w, row.h);

        EXPECT_EQ (page.getBounds(), juce::Rectangle<int> (7, 9, row.w, row.shownHeight));
        EXPECT_EQ (page.picture.getBounds(), row.picture);
        EXPECT_EQ (page.nameEditor.getBounds(), row.name);
        EXPECT_EQ (page.button.getBounds(), row.button);

        if (row.loggedIn)
        {
            // The headline and the web site get a place of their own on the page.
            const juce::Component* placed[] = { &page.picture, &page.nameEditor, &page.button,
                                                 &page.headlineEditor, &page.urlEditor };

            // The table leaves the headline and web site positions open. They only have to be
            // non-empty, inside the page and clear of the other parts.
            for (auto* c : placed)
            {
                EXPECT_FALSE (c->getBounds().isEmpty()) << c->getName();
                EXPECT_TRUE (page.getLocalBounds().contains (c->getBounds())) << c->getName();

                for (auto* other : placed)
                {
                    if (other != c)
                    {
                        EXPECT_FALSE (c->getBounds().intersects (other->getBounds())) << c->getName() << " / " << other->getName();
                    }
                }
            }
        }

        const auto image = tw::test::renderComponent (page);
        // A pixel near the bottom right corner, taken at the height shown. For the rows asked for
        // 150 it lies at y 198, so the background must cover the added part too.
        EXPECT_TRUE (tw::test::pixelIs (image, row.w - 2, row.shownHeight - 2,
                                        page.findColour (StyleSheet::backgroundColourId)));
    }
}

//==============================================================================
TEST_F (UserProfileLayoutTest, LogoutClearsAndWritesTheRecordAndTellsTheWindowOnce)
{
    logIn (unknownUser);
    shared->userData.setProperty ("userHeadline", "Mixes drums", nullptr);
    // The file now holds a logged in user, so finding -1 in it at the end proves that the logout
    // wrote it.
    ASSERT_TRUE (shared->saveUserData());

    auto page = std::make_unique<UserProfileLayout>();
    page->setSize (380, 382);
    page->headlineEditor.setText ("Mixes drums", true);
    // Held by pointer because it is attached to the page and has to be released before it, as done
    // at the end.
    auto logouts = std::make_unique<tw::test::ChangeMessageCounter> (*page);
    ASSERT_EQ (page->button.getButtonText(), "Logout");

    page->button.triggerClick();
    // Change messages are delivered asynchronously, so the test waits for the first one before it
    // looks at the result.
    ASSERT_TRUE (pumpUntil ([&] { return logouts->messages > 0; }));

    EXPECT_EQ (shared->getUserId(), -1);
    EXPECT_FALSE (shared->userData.hasProperty ("email"));
    EXPECT_EQ (page->button.getButtonText(), "Login");
    EXPECT_EQ (page->picture.getUserId(), -1);

    for (auto* editor : { &page->nameEditor, &page->headlineEditor, &page->urlEditor })
    {
        EXPECT_EQ (editor->getText(), "") << editor->getName() << ": the next user would send it as his";
        EXPECT_FALSE (editor->isEnabled()) << editor->getName();
    }

    // Taken while the page still exists, so a save made by its destructor could not stand in for
    // one missing at logout.
    const auto userFile = userFileNow();

    // Logged out, the button does nothing more.
    page->button.triggerClick();
    pumpFor (100);
    // Still the one message of the logout: the second click found the button at "Login" and must
    // not announce another.
    EXPECT_EQ (logouts->messages, 1);

    logouts.reset();
    page.reset();
    EXPECT_EQ (userIdReadFrom (userFile), -1) << "the next start found the user still logged in";
    // The "email" key is gone from the record by now, and getUserEmail answers with the
    // placeholder instead of an empty text.
    EXPECT_EQ (shared->getUserEmail(), MySharedData::noUserEmail);
}
