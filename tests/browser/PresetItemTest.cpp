/*
 * Checks a result row against hand-built records: which link or file a record leads to, how the
 * painted row shows that file's state, and how the pointer lights, fades and drags it. The picture
 * tests call the mouse and timer handlers directly, render the row to an image and compare its
 * pixels with colours worked out from the installed look, so their timing is exact. Files on disk
 * are the other input: a helper writes them where the row will look them up, and the next paint
 * must reflect them. The drag test differs in its second half, where it sends events through a
 * real window's peer and pumps messages until each drag ends.
 */
#include <optional>
#include <gtest/gtest.h>
#include "ResultsViewTest.h"
#include "browser/PresetItem.h"
#include "core/GlobalConstants.h"
#include "support/DefaultLook.h"
#include "support/RepaintRecorder.h"
#include "support/SharedDataTest.h"
#include "web/ServiceLinks.h"

using tw::test::countInk;
using tw::test::makeRow;
using tw::test::mouseEventOn;
using tw::test::pixelIs;
using tw::test::renderComponent;

namespace
{
    // The boxes, fill spots and pointer positions in the tests are written out for this size. If
    // either number changes, they have to be worked out again.
    constexpr int rowWidth = 200, rowHeight = 20;

    /** Where a row of 200 x 20 draws its trailing icon, its play icon, and where it shows only
        its fill (between the label's box and the icon). */
    const juce::Rectangle<int> iconBox { 180, 2, 16, 16 }, playBox { 4, 4, 12, 12 };
    // Without a play icon the label's box covers x 2 to 176 and the trailing icon starts at 180,
    // so x 177 is the first column that neither touches. Sampling near the top and the bottom
    // shows that the fill covers the row's height.
    const juce::Point<int> fillSpots[] = { { 177, 1 }, { 177, 18 } };

    // Translucent black for a web file and translucent red for a local one, both with alpha 0x40,
    // about a quarter. Raising the brightness changes neither: black stays at 0 and pure red is
    // already at 1. Hovering therefore leaves these two fills as they are.
    const juce::Colour missingDownload (0x40000000), missingLocal (0x40FF0000);

    void writeFile (const juce::File& file)
    {
        // A failed ASSERT returns from this helper and not from the test that called it: the
        // failure is recorded and the caller runs on. The macro also needs a void function, which
        // is why the writing is kept apart from helpers that return a value.
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (file.replaceWithText ("data"));
    }

    /** A colour with its brightness scaled, hue, saturation and alpha kept, at most 1. */
    juce::Colour scaledBrightness (juce::Colour c, float factor)
    {
        // For example, brightness 0.4 at factor 0.75 becomes 0.3, while 0.8 at factor 1.5 would be
        // 1.2 and is held at 1.
        return juce::Colour::fromHSV (c.getHue(), c.getSaturation(), std::min (1.0f, c.getBrightness() * factor), c.getFloatAlpha());
    }

    // A ValueTree is a handle to shared data, so the asset is added to the caller's record even
    // though it is passed by value. Pass a copy, as the URL cases do with createCopy(), when the
    // record is used again.
    juce::ValueTree withAsset (juce::ValueTree record, std::initializer_list<std::pair<const char*, juce::var>> links)
    {
        juce::ValueTree asset ("asset");

        for (const auto& [name, value] : links)
            asset.setProperty (name, value, nullptr);

        record.appendChild (asset, nullptr);
        return record;
    }
}

/** Rows over fresh data folders (downloads and user presets), in the product's look. */
class PresetItemTest : public tw::test::SharedDataTest
{
protected:
    void SetUp() override
    {
        SharedDataTest::SetUp();
        look = &tw::test::installDefaultLook();
        // Counted last, so errors raised while the base fixture and the look are set up are not
        // charged to the test.
        xErrorsBefore = tw::test::XErrors::count();
    }

