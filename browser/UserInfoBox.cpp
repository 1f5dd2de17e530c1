/*
 * Fills a card of three text editors and a picture from one user's record, and sends edits of the
 * logged-in user's own record back. A record comes in through setUserInfo, or through
 * requestUserInfo, whose reply is picked up in changeListenerCallback; both paths end in
 * showRecord. There the texts go in first, because updateEditable then decides by them and by the
 * record's owner what is enabled and visible. requestedUserId ties a reply to its request, and an
 * editor losing the focus leads to storeProfileEdit.
 */
#include "UserInfoBox.h"
#include "core/CheckedNumbers.h"
#include "framework/MySharedData.h"
#include "ui/StyleSheet.h"

namespace
{
    /** Where an edited field goes: its editor, its key in the user record and its field for
        the service. */
    struct EditedField
    {
        const char* editorName;
        const char* userDataKey;
        const char* serviceField;
    };

    // The editor names must match those given to the editors in the class, since storeProfileEdit
    // finds its entry by name; a name changed on one side alone would make that edit go nowhere.
    constexpr EditedField editedFields[] =
    {
        { "userName",     "user_name",    "name" },
        { "userHeadline", "userHeadline", "headline" },
        { "userURL",      "userURL",      "url" },
    };

    // A record without the property, or an invalid record, gives "-"; a property that is present
    // but empty gives an empty string, which updateEditable treats as nothing to show.
    juce::String textOf (const juce::ValueTree& record, const juce::Identifier& property)
    {
        return record.getProperty (property, "-").toString();
    }
}

//==============================================================================
UserInfoBox::UserInfoBox()
    : sharedData (MySharedData::getInstance())
{
    picture.setUserId (-1);
    addAndMakeVisible (picture);

    for (auto* editor : { &nameEditor, &headlineEditor, &urlEditor })
    {
        addAndMakeVisible (editor);
        editor->setTextToShowWhenEmpty ({}, findColour (StyleSheet::textColourId));
        editor->setText ({}, true);
        editor->addListener (this);
        editor->setColour (juce::TextEditor::outlineColourId, juce::Colour());
        editor->setColour (juce::TextEditor::backgroundColourId, juce::Colour());
    }

    setAlwaysOnTop (true);
    setRepaintsOnMouseActivity (true);

    webClient.addChangeListener (this);
    setVisible (true);
    updateEditable();
}

UserInfoBox::~UserInfoBox()
{
    webClient.removeChangeListener (this);

    for (auto* editor : { &nameEditor, &headlineEditor, &urlEditor })
        editor->removeListener (this);
}

//==============================================================================
void UserInfoBox::setUserInfo (juce::ValueTree record)
{
    // The owner's record stands: a reply to an earlier request that arrives later is stale.
    requestedUserId = -1;
    showRecord (record);
}

void UserInfoBox::showRecord (juce::ValueTree record)
{
    shownRecord = record;

    nameEditor.setText (textOf (record, record.hasProperty ("label_name") ? "label_name" : "name"), true);
    headlineEditor.setText (textOf (record, "headline"), true);
    urlEditor.setText (textOf (record, "url"), true);

    // The picture follows "id" while isOwnRecord compares "userId", so a record needs both to show
    // a picture and be editable. A missing id gives -1, which means no user.
    picture.setUserId (toIntChecked (record.getProperty ("id", -1), -1));
    updateEditable();
}

void UserInfoBox::requestUserInfo (int userId)
{
    if (userId < 0)
        return;

    requestedUserId = userId;
    webClient.getUserInfo (userId);
}

bool UserInfoBox::isOwnRecord() const
{
    const auto userId = sharedData->getUserId();
    // Without the first test, nobody logged in (-1) would match a record that has no "userId"
    // (also -1), and the fields would become editable.
    return userId != -1 && userId == toIntChecked (shownRecord.getProperty ("userId", -1), -1);
}

void UserInfoBox::updateEditable()
{
    const auto own = isOwnRecord();

    for (auto* editor : { &nameEditor, &headlineEditor, &urlEditor })
        editor->setEnabled (own);

    headlineEditor.setVisible (own || headlineEditor.getText().isNotEmpty());
    urlEditor.setVisible (own || urlEditor.getText().isNotEmpty());
}

//==============================================================================
void UserInfoBox::textEditorFocusLost (juce::TextEditor& editor)
{
    // The editors are only enabled on one's own card; a card that stopped being one's own (a
    // logout while an editor had the focus) stores and sends nothing.
    if (! isOwnRecord())
        return;

    if (&editor == &nameEditor || &editor == &headlineEditor || &editor == &urlEditor)
        storeProfileEdit (editor, *sharedData, webClient);
}

bool UserInfoBox::storeProfileEdit (const juce::TextEditor& editor, MySharedData& shared, API_Adaptor& client)
{
    for (const auto& field : editedFields)
    {
        if (editor.getName() != field.editorName)
            continue;

        const auto text = editor.getText();
        shared.userData.setProperty (field.userDataKey, text, nullptr);
        shared.saveUserData();

        juce::ValueTree information ("userInfo");
        information.setProperty (field.serviceField, text, nullptr);
        client.setUserInfo (information);
        return true;
    }

    return false;
}

void UserInfoBox::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &webClient)
    {
        if (webClient.responses.size() > 9)
            webClient.removeExpiredResponses();

        const API_ResponseList replies (webClient.responses);

        // Goes from the last reply backwards and judges the first user record reply it meets; the
        // break below leaves earlier entries unread even when one would match.
        for (int i = replies.size(); --i >= 0;)
        {
            const auto& reply = replies.getReference (i);

            // Only the record last asked for: the owner may have moved on to another user, or
            // to none, while an older request was on its way.
            if (! UserImageBox::isUserInfoReply (reply))
                continue;

            // getRequestedUserId gives -1 for a request by another field, so the test for >= 0
            // keeps such a reply from matching while no request is open.
            if (requestedUserId >= 0 && UserImageBox::getRequestedUserId (reply) == requestedUserId)
            {
                showRecord (reply.response);
                return;
            }

            break;
        }
    }

    repaint();
}

//==============================================================================
void UserInfoBox::resized()
{
    const auto w = getWidth(), h = getHeight();

    if (h >= tallHeight)
    {
        // At a height of 90 the side is 82, so the picture ends at 86 and the texts start at 90;
        // in a card 300 wide they are 300 - 86 - 5 - 4 = 205 wide.
        const auto side = (int) ((float) h - 8.0f);
        picture.setBounds (4, 4, side, side);

        const auto x = picture.getRight() + 4;
        const auto width = (int) ((float) (w - picture.getRight() - 5) - 4.0f);
        const auto y = picture.getY();

        nameEditor.setBounds (x, y, width, 20);
        headlineEditor.setBounds (x, y + 25, width, 20);
        urlEditor.setBounds (x, y + 50, width, 20);
        urlEditor.setVisible (false);
    }
    else
    {
        picture.setBounds (0, 0, h, h);

        const auto x = picture.getRight() + 4;
        nameEditor.setBounds (x, 4, w - x - 4, (int) ((float) h - 8.0f));
    }
}

void UserInfoBox::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::panelColourId));
}
