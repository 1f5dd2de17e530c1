#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace tw::test
{
    /**
        The local double of the maker's web service (tools/web_double/web_double.py), run as a
        child process on 127.0.0.1 on a port the system picks. Started by the constructor and
        always stopped by the destructor; the double also exits by itself when this process goes
        away. Tests tell it how to answer and read back what it received.
    */
    class WebDouble
    {
    public:
        /** What it serves: the tests' fixtures, or the demo store of scripts/demo-store. */
        enum class Content { tests, demoStore };

        explicit WebDouble (Content content = Content::tests);
        ~WebDouble();

        /** Empty when the double runs, else why it does not. */
        const juce::String& getStartError() const noexcept   { return startError; }
        bool isRunning() const noexcept                     { return startError.isEmpty(); }

        /** "http://127.0.0.1:<port>/": the service base URL that leads to the double. */
        juce::String getBaseUrl() const;
        int getPort() const noexcept                        { return port; }

        /** Stops it now (for tests of a service that has gone away). */
        void stop();

        /** How to answer path ("*" for every path); see the modes in web_double.py. */
        bool setBehaviour (const juce::String& path, const juce::String& mode,
                           const juce::NamedValueSet& settings = {});

        /** Forgets the recorded requests and the behaviours. */
        bool reset();

        /** The recorded requests, in the order they arrived (see web_double.py for the fields). */
        juce::Array<juce::var> getRequests();

        /** The recorded requests of one path. */
        juce::Array<juce::var> getRequests (const juce::String& path);

        /** One way for a path to fail, for tables of failure cases: the behaviour's mode and
            settings, and a part of the message that the client should report. */
        struct FailureCase
        {
            const char* name;
            const char* mode;
            juce::NamedValueSet settings;
            const char* messagePart;
        };

        /** Waits until at least count requests of path (every path when empty) have arrived,
            or fully answered when answered is true. */
        bool waitForRequests (int count, int timeoutMs, const juce::String& path = {}, bool answered = false);

        /** Form fields of a recorded request as name/value pairs in order. */
        static juce::StringArray fieldsOf (const juce::var& request);

        /** The exact bytes of one recorded multipart part. */
        static juce::MemoryBlock bytesOfPart (const juce::var& part);

        /** The bytes the double serves as the file at path (a path of its files table). */
        juce::MemoryBlock getServedFile (const juce::String& path);

    private:
        juce::var control (const juce::String& path, const juce::String& jsonBody = {});

        juce::ChildProcess process;
        juce::TemporaryFile portFile;
        int port = 0;
        juce::String startError;
    };

    /**
        A fixture that starts a fresh double for each test and points the web client's service
        base URL at it, with fresh data folders below tempRoot (an adaptor looks for a crash log
        there, and downloads land there) and the process's once-only reports not yet sent.
        Afterwards the base URL and the data folders return to their defaults and the double is
        stopped.
    */
    /** Waits, running the message loop, until every request sent from a BackgroundRequest (a
        name, a picture, a login) has ended and told its outcome. Message thread. */
    bool finishBackgroundRequests (int timeoutMs = 30000);

    class WebDoubleTest : public ::testing::Test
    {
    protected:
        void SetUp() override;
        void TearDown() override;

        /** A URL of the double: the service base URL followed by the endpoint path. */
        juce::URL endpoint (const juce::String& path) const;

        std::unique_ptr<WebDouble> service;
        juce::File tempRoot;

        /** What the double started by SetUp serves. */
        WebDouble::Content serviceContent = WebDouble::Content::tests;
    };
}
