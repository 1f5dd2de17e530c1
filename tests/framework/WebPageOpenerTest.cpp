#include <gtest/gtest.h>
#include "core/WebPageOpener.h"
#include "support/OpenerDoubles.h"
#include "support/TempDataRoots.h"

using namespace tw::test;

TEST (WebPageOpenerTest, OnlyWebPagesWithAHostAreOpened)
{
    // One table serves both outcomes: opened is the answer expected from isWebPage and openUrl
    // alike, and it also decides whether the launcher must have been called.
    struct Case { const char* url; bool opened; };

    for (const auto& c : { Case { "http://example.test/", true },
                           Case { "HTTPS://Example.test/Page", true },
                           Case { "HtTp://example.test", true },
                           Case { "https://example.test:8443/a/b?x=1&y=2#part", true },
                           Case { "https://reader@example.test/", true },
                           Case { "https://example.test/a page with spaces", true },
                           Case { "https://x/$(touch canary)", true },
                           Case { "file:///etc/passwd", false },
                           Case { "javascript:alert(1)", false },
                           Case { "mailto:someone@example.test", false },
                           Case { "ftp://example.test/pack.zip", false },
                           Case { "www.example.test/news", false },
                           Case { "//example.test/news", false },
                           Case { "https://", false },
                           Case { "https:///news", false },
                           Case { "https://:8080/news", false },
                           Case { "https://reader@/news", false },
                           Case { "https://exa mple.test/", false },
                           Case { " https://example.test/", false },
                           Case { "https://example.test/\nrm -rf ~", false },
                           Case { "https://example.test/\r", false },
                           Case { "https://example.test/\tx", false },
                           Case { "https://example.test/\x1b[2J", false },
                           Case { "https://example.test/\xc2\x85", false },     // NEL, a C1 control
                           Case { "", false } })
    {
        // The table holds raw UTF-8 bytes, so they are decoded first: \xc2\x85 has to arrive as
        // the single character U+0085, not as two characters.
        const auto url = juce::String::fromUTF8 (c.url);
        SCOPED_TRACE (url.quoted());

        // A new launcher for each case starts with an empty list, so the counts below belong to
        // this link alone.
        RecordingLauncher launcher;
        EXPECT_EQ (WebPageOpener::isWebPage (url), c.opened);
        EXPECT_EQ (WebPageOpener::openUrl (url), c.opened);
        EXPECT_EQ (launcher.opened.joinIntoString ("\n"), c.opened ? url : juce::String());
        // The joined text can't tell no call from one call with an empty string. For the "" case
        // both would join to "", and only this count shows that nothing was launched.
        EXPECT_EQ (launcher.opened.size(), c.opened ? 1 : 0);
    }
}

TEST (WebPageOpenerTest, ALauncherThatFailsMakesTheOpeningFail)
{
    // The link used here is a plain https page with a host, so a false result can only come from
    // the launcher's own answer being passed on.
    WebPageOpener::ScopedLauncher failing { [] (const juce::String&) { return false; } };
    EXPECT_FALSE (WebPageOpener::openUrl ("https://example.test/"));
}

TEST (WebPageOpenerTest, OnlyExistingFoldersOfTheProductAreOpened)
{
    const auto root = createUniqueTempFolder ("tw-opener-folders-");
    const auto product = root.getChildFile ("Product");
    const auto updates = product.getChildFile ("Updates");
    const auto nested = updates.getChildFile ("Older");
    const auto file = product.getChildFile ("notes.txt");
    const auto outside = root.getChildFile ("Elsewhere");
    // The full path of this folder begins with the full path of "Product", so comparing the two as
    // plain text would wrongly count it as lying inside.
    const auto lookalike = root.getChildFile ("Product Extra");

    ASSERT_TRUE (nested.createDirectory().wasOk());
    ASSERT_TRUE (outside.createDirectory().wasOk());
    ASSERT_TRUE (lookalike.createDirectory().wasOk());
    ASSERT_TRUE (file.replaceWithText ("notes"));

    // The folder to open and the folder that limits it vary separately, so the last row can pair
    // an existing folder with an empty File() as the limit and expect a refusal.
    struct Case { const char* name; juce::File folder; juce::File productFolder; bool opened; };

    for (const auto& c : { Case { "the product's folder", product, product, true },
                           Case { "a folder in it", updates, product, true },
                           Case { "a folder deeper in it", nested, product, true },
                           Case { "a file in it", file, product, false },
                           Case { "a missing folder in it", product.getChildFile ("Missing"), product, false },
                           Case { "a folder beside it", outside, product, false },
                           Case { "a folder whose name starts like it", lookalike, product, false },
                           Case { "its parent", root, product, false },
                           Case { "no product folder", updates, juce::File(), false } })
    {
        SCOPED_TRACE (c.name);

        RecordingLauncher launcher;
        EXPECT_EQ (WebPageOpener::openFolder (c.folder, c.productFolder), c.opened);
        EXPECT_EQ (launcher.opened.joinIntoString ("\n"), c.opened ? c.folder.getFullPathName() : juce::String());
        EXPECT_EQ (launcher.opened.size(), c.opened ? 1 : 0);
    }

    root.deleteRecursively();
}

