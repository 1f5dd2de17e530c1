/*
 * Drives LoginLayout against a local web service double and checks four outcomes: what the form
 * shows, what the service received, what the shared user record holds and what reaches the disk. A
 * test prepares the service and the record first, because the form picks sign-up or login mode
 * from the stored address when it is built. It then fills the fields, presses the action button
 * and pumps the message loop until the form is idle. Message windows and the record outlive a
 * single form, so tests that loop over rows clear them between rounds.
 */
#include <string_view>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include "AccountViewTest.h"
#include "account/LoginLayout.h"
#include "framework/MySharedData.h"
#include "support/LogCapture.h"
#include "support/KeyInput.h"
#include "support/MessagePump.h"
#include "support/MessageWindows.h"
#include "support/MouseEvents.h"
#include "support/Rendering.h"
#include "ui/DisplayWindow.h"
#include "ui/PaintHelpers.h"
#include "web/API_Adaptor.h"

using tw::test::messageWindowTexts;
using tw::test::pumpFor;
using tw::test::pumpUntil;
using tw::test::WebDouble;

namespace
{
    // These paths serve both to set how the service double answers and to pick its recorded
    // requests. An accepted register or login is followed by a get_user_info request, and
    // set_user_info goes out when that profile came back without a name after a sign-up.
    constexpr const char* loginPath = "customer/login/";
    constexpr const char* registerPath = "customer/register/";
    constexpr const char* userInfoPath = "registration/get_user_info/";
    constexpr const char* setUserInfoPath = "registration/set_user_info/";

    /** A single click on the field, as JUCE delivers it (a label opens its editor on the release). */
    void clickOn (juce::Label& field)
    {
        // Label declares its mouseUp override protected, while the one in Component is public. The
        // call through the base reference still dispatches to the label's version.
        static_cast<juce::Component&> (field).mouseUp (tw::test::mouseEventOn (field, { 5.0f, 5.0f }));
    }

    /** Replaces the field's text as the user does: a click opens its editor, then select all,
        delete and one key per character; Return confirms, or focusTaker taking the keyboard
        focus when given. */
    void typeInto (juce::Label& field, const juce::String& text, juce::Component* focusTaker = nullptr)
    {
        // The editor is created by the click and destroyed when editing ends, so the pointer is
        // fetched after the click and must not be used once the text is confirmed.
        clickOn (field);
        auto* editor = field.getCurrentTextEditor();
        // A fatal assertion leaves this helper but not the test that called it; the test goes on
        // with the field unchanged.
        ASSERT_NE (editor, nullptr) << "a single click opens the editor";

        tw::test::typeInto (*editor, text);

        if (focusTaker == nullptr)
            editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        else
            focusTaker->grabKeyboardFocus();

        // Either way of confirming may need the message loop to run before the editor closes.
        // Reading the field's text earlier could still give the old value.
        EXPECT_TRUE (pumpUntil ([&] { return ! field.isBeingEdited(); }));
    }

    /** The text that a label draws, measured against the same text drawn in the label's font
        and colour. */
    ::testing::AssertionResult drawsText (const juce::Image& formImage, const juce::Label& field, const juce::String& text)
    {
        // The margin of 3 pixels on each side keeps the comparison inside the label: a field of
        // 200 by 20 is compared over 194 by 14.
        const auto box = field.getBounds().reduced (3);
        return tw::test::showsText (formImage, box, text, field.getFont(), field.findColour (juce::Label::textColourId),
                                    juce::Colours::transparentBlack, field.getJustificationType());
    }
}

//==============================================================================
class LoginLayoutTest : public tw::test::AccountViewTest
{
protected:
    void TearDown() override
    {
        // The form goes first, while the service and the shared record that the base class set up
        // are still there. Left to the fixture's destructor, it would be destroyed after the base
        // TearDown.
        form.reset();
        tw::test::dismissMessageWindows();
        AccountViewTest::TearDown();
    }

    LoginLayout& makeForm()
    {
        // The new form is built before the assignment deletes the previous one, so two exist for a
        // moment. References from an earlier call dangle afterwards.
        form = std::make_unique<LoginLayout>();
        form->setBounds (0, 0, 200, 322);
        return *form;
    }

    /** The form shown on its own on the screen, where its fields can take the keyboard focus. */
    LoginLayout& makeFormOnScreen()
    {
        // Bounds are set before the form joins the desktop, so it appears at its final size.
        // makeForm alone gives a form without a window, which is enough for tests that need no
        // keyboard focus.
        auto& f = makeForm();
        f.setTopLeftPosition (300, 200);
        f.addToDesktop (0);
        f.setVisible (true);
        return f;
    }

    void logInAsAda()
    {
        // The user id is what marks the record as logged in. The child tree is there so that tests
        // can tell a full clearing from one that removes just the properties.
        shared->userData.setProperty ("id", 12, nullptr)
                        .setProperty ("email", "ada@example.test", nullptr)
                        .setProperty ("balance", 5.0, nullptr);
        shared->userData.appendChild (juce::ValueTree ("Groovestall"), nullptr);
    }

