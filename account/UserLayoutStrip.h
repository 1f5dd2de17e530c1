#pragma once

#include <memory>
#include <juce_gui_basics/juce_gui_basics.h>
#include "browser/UserImageBox.h"
#include "ui/ColorShiftingComponent.h"

class MySharedData;

/**
    A one-line account bar: logged out, a "Login" or "Sign Up" button that opens the account
    window; logged in, the user's picture, name and credit balance, a log-out button ("X") and a
    button that opens the user's account page on the web service.

    The product places it nowhere yet. Message thread only.
*/
class UserLayoutStrip : public ColorShiftingComponent,
                        public juce::Button::Listener,
                        public juce::ValueTree::Listener
{
public:
    UserLayoutStrip();
    ~UserLayoutStrip() override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;
    void paint (juce::Graphics&) override;

    /** The balance as the strip shows it: "$" and two decimals. */
    static juce::String formatBalance (float balance);

    UserImageBox picture;
    juce::TextButton accountButton;
    juce::DrawableButton webButton { "web", juce::DrawableButton::ImageFitted };
    std::shared_ptr<MySharedData> sharedData;
    juce::ValueTree userData;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserLayoutStrip)
};
