/*
 * Runs a Python web service as a child process for tests and talks to it over loopback. The
 * constructor starts the script, learns the port from a file that the script writes, and pings it.
 * Each later question or instruction goes through one control helper, which needs that port and
 * turns any failure into a void value, so callers see false or an empty result. The test fixture
 * gives each test its own service and data folders and points the web client at them. When the
 * test ends it waits for background requests before it takes these away.
 */
#include "WebDouble.h"
#include "TempDataRoots.h"
#include "core/GlobalConstants.h"
#include "MessagePump.h"
#include "web/API_Adaptor.h"
#include "web/BackgroundRequest.h"

namespace tw::test
{
    namespace
    {
        // Without the variable this gives an empty File, which fails the constructor's
        // existsAsFile() test and so ends up as a start error.
        juce::File doubleScript()
        {
            const auto sourceDir = juce::SystemStats::getEnvironmentVariable ("TW_TEST_SOURCE_DIR", {});

            if (sourceDir.isEmpty())
                return {};

            return juce::File (sourceDir).getChildFile ("tools/web_double/web_double.py");
        }

        /** Waits for condition, running the message loop meanwhile when called on the message
            thread, so the adaptors' timers and change messages go on while a test waits. */
        template <typename Condition>
        bool waitUntil (Condition&& condition, int timeoutMs)
        {
            // The limit is only looked at between calls of condition, so a condition that itself
            // blocks, as one calling control() can, may overrun timeoutMs.
            const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
            const bool onMessageThread = juce::MessageManager::existsAndIsCurrentThread();

            while (! condition())
            {
                // The condition gets one last try after the deadline, so a change during the final
                // 5 ms pause still counts as success.
                if (juce::Time::getMillisecondCounterHiRes() > deadline)
                    return condition();

                if (onMessageThread)
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
                else
                    juce::Thread::sleep (5);
            }

            return true;
        }
    }

    WebDouble::WebDouble (Content content)
        : portFile (".port")
    {
        const auto script = doubleScript();

        if (! script.existsAsFile())
        {
            startError = "the web double was not found (is TW_TEST_SOURCE_DIR set?): " + script.getFullPathName();
            return;
        }

        juce::StringArray command { "/usr/bin/python3", script.getFullPathName(),
                                    "--port-file", portFile.getFile().getFullPathName() };

        if (content == Content::demoStore)
            command.add ("--demo");

        // Flags of 0 capture neither output stream, so there is no unread pipe that could fill up
        // and block the child. Its own error text is not available here, hence the messages below
        // that give the whole command.
        if (! process.start (command, 0))
        {
            startError = "could not start " + command.joinIntoString (" ");
            return;
        }

        const auto& file = portFile.getFile();

        // The wait also ends when the child exits early, which saves the rest of the 15 seconds.
        // It returns true in that case too, so the file is checked once more to tell the two
        // apart.
        if (! waitUntil ([&] { return file.existsAsFile() || ! process.isRunning(); }, 15000)
            || ! file.existsAsFile())
        {
            startError = "the web double did not come up; run by hand: " + command.joinIntoString (" ");
            stop();
            return;
        }

        // Text that does not start with a number gives 0, which the next check reports as a failed
        // start.
        port = file.loadFileAsString().trim().getIntValue();

        // The port file alone does not prove that requests are answered, so the ping has to
        // succeed as well. A port of 0 skips the ping, since control() would return at once each
        // time and the wait would run its full 5 seconds.
        if (port <= 0 || ! waitUntil ([this] { return control ("_double/ping").getProperty ("ok", false); }, 5000))
        {
            startError = "the web double does not answer on port " + juce::String (port);
            stop();
        }
    }

    WebDouble::~WebDouble()
    {
        stop();
    }

    void WebDouble::stop()
    {
        // A test may call stop() itself and the destructor then calls it again; the second call
        // finds no process and does nothing. The port and startError keep their values, so
        // getBaseUrl() still gives the old address, now with nothing behind it.
        if (process.isRunning())
        {
            process.kill();
            process.waitForProcessToFinish (5000);
        }
    }

    juce::String WebDouble::getBaseUrl() const
    {
        return "http://127.0.0.1:" + juce::String (port) + "/";
    }

    // An empty jsonBody sends a GET, anything else a POST. No port, no connection, a short write
    // or an unreadable reply all give a void var, on which getProperty() returns the caller's
    // default.
    juce::var WebDouble::control (const juce::String& path, const juce::String& jsonBody)
    {
        // A plain socket rather than juce::URL: libcurl through JUCE spends 100 ms on every
        // request before it connects, and tests poll these paths.
        if (port <= 0)
            return {};

        juce::StreamingSocket socket;

        if (! socket.connect ("127.0.0.1", port, 2000))
            return {};

        juce::MemoryOutputStream request;
        // Content-Length counts UTF-8 bytes, not characters: a body of "{}" gives 2, while a
        // single "é" inside a string adds 2. HTTP/1.0 lets the end of the connection mark the end
        // of the reply.
        request << (jsonBody.isEmpty() ? "GET /" : "POST /") << path << " HTTP/1.0\r\n"
                << "Host: 127.0.0.1\r\nContent-Type: application/json\r\n"
                << "Content-Length: " << (int) jsonBody.getNumBytesAsUTF8() << "\r\n\r\n" << jsonBody;

        if (socket.write (request.getData(), (int) request.getDataSize()) != (int) request.getDataSize())
            return {};

        juce::MemoryOutputStream reply;
        // The 5 seconds cover the whole reply, not each read.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 5000.0;
        char buffer[16384];

        while (juce::Time::getMillisecondCounterHiRes() < deadline)
        {
            // The short wait brings the loop back to its deadline every 100 ms while the service
            // is silent.
            const auto ready = socket.waitUntilReady (true, 100);

            if (ready < 0)
                break;

            if (ready == 0)
                continue;

            const auto numRead = socket.read (buffer, (int) sizeof (buffer), false);

            // Readable with no bytes to read means that the other side has closed, which is the
            // normal end of a reply.
            if (numRead <= 0)
                break;

            reply.write (buffer, (size_t) numRead);
        }

        // The status line is dropped with the headers, so an error reply with a JSON body is
        // returned like any other.
        return juce::JSON::parse (reply.toString().fromFirstOccurrenceOf ("\r\n\r\n", false, false));
    }