    /** Fills the sign-up fields; nullptr leaves a field as the form shows it. */
    static void fillSignUp (LoginLayout& f, const char* email, const char* user, const char* password, const char* confirmation)
    {
        // The order is the one in which the fields are filled. Because setText notifies
        // synchronously, the form's reaction to one entry, such as putting a placeholder back, is
        // complete before the next entry is set.
        const std::pair<juce::Label*, const char*> entries[] =
        {
            { &f.emailField, email }, { &f.userField, user },
            { &f.passwordField, password }, { &f.confirmationField, confirmation },
        };

        for (auto [field, text] : entries)
            if (text != nullptr)
                field->setText (juce::String::fromUTF8 (text), juce::sendNotificationSync);
    }

    /** Presses the action button as a click does, waits for the replies it asked for, and
        returns what the user was shown. */
    static juce::StringArray pressAction (LoginLayout& f, int expectedMessages)
    {
        // triggerClick only posts the click, so the form is not waiting yet when it returns, and
        // polling isWaitingForService at once would succeed too early. The first
        // messageWindowTexts call therefore comes before the poll and its result is dropped; the
        // second reads the texts once the form is idle.
        f.actionButton.triggerClick();
        messageWindowTexts (expectedMessages);
        EXPECT_TRUE (pumpUntil ([&] { return ! f.isWaitingForService(); }, 20000));
        return messageWindowTexts (expectedMessages);
    }

    /** Every file below the test's data folders that holds text's bytes. */
    juce::StringArray filesHolding (const juce::String& text) const
    {
        juce::StringArray found;
        // The search compares raw UTF-8 bytes, so it works on binary files as well as text. An
        // empty text would match each file that can be read.
        const std::string needle (text.toRawUTF8());

        // The directory walk is recursive. A file that cannot be loaded is skipped, because the
        // failed load ends the condition before the search.
        for (const auto& entry : juce::RangedDirectoryIterator (tempRoot, true, "*", juce::File::findFiles))
        {
            juce::MemoryBlock bytes;

            if (entry.getFile().loadFileAsData (bytes)
                 && std::string_view (static_cast<const char*> (bytes.getData()), bytes.getSize()).find (needle) != std::string_view::npos)
                found.add (entry.getFile().getFullPathName());
        }

        return found;
    }

    // Owns the form that makeForm last built. Tests that need several forms at once, or a new one
    // per row, create their own instead.
    std::unique_ptr<LoginLayout> form;
};

//==============================================================================
TEST_F (LoginLayoutTest, TheModeFollowsTheStoredAddressAndTheToggles)
{
    // The order matters: the address stored in the second round is not removed again, so the round
    // with nothing stored has to come first.
    for (const bool known : { false, true })
    {
        SCOPED_TRACE (known ? "an address is stored" : "nothing stored");

        if (known)
            shared->userData.setProperty ("email", "ada@example.test", nullptr);

        auto& f = makeForm();
        // Gathers everything that depends on the mode into one value, so that a single comparison
        // catches a field left visible or a caption left over from the other mode. It captures the
        // form by reference and reads it anew on each call.
        const auto sign = [&] { return std::tuple (f.isSignUpMode(), f.emailField.isVisible(), f.confirmationField.isVisible(),
                                                   f.userField.getText(), f.actionButton.getButtonText()); };

        EXPECT_EQ (f.emailField.getText(), known ? "ada@example.test" : "email");
        // A stored address opens the form in login mode with that address already in the user
        // field. Without one the form opens in sign-up mode with its placeholders.
        EXPECT_EQ (sign(), known ? std::tuple (false, false, false, juce::String ("ada@example.test"), juce::String ("Login"))
                                 : std::tuple (true, true, true, juce::String ("username"), juce::String ("Register")));

        // Calling the handler directly changes the mode before the call returns, so no message
        // loop is needed here.
        f.buttonClicked (&f.loginToggle);
        EXPECT_EQ (sign(), std::tuple (false, false, false, juce::String (known ? "ada@example.test" : "username or email"),
                                       juce::String ("Login")));
        EXPECT_TRUE (f.loginToggle.getToggleState());

        f.buttonClicked (&f.signUpToggle);
        EXPECT_EQ (sign(), std::tuple (true, true, true, juce::String ("username"), juce::String ("Register")));
        EXPECT_FALSE (f.loginToggle.getToggleState());

        // Hidden fields keep their slots.
        f.setSize (201, 322);
        // The odd width shows the rounding: 201 / 2 gives 100 for each toggle and leaves the last
        // pixel column free, while the rows below take the full 201. Rows are 20 high and start 30
        // apart, at 90, 120 and 150.
        EXPECT_EQ (f.signUpToggle.getBounds(), juce::Rectangle<int> (0, 0, 100, 20));
        EXPECT_EQ (f.loginToggle.getBounds(), juce::Rectangle<int> (100, 0, 100, 20));
        EXPECT_EQ (f.passwordField.getBounds(), juce::Rectangle<int> (0, 90, 201, 20));
        EXPECT_EQ (f.confirmationField.getBounds(), juce::Rectangle<int> (0, 120, 201, 20));
        EXPECT_EQ (f.actionButton.getBounds(), juce::Rectangle<int> (0, 150, 201, 20));
        EXPECT_EQ (f.actionButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xff800080));
    }

    // The placeholder style goes by the word in the text, typed or not.
    auto& f = makeForm();
    // The second row is typed text that contains the word "email", so it gets the italic,
    // half-transparent look although it is no placeholder. The last row is emptied, and the form
    // puts the placeholder back.
    const struct { const char* typed; const char* shown; bool italic; } rows[] =
    {
        { "ada@example.test",   "ada@example.test",     false },
        { "myemail@x.test",     "myemail@x.test",       true },
        { "",                   "email",                true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.typed);
        // The address from the loop above is still stored, so the field already holds the first
        // row's text. Label::setText notifies only on a change, so that row checks the style given
        // at construction and the later rows the style given after an edit.
        f.emailField.setText (row.typed, juce::sendNotificationSync);
        EXPECT_EQ (f.emailField.getText(), row.shown);
        EXPECT_EQ (f.emailField.getFont().isItalic(), row.italic);
        EXPECT_EQ (f.emailField.findColour (juce::Label::textColourId).getAlpha(), row.italic ? 0x80 : 0xff);
    }
}

