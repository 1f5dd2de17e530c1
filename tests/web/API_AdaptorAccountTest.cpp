/*
 * Runs the account requests of API_Adaptor (login, registration, user info, profile picture)
 * against a local double of the web service and checks both ends: what arrived there, and what the
 * caller, the cache, the message windows and the error reports got. A test usually sets the user
 * and the double's behaviour, makes the call, waits for background work or pumps messages, and
 * then reads the recorded requests. The logged-in user and the service's base address are static
 * state of API_Adaptor shared by all its instances, so the tests set them before the calls that
 * depend on them.
 */
#include <filesystem>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include "StoreRequestTest.h"
#include "ui/DisplayWindow.h"

using tw::test::ChangeMessageCounter;
using tw::test::MessagesShown;
using tw::test::pumpFor;
using tw::test::pumpUntil;
using tw::test::User;
using tw::test::WebDouble;

namespace
{
    // Relative to the service's base address. The same text selects the double's behaviour for a
    // request and finds the request again in its record.
    constexpr const char* loginPath = "customer/login/";
    constexpr const char* registerPath = "customer/register/";
    constexpr const char* userInfoPath = "registration/get_user_info/";
    constexpr const char* setUserInfoPath = "registration/set_user_info/";
    constexpr const char* uploadPath = "registration/upload_profile_image/";
    constexpr const char* errorReportPath = "send_error_email/";

    /** How the account window decides on a login's or a registration's reply: a tree with
        "error_message" is a refusal whose text it shows, any other tree a logged-in user. */
    bool callerLogsIn (const juce::ValueTree& reply)
    {
        // The property's presence decides, not its text, so a refusal with an empty message would
        // still count as a refusal.
        return ! reply.hasProperty (API_Response::errorMessageProperty);
    }

    // The properties keep the order of the list, which matters because the tests compare the
    // fields of a sent form in order.
    juce::ValueTree userInfo (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        juce::ValueTree tree ("userInfo");

        for (const auto& [name, value] : properties)
            tree.setProperty (name, value, nullptr);

        return tree;
    }
}

class AccountRequests : public tw::test::StoreRequestTest
{
protected:
    void SetUp() override
    {
        // The base fixture goes first, since the pictures folder is made under its tempRoot.
        StoreRequestTest::SetUp();
        pictures = tempRoot.getChildFile ("pictures");
        ASSERT_TRUE (pictures.createDirectory());
    }