    void TearDown() override
    {
        // Compared before the base class tears down, so the count covers the test's own body and
        // nothing that follows it.
        EXPECT_EQ (tw::test::XErrors::count(), xErrorsBefore) << tw::test::XErrors::describeLast();
        SharedDataTest::TearDown();
    }

    // The row gets no parent and no window. Its own coordinates are then those of the rendered
    // picture, and the boxes above can be used on it directly.
    std::unique_ptr<PresetItem> makeItem (const juce::ValueTree& record)
    {
        auto item = std::make_unique<PresetItem> (record);
        item->setBounds (0, 0, rowWidth, rowHeight);
        return item;
    }

    /** A web link of the store's media, and its local copy written to the download cache. */
    juce::String downloadedLink (const juce::String& path)
    {
        const auto link = webLink (path);
        // The file goes where getLocalFileForUrl maps the link, the same mapping the tests rely on
        // for the row to find its download. Any other place would leave the row looking
        // undownloaded.
        writeFile (getLocalFileForUrl (juce::URL (link)));
        return link;
    }

    static juce::String webLink (const juce::String& path)   { return "https://media.example.test/" + path; }

    /** The fill of a row whose file is on disk. */
    juce::Colour presentFill() const    { return scaledBrightness (look->findColour (StyleSheet::panelColourId), 0.75f); }

    /** The ink of an icon drawn at half opacity over fill. */
    static juce::Colour inkOf (const juce::DrawablePath& icon, juce::Colour fill)
    {
        // The fill's own transparency counts too: an opaque icon colour halved over a fill of
        // alpha 0x40 gives a combined alpha of about 0.63, not 0.5.
        return fill.overlaidWith (icon.getFill().colour.withMultipliedAlpha (0.5f));
    }

    StyleSheet* look = nullptr;
    // A member initialised with the fixture, so the single 1920 x 1080 display is set before SetUp
    // runs and stays until the fixture is destroyed.
    MonitorAreas::ScopedDisplays displays { MonitorAreas::ScopedDisplays::single ({ 0, 0, 1920, 1080 }) };
    int xErrorsBefore = 0;
};

//==============================================================================
TEST_F (PresetItemTest, TheAssetUrlPrefersTheAssetChildAndTheDownloadLink)
{
    struct Case
    {
        const char* name;
        juce::ValueTree record;
        const char* expected;
    };

    const auto own = makeRow ({ { "download_link", "https://a.test/full.wav" }, { "preview_link", "https://a.test/p_p.mp3" } });

    // An asset child replaces the record's own links and does not add to them. With an asset
    // holding just an id, the result is empty although the record has both links, and an asset's
    // preview beats the record's download.
    const Case cases[] =
    {
        { "download before preview",            own.createCopy(),                                                         "https://a.test/full.wav" },
        { "preview alone",                      makeRow ({ { "preview_link", "https://a.test/p_p.mp3" } }),               "https://a.test/p_p.mp3" },
        { "an empty download link is no link",  makeRow ({ { "download_link", "" }, { "preview_link", "https://a.test/p_p.mp3" } }), "https://a.test/p_p.mp3" },
        { "the asset's links win",              withAsset (own.createCopy(), { { "preview_link", "https://b.test/q_p.mp3" } }), "https://b.test/q_p.mp3" },
        { "an asset without links has none",    withAsset (own.createCopy(), { { "id", 3 } }),                            "" },
        { "no links",                           makeRow ({ { "path", "/tmp/a.wav" } }),                                    "" },
        { "an invalid record",                  {},                                                                        "" },
    };

    // Passing false leaves GET parameters out of the text, so the comparison covers the address
    // alone.
    for (const auto& c : cases)
        EXPECT_EQ (PresetItem::getAssetUrl (c.record).toString (false), juce::String (c.expected)) << c.name;
}

