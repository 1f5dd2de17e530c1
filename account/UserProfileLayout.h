#pragma once

#include <memory>
#include <juce_gui_basics/juce_gui_basics.h>
#include "browser/UserImageBox.h"
#include "ui/ColorShiftingComponent.h"
#include "web/API_Adaptor.h"

class MySharedData;

/**
    The "MY ACCOUNT" page of the account window: the user's picture, name, headline and web
    site, and the "Login"/"Logout" button.

    An edited field is stored in the user record (and the "user" file) when its editor loses the
    focus, and sent to the service; a new name is stored as "name" too, so it stays shown. The
    page asks the service for the user's record when it is built and copies the reply into the
    user record, leaving out a refusal and the record of a user who has logged out meanwhile.
    Logging out clears the record, writes it and sends the page's change message.

    Owned by the account window's page list. Message thread only.
*/
class UserProfileLayout : public ColorShiftingComponent,
                          public juce::TextEditor::Listener,
                          public juce::Button::Listener,
                          public juce::ChangeListener,
                          public juce::ValueTree::Listener,
                          public juce::ChangeBroadcaster
{
public:
    UserProfileLayout();
    ~UserProfileLayout() override;

    void textEditorFocusLost (juce::TextEditor&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void buttonClicked (juce::Button*) override;
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;

    /** Brings the editors, the picture and the button in line with the login state. */
    void updateLoginState();

    void resized() override;
    void paint (juce::Graphics&) override;

    API_Adaptor webClient;
    std::shared_ptr<MySharedData> sharedData;
    UserImageBox picture;
    juce::TextButton button;
    juce::ValueTree userData;
    int minimumHeight = 200;
    juce::TextEditor nameEditor { "userName" }, headlineEditor { "userHeadline" }, urlEditor { "userURL" };

private:
    /** The user the editors were last filled for (-1: nobody). */
    int filledForUserId = -1;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserProfileLayout)
};
