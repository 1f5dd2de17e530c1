// The demo store that scripts/demo-store runs (web_double.py --demo): what it hands out is what
// the product's own client and readers accept.
#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include "core/PictureFile.h"
#include "framework/PresetFiles.h"
#include "support/LogCapture.h"
#include "support/WebDouble.h"
#include "web/API_Adaptor.h"
#include "web/JsonToJuceReader.h"

namespace
{
    constexpr const char* demoEmail = "demo@tw-compressor.test";
    constexpr const char* demoPassword = "try-the-store";

    class DemoStoreTest : public tw::test::WebDoubleTest
    {
    protected:
        DemoStoreTest()     { serviceContent = tw::test::WebDouble::Content::demoStore; }

        void TearDown() override
        {
            API_Adaptor::setUserData (juce::ValueTree ("userData"));
            WebDoubleTest::TearDown();
        }

        /** A request's reply as a tree, as the product reads replies. */
        juce::ValueTree ask (const juce::String& path, const juce::StringPairArray& fields = {})
        {
            auto url = endpoint (path);

            for (const auto& name : fields.getAllKeys())
                url = url.withParameter (name, fields[name]);

            const auto reply = API_Adaptor::fetchNow (url, 10000);
            EXPECT_TRUE (reply.succeeded()) << path << ": " << reply.statusCode;

            juce::ValueTree tree ("response");
            JsonToJuceReader().parse (reply.text, tree);
            return tree;
        }

        /** The bytes at a link the store handed out, written to a file of the test's own. */
        juce::File download (const juce::String& link, const juce::String& fileName)
        {
            EXPECT_TRUE (link.startsWith (service->getBaseUrl())) << link;
            int status = 0;
            auto stream = juce::URL (link).createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                                                  .withConnectionTimeoutMs (20000)
                                                                  .withStatusCode (&status));
            EXPECT_NE (stream, nullptr) << link;
            EXPECT_EQ (status, 200) << link;

            juce::MemoryBlock bytes;

            if (stream != nullptr)
                stream->readIntoMemoryBlock (bytes);

            const auto file = tempRoot.getChildFile (fileName);
            EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
            return file;
        }

        static juce::StringPairArray fieldsOf (std::initializer_list<std::pair<const char*, juce::String>> pairs)
        {
            juce::StringPairArray fields;

            for (const auto& [name, value] : pairs)
                fields.set (name, value);

            return fields;
        }

        static float storeBalance()    { return (float) API_Adaptor::userData.getChildWithName ("Groovestall")["balance"]; }
    };
}

TEST_F (DemoStoreTest, TheDemoUserLogsInAndBuysFromTheBalance)
{
    const tw::test::ScopedLogCapture messages;     // the purchase messages, without a display
    API_Adaptor adaptor;

    EXPECT_TRUE (adaptor.login (demoEmail, "wrong").hasProperty ("error_message"));

    const auto account = adaptor.login (demoEmail, demoPassword);
    ASSERT_FALSE (account.hasProperty ("error_message"));
    EXPECT_EQ ((int) account["id"], 77);
    EXPECT_EQ ((float) account["balance"], 25.0f);

    API_Adaptor::setUserData (account.createCopy().setProperty ("email", demoEmail, nullptr));

    // A pack takes its price off the balance and makes its presets owned; a second purchase of
    // it is refused as owned.
    EXPECT_TRUE (adaptor.purchasePack (501));
    EXPECT_EQ (storeBalance(), 22.0f);
    EXPECT_FALSE (adaptor.purchasePack (501));
    EXPECT_TRUE (adaptor.purchasePreset (5101)) << "owned with its pack";
    EXPECT_EQ (storeBalance(), 22.0f);

    EXPECT_TRUE (adaptor.purchaseClip (6201));
    EXPECT_EQ (storeBalance(), 21.0f);

    // The account's record says what is left.
    const auto record = ask ("registration/get_user_info/", fieldsOf ({ { "user_email", demoEmail } }));
    EXPECT_EQ ((float) record["balance"], 21.0f);

    // Presets are owned now: the search says so, and the download is one the product reads.
    const auto found = ask ("presets/get_presets/", fieldsOf ({ { "search", "snare" }, { "product_name", "Compressor" } }));
    const auto presets = found.getChildWithName ("presets");
    ASSERT_EQ (presets.getNumChildren(), 1);
    EXPECT_EQ (presets.getChild (0)["name"].toString(), "Snare Snap");
    EXPECT_TRUE ((bool) presets.getChild (0)["owned"]);
}