    /** A file of the given bytes in the test's own folder. */
    juce::File writePicture (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto file = pictures.getChildFile (name);
        // EXPECT rather than ASSERT, because an ASSERT can only be used in a function that returns
        // nothing.
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    // Writes the file anew at each call under the same name, so a test that calls it twice has one
    // file.
    juce::File jpegPicture()    { return writePicture ("me.jpg", service->getServedFile ("media/images/studio.jpg")); }

    juce::File pictures;
};

//==============================================================================
TEST_F (AccountRequests, EachRequestSendsItsFieldsInOrder)
{
    // Each row gives the user, the call and then the expected path, method and form; three null
    // pointers mean that nothing may be sent. The expected form is the plain field text joined
    // with "&", so the password "pa&ss=word" stands there unescaped. For setUserInfo the logged-in
    // address comes first and a "user_email" in the tree follows as a second field without
    // replacing it. A queued call returns an invalid tree at once, which some rows check inside
    // the call.
    const RequestCase cases[] = {
        { "login", User::noAddress, [] (API_Adaptor& a) { a.login ("ada@example.test", "secret"); },
          loginPath, "POST", "email=ada@example.test&password=secret" },
        { "registration: the user name goes last", User::noAddress,
          [] (API_Adaptor& a) { a.registerCustomer ("new@example.test", "New User", "pa&ss=word"); },
          registerPath, "POST", "email=new@example.test&password=pa&ss=word&user_name=New User" },

        { "user info by id", User::noAddress, [] (API_Adaptor& a) { EXPECT_FALSE (a.getUserInfo (12).isValid()); },
          userInfoPath, "POST", "user_id=12" },
        { "user info by id 0 sends nothing", User::loggedIn, [] (API_Adaptor& a) { EXPECT_FALSE (a.getUserInfo (0).isValid()); },
          nullptr, nullptr, nullptr },
        { "user info by id -1 sends nothing", User::loggedIn, [] (API_Adaptor& a) { EXPECT_FALSE (a.getUserInfo (-1).isValid()); },
          nullptr, nullptr, nullptr },
        { "user info by e-mail, queued", User::noAddress, [] (API_Adaptor& a) { EXPECT_FALSE (a.getUserInfoByEmail ("ada@example.test", false).isValid()); },
          userInfoPath, "POST", "user_email=ada@example.test" },
        { "user info by e-mail, waited", User::noAddress, [] (API_Adaptor& a) { a.getUserInfoByEmail ("ada@example.test", true); },
          userInfoPath, "POST", "user_email=ada@example.test" },
        { "user info by an empty e-mail is sent too", User::noAddress, [] (API_Adaptor& a) { a.getUserInfoByEmail ({}, true); },
          userInfoPath, "POST", "user_email=" },

        { "user info set: empty values stay out", User::loggedIn,
          [] (API_Adaptor& a) { a.setUserInfo (userInfo ({ { "name", "Ada L" }, { "headline", "" }, { "url", "https://example.test/ada" } })); },
          setUserInfoPath, "POST", "user_email=ada@example.test&name=Ada L&url=https://example.test/ada" },
        { "user info set by nobody: the address goes empty", User::noAddress,
          [] (API_Adaptor& a) { a.setUserInfo (userInfo ({ { "headline", "Mixes" } })); },
          setUserInfoPath, "POST", "user_email=&headline=Mixes" },
        { "user info set: no filter on names, numbers as text", User::loggedIn,
          [] (API_Adaptor& a) { a.setUserInfo (userInfo ({ { "user_email", "other@example.test" }, { "age", 42 } })); },
          setUserInfoPath, "POST", "user_email=ada@example.test&user_email=other@example.test&age=42" },
    };

    expectRequests (cases);
}

//==============================================================================
TEST_F (AccountRequests, ALoginOrRegistrationThatFailedNeverReadsAsALoggedInUser)
{
    struct Case
    {
        const char* name;
        bool registration;
        // Besides the double's own modes this takes three words the loop turns into a set-up of
        // its own: "wrong password", "taken" and "unreachable".
        const char* mode;               // nullptr: the service's own answer
        juce::NamedValueSet settings;
        const char* messagePart;        // nullptr: accepted
    };

    // The rows go from accepted replies through refusals by the service and broken connections to
    // replies that arrive but are no usable record. A user record under status 500 has to fail as
    // well: the body alone must not log anybody in. The oversized reply is 4096 bytes above
    // WebRequest::maxReplyBytes.
    const Case cases[] = {
        { "accepted",                          false, nullptr, {}, nullptr },
        { "registration accepted",             true,  nullptr, {}, nullptr },
        { "refused with 401 and a message",    false, "wrong password", {}, "Wrong e-mail address or password" },
        { "registration refused with 409",     true,  "taken", {}, "has an account already" },

        { "unreachable",                       false, "unreachable", {}, "No connection" },
        { "connection dropped",                false, "drop", {}, "No connection" },
        { "cut in the body",                   false, "drop_mid_body", {}, "broke off" },
        { "error page",                        false, "status", { { "status", 502 }, { "body", "<html>Bad Gateway</html>" } }, "HTTP status 502" },
        { "error status with a user record",   false, "status", { { "status", 500 }, { "body", R"({"id":12,"email":"ada@example.test"})" } }, "HTTP status 500" },
        { "empty reply",                       false, "raw", { { "body", "" } }, "empty reply" },
        { "blank reply",                       true,  "raw", { { "body", " \r\n" } }, "empty reply" },
        { "HTML",                              false, "raw", { { "body", "<html>maintenance</html>" } }, "could not be read" },
        { "malformed JSON",                    true,  "malformed", {}, "could not be read" },
        { "an array",                          false, "raw", { { "body", R"([{"id":12}])" } }, "could not be read" },
        { "a number",                          false, "raw", { { "body", "12" } }, "could not be read" },
        { "nested 200000 deep",                false, "nested", { { "depth", 200000 } }, "could not be read" },
        { "larger than a reply may be",        false, "large", { { "bytes", WebRequest::maxReplyBytes + 4096 } }, "larger than" },
        { "an empty refusal",                  false, "raw", { { "body", R"({"error_message":""})" } }, "refused the request" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Drops the behaviour set by the previous row, which would otherwise still answer for the
        // same path.
        ASSERT_TRUE (service->reset());
        // Kept because the "unreachable" row changes the address for the whole process.
        const auto base = API_Adaptor::getServiceBaseUrl();
        const auto path = c.registration ? registerPath : loginPath;
        // A null mode becomes an empty string, so it matches none of the branches below and the
        // double answers normally.
        const juce::String mode (c.mode);

        // Accounts the double knows (tools/web_double/fixtures.json).
        juce::String email = c.registration ? "new@example.test" : "ada@example.test", password = "secret";

        if (mode == "wrong password")
        {
            password = "wrong";
        }
        else if (mode == "taken")
        {
            // Registering an address that already has an account is what makes the double refuse
            // with 409.
            email = "ada@example.test";
        }
        else if (mode == "unreachable")
        {
            API_Adaptor::setServiceBaseUrl (tw::test::unreachableBaseUrl());
        }
        else if (mode.isNotEmpty())
        {
            ASSERT_TRUE (service->setBehaviour (path, mode, c.settings));
        }

        API_Adaptor adaptor;
        // Listens from before the request, so an announcement made during the call would be
        // counted.
        ChangeMessageCounter changes (adaptor);
        const MessagesShown messages;

        const auto reply = c.registration ? adaptor.registerCustomer (email, "New User", password)
                                          : adaptor.login (email, password);
        // Put back before the first check on the reply. No ASSERT stands between the change and
        // this line, so a failure cannot leave the next row without a service.
        API_Adaptor::setServiceBaseUrl (base);

        // Holds for failures too: the caller always gets a valid tree of this type and needs to
        // look only for the error property.
        EXPECT_TRUE (reply.hasType ("response"));

        if (c.messagePart == nullptr)
        {
            EXPECT_TRUE (callerLogsIn (reply));
            EXPECT_EQ (reply["email"].toString(), email);
            // The double's record for Ada has id 12, and the newly registered account gets 13.
            EXPECT_EQ (reply["id"], juce::var (c.registration ? 13 : 12));
        }
        else
        {
            EXPECT_FALSE (callerLogsIn (reply));
            EXPECT_TRUE (reply[API_Response::errorMessageProperty].toString().contains (c.messagePart))
                << reply[API_Response::errorMessageProperty].toString();

            // Nothing else of the reply comes with a failure, so no part of it can be merged.
            EXPECT_EQ (reply.getNumProperties(), 1);
            EXPECT_EQ (reply.getNumChildren(), 0);
        }

        // Neither cached nor announced, and nothing shown here: the caller decides.
        pumpFor (50);
        EXPECT_TRUE (adaptor.responses.isEmpty());
        // Change messages are delivered by the message loop, so a count of zero means something
        // only after the pumping above.
        EXPECT_EQ (changes.messages, 0);
        EXPECT_TRUE (messages.get().isEmpty());
    }
}

TEST_F (AccountRequests, ThePasswordReachesNoMessageLogCacheOrErrorReport)
{
    // The "&" matters: in a form it separates fields, so a password handled without care could be
    // split or show up in another shape.
    const juce::String password = "Tr0ub4dor&3";
    const auto echoed = "Wrong password " + password + " for ada@example.test";

    // Services that repeat what they were sent, in every way a reply can fail.
    const std::pair<const char*, juce::NamedValueSet> replies[] = {
        { "raw",    { { "body", "{\"error_message\":" + juce::JSON::toString (echoed) + "}" } } },
        { "status", { { "status", 401 }, { "body", "{\"error_message\":" + juce::JSON::toString (echoed) + "}" } } },
        { "status", { { "status", 500 }, { "body", "<html>password=" + password + "</html>" } } },
        { "raw",    { { "body", "{\"error_message\":\"" + password + "\", cut" } } },
        { "raw",    { { "body", "password=" + password } } },
    };

    const MessagesShown messages;
    API_Adaptor adaptor;

    // Five replies, each tried with a login and a registration, so ten failures pass through the
    // message window and the error report.
    for (const auto& [mode, settings] : replies)
    {
        ASSERT_TRUE (service->setBehaviour (loginPath, mode, settings));
        ASSERT_TRUE (service->setBehaviour (registerPath, mode, settings));

        // Both calls are finished before the loop body first runs, because the braced list is
        // built completely beforehand, login first.
        for (const auto& reply : { adaptor.login ("ada@example.test", password),
                                   adaptor.registerCustomer ("ada@example.test", "Ada", password) })
        {
            const auto message = reply[API_Response::errorMessageProperty].toString();
            EXPECT_FALSE (callerLogsIn (reply));
            // An empty message would pass the check for the password below, so the text has to be
            // there.
            EXPECT_TRUE (message.isNotEmpty());
            EXPECT_FALSE (message.contains (password)) << message;

            // What the account window does with a refusal: show it; and a report of it.
            DisplayWindow::showMessage (message);
            // Sent by the test itself, to show that the message is fit to leave the machine in a
            // report.
            sendErrorReport ("ERROR", message);
        }
    }

    // An error report sent after the failed logins: a picture upload the service refuses.
    setUser (User::loggedIn);
    // Status 500 makes the upload fail, and that failure sends one more error report, this time
    // from the adaptor itself.
    ASSERT_TRUE (service->setBehaviour (uploadPath, "status", { { "status", 500 } }));
    adaptor.uploadProfileImage (jpegPicture());
    // The reports go out in the background; counting them earlier could miss some.
    ASSERT_TRUE (tw::test::finishBackgroundRequests());

    const auto reports = service->getRequests (errorReportPath);
    // Two for each of the five replies and one for the upload, 11 in all. The count is asserted
    // first because the loop below would pass on an empty list.
    ASSERT_EQ (reports.size(), 2 * (int) std::size (replies) + 1);

    for (const auto& report : reports)
        EXPECT_FALSE (WebDouble::fieldsOf (report).joinIntoString ("&").contains (password));

    // Looks at the log written since messages was created, so it covers the failed logins, the
    // registrations and the upload.
    for (const auto& line : messages.getLogLines())
        EXPECT_FALSE (line.contains (password)) << line;

    EXPECT_TRUE (adaptor.responses.isEmpty());
    EXPECT_TRUE (adaptor.requestQueue.isEmpty());
}

//==============================================================================
TEST_F (AccountRequests, UserInfoQueuedArrivesThroughTheCacheAndRepeatsWhileQueuedSendOne)
{
    API_Adaptor adaptor;
    ChangeMessageCounter changes (adaptor);

    // Hold the worker at the service, so the requests wait in the queue behind it.
    ASSERT_TRUE (service->setBehaviour ("_double/echo/", "normal", { { "delay_ms", 400 } }));
    adaptor.enqueueRequest (endpoint ("_double/echo/"), API_Adaptor::fetchRequest, {});
    // Once the double has recorded the echo request, the worker is busy with it for 400 ms and the
    // calls below find it occupied.
    ASSERT_TRUE (service->waitForRequests (1, 5000));

    EXPECT_FALSE (adaptor.getUserInfo (12).isValid());
    EXPECT_FALSE (adaptor.getUserInfo (12).isValid());
    EXPECT_FALSE (adaptor.getUserInfoByEmail ("ada@example.test", false).isValid());
    EXPECT_FALSE (adaptor.getUserInfoByEmail ("ada@example.test", false).isValid());
    // Four calls leave two entries: a request equal to one still waiting is not queued again,
    // while the id and the address make two different requests. The echo request has already left
    // the queue.
    EXPECT_EQ (adaptor.requestQueue.size(), 2);

    const auto requests = requestsSentBy (adaptor);
    // The echo request is the first of the three, so the user info requests stand at 1 and 2, in
    // the order they were queued.
    ASSERT_EQ (requests.size(), 3);
    EXPECT_EQ (formOf (requests[1]), "user_id=12");
    EXPECT_EQ (formOf (requests[2]), "user_email=ada@example.test");

    // The newer reply of the address is the one cached, announced by a change message.
    EXPECT_TRUE (pumpUntil ([&] { return changes.messages > 0; }));
    // The lookup goes by the endpoint without parameters. Both user info requests share it, so the
    // later one, by e-mail, has taken the place of the one by id.
    const auto record = adaptor.getCachedResponse (endpoint (userInfoPath));
    EXPECT_FALSE (record.failed()) << record.getErrorMessage();
    EXPECT_EQ (record.url.toString (true), endpoint (userInfoPath).withParameter ("user_email", "ada@example.test").toString (true));
    EXPECT_EQ (record.response["userId"], juce::var (12));
}

TEST_F (AccountRequests, UserInfoByEmailWaitedReturnsTheRecordAndLeavesTheCacheAsItWas)
{
    API_Adaptor adaptor;

    // A queued reply of the same address is in the cache ...
    adaptor.getUserInfo (12);
    // Waits for the worker to end as well as for the reply, so nothing of the queued request can
    // touch the cache during the rest of the test.
    ASSERT_TRUE (pumpUntil ([&] { return adaptor.responses.size() == 1 && ! adaptor.isThreadRunning(); }));
    const auto before = adaptor.getCachedResponse (endpoint (userInfoPath));
    ASSERT_EQ (before.response["headline"], juce::var ("Mixes drums"));
    // Created only now, because the count is meant for the waited requests alone.
    ChangeMessageCounter changes (adaptor);

    // ... and stays, whatever the waited request gives.
    const auto reply = adaptor.getUserInfoByEmail ("new@example.test", true);
    // A different account is asked for on purpose: had the waited reply reached the cache, id 13
    // would have replaced the record of id 12.
    EXPECT_TRUE (reply.hasType ("userData"));
    EXPECT_EQ (reply["userId"], juce::var (13));
    EXPECT_EQ (reply["name"], juce::var (""));

    // With the service gone the second waited request has to fail, which covers the other outcome
    // with the same cache.
    service->stop();
    const auto failed = adaptor.getUserInfoByEmail ("ada@example.test", true);
    // A failure keeps the type of a normal reply. Callers tell it by the error property and the
    // absent userId.
    EXPECT_TRUE (failed.hasType ("userData"));
    EXPECT_FALSE (failed.hasProperty ("userId"));
    EXPECT_TRUE (failed.hasProperty (API_Response::errorMessageProperty));

    pumpFor (100);
    EXPECT_EQ (changes.messages, 0);
    ASSERT_EQ (adaptor.responses.size(), 1);
    EXPECT_EQ (adaptor.responses[0].url.toString (true), before.url.toString (true));
    EXPECT_EQ (adaptor.responses[0].response, before.response);
    // The time would change if the entry had been replaced by an equal one.
    EXPECT_EQ (adaptor.responses[0].time, before.time);
}

TEST_F (AccountRequests, SetUserInfoIsSilentWhateverTheServiceSays)
{
    setUser (User::loggedIn);
    const MessagesShown messages;
    API_Adaptor adaptor;
    ChangeMessageCounter changes (adaptor);

    // An accepted update, an unreadable reply and a dropped connection; the stopped service
    // further down adds a connection that is never made.
    for (const auto* mode : { "normal", "malformed", "drop" })
    {
        SCOPED_TRACE (mode);
        ASSERT_TRUE (service->setBehaviour (setUserInfoPath, mode));
        adaptor.setUserInfo (userInfo ({ { "name", "Ada" } }));
        // Each request must be over before the next turn changes the behaviour, or it could be
        // answered in the wrong mode.
        ASSERT_TRUE (tw::test::finishBackgroundRequests());
    }

    service->stop();
    adaptor.setUserInfo (userInfo ({ { "name", "Ada" } }));
    ASSERT_TRUE (tw::test::finishBackgroundRequests());

    // Gives a late change message or window the time to appear before the checks that there is
    // none.
    pumpFor (100);
    EXPECT_TRUE (adaptor.responses.isEmpty());
    EXPECT_EQ (changes.messages, 0);
    EXPECT_TRUE (messages.get().isEmpty());
}

//==============================================================================
TEST_F (AccountRequests, AProfilePictureGoesAsAJpegPartUnderItsOwnNameWithTheUsersAddress)
{
    struct Case
    {
        const char* name;
        User user;
        const char* picture;        // a file the double serves
        // The name on disk, while sentName is the one expected in the part's header. They differ
        // only in the last row.
        juce::String fileName;
        const char* sentName;
        const char* sentEmail;
    };

    // In the last row the quote, the carriage return and the line feed each become one underscore,
    // so a"b followed by a line break is sent as a_b__ and the rest of the name stays inside the
    // header's quotes. A missing address is sent as the word "none", whereas an address that is
    // present but empty is sent empty.
    const Case cases[] = {
        { "a JPEG, logged in",              User::loggedIn,     "media/images/studio.jpg",  "me.jpg",   "me.jpg",   "ada@example.test" },
        { "a PNG goes as it is",            User::loggedIn,     "media/images/user_12.png", "me.png",   "me.png",   "ada@example.test" },
        { "nobody logged in: none",         User::noAddress,    "media/images/studio.jpg",  "me.jpg",   "me.jpg",   "none" },
        { "an empty address goes empty",    User::emptyAddress, "media/images/studio.jpg",  "me.jpg",   "me.jpg",   "" },
        { "a name that would end the part's header", User::loggedIn, "media/images/studio.jpg",
          juce::String ("a\"b\r\nContent-Type: text-html.jpg"), "a_b__Content-Type: text-html.jpg", "ada@example.test" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service->reset());
        setUser (c.user);
        const MessagesShown messages;

        const auto bytes = service->getServedFile (c.picture);
        API_Adaptor adaptor;
        adaptor.uploadProfileImage (writePicture (c.fileName, bytes));
        // The upload runs in the background after the call has returned, so neither the request
        // nor the message can be relied on before this.
        ASSERT_TRUE (tw::test::finishBackgroundRequests());

        const auto requests = service->getRequests();
        // Exactly one request also means that no error report was sent for a picture the service
        // took.
        ASSERT_EQ (requests.size(), 1);
        EXPECT_EQ (requests[0]["path"].toString(), uploadPath);
        EXPECT_EQ (requests[0]["method"].toString(), "POST");
        EXPECT_TRUE (requests[0]["content_type"].toString().startsWith ("multipart/form-data"));

        // JUCE writes the text fields before the file.
        const auto parts = requests[0]["parts"];
        ASSERT_EQ (parts.size(), 2);
        EXPECT_EQ (parts[0]["name"].toString(), "user_email");
        EXPECT_EQ (parts[0]["data"].toString(), c.sentEmail);
        EXPECT_EQ (parts[1]["name"].toString(), "profile_image");
        EXPECT_EQ (parts[1]["filename"].toString(), c.sentName);
        // The part is declared a JPEG for the PNG too; only the name and the bytes follow the real
        // file.
        EXPECT_EQ (parts[1]["content_type"].toString(), "image/jpeg");
        // Compares the whole content, so a picture that was re-encoded or cut on its way would
        // fail.
        EXPECT_EQ (WebDouble::bytesOfPart (parts[1]), bytes);

        EXPECT_EQ (messages.get(), juce::StringArray ("Profile Updated"));
        EXPECT_TRUE (adaptor.responses.isEmpty());
    }
}

TEST_F (AccountRequests, OnlyAPictureTheServiceTookShowsProfileUpdated)
{
    struct Case
    {
        const char* name;
        const char* mode;           // nullptr: the service's own answer
        juce::NamedValueSet settings;
        // Null marks the overlong refusal, whose expected text depends on
        // API_Adaptor::maxServiceTextLength and is put together in the loop.
        const char* shown;
        const char* report;         // nullptr: none
    };

    // This endpoint names its refusal "errorMessage", unlike the "error_message" of a login. A
    // refusal's text is shown and reported even under an error status such as 413, and an empty
    // one shows an empty message and leaves "connection error " with its trailing space in the
    // report. An object without that property counts as taken, unless the status is an error.
    // Whatever is no readable object gives the fixed pair of texts.
    const Case cases[] = {
        { "taken",                    nullptr, {}, "Profile Updated", nullptr },
        { "an empty object",          "raw", { { "body", "{}" } }, "Profile Updated", nullptr },
        { "refused with a message",   "full", {}, "Your picture storage is full", "connection error Your picture storage is full" },
        { "refused with an empty message", "raw", { { "body", R"({"errorMessage":""})" } }, "", "connection error " },
        { "refused under an error status", "status", { { "status", 413 }, { "body", R"({"errorMessage":"Too large"})" } }, "Too large", "connection error Too large" },

        { "an HTML page",             "raw", { { "body", "<html>oops</html>" } }, "connection error", "connection error trying to upload preset" },
        { "an empty reply",           "raw", { { "body", "" } }, "connection error", "connection error trying to upload preset" },
        { "an array",                 "raw", { { "body", "[]" } }, "connection error", "connection error trying to upload preset" },
        { "an error status",          "status", { { "status", 500 } }, "connection error", "connection error trying to upload preset" },
        { "an error status with an object", "status", { { "status", 503 }, { "body", "{}" } }, "connection error", "connection error trying to upload preset" },
        { "connection dropped",       "drop", {}, "connection error", "connection error trying to upload preset" },
        { "cut in the body",          "drop_mid_body", {}, "connection error", "connection error trying to upload preset" },
        { "a refusal longer than a screen", "raw", { { "body", "{\"errorMessage\":\"" + juce::String::repeatedString ("x", 5000) + "\"}" } },
          nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service->reset());
        const juce::String mode (c.mode);

        // "full" is no mode of the double but an account: its address alone brings the refusal, so
        // no behaviour is set for it below.
        if (mode == "full")
            API_Adaptor::userData.setProperty ("email", "full@example.test", nullptr);
        else
            setUser (User::loggedIn);

        if (mode.isNotEmpty() && mode != "full")
        {
            ASSERT_TRUE (service->setBehaviour (uploadPath, mode, c.settings));
        }

        const MessagesShown messages;
        API_Adaptor adaptor;
        adaptor.uploadProfileImage (jpegPicture());
        ASSERT_TRUE (tw::test::finishBackgroundRequests());

        const auto reports = service->getRequests (errorReportPath);

        if (c.shown == nullptr)
        {
            // Cut to one screen's worth, for the window and for the report alike.
            const auto cut = juce::String::repeatedString ("x", API_Adaptor::maxServiceTextLength - 3) + "...";
            // With three characters taken off for the dots, the cut text is exactly
            // maxServiceTextLength long, however long the refusal of 5000 was.
            EXPECT_EQ (messages.get(), juce::StringArray (cut));
            ASSERT_EQ (reports.size(), 1);
            EXPECT_EQ (WebDouble::fieldsOf (reports[0]), juce::StringArray ("subject=ERROR", "message=connection error " + cut));
            // Leaves before the general checks, which would build a string from the null texts of
            // this row.
            continue;
        }

        EXPECT_EQ (messages.get(), juce::StringArray (c.shown));

        if (c.report == nullptr)
        {
            // A picture that was taken must not produce a report.
            EXPECT_EQ (reports.size(), 0);
            continue;
        }

        ASSERT_EQ (reports.size(), 1);
        EXPECT_EQ (reports[0]["method"].toString(), "POST");
        // The report carries its own prefix before the service's words, so it differs from the
        // text shown to the user.
        EXPECT_EQ (WebDouble::fieldsOf (reports[0]), juce::StringArray ("subject=ERROR", juce::String ("message=") + c.report));
    }

    // No service at all: nothing was taken, and the report finds no service either.
    setUser (User::loggedIn);
    const MessagesShown messages;
    API_Adaptor::setServiceBaseUrl (tw::test::unreachableBaseUrl());
    API_Adaptor adaptor;
    adaptor.uploadProfileImage (jpegPicture());
    // Covers the report's own failed attempt as well as the upload.
    ASSERT_TRUE (tw::test::finishBackgroundRequests());
    // One message only: the report that could not be sent adds none of its own.
    EXPECT_EQ (messages.get(), juce::StringArray ("connection error"));
}

TEST_F (AccountRequests, APictureThatCannotGoIsRefusedBeforeAnythingIsSent)
{
    setUser (User::loggedIn);
    const auto jpeg = service->getServedFile ("media/images/studio.jpg");
    const auto png = service->getServedFile ("media/images/user_12.png");

    const auto tooLarge = pictures.getChildFile ("huge.jpg");
    {
        // A sparse file: its size is what counts, not its content.
        ASSERT_TRUE (tooLarge.replaceWithData (jpeg.getData(), jpeg.getSize()));
        // One byte over the limit, the smallest size that has to be refused. The file still begins
        // with a real JPEG, so its size is the only thing wrong with it.
        std::filesystem::resize_file (tooLarge.getFullPathName().toStdString(), (std::uintmax_t) API_Adaptor::maxProfileImageBytes + 1);
    }

    const auto emptyFile = pictures.getChildFile ("empty.jpg");
    ASSERT_TRUE (emptyFile.create());

    const auto fifo = pictures.getChildFile ("fifo.jpg");
    // Opening a FIFO for reading blocks until somebody opens it for writing. Nobody does here, so
    // code that opened it would hang the test instead of failing it.
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    struct Case
    {
        const char* name;
        juce::File file;
        const char* messagePart;
    };

    // The extension does not count: plain text named .jpg is refused by its content, and a PNG cut
    // in half is refused although its beginning is intact. A folder gives the same message as a
    // missing file.
    const Case cases[] = {
        { "missing",                  pictures.getChildFile ("gone.jpg"), "was not found" },
        { "a folder",                 pictures, "was not found" },
        { "empty",                    emptyFile, "is no PNG or JPEG picture" },
        { "text named as a picture",  writePicture ("notes.jpg", juce::MemoryBlock ("just notes", 10)), "is no PNG or JPEG picture" },
        { "a cut PNG",                writePicture ("cut.png", juce::MemoryBlock (png.getData(), png.getSize() / 2)), "is no PNG or JPEG picture" },
        { "larger than an upload may be", tooLarge, "too large" },
        { "a FIFO, never opened",     fifo, "could not be read" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const MessagesShown messages;
        API_Adaptor adaptor;
        adaptor.uploadProfileImage (c.file);

        // Read straight after the call with no waiting or pumping, so the refusal has to come from
        // the call itself and not from a background request.
        ASSERT_EQ (messages.get().size(), 1);
        EXPECT_TRUE (messages.get()[0].contains (c.messagePart)) << messages.get()[0];
        // The message has to name the file, so the user can tell which picture was meant.
        EXPECT_TRUE (messages.get()[0].contains (c.file.getFileName())) << messages.get()[0];
    }

    // A file that cannot be read (unless this process may read anything, as root may).
    const auto locked = writePicture ("locked.jpg", jpeg);
    std::filesystem::permissions (locked.getFullPathName().toStdString(), std::filesystem::perms::none);

    // Opening the file here tells whether the permissions bind this process. Where they do not,
    // the picture is readable and there is no refusal to expect.
    if (! juce::FileInputStream (locked).openedOk())
    {
        const MessagesShown messages;
        API_Adaptor adaptor;
        adaptor.uploadProfileImage (locked);
        EXPECT_EQ (messages.get(), juce::StringArray ("The picture \"locked.jpg\" could not be read."));
    }

    // Given back whether or not the check above ran.
    std::filesystem::permissions (locked.getFullPathName().toStdString(), std::filesystem::perms::owner_all);
    // Counts over the whole test, so none of the refused pictures may have caused a request, not
    // even an error report.
    EXPECT_EQ (service->getRequests().size(), 0);
}

//==============================================================================
TEST_F (AccountRequests, AServiceThatDoesNotAnswerIsGivenUpAtEachRequestsTimeOut)
{
    setUser (User::loggedIn);
    const auto picture = jpegPicture();
    const MessagesShown messages;

    // The service answers nothing in time, not even the upload's error report.
    ASSERT_TRUE (service->setBehaviour ("*", "normal", { { "delay_ms", 60000 } }));

    // The name and the picture go from requests of their own: the calls return at once, and
    // each request gives up at its own time-out.
    API_Adaptor adaptors[5];
    // Taken before the first launch, so the lower limit at the end covers the upload and its
    // report together.
    const auto launched = juce::Time::getMillisecondCounterHiRes();
    adaptors[3].setUserInfo (userInfo ({ { "name", "Ada" } }));
    adaptors[4].uploadProfileImage (picture);
    // Both calls have returned while their requests still run, which shows that they did not wait.
    EXPECT_EQ (BackgroundRequest::getNumRunning(), 2);
    EXPECT_TRUE (pumpUntil ([&] { return service->getRequests().size() == 2; }, 5000));

    // Made and destroyed on the message thread; each waited request runs on a thread of its own.
    const std::pair<const char*, int> timeOuts[] {
        { "login", API_Adaptor::loginTimeoutMs },
        { "registration", API_Adaptor::registerTimeoutMs },
        { "user info, waited", API_Adaptor::userInfoTimeoutMs },
    };

    // The three waited requests run side by side, so the test lasts about as long as the slowest
    // and not their sum. The results come in the order of this list, which must therefore match
    // timeOuts.
    const auto elapsedMs = tw::test::timeEachTogether ({
        [&] { EXPECT_FALSE (callerLogsIn (adaptors[0].login ("ada@example.test", "secret"))); },
        [&] { EXPECT_FALSE (callerLogsIn (adaptors[1].registerCustomer ("new@example.test", "New", "secret"))); },
        [&] { EXPECT_FALSE (adaptors[2].getUserInfoByEmail ("ada@example.test", true).hasProperty ("userId")); },
    });

    // Only giving up too early fails here; the 50 ms allow for timer inaccuracy.
    for (size_t i = 0; i < std::size (timeOuts); ++i)
        EXPECT_GE (elapsedMs[i], timeOuts[i].second - 50.0) << timeOuts[i].first;

    // The picture's error report is the last request to give up.
    EXPECT_TRUE (pumpUntil ([&] { return messages.get().size() == 1; }, API_Adaptor::profileImageTimeoutMs + 5000));
    // The upload gave up and showed its message, but its error report is still waiting at the
    // service at this point.
    EXPECT_EQ (messages.get(), juce::StringArray ("connection error"));
    ASSERT_TRUE (tw::test::finishBackgroundRequests (errorReportTimeoutMs + 5000));
    // The two time-outs add up because the report is sent only after the upload has failed.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - launched,
               API_Adaptor::profileImageTimeoutMs + errorReportTimeoutMs - 50.0);

    // Every request was still waiting at the service when its caller gave up.
    const auto requests = service->getRequests();
    // Two background requests, three waited ones and the upload's error report make 6. A retry
    // after a time-out would raise the number.
    EXPECT_EQ (requests.size(), 2 + (int) std::size (timeOuts) + 1);

    // The double notes done_ms when it has finished with a request, so a void value shows that the
    // caller left first.
    for (const auto& request : requests)
        EXPECT_TRUE (request["done_ms"].isVoid()) << request["path"].toString();
}
