/*
 * Drives the account form through a chain of asynchronous steps. A click on the action button
 * copies the typed texts, checks them in sign-up mode and hands the service call to a background
 * request; its reply is merged into the shared user record, and a second request then fetches the
 * profile. The two toggles decide which fields show and which call is made, while a property on
 * each label tells the form's own text from the user's. The user record is shared with other code,
 * so a profile is taken only if the record still holds the same account.
 */
#include "LoginLayout.h"
#include "core/GlobalConstants.h"
#include "framework/MySharedData.h"
#include "ui/DisplayWindow.h"
#include "ui/PaintHelpers.h"
#include "ui/StyleSheet.h"
#include "web/API_Adaptor.h"

namespace
{
    // The two replies name the user under different keys: the account reply under "id", the
    // profile under "userId".
    const juce::Identifier passwordKey ("password"), idKey ("id"), userIdKey ("userId"), nameKey ("name");

    /** The form's own text in a field: drawn as it is, even in a password field. */
    void showPlaceholder (juce::Label& field, const juce::String& text)
    {
        // No notification here: labelTextChanged would take any non-empty text for the user's own
        // and clear the placeholder mark.
        field.setText (text, juce::dontSendNotification);
        field.getProperties().set (labelShowsPlaceholderProperty, true);
    }

    /** A text that stands for the user's own entry (a stored address, anything typed). */
    void showEntry (juce::Label& field, const juce::String& text)
    {
        field.setText (text, juce::dontSendNotification);
        field.getProperties().set (labelShowsPlaceholderProperty, false);
    }

    /** The stored address, empty while the record has none. */
    juce::String storedEmail (const MySharedData& shared)
    {
        const auto email = shared.getUserEmail();
        return email == MySharedData::noUserEmail ? juce::String() : email;
    }

    bool isAcceptableEmail (const juce::String& text)
    {
        return text.isNotEmpty() && text.contains ("@") && text.contains (".") && ! text.contains (" ");
    }

    bool isAcceptableUserName (const juce::Label& field)
    {
        // The form's own placeholder ("username" in Sign-Up) is no name the user chose: an
        // account would be registered under it.
        const auto text = field.getText();
        // The login placeholder is refused by its text, the sign-up one by its mark. The text test
        // matters because an emptied user field gets the login placeholder in either mode. The
        // last test accepts only names that makeIdentifierSafe leaves unchanged.
        return text.isNotEmpty() && text != LoginLayout::userPlaceholder
            && ! static_cast<bool> (field.getProperties()[labelShowsPlaceholderProperty])
            && makeIdentifierSafe (text) == text;
    }

    /** A reply without the password, should the service send it back under any name. */
    juce::ValueTree withoutPassword (juce::ValueTree reply, const juce::String& password)
    {
        // A ValueTree is a handle to shared data, so the removals also show in the caller's tree.
        reply.removeProperty (passwordKey, nullptr);

        // Runs backwards, as each removal shifts the later properties down. An empty password
        // matches nothing; otherwise every empty property would go.
        for (int i = reply.getNumProperties(); --i >= 0;)
            if (const auto name = reply.getPropertyName (i); password.isNotEmpty() && reply[name].toString() == password)
                reply.removeProperty (name, nullptr);

        return reply;
    }

    constexpr int busyMarkFrameMs = 40;
}

