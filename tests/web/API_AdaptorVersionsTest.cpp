/*
 * Checks API_Adaptor's version request and sendErrorReport against a web double, looking both at
 * what the service received and at what the caller gets back. Each test sets up the double, makes
 * the call, then reads the requests recorded for that path. Version requests go through the
 * adaptor's queue and show up as a cached record, so those tests pump messages until the record
 * has a URL. Error reports are looked up straight after the call, with no pumping in between.
 */
#include <gtest/gtest.h>
#include "support/MessagePump.h"
#include "support/WebDouble.h"
#include "web/API_Adaptor.h"

using tw::test::pumpFor;
using tw::test::pumpUntil;
using tw::test::WebDouble;

namespace
{
    constexpr const char* versionsPath = "updates/get_all_current_versions/";
    constexpr const char* errorReportPath = "send_error_email/";
}

class ProductVersions : public tw::test::WebDoubleTest {};

TEST_F (ProductVersions, RepeatedRequestsWhileOneIsQueuedSendOne)
{
    API_Adaptor adaptor;

    // Hold the worker at the service, so the version requests wait in the queue behind it.
    ASSERT_TRUE (service->setBehaviour ("_double/echo/", "normal", { { "delay_ms", 400 } }));
    adaptor.enqueueRequest (endpoint ("_double/echo/"), API_Adaptor::fetchRequest, {});
    // Until the echo request has reached the service it could still be in the queue, and would
    // then be counted by the size check below.
    ASSERT_TRUE (service->waitForRequests (1, 5000));

    // The first call is queued and the next four find it waiting, so the queue holds 1 entry and
    // not 5.
    for (int i = 0; i < 5; ++i)
        adaptor.getAllCurrentVersions();

    EXPECT_EQ (adaptor.requestQueue.size(), 1);
    ASSERT_TRUE (pumpUntil ([&] { return ! adaptor.getCachedResponse (endpoint (versionsPath)).url.isEmpty(); }, 10000));
    // A surplus request would go out after the first reply, so it is given time to arrive before
    // the requests are counted.
    pumpFor (300);

    const auto requests = service->getRequests (versionsPath);
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (requests[0]["method"].toString(), "POST");
    EXPECT_EQ (WebDouble::fieldsOf (requests[0]), juce::StringArray ("OS=Windows"))
        << "the service lists the installers by this name, whatever system asks";
}

TEST_F (ProductVersions, TheRepliesArrayBecomesOneChildPerProductInOrder)
{
    API_Adaptor adaptor;
    ASSERT_TRUE (service->setBehaviour (versionsPath, "raw", { { "body", R"([
        { "product": "Compressor", "version": 8.28, "download": "https://example.test/c.zip" },
        { "product": "Tesselo Player", "version": 2.1, "download": "https://example.test/t.zip" },
        { "product": "Gate", "version": 1, "download": "https://example.test/g.zip" } ])" } }));

    adaptor.getAllCurrentVersions();
    API_Response record;
    ASSERT_TRUE (pumpUntil ([&] { record = adaptor.getCachedResponse (endpoint (versionsPath)); return ! record.url.isEmpty(); }, 10000));

    ASSERT_FALSE (record.failed()) << record.getErrorMessage();
    const auto list = record.response;
    ASSERT_EQ (list.getNumChildren(), 3);

    const juce::StringArray products { "Compressor", "Tesselo Player", "Gate" };
    const double versions[] { 8.28, 2.1, 1.0 };

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (list.getChild (i)["product"].toString(), products[i]);
        // The version 1 is a whole number in the JSON, so the cast is what lets it compare with
        // 1.0.
        EXPECT_DOUBLE_EQ ((double) list.getChild (i)["version"], versions[i]);
        EXPECT_TRUE (list.getChild (i)["download"].toString().endsWith (".zip"));
    }
}

//==============================================================================
class ErrorReport : public tw::test::WebDoubleTest {};

TEST_F (ErrorReport, SendsTheSubjectAndTheMessageUnchangedAsAForm)
{
    struct Case { const char* name; juce::String subject, message; };
    const Case cases[] = {
        { "an upload refusal without a message keeps its trailing blank", "ERROR", "connection error " },
        { "text that form encoding must carry", "ERROR", juce::String::fromUTF8 ("a&b=c+d %20 \xc3\xbc\n\"quoted\"") },
        { "empty texts", "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Forgets the requests of the row before; otherwise the second row would find two.
        ASSERT_TRUE (service->reset());

        sendErrorReport (c.subject, c.message);

        const auto requests = service->getRequests (errorReportPath);
        ASSERT_EQ (requests.size(), 1);
        EXPECT_EQ (requests[0]["method"].toString(), "POST");
        EXPECT_EQ (WebDouble::fieldsOf (requests[0]), juce::StringArray ("subject=" + c.subject, "message=" + c.message));
    }
}

TEST_F (ErrorReport, AServiceThatNeverAnswersIsGivenUpAtTheTimeOut)
{
    // The reply is held back for four times the time-out, so it cannot arrive before the sender
    // gives up.
    ASSERT_TRUE (service->setBehaviour (errorReportPath, "normal", { { "delay_ms", errorReportTimeoutMs * 4 } }));

    sendErrorReport ("ERROR", "Could not run installer");

    const auto requests = service->getRequests (errorReportPath);
    ASSERT_EQ (requests.size(), 1);
    EXPECT_TRUE (requests[0]["done_ms"].isVoid()) << "it returned without waiting for the reply";
}
