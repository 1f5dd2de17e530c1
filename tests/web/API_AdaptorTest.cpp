/*
 * Tests how API_Adaptor queues, sends, caches and gives up requests, mostly against a local
 * service whose delays and failures are set per endpoint. enqueueRequest() puts a request in
 * requestQueue; a worker thread sends one at a time and stores a record in responses, where
 * getCachedResponse() finds it by address without regard to parameters. getResponse() with true
 * waits for its own record instead. A timer restarts the worker while requests remain, so tests
 * pump the message loop rather than sleep. The service address is static state shared by all
 * adaptors, and the clock can be replaced to test expiry.
 */
#include <gtest/gtest.h>
#include "web/API_Adaptor.h"
#include "web/JsonToJuceReader.h"
#include "support/LogCapture.h"
#include "support/MessagePump.h"
#include "support/ScopedEnvironment.h"
#include "support/WebDouble.h"

using tw::test::ChangeMessageCounter;
using tw::test::pumpUntil;
using tw::test::pumpFor;
using tw::test::WebDouble;

namespace
{
    double elapsedMsSince (double start)     { return juce::Time::getMillisecondCounterHiRes() - start; }
    double now()                             { return juce::Time::getMillisecondCounterHiRes(); }
}

class AdaptorQueue : public tw::test::WebDoubleTest {};

TEST_F (AdaptorQueue, ServesQueuedRequestsOneAtATimeInOrderOnTheWorker)
{
    API_Adaptor adaptor;
    // Declared after the adaptor, so it is destroyed first and does not outlive what it listens
    // to.
    ChangeMessageCounter listener (adaptor);
    ASSERT_TRUE (service->setBehaviour ("*", "normal", { { "delay_ms", 500 } }));

    const juce::StringArray paths { "presets/get_presets/", "pack/search/", "presets/search_packs/" };

    for (int i = 0; i < paths.size(); ++i)
        adaptor.enqueueRequest (endpoint (paths[i]).withParameter ("n", juce::String (i)), API_Adaptor::fetchRequest, {});

    // Enqueueing does not wait for the service: nothing has been answered yet.
    for (const auto& request : service->getRequests())
        EXPECT_TRUE (request["done_ms"].isVoid()) << "enqueueing must not wait for the service";
    EXPECT_TRUE (adaptor.isThreadRunning());

    ASSERT_TRUE (pumpUntil ([&] { return adaptor.responses.size() == 3; }, 5000));
    // Change messages that are still pending are merged into one, so three replies may give fewer
    // than three messages. At least one is all that can be relied on.
    EXPECT_GE (listener.messages, 1);

    const auto requests = service->getRequests();
    ASSERT_EQ (requests.size(), 3);

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (requests[i]["path"].toString(), paths[i]);
        EXPECT_EQ (requests[i]["method"].toString(), "POST");
        EXPECT_EQ (WebDouble::fieldsOf (requests[i]), juce::StringArray ("n=" + juce::String (i)));

        if (i > 0)
        {
            // The service's own times prove the order: with 500 ms per reply, request 1 cannot
            // arrive before request 0 is done unless two were open at once.
            EXPECT_GE ((int) requests[i]["arrived_ms"], (int) requests[i - 1]["done_ms"])
                << "request " << i << " was sent before the previous reply had arrived";
        }

        // Each reply is found by its request's address.
        const auto record = adaptor.getCachedResponse (endpoint (paths[i]));
        // The lookup was made without the field n, yet the record keeps the full URL of its
        // request. Callers can thus tell which request a cached reply belongs to.
        EXPECT_EQ (record.url.toString (true), endpoint (paths[i]).withParameter ("n", juce::String (i)).toString (true));
        EXPECT_FALSE (record.failed()) << record.getErrorMessage();
    }

    EXPECT_EQ (adaptor.getCachedResponse (endpoint ("presets/get_presets/")).response
                   .getChildWithName ("pagination")["pages"], juce::var (3));

    // Idle again: the worker has ended and the timer lets it be.
    EXPECT_TRUE (pumpUntil ([&] { return ! adaptor.isThreadRunning() && ! adaptor.isTimerRunning(); }, 2000));
}

