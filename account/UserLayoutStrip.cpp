/*
 * A small account bar whose look follows the user id in the shared user record, where -1 means
 * nobody is logged in. The constructor listens to that record, and a property change refreshes the
 * picture, then calls resized(), which picks the logged-in or logged-out arrangement and sets the
 * button's caption. That caption is also state: buttonClicked() reads it to choose between opening
 * the account screen and logging out. paint() draws the name and balance in the gap between the
 * child components, so it relies on the bounds resized() left behind.
 */
#include "UserLayoutStrip.h"
#include <cmath>
#include "core/WebPageOpener.h"
#include "framework/MySharedData.h"
#include "ui/AP_Layout.h"
#include "ui/PaintHelpers.h"
#include "ui/StyleSheet.h"
#include "web/API_Adaptor.h"

namespace
{
    constexpr int inset = 4;
    constexpr int loggedOutButtonWidth = 100, loggedOutButtonHeight = 20;
    constexpr int minimumPaintedWidth = 100, minimumPaintedHeight = 30;
}

//==============================================================================
UserLayoutStrip::UserLayoutStrip()
    : sharedData (MySharedData::getInstance()),
      userData (sharedData->userData)
{
    // Added hidden, as is the web button: resized() shows both once there is a user id.
    addChildComponent (picture);

    addAndMakeVisible (accountButton);
    accountButton.addListener (this);

    // The account page lives on the service: the house is the look's picture for one's account.
    if (auto* look = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        webButton.setImages (&look->homeIcon);

    addChildComponent (webButton);
    webButton.addListener (this);

    userData.addListener (this);

    if (const auto userId = sharedData->getUserId(); userId != -1)
        picture.setUserId (userId);

    // Run by hand so that the caption and the visibility match the login state before the first
    // real size arrives.
    resized();
}

UserLayoutStrip::~UserLayoutStrip()
{
    userData.removeListener (this);
    accountButton.removeListener (this);
    webButton.removeListener (this);
}

//==============================================================================
void UserLayoutStrip::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)
{
    // On a logout the picture keeps its last user id; resized() merely hides it.
    if (const auto userId = sharedData->getUserId(); userId != -1)
        picture.setUserId (userId);

    resized();
    repaint();
}

void UserLayoutStrip::resized()
{
    const auto w = getWidth(), h = getHeight();

    if (sharedData->getUserId() == -1)
    {
        // No e-mail at all reads as the placeholder address; an empty one is a user who never
        // signed up.
        accountButton.setButtonText (sharedData->getUserEmail().isEmpty() ? "Sign Up" : "Login");
        accountButton.setBounds (juce::Rectangle<int> (loggedOutButtonWidth, loggedOutButtonHeight)
                                     .withCentre (getLocalBounds().getCentre()));
        picture.setVisible (false);
        webButton.setVisible (false);
        return;
    }

    picture.setVisible (true);
    picture.setBounds (inset, inset, h - 2 * inset, h - 2 * inset);

    accountButton.setButtonText ("X");
    // Two square buttons share the picture's height. At 300 x 40, s is 16: the log-out button
    // covers y 4 to 20 at x 280, and the web button starts at y 21, one pixel below.
    const auto s = (int) ((float) (h - 2 * inset) * 0.5f);
    accountButton.setBounds (w - inset - s, inset, s, s);

    webButton.setVisible (true);
    webButton.setBounds (w - inset - s, h / 2 + 1, accountButton.getWidth(), s);

    picture.repaint();
}

void UserLayoutStrip::buttonClicked (juce::Button* clicked)
{
    if (clicked == &webButton)
    {
        WebPageOpener::openUrl (API_Adaptor::getServiceBaseUrl() + "customer/view");
        return;
    }

    if (clicked != &accountButton)
        return;

    // Any caption but "X" means logged out, so a new caption in resized() must be matched here.
    if (accountButton.getButtonText() != "X")
    {
        // Without an AP_Layout among the parents the click does nothing.
        if (auto* layout = findParentComponentOfClass<AP_Layout>())
            layout->showAccountScreen();

        return;
    }

    // Written at once, as the profile page's logout: the next start must not find the user.
    sharedData->clearUserData();
    sharedData->saveUserData();
    resized();
    repaint();
}

void UserLayoutStrip::paint (juce::Graphics& g)
{
    shiftColours();

    const auto w = getWidth(), h = getHeight();

    if (w < minimumPaintedWidth || h < minimumPaintedHeight || sharedData->getUserId() == -1)
        return;

    // At 300 x 40 the picture ends at 36 and the button starts at 280, so left is 40 and freeWidth
    // 236: about 79 for the captions and 157 for the values.
    const auto left = (float) (picture.getRight() + inset);
    const auto freeWidth = (float) (accountButton.getX() - inset) - left;

    if (freeWidth < 5.0f)
        return;

    const auto rowHeight = (float) (h - 2 * inset) * 0.5f;
    const auto top = (float) inset;
    const auto boxColour = findColour (StyleSheet::buttonColourId);
    const auto textColour = findColour (StyleSheet::textColourId);

    const juce::Rectangle<float> captions (left, top, freeWidth / 3.0f, 2.0f * rowHeight);
    drawFramedBox (g, captions, boxColour.darker (0.4f));

    g.setColour (textColour);
    g.setFont (juce::Font (12.0f, juce::Font::italic));
    const auto captionText = captions.reduced (3.0f, 0.0f);
    g.drawText ("user ", captionText.withHeight (rowHeight), juce::Justification::centredLeft, true);
    g.drawText ("balance", captionText.withTrimmedTop (rowHeight), juce::Justification::centredLeft, true);

    const auto valueWidth = freeWidth * 2.0f / 3.0f;

    // Below a freeWidth of 22.5 the captions stand alone.
    if (valueWidth < 15.0f)
        return;

    const juce::Rectangle<float> name (captions.getRight(), top, valueWidth, rowHeight);
    const auto balance = name.translated (0.0f, rowHeight);

    for (const auto& [box, text] : { std::pair { name, sharedData->getUserName() },
                                     std::pair { balance, formatBalance (sharedData->getBalance()) } })
    {
        drawFramedBox (g, box, boxColour);
        g.setColour (textColour);
        g.setFont (juce::Font (rowHeight * 0.7f));
        g.drawText (text, box.reduced (4.0f, 0.0f), juce::Justification::centredRight, true);
    }
}

// NaN and infinity read as "$0.00"; 2.5 gives "$2.50".
juce::String UserLayoutStrip::formatBalance (float balance)
{
    // A credit is shown to the cent: cutting it to whole dollars hides what the user holds.
    return "$" + juce::String (std::isfinite (balance) ? balance : 0.0f, 2);
}
