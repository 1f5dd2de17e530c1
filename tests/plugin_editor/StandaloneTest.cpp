// The Standalone application as a user starts it, on the Xvfb desktop, with its data folders in a
// temporary folder: the web service it talks to is the one TW_SERVICE_URL names.
#ifdef TW_COMPRESSOR_STANDALONE_PATH

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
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
            // runs, and to say its process id (the shell's, which exec keeps); the paths go as
            // arguments, never inside the script.
            started = process.start (juce::StringArray { "/bin/sh", "-c", "echo $$ >\"$2\"; exec \"$0\" >\"$1\" 2>&1",
                                                         TW_COMPRESSOR_STANDALONE_PATH, output.getFullPathName(),
                                                         pidFile.getFullPathName() },
                                     0);
        }

        ~RunningStandalone()
        {
            if (started && process.isRunning())
                process.kill();
        }

        juce::String getOutput() const      { return output.loadFileAsString(); }

        /** The most memory the process has held in RAM so far (VmHWM), in bytes; -1 when unknown. */
        juce::int64 getPeakResidentBytes() const
        {
            const auto pid = pidFile.loadFileAsString().trim();

            if (pid.isEmpty())
                return -1;

            for (const auto& line : juce::StringArray::fromLines (juce::File ("/proc/" + pid + "/status").loadFileAsString()))
                if (line.startsWith ("VmHWM:"))
                    return line.fromFirstOccurrenceOf (":", false, false).trim().getLargeIntValue() * 1024;

            return -1;
        }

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
        juce::File output, pidFile { output.getSiblingFile ("standalone-pid.txt") };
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

// JUCE's Standalone application reads its own settings file (~/.config/TW Compressor.settings)
// with JUCE's recursive XML parser as it creates its window: a file nested thousands of levels
// deep crashed every start, a FIFO would hold it for ever and a huge file was read into memory
// several times over. Each is set aside unread, and the application starts with its defaults.
TEST_F (StandaloneTest, ASettingsFileThatCannotBeReadSafelyIsSetAsideAndTheApplicationStarts)
{
    tw::test::WebDouble service;
    ASSERT_TRUE (service.isRunning()) << service.getStartError();

    const auto settings = home.getChildFile (".config/TW Compressor.settings");
    ASSERT_TRUE (settings.getParentDirectory().createDirectory().wasOk());

    const auto nested = [] (int levels)
    {
        return "<PROPERTIES>" + juce::String::repeatedString ("<a>", levels)
                 + juce::String::repeatedString ("</a>", levels) + "</PROPERTIES>";
    };

    // A file of 200 MB: a valid start, then a hole, so that it costs no disk space. Only its
    // size decides, before a byte is read; JUCE read it whole.
    constexpr juce::int64 hugeSize = (juce::int64) 200 << 20;
    const auto writeHuge = [&]
    {
        return settings.replaceWithText ("<?xml version=\"1.0\"?>\n<PROPERTIES>\n<VALUE name=\"a\" val=\"")
                 && ::truncate (settings.getFullPathName().toRawUTF8(), (off_t) hugeSize) == 0;
    };

    struct Case
    {
        const char* name;
        std::function<bool()> write;
    };

    const Case cases[] =
    {
        { "nested 30000 levels",  [&] { return settings.replaceWithText (nested (30000)); } },
        { "nested 100000 levels", [&] { return settings.replaceWithText (nested (100000)); } },
        { "200 MB",               writeHuge },
        { "a FIFO",               [&] { return ::mkfifo (settings.getFullPathName().toRawUTF8(), 0600) == 0; } },
    };

    // The peak of a start on a settings file the application wrote itself.
    juce::int64 usualPeak = 0;

    {
        RunningStandalone standalone (home, sharedRoot, userRoot, service.getBaseUrl());
        ASSERT_TRUE (standalone.started);
        ASSERT_TRUE (service.waitForRequests (1, startTimeoutMs, "usage/start_session/")) << standalone.getOutput();
        usualPeak = standalone.getPeakResidentBytes();
        ASSERT_GT (usualPeak, 0);
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        for (const auto& file : home.getChildFile (".config").findChildFiles (juce::File::findFiles, false))
            ASSERT_TRUE (file.deleteFile());

        ASSERT_TRUE (c.write());
        const auto size = settings.getSize();
        ASSERT_TRUE (service.reset());

        const auto startedAt = juce::Time::getMillisecondCounterHiRes();
        RunningStandalone standalone (home, sharedRoot, userRoot, service.getBaseUrl());
        ASSERT_TRUE (standalone.started);

        // Ready: the editor opened (its first opening starts the usage session).
        ASSERT_TRUE (service.waitForRequests (1, startTimeoutMs, "usage/start_session/")) << standalone.getOutput();
        const auto peak = standalone.getPeakResidentBytes();
        std::cout << "[ " << c.name << " ] ready after " << juce::roundToInt (juce::Time::getMillisecondCounterHiRes() - startedAt)
                  << " ms, peak " << (peak >> 20) << " MB (usual start " << (usualPeak >> 20) << " MB)" << std::endl;

        // Set aside beside it, whole.
        const auto aside = settings.getParentDirectory().findChildFiles (juce::File::findFiles, false,
                                                                         "TW Compressor.settings.damaged-*");
        ASSERT_EQ (aside.size(), 1);
        EXPECT_EQ (aside[0].getSize(), size);
        EXPECT_EQ (standalone.countLinesWith ("The settings file " + settings.getFullPathName() + " could not be read"), 1)
            << standalone.getOutput();

        // Never read into memory: the peak is that of a usual start, and well below the file.
        EXPECT_LT (peak, usualPeak + (32 << 20));
       #if ! defined (__SANITIZE_ADDRESS__) && ! defined (__SANITIZE_THREAD__)
        EXPECT_LT (peak, (juce::int64) 200 << 20);
       #endif

        EXPECT_TRUE (standalone.process.isRunning());
    }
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
