#pragma once

#include <functional>
#include <juce_gui_basics/juce_gui_basics.h>

/**
    The one question the browser asks before it spends the user's credit: an OK/Cancel window
    that names the item and its price. Every view that sells something (the results table, the
    column browser, the pack tiles) asks through it, so a purchase never starts from a single
    click.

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

    /** Names from the store are shown on one line, cut to this many characters. */
    inline constexpr int maxNameLength = 80;

    /** "Buy "<name>" for <price>?" */
    juce::String getQuestion (const juce::String& itemName, const juce::String& priceText);

    /** Opens the window and returns it (it owns itself). */
    juce::AlertWindow* ask (juce::Component& context, const juce::String& itemName,
                            const juce::String& priceText, std::function<void()> onConfirmed);
}
