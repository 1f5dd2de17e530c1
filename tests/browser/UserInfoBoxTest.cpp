/*
 * Checks how UserInfoBox turns a user's record into texts, visibility and editability, and how an
 * edit travels back. Records come in two ways: built by recordOf and passed to setUserInfo, or
 * fetched through requestUserInfo from a double of the web service. The login lives in the shared
 * user data, so tests that need one call logIn before they hand over a record. The last test puts
 * the card in a real window, because an edit is stored and sent when its editor loses the keyboard
 * focus.
 */
#include <gtest/gtest.h>
#include "browser/UserInfoBox.h"
#include "core/SafeFiles.h"
#include "framework/MySharedData.h"
#include "support/KeyInput.h"
#include "support/MessagePump.h"
#include "support/Rendering.h"
#include "support/WebViewTest.h"
#include "support/XErrors.h"
#include "ui/StyleSheet.h"

using tw::test::pumpFor;
using tw::test::pumpUntil;

namespace
{
    constexpr const char* userInfoPath = "registration/get_user_info/";
    constexpr const char* setUserInfoPath = "registration/set_user_info/";

    // Both ids have records in the double: 21 comes back as "Bea Sound" with a headline and a web
    // site, 22 as "Cal" with an empty headline and no web site.
    constexpr int me = 21, someoneElse = 22;

    // An empty list still gives a valid tree without properties, so "a record with no fields" can
    // be told from "no record yet".
    juce::ValueTree recordOf (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        juce::ValueTree record ("record");

        for (const auto& [name, value] : properties)
            record.setProperty (name, value, nullptr);

        return record;
    }
}

class UserInfoBoxTest : public tw::test::SharedRecordViewTest
{
protected:
    // The card compares this userId with the record's to decide on editing; the email identifies
    // the account when a change is sent.
    void logIn (int userId)
    {
        shared->userData.setProperty ("email", "ada@example.test", nullptr)
                        .setProperty ("id", userId, nullptr)
                        .setProperty ("userId", userId, nullptr);
    }

    // Gives the texts in the order name, headline, web site, so one comparison covers the whole
    // card.
    static juce::StringArray textsOf (UserInfoBox& card)
    {
        return { card.nameEditor.getText(), card.headlineEditor.getText(), card.urlEditor.getText() };
    }
};

//==============================================================================
TEST_F (UserInfoBoxTest, ARecordShowsItsLabelNameBeforeItsNameAndADashForAMissingField)
{
    // A missing field and an empty one differ: missing shows a dash, empty shows nothing. The same
    // holds for the label name, which wins by being present: with "label_name" empty and "name"
    // set to "Ada" the card shows an empty name.
    const struct { const char* name; juce::ValueTree record; juce::StringArray shown; } rows[] =
    {
        { "all fields",             recordOf ({ { "name", "Ada" }, { "headline", "Mixes drums" }, { "url", "https://a.test" } }),
                                    { "Ada", "Mixes drums", "https://a.test" } },
        { "a label name",           recordOf ({ { "label_name", "Ada Sound" }, { "name", "Ada" } }),
                                    { "Ada Sound", "-", "-" } },
        { "an empty label name",    recordOf ({ { "label_name", "" }, { "name", "Ada" } }),
                                    { "", "-", "-" } },
        { "nothing",                recordOf ({}),
                                    { "-", "-", "-" } },
        { "present but empty",      recordOf ({ { "name", "" }, { "headline", "" }, { "url", "" } }),
                                    { "", "", "" } },
        { "numbers",                recordOf ({ { "name", 7 }, { "headline", 2.5 } }),
                                    { "7", "2.5", "-" } },
    };

    // One card serves all rows, so each also shows that nothing remains of the row before: after
    // "all fields", the headline "Mixes drums" must give way to a dash.
    UserInfoBox card;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        card.setUserInfo (row.record);
        EXPECT_EQ (textsOf (card), row.shown);
        // Comparing two ValueTrees asks whether they refer to the same underlying data, so the
        // card must hold the very record it was given and not a copy with equal fields.
        EXPECT_EQ (card.getShownRecord(), row.record);
    }
}

