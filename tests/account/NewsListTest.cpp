#include <gtest/gtest.h>
#include "account/NewsList.h"
#include "browser/LibraryManager.h"
#include "core/GlobalConstants.h"
#include "core/WebPageOpener.h"
#include "framework/MySharedData.h"
#include "support/MessagePump.h"
#include "support/MessagesShown.h"
#include "support/Rendering.h"
#include "support/TestProcessor.h"
#include "support/WebViewTest.h"
#include "ui/MonitorAreas.h"

using namespace tw::test;

namespace
{
    constexpr const char* newsPath = "marketing/get_news/";
    constexpr int entriesServed = 12;   // the double's news feed

    juce::StringArray headlinesOf (const NewsList& list)
    {
        juce::StringArray headlines;

        for (auto* item : list.items)
            headlines.add (item->item["headline"].toString());

        return headlines;
    }

    /** The last row of area holding text ink: a pixel that differs clearly from the row's
        background, read left of area (between the picture and the text). -1 when none does. */
    int lastRowWithInk (const juce::Image& image, juce::Rectangle<int> area)
    {
        int last = -1;

        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            const auto background = image.getPixelAt (area.getX() - 6, y);

            for (int x = area.getX(); x < area.getRight(); ++x)
                if (! isNear (image.getPixelAt (x, y), background, 60))
                {
                    last = y;
                    break;
                }
        }

        return last;
    }
}

class NewsListTest : public WebViewTest
{
protected:
    void TearDown() override
    {
        news.reset();
        pumpFor (50);
        WebViewTest::TearDown();
    }

    /** A news page as the account window makes it: built, then given its bounds. */
    NewsList& openNews (int width = 380, int height = 300)
    {
        news = std::make_unique<NewsList>();
        news->setBounds (0, 0, width, height);
        return *news;
    }

    bool waitForItems (int count = entriesServed)
    {
        return pumpUntil ([&] { return news->items.size() == count; }, 15000);
    }

    NewsList::NewsItem& itemNamed (const juce::String& headline)
    {
        for (auto* item : news->items)
            if (item->item["headline"].toString() == headline)
                return *item;

        ADD_FAILURE() << "no item " << headline;
        return *news->items.getFirst();
    }

    /** Clicks the item's button, after a paint has decided whether it shows. */
    void click (NewsList::NewsItem& item)
    {
        renderComponent (*news);
        ASSERT_TRUE (item.actionButton.isVisible());
        item.actionButton.triggerClick();
        pumpFor (100);
    }

    std::unique_ptr<NewsList> news;

    // Messages are logged rather than shown, where MessagesShown reads them.
    MonitorAreas::ScopedDisplays noDisplay { std::initializer_list<MonitorAreas::Display>() };
};

//==============================================================================
TEST_F (NewsListTest, AsksOnceForTheNewsOfItsPlatformAndShowsEveryEntryInOrder)
{
    openNews();
    ASSERT_TRUE (waitForItems());

    const auto requests = service->getRequests (newsPath);
    ASSERT_EQ (requests.size(), 1);
    EXPECT_EQ (WebDouble::fieldsOf (requests[0]).joinIntoString ("&"), "OS=Windows");

    EXPECT_EQ (headlinesOf (*news).joinIntoString (" | "),
               "Night Drums is out | Studio notes | Release notes | Capital archive | Empty action | "
               "Command substitution | Backticks | Local file | Script | No scheme | A local archive | A long story");
    EXPECT_EQ (news->getNumChildComponents(), entriesServed);

    // The picture of an entry comes from the service.
    auto& drums = itemNamed ("Night Drums is out");
    EXPECT_EQ (drums.picture.getImageSource(), addressOf ("media/images/night_drums.png"));
    EXPECT_TRUE (pumpUntil ([&] { return drums.picture.getImage().getWidth() == 4; }, 10000));
    EXPECT_TRUE (itemNamed ("Release notes").picture.getImageSource().isEmpty());

    // A further change message while the reply is cached builds the same items again, and
    // asks nothing.
    news->adaptor.sendSynchronousChangeMessage();
    EXPECT_EQ (news->items.size(), entriesServed);
    EXPECT_EQ (news->getNumChildComponents(), entriesServed);
    EXPECT_EQ (headlinesOf (*news)[0], "Night Drums is out");
    pumpFor (300);
    EXPECT_EQ (service->getRequests (newsPath).size(), 1);
}

TEST_F (NewsListTest, ItemsFollowTheWidthAndTheListGrowsToHoldThemButNeverShrinks)
{
    openNews (380, 300);
    ASSERT_TRUE (waitForItems());

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (news->items[i]->getBounds(), juce::Rectangle<int> (2, 2 + 152 * i, 366, 150)) << "item " << i;

    // Twelve items, the last at 1674: the list ends 4 pixels below it.
    EXPECT_EQ (news->items.getLast()->getBottom(), 1824);
    EXPECT_EQ (news->getHeight(), 1828);
    EXPECT_EQ (news->getWidth(), 380);

    // A width whose pitch (152.4) is no whole number: each top is rounded down on its own.
    news->setSize (381, 1828);
    const int tops[] = { 2, 154, 306, 459, 611, 764 };

    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (news->items[i]->getBounds(), juce::Rectangle<int> (2, tops[i], 367, 150)) << "item " << i;

    // Taller than its items: it keeps the height it was given.
    news->setSize (380, 2500);
    EXPECT_EQ (news->getHeight(), 2500);

    // Inside an item: the picture square on the left, the button in the bottom right corner.
    auto& first = *news->items.getFirst();
    EXPECT_EQ (first.picture.getBounds(), juce::Rectangle<int> (8, 8, 134, 134));
    EXPECT_EQ (first.actionButton.getBounds(), juce::Rectangle<int> (256, 120, 100, 25));
}

