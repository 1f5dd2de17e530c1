#include "PurchaseConfirmation.h"
#include "ui/WindowStacking.h"

namespace
{
    /** A store text as one short line: a name from the network can hold line breaks or run
        longer than any window. */
    juce::String asOneLine (const juce::String& text)
    {
        auto line = text.replaceCharacters ("\r\n\t", "   ").trim();

        if (line.length() > PurchaseConfirmation::maxNameLength)
            line = line.substring (0, PurchaseConfirmation::maxNameLength - 1).trimEnd() + juce::String::fromUTF8 ("\xe2\x80\xa6");

        return line;
    }
}

juce::String PurchaseConfirmation::getQuestion (const juce::String& itemName, const juce::String& priceText)
{
    auto name = asOneLine (itemName);

    if (name.isEmpty())
        name = "this item";
    else
        name = "\"" + name + "\"";

    return "Buy " + name + " for " + asOneLine (priceText) + "?";
}

juce::AlertWindow* PurchaseConfirmation::ask (juce::Component& context, const juce::String& itemName,
                                              const juce::String& priceText, std::function<void()> onConfirmed)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* window = new WindowStacking::FrontAlertWindow (title, getQuestion (itemName, priceText),
                                                         juce::MessageBoxIconType::QuestionIcon, &context);
    window->addButton (confirmText, 1, juce::KeyPress (juce::KeyPress::returnKey));
    window->addButton (cancelText, 0, juce::KeyPress (juce::KeyPress::escapeKey));

    // Centred on the view that asked, so the question appears where the user clicked.
    if (auto* top = context.getTopLevelComponent(); top != nullptr && top->isOnDesktop())
        window->centreAroundComponent (top, window->getWidth(), window->getHeight());
    else
        window->centreAroundComponent (nullptr, window->getWidth(), window->getHeight());

    juce::Component::SafePointer<juce::Component> asker (&context);

    // The browser that asks is always on top: the question comes up in front of it.
    WindowStacking::bringToFront (*window, true);

    window->enterModalState (true, juce::ModalCallbackFunction::create (
        [asker, confirmed = std::move (onConfirmed)] (int result)
        {
            if (result == 1 && asker != nullptr && confirmed != nullptr)
                confirmed();
        }), true);

    return window;
}