//==============================================================================
TEST_F (PresetItemTest, TheRowsColourAndIconsTellWhetherItsFileIsOnDisk)
{
    // The last two names differ from the colour constants on purpose: an enumerator called
    // missingLocal would hide the constant that the expected fill is picked from below.
    enum Fill { present, missingWeb, missingLocalFile };

    struct Case
    {
        const char* name;
        juce::ValueTree record;
        PresetItem::StateIcon icon;
        Fill fill;
        bool play;
        std::optional<float> pointerX = {};   // the pointer over the row, at this x
    };

    using Icon = PresetItem::StateIcon;

    // Never created, so each path built under it names a file that is not there.
    const auto gone = tempRoot.getChildFile ("gone");
    const auto kept = tempRoot.getChildFile ("Library/kick.wav");
    writeFile (kept);

    // A relative path would find that file from here: a record's paths must not depend on
    // where the host happens to run.
    const auto workingFolder = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE (tempRoot.setAsCurrentWorkingDirectory());
    // The working directory belongs to the whole process. The guard restores it however the test
    // body ends, including an early return from an ASSERT, and does so before TearDown runs.
    const juce::ScopeGuard restoreWorkingFolder { [workingFolder] { workingFolder.setAsCurrentWorkingDirectory(); } };

    // The user's own copy of a store preset, in other letter cases than the record's names.
    const auto presets = AppFolders::get().presetsFolder;
    writeFile (presets.getChildFile ("Compressor/Bus Glue/Gentle Glue.fx"));
    // Where ".." as a pack name would lead: never looked at.
    writeFile (presets.getChildFile ("Escape.fx"));

    const auto notLoaded = webLink ("clips/night_drums_92_p.mp3");
    // The properties are set on the record passed in, and setProperty returns the tree so the
    // calls can be chained. A case can then overwrite one of them, as the kept source does.
    const auto localGone = [&gone] (juce::ValueTree r) { return r.setProperty ("path", gone.getChildFile ("a.wav").getFullPathName(), nullptr)
                                                                 .setProperty ("source", gone.getChildFile ("b.wav").getFullPathName(), nullptr)
                                                                 .setProperty ("originalFile", gone.getChildFile ("c.wav").getFullPathName(), nullptr); };

    // In these rows the play icon goes with a title, whether or not the file is there. The dollar
    // needs a pointer strictly beyond width minus 20: at 200 wide, 180 still shows the padlock and
    // 180.5 the dollar. A user's preset file makes the row present even when its link was never
    // downloaded, and the link then still gives it the cloud.
    const Case cases[] =
    {
        { "downloaded clip preview",          makeRow ({ { "title", "Tape Pad" }, { "preview_link", downloadedLink ("clips/tape_pad_p.mp3") } }),
                                              Icon::cloud, present, true },
        { "downloaded preset",                makeRow ({ { "name", "Glue" }, { "download_link", downloadedLink ("presets/glue.fx") } }),
                                              Icon::cloud, present, false },
        { "clip whose asset has a download",  withAsset (makeRow ({ { "title", "Night Drums" } }),
                                                         { { "download_link", webLink ("clips/night_drums_92.wav") }, { "preview_link", notLoaded } }),
                                              Icon::plus, missingWeb, true },
        { "clip not on disk",                 makeRow ({ { "title", "Night Drums" }, { "preview_link", notLoaded } }),
                                              Icon::padlock, missingWeb, true },
        { "pointer left of the buy area",     makeRow ({ { "title", "Night Drums" }, { "preview_link", notLoaded } }),
                                              Icon::padlock, missingWeb, true, 180.0f },
        { "pointer in the last 20 pixels",    makeRow ({ { "title", "Night Drums" }, { "preview_link", notLoaded } }),
                                              Icon::dollar, missingWeb, true, 180.5f },
        { "pointer at the right edge",        makeRow ({ { "title", "Night Drums" }, { "preview_link", notLoaded } }),
                                              Icon::dollar, missingWeb, true, 199.0f },
        { "local entry, its files gone",      localGone (makeRow ({ { "name", "Kick" } })),
                                              Icon::none, missingLocalFile, false },
        { "local clip, its files gone",       localGone (makeRow ({ { "title", "Kick" } })),
                                              Icon::padlock, missingLocalFile, true },
        { "local entry, its source kept",     localGone (makeRow ({ { "name", "Kick" } })).setProperty ("source", kept.getFullPathName(), nullptr),
                                              Icon::none, present, false },
        { "relative paths name nothing",      makeRow ({ { "name", "Kick" }, { "path", "kick.wav" }, { "source", "Library/kick.wav" } }),
                                              Icon::none, missingLocalFile, false },
        { "user preset file, no link",        makeRow ({ { "name", "gentle glue" }, { "pack", "BUS GLUE" }, { "product_name", "compressor" } }),
                                              Icon::none, present, false },
        { "user preset file beside a link",   makeRow ({ { "name", "Gentle Glue" }, { "pack", "Bus Glue" }, { "product_name", "Compressor" },
                                                         { "download_link", webLink ("presets/gentle_glue.fx") } }),
                                              Icon::cloud, present, false },
        { "a pack name leading elsewhere",    makeRow ({ { "name", "Escape" }, { "pack", ".." }, { "product_name", "Compressor" } }),
                                              Icon::none, missingLocalFile, false },
        { "no pack, no preset file",          makeRow ({ { "name", "Gentle Glue" }, { "product_name", "Compressor" } }),
                                              Icon::none, missingLocalFile, false },
    };

    const auto text = look->findColour (StyleSheet::textColourId);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto item = makeItem (c.record);

        // Hover has to be set before the picture is taken, since both the fill and the icon depend
        // on it. The handler is called directly, so the real pointer's position plays no part.
        if (c.pointerX.has_value())
            item->mouseEnter (mouseEventOn (*item, { *c.pointerX, 10.0f }, {}));

        auto fill = c.fill == present ? presentFill() : (c.fill == missingWeb ? missingDownload : missingLocal);

        if (c.pointerX.has_value())
            fill = scaledBrightness (fill, 1.5f);

        const auto picture = renderComponent (*item);
        EXPECT_EQ (item->getStateIcon(), c.icon);
        EXPECT_EQ (item->showsPlayIcon(), c.play);

        for (const auto& spot : fillSpots)
            EXPECT_TRUE (pixelIs (picture, spot.x, spot.y, fill, 3));

        const juce::DrawablePath* icon = nullptr;

        switch (c.icon)
        {
            case Icon::cloud:   icon = &look->cloudIcon;  break;
            case Icon::plus:    icon = &look->plusIcon;   break;
            case Icon::dollar:  icon = &look->dollarIcon; break;
            case Icon::padlock: icon = &look->lockIcon;   break;
            case Icon::none:    break;
        }

        // An icon has to leave at least four pixels of its blended ink. Where none is expected,
        // all 16 x 16 = 256 pixels of the box must be plain fill, which catches any icon and not
        // just a particular one.
        if (icon != nullptr)
            EXPECT_GE (countInk (picture, iconBox, inkOf (*icon, fill), 6), 4);
        else
            EXPECT_EQ (countInk (picture, iconBox, fill, 3), iconBox.getWidth() * iconBox.getHeight());

        // One comparison covers both outcomes: more than four ink pixels must be found exactly
        // when the play icon is expected.
        EXPECT_EQ (countInk (picture, playBox, inkOf (look->playIcon, fill), 6) > 4, c.play);

        // The label follows the play icon, or starts at the left edge without one.
        const auto labelBox = c.play ? juce::Rectangle<int> (rowHeight, 0, rowWidth - 25 - rowHeight, rowHeight)
                                     : juce::Rectangle<int> (2, 0, rowWidth - 25, rowHeight);
        // The expected text comes from getLabel itself, so this checks where and how the label is
        // drawn, not which property it was taken from.
        EXPECT_TRUE (tw::test::showsText (picture, labelBox, PresetItem::getLabel (c.record), juce::Font(), text, fill,
                                          juce::Justification::centredLeft));
    }
}

