#include <gtest/gtest.h>
#include "web/API_Adaptor.h"
#include "support/WebDouble.h"

// What later tests of the web client script the double with: sequences of replies, replies
// chosen by a request's fields, and links that lead back to the double.
class WebDoubleScripts : public tw::test::WebDoubleTest
{
protected:
    WebReply post (const juce::String& path, const juce::StringPairArray& fields = {})
    {
        auto url = endpoint (path);

        for (const auto& name : fields.getAllKeys())
            url = url.withParameter (name, fields[name]);

        return API_Adaptor::fetchNow (url, 3000);
    }

    static juce::var json (const WebReply& reply)   { return juce::JSON::parse (reply.text); }
};

TEST_F (WebDoubleScripts, AppendedBehavioursAnswerInTurnThenTheEndpointDoes)
{
    ASSERT_TRUE (service->setBehaviour ("pack/search/", "status", { { "status", 503 }, { "times", 1 }, { "append", true } }));
    ASSERT_TRUE (service->setBehaviour ("pack/search/", "raw", { { "body", "{\"packs\":[]}" }, { "times", 2 }, { "append", true } }));

    EXPECT_EQ (post ("pack/search/").statusCode, 503);
    EXPECT_EQ (post ("pack/search/").text, "{\"packs\":[]}");
    EXPECT_EQ (post ("pack/search/").text, "{\"packs\":[]}");
    EXPECT_EQ (json (post ("pack/search/"))["packs"].size(), 2);

    // A behaviour set without "append" replaces the path's list.
    ASSERT_TRUE (service->setBehaviour ("pack/search/", "status", { { "status", 500 }, { "times", 5 }, { "append", true } }));
    ASSERT_TRUE (service->setBehaviour ("pack/search/", "status", { { "status", 404 }, { "times", 1 } }));
    EXPECT_EQ (post ("pack/search/").statusCode, 404);
    EXPECT_EQ (post ("pack/search/").statusCode, 200);
}

TEST_F (WebDoubleScripts, BehavioursAndFixturesAnswerByTheRequestsFields)
{
    auto* when = new juce::DynamicObject();
    when->setProperty ("page", "2");
    ASSERT_TRUE (service->setBehaviour ("pack/search/", "status", { { "status", 500 }, { "when", juce::var (when) } }));

    juce::StringPairArray page1, page2;
    page1.set ("page", "1");
    page2.set ("page", "2");
    EXPECT_EQ (post ("pack/search/", page2).statusCode, 500);
    EXPECT_EQ (post ("pack/search/", page1).statusCode, 200);

    EXPECT_EQ (json (post ("presets/get_presets/", page2))["pagination"]["page"], juce::var (2));
    EXPECT_EQ (json (post ("presets/get_presets/"))["pagination"]["page"], juce::var (1));

    juce::StringPairArray login;
    login.set ("email", "ada@example.test");
    login.set ("password", "secret");
    EXPECT_EQ (json (post ("customer/login/", login))["id"], juce::var (12));
    login.set ("password", "wrong");
    EXPECT_TRUE (json (post ("customer/login/", login)).hasProperty ("error_message"));

    juce::StringPairArray owned, notOwned;
    owned.set ("preset_id", "701");
    notOwned.set ("preset_id", "702");
    EXPECT_EQ (json (post ("presets/purchase/", owned))["error_message"], juce::var ("Already Owned"));
    EXPECT_EQ (json (post ("presets/purchase/", notOwned))["balance"], juce::var (27.51));
}

TEST_F (WebDoubleScripts, LinksInRepliesLeadBackToTheDoubleAndVersionsAreNumbers)
{
    const auto versions = json (post ("updates/get_all_current_versions/"));
    ASSERT_GE (versions.size(), 2);
    EXPECT_EQ (versions[1]["product"].toString(), "Tesselo Player");
    EXPECT_TRUE (versions[0]["version"].isDouble());
    EXPECT_EQ ((double) versions[0]["version"], 8.28);

    const auto link = versions[0]["download"].toString();
    EXPECT_TRUE (link.startsWith (service->getBaseUrl())) << link;

    const auto installer = API_Adaptor::fetchNow (juce::URL (link), 3000, juce::URL::ParameterHandling::inAddress);
    EXPECT_TRUE (installer.succeeded()) << installer.errorMessage;
    EXPECT_TRUE (installer.text.startsWith ("PK")) << "a zip archive";
}
