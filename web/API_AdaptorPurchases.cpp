#include "API_Adaptor.h"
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
}

//==============================================================================
int API_Adaptor::getUserId()
{
    // An id that is no int (a double beyond int's range, text) means nobody.
    return userData.hasProperty ("id") ? toIntChecked (userData["id"], -1) : -1;
}

bool API_Adaptor::purchaseClip (int clipId)
{
    // The browser's rows without a store id ask with -1.
    if (clipId == -1)
        return false;

    // The clip store takes its purchase as a GET with the fields in the address.
    return purchase ("clips/purchase", "clip_id", clipId, juce::URL::ParameterHandling::inAddress, true);
}

bool API_Adaptor::purchasePack (int packId)
{
    // A pack that is already owned is still reported as the service words it: the pack tile
    // unlocks only on a real purchase.
    return purchase ("presets/purchase_pack/", "pack_id", packId, juce::URL::ParameterHandling::inPostData, false);
}

bool API_Adaptor::purchasePreset (int presetId)
{
    return purchase ("presets/purchase/", "preset_id", presetId, juce::URL::ParameterHandling::inPostData, true);
}

bool API_Adaptor::purchase (juce::StringRef path, juce::StringRef itemField, int itemId,
                            juce::URL::ParameterHandling handling, bool alreadyOwnedCounts)
{
    const auto userId = getUserId();

    if (userId == -1)
    {
        UserMessages::show ("Not Logged In!");
        return false;
    }

    auto url = getEndpointUrl (path).withParameter ("user_id", juce::String (userId))
                                    .withParameter (itemField, juce::String (itemId));

    const auto reply = fetchNow (url, purchaseTimeoutMs, handling);

    // Owners that listen find the reply under its request's URL, whatever it holds.
    const auto record = handleResponse (url, reply);
    const auto verdict = getPurchaseVerdict (record, alreadyOwnedCounts);

    // A reply that is not JSON leaves the tree empty: it then counts as a failed purchase.
    juce::ValueTree tree ("tree");

    if (reply.complete)
        JsonToJuceReader().parse (reply.text, tree);

    if (verdict == PurchaseVerdict::bought)
    {
        auto account = userData.getOrCreateChildWithName (storeAccountType, nullptr);

        if (account.isValid())
            account.setProperty (balanceProperty, balanceOf (tree[balanceProperty]), nullptr);

        UserMessages::show ("Purchase Complete!");
        sendChangeMessage();
        return true;
    }

    // The service's refusal, with any status: it knows best what it did not sell.
    if (tree.hasProperty (API_Response::errorMessageProperty))
    {
        const auto message = tree[API_Response::errorMessageProperty].toString();

        if (verdict == PurchaseVerdict::alreadyOwned)
            return true;

        UserMessages::show (getTextToShow (message));
        return false;
    }

    UserMessages::show ("Purchase Failed!");
    return false;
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