TEST_F (NewsListTest, RepliesForOtherAddressesLeaveTheListEmpty)
{
    // The news reply comes late; meanwhile others reach the list's client.
    juce::NamedValueSet late;
    late.set ("delay_ms", 1500);
    ASSERT_TRUE (service->setBehaviour (newsPath, "normal", late));

    openNews();
    const auto newsReply = juce::String (R"([{ "headline": "Not this one" }])");

    for (const auto& address : { addressOf ("presets/list_packs/"),
                                 addressOf ("marketing/get_news/old/"),
                                 addressOf ("marketing/"),
                                 juce::String ("http://elsewhere.test/marketing/get_news/") })
    {
        SCOPED_TRACE (address);
        news->adaptor.handleResponse (juce::URL (address), newsReply);
        news->adaptor.sendSynchronousChangeMessage();

        EXPECT_TRUE (news->items.isEmpty());
        EXPECT_EQ (news->getNumChildComponents(), 0);
    }

    // Its own reply still arrives and is shown.
    EXPECT_TRUE (waitForItems());
}

TEST_F (NewsListTest, AFailedReplyOrOneWithoutEntriesEmptiesTheList)
{
    openNews();
    ASSERT_TRUE (waitForItems());

    for (const auto* text : { "[]", "{}", "not json" })
    {
        SCOPED_TRACE (text);
        news->adaptor.handleResponse (NewsList::getNewsRequest(), juce::String (text));
        news->adaptor.sendSynchronousChangeMessage();
        EXPECT_TRUE (news->items.isEmpty());
        EXPECT_EQ (news->getNumChildComponents(), 0);
    }
}

TEST_F (NewsListTest, ExpiredRepliesAreDroppedOnlyOnceMoreThanNineAreCached)
{
    // Built while no service is known, so nothing is asked and the clock can be set first.
    API_Adaptor::setServiceBaseUrl ({});
    openNews();
    API_Adaptor::setServiceBaseUrl (service->getBaseUrl());

    juce::uint32 now = 1000;
    news->adaptor.setClock ([&] { return now; });

    news->adaptor.handleResponse (NewsList::getNewsRequest(), juce::String (R"([{ "headline": "A" }, { "headline": "B" }])"));

    for (int i = 1; i <= 8; ++i)
        news->adaptor.handleResponse (endpoint ("other/" + juce::String (i) + "/"), juce::String ("{}"));

    // Nine cached, all expired: they stay, and the news is built from its reply.
    now += API_Adaptor::replyLifetimeMs + 1000;
    news->adaptor.sendSynchronousChangeMessage();
    EXPECT_EQ (news->adaptor.responses.size(), 9);
    EXPECT_EQ (headlinesOf (*news).joinIntoString (" "), "A B");

    // A tenth: the expired ones go before the cache is read, and the list keeps what it shows.
    news->adaptor.handleResponse (endpoint ("other/9/"), juce::String ("{}"));
    news->adaptor.sendSynchronousChangeMessage();
    EXPECT_EQ (news->adaptor.responses.size(), 1);
    EXPECT_EQ (headlinesOf (*news).joinIntoString (" "), "A B");
}

//==============================================================================
TEST_F (NewsListTest, AButtonShowsOnlyWhenTheEntryHasAnAction)
{
    openNews();
    ASSERT_TRUE (waitForItems());

    // Before the first paint no button shows.
    for (auto* item : news->items)
        EXPECT_FALSE (item->actionButton.isVisible());

    renderComponent (*news);

    struct Case { const char* headline; const char* button; };

    for (const auto& c : { Case { "Night Drums is out", "Get it" },
                           Case { "Release notes", "Read more" },
                           Case { "Studio notes", nullptr },          // no "action"
                           Case { "Empty action", nullptr },          // "" though a link is set
                           Case { "A long story", nullptr } })
    {
        SCOPED_TRACE (c.headline);
        auto& item = itemNamed (c.headline);
        EXPECT_EQ (item.actionButton.isVisible(), c.button != nullptr);

        if (c.button != nullptr)
            EXPECT_EQ (item.actionButton.getButtonText(), c.button);
    }

    // Decided at every paint: an entry that loses its action loses its button.
    auto& notes = itemNamed ("Release notes");
    notes.item.removeProperty ("action", nullptr);
    renderComponent (*news);
    EXPECT_FALSE (notes.actionButton.isVisible());
}

