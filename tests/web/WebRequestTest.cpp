#include <gtest/gtest.h>
#include <thread>
#include "web/API_Adaptor.h"
#include "support/WebDouble.h"

using tw::test::WebDouble;

class WebRequestExchange : public tw::test::WebDoubleTest {};

TEST_F (WebRequestExchange, SendsFormFieldsInOrderWithRepeatedAndEmptyOnes)
{
    const auto url = endpoint ("_double/echo/")
                         .withParameter ("email", "ada@example.test")
                         .withParameter ("search", "bus glue & more")
                         .withParameter ("page", "")
                         .withParameter ("search", "second");

    const auto post = API_Adaptor::fetchNow (url, 3000);
    ASSERT_TRUE (post.succeeded()) << post.errorMessage;
    EXPECT_EQ (post.statusCode, 200);

    const auto get = API_Adaptor::fetchNow (url, 3000, juce::URL::ParameterHandling::inAddress);
    ASSERT_TRUE (get.succeeded()) << get.errorMessage;

    const auto requests = service->getRequests();
    ASSERT_EQ (requests.size(), 2);
    const juce::StringArray expected { "email=ada@example.test", "search=bus glue & more", "page=", "search=second" };

    EXPECT_EQ (requests[0]["method"].toString(), "POST");
    EXPECT_EQ (WebDouble::fieldsOf (requests[0]), expected);
    EXPECT_EQ (requests[0]["query"].size(), 0);

    EXPECT_EQ (requests[1]["method"].toString(), "GET");
    EXPECT_EQ (WebDouble::fieldsOf (requests[1]), juce::StringArray());
    ASSERT_EQ (requests[1]["query"].size(), 4);
    EXPECT_EQ (requests[1]["query"][2][0].toString(), "page");
    EXPECT_EQ (requests[1]["query"][3][1].toString(), "second");
}

TEST_F (WebRequestExchange, SendsUploadsAsMultipartFormAfterTheFields)
{
    // A NUL, bytes that are no UTF-8, a line that starts like a boundary and a closing line end:
    // the file must arrive byte for byte.
    const char content[] = "<Preset name=\"Slam\"/>\r\n\x00\xff\xfe\r\n--\r\n";
    const juce::MemoryBlock bytes (content, sizeof (content) - 1);
    juce::TemporaryFile preset (".fx");
    ASSERT_TRUE (preset.getFile().replaceWithData (bytes.getData(), bytes.getSize()));

    const auto url = endpoint ("presets/upload_preset/")
                         .withParameter ("name", "Slam")
                         .withParameter ("user_email", "")
                         .withFileToUpload ("preset_file", preset.getFile(), "txt");

    const auto reply = API_Adaptor::fetchNow (url, 3000);
    ASSERT_TRUE (reply.succeeded()) << reply.errorMessage;

    const auto requests = service->getRequests ("presets/upload_preset/");
    ASSERT_EQ (requests.size(), 1);
    EXPECT_TRUE (requests[0]["content_type"].toString().startsWith ("multipart/form-data"));
    EXPECT_EQ (WebDouble::fieldsOf (requests[0]), juce::StringArray ({ "name=Slam", "user_email=" }));

    const auto parts = requests[0]["parts"];
    ASSERT_EQ (parts.size(), 3);
    EXPECT_EQ (parts[2]["name"].toString(), "preset_file");
    EXPECT_EQ (parts[2]["filename"].toString(), preset.getFile().getFileName());
    EXPECT_EQ (parts[2]["content_type"].toString(), "txt");
    EXPECT_TRUE (WebDouble::bytesOfPart (parts[2]) == bytes) << WebDouble::bytesOfPart (parts[2]).toBase64Encoding();
    EXPECT_TRUE (parts[2]["data"].isVoid()) << "no text stands for bytes that are no text";
    EXPECT_EQ (WebDouble::bytesOfPart (parts[0]).toString(), "Slam");
}

TEST_F (WebRequestExchange, CancelFromAnotherThreadEndsTheExchangeAtOnce)
{
    ASSERT_TRUE (service->setBehaviour ("*", "normal", { { "delay_ms", 20000 } }));

    WebRequest request (endpoint ("customer/login/"), juce::URL::ParameterHandling::inPostData, 30000);
    std::thread canceller ([&]
    {
        service->waitForRequests (1, 3000);
        request.cancel();
    });

    const auto reply = request.perform();
    canceller.join();

    // It ended before the service answered (20 s) and long before its own time-out (30 s).
    const auto requests = service->getRequests();
    ASSERT_EQ (requests.size(), 1);
    EXPECT_TRUE (requests[0]["done_ms"].isVoid());
    EXPECT_FALSE (reply.succeeded());
    EXPECT_TRUE (reply.errorMessage.contains ("cancelled")) << reply.errorMessage;
    EXPECT_TRUE (reply.text.isEmpty());

    // Cancelled before it starts: nothing is sent.
    WebRequest early (endpoint ("customer/login/"), juce::URL::ParameterHandling::inPostData, 30000);
    early.cancel();
    EXPECT_FALSE (early.perform().succeeded());
    EXPECT_EQ (service->getRequests().size(), 1);
}

TEST_F (WebRequestExchange, RefusesABodyLargerThanItsLimit)
{
    // Announced (refused before it is read), without a length, and chunked (refused once the
    // limit is passed).
    for (const auto* transfer : { "length", "no_length", "chunked" })
    {
        SCOPED_TRACE (transfer);
        ASSERT_TRUE (service->setBehaviour ("presets/get_presets/", "large", { { "bytes", 300000 }, { "transfer", transfer } }));

        const auto refused = WebRequest (endpoint ("presets/get_presets/"), juce::URL::ParameterHandling::inPostData,
                                         5000, 100000).perform();
        EXPECT_FALSE (refused.succeeded());
        EXPECT_TRUE (refused.errorMessage.contains ("larger than")) << refused.errorMessage;
        EXPECT_TRUE (refused.text.isEmpty());

        const auto whole = WebRequest (endpoint ("presets/get_presets/"), juce::URL::ParameterHandling::inPostData,
                                       5000, 400000).perform();
        EXPECT_TRUE (whole.succeeded()) << whole.errorMessage;
        EXPECT_GT (whole.text.length(), 290000);
    }
}