// The same row is painted twice with nothing but the file changing in between, and nothing
// notifies it. The state of the disk must therefore be looked up again for the second paint and
// not kept from the first.
TEST_F (PresetItemTest, AFileThatArrivesShowsAtTheNextPaint)
{
    const auto link = webLink ("clips/tape_pad_p.mp3");
    auto item = makeItem (makeRow ({ { "title", "Tape Pad" }, { "preview_link", link } }));

    EXPECT_TRUE (pixelIs (renderComponent (*item), 177, 1, missingDownload, 3));
    EXPECT_EQ (item->getStateIcon(), PresetItem::StateIcon::padlock);

    writeFile (getLocalFileForUrl (juce::URL (link)));
    EXPECT_TRUE (pixelIs (renderComponent (*item), 177, 1, presentFill(), 3));
    EXPECT_EQ (item->getStateIcon(), PresetItem::StateIcon::cloud);

    // A folder of the file's name is no file.
    auto folderItem = makeItem (makeRow ({ { "name", "Folder" }, { "path", tempRoot.getFullPathName() } }));
    // The path exists but is a directory, so the lookup returns an empty File and the row keeps
    // the colour of a missing local file.
    EXPECT_EQ (PresetItem::getLocalFile (folderItem->tree), juce::File());
    EXPECT_TRUE (pixelIs (renderComponent (*folderItem), 177, 1, missingLocal, 3));
}