// Rows with several bad entries fix the order of the checks: address first, then user name, then
// passwords. The row with all three wrong must report the address, and the one with a bad name and
// different passwords must report the name.
TEST_F (LoginLayoutTest, SignUpEntriesAreCheckedInOrderAndNothingIsSentForARefusal)
{
    // nullptr: the field as the form shows it. The address of every row would be accepted by
    // the service, so a check that let a row through would register it.
    const struct { const char* name; const char* email; const char* user; const char* password; const char* confirmation; const char* message; } rows[] =
    {
        { "address without a dot",      "new@example",          "New_1",        "pw1",  "pw1",  "Invalid Email" },
        { "address with a space",       "new @example.test",    "New_1",        "pw1",  "pw1",  "Invalid Email" },
        { "untouched address",          nullptr,                "New_1",        "pw1",  "pw1",  "Invalid Email" },
        { "address and user name",      "new@example",          "New 1",        "pw1",  "pw2",  "Invalid Email" },
        { "user name with a space",     "new@example.test",     "New 1",        "pw1",  "pw1",  "User Name Invalid" },
        { "accented letter",            "new@example.test",     "Zo\xc3\xab",   "pw1",  "pw1",  "User Name Invalid" },
        { "emptied user name",          "new@example.test",     "",             "pw1",  "pw1",  "User Name Invalid" },
        { "untouched user name",        "new@example.test",     nullptr,        "pw1",  "pw1",  "User Name Invalid" },
        { "user name and passwords",    "new@example.test",     "New-1",        "pw1",  "pw2",  "User Name Invalid" },
        { "different passwords",        "new@example.test",     "New_1",        "pw1",  "pw2",  "Passwords Don't Match" },
        { "untouched passwords",        "new@example.test",     "New_1",        nullptr, nullptr, "Passwords Don't Match" },
    };

    // A ValueTree is a handle to shared data, so plain assignment would follow later changes.
    // createCopy makes an independent snapshot to compare with.
    const auto before = shared->userData.createCopy();

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // A new form per row brings the placeholders back, which the rows with nullptr entries
        // rely on. The counter is declared after the form and so is destroyed before it.
        LoginLayout f;
        f.setBounds (0, 0, 200, 322);
        ASSERT_TRUE (f.isSignUpMode());
        tw::test::ChangeMessageCounter announced (f);

        fillSignUp (f, row.email, row.user, row.password, row.confirmation);

        // An emptied user field gets the login mode's placeholder even while signing up. That text
        // must be refused as a user name too.
        if (row.user != nullptr && *row.user == 0)
            EXPECT_EQ (f.userField.getText(), "username or email");

        EXPECT_EQ (pressAction (f, 1), juce::StringArray (row.message));
        // The request list is not filtered by path, so a request of another kind sent for a
        // refused entry would also fail here.
        EXPECT_EQ (service->getRequests().size(), 0);
        EXPECT_TRUE (shared->userData.isEquivalentTo (before));
        EXPECT_EQ (announced.messages, 0);

        // Windows left open would be counted among the next row's messages.
        tw::test::dismissMessageWindows();
    }
}

TEST_F (LoginLayoutTest, ALoginClearsTheRecordBeforeAskingAndARefusalIsShownAsItCame)
{
    // Someone known on this machine, logged in meanwhile (the form shows only while logged out).
    shared->userData.setProperty ("email", "ada@example.test", nullptr);
    // The form is built while the record holds just an address, which puts it in login mode. The
    // user is logged in afterwards, so there is a full record for the login attempt to clear.
    auto& f = makeForm();
    ASSERT_FALSE (f.isSignUpMode());
    ASSERT_EQ (f.userField.getText(), "ada@example.test");
    logInAsAda();
    tw::test::ChangeMessageCounter announced (f);

    // The moment the record loses its user, no login request has gone out yet.
    struct ClearWatch : public juce::ValueTree::Listener
    {
        // ValueTree calls its listeners synchronously, inside the change itself. The first
        // callback that finds no id therefore sees the service as it was while the record was
        // being cleared. Later callbacks are ignored, since by then a request may rightly have
        // gone out.
        void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&) override
        {
            if (! tree.hasProperty ("id") && ! seen)
            {
                seen = true;
                requestsSoFar = service.getRequests (loginPath).size();
            }
        }

        explicit ClearWatch (WebDouble& s) : service (s) {}
        WebDouble& service;
        bool seen = false;
        // Starts at -1 so that a watch that was not triggered cannot pass for one that counted
        // zero requests.
        int requestsSoFar = -1;
    } watch (*service);

    shared->userData.addListener (&watch);
    f.passwordField.setText ("wrong", juce::sendNotificationSync);
    const auto shown = pressAction (f, 1);
    // The watch is a local object and the record outlives it, so it must be taken off the listener
    // list before the test ends.
    shared->userData.removeListener (&watch);

    EXPECT_TRUE (watch.seen);
    EXPECT_EQ (watch.requestsSoFar, 0);
    EXPECT_EQ (shown, juce::StringArray ("Wrong e-mail address or password"));
    // Clearing removes the address too, not only the id, and a refusal does not bring the old
    // record back.
    EXPECT_EQ (shared->userData.getNumProperties(), 0);
    EXPECT_EQ (shared->userData.getNumChildren(), 0);
    EXPECT_EQ (shared->getUserId(), -1);

    const auto logins = service->getRequests (loginPath);
    ASSERT_EQ (logins.size(), 1);
    EXPECT_EQ (WebDouble::fieldsOf (logins[0]), juce::StringArray ("email=ada@example.test", "password=wrong"));
    // The profile is asked for after an accepted login only, so a refusal must leave this list
    // empty.
    EXPECT_EQ (service->getRequests (userInfoPath).size(), 0);

    // An announcement could still be queued in the message loop. Pumping first gives it the chance
    // to arrive before the count is expected to be zero.
    pumpFor (100);
    EXPECT_EQ (announced.messages, 0);
}

