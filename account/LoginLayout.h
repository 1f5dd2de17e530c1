#pragma once

#include <array>
#include <memory>
#include <juce_gui_basics/juce_gui_basics.h>

class MySharedData;

/**
    The login and sign-up form of the account window, shown while nobody is logged in.

    Sign-Up registers a new account (e-mail, user name, the password typed twice); Login asks
    with a user name or e-mail and the password. The requests are synchronous, on short-lived web
    clients of the form's own. An accepted reply is merged into the user record and announced by
    the form's change message; a refusal is shown as the service worded it. The typed password
    is sent to the service and nowhere else: it never enters the user record, a file or a log.

    The mode is the state of the two toggles: exactly one is on.

    Message thread only.
*/
class LoginLayout : public juce::Component,
                    public juce::ChangeBroadcaster,
                    public juce::Button::Listener,
                    public juce::Label::Listener
{
public:
    LoginLayout();
    ~LoginLayout() override;

    void buttonClicked (juce::Button*) override;
    void labelTextChanged (juce::Label*) override;
    void editorShown (juce::Label*, juce::TextEditor&) override;
    void visibilityChanged() override;
    void resized() override;

    /** Shows the fields of the current mode and sets the user field and the action button. */
    void updateMode();

    /** Draws a field that holds its placeholder in the placeholder style. */
    void updatePlaceholderStyle();

    bool isSignUpMode() const       { return signUpToggle.getToggleState(); }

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
    bool acceptAccountReply (const juce::ValueTree& reply);

    /** Adds the account's profile to the record, and gives a profile without a name the one
        typed. */
    void completeUserRecord();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoginLayout)
};

/** A notice centred on parent that shrinks and fades away by itself. Message thread. */
void showFadingMessage (juce::Component* parent, const juce::String& text);