TEST_F (AdaptorQueue, DropsARequestEqualToAQueuedOne)
{
    API_Adaptor adaptor;
    const auto a = endpoint ("_double/echo/").withParameter ("req", "a");
    const auto b = endpoint ("_double/echo/").withParameter ("x", "1").withParameter ("y", "2");
    const auto bReordered = endpoint ("_double/echo/").withParameter ("y", "2").withParameter ("x", "1");

    // Hold the first request at the service, so the rest stay queued behind it.
    ASSERT_TRUE (service->setBehaviour ("_double/echo/", "normal", { { "delay_ms", 400 }, { "times", 1 } }));
    adaptor.enqueueRequest (a, API_Adaptor::fetchRequest, {});
    // Once the service has seen request a, it has left the queue. That is what lets the second a
    // below be queued again instead of being dropped as a duplicate.
    ASSERT_TRUE (service->waitForRequests (1, 3000));

    adaptor.enqueueRequest (b, API_Adaptor::fetchRequest, {});
    adaptor.enqueueRequest (b, API_Adaptor::fetchRequest, {});                  // equal: dropped
    adaptor.enqueueRequest (b, API_Adaptor::downloadRequest, "/tmp/ignored");  // kind and target do not count
    adaptor.enqueueRequest (a, API_Adaptor::fetchRequest, {});                  // no longer queued: queued again
    adaptor.enqueueRequest (bReordered, API_Adaptor::fetchRequest, {});         // other order, other request
    // Three of the five calls got in: b, the second a, and b with its fields swapped. The first a
    // is held at the service and no longer counts.
    EXPECT_EQ (adaptor.requestQueue.size(), 3);

    ASSERT_TRUE (service->waitForRequests (4, 5000, {}, true));
    // Leaves time for a fifth request to show up, should a dropped duplicate have been queued
    // after all.
    pumpFor (300);

    juce::StringArray served;

    for (const auto& r : service->getRequests())
        served.add (WebDouble::fieldsOf (r).joinIntoString ("&"));

    EXPECT_EQ (served, juce::StringArray ({ "req=a", "x=1&y=2", "req=a", "y=2&x=1" }));
}

namespace
{
    // A row holds the name, the service's mode with its settings, and a part of the expected
    // message. The reply's own error_message wins over the status: the 403 with a JSON body
    // reports "Not Logged In!", while the 500 with an HTML body and the 404 without one report the
    // number. Malformed text and text nested too deeply get different messages, so the reader has
    // to tell them apart.
    const WebDouble::FailureCase failureCases[] = {
        { "HTTP error page",          "status",        { { "status", 500 }, { "body", "<html>oops</html>" } }, "HTTP status 500" },
        { "HTTP error without body",  "status",        { { "status", 404 } },                                  "HTTP status 404" },
        { "service's own refusal",    "status",        { { "status", 403 }, { "body", R"({"error_message":"Not Logged In!"})" } }, "Not Logged In!" },
        { "connection dropped",       "drop",          {},                                                     "No connection" },
        { "dropped in the body",      "drop_mid_body", {},                                                     "broke off" },
        { "malformed JSON",           "malformed",     {},                                                     "could not be read" },
        { "not JSON at all",          "raw",           { { "body", "<html>maintenance</html>" } },             "could not be read" },
        { "nested 200000 deep",       "nested",        { { "depth", 200000 } },                                "nested" },
    };

