/*
 * Puts a processor into loading, downloading or uploading and checks what a NotificationScreen
 * then shows, mostly by comparing rendered pixels. The fixture's helpers start work that stays
 * unfinished, either through a settings callback that does not return or through answers the web
 * double delays, so the state holds still while a test looks. In most tests the indicator's timer
 * is stopped and the test calls timerCallback itself before it renders the layout. Where the
 * indicator is built directly, its own timer runs while messages are pumped.
 */
#include <gtest/gtest.h>
#include "support/MessagePump.h"
#include "support/Rendering.h"
#include "support/TestProcessor.h"
#include "support/WebViewTest.h"
#include "ui/NotificationScreen.h"
#include "ui/StyleSheet.h"
#include "web/API_Adaptor.h"

using tw::test::pumpFor;
using tw::test::pumpUntil;
using tw::test::renderComponent;

namespace
{
    /** The run of pixels near colour in one row between x0 and x1 (exclusive): its first x and
        its length (0 when none). */
    std::pair<int, int> litRun (const juce::Image& image, int y, int x0, int x1, juce::Colour colour)
    {
        // With pixels 142 to 159 lit in a search from 141 to 259 the answer is { 142, 18 }. When
        // none match, first stays -1.
        int first = -1, count = 0;

        for (int x = x0; x < x1; ++x)
        {
            if (tw::test::isNear (image.getPixelAt (x, y), colour, 2))
            {
                if (first < 0)
                    first = x;

                ++count;
            }
        }

        return { first, count };
    }

    /** The first and last index along a line of pixels that differ from the veil. */
    juce::Range<int> extentAgainst (juce::Colour veil, int length, const std::function<juce::Colour (int)>& pixelAt)
    {
        // Only the outermost differing pixels count, so veil-like pixels between them do no harm.
        // The end is exclusive, hence last + 1; if nothing differs the range is -1 to 0, which
        // matches no box.
        int first = -1, last = -1;

        for (int i = 0; i < length; ++i)
        {
            if (! tw::test::isNear (pixelAt (i), veil, 8))
            {
                if (first < 0)
                    first = i;

                last = i;
            }
        }

        return { first, last + 1 };
    }
}

class NotificationScreenTest : public tw::test::WebViewTest
{
protected:
    void SetUp() override
    {
        WebViewTest::SetUp();

        // A fatal failure in the base SetUp returns only from that function, so it has to be asked
        // for here before going on.
        if (! HasFatalFailure())
            processor = std::make_unique<tw::test::TestProcessor>();
    }

    void TearDown() override
    {
        // The processor's web client may still be waiting for a delayed answer, so the processor
        // goes before the base class takes down its part.
        processor.reset();
        WebViewTest::TearDown();
    }

    /** Keeps the processor's load/save thread inside a settings load until the processor goes. */
    void holdLoading()
    {
        // This runs on the load thread and keeps it busy until that thread is told to exit. It has
        // to be installed before the load is set off below, or the load would pass without being
        // held.
        processor->onLoadSettings = [this]
        {
            loadEntered = true;

            while (! juce::Thread::currentThreadShouldExit())
                juce::Thread::sleep (1);
        };

        processor->setTopLevelAndMarkLoaded();
        // The load starts on another thread, so a tick made without this wait could come before
        // there is any loading to show.
        ASSERT_TRUE (pumpUntil ([this] { return loadEntered.load(); }));
        ASSERT_TRUE (processor->isLoading());
    }

    /** A download by the processor's web client that the double holds back for a long time
        (or answers as behaviour says). */
    void startDownload (juce::NamedValueSet behaviour = { { "delay_ms", 30000 } })
    {
        const juce::String path ("media/images/night_drums.png");
        // The behaviour has to be in place before the request goes out, as it decides how the
        // double answers it.
        ASSERT_TRUE (service->setBehaviour (path, "normal", behaviour));
        processor->apiAdaptor->downloadToFile (juce::URL (addressOf (path)), downloadTarget());
        ASSERT_TRUE (pumpUntil ([this] { return processor->apiAdaptor->isDownloading ({}); }));
    }