TEST_F (LoginLayoutTest, AReplyThatNamesNoUserIsNoSuccessAndMergesNothing)
{
    // shown: nullptr for the client's own reason of a failed exchange. The service gone comes
    // last: nothing answers after it.
    const struct { const char* name; const char* email; const char* mode; juce::NamedValueSet settings; const char* shown; } rows[] =
    {
        { "error status",           "ada@example.test",     "status",    { { "status", 500 }, { "body", R"({"id":12,"email":"ada@example.test"})" } }, nullptr },
        { "malformed JSON",         "ada@example.test",     "malformed", {},                            nullptr },
        { "empty object",           "ada@example.test",     "raw",       { { "body", "{}" } },          "Network Error" },
        { "a user without an id",   "noid@example.test",    "normal",    {},                            "Network Error" },
        { "an empty user",          "empty@example.test",   "normal",    {},                            "Network Error" },
        { "the service gone",       "ada@example.test",     nullptr,     {},                            nullptr },
    };

    for (const auto& row : rows)
    {
        for (const bool signUp : { true, false })
        {
            SCOPED_TRACE (juce::String (row.name) + (signUp ? ", sign-up" : ", login"));
            const auto path = signUp ? registerPath : loginPath;

            // The reset also empties the request log, which is why exactly one request can be
            // expected further down in each round.
            if (row.mode == nullptr)
                service->stop();
            else
                ASSERT_TRUE (service->reset() && service->setBehaviour (path, row.mode, row.settings));

            // Clearing comes before the form is built so that no address of an earlier round fills
            // its fields.
            shared->clearUserData();
            LoginLayout f;
            f.setBounds (0, 0, 200, 322);
            f.buttonClicked (signUp ? &f.signUpToggle : &f.loginToggle);
            tw::test::ChangeMessageCounter announced (f);

            // Signing up leaves the record as it was; a login has cleared it before asking.
            if (! signUp)
                logInAsAda();

            // Set in both modes after the form is built: a sign-up has to leave this property
            // alone, while a login has to remove it along with the rest.
            shared->userData.setProperty ("directory", "/home/ada", nullptr);
            const auto before = shared->userData.createCopy();

            if (signUp)
                fillSignUp (f, row.email, "Nia", "pw1", "pw1");
            else
                f.userField.setText (row.email, juce::sendNotificationSync);

            f.passwordField.setText ("pw1", juce::sendNotificationSync);

            const auto shown = pressAction (f, 1);
            ASSERT_EQ (shown.size(), 1) << shown.joinIntoString (" | ");
            // For the rows without a fixed text this is the sole check on the wording: the reason
            // is the client's, but it must not read as a success.
            EXPECT_NE (shown[0], "Success!!");

            if (row.shown != nullptr)
                EXPECT_EQ (shown[0], row.shown);

            // A sign-up does not touch the record until a reply is accepted, so it must equal the
            // snapshot. For a login both counts must be zero, and their sum is zero just in that
            // case.
            if (signUp)
                EXPECT_TRUE (shared->userData.isEquivalentTo (before)) << shared->userData.toXmlString();
            else
                EXPECT_EQ (shared->userData.getNumProperties() + shared->userData.getNumChildren(), 0) << shared->userData.toXmlString();

            // With the service stopped there is no request log to look at. In the other rows a
            // single request shows that a failed exchange is not repeated.
            if (row.mode != nullptr)
            {
                EXPECT_EQ (service->getRequests (path).size(), 1);
                EXPECT_EQ (service->getRequests (userInfoPath).size(), 0);
            }

            pumpFor (50);
            EXPECT_EQ (announced.messages, 0);

            tw::test::dismissMessageWindows();
        }
    }
}

