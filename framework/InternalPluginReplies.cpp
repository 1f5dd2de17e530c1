#include "InternalPlugin.h"
#include "MySharedData.h"
#include "PresetFiles.h"
#include "core/CheckedNumbers.h"
#include "core/PathParts.h"
#include "core/UserMessages.h"
#include "web/API_Adaptor.h"

// The replies of the processor's own web client, taken in on the message thread. The replies
// come from the network and may be anything: every value is read through the checked
// conversions, and a reply the service marked as an error changes nothing.

namespace
{
    const juce::Identifier idProperty { "id" }, nameProperty { "name" }, emailProperty { "email" },
                           balanceProperty { "balance" }, clipIdProperty { "clip_id" };

    /** A pass with at least this many cached records first drops the expired ones. */
    constexpr int expiryThreshold = 10;

    bool isReplyOf (const juce::String& address, const char* path)
    {
        return address == API_Adaptor::getServiceBaseUrl() + path;
    }
}

void InternalPlugin::handleApiResults()
{
    auto& cache = apiAdaptor->responses;

    if (cache.size() >= expiryThreshold)
        apiAdaptor->removeExpiredResponses();

    // A copy: the worker goes on appending while the pass runs, and those records are the next
    // pass's.
    const API_ResponseList records (cache);

    for (int i = records.size(); --i >= 0;)
    {
        const auto record = records.getUnchecked (i);
        const auto reply = record.response;
        const auto address = record.url.toString (false);

        if (record.failed())
        {
            // Dropped as it came: a refusal or a failed exchange leaves everything as it was,
            // except that the user hears why the preset they asked for did not come.
            if (address.startsWith ("file"))
                presetDownloadFailed (record);
        }
        else if (isReplyOf (address, "registration/get_user_info/"))
        {
            if (reply.hasProperty (emailProperty))
                sharedData->setUserData (reply);
        }
        else if (isReplyOf (address, "presets/get_pack/"))
        {
            const auto id = toIntChecked (reply.getProperty (idProperty, -1), -1);
            const auto name = reply[nameProperty].toString();

            // A pack without a name would be a record whose type no tree can have.
            if (name.isNotEmpty())
            {
                useLibraryTrees();

                const juce::ScopedLock sl (presetListLock);
                auto pack = findPackRecord (packs, name);

                if (! pack.isValid())
                {
                    // Named as well as typed: records are found by their "name".
                    pack = juce::ValueTree (name);
                    pack.setProperty (nameProperty, name, nullptr);
                    packs.appendChild (pack, nullptr);
                }

                if (id == -1)
                    pack.setProperty (idProperty, -1, nullptr);
                else
                    pack.copyPropertiesAndChildrenFrom (reply, nullptr);
            }

            apiResponseReceived (record);
        }
        else if (isReplyOf (address, "presets/get_preset/"))
        {
            if (const auto preset = reply.getChild (0); preset.isValid())
            {
                setPresetInfo (preset);
                apiResponseReceived (record);
            }
            else
            {
                // The store no longer knows the preset by its id: ask again by name. The reply
                // stays until a newer one replaces it or it expires.
                bool hadId = false;

                {
                    const juce::ScopedLock sl (stateLock);
                    hadId = meta.hasProperty (idProperty);
                    meta.removeProperty (idProperty, nullptr);
                }

                if (hadId)
                    requestPresetUpdate (false);

                return;
            }
        }
        else if (isReplyOf (address, "audioclip/get_audio_info/"))
        {
            const auto id = toIntChecked (reply.getProperty (idProperty, -1), -1);

            if (id != -1 && id == getCurrentAssetId())
                updateAssetOwnership (reply);

            apiResponseReceived (record);
        }
        else if (isReplyOf (address, "presets/purchase/") || isReplyOf (address, "clips/purchase"))
        {
            // The credit keeps its cents.
            if (const auto balance = toDoubleChecked (reply[balanceProperty], std::numeric_limits<double>::quiet_NaN());
                reply.hasProperty (balanceProperty) && ! std::isnan (balance))
                sharedData->userData.setProperty (balanceProperty, balance, nullptr);

            // Owned only by what the web client counts as a purchase: a reply that merely
            // carries no error (an acknowledgement, an error page's status) sells nothing.
            if (API_Adaptor::isPurchaseOwned (record))
            {
                if (reply.hasProperty (clipIdProperty))
                    if (const auto clipId = toIntChecked (reply[clipIdProperty], -1); clipId != -1 && clipId == getCurrentAssetId())
                        setPresetOwned (true);

                if (isReplyOf (address, "presets/purchase/"))
                    setOwned (true);
            }

            apiResponseReceived (record);
        }
        else if (isReplyOf (address, "presets/upload_preset/"))
        {
            setPresetInfo (reply.getChild (0));
            UserMessages::show ("Preset Saved");
        }
        else if (address.startsWith ("file"))
        {
            const auto parts = PathParts::of (record.text);

            if (parts.extension.equalsIgnoreCase ("." + juce::String (PresetFiles::extension))
                && PresetFiles::isUsableName (parts.baseName))
            {
                const auto name = parts.baseName;
                findPresetFile (name);
                importDownloadedPreset (name);

                // The load that had to wait for the file goes ahead now.
                if (requestedPresetName.equalsIgnoreCase (name))
                {
                    requestedPresetName = {};

                    if (findPresetFile (name).existsAsFile())
                        loadPreset (name);
                }
            }

            apiFileDownloaded (record);
        }

        apiAdaptor->removeResponse (record);
    }
}

void InternalPlugin::presetDownloadFailed (const API_Response& record)
{
    const auto parts = PathParts::of (record.text);

    if (! parts.extension.equalsIgnoreCase ("." + juce::String (PresetFiles::extension))
        || ! requestedPresetName.equalsIgnoreCase (parts.baseName))
        return;

    // The store refused the preset the user asked for ("Not Owned"): say why, as the store
    // words it, rather than leave the click unanswered; the next load asks again.
    requestedPresetName = {};
    UserMessages::show ("The preset \"" + parts.baseName + "\" could not be downloaded. " + record.getErrorMessage());
}