    /** A long fetch by the processor's web client (the only kind that sets `busy`), held back
        by the double. */
    void startUpload()
    {
        ASSERT_TRUE (service->setBehaviour ("_double/echo/", "normal", { { "delay_ms", 30000 } }));
        processor->apiAdaptor->enqueueRequest (juce::URL (addressOf ("_double/echo/")), API_Adaptor::longFetchRequest, {});
        ASSERT_TRUE (pumpUntil ([this] { return processor->apiAdaptor->busy.load(); }));
    }

    juce::File downloadTarget() const   { return tempRoot.getChildFile ("download.png"); }

    /** An indicator in a layout of the given size, whose ticks the test makes itself. */
    std::unique_ptr<NotificationScreen> makeIndicator (juce::Component& layout, int width, int height)
    {
        layout.setSize (width, height);
        auto indicator = std::make_unique<NotificationScreen> (processor.get());
        // Dots and segment move with each tick, so a timer tick during pumping would upset the
        // counts the tests expect. The caller owns the indicator; the layout only refers to it and
        // starts with it hidden.
        indicator->stopTimer();
        layout.addChildComponent (*indicator);
        return indicator;
    }

    /** An indicator in a 400 x 300 layout after one tick, which should have shown it. */
    std::unique_ptr<NotificationScreen> makeShownIndicator (juce::Component& layout)
    {
        auto indicator = makeIndicator (layout, 400, 300);
        // This tick also brings the dots to two, which tests using this helper rely on.
        indicator->timerCallback();
        EXPECT_TRUE (indicator->isVisible());
        return indicator;
    }

    /** The line of the indicator: dots, word, dots, as drawn at y in the box. */
    static ::testing::AssertionResult showsLine (const juce::Image& image, NotificationScreen& indicator,
                                                 const juce::String& word, int dots, int y)
    {
        const auto w = image.getWidth();
        // Half the layout's width, up to the maximum: a layout 400 wide gives a box 200 wide
        // starting at x = 100. The text is centred in that width, so the dots on both sides matter
        // to its position.
        const auto boxWidth = juce::jmin (w / 2, NotificationScreen::maxBoxWidth);
        const auto dotText = juce::String::repeatedString (".", dots);

        return tw::test::showsText (image, { w / 2 - boxWidth / 2, y, boxWidth, 15 }, dotText + word + dotText,
                                    juce::Font(), indicator.findColour (StyleSheet::textColourId),
                                    indicator.findColour (StyleSheet::panelColourId), juce::Justification::centred);
    }

    std::unique_ptr<tw::test::TestProcessor> processor;
    // Written by the load thread and read by the test's thread, hence atomic.
    std::atomic<bool> loadEntered { false };
};

//==============================================================================
TEST_F (NotificationScreenTest, ItCoversItsLayoutWithABoxInTheMiddleAndTakesNoClicks)
{
    holdLoading();

    // Half of 300 is 150, below the maximum width; half of 1000 would be 500, so the box stops at
    // 210. The height does not follow the layout.
    const struct { int width, height, boxWidth, boxHeight; } rows[] = { { 300, 200, 150, 90 }, { 1000, 700, 210, 90 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.width) + " x " + juce::String (row.height));
        juce::Component layout, underneath;
        // JUCE components start out invisible, and getComponentAt finds nothing in an invisible
        // one.
        layout.setVisible (true);
        underneath.setBounds (0, 0, row.width, row.height);
        layout.addAndMakeVisible (underneath);

        auto indicator = makeIndicator (layout, row.width, row.height);
        EXPECT_FALSE (indicator->isVisible());
        indicator->timerCallback();
        ASSERT_TRUE (indicator->isVisible());

        const auto image = renderComponent (layout);
        // makeIndicator sets no bounds, so the indicator must have taken the layout's size by
        // itself.
        EXPECT_EQ (indicator->getBounds(), layout.getLocalBounds());

        // This corner lies outside the box and nothing below it paints, so the pixel has the
        // veil's own alpha.
        const auto veil = image.getPixelAt (1, 1);
        EXPECT_EQ (veil.getAlpha(), 128);

        // For 300 x 200 the box runs from 75 to 225 across and from 55 to 145 down.
        const auto boxX = row.width / 2 - row.boxWidth / 2, boxY = row.height / 2 - row.boxHeight / 2;
        EXPECT_EQ (extentAgainst (veil, row.width, [&] (int x) { return image.getPixelAt (x, row.height / 2); }),
                   juce::Range<int> (boxX, boxX + row.boxWidth));
        EXPECT_EQ (extentAgainst (veil, row.height, [&] (int y) { return image.getPixelAt (boxX + 6, y); }),
                   juce::Range<int> (boxY, boxY + row.boxHeight));

        // The indicator lies above this component and is visible, so finding the lower one shows
        // that it lets clicks through.
        EXPECT_EQ (layout.getComponentAt (row.width / 2, row.height / 2), &underneath);
    }
}