// The order is path, source, originalFile, and a later file that exists beats an earlier one. Here
// b is never written: with a and c on disk the answer is c, and once c is deleted it falls back
// past b to a.
TEST_F (PresetItemTest, TheLastLocalFileOnDiskWins)
{
    const auto a = tempRoot.getChildFile ("a.wav"), b = tempRoot.getChildFile ("b.wav"), c = tempRoot.getChildFile ("c.wav");
    writeFile (a);
    writeFile (c);

    const auto record = makeRow ({ { "name", "Kick" }, { "path", a.getFullPathName() }, { "source", b.getFullPathName() },
                                   { "originalFile", c.getFullPathName() } });
    EXPECT_EQ (PresetItem::getLocalFile (record), c);

    ASSERT_TRUE (c.deleteFile());
    EXPECT_EQ (PresetItem::getLocalFile (record), a);

    // Only an entry with "path" is a local one.
    writeFile (c);
    // With c back on disk, the missing "path" is the one thing left that can make the lookup come
    // back empty.
    EXPECT_EQ (PresetItem::getLocalFile (makeRow ({ { "name", "Kick" }, { "originalFile", c.getFullPathName() } })).existsAsFile(), false);
}

//==============================================================================
TEST_F (PresetItemTest, HoverSelectionAndTheFadeBrightenTheRow)
{
    // A downloaded file is used because the fills of missing files do not react to a higher
    // brightness, so a fade over them could not be seen.
    auto item = makeItem (makeRow ({ { "title", "Tape Pad" }, { "preview_link", downloadedLink ("clips/tape_pad_p.mp3") } }));
    const auto base = presentFill();
    // Each call paints the row again, so it shows the state at that moment. The pixel lies clear
    // of the label and the icon.
    auto fillNow = [&item] { return renderComponent (*item).getPixelAt (177, 1); };

    // Never hovered: no fade.
    EXPECT_EQ (item->fadeTicks, 100);
    // The starting value of 100 lies past the 50 ticks at which a fade ends, so an untouched row
    // is drawn at its base colour.
    EXPECT_TRUE (tw::test::isNear (fillNow(), base, 3));

    item->selected = true;
    EXPECT_TRUE (tw::test::isNear (fillNow(), scaledBrightness (base, 2.0f), 3));
    item->selected = false;

    item->mouseEnter (mouseEventOn (*item, { 50.0f, 10.0f }, {}));
    EXPECT_EQ (item->fadeTicks, 0);
    EXPECT_TRUE (tw::test::isNear (fillNow(), scaledBrightness (base, 1.5f), 3));

    // Selection wins over hover.
    item->selected = true;
    EXPECT_TRUE (tw::test::isNear (fillNow(), scaledBrightness (base, 2.0f), 3));
    item->selected = false;

    item->mouseExit (mouseEventOn (*item, { 250.0f, 10.0f }, {}));
    EXPECT_TRUE (item->isTimerRunning());
    EXPECT_EQ (item->getTimerInterval(), PresetItem::fadeIntervalMs);
    // Leaving starts the timer with the count still at 0, so the row is as bright as under the
    // pointer and does not jump before the first tick.
    EXPECT_TRUE (tw::test::isNear (fillNow(), scaledBrightness (base, 1.5f), 3));

    // The ticks are made by hand, without waiting for the timer. Each one takes 0.01 off the
    // factor: 1.25 at tick 25, 1.01 at tick 49, and 1.0, the base colour, at tick 50.
    for (int tick = 1; tick <= 50; ++tick)
    {
        item->timerCallback();
        ASSERT_EQ (item->fadeTicks, tick);

        if (tick == 25 || tick == 49)
        {
            EXPECT_TRUE (tw::test::isNear (fillNow(), scaledBrightness (base, 1.5f - (float) tick * 0.01f), 3)) << tick;
        }
    }

    // Tick 50 draws the last step with the timer still running. It takes one more callback to stop
    // it, and that one leaves the count at 50.
    EXPECT_TRUE (item->isTimerRunning());
    EXPECT_TRUE (tw::test::isNear (fillNow(), base, 3));

    item->timerCallback();
    EXPECT_FALSE (item->isTimerRunning());
    EXPECT_EQ (item->fadeTicks, 50);
    EXPECT_TRUE (tw::test::isNear (fillNow(), base, 3));

    // Coming back during a fade lights the row fully again.
    item->mouseEnter (mouseEventOn (*item, { 50.0f, 10.0f }, {}));
    item->mouseExit (mouseEventOn (*item, { 250.0f, 10.0f }, {}));
    for (int tick = 0; tick < 10; ++tick)
        item->timerCallback();
    item->mouseEnter (mouseEventOn (*item, { 50.0f, 10.0f }, {}));
    // Ten ticks had brought the factor down to 1.4. Entering again resets the count, so the row
    // returns to 1.5 at once and does not carry on from where the fade was.
    EXPECT_EQ (item->fadeTicks, 0);
    EXPECT_TRUE (tw::test::isNear (fillNow(), scaledBrightness (base, 1.5f), 3));
}