    /** Runs request() once for each failure the double is told to produce on the endpoint, and
        checks that the record it gives reports that failure. */
    template <typename Request>
    void expectEachFailureReported (WebDouble& service, Request&& request)
    {
        for (const auto& c : failureCases)
        {
            SCOPED_TRACE (c.name);
            ASSERT_TRUE (service.setBehaviour ("presets/get_presets/", c.mode, c.settings));

            const API_Response record = request();
            EXPECT_TRUE (record.failed());
            EXPECT_TRUE (record.getErrorMessage().contains (c.messagePart)) << record.getErrorMessage();
            // A failed record carries no partly read data, so a caller that forgets to check
            // failed() finds an empty tree rather than half a reply.
            EXPECT_EQ (record.response.getNumChildren(), 0);
        }
    }
}

TEST_F (AdaptorQueue, ReportsFailuresAsFailures)
{
    API_Adaptor adaptor;
    const auto url = endpoint ("presets/get_presets/");

    expectEachFailureReported (*service, [&]
    {
        // Cleared for each round, so that a size of 1 means this round's record. The wait below
        // also asks for the worker to have ended, so it is not still at work when the next round
        // clears the list.
        adaptor.responses.clear();
        adaptor.enqueueRequest (url, API_Adaptor::fetchRequest, {});
        EXPECT_TRUE (pumpUntil ([&] { return adaptor.responses.size() == 1 && ! adaptor.isThreadRunning(); }, 5000));
        return adaptor.getCachedResponse (url);
    });
}

TEST_F (AdaptorQueue, ReadsALargeReplyWhole)
{
    API_Adaptor adaptor;
    // Items of 1000 characters, as many as one array may hold scalars.
    const int size = JsonToJuceReader::maxContainerScalars * 1003;
    ASSERT_TRUE (service->setBehaviour ("presets/get_presets/", "large", { { "bytes", size } }));

    const auto record = adaptor.getResponse (endpoint ("presets/get_presets/"), true, 5000);
    ASSERT_FALSE (record.failed()) << record.getErrorMessage();

    const auto items = record.response.getChildWithName ("items");
    // An array of plain values is read as properties named by index, so the first item is "0" and
    // the count is the number of properties. Arrays of objects become children instead, as with
    // "packs" in the next test.
    EXPECT_EQ (items.getNumProperties(), size / 1003);
    EXPECT_EQ (items["0"].toString(), juce::String::repeatedString ("x", 1000));
}

TEST_F (AdaptorQueue, LongFetchIsBusyWhileItRuns)
{
    API_Adaptor adaptor;
    ASSERT_TRUE (service->setBehaviour ("presets/list_packs/", "normal", { { "delay_ms", 300 } }));

    EXPECT_FALSE (adaptor.busy);
    adaptor.enqueueRequest (endpoint ("presets/list_packs/"), API_Adaptor::longFetchRequest, {});
    ASSERT_TRUE (pumpUntil ([&] { return adaptor.busy.load(); }, 2000));
    ASSERT_TRUE (pumpUntil ([&] { return adaptor.responses.size() == 1; }, 5000));
    // busy has to be cleared no later than the reply becomes visible, as this check follows at
    // once on seeing the record. The 300 ms delay above gives the pump time to catch busy while it
    // is set.
    EXPECT_FALSE (adaptor.busy);
    EXPECT_EQ (adaptor.getCachedResponse (endpoint ("presets/list_packs/")).response
                   .getChildWithName ("packs").getNumChildren(), 5) << "the five records of the fixture";
}

