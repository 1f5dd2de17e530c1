#pragma once

#include <functional>
#include <optional>
#include <juce_gui_basics/juce_gui_basics.h>

/**
    The one question the browser asks before it spends the user's credit: an OK/Cancel window
    that names the item, the price that will be charged, in the store's credits, and, when the
    user record holds the balance, what the purchase leaves of it. Every view that sells
    something (the results table, the column browser, the pack tiles) asks through it, so a
    purchase never starts from a single click, and never for a price the record does not give.

    The window is asynchronous (no modal loop: a host's message thread keeps running while it is
    open) and deletes itself when answered. onConfirmed runs on the message thread when the user
    presses "OK", and only while context, the view that asked, is still alive; "Cancel", the
    escape key or closing the window does nothing. Message thread.
*/
namespace PurchaseConfirmation
{
    inline constexpr const char* title = "Confirm Purchase";
    inline constexpr const char* confirmText = "OK";
    inline constexpr const char* cancelText = "Cancel";

    /** What a view shows where the price was while the purchase waits for the store. */
    inline constexpr const char* buyingText = "Buying...";

    /** Names from the store are shown on one line, cut to this many characters. */
    inline constexpr int maxNameLength = 80;

    /** The price a store record gives: its "price" when that is a number of 0 or more. A record
        without one (or with text, a negative or an endless number) has no known price, and
        nothing of it is sold until it has. */
    std::optional<double> getPrice (const juce::ValueTree& record);

    /** Whether the record says the user owns it ("owned"). */
    bool isOwned (const juce::ValueTree& record);

    /** A known price as the views show it: "FREE" for 0, else the credits ("3 credits"). */
    juce::String getPriceText (double price);

    /** "Buy "<name>" for <price>?", and on a second line what the balance becomes:
        "Your balance of 25 credits leaves 22 credits." or "Your balance of 2 credits does not
        cover it." */
    juce::String getQuestion (const juce::String& itemName, double price, std::optional<double> balance);

    /** Opens the window and returns it (it owns itself). The balance is the user record's. */
    juce::AlertWindow* ask (juce::Component& context, const juce::String& itemName,
                            double price, std::function<void()> onConfirmed);
}
