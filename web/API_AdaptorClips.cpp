#include "API_Adaptor.h"
#include "JsonToJuceReader.h"
#include "ServiceLinks.h"

namespace
{
    /** "email" whenever the user record has the property, even empty, as the clip service
        expects for requests by file name and for downloads. */
    juce::URL withRecordedEmail (juce::URL url, const juce::ValueTree& user)
    {
        if (! user.hasProperty ("email"))
            return url;

        return url.withParameter ("email", user["email"].toString());
    }
}

API_Response API_Adaptor::getAudioInfo (int clipId, bool wait, bool owned)
{
    if (clipId < 0)
        return {};

    auto url = getEndpointUrl ("audioclip/get_audio_info/").withParameter ("id", juce::String (clipId));

    if (owned)
        url = url.withParameter ("owned", "1");

    if (const auto email = getUserEmail(); email.isNotEmpty())
        url = url.withParameter ("email", email);

    if (! wait)
        return getResponse (std::move (url), false);

    // The caller takes the reply straight away: no change message.
    const auto reply = fetchNow (url, audioInfoTimeoutMs);
    return handleResponse (std::move (url), reply);
}

juce::ValueTree API_Adaptor::getAudioInfoByFile (const juce::String& fileName, const juce::String& packName)
{
    if (fileName.isEmpty())
        return {};

    auto url = getEndpointUrl ("audioclip/get_audio_info/");

    if (packName.isNotEmpty())
        url = url.withParameter ("pack", packName);

    url = withRecordedEmail (std::move (url), userData);
    url = url.withParameter ("filename", fileName);

    const auto reply = fetchNow (url, audioInfoTimeoutMs);
    const auto record = handleResponse (std::move (url), reply);
    sendChangeMessage();

    // This request's own reply: the newest cached one may belong to a request the worker
    // finished meanwhile, or be an older one when this reply was not stored.
    return record.response;
}

void API_Adaptor::downloadAudioClip (int clipId, const juce::String& packName)
{
    auto url = getEndpointUrl ("audioclip/get_audio_info/").withParameter ("id", juce::String (clipId));
    url = withRecordedEmail (std::move (url), userData);

    if (packName.isNotEmpty())
        url = url.withParameter ("pack", packName);

    const auto reply = fetchNow (url, audioClipLinksTimeoutMs);

    // An error page is no clip record, whatever links it may hold.
    if (! reply.complete || ! reply.succeeded())
        return;

    juce::ValueTree clip ("resp");
    JsonToJuceReader().parse (reply.text, clip);

    const auto link = clip.hasProperty ("download_link") ? clip["download_link"].toString()
                                                         : clip["preview_link"].toString();

    // A link from the network: parseWebLink refuses what is no http or https address.
    if (link.isNotEmpty())
        downloadIfMissing (parseWebLink (link));
}
