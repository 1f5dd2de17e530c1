/*
 * Builds the service requests for presets and preset packs: looking them up, downloading,
 * uploading and adding a preset to a pack. A method puts its fields on an endpoint URL and hands
 * it to getResponse, whose second argument says whether to wait for the reply. Two paths go round
 * getResponse: fetchPackRecord runs its own BackgroundFetch and feeds the reply to handleResponse,
 * and addPresetToPack calls fetchNow and drops the reply. Downloads go through downloadIfMissing,
 * with a link that also names the local file, so the link has to be built the same way everywhere.
 */
#include "API_Adaptor.h"
#include "BackgroundFetch.h"
#include "ServiceLinks.h"
#include "core/CheckedNumbers.h"
#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
    /** The service files presets under the product's short name: "TW Compressor" and
        "Compressor" both become "Compressor". */
    juce::String withoutMakerPrefix (const juce::String& productName)
    {
        // The three characters dropped include the space, so "TWIN Delay" stays whole.
        return productName.startsWith ("TW ") ? productName.substring (3) : productName;
    }

    // Attributes uploadPreset treats specially: "state" and "owned" are never sent as fields,
    // while the other three are replaced by the client's own values.
    const juce::Identifier stateProperty { "state" };
    const juce::Identifier ownedProperty { "owned" };
    const juce::Identifier productVersionProperty { "product_version" };
    const juce::Identifier userEmailField { "user_email" };
    const juce::Identifier audioClipField { "audio_clip" };
}

//==============================================================================
void API_Adaptor::getPackInfoByName (const juce::String& packName)
{
    getResponse (getEndpointUrl ("pack/get_pack_info/").withParameter ("name", packName), false);
}

void API_Adaptor::getPackInfo (int packId)
{
    getResponse (getEndpointUrl ("pack/get_pack_info/").withParameter ("id", juce::String (packId)), false);
}

void API_Adaptor::getPackByName (const juce::String& productName, const juce::String& packName)
{
    getResponse (getEndpointUrl ("presets/get_pack/").withParameter ("product_name", productName)
                                                     .withParameter ("pack_name", packName),
                 false);
}

void API_Adaptor::getPack (int packId)
{
    getResponse (getEndpointUrl ("presets/get_pack/").withParameter ("pack_id", juce::String (packId)), false);
}

// A packId above 0 wins over the names: clipPack with packId 12 asks "pack/get_pack_info/" for
// id=12. With 0 or less the names are used, and a clip pack is then looked up by packName alone,
// without productName. The caller owns the returned fetch.
std::unique_ptr<BackgroundFetch> API_Adaptor::fetchPackRecord (bool clipPack, int packId, const juce::String& productName,
                                                                const juce::String& packName,
                                                                std::function<void (const API_Response&)> onRecord)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The same requests as getPackInfo, getPackInfoByName, getPack and getPackByName.
    auto url = getEndpointUrl (clipPack ? "pack/get_pack_info/" : "presets/get_pack/");

    if (packId > 0)
        url = url.withParameter (clipPack ? "id" : "pack_id", juce::String (packId));
    else if (clipPack)
        url = url.withParameter ("name", packName);
    else
        url = url.withParameter ("product_name", productName).withParameter ("pack_name", packName);

    // The lambda keeps its own copy of the URL because handleResponse needs the address the
    // request went to, and a weak reference because the adaptor may be deleted before the reply
    // comes.
    return std::make_unique<BackgroundFetch> (url, juce::URL::ParameterHandling::inPostData, fetchTimeoutMs,
        [adaptor = juce::WeakReference<API_Adaptor> (this), url, done = std::move (onRecord)] (const WebReply& reply)
        {
            // With the adaptor gone onRecord is not called either, so a caller can't count on
            // hearing back.
            if (adaptor == nullptr)
                return;

            // Cached and announced as the queued request's reply would be: the library and
            // the results take the record too.
            const auto record = adaptor->handleResponse (url, reply);
            // This only posts the news; listeners are told later from the message loop, not inside
            // this call.
            adaptor->sendChangeMessage();

            // Calling an empty std::function would throw, so a caller may pass none.
            if (done != nullptr)
                done (record);
        });
}

API_Response API_Adaptor::listPacks (juce::String productName)
{
    // The field is "product" here, where the neighbouring requests say "product_name".
    return getResponse (getEndpointUrl ("presets/list_packs/").withParameter ("product", withoutMakerPrefix (productName)),
                        false);
}

//==============================================================================
API_Response API_Adaptor::getPresetByName (const juce::String& productName, const juce::String& presetName, bool wait)
{
    auto url = getEndpointUrl ("presets/get_preset/").withParameter ("preset_name", presetName)
                                                     .withParameter ("product_name", productName);

    // The email is left out for nobody, including the noUserEmailAddress placeholder. It is part
    // of the URL the reply is filed under, so a logged-in user's record stays apart from the
    // anonymous one.
    if (isUserLoggedIn())
        url = url.withParameter ("user_email", getUserEmail());

    return getResponse (std::move (url), wait);
}

