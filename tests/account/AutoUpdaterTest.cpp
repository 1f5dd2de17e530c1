/*
 * Tests the updater that asks the maker's site for a newer version on a background thread and
 * downloads an installer without running it. The plain tests cover the thread's life and the
 * product page addresses. The fixture points the process-wide site address at the web double and
 * fixes the module's date, so that whether an update counts as newer depends on the test's numbers
 * alone. Its tests start a check, wait for the thread and then for the download that outlives it,
 * and compare the double's recorded requests with the files in the "Updates" folder. The last test
 * opens the updates screen and hides it again.
 */
#include <gtest/gtest.h>
#include "account/AutoUpdater.h"
#include "account/AutoUpdaterUI.h"
#include "core/GlobalConstants.h"
#include "core/WebPageOpener.h"
#include "framework/MySharedData.h"
#include "support/LogCapture.h"
#include "support/MessagePump.h"
#include "support/WebViewTest.h"
#include "ui/Screen.h"
#include "ui/SettingsWindow.h"

using namespace tw::test;

TEST (AutoUpdater, IsANamedThreadThatNobodyStarts)
{
    AutoUpdater updater;
    EXPECT_EQ (updater.getThreadName(), "AutoUpdater Thread");
    EXPECT_EQ (updater.productName, "TW Compressor");
    EXPECT_FALSE (updater.isThreadRunning());
}

TEST (AutoUpdater, DeletingAStartedUpdaterStopsItWithoutKillingIt)
{
    // The capture must exist before the first updater, so that a message logged while one is being
    // stopped is caught.
    const tw::test::ScopedLogCapture log;

    // Deleting straight after the start can meet the thread at different points of its run, so one
    // round would prove little; twenty make it likelier to meet an awkward moment.
    for (int i = 0; i < 20; ++i)
    {
        auto updater = std::make_unique<AutoUpdater>();
        ASSERT_TRUE (updater->startThread());
        updater.reset(); // a forced kill would print an assertion and fail the test
    }

    EXPECT_FALSE (log.contains (tw::test::slowThreadLogText)) << "each stopped when asked, without waiting out its time";
}

TEST (AutoUpdater, OpensTheProductPageOnTheMakersSite)
{
    struct Case { const char* name; const char* page; };

    // Only a leading "TW " is dropped, then the spaces go and the rest is escaped: "TW Bass &
    // Drums" becomes "Bass & Drums", then "Bass&Drums", then "Bass%26Drums". The "TW" inside "Tube
    // TW Drive" stays.
    for (const auto& c : { Case { "TW Compressor", "Compressor" },
                           Case { "Tesselo Player", "TesseloPlayer" },
                           Case { "TW Bass & Drums", "Bass%26Drums" },
                           Case { "TW A/B Switch", "A%2FBSwitch" },
                           Case { "TWIN Delay", "TWINDelay" },      // no "TW " to drop
                           Case { "Tube TW Drive", "TubeTWDrive" } })
    {
        SCOPED_TRACE (c.name);

        juce::StringArray opened;
        // The recorder takes the place of the real launcher, so no browser starts; it returns true
        // to report the page as opened.
        const WebPageOpener::ScopedLauncher recording { [&] (const juce::String& url) { opened.add (url); return true; } };

        AutoUpdater::openProductPage (c.name);

        // Comparing the joined list rather than its first entry also fails when a second page was
        // opened.
        EXPECT_EQ (opened.joinIntoString ("\n"), juce::String (defaultMakerSiteUrl) + "/products/" + c.page);
    }
}

//==============================================================================
namespace
{
    /** The maker's site played by the double's "site" path; the plug-in module dated
        2026-01-01, before the update the site offers (2030-01-01) and after the old one it
        could offer (2010-01-01). */
    class AutoUpdaterSiteTest : public WebViewTest
    {
    protected:
        // Milliseconds, while the site's date below is in seconds: 1893456000 * 1000 =
        // 1893456000000 is larger than 1767225600000, so the site's update is the newer one unless
        // a test says otherwise.
        static constexpr juce::int64 moduleMs = 1767225600000;
        static constexpr juce::int64 siteUpdateSeconds = 1893456000;

        static constexpr const char* checkPath = "site";
        // The address as it is requested: the reply names the path with plain spaces, relative to
        // the site, and the updater has to escape them to %20.
        static constexpr const char* installerPath = "site/downloads/TW%20Compressor%208.29.exe";

        void SetUp() override
        {
            // The base comes first because the address set next is one on its web double.
            WebViewTest::SetUp();
            setMakerSiteUrl (addressOf (checkPath));
        }