TEST_F (DemoStoreTest, SignUpIsRefusedWithTheStoresOwnReason)
{
    const juce::String reason ("Sign-up is closed in the demo store: log in as demo@tw-compressor.test");
    API_Adaptor adaptor;

    // A password the reason happens to hold is hidden in it, and only there.
    const std::pair<const char*, juce::String> rows[] = {
        { "my-own-pass",    reason },
        { "test",           reason.replace ("test", "***") },
        { "demo",           "Sign-up is closed in the *** store: log in as ***@tw-compressor.test" },
    };

    for (const auto& [password, shown] : rows)
    {
        SCOPED_TRACE (password);
        const auto reply = adaptor.registerCustomer ("me@example.test", "Me", password);
        EXPECT_EQ (reply.getNumProperties(), 1);
        EXPECT_EQ (reply["error_message"].toString(), shown);
    }
}

TEST_F (DemoStoreTest, ItsPresetsPicturesAndClipsAreWhatTheProductReads)
{
    // Every preset of the catalogue, once owned (every pack bought), downloads as a preset file
    // with a state; one not owned is refused.
    const auto refused = API_Adaptor::fetchNow (endpoint ("presets/download_preset/")
                                                    .withParameter ("preset_name", "Warm Tape Bus")
                                                    .withParameter ("product_name", "Compressor"), 10000);
    EXPECT_EQ (refused.statusCode, 403);

    API_Adaptor adaptor;
    API_Adaptor::setUserData (adaptor.login (demoEmail, demoPassword).createCopy());
    const tw::test::ScopedLogCapture messages;

    for (const auto packId : { 501, 503 })
        EXPECT_TRUE (adaptor.purchasePack (packId));

    const auto found = ask ("presets/get_presets/", fieldsOf ({ { "product_name", "Compressor" } }));
    const auto presets = found.getChildWithName ("presets");
    EXPECT_EQ (presets.getNumChildren(), 6);

    for (const auto& preset : presets)
    {
        const auto name = preset["name"].toString();
        SCOPED_TRACE (name);
        ASSERT_TRUE ((bool) preset["owned"]);

        const auto reply = API_Adaptor::fetchNow (endpoint ("presets/download_preset/")
                                                      .withParameter ("preset_name", name)
                                                      .withParameter ("product_name", "Compressor"), 10000);
        ASSERT_TRUE (reply.succeeded());
        const auto file = tempRoot.getChildFile (name + ".fx");
        ASSERT_TRUE (file.replaceWithData (reply.text.toRawUTF8(), reply.text.getNumBytesAsUTF8()));

        juce::String problem;
        const auto tree = PresetFiles::readPresetFile (file, problem);
        ASSERT_TRUE (tree.isValid()) << problem;
        EXPECT_EQ (tree["name"].toString(), name);
        EXPECT_GT (PresetFiles::decodeState (tree["state"].toString()).getSize(), 1000u);

        // Its pack's picture is a picture.
        const auto picture = loadPictureFile (download (preset["image_link"].toString(), name + ".png"));
        EXPECT_EQ (picture.getBounds(), juce::Rectangle<int> (192, 192));
    }

    // Clips: previews and full clips are WAV files of a second or more, thumbnails pictures.
    const auto clips = ask ("audioclip/search_audio/").getChildWithName ("clips");
    EXPECT_EQ (clips.getNumChildren(), 5);
    juce::WavAudioFormat wav;

    for (const auto& clip : clips)
    {
        SCOPED_TRACE (clip["name"].toString());
        const auto preview = download (clip["preview_link"].toString(), "preview.wav");
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (preview.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_GE ((double) reader->lengthInSamples / reader->sampleRate, 1.0);

        EXPECT_TRUE (loadPictureFile (download (clip["thumb_link"].toString(), "thumb.png")).isValid());
    }

    // The news: three items, each with a picture.
    const auto news = ask ("marketing/get_news/", fieldsOf ({ { "OS", "Windows" } }));
    EXPECT_EQ (news.getNumChildren(), 3);

    for (const auto& item : news)
        EXPECT_TRUE (loadPictureFile (download (item["news_image"].toString(), "news.png")).isValid());
}