TEST_F (NotificationScreenTest, TheDotsGrowWithEveryTickAndStartAgain)
{
    holdLoading();
    juce::Component layout;
    auto indicator = makeIndicator (layout, 400, 300);

    // The first tick already shows two dots; after four the count goes back to one.
    for (const auto dots : { 2, 3, 4, 1, 2 })
    {
        SCOPED_TRACE (dots);
        indicator->timerCallback();
        EXPECT_TRUE (showsLine (renderComponent (layout), *indicator, " Loading ", dots, 150 - 7));
    }
}

TEST_F (NotificationScreenTest, TheProgressBarFillsFromAStubToItsFullWidth)
{
    startDownload();
    juce::Component layout;
    auto indicator = makeShownIndicator (layout);

    // The fill is a stub of 18 pixels plus the percentage of the remaining 98: at 50 that is 18 +
    // 49 = 67, and at 100 the whole 116.
    const struct { int percent, fill; } rows[] = { { 0, 18 }, { 50, 67 }, { 100, 116 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.percent);
        // No tick is made between rows, so the rendering itself must pick up the new percentage,
        // and the dots stay at two.
        processor->apiAdaptor->downloadProgress = row.percent;
        const auto image = renderComponent (layout);

        const auto barColour = indicator->findColour (StyleSheet::textColourId)
                                   .interpolatedWith (indicator->findColour (StyleSheet::accentColourId), (float) row.percent / 100.0f);
        // The search reaches one pixel past the bar on each side, from 141 to 258, so a fill that
        // spills over its 142 to 257 would be counted.
        EXPECT_EQ (litRun (image, 150 + 10, 200 - 59, 200 + 59, barColour), std::make_pair (200 - 58, row.fill));
        EXPECT_TRUE (showsLine (image, *indicator, " Downloading ", 2, 150 - 15));
    }
}

// A server that sends no length gives no percentage: a short segment walks along the bar
// instead of a fill that would read as one.
TEST_F (NotificationScreenTest, ADownloadOfUnknownLengthWalksASegmentAlongTheBar)
{
    startDownload ({ { "transfer", "no_length" }, { "trickle_bytes", 1 }, { "trickle_ms", 300 } });
    // startDownload returns as soon as the download is under way, which can be before its length
    // is known to be missing. The slow trickle keeps it running through the ticks.
    ASSERT_TRUE (pumpUntil ([this] { return processor->apiAdaptor->downloadProgress.load() == API_Adaptor::unknownProgress; }));

    juce::Component layout;
    auto indicator = makeIndicator (layout, 400, 300);
    const auto barColour = [&] { return indicator->findColour (StyleSheet::textColourId)
                                            .interpolatedWith (indicator->findColour (StyleSheet::accentColourId), 0.5f); };
    juce::Array<int> starts;

    for (int tick = 0; tick < 4; ++tick)
    {
        indicator->timerCallback();
        const auto image = renderComponent (layout);
        const auto [first, length] = litRun (image, 150 + 10, 200 - 59, 200 + 59, barColour());

        EXPECT_EQ (length, 24);
        EXPECT_GT (first, 200 - 58) << "never from the bar's left end";
        // Compared with all earlier starts, so jumping back and forth between two places would
        // fail as well.
        EXPECT_FALSE (starts.contains (first)) << "it moves with every tick";
        starts.add (first);
    }
}

