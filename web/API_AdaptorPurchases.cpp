#include <cmath>
#include <limits>
#include "API_Adaptor.h"
#include "BackgroundFetch.h"
#include "JsonToJuceReader.h"
#include "core/CheckedNumbers.h"
#include "core/UserMessages.h"

namespace
{
    const juce::Identifier balanceProperty ("balance");
    const juce::Identifier storeAccountType ("Groovestall");

    /** The balance a reply reports, as the single-precision value the store keeps: 0 when the
        property holds no number, or none a float can hold (a text such as "nan" reads as NaN,
        and converting a double beyond a float's range is undefined). */
    double balanceOf (const juce::var& value)
    {
        return (double) toFloatChecked (value, 0.0f);
    }

    /** Credits are counted in cents: anything closer than half a cent is the same amount. */
    bool sameAmount (double a, double b)
    {
        return std::abs (a - b) < 0.005;
    }

    struct PurchaseEndpoint
    {
        const char* path;
        const char* itemField;
        juce::URL::ParameterHandling handling;
        bool alreadyOwnedCounts;
    };

    PurchaseEndpoint endpointOf (API_Adaptor::StoreItem item)
    {
        switch (item)
        {
            // The clip store takes its purchase as a GET with the fields in the address.
            case API_Adaptor::StoreItem::clip:
                return { "clips/purchase", "clip_id", juce::URL::ParameterHandling::inAddress, true };

            // A pack that is already owned is still reported as the service words it: the
            // pack tile unlocks only on a real purchase.
            case API_Adaptor::StoreItem::pack:
                return { "presets/purchase_pack/", "pack_id", juce::URL::ParameterHandling::inPostData, false };

            case API_Adaptor::StoreItem::preset:
            default:
                return { "presets/purchase/", "preset_id", juce::URL::ParameterHandling::inPostData, true };
        }
    }
}

//==============================================================================
int API_Adaptor::getUserId()
{
    // An id that is no int (a double beyond int's range, text) means nobody.
    return userData.hasProperty ("id") ? toIntChecked (userData["id"], -1) : -1;
}

std::optional<double> API_Adaptor::getKnownBalance()
{
    if (getUserId() == -1 || ! userData.hasProperty (balanceProperty))
        return std::nullopt;

    const auto balance = toDoubleChecked (userData[balanceProperty], std::numeric_limits<double>::quiet_NaN());
    return std::isnan (balance) ? std::nullopt : std::optional<double> (balance);
}

bool API_Adaptor::purchaseClip (int clipId)
{
    return purchase (StoreItem::clip, clipId);
}

bool API_Adaptor::purchasePack (int packId)
{
    return purchase (StoreItem::pack, packId);
}

bool API_Adaptor::purchasePreset (int presetId)
{
    return purchase (StoreItem::preset, presetId);
}

std::optional<juce::URL> API_Adaptor::getPurchaseUrl (StoreItem item, int itemId)
{
    // The browser's rows without a store id ask with -1.
    if (item == StoreItem::clip && itemId == -1)
        return std::nullopt;

    const auto userId = getUserId();

    if (userId == -1)
    {
        UserMessages::show ("Not Logged In!");
        return std::nullopt;
    }

    const auto endpoint = endpointOf (item);
    return getEndpointUrl (endpoint.path).withParameter ("user_id", juce::String (userId))
                                         .withParameter (endpoint.itemField, juce::String (itemId));
}

bool API_Adaptor::purchase (StoreItem item, int itemId)
{
    const auto url = getPurchaseUrl (item, itemId);

    if (! url.has_value())
        return false;

    const auto endpoint = endpointOf (item);
    return applyPurchaseReply (item, *url, fetchNow (*url, purchaseTimeoutMs, endpoint.handling), {}, {}).owned;
}

std::unique_ptr<BackgroundFetch> API_Adaptor::startPurchase (StoreItem item, int itemId, std::optional<double> confirmedPrice,
                                                             PurchaseHandler onDone)
{
    JUCE_ASSERT_MESSAGE_THREAD

    const auto url = getPurchaseUrl (item, itemId);

    if (! url.has_value())
    {
        if (onDone != nullptr)
            onDone ({});

        return {};
    }

    // Read when the request goes out: the amount charged is what the reply's balance says
    // went off this one.
    const auto balanceBefore = getKnownBalance();
    const auto endpoint = endpointOf (item);

    return std::make_unique<BackgroundFetch> (*url, endpoint.handling, purchaseTimeoutMs,
        [adaptor = juce::WeakReference<API_Adaptor> (this), item, url = *url, confirmedPrice, balanceBefore,
         done = std::move (onDone)] (const WebReply& reply)
        {
            if (adaptor == nullptr)
                return;

            const auto outcome = adaptor->applyPurchaseReply (item, url, reply, confirmedPrice, balanceBefore);

            if (done != nullptr)
                done (outcome);
        });
}