TEST_F (LoginLayoutTest, AnAcceptedReplyIsMergedAnnouncedAndItsProfileCompleted)
{
    // userId -1: the profile reply carries none. setName: the name the form gives a profile
    // that has none, nullptr when nothing is sent.
    const struct { const char* name; bool signUp; const char* email; const char* user; int id; int userId;
                   // The two messages of the last rows come from two exchanges: the login
                   // succeeds, then the profile reply turns out to be unusable. The login stands
                   // all the same, so the id and address are still expected in the record.
                   juce::StringArray shown; const char* setName; } rows[] =
    {
        { "sign-up, profile without a name",    true,  "new@example.test",  "New_User", 13, 13, { "Success!!" },                  "New_User" },
        { "login, profile with a name",         false, "ada@example.test",  nullptr,    12, 12, { "Success!!" },                  nullptr },
        { "login, profile without a userId",    false, "lou@example.test",  nullptr,    14, -1, { "Success!!", "Network Error" }, nullptr },
        { "login, empty profile",               false, "kim@example.test",  nullptr,    15, -1, { "Success!!", "Network Error" }, nullptr },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ASSERT_TRUE (service->reset());
        shared->clearUserData();

        LoginLayout f;
        f.setBounds (0, 0, 200, 322);
        f.buttonClicked (row.signUp ? &f.signUpToggle : &f.loginToggle);
        tw::test::ChangeMessageCounter announced (f);

        if (row.signUp)
            fillSignUp (f, row.email, row.user, "secret", "secret");
        else
            f.userField.setText (row.email, juce::sendNotificationSync);

        f.passwordField.setText ("secret", juce::sendNotificationSync);

        // The number of expected texts also tells pressAction how many messages to wait for: one
        // when the profile is usable, two when it is not.
        EXPECT_EQ (pressAction (f, row.shown.size()), row.shown);
        // Waits for the first announcement, then pumps a little longer so that a second one, for
        // instance from the profile reply, would be counted as well.
        EXPECT_TRUE (pumpUntil ([&] { return announced.messages > 0; }));
        pumpFor (50);
        EXPECT_EQ (announced.messages, 1);

        EXPECT_EQ (shared->getUserId(), row.id);
        EXPECT_EQ (shared->getUserEmail(), row.email);
        // The record keeps two ids apart: "id" comes with the account reply and "userId" with the
        // profile. A profile that carries none must leave the property absent rather than set it
        // to a default.
        EXPECT_EQ (shared->userData.hasProperty ("userId"), row.userId != -1);

        if (row.userId != -1)
            EXPECT_EQ ((int) shared->userData["userId"], row.userId);

        const auto sent = service->getRequests (row.signUp ? registerPath : loginPath);
        ASSERT_EQ (sent.size(), 1);
        EXPECT_EQ (WebDouble::fieldsOf (sent[0]),
                   row.signUp ? juce::StringArray ("email=" + juce::String (row.email), "password=secret", "user_name=" + juce::String (row.user))
                              : juce::StringArray ("email=" + juce::String (row.email), "password=secret"));

        const auto infoRequests = service->getRequests (userInfoPath);
        ASSERT_EQ (infoRequests.size(), 1);
        // The profile request identifies the user by address alone; the password is not repeated
        // in it.
        EXPECT_EQ (WebDouble::fieldsOf (infoRequests[0]), juce::StringArray ("user_email=" + juce::String (row.email)));

        // The name update may still be under way when the form no longer waits. Counting is
        // meaningful once the background requests are done, above all for the rows that expect
        // none.
        ASSERT_TRUE (tw::test::finishBackgroundRequests());
        const auto updates = service->getRequests (setUserInfoPath);
        ASSERT_EQ (updates.size(), row.setName != nullptr ? 1 : 0);

        if (row.setName != nullptr)
        {
            const auto fields = WebDouble::fieldsOf (updates[0]);
            EXPECT_EQ (fields[0], "user_email=" + juce::String (row.email));
            EXPECT_TRUE (fields.contains ("name=" + juce::String (row.setName))) << fields.joinIntoString ("&");
        }

        tw::test::dismissMessageWindows();
    }
}