    bool WebDouble::setBehaviour (const juce::String& path, const juce::String& mode, const juce::NamedValueSet& settings)
    {
        auto* behaviour = new juce::DynamicObject();
        // The var takes a reference to the new object and frees it on return, so there is no
        // delete.
        const juce::var holder (behaviour);
        behaviour->setProperty ("path", path);
        behaviour->setProperty ("mode", mode);

        // Settings are added last, so one named "path" or "mode" replaces the argument of that
        // name.
        for (const auto& setting : settings)
            behaviour->setProperty (setting.name, setting.value);

        return control ("_double/behaviour", juce::JSON::toString (holder, true)).getProperty ("ok", false);
    }

    bool WebDouble::reset()
    {
        // The "{}" is there to make control() send a POST.
        return control ("_double/reset", "{}").getProperty ("ok", false);
    }

    juce::Array<juce::var> WebDouble::getRequests()
    {
        const auto reply = control ("_double/requests");
        juce::Array<juce::var> requests;

        // The pointer outlives the temporary var because arrays in a var are reference-counted and
        // reply still holds this one. A failed call leaves the list empty, just like a service
        // that has received nothing.
        if (const auto* list = reply.getProperty ("requests", {}).getArray())
            requests = *list;

        return requests;
    }

    juce::Array<juce::var> WebDouble::getRequests (const juce::String& path)
    {
        auto requests = getRequests();
        // The match is exact, so path must be spelled as the service records it.
        requests.removeIf ([&] (const juce::var& r) { return r.getProperty ("path", {}).toString() != path; });
        return requests;
    }

    bool WebDouble::waitForRequests (int count, int timeoutMs, const juce::String& path, bool answered)
    {
        return waitUntil ([&]
        {
            auto requests = path.isEmpty() ? getRequests() : getRequests (path);

            // A request without a done_ms value, or with null there, has arrived but is not yet
            // answered.
            if (answered)
                requests.removeIf ([] (const juce::var& r) { return r.getProperty ("done_ms", {}).isVoid(); });

            // More requests than count also pass, and a count of 0 passes at once.
            return requests.size() >= count;
        }, timeoutMs);
    }

    juce::StringArray WebDouble::fieldsOf (const juce::var& request)
    {
        juce::StringArray fields;

        const auto list = request.getProperty ("fields", {});

        // Each field is itself a pair, so [["a","1"],["a","2"]] becomes "a=1", "a=2": order and
        // repeated names are kept. A request without fields gives an empty list.
        for (int i = 0; i < list.size(); ++i)
            fields.add (list[i][0].toString() + "=" + list[i][1].toString());

        return fields;
    }

    juce::MemoryBlock WebDouble::bytesOfPart (const juce::var& part)
    {
        juce::MemoryOutputStream bytes;
        juce::Base64::convertFromBase64 (bytes, part.getProperty ("base64", {}).toString());
        return bytes.getMemoryBlock();
    }

    juce::MemoryBlock WebDouble::getServedFile (const juce::String& path)
    {
        juce::MemoryOutputStream bytes;
        // A failed call gives an empty block, the same as an empty file.
        juce::Base64::convertFromBase64 (bytes, control ("_double/file/" + path).getProperty ("base64", {}).toString());
        return bytes.getMemoryBlock();
    }

    //==============================================================================
    void WebDoubleTest::SetUp()
    {
        tempRoot = createUniqueTempFolder ("tw-web-");
        AppFolders::setRootsForTesting (tempRoot.getChildFile ("share"), tempRoot.getChildFile ("config"));
        API_Adaptor::resetReportsSentForTesting();

        service = std::make_unique<WebDouble> (serviceContent);
        // A failed assertion leaves SetUp here, before the client's base URL is changed.
        // GoogleTest then skips the test body but still calls TearDown().
        ASSERT_TRUE (service->isRunning()) << service->getStartError();
        API_Adaptor::setServiceBaseUrl (service->getBaseUrl());
    }

    bool finishBackgroundRequests (int timeoutMs)
    {
        return pumpUntil ([] { return BackgroundRequest::getNumRunning() == 0; }, timeoutMs);
    }

    void WebDoubleTest::TearDown()
    {
        // A name or a picture still on its way belongs to this test, not to the next one.
        EXPECT_TRUE (finishBackgroundRequests());

        // Only changed once the wait is over, so the address does not switch under a request that
        // is still running.
        API_Adaptor::setServiceBaseUrl (API_Adaptor::defaultServiceBaseUrl);
        service.reset();
        AppFolders::setRootsForTesting ({}, {});
        tempRoot.deleteRecursively();
    }

    juce::URL WebDoubleTest::endpoint (const juce::String& path) const
    {
        // The base URL ends with a slash, so path is given without one in front.
        return juce::URL (API_Adaptor::getServiceBaseUrl() + path);
    }
}