TEST_F (NotificationScreenTest, DownloadingComesFirstThenUploadingThenLoading)
{
    const struct { const char* name; bool loading, downloading, uploading; const char* word; } rows[] =
    {
        { "loading", true, false, false, " Loading " },
        { "loading and downloading", true, true, false, " Downloading " },
        { "loading and uploading", true, false, true, " Uploading " },
        { "downloading and uploading", false, true, true, " Downloading " },
        { "uploading alone shows nothing", false, false, true, nullptr },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        // Replacing the processor ends the previous row's held work. The flag is cleared only
        // after that, since a leftover true would let holdLoading go on before the new load has
        // begun.
        processor = std::make_unique<tw::test::TestProcessor>();
        loadEntered = false;

        if (row.loading)      holdLoading();
        if (row.downloading)  startDownload();
        if (row.uploading)    startUpload();

        juce::Component layout;
        auto indicator = makeIndicator (layout, 400, 300);
        indicator->timerCallback();

        if (row.word == nullptr)
        {
            EXPECT_FALSE (indicator->isVisible());
            continue;
        }

        ASSERT_TRUE (indicator->isVisible());
        const juce::String word (row.word);
        const auto image = renderComponent (layout);
        // Loading has no bar and its word sits in the middle, at y = 143; the other two words are
        // drawn 8 pixels higher, at 135.
        EXPECT_TRUE (showsLine (image, *indicator, word, 2, word == " Loading " ? 150 - 7 : 150 - 15));

        // Progress is still 0 while the answer is held back, so the bar has the plain text colour
        // and only its 18 pixel stub. Without a download nothing in that row is lit.
        const auto barColour = indicator->findColour (StyleSheet::textColourId);
        EXPECT_EQ (litRun (image, 150 + 10, 200 - 59, 200 + 59, barColour).second, row.downloading ? 18 : 0) << "the bar";
    }
}

TEST_F (NotificationScreenTest, ItShowsWhileADownloadRunsAndGoesWhenItEnds)
{
    juce::Component layout;
    layout.setSize (400, 300);
    // Built without makeIndicator, so its timer keeps running and pumping messages makes the
    // ticks.
    NotificationScreen indicator (processor.get());
    layout.addChildComponent (indicator);

    pumpFor (250);
    EXPECT_FALSE (indicator.isVisible()) << "nothing to do";

    // The delay leaves time to see the indicator before the download finishes.
    startDownload ({ { "delay_ms", 800 } });
    EXPECT_TRUE (pumpUntil ([&] { return indicator.isVisible(); }));
    EXPECT_TRUE (pumpUntil ([&] { return ! indicator.isVisible(); }, 10000));
    EXPECT_TRUE (downloadTarget().existsAsFile());
}

TEST_F (NotificationScreenTest, WithoutAProcessorItNeitherChangesNorDraws)
{
    holdLoading();
    juce::Component layout;
    auto indicator = makeShownIndicator (layout);

    // Gone while the editor is open: the indicator stays as it was and draws nothing.
    processor.reset();
    // Neither this tick nor the paint after it may reach for the processor that is gone.
    indicator->timerCallback();
    EXPECT_TRUE (indicator->isVisible());
    EXPECT_TRUE (tw::test::isFullyTransparent (renderComponent (layout)));

    // Never given one: it never shows, and draws nothing when shown by hand.
    NotificationScreen orphan (nullptr);
    layout.addChildComponent (orphan);
    pumpFor (350);
    EXPECT_FALSE (orphan.isVisible());

    // With the first indicator hidden, only the orphan could put anything into the image.
    indicator->setVisible (false);
    orphan.setVisible (true);
    EXPECT_TRUE (tw::test::isFullyTransparent (renderComponent (layout)));
}