API_Adaptor::PurchaseOutcome API_Adaptor::applyPurchaseReply (StoreItem item, const juce::URL& url, const WebReply& reply,
                                                              std::optional<double> confirmedPrice,
                                                              std::optional<double> balanceBefore)
{
    const auto endpoint = endpointOf (item);

    // Owners that listen find the reply under its request's URL, whatever it holds.
    const auto record = handleResponse (url, reply);

    PurchaseOutcome outcome;
    outcome.verdict = getPurchaseVerdict (record, endpoint.alreadyOwnedCounts);

    // A reply that is not JSON leaves the tree empty: it then counts as a failed purchase.
    juce::ValueTree tree ("tree");

    if (reply.complete)
        JsonToJuceReader().parse (reply.text, tree);

    if (outcome.verdict == PurchaseVerdict::bought)
    {
        const auto balance = balanceOf (tree[balanceProperty]);
        auto account = userData.getOrCreateChildWithName (storeAccountType, nullptr);

        if (account.isValid())
            account.setProperty (balanceProperty, balance, nullptr);

        // The balance the product shows is the record's own: it follows what was charged.
        if (userData.isValid())
            userData.setProperty (balanceProperty, balance, nullptr);

        outcome.owned = true;
        outcome.balance = balance;

        if (balanceBefore.has_value())
            outcome.charged = *balanceBefore - balance;

        // The screen named a price: a charge of any other amount is never passed over.
        if (confirmedPrice.has_value() && outcome.charged.has_value() && ! sameAmount (*confirmedPrice, *outcome.charged))
            UserMessages::show ("Purchase Complete, but the store charged " + formatCredits (*outcome.charged)
                                + " where " + formatCredits (*confirmedPrice) + " was confirmed.");
        else
            UserMessages::show ("Purchase Complete!");

        sendChangeMessage();
        return outcome;
    }

    // The service's refusal, with any status: it knows best what it did not sell.
    if (tree.hasProperty (API_Response::errorMessageProperty))
    {
        outcome.serviceMessage = tree[API_Response::errorMessageProperty].toString();

        if (outcome.verdict == PurchaseVerdict::alreadyOwned)
        {
            outcome.owned = true;
            return outcome;
        }

        UserMessages::show (getTextToShow (outcome.serviceMessage));
        return outcome;
    }

    UserMessages::show ("Purchase Failed!");
    return outcome;
}

juce::String API_Adaptor::formatCredits (double amount)
{
    if (! std::isfinite (amount))
        return "? credits";

    const auto cents = std::round (amount * 100.0);
    const auto whole = cents == std::round (amount) * 100.0;
    const auto text = whole ? juce::String ((juce::int64) std::round (amount)) : juce::String (cents / 100.0, 2);
    return text + (text == "1" ? " credit" : " credits");
}

API_Adaptor::PurchaseVerdict API_Adaptor::getPurchaseVerdict (const API_Response& record, bool alreadyOwnedCounts)
{
    const auto& tree = record.response;

    // Only a reply the service sent as a success is a purchase, whatever an error page holds;
    // a balance beside an "error_message" is still one.
    if (record.statusCode >= 200 && record.statusCode < 300 && tree.hasProperty (balanceProperty))
        return PurchaseVerdict::bought;

    // The service's refusal, with any status: it knows best what it did not sell.
    if (tree.hasProperty (API_Response::errorMessageProperty))
        return alreadyOwnedCounts && tree[API_Response::errorMessageProperty].toString() == "Already Owned"
                   ? PurchaseVerdict::alreadyOwned
                   : PurchaseVerdict::refused;

    return PurchaseVerdict::failed;
}

bool API_Adaptor::isPurchaseOwned (const API_Response& record, bool alreadyOwnedCounts)
{
    const auto verdict = getPurchaseVerdict (record, alreadyOwnedCounts);
    return verdict == PurchaseVerdict::bought || verdict == PurchaseVerdict::alreadyOwned;
}

void API_Adaptor::reportAssetPurchased (int assetId)
{
    getResponse (getEndpointUrl ("presets/GS_asset_purchased/")
                     .withParameter ("user_id", juce::String (getUserId()))
                     .withParameter ("id", juce::String (assetId)),
                 false);
}