TEST_F (UserInfoBoxTest, OnlyTheLoggedInUsersOwnRecordIsEditable)
{
    // On a card that cannot be edited, an empty headline or web site is hidden, while a missing
    // one stays visible with its dash. One's own card shows both even when empty, so that they can
    // be filled in. The id may come as text ("21" matches 21), and a number that fits no int, such
    // as 1.0e300, must match nobody.
    const struct
    {
        const char* name;
        int loggedInAs;             // -1: nobody
        juce::ValueTree record;
        bool editable, headlineShown, urlShown;
    } rows[] =
    {
        { "logged out",                 -1, recordOf ({ { "userId", me }, { "headline", "" }, { "url", "x" } }),   false, false, true },
        { "logged out, no userId",      -1, recordOf ({ { "headline", "Hi" } }),                                   false, true,  true },
        { "one's own, empty fields",    me, recordOf ({ { "userId", me }, { "headline", "" }, { "url", "" } }),    true,  true,  true },
        { "one's own, as text",         me, recordOf ({ { "userId", "21" }, { "headline", "" }, { "url", "" } }),  true,  true,  true },
        { "another user's",             me, recordOf ({ { "userId", someoneElse }, { "headline", "" }, { "url", "" } }), false, false, false },
        { "another user's, filled",     me, recordOf ({ { "userId", someoneElse }, { "headline", "Hi" } }),        false, true,  true },
        { "no userId",                  me, recordOf ({ { "headline", "" }, { "url", "" } }),                      false, false, false },
        { "a userId beyond int",        me, recordOf ({ { "userId", 1.0e300 }, { "headline", "" } }),              false, false, true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Clears the login of the row before; the rows with -1 need user data without any id.
        shared->userData.removeAllProperties (nullptr);

        if (row.loggedInAs != -1)
            logIn (row.loggedInAs);

        UserInfoBox card;
        card.setUserInfo (row.record);

        for (auto* editor : { &card.nameEditor, &card.headlineEditor, &card.urlEditor })
            EXPECT_EQ (editor->isEnabled(), row.editable) << editor->getName();

        EXPECT_EQ (card.headlineEditor.isVisible(), row.headlineShown);
        EXPECT_EQ (card.urlEditor.isVisible(), row.urlShown);
    }
}

TEST_F (UserInfoBoxTest, ThePictureFollowsIdWhileEditabilityFollowsUserId)
{
    logIn (me);
    UserInfoBox card;
    EXPECT_EQ (card.picture.getUserId(), -1) << "no user before a record";
    EXPECT_FALSE (card.nameEditor.isEnabled());

    // Gives the two ids different values, which shows which of them each part of the card reads.
    card.setUserInfo (recordOf ({ { "id", someoneElse }, { "userId", me }, { "name", "Ada" } }));

    EXPECT_EQ (card.picture.getUserId(), someoneElse);
    EXPECT_TRUE (card.nameEditor.isEnabled());

    // The picture asks for the record of "id" (after the logged-in user's, which it starts with).
    const auto askedFor = [&] { return tw::test::WebDouble::fieldsOf (service->getRequests (userInfoPath).getLast()); };
    // Polls the newest request, since the one for the logged-in user may be the last for a while.
    // The whole list of fields is compared, so the request carries user_id and nothing else.
    EXPECT_TRUE (pumpUntil ([&] { return askedFor() == juce::StringArray ("user_id=" + juce::String (someoneElse)); }));
}

TEST_F (UserInfoBoxTest, AFetchedRecordIsShownWithItsPicture)
{
    UserInfoBox card;
    card.requestUserInfo (-1);
    // Leaves time for a request that should not be made; counting at once would find none in any
    // case.
    pumpFor (200);
    EXPECT_EQ (service->getRequests().size(), 0) << "a negative id asks nothing";

    card.requestUserInfo (me);
    ASSERT_TRUE (pumpUntil ([&] { return card.getShownRecord().isValid(); }, 5000));

    EXPECT_EQ (textsOf (card), juce::StringArray ("Bea Sound", "Masters podcasts", "https://example.test/bea"));
    EXPECT_EQ (card.picture.getUserId(), me);
    EXPECT_FALSE (card.nameEditor.isEnabled()) << "nobody is logged in";

    // The reply stays where it is; a later record replaces it.
    card.requestUserInfo (someoneElse);
    // Waits for the new name and not for a valid record, because the first user's record is still
    // held and valid.
    ASSERT_TRUE (pumpUntil ([&] { return card.nameEditor.getText() == "Cal"; }, 5000));
    EXPECT_EQ (textsOf (card), juce::StringArray ("Cal", "", "-"));
    EXPECT_EQ (card.picture.getUserId(), someoneElse);
}

TEST_F (UserInfoBoxTest, ALateRecordOfAUserTheOwnerHasLeftIsNotShown)
{
    // The details box asks for one author, then moves on: to another author whose record comes
    // first, or to a result without one, which it shows itself. The first record arrives late.
    auto* slow = new juce::DynamicObject();
    // Limits the delay to requests for user 21, so 22 is answered without it. The var built from
    // the raw pointer below shares ownership of the object by reference count, so nothing here
    // deletes it.
    slow->setProperty ("user_id", juce::String (me));
    ASSERT_TRUE (service->setBehaviour ("registration/get_user_info/", "normal",
                                        { { "delay_ms", 1200 }, { "when", juce::var (slow) } }));

    UserInfoBox card;
    card.requestUserInfo (me);
    // Makes sure the first request is on its way before the card moves on; otherwise there would
    // be no late record to turn down.
    ASSERT_TRUE (service->waitForRequests (1, 5000, "registration/get_user_info/"));
    // A record without fields stands for a result without an author: three dashes and no user for
    // the picture.
    card.setUserInfo (juce::ValueTree ("userInfo"));

    ASSERT_TRUE (service->waitForRequests (1, 5000, "registration/get_user_info/", true));
    // The double has answered by now, but the reply still has to reach the card through the
    // message loop.
    pumpFor (300);
    EXPECT_EQ (textsOf (card), juce::StringArray ("-", "-", "-"));
    EXPECT_EQ (card.picture.getUserId(), -1);

    // The author asked for last is the one shown, even when an earlier one answers later.
    card.requestUserInfo (me);
    card.requestUserInfo (someoneElse);
    ASSERT_TRUE (service->waitForRequests (2, 8000, "registration/get_user_info/", true));
    pumpFor (300);
    EXPECT_EQ (card.nameEditor.getText(), "Cal");
    EXPECT_EQ (card.picture.getUserId(), someoneElse);
}

TEST_F (UserInfoBoxTest, TallAndShortLayouts)
{
    logIn (me);

    // Heights 90 and 89 lie on both sides of the change of layout. In the tall one the picture
    // keeps a margin of 4: a height of 120 gives 120 - 8 = 112, the name starts at 4 + 112 + 4 =
    // 120 and is 300 - 120 - 5 = 175 wide. In the short one the picture takes the full height: at
    // 89 the name starts at 89 + 4 = 93 and is 300 - 93 - 4 = 203 wide.
    const struct
    {
        int w, h;
        juce::Rectangle<int> picture, name, headline;
    } rows[] =
    {
        { 300, 120, { 4, 4, 112, 112 }, { 120, 4, 175, 20 }, { 120, 29, 175, 20 } },
        { 300,  90, { 4, 4,  82,  82 }, {  90, 4, 205, 20 }, {  90, 29, 205, 20 } },
        { 300,  89, { 0, 0,  89,  89 }, {  93, 4, 203, 81 }, {} },
        { 200,  40, { 0, 0,  40,  40 }, {  44, 4, 152, 32 }, {} },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.w) + " x " + juce::String (row.h));
        // A new card for each row: its headline has no bounds yet, so the empty rectangle in the
        // short rows shows that the layout did not touch it.
        UserInfoBox card;
        card.setUserInfo (recordOf ({ { "userId", me }, { "url", "https://a.test" } }));
        // The size comes after the record because the layout has the last word on whether the web
        // site is visible, and that is what is checked below.
        card.setSize (row.w, row.h);

        EXPECT_EQ (card.picture.getBounds(), row.picture);
        EXPECT_EQ (card.nameEditor.getBounds(), row.name);
        EXPECT_EQ (card.headlineEditor.getBounds(), row.headline) << "a short card leaves it where it was";

        // A tall layout hides the web site even on one's own card; the next update shows it.
        EXPECT_EQ (card.urlEditor.isVisible(), row.h < UserInfoBox::tallHeight);
        card.updateEditable();
        EXPECT_TRUE (card.urlEditor.isVisible());

        const auto image = tw::test::renderComponent (card);
        // Two pixels in from the corner lies outside the editors, which end at x = 295 or 296 on a
        // 300-wide card, so the panel's own colour must show.
        EXPECT_TRUE (tw::test::pixelIs (image, row.w - 2, row.h - 2, look->findColour (StyleSheet::panelColourId)));
    }
}