//==============================================================================
LoginLayout::LoginLayout() : sharedData (MySharedData::getInstance())
{
    const auto textColour = findColour (StyleSheet::textColourId);

    for (auto* field : getFields())
    {
        field->setColour (juce::TextEditor::textColourId, textColour);
        field->setColour (juce::Label::outlineColourId, textColour);
        // One click opens the editor, and losing the focus keeps what was typed.
        field->setEditable (true, false, false);
        field->addListener (this);
        addAndMakeVisible (field);
    }

    const auto email = storedEmail (*sharedData);

    if (email.isNotEmpty())
        showEntry (emailField, email);
    else
        showPlaceholder (emailField, emailPlaceholder);

    showPlaceholder (userField, userPlaceholder);
    showPlaceholder (passwordField, passwordPlaceholder);
    showPlaceholder (confirmationField, confirmationPlaceholder);

    for (auto* button : { &signUpToggle, &loginToggle, &actionButton })
    {
        button->setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
        button->setColour (juce::TextButton::buttonColourId, juce::Colour (buttonColour));
        button->addListener (this);
        addAndMakeVisible (button);
    }

    // Someone has used the form on this machine before: they most likely want to log in again.
    const bool knownUser = email.isNotEmpty();
    signUpToggle.setToggleState (! knownUser, juce::dontSendNotification);
    loginToggle.setToggleState (knownUser, juce::dontSendNotification);
    actionButton.setToggleState (false, juce::dontSendNotification);

    // Needs the toggles set above, since it reads the mode from them. The styling follows because
    // it goes by the texts this call puts in the fields.
    updateMode();
    updatePlaceholderStyle();
}

LoginLayout::~LoginLayout()
{
    for (auto* field : getFields())
        field->removeListener (this);

    for (auto* button : { &signUpToggle, &loginToggle, &actionButton })
        button->removeListener (this);
}

std::array<juce::Label*, 4> LoginLayout::getFields()
{
    return { &emailField, &userField, &passwordField, &confirmationField };
}

juce::String LoginLayout::placeholderOf (const juce::Label& field) const
{
    // Fields are told apart by address. What falls through is the user field, which gets the login
    // wording in both modes.
    if (&field == &emailField)          return emailPlaceholder;
    if (&field == &passwordField)       return passwordPlaceholder;
    if (&field == &confirmationField)   return confirmationPlaceholder;
    return userPlaceholder;
}

//==============================================================================
void LoginLayout::updateMode()
{
    // An id of -1 means nobody is logged in; with a user in the record, the sign-up fields show
    // whichever toggle is on.
    const bool signUpFace = isSignUpMode() || sharedData->getUserId() != -1;

    emailField.setVisible (signUpFace);
    confirmationField.setVisible (signUpFace);

    // Both branches set the user field anew, so a name typed before a mode switch is replaced; the
    // password fields keep their texts.
    if (signUpFace)
    {
        showPlaceholder (userField, signUpUserPlaceholder);
        actionButton.setButtonText ("Register");
    }
    else
    {
        if (const auto email = storedEmail (*sharedData); email.isNotEmpty())
            showEntry (userField, email);
        else
            showPlaceholder (userField, userPlaceholder);

        actionButton.setButtonText ("Login");
    }

    resized();
}

void LoginLayout::updatePlaceholderStyle()
{
    // Read from the form, not from the field: a field may still carry the faded colour of an
    // earlier call.
    const auto textColour = findColour (StyleSheet::textColourId);

    // A substring test, as the placeholders are worded: a typed text holding the word looks
    // like a placeholder too.
    const std::pair<juce::Label*, const char*> words[] =
    {
        { &userField, "username" }, { &passwordField, "password" },
        { &confirmationField, "password" }, { &emailField, "email" },
    };

    for (auto [field, word] : words)
    {
        const bool placeholderLook = field->getText().contains (word);
        // 0x80 is about half opacity. The cast picks the overload that takes 0 to 255 rather than
        // the one taking a fraction.
        const auto colour = placeholderLook ? textColour.withAlpha ((juce::uint8) 0x80) : textColour;

        field->setFont (juce::Font (12.0f, placeholderLook ? juce::Font::italic : juce::Font::plain));
        field->setColour (StyleSheet::textColourId, colour);
        // The look draws a label's text in its text colour.
        field->setColour (juce::Label::textColourId, colour);
    }
}

void LoginLayout::resized()
{
    if (sharedData->getUserId() != -1)
        return;

    const auto w = getWidth();
    // Rounded down: a width of 301 gives two toggles of 150 and leaves one pixel free at the
    // right.
    const auto half = (int) std::floor (w * 0.5);

    signUpToggle.setBounds (0, 0, half, 20);
    loginToggle.setBounds (half, 0, half, 20);

    // Hidden fields keep their slots.
    const auto fields = getFields();

    // The four rows start at 30, 60, 90 and 120, which puts the button at 150 in the next slot.
    for (int i = 0; i < (int) fields.size(); ++i)
        fields[(size_t) i]->setBounds (0, 30 + 30 * i, w, 20);

    actionButton.setVisible (true);
    actionButton.setBounds (0, 150, w, 20);
}