TEST_F (LoginLayoutTest, ThePasswordGoesToTheServiceAndNowhereElse)
{
    // The "&" separates fields in a form-encoded body, so the password comes back whole from
    // fieldsOf only if the client escaped it.
    const juce::String password ("Tr0ub4dor&3-ab");

    // A service that sends the password back must not get it stored either.
    const auto echoedLogin = R"({"id":12,"email":"ada@example.test","name":"Ada","password":")" + password + "\"}";

    for (const bool signUp : { true, false })
    {
        SCOPED_TRACE (signUp ? "sign-up" : "login");
        ASSERT_TRUE (service->reset());
        shared->clearUserData();

        if (! signUp)
            ASSERT_TRUE (service->setBehaviour (loginPath, "raw", { { "body", echoedLogin } }));

        // Capturing starts before the form is built, so lines logged during construction, the
        // request and the handling of the reply are all covered.
        tw::test::ScopedLogCapture log;
        auto& f = makeForm();
        f.buttonClicked (signUp ? &f.signUpToggle : &f.loginToggle);

        if (signUp)
            fillSignUp (f, "new@example.test", "New_User", password.toRawUTF8(), password.toRawUTF8());
        else
            f.userField.setText ("ada@example.test", juce::sendNotificationSync);

        f.passwordField.setText (password, juce::sendNotificationSync);
        // These assertions are fatal because the checks below look for something absent: after a
        // failed attempt there would be no stored account to examine, and they would pass without
        // proving anything.
        ASSERT_EQ (pressAction (f, 1), juce::StringArray ("Success!!"));
        ASSERT_NE (shared->getUserId(), -1);

        // It did go to the service, where it belongs.
        const auto accountPath = signUp ? registerPath : loginPath;
        ASSERT_EQ (service->getRequests (accountPath).size(), 1);
        EXPECT_TRUE (WebDouble::fieldsOf (service->getRequests (accountPath)[0]).contains ("password=" + password));

        EXPECT_FALSE (shared->userData.hasProperty ("password"));
        EXPECT_FALSE (shared->userData.toXmlString().contains (password));
        // After a success the fields themselves must have let go of the password as well, not just
        // the record.
        EXPECT_NE (f.passwordField.getText(), password);
        EXPECT_NE (f.confirmationField.getText(), password);

        // Saving explicitly makes sure that the file reflects the current record. It is then
        // examined twice: as raw bytes for the password text, and parsed back into a tree for a
        // property of that name.
        ASSERT_TRUE (shared->saveUserData());
        juce::MemoryBlock fileBytes;
        ASSERT_TRUE (MySharedData::getUserFile().loadFileAsData (fileBytes));
        const std::string_view bytes (static_cast<const char*> (fileBytes.getData()), fileBytes.getSize());
        EXPECT_EQ (bytes.find (password.toStdString()), std::string_view::npos);
        EXPECT_FALSE (juce::ValueTree::readFromData (fileBytes.getData(), fileBytes.getSize()).hasProperty ("password"));

        for (const auto& line : log.getLines())
            EXPECT_FALSE (line.contains (password)) << line;

        const auto requests = service->getRequests();
        // At least the account request and the profile request are expected. Without this the loop
        // below could pass on an empty list.
        EXPECT_GE (requests.size(), 2);

        for (const auto& request : requests)
        {
            const auto path = request.getProperty ("path", {}).toString();

            // The two account paths are the ones that have to carry the password, so they are
            // exempt; any other request is searched as a whole, not just in its body.
            if (! path.contains (loginPath) && ! path.contains (registerPath))
                EXPECT_FALSE (juce::JSON::toString (request).contains (password)) << path;
        }

        form.reset();
        tw::test::dismissMessageWindows();
    }
}

TEST_F (LoginLayoutTest, ASlowServiceLeavesTheMessageThreadFreeAndAClosedWindowTakesNothing)
{
    // Both logins wait at the service for most of their time-out. One form stays and takes its
    // reply; the other's window is closed meanwhile, and its account (Lou, id 14) must never
    // reach the record.
    ASSERT_TRUE (service->setBehaviour (loginPath, "normal", { { "delay_ms", API_Adaptor::loginTimeoutMs - 2000 } }));

    struct TickCounter : public juce::Timer
    {
        // JUCE runs timer callbacks on the message thread, so a blocked thread produces no ticks.
        void timerCallback() override   { ++ticks; }
        int ticks = 0;
    } ticker;

    struct IdWatch : public juce::ValueTree::Listener
    {
        // Keeps the values that the id takes over time. Looking at the final id alone would miss a
        // 14 that was stored briefly and then overwritten by 12.
        void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& key) override
        {
            if (key == juce::Identifier ("id"))
                ids.add ((int) tree["id"]);
        }

        juce::Array<int> ids;
    } idWatch;

    shared->userData.addListener (&idWatch);

    auto& kept = makeFormOnScreen();
    kept.buttonClicked (&kept.loginToggle);
    kept.userField.setText ("ada@example.test", juce::sendNotificationSync);
    kept.passwordField.setText ("secret", juce::sendNotificationSync);

    auto closing = std::make_unique<juce::DocumentWindow> ("My Account", juce::Colours::black, 0);
    // setContentOwned hands the form to the window, which deletes it when it is itself deleted.
    // This pointer is therefore valid only until the window is closed below.
    auto* closingForm = new LoginLayout();
    closingForm->setSize (200, 322);
    closing->setContentOwned (closingForm, true);
    closing->setTopLeftPosition (600, 200);
    closing->setVisible (true);
    closingForm->buttonClicked (&closingForm->loginToggle);
    closingForm->userField.setText ("lou@example.test", juce::sendNotificationSync);
    closingForm->passwordField.setText ("secret", juce::sendNotificationSync);

    closingForm->actionButton.triggerClick();
    kept.actionButton.triggerClick();
    // Both clicks are merely posted, so the test waits until both forms have really started their
    // requests.
    ASSERT_TRUE (pumpUntil ([&] { return kept.isWaitingForService() && closingForm->isWaitingForService(); }));

    // The form shows that it waits: the button is disabled and the busy mark turns on it.
    EXPECT_FALSE (kept.actionButton.isEnabled());
    // The mark is looked for in a square at the button's right end. With the button at x 0, 200
    // wide and 20 high, the left edge moves to 200 - 20 = 180, which leaves an area of 20 by 20.
    const auto markArea = kept.actionButton.getBounds().withLeft (kept.actionButton.getRight() - kept.actionButton.getHeight());
    const auto frame = [&] { return tw::test::renderComponent (kept).getClippedImage (markArea); };
    // Compares pixel by pixel and stops at the first difference. It takes the second image to be
    // at least as large as the first, which holds because both are cut to the same area.
    const auto differs = [] (const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return true;

        return false;
    };

    const auto first = frame();
    EXPECT_TRUE (pumpUntil ([&] { return differs (frame(), first); }, 2000)) << "the busy mark turns";

    // Both logins must have reached the service before the window closes; otherwise the test could
    // end up closing a form whose request had not gone out.
    ASSERT_TRUE (service->waitForRequests (2, 5000, loginPath));
    ticker.startTimer (20);

    // Closing the window abandons its request at once; no reply is taken from it.
    closing.reset();

    ASSERT_TRUE (pumpUntil ([&] { return ! kept.isWaitingForService(); }, 30000));
    ticker.stopTimer();

    // While the reply took its time, the message thread went on answering.
    EXPECT_GE (ticker.ticks, 50);
    EXPECT_TRUE (kept.actionButton.isEnabled());
    EXPECT_EQ (shared->getUserId(), 12);
    EXPECT_EQ (shared->userData["userId"], juce::var (12));
    EXPECT_EQ (messageWindowTexts (1).joinIntoString (" | "), "Success!!");

    // The closed window's reply, had it been read, would have come by now.
    ASSERT_TRUE (service->waitForRequests (2, 15000, loginPath, true));
    // A reply that was wrongly taken would still have to pass through the message loop. The watch
    // stays on during this time and is removed before it goes out of scope.
    pumpFor (200);
    shared->userData.removeListener (&idWatch);
    EXPECT_FALSE (idWatch.ids.contains (14)) << "the closed window's account was taken";
    EXPECT_EQ (shared->getUserId(), 12);
    EXPECT_EQ (service->getRequests (userInfoPath).size(), 1) << "only the kept form asked for its profile";
}