//==============================================================================
TEST_F (UserInfoBoxTest, AHeadlineEditedOnOnesOwnCardIsStoredSavedAndSentAlone)
{
    logIn (me);
    // Kept so that the end of the test can tell whether opening, focusing and closing the window
    // caused X errors.
    const auto xErrorsBefore = tw::test::XErrors::count();

    UserInfoBox card;
    card.setUserInfo (recordOf ({ { "id", me }, { "userId", me }, { "name", "Ada" }, { "headline", "Mixes drums" } }));
    card.setBounds (100, 100, 300, 120);
    // Keyboard focus needs a real window; a component that is not on screen cannot take it.
    card.addToDesktop (0);

    auto& editor = card.headlineEditor;
    // Asks again on each round, since a window that has only just been opened may not get the
    // focus at the first try.
    ASSERT_TRUE (pumpUntil ([&] { editor.grabKeyboardFocus(); return editor.hasKeyboardFocus (true); }));

    // Until the window system has settled on the new window, the focus may come and go: a loss
    // meanwhile stores and sends the headline as it was. Only what follows the typing counts.
    pumpFor (200);
    ASSERT_TRUE (editor.hasKeyboardFocus (true));
    // Drops the requests an early loss of focus may have sent. The stored headline is removed next
    // for the same reason: its return is the sign that the edit has been handled.
    ASSERT_TRUE (service->reset());
    shared->userData.removeProperty ("userHeadline", nullptr);

    tw::test::typeInto (editor, "Masters tape");

    ASSERT_EQ (editor.getText(), "Masters tape");
    EXPECT_EQ (service->getRequests (setUserInfoPath).size(), 0) << "nothing goes while typing";

    // The editor tells its listeners of the loss by a message of its own.
    editor.giveAwayKeyboardFocus();
    ASSERT_TRUE (pumpUntil ([&] { return shared->userData.hasProperty ("userHeadline"); }));
    // Leaves room for a second store or a second request, which the count of 1 below would reveal.
    pumpFor (100);

    EXPECT_EQ (shared->userData["userHeadline"].toString(), "Masters tape");
    // Read back from disk, so the change must have been saved and not merely kept in memory.
    EXPECT_EQ (readValueTreeFile (MySharedData::getUserFile())["userHeadline"].toString(), "Masters tape");

    ASSERT_TRUE (tw::test::finishBackgroundRequests());
    const auto sent = service->getRequests (setUserInfoPath);
    ASSERT_EQ (sent.size(), 1);
    // The whole list is compared: the name and the web site must not travel along with an edited
    // headline.
    EXPECT_EQ (tw::test::WebDouble::fieldsOf (sent[0]), juce::StringArray ("user_email=ada@example.test", "headline=Masters tape"));
    // The editors that were not touched must not write their texts into the account either.
    EXPECT_FALSE (shared->userData.hasProperty ("user_name"));
    EXPECT_FALSE (shared->userData.hasProperty ("userURL"));

    card.removeFromDesktop();
    // Lets the window's removal be processed, so that errors it causes are counted below.
    pumpFor (20);
    EXPECT_EQ (tw::test::XErrors::count(), xErrorsBefore) << tw::test::XErrors::describeLast();
}
