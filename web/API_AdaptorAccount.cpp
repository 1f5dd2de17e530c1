#include "API_Adaptor.h"
#include "BackgroundRequest.h"
#include "JsonToJuceReader.h"
#include "core/UserMessages.h"
#include "core/PictureFile.h"
#include "core/SafeFiles.h"

namespace
{
    const juce::Identifier uploadRefusalProperty ("errorMessage");

    /** What stands for the password where a service's text repeats it. */
    constexpr const char* passwordMask = "***";

    /** A reply that must be one JSON object, as a tree of the given type.

        A 2xx reply that is a JSON object comes back as it is. So does an object that carries the
        service's refusal under refusalKey, with any status. Anything else (no connection, a
        time-out, a cut connection, an error status, an empty reply, text or JSON that is no
        object) comes back holding only "error_message" with the reason. */
    juce::ValueTree readReplyObject (const WebReply& reply, const juce::Identifier& type, const juce::Identifier& refusalKey)
    {
        juce::ValueTree parsed (type);
        juce::String problem;

        // The reader takes an empty text as nothing to add, and an array as a list of
        // children; neither is an answer to a request about one account. Only the text's start
        // is looked at here: the reader checks the rest.
        const bool isObject = reply.text.trimStart().startsWithChar ('{')
                               && JsonToJuceReader().parse (reply.text, parsed);

        if (! reply.complete)
            problem = reply.errorMessage;
        else if (isObject && parsed.hasProperty (refusalKey))
            return parsed;
        else if (! reply.succeeded())
            problem = reply.errorMessage;
        else if (reply.text.trim().isEmpty())
            problem = "The web service sent an empty reply.";
        else if (! isObject)
            problem = "The web service's reply could not be read.";
        else
            return parsed;

        juce::ValueTree failed (type);
        failed.setProperty (API_Response::errorMessageProperty, problem, nullptr);
        return failed;
    }

    /** The reply of a login or a registration. A refusal always has a text to show, and never
        the password: a service that repeats what it was sent must not put it in front of
        the user, nor into the log and the error reports that shown texts reach. */
    juce::ValueTree readAccountReply (const WebReply& reply, const juce::String& password)
    {
        auto tree = readReplyObject (reply, "response", API_Response::errorMessageProperty);

        if (! tree.hasProperty (API_Response::errorMessageProperty))
            return tree;

        auto message = tree[API_Response::errorMessageProperty].toString();

        // Only the password itself is hidden: a short one can be part of an ordinary refusal
        // ("test" in an address the service names), whose reason the user still needs.
        if (password.isNotEmpty())
            message = message.replace (password, passwordMask);

        if (message.trim().isEmpty() || (password.isNotEmpty() && message.contains (password)))
            message = "The web service refused the request.";

        tree.setProperty (API_Response::errorMessageProperty, message, nullptr);
        return tree;
    }

    /** The file name as it goes into the upload's part header, where a quote or a line break
        would end the header early. */
    juce::String uploadFileName (const juce::File& file)
    {
        juce::String name;

        for (auto c : file.getFileName())
            name += (c < 0x20 || c == 0x7f || c == '"') ? (juce::juce_wchar) '_' : c;

        return name;
    }

    /** Reads the picture to upload; the reason when it cannot go, else an empty text. The bytes
        sent are the ones checked here, not whatever the file holds by the time of sending. */
    juce::String readPictureToUpload (const juce::File& file, juce::MemoryBlock& bytes)
    {
        const auto name = "\"" + file.getFileName() + "\"";

        if (! file.existsAsFile())
            return "The picture " + name + " was not found.";

        auto read = readRegularFile (file, (size_t) API_Adaptor::maxProfileImageBytes);

        if (read.status == RegularFileRead::Status::tooLarge)
            return "The picture " + name + " is too large to upload.";

        if (! read.wasOk())
            return "The picture " + name + " could not be read.";

        if (! decodePicture (read.bytes).isValid())
            return API_Adaptor::getNoPictureMessage (file);

        bytes = std::move (read.bytes);
        return {};
    }
}