void LoginLayout::visibilityChanged()
{
    // The record may have changed while the form was hidden, so the mode and the stored address
    // are read again.
    updateMode();
    updatePlaceholderStyle();
    resized();
}

//==============================================================================
void LoginLayout::labelTextChanged (juce::Label* field)
{
    if (field->getText().isEmpty())
        showPlaceholder (*field, placeholderOf (*field));
    else
        field->getProperties().set (labelShowsPlaceholderProperty, false);

    updatePlaceholderStyle();
}

void LoginLayout::editorShown (juce::Label* field, juce::TextEditor& editor)
{
    // A label creates a new editor for each edit, so the mask has to be set every time one opens.
    if ((field == &passwordField || field == &confirmationField) && editor.getPasswordCharacter() != '*')
        editor.setPasswordCharacter ((juce::juce_wchar) '*');
}

//==============================================================================
void LoginLayout::buttonClicked (juce::Button* button)
{
    if (button == &signUpToggle || button == &loginToggle)
    {
        // Both states are set outright, so clicking the toggle that is already on leaves it on.
        signUpToggle.setToggleState (button == &signUpToggle, juce::dontSendNotification);
        loginToggle.setToggleState (button == &loginToggle, juce::dontSendNotification);
        updateMode();
        return;
    }

    // Comes before anything else, so a click during a request can neither clear the record nor
    // start another call.
    if (button != &actionButton || isWaitingForService())
        return;

    // What the user typed, as it was at the click: the fields stay editable while the service
    // takes its time.
    const auto password = passwordField.getText(), typedName = userField.getText();
    // Written by the work and read by the completion; both hold the pointer, so the tree outlives
    // this method.
    auto reply = std::make_shared<juce::ValueTree>();
    std::function<void()> work;

    if (isSignUpMode())
    {
        if (const auto refusal = checkSignUpEntries(); refusal.isNotEmpty())
        {
            showFadingMessage (this, refusal);
            return;
        }

        // Captures copies of the texts, because the work runs off the message thread and must not
        // read the labels.
        work = [this, reply, email = emailField.getText(), typedName, password]
        {
            *reply = client.registerCustomer (email, typedName, password);
        };
    }
    else
    {
        // Whatever the outcome, whoever was logged in is not any more.
        sharedData->clearUserData();

        work = [this, reply, typedName, password] { *reply = client.login (typedName, password); };
    }

    waitForService (std::move (work), [this, reply, typedName, password]
    {
        // The merge must come first: completeUserRecord reads the address to ask for from the
        // record.
        if (acceptAccountReply (*reply, password))
            completeUserRecord (typedName, password);
    });
}

void LoginLayout::waitForService (std::function<void()> work, std::function<void()> whenDone)
{
    const auto started = request.start (std::move (work), [this, whenDone = std::move (whenDone)]
    {
        // The waiting state is undone before whenDone, which may start the profile request through
        // this same method. In the other order, the button would be enabled again and the timer
        // stopped during that second wait.
        stopTimer();
        actionButton.setEnabled (true);
        repaint();
        whenDone();
    });

    if (! started)
        return;

    // Setting this after the start is in time: the completion also runs on the message thread, so
    // it cannot come in between.
    actionButton.setEnabled (false);
    startTimer (busyMarkFrameMs);
    repaint();
}

void LoginLayout::timerCallback()
{
    repaint (getBusyMarkBounds());
}

juce::Rectangle<int> LoginLayout::getBusyMarkBounds() const
{
    const auto button = actionButton.getBounds();
    const auto side = button.getHeight();
    // A square as high as the button, less 2 pixels on each side: a button at (0, 150), 300 by 20,
    // gives a mark at (282, 152), 16 by 16.
    return button.withLeft (button.getRight() - side).reduced (2);
}