TEST_F (PresetItemTest, EveryFadeStepRepaintsTheRow)
{
    juce::Component holder;
    holder.setBounds (0, 0, rowWidth, rowHeight);
    auto item = makeItem (makeRow ({ { "name", "Glue" } }));
    holder.addAndMakeVisible (*item);
    auto& recorder = tw::test::RepaintRecorder::installOn (*item);

    item->mouseEnter (mouseEventOn (*item, { 50.0f, 10.0f }, {}));
    item->mouseExit (mouseEventOn (*item, { 250.0f, 10.0f }, {}));

    for (int tick = 0; tick < 50; ++tick)
    {
        // Cleared before each tick, so a repaint left from an earlier step or from the hover
        // cannot stand in for this one.
        recorder.area.clear();
        item->timerCallback();
        ASSERT_TRUE (recorder.area.containsRectangle (item->getLocalBounds())) << tick;
    }

    // After fifty counted ticks the next callback just stops the timer, and the row must not ask
    // for a repaint it has no use for.
    recorder.area.clear();
    item->timerCallback();
    EXPECT_TRUE (recorder.area.isEmpty());
}

TEST_F (PresetItemTest, TheDollarFollowsThePointerOverTheRow)
{
    auto item = makeItem (makeRow ({ { "title", "Night Drums" }, { "preview_link", webLink ("clips/night_drums_92_p.mp3") } }));
    // The missing fill is black, so scaling leaves it unchanged, and the two inks below differ
    // through their icons' colours alone.
    const auto hoveredFill = scaledBrightness (missingDownload, 1.5f);
    const auto dollarInk = inkOf (look->dollarIcon, hoveredFill), lockInk = inkOf (look->lockIcon, hoveredFill);

    item->mouseEnter (mouseEventOn (*item, { 20.0f, 10.0f }, {}));
    auto picture = renderComponent (*item);
    EXPECT_EQ (item->getStateIcon(), PresetItem::StateIcon::padlock);
    EXPECT_GT (countInk (picture, iconBox, lockInk, 6), 4);

    // A move without a new enter is enough to switch the icon, as 190 is past the limit of 180.
    item->mouseMove (mouseEventOn (*item, { 190.0f, 10.0f }, {}));
    picture = renderComponent (*item);
    EXPECT_EQ (item->getStateIcon(), PresetItem::StateIcon::dollar);
    EXPECT_GT (countInk (picture, iconBox, dollarInk, 6), 4);
    // The dollar has to replace the padlock and not be drawn over it.
    EXPECT_EQ (countInk (picture, iconBox, lockInk, 6), 0);

    // Leaving through the right edge: the padlock again.
    item->mouseExit (mouseEventOn (*item, { 205.0f, 10.0f }, {}));
    // The exit at x 205 is also past 180, so the position alone would still give the dollar.
    // Leaving has to end the hover as well.
    EXPECT_EQ (item->getStateIcon(), PresetItem::StateIcon::padlock);
}

