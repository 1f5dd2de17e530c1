#include "InternalPlugin.h"
#include "core/CheckedNumbers.h"
#include "MySharedData.h"
#include "SystemServices.h"
#include "web/API_Adaptor.h"
#include "web/ServiceLinks.h"

// The current asset record and the ownership flags of the current preset.
//
// A preset from the store carries the store's record of it: the "asset" child of "meta". "meta"
// is guarded by stateLock (a host save reads it whole, from any thread), so every read and write
// of the record and the flags here holds it, and nothing that waits (a request to the store, a
// look at the disk) runs while it is held.

namespace
{
    const juce::Identifier assetType { "asset" }, idProperty { "id" }, ownedProperty { "owned" },
                           sampleBankNameProperty { "SampleBankName" };

    /** The record's links in order of preference. */
    const juce::Identifier linkKeys[] { "download_link", "audio_link", "preview_link" };

    int idOf (const juce::ValueTree& record)
    {
        return toIntChecked (record.getProperty (idProperty, -1), -1);
    }

    bool isOwned (const juce::ValueTree& tree)
    {
        return (bool) tree.getProperty (ownedProperty, false);
    }

    /** The first of the record's links that is a web link. The record comes from the store or
        from a preset file: an empty link (what the store gives for content not bought) or one
        that is no http or https address is passed over, never fetched or opened. */
    juce::URL findAssetLink (const juce::ValueTree& asset)
    {
        for (const auto& key : linkKeys)
            if (auto url = parseWebLink (asset[key].toString()); ! url.isEmpty())
                return url;

        return {};
    }

    /** A reply that is a record of the store, not a failure. */
    bool isStoreRecord (const juce::ValueTree& reply)
    {
        return reply.isValid() && ! reply.hasProperty (API_Response::errorMessageProperty);
    }
}

//==============================================================================
juce::ValueTree InternalPlugin::getCurrentAsset()
{
    const juce::ScopedLock sl (stateLock);
    return meta.getOrCreateChildWithName (assetType, nullptr);
}

int InternalPlugin::getCurrentAssetId()
{
    const juce::ScopedLock sl (stateLock);
    return idOf (getCurrentAsset());
}

juce::URL InternalPlugin::getAssetLinks()
{
    juce::URL link;

    {
        const juce::ScopedLock sl (stateLock);
        link = findAssetLink (getCurrentAsset());
    }

    // The store's audio clips: their record is refreshed whenever their link is asked for.
    if (link.toString (true).contains ("audio-market"))
        updateSampleBank (false);

    return link;
}

juce::String InternalPlugin::getCurrentAssetFile()
{
    const auto link = getAssetLinks();
    return link.isEmpty() ? juce::String() : getLocalFileForUrl (link).getFullPathName();
}

void InternalPlugin::updateAssetOwnership (juce::ValueTree reply)
{
    const auto replyId = idOf (reply);

    if (! reply.hasProperty (idProperty) || replyId == -1)
        return;

    juce::URL link;

    {
        const juce::ScopedLock sl (stateLock);
        auto asset = getCurrentAsset();

        if (! asset.isValid())
            return;

        if (const auto currentId = idOf (asset); currentId != -1 && currentId != replyId)
            return;

        for (int i = 0; i < reply.getNumProperties(); ++i)
        {
            const auto key = reply.getPropertyName (i);

            // Ownership is never taken back by a reply: a record cached from before a purchase,
            // or a reply for a user who is not logged in, says false.
            if (key.toString().equalsIgnoreCase (ownedProperty.toString()))
            {
                if ((bool) reply[key])
                    asset.setProperty (ownedProperty, true, nullptr);

                continue;
            }

            asset.setProperty (key, reply[key], nullptr);
        }

        link = findAssetLink (asset);
    }

    // The links as they are, without getAssetLinks's refresh of a clip's record: this is that
    // refresh's reply, and asking again here would ask for ever.
    const auto file = link.isEmpty() ? juce::File() : getLocalFileForUrl (link);

    if (file == juce::File() || ! file.existsAsFile())
        apiAdaptor->downloadIfMissing (link);

    sendChangeMessage();
}

void InternalPlugin::updateSampleBank (bool wait)
{
    int id = -1;
    juce::String bankName;

    {
        const juce::ScopedLock sl (stateLock);

        if (! meta.isValid())
            return;

        id = idOf (getCurrentAsset());
        bankName = meta[sampleBankNameProperty].toString();
    }

    if (id == -1)
    {
        if (bankName.isNotEmpty())
            if (const auto reply = apiAdaptor->getAudioInfoByFile (bankName + "_sample.flac", {}); isStoreRecord (reply))
                updateAssetOwnership (reply);

        return;
    }

    // The record stays as it is until a reply for the same asset refreshes it: a request that
    // fails, or a reply that never comes, must not leave an empty record behind, which the next
    // save would write into the preset, and with it the asset's id, which nothing could bring
    // back.
    const auto record = apiAdaptor->getAudioInfo (id, wait, false);

    if (wait && isStoreRecord (record.response) && idOf (record.response) == id)
        updateAssetOwnership (record.response);
}

//==============================================================================
void InternalPlugin::setOwned (bool owned)
{
    const juce::ScopedLock sl (stateLock);

    // Only a change is written, so the listeners of "meta" hear nothing otherwise.
    if (isOwned (meta) != owned)
        meta.setProperty (ownedProperty, owned, nullptr);
}

void InternalPlugin::setPresetOwned (bool owned)
{
    const juce::ScopedLock sl (stateLock);
    auto asset = getCurrentAsset();

    if (isOwned (asset) != owned)
        asset.setProperty (ownedProperty, owned, nullptr);
}

bool InternalPlugin::checkPresetOwned()
{
    const auto id = getCurrentAssetId();

    // A preset that is no store content is the user's own.
    if (id == -1)
        return true;

    bool presetOwned = false;

    {
        const juce::ScopedLock sl (stateLock);
        presetOwned = isOwned (getCurrentAsset());
    }

    // The content library belongs to a layer above; a bare framework has none.
    auto* services = SystemServices::get();
    auto* library = sharedData->getLibraryManager();
    const bool hasLibrary = services != nullptr && library != nullptr;
    const bool libraryOwned = hasLibrary && services->isClipOwned (*library, id);

    if (! presetOwned && ! libraryOwned)
        return false;

    // Either side knowing of the purchase tells the other.
    if (! presetOwned)
        setPresetOwned (true);

    if (! libraryOwned && hasLibrary)
        services->setClipOwned (*library, id);

    return true;
}
