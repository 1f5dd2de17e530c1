#include "UserProfileLayout.h"
#include "browser/UserInfoBox.h"
#include "framework/MySharedData.h"
#include "ui/StyleSheet.h"

namespace
{
    constexpr int editorHeight = 20, margin = 10;
}

//==============================================================================
UserProfileLayout::UserProfileLayout()
    : sharedData (MySharedData::getInstance())
{
    userData = sharedData->userData;
    userData.addListener (this);

    const auto email = sharedData->getUserEmail();
    const auto name = userData["name"].toString(), headline = userData["headline"].toString(),
               url = userData["url"].toString();

    button.setButtonText ("Login");
    addAndMakeVisible (button);
    button.addListener (this);
    button.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);

    if (email.isNotEmpty() && email != MySharedData::noUserEmail)
        button.setButtonText ("Logout");

    addAndMakeVisible (picture);
    picture.loadImage();
    picture.setUserId (sharedData->getUserId());

    const struct { juce::TextEditor& editor; const char* placeholder; const juce::String& text; } editors[] =
    {
        { nameEditor,     "Your Name",      name },
        { headlineEditor, "Your headline!", headline },
        { urlEditor,      "Your Website!",  url },
    };

    for (const auto& e : editors)
    {
        addAndMakeVisible (e.editor);
        e.editor.setTextToShowWhenEmpty (e.placeholder, findColour (StyleSheet::textColourId));
        e.editor.setText (e.text, true);
        e.editor.addListener (this);
    }

    setRepaintsOnMouseActivity (true);

    webClient.addChangeListener (this);
    webClient.getUserInfo (sharedData->getUserId());
    filledForUserId = sharedData->getUserId();

    updateLoginState();
}

UserProfileLayout::~UserProfileLayout()
{
    userData.removeListener (this);
    webClient.removeChangeListener (this);

    for (auto* editor : { &nameEditor, &headlineEditor, &urlEditor })
        editor->removeListener (this);

    button.removeListener (this);
}

//==============================================================================
void UserProfileLayout::textEditorFocusLost (juce::TextEditor& editor)
{
    if (sharedData->getUserId() == -1)
        return;

    if (&editor != &nameEditor && &editor != &headlineEditor && &editor != &urlEditor)
        return;

    // The name shown is "name" before "user_name": without this the refill that the record's
    // change brings would put the old name back over what was just typed.
    if (&editor == &nameEditor)
        userData.setProperty ("name", editor.getText(), nullptr);

    UserInfoBox::storeProfileEdit (editor, *sharedData, webClient);
}

void UserProfileLayout::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (webClient.responses.size() > 9)
        webClient.removeExpiredResponses();

    const API_ResponseList replies (webClient.responses);

    for (int i = replies.size(); --i >= 0;)
    {
        const auto& reply = replies.getReference (i);

        // A refusal is no record, and a record of someone who is no longer logged in (asked
        // for before a logout) must not become the new user's.
        if (! UserImageBox::isUserInfoReply (reply) || reply.failed()
             || UserImageBox::getRequestedUserId (reply) != sharedData->getUserId())
            continue;

        const auto& record = reply.response;

        // Nor a record that names another account: its "id" would log that account in.
        const auto namesAnother = [&] (const char* key)
        {
            return record.hasProperty (key) && (int) record[key] != sharedData->getUserId();
        };

        if (namesAnother ("id") || namesAnother ("userId"))
            continue;

        sharedData->setUserData (record);

        // The page's own edits first; a record that holds none shows the service's fields, so
        // a user's headline from the service is never blanked by his own record.
        nameEditor.setText (userData.getProperty ("user_name", userData["name"]).toString(), true);
        headlineEditor.setText (userData.getProperty ("userHeadline", userData["headline"]).toString(), true);
    }

    resized();
    repaint();
}

void UserProfileLayout::buttonClicked (juce::Button* clicked)
{
    if (clicked != &button || sharedData->getUserId() == -1)
        return;

    // Written at once: a host that goes away without shutting the plug-in down must not find
    // the user logged in at the next start.
    sharedData->clearUserData();
    sharedData->saveUserData();
    sendChangeMessage();
}

void UserProfileLayout::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    updateLoginState();
}

void UserProfileLayout::updateLoginState()
{
    const auto userId = sharedData->getUserId();
    const auto loggedIn = userId != -1;

    // The headline and the web site of one user must not be there for the next to send as his.
    for (auto* editor : { &headlineEditor, &urlEditor })
    {
        if (! loggedIn)
            editor->setText ({}, true);

        editor->setEnabled (loggedIn);
    }

    // A user who logs in while the page lives (on the window's form) finds his own headline and
    // web site, and his record is asked for as it is when the page is built for him.
    if (loggedIn && userId != filledForUserId)
    {
        filledForUserId = userId;

        const auto stored = [this] (const char* edited, const char* fromService)
        {
            return userData.getProperty (edited, userData[fromService]).toString();
        };

        headlineEditor.setText (stored ("userHeadline", "headline"), true);
        urlEditor.setText (stored ("userURL", "url"), true);
        webClient.getUserInfo (userId);
    }
    else if (! loggedIn)
    {
        filledForUserId = -1;
    }

    if (loggedIn)
    {
        nameEditor.setEnabled (true);
        nameEditor.setText (sharedData->getUserName(), true);
        picture.setUserId (userId);
        button.setButtonText ("Logout");
    }
    else
    {
        nameEditor.setText ({}, true);
        nameEditor.setEnabled (false);
        button.setButtonText ("Login");
        picture.setUserId (-1);
    }

    resized();
    repaint();
}

//==============================================================================
void UserProfileLayout::resized()
{
    if (getHeight() < minimumHeight)
    {
        setBounds (getX(), getY(), getWidth(), minimumHeight);
        return;
    }

    if (sharedData->getUserId() == -1)
        return;

    picture.setVisible (true);
    nameEditor.setVisible (true);

    const auto w = getWidth();
    const auto side = (int) ((float) w * 0.25f);
    picture.setBounds (margin, 20, side, side);

    const auto x = (2 * w) / 3;
    const auto width = (int) ((float) (w / 3) - 10.0f);
    nameEditor.setBounds (x, picture.getY(), width, editorHeight);
    button.setBounds (x, picture.getBottom() - editorHeight, width, editorHeight);

    // The headline and the web site run under the picture, across the page.
    headlineEditor.setBounds (margin, picture.getBottom() + margin, w - 2 * margin, editorHeight);
    urlEditor.setBounds (margin, headlineEditor.getBottom() + margin, w - 2 * margin, editorHeight);
}

void UserProfileLayout::paint (juce::Graphics& g)
{
    shiftColours();
    g.fillAll (findColour (StyleSheet::backgroundColourId));
}