void LoginLayout::paintOverChildren (juce::Graphics& g)
{
    // Drawn over the children, since the button is one of them and would cover anything painted
    // beneath it.
    if (! isWaitingForService() || ! actionButton.isVisible())
        return;

    const auto mark = getBusyMarkBounds();
    getLookAndFeel().drawSpinningWaitAnimation (g, actionButton.findColour (juce::TextButton::textColourOffId),
                                                mark.getX(), mark.getY(), mark.getWidth(), mark.getHeight());
}

juce::String LoginLayout::checkSignUpEntries() const
{
    if (! isAcceptableEmail (emailField.getText()))
        return invalidEmailMessage;

    if (! isAcceptableUserName (userField))
        return invalidUserNameMessage;

    // Untouched fields fail here too, as their placeholders "password" and "password (confirm)"
    // differ.
    if (passwordField.getText() != confirmationField.getText())
        return passwordMismatchMessage;

    return {};
}

bool LoginLayout::acceptAccountReply (const juce::ValueTree& reply, const juce::String& password)
{
    if (reply.hasProperty (API_Response::errorMessageProperty))
    {
        DisplayWindow::showMessage (reply[API_Response::errorMessageProperty].toString());
        return false;
    }

    // A reply that names no user (an empty object, a service that answers something else) is
    // no login: merging it would leave the record without an account.
    if (! reply.hasProperty (idKey) || (int) reply[idKey] == -1)
    {
        DisplayWindow::showMessage (networkErrorMessage);
        return false;
    }

    DisplayWindow::showMessage (successMessage);
    sharedData->setUserData (reply, password);

    // The typed password has done its work; the form keeps no copy of it either.
    showPlaceholder (passwordField, passwordPlaceholder);
    showPlaceholder (confirmationField, confirmationPlaceholder);

    // Delivered asynchronously: listeners hear of it after this callback has returned, with the
    // account already in the record.
    sendChangeMessage();
    return true;
}

void LoginLayout::completeUserRecord (const juce::String& typedName, const juce::String& password)
{
    // The address serves twice: as the key of the request, and in takeProfile as proof that the
    // record still belongs to the same account.
    const auto email = sharedData->getUserEmail();
    auto profile = std::make_shared<juce::ValueTree>();

    waitForService ([this, profile, email] { *profile = client.getUserInfoByEmail (email, true); },
                    [this, profile, email, typedName, password] { takeProfile (*profile, email, typedName, password); });
}

void LoginLayout::takeProfile (juce::ValueTree info, const juce::String& email,
                               const juce::String& typedName, const juce::String& password)
{
    // A logout (or another login) while the profile was on its way: it is no longer this
    // record's.
    if (sharedData->getUserId() == -1 || sharedData->getUserEmail() != email)
        return;

    // A failed profile request does not undo the login: what the account reply put into the record
    // stays.
    if (! info.hasProperty (userIdKey) || info.hasProperty (API_Response::errorMessageProperty))
    {
        DisplayWindow::showMessage (networkErrorMessage);
        return;
    }

    // Done before the profile is merged and before it may be sent back below, so neither carries
    // the password among its properties.
    info = withoutPassword (info, password);
    sharedData->setUserData (info, password);

    if (info[nameKey].toString().isEmpty())
    {
        // After a login the typed name may be an e-mail address, which then becomes the profile's
        // name.
        info.setProperty (nameKey, typedName, nullptr);
        client.setUserInfo (info);
    }

    updateMode();
    updatePlaceholderStyle();
}

//==============================================================================
void showFadingMessage (juce::Component* parent, const juce::String& text)
{
    if (parent == nullptr)
    {
        DisplayWindow::showMessage (text);
        return;
    }

    // The window takes itself onto the desktop at its first tick, where it shrinks, fades and
    // deletes itself.
    auto* notice = new DisplayWindow (text);
    notice->setVisible (true);
    parent->addChildComponent (notice);
    // A child is placed in its parent's own coordinates: a parent of 300 by 200 centres the notice
    // on (150, 100), wherever it is on the screen.
    notice->setCentrePosition (parent->getLocalBounds().getCentre());
}