TEST_F (AdaptorQueue, StoppingTheWorkerAbandonsTheRequestInFlightAndKeepsTheQueue)
{
    API_Adaptor adaptor;
    ASSERT_TRUE (service->setBehaviour ("presets/get_presets/", "normal", { { "delay_ms", 20000 } }));

    adaptor.enqueueRequest (endpoint ("presets/get_presets/"), API_Adaptor::fetchRequest, {});
    adaptor.enqueueRequest (endpoint ("pack/search/"), API_Adaptor::fetchRequest, {});
    ASSERT_TRUE (service->waitForRequests (1, 3000));

    // The reply would take 20 s and the stop is allowed 10 s, so true means that the worker broke
    // off its request instead of waiting for it.
    EXPECT_TRUE (adaptor.stopThread (10000));
    EXPECT_TRUE (service->getRequests()[0]["done_ms"].isVoid()) << "abandoned, not waited for";
    // The request in flight left the queue when it was sent, so just pack/search/ remains.
    // Stopping neither puts the first one back nor discards the second.
    EXPECT_EQ (adaptor.requestQueue.size(), 1);

    // The timer brings the worker back for the request still queued; the abandoned one leaves no reply.
    ASSERT_TRUE (pumpUntil ([&] { return adaptor.responses.size() == 1; }, 3000));
    EXPECT_FALSE (adaptor.getCachedResponse (endpoint ("pack/search/")).failed());
    // A lookup that finds nothing gives a record with an empty URL. That differs from a failed
    // request, which leaves a record with its URL and an error message.
    EXPECT_EQ (adaptor.getCachedResponse (endpoint ("presets/get_presets/")).url.toString (true), "");
}

//==============================================================================
class AdaptorCache : public tw::test::WebDoubleTest {};

TEST_F (AdaptorCache, KeepsOneReplyPerAddressFoundByItsRequestUrl)
{
    API_Adaptor adaptor;
    const auto page1 = endpoint ("presets/get_presets/").withParameter ("page", "1");
    const auto page2 = endpoint ("presets/get_presets/").withParameter ("page", "2");

    adaptor.enqueueRequest (page1, API_Adaptor::fetchRequest, {});
    adaptor.enqueueRequest (page2, API_Adaptor::fetchRequest, {});
    adaptor.enqueueRequest (endpoint ("pack/search/"), API_Adaptor::fetchRequest, {});
    ASSERT_TRUE (service->waitForRequests (3, 5000, {}, true));
    ASSERT_TRUE (pumpUntil ([&] { return ! adaptor.isThreadRunning() && ! adaptor.isTimerRunning(); }, 3000));

    // Three requests, two addresses: the two pages of get_presets share one place in the cache.
    ASSERT_EQ (adaptor.responses.size(), 2);
    // Page 9 was never asked for. The lookup still gives page 2, because parameters do not count
    // when finding a reply; they do count when removing one.
    const auto presets = adaptor.getCachedResponse (endpoint ("presets/get_presets/").withParameter ("page", "9"));
    EXPECT_EQ (presets.url.toString (true), page2.toString (true)) << "the newer reply of an address replaces the older";

    // Owners remove a reply by its full URL once they have used it.
    adaptor.removeResponse (presets);
    adaptor.removeResponse (presets);
    EXPECT_EQ (adaptor.responses.size(), 1);
    EXPECT_FALSE (adaptor.getCachedResponse (endpoint ("pack/search/")).failed());

    API_Response otherPage;
    otherPage = presets;   // records copy-assign safely, unlike a bare juce::URL
    otherPage.url = endpoint ("presets/get_presets/").withParameter ("page", "1");
    adaptor.removeResponse (otherPage);
    EXPECT_EQ (adaptor.responses.size(), 1);
}

