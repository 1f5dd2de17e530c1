#include <algorithm>
#include <cmath>
#include "PurchaseConfirmation.h"
#include "ui/WindowStacking.h"
#include "web/API_Adaptor.h"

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

    /** Prices beyond this are no price of this store's. */
    constexpr double largestPrice = 1.0e9;
}

std::optional<double> PurchaseConfirmation::getPrice (const juce::ValueTree& record)
{
    if (! record.hasProperty ("price"))
        return std::nullopt;

    const auto& value = record["price"];

    // Only a number, or text that is one whole: "abc" or "3 credits" would read as 0 or 3.
    if (value.isString())
    {
        const auto text = value.toString().trim();

        if (text.isEmpty() || ! text.containsOnly ("0123456789.") || text.indexOfChar ('.') != text.lastIndexOfChar ('.'))
            return std::nullopt;
    }
    else if (! (value.isInt() || value.isInt64() || value.isDouble()))
    {
        return std::nullopt;
    }

    const auto price = (double) value;

    if (! std::isfinite (price) || price < 0.0 || price > largestPrice)
        return std::nullopt;

    return price;
}

bool PurchaseConfirmation::isOwned (const juce::ValueTree& record)
{
    return (bool) record.getProperty ("owned", false);
}

juce::String PurchaseConfirmation::getPriceText (double price)
{
    return price == 0.0 ? juce::String ("FREE") : API_Adaptor::formatCredits (price);
}

juce::String PurchaseConfirmation::getQuestion (const juce::String& itemName, double price, std::optional<double> balance)
{
    auto name = asOneLine (itemName);

    if (name.isEmpty())
        name = "this item";
    else
        name = "\"" + name + "\"";

    auto question = "Buy " + name + " for " + getPriceText (price) + "?";

    if (balance.has_value())
    {
        question << "\n" << "Your balance of " << API_Adaptor::formatCredits (*balance);

        if (*balance + 0.005 >= price)
            question << " leaves " << API_Adaptor::formatCredits (std::max (0.0, *balance - price)) << ".";
        else
            question << " does not cover it.";
    }

    return question;
}

juce::AlertWindow* PurchaseConfirmation::ask (juce::Component& context, const juce::String& itemName,
                                              double price, std::function<void()> onConfirmed)
{
    JUCE_ASSERT_MESSAGE_THREAD

    auto* window = new WindowStacking::FrontAlertWindow (title, getQuestion (itemName, price, API_Adaptor::getKnownBalance()),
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