        void TearDown() override
        {
            // The address is shared by the whole process. Left on the double it would reach later
            // tests, such as the one that expects product pages below the default address.
            setMakerSiteUrl (defaultMakerSiteUrl);
            WebViewTest::TearDown();
        }

        static juce::File updatesFolder()   { return AppFolders::get().updatesFolder; }

        /** Where the installer must land, spelt out rather than asked of the updater. */
        static juce::File installer()       { return updatesFolder().getChildFile ("TW_Compressor.exe"); }

        /** Every file in the "Updates" folder, hidden ones (a partial download) included. */
        static juce::StringArray filesInUpdates()
        {
            juce::StringArray names;

            for (const auto& f : updatesFolder().findChildFiles (juce::File::findFilesAndDirectories, true, "*", juce::File::FollowSymlinks::no))
                names.add (f.getRelativePathFrom (updatesFolder()));

            // The order in which a folder is listed is not fixed, so the names are sorted before
            // tests compare them as one string.
            names.sort (false);
            return names;
        }

        /** Starts one check and waits for it and for the download it may have started. The
            bound only keeps a broken build from hanging. */
        static void runCheck (AutoUpdater& updater)
        {
            // A failed ASSERT here returns from this helper only; the calling test goes on with
            // its own checks.
            ASSERT_TRUE (updater.startThread());
            ASSERT_TRUE (updater.waitForThreadToExit (60000));

            // The thread's end is not the end of the work: the download it started runs on by
            // itself, so its state is polled every 10 ms for up to a minute.
            for (int waited = 0; ! updater.isDownloadFinished() && waited < 60000; waited += 10)
                juce::Thread::sleep (10);

            // The loop also ends when its time is up, and this tells the two endings apart.
            ASSERT_TRUE (updater.isDownloadFinished());
        }

        /** A recorded request's name/value pairs of key ("query" or "headers"), "name=value". */
        static juce::StringArray pairsOf (const juce::var& request, const char* key)
        {
            juce::StringArray pairs;
            // A request without the key gives a void value of size 0, and so an empty list.
            const auto list = request.getProperty (key, {});

            for (int i = 0; i < list.size(); ++i)
                pairs.add (list[i][0].toString() + "=" + list[i][1].toString());

            return pairs;
        }

        static juce::String updateReply (juce::int64 dateSeconds, const juce::String& path)
        {
            // The path goes through the JSON writer so that line breaks and control characters are
            // escaped. The reply stays well-formed, and a refusal is then due to the path and not
            // to broken JSON.
            return "{\"update\": {\"date\": " + juce::String (dateSeconds) + ", \"path\": " + juce::JSON::toString (path) + "}}";
        }

        // Being a member, the fixed module time is in place before the test body starts and lasts
        // until the fixture is destroyed.
        const AutoUpdater::ScopedModuleTime module { [] { return moduleMs; } };
    };
}

TEST_F (AutoUpdaterSiteTest, ANewerUpdateIsDownloadedIntoTheUpdatesFolderAndNeverRun)
{
    AutoUpdater updater;
    runCheck (updater);

    const auto checks = service->getRequests (checkPath);
    ASSERT_EQ (checks.size(), 1);
    EXPECT_EQ (checks[0]["method"].toString(), "GET");
    // The whole query is compared, so an added, missing or reordered parameter fails.
    EXPECT_EQ (pairsOf (checks[0], "query").joinIntoString ("&"), "action=checkUpdate&product=TW Compressor&os=winPlug");

    // The product's own agent in place of a browser's, then the no-cache pair, in this order.
    const auto headers = pairsOf (checks[0], "headers");
    const auto agent = headers.indexOf ("User-Agent=TW Compressor/8.2.8", true);
    // Without this stop an index of -1 would make the next lines compare the headers at 0 and 1.
    ASSERT_GE (agent, 0) << headers.joinIntoString ("\n");
    EXPECT_EQ (headers[agent + 1], "Cache-Control=no-cache, no-store, must-revalidate");
    EXPECT_EQ (headers[agent + 2], "Pragma=no-cache");
    // Exactly one, so the product's agent replaces the default one instead of being sent next to
    // it.
    EXPECT_EQ (std::count_if (headers.begin(), headers.end(), [] (const juce::String& h) { return h.startsWithIgnoreCase ("User-Agent="); }), 1);

    const auto downloads = service->getRequests (installerPath);
    ASSERT_EQ (downloads.size(), 1);
    EXPECT_EQ (downloads[0]["method"].toString(), "GET");
    // One check and one installer: nothing else was asked of the service.
    EXPECT_EQ (service->getRequests().size(), 2);

    juce::MemoryBlock written;
    ASSERT_TRUE (installer().loadFileAsData (written));
    EXPECT_EQ (written, service->getServedFile (installerPath));
    EXPECT_EQ (updater.getInstallerFile(), installer());

    // The installer is a script that leaves "canary" beside itself when run.
    pumpFor (300);
    EXPECT_EQ (filesInUpdates().joinIntoString (", "), "TW_Compressor.exe");
}