TEST_F (LoginLayoutTest, AnEchoedPasswordIsStoredNowhereAndTheUserFileIsTheUsersAlone)
{
    const juce::String password ("Tr0ub4dor&3-ab");

    // A login reply and a profile that repeat the password under names of their own, with
    // fields the product never reads and one too large to keep.
    const auto echo = [&] (const juce::String& recordStart, const juce::String& largeKey, int largeBytes)
    {
        return recordStart + R"(,"pass":")" + password + R"(","secret":")" + password
             + R"(","Password":")" + password + R"(","token":"t-1",")" + largeKey + R"(":")"
             + juce::String::repeatedString ("x", largeBytes)
             + R"(","profile":{"pw":")" + password + R"("},"Compressor":{"version":1.0}})";
    };

    // The oversized text has a different key in each reply, "note" here and "headline" in the
    // profile, so both merges have to cope with one. At 262144 characters it is 16 times the size
    // allowed for the whole file below.
    ASSERT_TRUE (service->setBehaviour (loginPath, "raw", { { "body", echo (R"({"id":12,"email":"ada@example.test","name":"Ada")",
                                                                             "note", 256 * 1024) } }));
    ASSERT_TRUE (service->setBehaviour (userInfoPath, "raw", { { "body", echo (R"({"userId":12,"email":"ada@example.test","name":"Ada")",
                                                                                "headline", 256 * 1024) } }));

    auto& f = makeForm();
    f.buttonClicked (&f.loginToggle);
    f.userField.setText ("ada@example.test", juce::sendNotificationSync);
    f.passwordField.setText (password, juce::sendNotificationSync);
    ASSERT_EQ (pressAction (f, 1).joinIntoString (" | "), "Success!!");
    ASSERT_EQ (shared->getUserId(), 12);
    ASSERT_TRUE (shared->saveUserData());

    // Only the account's own fields, and none of the reply's children (its "Compressor" would
    // pose as the product's settings).
    juce::StringArray stored;

    // Listing the names that are there, rather than testing for unwanted ones, also catches a
    // field that nobody thought of, such as the token. The sorting makes the result independent of
    // the order of merging.
    for (int i = 0; i < shared->userData.getNumProperties(); ++i)
        stored.add (shared->userData.getPropertyName (i).toString());

    stored.sort (false);
    // The id comes from the login reply and the userId from the profile, so both replies were
    // merged. The directory is in neither of them.
    EXPECT_EQ (stored.joinIntoString (" "), "directory email id name userId");
    EXPECT_EQ (shared->userData.getNumChildren(), 0);

    // Searches the whole temporary tree, so a copy of the password in some other file would be
    // found too.
    EXPECT_EQ (filesHolding (password), juce::StringArray()) << "the password is on disk";

    const auto userFile = MySharedData::getUserFile();
    // The keyword "struct" is required, because the function stat has the same name and would
    // otherwise hide the type.
    struct stat info {};
    ASSERT_EQ (::stat (userFile.getFullPathName().toRawUTF8(), &info), 0);
    // The mask drops the file type bits from st_mode. What remains must be exactly 0600: read and
    // write for the owner, nothing for the group or others.
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    // Each text is bounded (and the record as a whole, when it is written): the next start
    // still finds the user.
    EXPECT_LE (userFile.getSize(), (juce::int64) 16 * 1024);
    form.reset();
    EXPECT_EQ (userIdReadFrom (userFileNow()), 12);
}