API_Response API_Adaptor::getPreset (int presetId)
{
    auto url = getEndpointUrl ("presets/get_preset/").withParameter ("preset_id", juce::String (presetId));

    if (isUserLoggedIn())
        url = url.withParameter ("user_email", getUserEmail());

    return getResponse (std::move (url), false);
}

//==============================================================================
namespace
{
    // Shared by downloadPreset and getPresetDownloadFile, which must agree to the letter: another
    // field or another order gives another URL, and with it another local file. "TW Compressor"
    // and "Compressor" lead to the same file.
    juce::URL presetDownloadLink (const juce::URL& endpoint, const juce::String& presetName, const juce::String& productName)
    {
        return endpoint.withParameter ("preset_name", presetName)
                   .withParameter ("product_name", withoutMakerPrefix (productName));
    }
}

void API_Adaptor::downloadPreset (const juce::String& presetName, juce::String productName)
{
    // The link is also the key of the preset's local file, so a preset on disk is not fetched again.
    downloadIfMissing (presetDownloadLink (getEndpointUrl ("presets/download_preset/"), presetName, productName));
}

juce::File API_Adaptor::getPresetDownloadFile (const juce::String& presetName, const juce::String& productName)
{
    // Only works out where the file belongs; it starts no download.
    return getLocalFileForUrl (presetDownloadLink (getEndpointUrl ("presets/download_preset/"), presetName, productName));
}

void API_Adaptor::downloadPluginPreset (const juce::String& presetName, juce::AudioProcessor& plugin)
{
    // The plugin's name may keep its "TW " prefix, as presetDownloadLink takes it off.
    downloadPreset (presetName, plugin.getName());
}

//==============================================================================
void API_Adaptor::uploadPreset (juce::ValueTree preset, const juce::String& presetFilePath)
{
    const auto productVersion = getProductVersionText();
    const auto asset = preset.getChildWithName ("asset");
    // -1 stands for no clip: no "asset" child, no "id" on it, or an id that is no int.
    const int clipId = asset.isValid() ? toIntChecked (asset.getProperty ("id", -1), -1) : -1;

    auto url = getEndpointUrl ("presets/upload_preset/");
    bool versionAdded = false;

    // A preset file can carry "user_email" and "audio_clip" attributes of its own, from
    // another account or an older asset; the service must hear each field once, with the
    // client's value.
    for (int i = 0; i < preset.getNumProperties(); ++i)
    {
        const auto name = preset.getPropertyName (i);

        // The preset's own "audio_clip" is dropped only when the asset gives a better one. With
        // audio_clip 7 and asset id 12 the service gets 12; without a usable asset id it still
        // gets 7.
        if (name == stateProperty || name == ownedProperty || name == userEmailField
             || (name == audioClipField && clipId != -1))
            continue;

        auto text = preset[name].toString();

        if (name == productVersionProperty)
        {
            // Replaced before the test for empty text below, so a preset with an empty
            // "product_version" still sends the client's version.
            text = productVersion;
            versionAdded = true;
        }

        if (name.toString().isNotEmpty() && text.isNotEmpty())
            url = url.withParameter (name.toString(), text);
    }

    // Covers a preset without the attribute; versionAdded keeps the field from being sent twice.
    if (! versionAdded)
        url = url.withParameter (productVersionProperty.toString(), productVersion);

    if (clipId != -1)
        url = url.withParameter (audioClipField.toString(), juce::String (clipId));

    // A file that cannot be read still goes, as an empty part.
    const auto path = fixPathSeparators (presetFilePath);

    // juce::File expects an absolute path, so any other path never becomes a File. Its part has no
    // content and carries just the last segment as file name: "Banks/Warm.txt" goes as "Warm.txt".
    if (juce::File::isAbsolutePath (path))
        url = url.withFileToUpload ("preset_file", juce::File (path), "txt");
    else
        url = url.withDataToUpload ("preset_file", path.fromLastOccurrenceOf ("/", false, false), {}, "txt");

    // Sent whether or not somebody is logged in, unlike in getPreset; the loop above skipped the
    // preset's own value.
    url = url.withParameter (userEmailField.toString(), getUserEmail());

    getResponse (std::move (url), false);
}

// Holds up the calling thread until the reply or the time-out, and the reply is neither passed to
// handleResponse nor announced.
void API_Adaptor::addPresetToPack (int presetId, int packId)
{
    const auto url = getEndpointUrl ("presets/add_preset_to_pack/")
                         .withParameter ("preset_id", juce::String (presetId))
                         .withParameter ("pack_id", juce::String (packId));

    // The reply says nothing the caller acts on.
    fetchNow (url, addToPackTimeoutMs);
}