juce::String API_Adaptor::getNoPictureMessage (const juce::File& file)
{
    return "The file \"" + file.getFileName() + "\" is no PNG or JPEG picture.";
}

//==============================================================================
juce::ValueTree API_Adaptor::login (const juce::String& email, const juce::String& password)
{
    const auto url = getEndpointUrl ("customer/login/")
                         .withParameter ("email", email)
                         .withParameter ("password", password);

    return readAccountReply (fetchNow (url, loginTimeoutMs), password);
}

juce::ValueTree API_Adaptor::registerCustomer (const juce::String& email, const juce::String& userName, const juce::String& password)
{
    // The service reads the fields in this order, the user name last.
    const auto url = getEndpointUrl ("customer/register/")
                         .withParameter ("email", email)
                         .withParameter ("password", password)
                         .withParameter ("user_name", userName);

    return readAccountReply (fetchNow (url, registerTimeoutMs), password);
}

juce::ValueTree API_Adaptor::getUserInfo (int userId)
{
    if (userId > 0)
        getResponse (getEndpointUrl ("registration/get_user_info/").withParameter ("user_id", juce::String (userId)), false);

    return {};
}

juce::ValueTree API_Adaptor::getUserInfoByEmail (const juce::String& email, bool wait)
{
    juce::ValueTree reply (wait ? juce::ValueTree ("userData") : juce::ValueTree());

    if (getServiceBaseUrl().isEmpty())
        return reply;

    auto url = getEndpointUrl ("registration/get_user_info/").withParameter ("user_email", email);

    if (wait)
        fillReplyTree (reply, fetchNow (url, userInfoTimeoutMs));
    else
        enqueueRequest (std::move (url), fetchRequest, {});

    return reply;
}

void API_Adaptor::setUserInfo (juce::ValueTree information)
{
    auto url = getEndpointUrl ("registration/set_user_info/").withParameter ("user_email", userData["email"].toString());

    // No filter on the names: the profile editors send only what they edit.
    for (int i = 0; i < information.getNumProperties(); ++i)
    {
        const auto name = information.getPropertyName (i);
        const auto value = information[name].toString();

        if (value.isNotEmpty())
            url = url.withParameter (name.toString(), value);
    }

    // Nobody waits for the reply, and an edit stored as its window closes must still go out.
    BackgroundRequest::launch ([url] { fetchNow (url, setUserInfoTimeoutMs); });
}

void API_Adaptor::uploadProfileImage (juce::File pictureFile)
{
    juce::MemoryBlock picture;

    if (const auto refusal = readPictureToUpload (pictureFile, picture); refusal.isNotEmpty())
    {
        UserMessages::show (refusal);
        return;
    }

    const auto email = userData.hasProperty ("email") ? userData["email"].toString() : juce::String ("none");

    // JUCE writes the text fields before the file in the body, whatever the order here.
    const auto url = getEndpointUrl ("registration/upload_profile_image/")
                         .withDataToUpload ("profile_image", uploadFileName (pictureFile), picture, "image/jpeg")
                         .withParameter ("user_email", email);

    // The outcome is told wherever the user is by then: the picture box may be gone.
    BackgroundRequest::launch ([url]
    {
        const auto reply = readReplyObject (fetchNow (url, profileImageTimeoutMs), "response", uploadRefusalProperty);

        if (reply.hasProperty (uploadRefusalProperty))
        {
            const auto text = getTextToShow (reply[uploadRefusalProperty].toString());
            UserMessages::show (text);
            sendErrorReport ("ERROR", "connection error " + text);
            return;
        }

        // Only a reply the service sent as a success means the picture arrived.
        if (reply.hasProperty (API_Response::errorMessageProperty))
        {
            UserMessages::show ("connection error");
            sendErrorReport ("ERROR", "connection error trying to upload preset");
            return;
        }

        UserMessages::show ("Profile Updated");
    });
}
