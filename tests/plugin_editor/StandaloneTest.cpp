// The Standalone application as a user starts it, on the Xvfb desktop, with its data folders in a
// temporary folder: the web service it talks to is the one TW_SERVICE_URL names.
#ifdef TW_COMPRESSOR_STANDALONE_PATH

#include <gtest/gtest.h>
#include "framework/MySharedData.h"
#include "support/MessagePump.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDataRoots.h"
#include "support/WebDouble.h"
#include "web/API_Adaptor.h"

namespace
{
    /** The Standalone, started with the environment given and everything it prints going to a
        file; killed when the object goes (the test looks only at what it said and sent). */
    class RunningStandalone
    {
    public:
        RunningStandalone (const juce::File& home, const juce::File& sharedRoot, const juce::File& userRoot,
                           const juce::String& serviceUrl)
            : output (home.getChildFile ("standalone-output.txt"))
        {
            const tw::test::ScopedEnvironment environment ({ { "HOME", home.getFullPathName() },
                                                             { "XDG_DATA_HOME", sharedRoot.getFullPathName() },
                                                             { "XDG_CONFIG_HOME", userRoot.getFullPathName() },
                                                             { API_Adaptor::serviceUrlVariable, serviceUrl } });

            // Through the shell only to send its output to the file, which can be read while it
            // runs; the paths go as arguments, never inside the script.
            started = process.start (juce::StringArray { "/bin/sh", "-c", "exec \"$0\" >\"$1\" 2>&1",
                                                         TW_COMPRESSOR_STANDALONE_PATH, output.getFullPathName() },
                                     0);
        }

        ~RunningStandalone()
        {
            if (started && process.isRunning())
                process.kill();
        }

        juce::String getOutput() const      { return output.loadFileAsString(); }

        /** The lines of its output that hold text. */
        int countLinesWith (const juce::String& text) const
        {
            int count = 0;

            for (const auto& line : juce::StringArray::fromLines (getOutput()))
                if (line.contains (text))
                    ++count;

            return count;
        }

        bool started = false;
        juce::ChildProcess process;

    private:
        juce::File output;
    };

    class StandaloneTest : public tw::test::TempDataRootsTest
    {
    protected:
        void SetUp() override
        {
            TempDataRootsTest::SetUp();
            home = tempRoot.getChildFile ("home");
            ASSERT_TRUE (home.createDirectory().wasOk());

            // Somebody is logged in: the plug-in asks for the user's record as it starts.
            auto shared = MySharedData::getInstance();
            shared->userData.setProperty ("email", "ada@example.test", nullptr);
            ASSERT_TRUE (shared->saveUserData());
        }

        juce::File home;

        static constexpr int startTimeoutMs = 60000;
    };
}

TEST_F (StandaloneTest, WithTheServiceUrlSetTheApplicationsRequestsReachThatService)
{
    tw::test::WebDouble service;
    ASSERT_TRUE (service.isRunning()) << service.getStartError();

    RunningStandalone standalone (home, sharedRoot, userRoot, service.getBaseUrl());
    ASSERT_TRUE (standalone.started);

    const juce::String userInfo ("registration/get_user_info/");
    ASSERT_TRUE (service.waitForRequests (1, startTimeoutMs, userInfo)) << standalone.getOutput();
    EXPECT_EQ (tw::test::WebDouble::fieldsOf (service.getRequests (userInfo)[0]),
               juce::StringArray ("user_email=ada@example.test"));

    // The editor opens with the application, and its first opening starts the usage session.
    EXPECT_TRUE (service.waitForRequests (1, startTimeoutMs, "usage/start_session/")) << standalone.getOutput();

    EXPECT_EQ (standalone.countLinesWith ("TW_SERVICE_URL: the web service is at " + service.getBaseUrl()), 1)
        << standalone.getOutput();
}

TEST_F (StandaloneTest, AServiceUrlThatIsNoWebAddressIsRefusedOnceInTheLog)
{
    for (const auto* refused : { "file:///tmp/tw-service/", "ftp://127.0.0.1:21/" })
    {
        SCOPED_TRACE (refused);
        RunningStandalone standalone (home, sharedRoot, userRoot, refused);
        ASSERT_TRUE (standalone.started);

        const auto line = juce::String ("TW_SERVICE_URL \"") + refused + "\" is not an http or https address";
        EXPECT_TRUE (tw::test::pumpUntil ([&] { return standalone.countLinesWith (line) > 0; }, startTimeoutMs))
            << standalone.getOutput();

        EXPECT_EQ (standalone.countLinesWith ("TW_SERVICE_URL"), 1) << standalone.getOutput();
        EXPECT_EQ (standalone.countLinesWith ("the web service stays at " + juce::String (API_Adaptor::defaultServiceBaseUrl)), 1);
        EXPECT_TRUE (standalone.process.isRunning());
    }
}

#endif