TEST_F (NewsListTest, ABodyIsCutToFiveLines)
{
    openNews();
    ASSERT_TRUE (waitForItems());

    // An item of the list's size: its body is the box (158, 54, 192, 92), 12.5-pixel lines.
    const juce::Rectangle<int> bodyBox (158, 54, 192, 92);
    const auto lineHeight = 12.5f;

    juce::String manyLines;

    for (int i = 1; i <= 12; ++i)
        manyLines << "Line " << i << "\n";

    // Fewer than five lines of text only where the body is short; a body of many lines of its
    // own is fitted like any other, never drawn line by line past the item's fifth.
    struct Case { const char* name; juce::String body; int fewestLines, mostLines; };

    for (const auto& c : { Case { "the service's long body", itemNamed ("A long story").item["body"].toString(), 5, 5 },
                           Case { "twelve lines of their own", manyLines, 1, 5 },
                           Case { "a short body", "Short.", 1, 1 } })
    {
        SCOPED_TRACE (c.name);

        NewsList::NewsItem item (juce::ValueTree ("item", { { "headline", "Story" }, { "body", c.body } }));
        item.setSize (366, 150);
        const auto image = renderComponent (item);

        const auto last = lastRowWithInk (image, bodyBox);
        ASSERT_GE (last, bodyBox.getY());
        const auto linesDrawn = (float) (last + 1 - bodyBox.getY()) / lineHeight;
        EXPECT_GT (linesDrawn, (float) c.fewestLines - 1.0f) << "the last row of ink is " << last;
        EXPECT_LE (linesDrawn, (float) c.mostLines + 0.2f) << "the last row of ink is " << last;
    }
}

//==============================================================================
// The pack lands in the preset folders (the service's archive holds the layout below the user
// data folder) and its presets are in the processor's list, and its "presets" tree that the
// browser searches, without a restart.
TEST_F (NewsListTest, AZipLinkOfTheServiceIsDownloadedAndInstalledThroughTheLibrary)
{
    openNews();
    ASSERT_TRUE (waitForItems());

    auto* library = shared->getLibraryManager();
    ASSERT_NE (library, nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return library->hasLoaded() && ! library->isScanning(); }, 30000));

    TestProcessor processor ("Compressor");
    EXPECT_FALSE (processor.getPresetNames().contains ("Gentle Glue"));

    MessagesShown messages;
    juce::StringArray opened;
    WebPageOpener::ScopedLauncher recording { [&] (const juce::String& url) { opened.add (url); return true; } };

    click (itemNamed ("Night Drums is out"));
    ASSERT_TRUE (pumpUntil ([&] { return messages.get().size() >= 1; }, 20000));

    EXPECT_EQ (messages.get().joinIntoString ("\n"), "New Presets Installed");
    EXPECT_EQ (service->getRequests ("packs/night_drums.zip").size(), 1);
    EXPECT_TRUE (AppFolders::get().presetsFolder.getChildFile ("Compressor/Night Drums/Gentle Glue.fx").existsAsFile());
    EXPECT_TRUE (opened.isEmpty()) << opened.joinIntoString ("\n");

    EXPECT_TRUE (pumpUntil ([&] { return processor.getPresetNames().contains ("Gentle Glue"); }, 10000))
        << processor.getPresetNames().joinIntoString (", ");
    EXPECT_TRUE (pumpUntil ([&]
    {
        const auto entry = processor.getPresetList().getChildWithProperty ("name", "Gentle Glue");
        return entry.isValid() && entry["pack"].toString() == "Night Drums";
    }, 10000));

    processor.stopBackgroundThreads();
}

TEST_F (NewsListTest, OtherWebLinksGoToTheOpenerAndNoOtherLinkOpensOrDownloadsAnything)
{
    openNews();
    ASSERT_TRUE (waitForItems());

    juce::StringArray opened;
    WebPageOpener::ScopedLauncher recording { [&] (const juce::String& url) { opened.add (url); return true; } };

    struct Case { const char* headline; juce::String opens; };

    for (const auto& c : { Case { "Release notes", "https://www.thornwell-software.invalid/news/8-28?from=plugin#top" },
                           Case { "Capital archive", addressOf ("packs/night_drums.ZIP") },
                           // Handed over unchanged, as one argument: no shell sees it.
                           Case { "Command substitution", "https://x/$(touch canary)" },
                           Case { "Backticks", "https://x/`touch canary`" },
                           Case { "Local file", {} },
                           Case { "Script", {} },
                           Case { "No scheme", {} },
                           Case { "A local archive", {} } })
    {
        SCOPED_TRACE (c.headline);
        opened.clear();

        click (itemNamed (c.headline));
        EXPECT_EQ (opened.joinIntoString ("\n"), c.opens);
        EXPECT_EQ (opened.size(), c.opens.isEmpty() ? 0 : 1);
    }

    // Nothing was downloaded: the library was never asked to fetch a file.
    pumpFor (300);
    for (const auto& request : service->getRequests())
        EXPECT_FALSE (request["path"].toString().containsIgnoreCase ("zip")) << request["path"].toString();

    EXPECT_FALSE (juce::File::getCurrentWorkingDirectory().getChildFile ("canary").exists());
}