// This needs no service, and GoogleTest does not let TEST and TEST_F share a suite name, hence a
// suite apart from AdaptorCache.
TEST (AdaptorCacheExpiry, RepliesExpireAfter5000MsOnTheAdaptorsClock)
{
    struct Case
    {
        const char* name;
        juce::uint32 storedAt, checkedAt;
        bool kept;
    };

    // The age is an unsigned 32-bit difference, so it holds across the wrap: 0x00000100 -
    // 0xfffff000 is 0x1100, or 4352 ms, and the reply is kept. 0x00001000 - 0xffff0000 is 0x11000,
    // or 69632 ms, and it goes. A stamp 1000 ms ahead of now wraps to an age of over four billion
    // ms, so it counts as expired. The limit itself is still fresh: 5000 stays, 5001 goes.
    const Case cases[] = {
        { "fresh",                         1000,        1000,        true },
        { "exactly 5000 ms",               1000,        6000,        true },
        { "5001 ms",                       1000,        6001,        false },
        { "across the counter's wrap",     0xfffff000u, 0x00000100u, true },
        { "old across the wrap",           0xffff0000u, 0x00001000u, false },
        { "stamped ahead of now",          10000,       9000,        false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Declared before the adaptor, whose clock refers to it, so it lives longer. It is atomic
        // because the worker thread may read the clock as well.
        std::atomic<juce::uint32> fakeNow { c.storedAt };
        API_Adaptor adaptor;
        adaptor.setClock ([&] { return fakeNow.load(); });

        // Handing the text in directly stores a record without any request, so nothing has to
        // listen at this address.
        adaptor.handleResponse (juce::URL ("http://127.0.0.1:9/presets/get_presets/"), R"({"presets":[]})");
        ASSERT_EQ (adaptor.responses.size(), 1);
        EXPECT_EQ (adaptor.responses[0].time, c.storedAt);

        fakeNow = c.checkedAt;
        adaptor.removeExpiredResponses();
        EXPECT_EQ (adaptor.responses.size(), c.kept ? 1 : 0);
    }
}

TEST_F (AdaptorCache, IdleWorkerDropsExpiredReplies)
{
    std::atomic<juce::uint32> fakeNow { 50000 };
    API_Adaptor adaptor;
    adaptor.setClock ([&] { return fakeNow.load(); });

    adaptor.enqueueRequest (endpoint ("pack/search/"), API_Adaptor::fetchRequest, {});
    ASSERT_TRUE (pumpUntil ([&] { return ! adaptor.isThreadRunning() && ! adaptor.isTimerRunning(); }, 3000));
    EXPECT_EQ (adaptor.responses.size(), 1) << "a fresh reply outlives the worker going idle";

    // The first reply is now 5001 ms old, but moving the clock removes nothing by itself. The next
    // request wakes the worker, which drops the old reply on its way to idle and keeps the one
    // just stamped 55001.
    fakeNow = 55001;
    adaptor.enqueueRequest (endpoint ("presets/search_packs/"), API_Adaptor::fetchRequest, {});
    ASSERT_TRUE (pumpUntil ([&] { return ! adaptor.isThreadRunning() && ! adaptor.isTimerRunning(); }, 3000));
    EXPECT_EQ (adaptor.responses.size(), 1);
    EXPECT_TRUE (adaptor.getCachedResponse (endpoint ("pack/search/")).url.isEmpty());
    EXPECT_FALSE (adaptor.getCachedResponse (endpoint ("presets/search_packs/")).url.isEmpty());
}

TEST (AdaptorCacheRecords, DownloadRecordsAreStoredUnparsedAndFileTextIsNotStored)
{
    API_Adaptor adaptor;
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("clip.wav");

    // For a file URL the text is the path of the downloaded file, not JSON. Parsing it would turn
    // a good download into a failed record.
    const auto download = adaptor.handleResponse (juce::URL (file), file.getFullPathName());
    EXPECT_FALSE (download.failed());
    EXPECT_EQ (download.response.getNumProperties(), 0);
    EXPECT_EQ (adaptor.responses.size(), 1);

    // This reply comes back as failed but stays out of the cache, so the count is still 1 from the
    // download. Other unreadable text, such as the HTML page in failureCases, does leave a failed
    // record there.
    const auto notStored = adaptor.handleResponse (juce::URL ("http://127.0.0.1:9/presets/get_preset/"), "file not found");
    EXPECT_TRUE (notStored.failed());
    EXPECT_EQ (adaptor.responses.size(), 1);
}

//==============================================================================
class AdaptorSynchronous : public tw::test::WebDoubleTest {};

TEST_F (AdaptorSynchronous, ReturnsTheReplyOfTheRequestItMade)
{
    API_Adaptor adaptor;
    ChangeMessageCounter listener (adaptor);

    // Another request's reply is the newest in the cache ...
    adaptor.enqueueRequest (endpoint ("presets/get_presets/"), API_Adaptor::fetchRequest, {});
    ASSERT_TRUE (pumpUntil ([&] { return adaptor.responses.size() == 1; }, 3000));

    // ... and this request's reply is not stored: its own (failed) record comes back, not that one.
    ASSERT_TRUE (service->setBehaviour ("presets/get_preset/", "raw", { { "body", "file not found" } }));
    // Since this reply is not stored, an implementation that returned the newest cached record
    // would hand back the get_presets reply here.
    const auto own = adaptor.getResponse (endpoint ("presets/get_preset/").withParameter ("preset_name", "Slam"), true, 3000);
    EXPECT_EQ (own.url.toString (true), endpoint ("presets/get_preset/").withParameter ("preset_name", "Slam").toString (true));
    EXPECT_TRUE (own.failed());
    EXPECT_FALSE (own.response.getChildWithName ("presets").isValid());

    // A stored reply: the record is the one for this request, also after later requests.
    const auto echo = adaptor.getResponse (endpoint ("_double/echo/").withParameter ("tag", "mine"), true, 3000);
    ASSERT_FALSE (echo.failed()) << echo.getErrorMessage();
    EXPECT_EQ (echo.response.getChildWithName ("fields")["tag"].toString(), "mine");
    // Comparing two ValueTrees asks whether they share the same underlying data, not whether their
    // contents match. The returned record and the cached one therefore refer to one tree, and a
    // change made through either shows in both.
    EXPECT_EQ (adaptor.getCachedResponse (endpoint ("_double/echo/")).response, echo.response);
    EXPECT_TRUE (pumpUntil ([&] { return listener.messages > 0; }, 2000));
}

TEST_F (AdaptorSynchronous, ReportsFailuresAsFailures)
{
    API_Adaptor adaptor;
    expectEachFailureReported (*service, [&] { return adaptor.getResponse (endpoint ("presets/get_presets/"), true, 3000); });
}

TEST_F (AdaptorSynchronous, ReturnsWithinItsTimeOutWhenTheServiceIsSlow)
{
    API_Adaptor adaptor;
    ASSERT_TRUE (service->setBehaviour ("*", "normal", { { "delay_ms", 20000 } }));

    // Two different limits show that the argument is honoured; a fixed time-out could pass for one
    // of them but not for both lower bounds and the service's delay by accident.
    for (const int timeoutMs : { 300, 1200 })
    {
        const auto start = now();
        const auto record = adaptor.getResponse (endpoint ("customer/login/"), true, timeoutMs);
        const auto elapsed = elapsedMsSince (start);

        // It gave up at its time-out, before the service (20 s) answered.
        EXPECT_TRUE (record.failed());
        EXPECT_TRUE (record.getErrorMessage().contains ("did not answer")) << record.getErrorMessage();
        // A margin of 50 ms allows for a wait that ends slightly early: with 300, anything from
        // 250 ms passes. The upper bound is the next check, as an unanswered request means that
        // less than 20 s went by.
        EXPECT_GE (elapsed, timeoutMs - 50.0);
        EXPECT_TRUE (service->getRequests().getLast()["done_ms"].isVoid()) << "timeout " << timeoutMs;
    }
}

TEST_F (AdaptorSynchronous, FailsAtOnceWhenTheServiceIsGone)
{
    API_Adaptor adaptor;
    const auto url = endpoint ("customer/login/");
    service->stop();

    // Refused at once, not timed out.
    const auto record = adaptor.getResponse (url, true, 5000);
    // The message tells a refused connection from a time-out, which would say "did not answer".
    EXPECT_TRUE (record.failed());
    EXPECT_TRUE (record.getErrorMessage().contains ("No connection")) << record.getErrorMessage();

    adaptor.enqueueRequest (url, API_Adaptor::fetchRequest, {});
    // Going idle shows that a failed request is not queued again without end. Its failed record
    // stays in the cache, where the caller can find the reason.
    ASSERT_TRUE (pumpUntil ([&] { return ! adaptor.isThreadRunning() && ! adaptor.isTimerRunning(); }, 3000));
    EXPECT_TRUE (adaptor.getCachedResponse (url).failed());
}

TEST_F (AdaptorSynchronous, SendsNothingWithoutAServiceAddress)
{
    API_Adaptor adaptor;
    // The address is static, so this affects every adaptor in the process, not just this one. With
    // no address, both the waiting and the queueing form of getResponse() return an empty record
    // before anything is queued, stored or sent.
    API_Adaptor::setServiceBaseUrl ({});

    const auto waited = adaptor.getResponse (juce::URL ("presets/get_presets/"), true);
    const auto queued = adaptor.getResponse (juce::URL ("presets/get_presets/"), false);

    EXPECT_TRUE (waited.url.isEmpty());
    EXPECT_TRUE (queued.url.isEmpty());
    EXPECT_EQ (adaptor.requestQueue.size(), 0);
    EXPECT_EQ (adaptor.responses.size(), 0);
    EXPECT_EQ (service->getRequests().size(), 0);
}

TEST (AdaptorServiceAddress, DefaultsToAReservedHost)
{
    EXPECT_EQ (API_Adaptor::getServiceBaseUrl(), API_Adaptor::defaultServiceBaseUrl);
    // The .invalid domain is reserved and never resolves, so a build without a configured address
    // reaches no real host. The closing slash matters because endpoint paths are written without a
    // leading one.
    EXPECT_TRUE (juce::URL (API_Adaptor::getServiceBaseUrl()).getDomain().endsWith (".invalid"));
    EXPECT_TRUE (API_Adaptor::getServiceBaseUrl().endsWith ("/"));
}

// What a user puts in TW_SERVICE_URL: an http or https address is used, anything else is
// refused in one line of the log and the built-in address stays.
TEST (AdaptorServiceAddress, TheEnvironmentNamesAnotherServiceOnlyByAnHttpOrHttpsAddress)
{
    struct Case
    {
        const char* value;
        const char* base;
        const char* logged;
    };

    const Case cases[] = {
        { "http://127.0.0.1:8765",       "http://127.0.0.1:8765/",      "TW_SERVICE_URL: the web service is at http://127.0.0.1:8765/" },
        { "https://staging.example.test/api/", "https://staging.example.test/api/", "the web service is at https://staging.example.test/api/" },
        { "file:///tmp/double/",         API_Adaptor::defaultServiceBaseUrl, "TW_SERVICE_URL \"file:///tmp/double/\" is not an http or https address" },
        { "ftp://127.0.0.1:8765/",       API_Adaptor::defaultServiceBaseUrl, "TW_SERVICE_URL \"ftp://127.0.0.1:8765/\" is not an http or https address" },
        { "127.0.0.1:8765",              API_Adaptor::defaultServiceBaseUrl, "stays at https://api.thornwell-software.invalid/" },
        { "http://a\nb/",                API_Adaptor::defaultServiceBaseUrl, "\"http://a b/\" is not" },
        { "",                            API_Adaptor::defaultServiceBaseUrl, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        // Both objects last for one round, so a value or a log line cannot leak into the next.
        // getStartingServiceBaseUrl() reads the variable on each call, which is what lets one
        // process try all the values.
        const tw::test::ScopedEnvironment environment ({ { API_Adaptor::serviceUrlVariable, c.value } });
        const tw::test::ScopedLogCapture log;

        EXPECT_EQ (API_Adaptor::getStartingServiceBaseUrl(), juce::String (c.base));

        if (c.logged == nullptr)
        {
            EXPECT_TRUE (log.getLines().isEmpty()) << log.getLines().joinIntoString ("\n");
        }
        else
        {
            ASSERT_EQ (log.getLines().size(), 1) << log.getLines().joinIntoString ("\n");
            EXPECT_TRUE (log.contains (c.logged)) << log.getLines()[0];
        }
    }

    // A very long value is cut in the log, which stays one line.
    const tw::test::ScopedEnvironment environment ({ { API_Adaptor::serviceUrlVariable, "gopher://" + juce::String::repeatedString ("x", 5000) } });
    const tw::test::ScopedLogCapture log;
    EXPECT_EQ (API_Adaptor::getStartingServiceBaseUrl(), API_Adaptor::defaultServiceBaseUrl);
    ASSERT_EQ (log.getLines().size(), 1);
    EXPECT_LT (log.getLines()[0].length(), 400);
}

//==============================================================================
class AdaptorLifetime : public tw::test::WebDoubleTest {};

TEST_F (AdaptorLifetime, DestroyingWithRequestsQueuedAndInFlightReturnsPromptly)
{
    ASSERT_TRUE (service->setBehaviour ("*", "normal", { { "delay_ms", 20000 } }));

    auto adaptor = std::make_unique<API_Adaptor>();
    auto listener = std::make_unique<ChangeMessageCounter> (*adaptor);

    for (const auto* path : { "presets/get_presets/", "pack/search/", "presets/search_packs/" })
        adaptor->enqueueRequest (endpoint (path), API_Adaptor::fetchRequest, {});

    ASSERT_TRUE (service->waitForRequests (1, 3000));

    // The listener goes before the adaptor it is attached to. The adaptor then goes with one
    // request in flight and two still queued.
    listener.reset();
    adaptor.reset();
    EXPECT_TRUE (service->getRequests()[0]["done_ms"].isVoid()) << "gone before the service answered";

    // If a queued request had survived its adaptor, it would reach the service in this time and
    // raise the count above 1.
    pumpFor (300);
    EXPECT_EQ (service->getRequests().size(), 1) << "queued requests die with their adaptor";
}

TEST_F (AdaptorLifetime, DestroyingAtAnyMomentOfARequestIsSafe)
{
    ASSERT_TRUE (service->setBehaviour ("*", "normal", { { "delay_ms", 50 } }));

    // The destructor meets the worker before, during and after it registers its request.
    for (int i = 0; i < 20; ++i)
    {
        auto adaptor = std::make_unique<API_Adaptor>();
        adaptor->enqueueRequest (endpoint ("_double/echo/").withParameter ("i", juce::String (i)), API_Adaptor::fetchRequest, {});
        // Pauses of 0 to 3 ms, five rounds each, shift the moment at which the destructor runs.
        // With replies held back for 50 ms, it mostly meets a request that has not been answered.
        juce::Thread::sleep (i % 4);

        // A destructor that had to wait out its time would assert.
        adaptor.reset();
    }

    { API_Adaptor idle; }
}

TEST_F (AdaptorLifetime, SelfDeletingAdaptorGoesOnceItsRequestIsServed)
{
    auto* adaptor = new API_Adaptor_Deleting();
    // The adaptor deletes itself, so the test must not delete it, nor use the raw pointer once the
    // request has been sent. The weak reference is taken before that and turns null on deletion,
    // which makes it the one thing left to ask.
    juce::WeakReference<API_Adaptor> watcher (adaptor);

    adaptor->enqueueRequest (endpoint ("usage/start_session/"), API_Adaptor::fetchRequest, {});
    ASSERT_TRUE (service->waitForRequests (1, 3000, {}, true));

    ASSERT_TRUE (pumpUntil ([&] { return watcher == nullptr; }, 3000));
}