//==============================================================================
// The opener the product starts, with a stand-in "xdg-open" first on PATH.
class SystemOpenerTest : public ::testing::Test
{
protected:
    StandInOpener opener;
    // This refers to a folder owned by opener, so opener has to stay declared above it: members
    // are initialised in the order of declaration.
    const juce::File& folder = opener.getFolder();
};

TEST_F (SystemOpenerTest, ALinkReachesTheOpenerAsOneUnchangedArgumentAndNoShell)
{
    const auto canary = folder.getChildFile ("canary");
    const auto otherCanary = folder.getChildFile ("other canary");

    // A shell that saw the first two links would run touch and leave a canary file. The elements
    // of the list must share one type, hence the explicit juce::String around the last one.
    for (const auto& link : { "https://x/$(touch " + canary.getFullPathName() + ")",
                              "https://x/`touch '" + otherCanary.getFullPathName() + "'`;touch${IFS}canary",
                              juce::String ("https://example.test/news?a=1&b=\"2\"#'top'") })
    {
        SCOPED_TRACE (link);

        // Without this, the run left by the previous link would satisfy the wait for one run
        // below.
        opener.clearRuns();

        ASSERT_TRUE (WebPageOpener::openUrl (link));

        const auto runs = opener.waitForRuns (1);
        ASSERT_EQ (runs.size(), 1u);
        // Arguments are joined by line breaks, so a link split at its space would differ here from
        // the original text.
        EXPECT_EQ (runs[0].joinIntoString ("\n"), link);
        EXPECT_EQ (runs[0].size(), 1) << "one argument, however many words";
    }

    EXPECT_FALSE (canary.exists());
    EXPECT_FALSE (otherCanary.exists());
    // The ${IFS} link names its canary without a folder, so a shell started from here would create
    // it in the working directory.
    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("canary").exists());
}

TEST_F (SystemOpenerTest, RefusedLinksStartNothing)
{
    for (const auto* link : { "file:///etc/passwd", "javascript:alert(1)", "www.example.test/news" })
        EXPECT_FALSE (WebPageOpener::openUrl (link)) << link;

    // A link that is opened afterwards is the only run.
    ASSERT_TRUE (WebPageOpener::openUrl ("https://example.test/"));
    // That nothing happened can't be waited for, so the accepted link serves as a marker: a run
    // started by a refused link would raise the count above one or show the wrong address.
    const auto runs = opener.waitForRuns (1);
    ASSERT_EQ (runs.size(), 1u);
    EXPECT_EQ (runs[0].joinIntoString ("\n"), "https://example.test/");
}

TEST_F (SystemOpenerTest, AnOpenerThatHasEndedLeavesNoChildBehind)
{
    // Several openings: each opener belongs to init from its start, so none ever waits here as a
    // zombie for the next opening (or for ever, after the last one).
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (WebPageOpener::openUrl ("https://example.test/" + juce::String (i)));

    ASSERT_EQ (opener.waitForRuns (3).size(), 3u);

    // An opener may have recorded its run and still be about to exit, so the list of children is
    // polled for up to 100 times 20 ms, two seconds in all.
    for (auto attempt = 0; attempt < 100 && childProcesses().size() > 0; ++attempt)
        juce::Thread::sleep (20);

    EXPECT_EQ (childProcesses().joinIntoString (", "), "") << "a child of the product is left over";
}

TEST_F (SystemOpenerTest, AnOpenerThatCannotStartIsReported)
{
    const ScopedEnvironment noOpener { { "PATH", folder.getChildFile ("empty").getFullPathName() } };
    EXPECT_FALSE (WebPageOpener::openUrl ("https://example.test/"));
    // No polling here: the failed start must have cleaned up its child by the time openUrl
    // returns.
    EXPECT_EQ (childProcesses().joinIntoString (", "), "");
}