//==============================================================================
TEST_F (PresetItemTest, TheDragCarriesTheRowsOwnPathOrLinkUnderItsLabel)
{
    struct Case
    {
        juce::ValueTree record;
        const char* description;
    };

    // Unlike getAssetUrl, the drag looks at the record's own properties and ignores an asset
    // child's links. An empty path counts as none, so the download link comes next and then the
    // preview. The paths are passed on as text; this test creates no file for them.
    const Case cases[] =
    {
        { makeRow ({ { "path", "/tmp/a.wav" }, { "download_link", "https://a.test/a.wav" }, { "preview_link", "https://a.test/a_p.mp3" } }), "/tmp/a.wav" },
        { makeRow ({ { "path", "" }, { "download_link", "https://a.test/a.wav" }, { "preview_link", "https://a.test/a_p.mp3" } }),          "https://a.test/a.wav" },
        { makeRow ({ { "preview_link", "https://a.test/a_p.mp3" } }),                                                                       "https://a.test/a_p.mp3" },
        { withAsset (makeRow ({ { "title", "Loop" } }), { { "download_link", "https://a.test/asset.wav" } }),                                "" },
        { makeRow ({ { "name", "Glue" } }),                                                                                                  "" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (PresetItem::getDragDescription (c.record), juce::String (c.description)) << c.record.toXmlString();

    // An empty title gives way to the name.
    for (const auto& [record, label] : { std::pair { makeRow ({ { "title", "Night Drums Loop" }, { "name", "nd" } }), "title" },
                                         std::pair { makeRow ({ { "title", "" }, { "name", "Gentle Glue" } }), "name" } })
    {
        auto item = makeItem (record);
        const auto image = item->createDragImage();

        // Asserted because the corner pixel at 199, 19 is read below and exists only in an image
        // of this size.
        ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 200, 20));
        const auto frame = look->findColour (StyleSheet::buttonColourId);
        EXPECT_TRUE (pixelIs (image, 0, 0, frame, 2));
        EXPECT_TRUE (pixelIs (image, 199, 19, frame, 2));
        EXPECT_TRUE (pixelIs (image, 100, 0, frame, 2));
        // The searched area stays four pixels inside each edge, so the frame is not counted. For
        // the record with an empty title, ink here shows that the name was drawn in its place.
        EXPECT_GT (countInk (image, { 4, 4, 192, 12 }, look->findColour (StyleSheet::textColourId), 8), 10) << label;
    }
}