TEST_F (LoginLayoutTest, ASignUpRefusalShowsTheServicesOwnText)
{
    constexpr const char* demoRefusal = "Sign-up is closed in the demo store: log in as demo@tw-compressor.test";

    // shown: what the user reads; a password that the text happens to hold is hidden there.
    const struct { const char* password; juce::String shown; } rows[] =
    {
        { "try-the-store",  demoRefusal },
        { "test",           "Sign-up is closed in the demo store: log in as demo@tw-compressor.***" },
    };

    ASSERT_TRUE (service->setBehaviour (registerPath, "raw", { { "body", R"({"error_message":")" + juce::String (demoRefusal) + "\"}" } }));

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.password);
        // Nothing is stored and a refused sign-up stores nothing, so the form opens in sign-up
        // mode in both rounds.
        auto& f = makeForm();
        ASSERT_TRUE (f.isSignUpMode());
        fillSignUp (f, "newcomer@example.test", "Newcomer", row.password, row.password);

        EXPECT_EQ (pressAction (f, 1).joinIntoString (" | "), row.shown);
        EXPECT_EQ (shared->getUserId(), -1);

        form.reset();
        tw::test::dismissMessageWindows();
    }
}

TEST_F (LoginLayoutTest, TypedPasswordsAreDrawnAsStarsAndPlaceholdersInClear)
{
    // Typing goes through real text editors and one entry is confirmed by moving the keyboard
    // focus, so the form has to be on the screen.
    auto& f = makeFormOnScreen();
    ASSERT_TRUE (f.isSignUpMode());

    auto image = tw::test::renderComponent (f);
    EXPECT_TRUE (drawsText (image, f.passwordField, "password"));
    EXPECT_TRUE (drawsText (image, f.confirmationField, "password (confirm)"));

    // Both entries contain the word "password" that the placeholders use, yet they must be hidden.
    // One is confirmed with Return and the other by losing the focus, so both ways of ending an
    // edit are covered.
    typeInto (f.passwordField, "mypassword1");
    typeInto (f.confirmationField, "password", &f.signUpToggle);
    // The stars are a matter of drawing: getText still gives the typed text, which the form needs
    // for its request.
    ASSERT_EQ (f.passwordField.getText(), "mypassword1");
    ASSERT_EQ (f.confirmationField.getText(), "password");

    image = tw::test::renderComponent (f);
    // One star per character: 11 for "mypassword1" and 8 for "password".
    EXPECT_TRUE (drawsText (image, f.passwordField, "***********"));
    EXPECT_TRUE (drawsText (image, f.confirmationField, "********"));

    // While it is typed, the editor shows stars too.
    clickOn (f.passwordField);
    ASSERT_NE (f.passwordField.getCurrentTextEditor(), nullptr);
    EXPECT_EQ (f.passwordField.getCurrentTextEditor()->getPasswordCharacter(), (juce::juce_wchar) '*');
    // Passing true discards the editor's contents, so the field keeps its text for the next step.
    f.passwordField.hideEditor (true);

    // An emptied field has its placeholder back, readable.
    typeInto (f.passwordField, "");
    EXPECT_EQ (f.passwordField.getText(), "password");
    EXPECT_TRUE (f.passwordField.getFont().isItalic());
    EXPECT_TRUE (drawsText (tw::test::renderComponent (f), f.passwordField, "password"));
}

TEST_F (LoginLayoutTest, ARefusalNoticeShowsOverTheFormAndFadesAway)
{
    auto& f = makeFormOnScreen();
    f.emailField.setText ("not an address", juce::sendNotificationSync);
    // The handler is called directly, so the refusal has been dealt with when it returns and the
    // notice can be looked up before the message loop moves it.
    f.buttonClicked (&f.actionButton);

    DisplayWindow* notice = nullptr;

    for (auto* child : f.getChildren())
        if (auto* window = dynamic_cast<DisplayWindow*> (child))
            notice = window;

    ASSERT_NE (notice, nullptr);
    EXPECT_EQ (notice->getMessage(), "Invalid Email");
    EXPECT_TRUE (notice->isVisible());
    // The width follows the message: 13 characters at 15 pixels plus 80 make 275, with a height of
    // 60. That is wider than the 200 of the form, so the centred notice reaches beyond it on both
    // sides.
    EXPECT_EQ (notice->getBounds(), f.getLocalBounds().withSizeKeepingCentre (15 * 13 + 80, 60));

    // It leaves the form for the desktop at the same place on the screen, then shrinks about
    // its centre and goes.
    const auto formCentre = f.getScreenBounds().getCentre();
    // The notice deletes itself while the loop runs, so the plain pointer must not be used from
    // here on. The SafePointer turns null when that happens.
    juce::Component::SafePointer<DisplayWindow> watched (notice);

    // Ending the wait on null as well avoids reading a deleted notice; the assertion after it then
    // tells the two cases apart.
    ASSERT_TRUE (pumpUntil ([&] { return watched == nullptr || watched->isOnDesktop(); }));
    ASSERT_NE (watched, nullptr);
    // Centres are compared in screen coordinates, because the notice has changed its parent. One
    // pixel of difference is allowed for rounding.
    EXPECT_LE (watched->getScreenBounds().getCentre().getDistanceFrom (formCentre), 1);
    EXPECT_TRUE (watched->isFading());
    EXPECT_FALSE (f.getChildren().contains (watched.getComponent()));

    EXPECT_TRUE (pumpUntil ([&] { return watched == nullptr; }, 2500));
}
