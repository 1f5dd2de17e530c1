#pragma once

#include <array>
#include <memory>
#include <juce_gui_basics/juce_gui_basics.h>
#include "web/API_Adaptor.h"
#include "web/BackgroundRequest.h"

class MySharedData;

/**
    The login and sign-up form of the account window, shown while nobody is logged in.

    Sign-Up registers a new account (e-mail, user name, the password typed twice); Login asks
    with a user name or e-mail and the password. The requests wait on the service on a thread of
    the form's own (BackgroundRequest): meanwhile the action button is disabled and a busy mark
    turns on it, and the reply is taken on the message thread. A form destroyed meanwhile (its
    window closed) abandons the request and takes nothing. An accepted reply is merged into the
    user record and announced by the form's change message; a refusal is shown as the service
    worded it. The typed password is sent to the service and nowhere else: it never enters the
    user record, a file or a log.

    The mode is the state of the two toggles: exactly one is on.

    Message thread only.
*/
class LoginLayout : public juce::Component,
                    public juce::ChangeBroadcaster,
                    public juce::Button::Listener,
                    public juce::Label::Listener,
                    private juce::Timer
{
public:
    LoginLayout();
    ~LoginLayout() override;

    void buttonClicked (juce::Button*) override;
    void labelTextChanged (juce::Label*) override;
    void editorShown (juce::Label*, juce::TextEditor&) override;
    void visibilityChanged() override;
    void resized() override;
    void paintOverChildren (juce::Graphics&) override;

    /** Shows the fields of the current mode and sets the user field and the action button. */
    void updateMode();

    /** Draws a field that holds its placeholder in the placeholder style. */
    void updatePlaceholderStyle();

    bool isSignUpMode() const       { return signUpToggle.getToggleState(); }

    /** From a click on the action button until the last reply it waits for (the account's,
        then its profile's) has been taken. */
    bool isWaitingForService() const noexcept   { return request.isWaiting(); }

    juce::Label emailField, userField, passwordField { "password" }, confirmationField { "password2" };
    juce::TextButton signUpToggle { "Sign Up" }, loginToggle { "Login" }, actionButton { "Login" };
    std::shared_ptr<MySharedData> sharedData;

    static constexpr juce::uint32 buttonColour = 0xff800080;

    /** The fields' own texts while they hold no entry of the user's. */
    static constexpr const char* emailPlaceholder = "email";
    static constexpr const char* userPlaceholder = "username or email";
    static constexpr const char* signUpUserPlaceholder = "username";
    static constexpr const char* passwordPlaceholder = "password";
    static constexpr const char* confirmationPlaceholder = "password (confirm)";

    /** What the user is told. */
    static constexpr const char* invalidEmailMessage = "Invalid Email";
    static constexpr const char* invalidUserNameMessage = "User Name Invalid";
    static constexpr const char* passwordMismatchMessage = "Passwords Don't Match";
    static constexpr const char* successMessage = "Success!!";
    static constexpr const char* networkErrorMessage = "Network Error";

private:
    /** E-mail, user, password and confirmation, in their order on the form. */
    std::array<juce::Label*, 4> getFields();
    juce::String placeholderOf (const juce::Label& field) const;

    /** The first sign-up entry that cannot go to the service, as the message for it; empty
        when all can. */
    juce::String checkSignUpEntries() const;

    /** Tells the user how a login or registration went and, when it named a user, merges it
        into the record and announces it. */
    bool acceptAccountReply (const juce::ValueTree& reply, const juce::String& password);

    /** Asks for the account's profile, to add to the record (takeProfile). */
    void completeUserRecord (const juce::String& typedName, const juce::String& password);

    /** Adds the profile to the record, and gives a profile without a name the one typed. */
    void takeProfile (juce::ValueTree profile, const juce::String& email,
                      const juce::String& typedName, const juce::String& password);

    /** Runs work on the request's thread with the button disabled and the busy mark turning,
        then whenDone on the message thread. */
    void waitForService (std::function<void()> work, std::function<void()> whenDone);

    void timerCallback() override;

    /** Where the busy mark turns: at the right end of the action button. */
    juce::Rectangle<int> getBusyMarkBounds() const;

    /** Its calls touch nothing of the client: they run on the request's thread. */
    API_Adaptor client;

    /** Last: it goes first, abandoning a reply before anything that takes it. */
    BackgroundRequest request;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoginLayout)
};

/** A notice centred on parent that shrinks and fades away by itself. Message thread. */
void showFadingMessage (juce::Component* parent, const juce::String& text);