TEST_F (PresetItemTest, OnlyAPointerMovedTenPixelsDragsTheRowAndOnlyOnce)
{
    // Events that no real pointer backs never start a drag, however far they go.
    {
        auto item = makeItem (makeRow ({ { "name", "Glue" }, { "path", "/tmp/glue.fx" } }));
        // The drag is 40 pixels from the press at x 20, well past the threshold, so distance
        // cannot be what holds it back.
        item->mouseDrag (mouseEventOn (*item, { 60.0f, 10.0f }, juce::ModifierKeys::leftButtonModifier, juce::Point<float> (20.0f, 10.0f)));
        EXPECT_FALSE (item->isDragAndDropActive());
    }

    juce::Component window;
    window.setBounds (300, 300, 240, 40);
    // Declared after the window, so it is destroyed first and takes itself out of its parent while
    // that still exists.
    PresetItem item (makeRow ({ { "title", "Tape Pad" }, { "download_link", "https://a.test/tape_pad.wav" } }));
    item.setBounds (20, 10, rowWidth, rowHeight);
    window.addAndMakeVisible (item);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    auto* peer = window.getPeer();
    ASSERT_NE (peer, nullptr);

    // The pointer as the window's peer reports it, in the row's coordinates.
    auto mouse = [&] (juce::Point<float> inRow, bool down)
    {
        // The peer expects positions in the window, so the row's offset of (20, 10) is added: (20,
        // 10) in the row is sent as (40, 20).
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inRow + item.getPosition().toFloat(),
                                down ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    };

    mouse ({ 20.0f, 10.0f }, false);
    mouse ({ 20.0f, 10.0f }, true);
    mouse ({ 26.0f, 10.0f }, true);
    EXPECT_FALSE (item.isDragAndDropActive());
    mouse ({ 27.0f, 17.0f }, true);      // 9.9 pixels away: rounds to 10, so it starts
    EXPECT_TRUE (item.isDragAndDropActive());
    mouse ({ 20.0f, 10.0f }, false);
    // The drag does not end within the release call itself, so messages are pumped until it has.
    // The second gesture would otherwise begin with the first still active.
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! item.isDragAndDropActive(); }, 5000));
    tw::test::pumpFor (20);

    // A second gesture: 9.4 pixels is not yet a drag, 10 is.
    mouse ({ 20.0f, 10.0f }, true);
    // The distance is rounded to whole pixels: 9.4 becomes 9 and does not start a drag, while the
    // next position is exactly 10 away and does.
    mouse ({ 29.4f, 10.0f }, true);
    EXPECT_FALSE (item.isDragAndDropActive());
    mouse ({ 30.0f, 10.0f }, true);
    ASSERT_TRUE (item.isDragAndDropActive());
    // The record has no path, so the drag carries its download link.
    EXPECT_EQ (item.getCurrentDragDescription().toString(), "https://a.test/tape_pad.wav");

    mouse ({ 60.0f, 12.0f }, true);
    mouse ({ 90.0f, 14.0f }, true);
    // Both moves are far past the threshold, yet the drag already running must stay the single
    // one.
    EXPECT_EQ (item.getNumCurrentDrags(), 1);

    mouse ({ 90.0f, 14.0f }, false);
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return ! item.isDragAndDropActive(); }, 5000));

    // The dropped image glides back in a window of its own that the desktop's animator owns;
    // left to the process's shutdown, that window would close after the display connection.
    juce::Desktop::getInstance().getAnimator().cancelAllAnimations (false);
    // Taken off the desktop once no drag or animation is left, and before the row and the window
    // go out of scope.
    window.removeFromDesktop();
}