TEST_F (AutoUpdaterSiteTest, NothingIsDownloadedUnlessTheSiteNamesANewerInstaller)
{
    const auto newer = siteUpdateSeconds;
    const juce::String path ("downloads/TW Compressor 8.29.exe");

    // Dropping the last brace reopens the reply so that 200 * 1024 = 204800 filler characters can
    // follow. It remains valid JSON naming a newer installer, which leaves its size as the only
    // reason to refuse it.
    juce::String huge = updateReply (newer, path).dropLastCharacters (1) + ", \"notes\": \"";
    huge << juce::String::repeatedString ("x", 200 * 1024) << "\"}";

    struct Case
    {
        const char* name;
        const char* mode;     // nullptr: the site's own answer
        juce::NamedValueSet settings;
        juce::int64 moduleTime = moduleMs;
    };

    // The two cases with the site's own answer mark the boundary: a module one millisecond younger
    // than the update and one of exactly the same time both get no download, so the update must be
    // strictly newer.
    const Case cases[] = {
        { "no update", "raw", { { "body", "{}" } } },
        { "an update that is no object", "raw", { { "body", "{\"update\": true}" } } },
        { "the update older than the module", nullptr, {}, siteUpdateSeconds * 1000 + 1 },
        { "the update of the module's own time", nullptr, {}, siteUpdateSeconds * 1000 },
        { "an update from 2010", "raw", { { "body", updateReply (1262304000, path) } } },
        { "a date that is no number", "raw", { { "body", "{\"update\": {\"date\": \"soon\", \"path\": \"downloads/x.exe\"}}" } } },
        { "an update without path", "raw", { { "body", "{\"update\": {\"date\": " + juce::String (newer) + "}}" } } },
        { "an empty path", "raw", { { "body", updateReply (newer, "") } } },
        { "a path with a line break", "raw", { { "body", updateReply (newer, "downloads/x.exe\r\nX-Injected: 1") } } },
        { "a path with a tab", "raw", { { "body", updateReply (newer, "downloads/x\t.exe") } } },
        { "a path with a C1 control", "raw", { { "body", updateReply (newer, juce::String::fromUTF8 ("downloads/x\xc2\x85.exe")) } } },
        { "malformed JSON", "malformed", {} },
        { "a reply far larger than any answer", "raw", { { "body", huge } } },
        { "an update in an error page", "status", { { "status", 500 }, { "body", updateReply (newer, path) } } },
        { "a dropped connection", "drop", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case expects exactly one request, so the double has to forget those of the case
        // before.
        ASSERT_TRUE (service->reset());

        if (c.mode != nullptr)
        {
            ASSERT_TRUE (service->setBehaviour (checkPath, c.mode, c.settings));
        }

        // Takes the place of the fixture's module time for this case. The value is captured by
        // copy, so the function does not depend on the case table.
        const AutoUpdater::ScopedModuleTime moduleTime { [t = c.moduleTime] { return t; } };

        {
            // The updater is gone before the counts are read, so it cannot send anything after
            // them.
            AutoUpdater updater;
            runCheck (updater);
        }

        EXPECT_EQ (service->getRequests (checkPath).size(), 1);
        EXPECT_EQ (service->getRequests().size(), 1) << "only the check went out";
        EXPECT_FALSE (installer().exists());
    }
}

TEST_F (AutoUpdaterSiteTest, AFailedInstallerDownloadLeavesTheOlderInstaller)
{
    struct Case { const char* name; const char* mode; juce::NamedValueSet settings; };

    // The two cuts differ in what gives them away: a reply with a length is shorter than it
    // promised, while a chunked one has no length and merely lacks its final chunk.
    const Case cases[] = {
        { "an error page", "status", { { "status", 500 }, { "body", "<html>Internal error</html>" } } },
        { "cut off", "file", { { "truncate_at", 10 } } },
        { "cut off, chunked", "file", { { "transfer", "chunked" }, { "truncate_at", 10 } } },
        { "no reply", "drop", {} },
    };

    ASSERT_TRUE (updatesFolder().createDirectory().wasOk());
    ASSERT_TRUE (installer().replaceWithText ("the installer of 8.28"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service->reset());
        ASSERT_TRUE (service->setBehaviour (installerPath, c.mode, c.settings));

        {
            AutoUpdater updater;
            runCheck (updater);
        }

        EXPECT_EQ (service->getRequests (installerPath).size(), 1);
        // The old text proves that the download did not write over the installer in place, and the
        // folder's list that no partial file stayed behind.
        EXPECT_EQ (installer().loadFileAsString(), "the installer of 8.28");
        EXPECT_EQ (filesInUpdates().joinIntoString (", "), "TW_Compressor.exe");
    }
}

TEST_F (AutoUpdaterSiteTest, DeletingTheUpdaterDuringASlowDownloadCancelsIt)
{
    const ScopedLogCapture log;
    // One byte a second keeps the download unfinished for as long as the test needs it.
    ASSERT_TRUE (service->setBehaviour (installerPath, "normal", { { "trickle_bytes", 1 }, { "trickle_ms", 1000 } }));

    auto updater = std::make_unique<AutoUpdater>();
    ASSERT_TRUE (updater->startThread());

    // The first byte has gone into the partial file.
    for (int waited = 0; filesInUpdates().isEmpty() && waited < 30000; waited += 10)
        juce::Thread::sleep (10);

    // The wait above also ends when its 30 seconds are up, so the partial file has to be confirmed
    // before its name is read.
    ASSERT_EQ (filesInUpdates().size(), 1);
    EXPECT_TRUE (filesInUpdates()[0].endsWith (".part")) << filesInUpdates()[0];
    EXPECT_FALSE (updater->isDownloadFinished());

    updater.reset();

    // The destructor has to remove the partial file itself: nothing is pumped or waited for
    // between the deletion and this check.
    EXPECT_TRUE (filesInUpdates().isEmpty()) << filesInUpdates().joinIntoString (", ");
    EXPECT_FALSE (log.contains (slowThreadLogText));
}

TEST_F (AutoUpdaterSiteTest, DeletingTheUpdaterDuringASlowCheckAbandonsIt)
{
    const ScopedLogCapture log;
    ASSERT_TRUE (service->setBehaviour (checkPath, "normal", { { "delay_ms", 60000 } }));

    auto updater = std::make_unique<AutoUpdater>();
    ASSERT_TRUE (updater->startThread());
    // The deletion must come while the check waits for its answer, so the test goes on only once
    // the request has reached the double, which holds the reply back for 60 seconds.
    ASSERT_TRUE (service->waitForRequests (1, 30000, checkPath));

    updater.reset();

    // Waiting out the check's time-out would have been reported as a slow thread.
    EXPECT_FALSE (log.contains (slowThreadLogText));
    EXPECT_TRUE (service->getRequests (installerPath).isEmpty());
    EXPECT_FALSE (installer().exists());
}

TEST_F (AutoUpdaterSiteTest, TheUpdatesScreenOpensInAWindowOfItsOwnAndGoesWhenItHides)
{
    // The window is not on the desktop itself: it is the content of a Screen, so the search goes
    // through the desktop's screens and tells the window by its title.
    const auto findWindow = []() -> SettingsWindow*
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* screen = dynamic_cast<Screen*> (desktop.getComponent (i)))
                if (auto* window = dynamic_cast<SettingsWindow*> (screen->getContent()))
                    if (window->getTitle() == "Thornwell Software Plugins")
                        return window;

        return nullptr;
    };

    // A window left open by an earlier test would be mistaken for the one opened next.
    ASSERT_EQ (findWindow(), nullptr);

    AutoUpdater::showUpdatesScreen (shared->userData);

    // Hiding the screen deletes the window, and the safe pointer turns null then instead of
    // dangling.
    const juce::Component::SafePointer<SettingsWindow> window (findWindow());
    ASSERT_NE (window, nullptr);
    EXPECT_EQ (window->getOwner(), nullptr);

    auto* screen = dynamic_cast<AutoUpdaterUI*> (window->getContent());
    ASSERT_NE (screen, nullptr);
    // Two ValueTree objects are equal only when they refer to the same underlying node, so a copy
    // with equal contents would fail here.
    EXPECT_EQ (screen->userData, shared->userData) << "the shared record itself, not a copy";

    screen->setVisible (false);

    // Checked without pumping messages: the window is deleted within the call that hides its
    // content.
    EXPECT_EQ (window, nullptr);
    EXPECT_TRUE (pumpUntil ([&] { return findWindow() == nullptr; }));
}
