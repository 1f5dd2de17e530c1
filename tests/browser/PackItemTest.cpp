/*
 * Drives pack tiles the way the pack column and the user do, against a local web double, and
 * checks what they paint, which buttons they show and which requests they send. The fixture owns
 * the tiles and hands the user data to the web adaptor; a test builds a record, makes a tile of
 * it, then renders it or triggers it. Requests, downloads and clicks finish on the message loop,
 * so results are read after pumpUntil(), pumpFor() or waitForRequests(). Where nothing should
 * happen, the test pumps for a fixed time and then looks for requests that should not be there.
 * The web double is shared by the cases of a test, so the loops that count requests reset it
 * first.
 */
#include <thread>
#include <gtest/gtest.h>
#include "LibraryTest.h"
#include "ResultsViewTest.h"
#include "browser/PackItem.h"
#include "browser/PurchaseConfirmation.h"
#include "web/ServiceLinks.h"

using tw::test::countInk;
using tw::test::findConfirmation;
using tw::test::inHouseUser;
using tw::test::makeRow;
using tw::test::ordinaryUser;
using tw::test::pixelIs;
using tw::test::pumpFor;
using tw::test::pumpUntil;
using tw::test::renderComponent;
using tw::test::textsOf;
using tw::test::valueSent;
using tw::test::XErrors;

namespace
{
    // Expected colours are read from the default look and feel, so a change to the colour scheme
    // moves the expectations along with the tiles.
    juce::Colour lookColour (int id)    { return juce::LookAndFeel::getDefaultLookAndFeel().findColour (id); }

    // Opaque, in ARGB order. A literal, unlike the other expected colours, so it has to be kept
    // equal to what the tile paints.
    const juce::Colour priceGreen (0xFF008000);

    /** The tile's background as painted: the panel colour, brighter when selected, darker when
        neither selected nor hovered. */
    juce::Colour backgroundOf (bool selected, bool hovered = false)
    {
        // Selection is tested first, so a tile both selected and hovered is expected to have the
        // selected colour.
        const auto panel = lookColour (StyleSheet::panelColourId);
        return selected ? panel.withMultipliedBrightness (1.25f)
                        : (hovered ? panel : panel.withMultipliedBrightness (0.66f));
    }

    /** A pack record of the store. */
    juce::ValueTree pack (std::initializer_list<std::pair<const char*, juce::var>> properties)
    {
        return makeRow (properties, "pack");
    }
}

/**
    Pack tiles over the web double, with the content library's web client (the one the tiles
    use) started and settled, displays of their own and the X errors counted.
*/
class PackItemTest : public tw::test::LibraryWebTest
{
protected:
    void SetUp() override
    {
        LibraryWebTest::SetUp();

        // An ASSERT that fails in the base SetUp() only returns from that function. Without this
        // check the lines below would go on with a fixture that is half set up.
        if (HasFatalFailure())
            return;

        API_Adaptor::setUserData (shared->userData);
        // Taken last, so that X errors from the setting up are not held against the test.
        xErrorsBefore = XErrors::count();
    }

    // The order matters: menus and tiles go while the web client still runs, the short pump lets
    // messages already posted be delivered, and only then are the X errors compared. The empty
    // user tree keeps a login from reaching the next test, and the base class is taken down last.
    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        tiles.clear();
        pumpFor (20);
        EXPECT_EQ (XErrors::count(), xErrorsBefore) << XErrors::describeLast();
        API_Adaptor::setUserData (juce::ValueTree ("userData"));
        LibraryWebTest::TearDown();
    }

    // Writes into the tree that SetUp() gave to the adaptor. The id is 12 for whoever logs in, so
    // the email is the one thing that tells an ordinary user from the in-house one.
    void logIn (const juce::String& email)
    {
        shared->userData.setProperty ("email", email, nullptr)
                        .setProperty ("id", 12, nullptr);
    }

    /** A tile of record at w x h, as the pack column makes and lays it out; the fixture owns it. */
    PackItem& makeTile (const juce::ValueTree& record, int w, int h, bool selected = false)
    {
        // The array owns the tile, so the returned reference is good until tiles.clear() or
        // removeObject().
        auto* tile = tiles.add (new PackItem (record));
        // Set before the bounds, because setBounds() lays the tile out at once and the layout
        // should find the final selection state.
        tile->selected = selected;
        tile->setBounds (0, 0, w, h);
        return *tile;
    }

    /** The picture the double serves at path. */
    juce::Image servedPicture (const juce::String& path)
    {
        const auto bytes = service->getServedFile (path);
        // Decoding the served bytes gives the tests their expected pixels, so no colour of a
        // picture is written down here. Bytes that can't be decoded give an invalid image with
        // empty bounds.
        return juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
    }

    // Pumps messages without painting, so a picture that turns up here owes nothing to a paint.
    // False means ten seconds passed without one.
    bool waitForPicture (PackItem& tile)
    {
        return pumpUntil ([&] { return tile.image.isValid(); }, 10000);
    }

    /** Writes a file of the test with the given bytes. */
    juce::File writeFile (const juce::String& relativePath, const juce::MemoryBlock& bytes)
    {
        // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value.
        // The parent folders are created first because the path may name some that don't exist
        // yet.
        const auto file = tempRoot.getChildFile (relativePath);
        EXPECT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    // As a member it is in place before SetUp() runs and lasts until after TearDown(), so the
    // tests see one 1920 x 1080 display whatever the machine has.
    MonitorAreas::ScopedDisplays displays { MonitorAreas::ScopedDisplays::single ({ 0, 0, 1920, 1080 }) };
    juce::OwnedArray<PackItem> tiles;
    int xErrorsBefore = 0;
};

//==============================================================================
TEST_F (PackItemTest, ASquareTileHasItsButtonsInARowAboveItsBottomEdge)
{
    auto& tile = makeTile (pack ({ { "id", 7 }, { "name", "Bus Glue" },
                                   { "installer_link_win", addressOf ("downloads/compressor_8_28.zip") } }),
                           300, 300, true);
    // The picture is thrown away; the paint itself is needed, because the download button's
    // visibility is brought up to date when the tile paints.
    renderComponent (tile);

    // The rows hold references to the buttons, so the second loop below reads their positions
    // after the resize, not copies from before it.
    const struct { juce::DrawableButton& button; int x; const char* tooltip; } rows[] =
    {
        { tile.viewButton,     37,  "Explore" },
        { tile.downloadButton, 125, "Download" },
        { tile.buyButton,      212, "Unlock" },
    };

    for (const auto& row : rows)
    {
        // Three buttons of 50 leave 300 - 150 = 150 pixels, shared by four equal gaps of 37.5.
        // That puts them at 37.5, 125 and 212.5, cut down to whole pixels. The row ends at 246 +
        // 50 = 296, four pixels above the bottom edge.
        EXPECT_EQ (row.button.getBounds(), juce::Rectangle<int> (row.x, 246, 50, 50)) << row.tooltip;
        EXPECT_TRUE (row.button.isVisible()) << row.tooltip;
        EXPECT_EQ (row.button.getTooltip(), row.tooltip);
    }

    // Unselected, the column makes the tile half as high: the row lies below its bottom edge.
    tile.selected = false;
    // The new size makes the tile lay itself out again, this time as an unselected one, which is
    // why the flag is cleared first.
    tile.setSize (300, 150);

    for (const auto& row : rows)
        EXPECT_FALSE (tile.getLocalBounds().intersects (row.button.getBounds())) << row.tooltip;
}

TEST_F (PackItemTest, ThePictureIsShownHalfOpaqueCentredInTheTilesSquareAndNeverEnlarged)
{
    // Red, green and blue bands from the top of a 300 x 300 picture.
    const auto bands = servedPicture ("media/images/three_bands.png");
    // The probe rows below count on this size: bands of 100 rows, and 75 rows cut off at the top
    // of a tile of 150.
    ASSERT_EQ (bands.getBounds(), juce::Rectangle<int> (300, 300));
    // Sampled at the middle of each band, well away from the edges between them.
    const juce::Colour top = bands.getPixelAt (150, 50), middle = bands.getPixelAt (150, 150), bottom = bands.getPixelAt (150, 250);

    auto shown = [] (juce::Colour background, juce::Colour picture)
    {
        // Half of the picture over the background: a channel of 200 over one of 100 should come
        // out near 150. The probes allow a difference of 3 for rounding.
        return background.overlaidWith (picture.withMultipliedAlpha (0.5f));
    };

    // A half-height tile: its 150 rows are the picture's rows 75 to 224. Probes right of the
    // centred title.
    {
        auto& tile = makeTile (pack ({ { "name", "Bands" }, { "image_link", addressOf ("media/images/three_bands.png") } }), 300, 150);
        ASSERT_TRUE (waitForPicture (tile));
        const auto picture = renderComponent (tile);
        const auto background = backgroundOf (false);

        EXPECT_TRUE (pixelIs (picture, 270, 10,  shown (background, top), 3));       // row 85
        // The bands meet at picture rows 100 and 200, which are tile rows 25 and 125. Probes at 24
        // and 26, and at 123 and 126, lie close to either side, so a picture shifted or scaled by
        // a few pixels fails here.
        EXPECT_TRUE (pixelIs (picture, 270, 24,  shown (background, top), 3));       // row 99
        EXPECT_TRUE (pixelIs (picture, 270, 26,  shown (background, middle), 3));    // row 101
        EXPECT_TRUE (pixelIs (picture, 270, 75,  shown (background, middle), 3));    // row 150
        EXPECT_TRUE (pixelIs (picture, 270, 123, shown (background, middle), 3));    // row 198
        EXPECT_TRUE (pixelIs (picture, 270, 126, shown (background, bottom), 3));    // row 201
        EXPECT_TRUE (pixelIs (picture, 270, 140, shown (background, bottom), 3));    // row 215
    }

    // The selected, square tile shows the whole picture.
    {
        auto& tile = makeTile (pack ({ { "name", "Bands" }, { "image_link", addressOf ("media/images/three_bands.png") } }), 300, 300, true);
        ASSERT_TRUE (waitForPicture (tile));
        const auto picture = renderComponent (tile);
        const auto background = backgroundOf (true);

        // At full height, tile rows and picture rows are the same. The last probe is at 240
        // because the button row starts at 246.
        EXPECT_TRUE (pixelIs (picture, 270, 50,  shown (background, top), 3));
        EXPECT_TRUE (pixelIs (picture, 270, 150, shown (background, middle), 3));
        EXPECT_TRUE (pixelIs (picture, 270, 240, shown (background, bottom), 3));
    }

    // A 4 x 4 picture stays 4 x 4, in the middle of the square (a tile without a title).
    {
        const auto small = servedPicture ("media/images/night_drums.png");
        auto& tile = makeTile (pack ({ { "image_link", addressOf ("media/images/night_drums.png") } }), 300, 300);
        ASSERT_TRUE (waitForPicture (tile));
        const auto picture = renderComponent (tile);
        const auto background = backgroundOf (false);
        const auto red = shown (background, small.getPixelAt (0, 0));

        // Two counts are needed. Sixteen pixels in the wide area show that the picture was not
        // enlarged; the same sixteen in the 4 x 4 square at 148, which is 150 - 2, show that it is
        // centred.
        EXPECT_EQ (countInk (picture, { 100, 100, 100, 100 }, red, 3), 16);
        EXPECT_EQ (countInk (picture, { 148, 148, 4, 4 }, red, 3), 16);
    }
}

TEST_F (PackItemTest, ThePseudoPacksHaveNoButtonsCountOrPriceAndAllHasItsGradient)
{
    struct Case
    {
        const char* name;
        bool gradient;
    };

    // Both spellings of each name, since letter case must not matter in telling a pseudo pack.
    const Case cases[] = { { "All", true }, { "all", true }, { "User", false }, { "USER", false } };

    const auto background = backgroundOf (true);
    const auto deep = lookColour (StyleSheet::deepBackgroundColourId);
    const auto text = lookColour (StyleSheet::textColourId);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Even with what would show every button, a count and a price.
        auto& tile = makeTile (pack ({ { "id", -1 }, { "name", c.name }, { "price", 12 }, { "preset_count", 3 },
                                       { "installer_link_win", addressOf ("downloads/compressor_8_28.zip") } }),
                               300, 300, true);
        // Painted before the visibility checks, as painting is what could make the download button
        // appear.
        const auto picture = renderComponent (tile);

        EXPECT_TRUE (tile.isPseudoPack());
        EXPECT_FALSE (tile.viewButton.isVisible());
        EXPECT_FALSE (tile.buyButton.isVisible());
        EXPECT_FALSE (tile.downloadButton.isVisible());

        // These two strips hold the count and the price of an ordinary pack. The wide tolerance of
        // 40 also catches pixels that are only close to the text colour, such as parts of smoothed
        // glyphs.
        EXPECT_EQ (countInk (picture, { 4, 4, 146, 14 }, text, 40), 0);
        EXPECT_EQ (countInk (picture, { 150, 4, 142, 14 }, priceGreen, 40), 0);

        // Past the gradient's end (a radius of 99 * sqrt 2 from (156, 156)) its outer colour.
        const auto outside = c.gradient ? background.overlaidWith (deep.withAlpha ((juce::uint8) 115)) : background;
        // Each probe is 114 and 116 pixels from the centre along the two axes, about 163 in all,
        // and the gradient ends at about 140. Both therefore show one flat colour, with no need to
        // work out a point on the slope.
        EXPECT_TRUE (pixelIs (picture, 270, 40, outside, 2));
        EXPECT_TRUE (pixelIs (picture, 40, 270, outside, 2));
    }
}

TEST_F (PackItemTest, CountAndPriceFollowTheRecord)
{
    // The property says 0 while three preset children hang below the record. The case expects "3
    // presets", so the children have to be counted here.
    juce::ValueTree withPresets = pack ({ { "name", "Bus Glue" }, { "preset_count", 0 } });
    juce::ValueTree presets ("presets");

    for (int i = 0; i < 3; ++i)
        presets.appendChild (juce::ValueTree ("preset"), nullptr);

    withPresets.appendChild (presets, nullptr);

    struct Case
    {
        juce::ValueTree record;
        const char* title;
        const char* count;
        const char* price;
    };

    // The rules these rows pin down: a price may be a number or numeric text, a fraction gets two
    // decimals, other text or a negative price shows nothing, and "Owned" takes the place of the
    // price. The name is the title, and pack_name steps in when the name is empty.
    const Case cases[] =
    {
        // No price known: none shown ("FREE" would be a promise the store may not keep).
        { pack ({ { "name", "Bus Glue" } }),                                   "Bus Glue", "0 presets", "" },
        { pack ({ { "name", "Bus Glue" }, { "price", 0 } }),                  "Bus Glue", "0 presets", "FREE" },
        { pack ({ { "name", "Bus Glue" }, { "price", 12 } }),                 "Bus Glue", "0 presets", "12 credits" },
        { pack ({ { "name", "Bus Glue" }, { "price", "12" } }),               "Bus Glue", "0 presets", "12 credits" },
        { pack ({ { "name", "Bus Glue" }, { "price", 1.5 } }),                "Bus Glue", "0 presets", "1.50 credits" },
        { pack ({ { "name", "Bus Glue" }, { "price", 1 } }),                  "Bus Glue", "0 presets", "1 credit" },
        { pack ({ { "name", "Bus Glue" }, { "price", "free" } }),             "Bus Glue", "0 presets", "" },
        { pack ({ { "name", "Bus Glue" }, { "price", -3 } }),                 "Bus Glue", "0 presets", "" },
        { pack ({ { "name", "Bus Glue" }, { "price", 12 }, { "owned", true } }), "Bus Glue", "0 presets", "Owned" },
        { pack ({ { "name", "Bus Glue" }, { "preset_count", 1 } }),           "Bus Glue", "1 presets", "" },
        { pack ({ { "name", "Bus Glue" }, { "preset_count", 5 } }),           "Bus Glue", "5 presets", "" },
        { withPresets,                                                         "Bus Glue", "3 presets", "" },
        { pack ({ { "name", "" }, { "pack_name", "Tape Warmth" } }),          "Tape Warmth", "0 presets", "" },
        { pack ({ { "name", "Bus Glue" }, { "pack_name", "Tape Warmth" } }),  "Bus Glue", "0 presets", "" },
    };

    for (const auto& c : cases)
    {
        // The texts are asked for without a paint, so they must come straight from the record.
        auto& tile = makeTile (c.record, 300, 300, true);
        EXPECT_EQ (tile.getTitle(), juce::String (c.title)) << c.record.toXmlString();
        EXPECT_EQ (tile.getCountText(), juce::String (c.count)) << c.record.toXmlString();
        EXPECT_EQ (tile.getPriceText(), juce::String (c.price)) << c.record.toXmlString();
    }

    // Drawn along the top of the square: the count on the left, the price in green on the right.
    const auto background = backgroundOf (true);
    const auto text = lookColour (StyleSheet::textColourId);
    const juce::Font font (14.0f);

    for (const auto* price : { "FREE", "12 credits" })
    {
        SCOPED_TRACE (price);
        auto& tile = makeTile (pack ({ { "name", "Bus Glue" }, { "price", juce::String (price) == "FREE" ? 0 : 12 } }), 300, 300, true);
        const auto picture = renderComponent (tile);

        // The price area ends at 150 + 142 = 292, so right-aligned text stops eight pixels short
        // of the tile's edge. The count starts four pixels from the left edge.
        EXPECT_TRUE (tw::test::showsText (picture, { 150, 4, 142, 10 }, price, font, priceGreen, background,
                                          juce::Justification::centredRight));
        EXPECT_TRUE (tw::test::showsText (picture, { 4, 4, 150, 10 }, "0 presets", font, text, background,
                                          juce::Justification::centredLeft));
    }
}

TEST_F (PackItemTest, TheBackgroundTellsSelectionAndHover)
{
    // There is no picture in the record, so the probe at (270, 75), to the right of the title,
    // sees the bare background.
    auto& tile = makeTile (pack ({ { "name", "Bus Glue" } }), 300, 150);

    EXPECT_TRUE (pixelIs (renderComponent (tile), 270, 75, backgroundOf (false), 1));

    // The handlers are called directly, so the hover state does not depend on where the real
    // pointer is.
    tile.mouseEnter (tw::test::mouseEventOn (tile, { 270.0f, 75.0f }, {}));
    EXPECT_TRUE (pixelIs (renderComponent (tile), 270, 75, backgroundOf (false, true), 1));

    // Over a button (the tile hears its buttons' mouse events) the tile stays lit.
    tile.mouseExit (tw::test::mouseEventOn (tile, { 270.0f, 75.0f }, {}));
    tile.mouseEnter (tw::test::mouseEventOn (tile.buyButton, { 10.0f, 10.0f }, {}));
    EXPECT_TRUE (pixelIs (renderComponent (tile), 270, 75, backgroundOf (false, true), 1));

    // Leaving the button without entering the tile again must put the light out; otherwise a tile
    // would stay lit after the pointer had gone.
    tile.mouseExit (tw::test::mouseEventOn (tile.buyButton, { 10.0f, 10.0f }, {}));
    EXPECT_TRUE (pixelIs (renderComponent (tile), 270, 75, backgroundOf (false), 1));

    tile.selected = true;
    const auto picture = renderComponent (tile);
    EXPECT_TRUE (pixelIs (picture, 270, 75, backgroundOf (true), 1));

    // The selection frame: two pixels of the text colour at a third, inside the hover frame.
    const auto frame = backgroundOf (true).overlaidWith (lookColour (StyleSheet::textColourId).withAlpha (0.33f));
    // Column 297 of 300 and row 147 of 150 are each the third pixel from the edge, so both probes
    // lie inside the two outermost pixels.
    EXPECT_TRUE (pixelIs (picture, 297, 75, frame, 2));
    EXPECT_TRUE (pixelIs (picture, 150, 147, frame, 2));
}

//==============================================================================
TEST_F (PackItemTest, TheDownloadButtonAppearsAtTheNextPaintAfterTheInstallerLinkArrives)
{
    // A ValueTree is a handle to shared data: changes made through this variable are seen by the
    // tile, which was built from the same record.
    auto record = pack ({ { "id", 7 }, { "name", "Bus Glue" } });
    auto& tile = makeTile (record, 300, 300, true);

    renderComponent (tile);
    EXPECT_FALSE (tile.downloadButton.isVisible());
    EXPECT_TRUE (tile.viewButton.isVisible());

    record.setProperty ("installer_link_win", addressOf ("downloads/compressor_8_28.zip"), nullptr);
    renderComponent (tile);
    EXPECT_TRUE (tile.downloadButton.isVisible());

    // It works the other way too: once the link is gone, the next paint must hide the button
    // again.
    record.removeProperty ("installer_link_win", nullptr);
    renderComponent (tile);
    EXPECT_FALSE (tile.downloadButton.isVisible());
}

TEST_F (PackItemTest, OnlyAnHttpOrHttpsInstallerLinkIsDownloaded)
{
    const juce::String path ("downloads/compressor_8_28.zip");
    // Where the installer would be stored on disk. Whether this file exists is how the loop tells
    // a download from a refusal.
    const auto local = getLocalFileForUrl (juce::URL (addressOf (path)));
    ASSERT_NE (local, juce::File());

    struct Case
    {
        juce::String link;
        bool downloads;
    };

    // The refused ftp link names the double's own port and path and the file link names the local
    // target, so the links differ from the good one chiefly in their scheme.
    const Case cases[] =
    {
        { "ftp://127.0.0.1:" + juce::String (service->getPort()) + "/" + path, false },
        { "file://" + local.getFullPathName(),                                  false },
        { "javascript:alert(1)",                                                 false },
        { {},                                                                    false },    // no link at all
        { addressOf (path),                                                      true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.link);
        ASSERT_TRUE (service->reset());
        // Removed before each case, so that a file found afterwards can only come from this case's
        // download.
        local.deleteFile();

        auto record = pack ({ { "id", 7 }, { "name", "Bus Glue" } });

        if (c.link.isNotEmpty())
            record.setProperty ("installer_link_win", c.link, nullptr);

        auto& tile = makeTile (record, 300, 300, true);
        // Called directly and not through the button, so the check on the link has to hold in the
        // method itself, whatever the button shows.
        tile.downloadInstaller();

        if (c.downloads)
        {
            EXPECT_TRUE (service->waitForRequests (1, 10000, path, true));
            EXPECT_TRUE (pumpUntil ([&] { return local.existsAsFile(); }, 10000));
            EXPECT_EQ (local.getSize(), (juce::int64) service->getServedFile (path).getSize());
        }
        else
        {
            // Nothing signals that a request was not sent, so a wrong one is given 300 ms to show
            // itself.
            pumpFor (300);
            EXPECT_TRUE (service->getRequests (path).isEmpty());
            EXPECT_FALSE (library->adaptor.isDownloadPending (local.getFullPathName()));
            EXPECT_FALSE (local.exists());
        }
    }
}

TEST_F (PackItemTest, ExploreAsksForThePacksClipsOrPresets)
{
    struct Case
    {
        const char* name;
        juce::ValueTree record;
        const char* endpoint;      // nullptr: nothing is asked
        const char* field;
        const char* value;
    };

    // The record with a producer is looked up among the audio clips, the one without among the
    // presets, and the field that carries the id differs: "pack" or "pack_id". Without an id there
    // is nothing to ask for.
    const Case cases[] =
    {
        { "clip pack",    pack ({ { "id", 42 }, { "name", "Glass Keys" }, { "producer", "Lena Osk" } }), "audioclip/search_audio/", "pack", "42" },
        { "preset pack",  pack ({ { "id", 8 }, { "name", "Vocal Levelers" } }),                         "presets/get_presets/",    "pack_id", "8" },
        { "no id",        pack ({ { "name", "Somewhere" } }),                                           nullptr, nullptr, nullptr },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service->reset());

        auto& tile = makeTile (c.record, 300, 300);
        // triggerClick() only posts the click; it takes effect when messages are pumped, which
        // both branches below do.
        tile.viewButton.triggerClick();

        if (c.endpoint != nullptr)
        {
            ASSERT_TRUE (service->waitForRequests (1, 10000, c.endpoint));
            const auto sent = service->getRequests (c.endpoint);
            EXPECT_EQ (valueSent (sent[0], c.field), c.value);

            if (juce::String (c.endpoint) == "audioclip/search_audio/")
            {
                EXPECT_EQ (valueSent (sent[0], "page"), "1");
            }
        }
        else
        {
            pumpFor (300);
            EXPECT_TRUE (service->getRequests ("audioclip/search_audio/").isEmpty());
            EXPECT_TRUE (service->getRequests ("presets/get_presets/").isEmpty());
        }

        // Exploring a pack does not select its tile: only the column does.
        EXPECT_FALSE (tile.selected);
    }
}

TEST_F (PackItemTest, UnlockBuysThePackOnlyAfterTheUserSaysSo)
{
    // The confirmation can outlive the tile that opened it. Confirming after the tile is gone is
    // expected to send nothing, just like cancelling.
    enum class Answer { ok, cancel, okAfterTileGone };

    const struct { const char* name; Answer answer; } cases[] =
    {
        { "ok",                   Answer::ok },
        { "cancel",               Answer::cancel },
        { "ok after the tile went", Answer::okAfterTileGone },
    };

    logIn (ordinaryUser);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service->reset());

        auto& tile = makeTile (pack ({ { "id", 904 }, { "name", "Tape Warmth" }, { "price", 12 } }), 300, 300, true);
        renderComponent (tile);

        tile.buyButton.triggerClick();
        ASSERT_TRUE (pumpUntil ([] { return findConfirmation() != nullptr; }, 5000));
        auto* confirmation = findConfirmation();

        // Opening the confirmation must not buy anything by itself, so a request sent too early
        // gets 50 ms to appear.
        pumpFor (50);
        EXPECT_TRUE (service->getRequests().isEmpty());
        EXPECT_TRUE (textsOf (*confirmation).contains ("\"Tape Warmth\"")) << textsOf (*confirmation);
        EXPECT_TRUE (textsOf (*confirmation).contains ("for 12 credits?")) << textsOf (*confirmation);

        // This deletes the tile, so the reference must not be used from here on.
        if (c.answer == Answer::okAfterTileGone)
            tiles.removeObject (&tile);

        // Two of the three cases press the confirming button; they differ only in whether the tile
        // still exists.
        confirmation->triggerButtonClick (c.answer == Answer::cancel ? PurchaseConfirmation::cancelText
                                                                     : PurchaseConfirmation::confirmText);
        ASSERT_TRUE (pumpUntil ([] { return findConfirmation() == nullptr; }, 5000));

        if (c.answer == Answer::ok)
        {
            ASSERT_TRUE (service->waitForRequests (1, 5000, "presets/purchase_pack/"));
            const auto sent = service->getRequests ("presets/purchase_pack/");
            // Exactly one, since a second request would be a second purchase.
            ASSERT_EQ (sent.size(), 1);
            EXPECT_EQ (valueSent (sent[0], "pack_id"), "904");
        }
        else
        {
            pumpFor (300);
            EXPECT_TRUE (service->getRequests().isEmpty());
        }

        tiles.clear();
    }
}

//==============================================================================
TEST_F (PackItemTest, PicturesAreFetchedWhenTheRecordChangesNeverWhilePainting)
{
    // The picture arrives and is shown without a single paint: the tile hears the download end.
    {
        auto record = pack ({ { "name", "Night Drums" } });
        // Made without a link, so there is nothing to fetch until the thread below sets one.
        auto& tile = makeTile (record, 300, 150);

        // The column browser may hear of the new link on the local search's thread.
        std::thread searchThread ([&]
        {
            record.setProperty ("image_link", addressOf ("media/images/night_drums.png"), nullptr);
            tile.loadImage();
        });
        // Joined before going on, as the thread uses the record and the tile by reference. The
        // picture is then waited for on the message loop.
        searchThread.join();

        ASSERT_TRUE (waitForPicture (tile));
        EXPECT_EQ (tile.imagePath, getLocalFileForUrl (juce::URL (addressOf ("media/images/night_drums.png"))).getFullPathName());
        // The changed record and the explicit loadImage() must lead to a single request between
        // them.
        EXPECT_EQ (service->getRequests ("media/images/night_drums.png").size(), 1);
    }

    struct Case
    {
        const char* name;
        const char* path;
        const char* mode;
        juce::NamedValueSet settings;
        // Used twice: as the number of requests to wait for, then as the exact number that must
        // still stand after all the paints.
        int requestsAtMost;
    };

    const Case cases[] =
    {
        // A service in trouble answers with its error page where the picture should be: fetched
        // once more, then left alone.
        { "an error page", "media/images/error_page.png", "raw",
          { { "body", "<html><body>Service unavailable</body></html>" }, { "content_type", "text/html" } }, 2 },
        // A picture that is not there: the download fails and nothing asks again until the
        // record changes.
        { "a missing picture", "media/images/gone.png", "status", { { "status", 404 } }, 1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (service->reset());
        // Must be set before the tile is made: the tile starts fetching from its record's link
        // without a paint or a call to loadImage().
        ASSERT_TRUE (service->setBehaviour (c.path, c.mode, c.settings));

        auto record = pack ({ { "name", "Broken" }, { "image_link", addressOf (c.path) } });
        auto& tile = makeTile (record, 300, 150);
        const auto local = getLocalFileForUrl (juce::URL (addressOf (c.path)));

        ASSERT_TRUE (service->waitForRequests (c.requestsAtMost, 10000, c.path, true));

        // Many paints, and every other reply of the web client announced meanwhile.
        for (int i = 0; i < 40; ++i)
        {
            renderComponent (tile);
            library->adaptor.sendChangeMessage();
            pumpFor (20);
        }

        EXPECT_EQ (service->getRequests (c.path).size(), c.requestsAtMost);
        EXPECT_FALSE (tile.image.isValid());
        EXPECT_TRUE (tile.imagePath.isEmpty());
        // The error page was delivered as if it were the picture. It must not stay on disk, where
        // it could be taken for a picture already downloaded.
        EXPECT_FALSE (local.exists());
    }

    // A link given up for the session stays given up, for this tile and any other.
    {
        const auto path = "media/images/error_page.png";
        // Relies on the loop above, where this link was given up. The reset clears the requests
        // made there, so a request found below would come from the new tile.
        ASSERT_TRUE (service->reset());
        auto record = pack ({ { "name", "Broken" }, { "image_link", addressOf (path) } });
        auto& again = makeTile (record, 300, 150);
        again.loadImage();
        renderComponent (again);
        pumpFor (300);
        EXPECT_TRUE (service->getRequests (path).isEmpty());
    }
}

//==============================================================================
TEST_F (PackItemTest, TheInHouseUserUploadsADroppedPictureUnderItsOwnName)
{
    const auto png = service->getServedFile ("media/images/night_drums.png");
    const auto jpeg = service->getServedFile ("media/images/studio.jpg");

    struct Case
    {
        const char* fileName;
        // A reference to one of the two blocks above, which outlive the cases.
        const juce::MemoryBlock& bytes;
        bool clipPack;
        bool uploaded;
    };

    // The extension is compared with its letter case: .png and .jpeg are sent, while .jpg, .PNG
    // and .JPEG are not.
    const Case cases[] =
    {
        { "cover.png",  png,  false, true },
        { "cover.jpeg", jpeg, true,  true },
        { "cover.jpg",  jpeg, false, false },
        { "COVER.PNG",  png,  false, false },
        { "cover.JPEG", jpeg, true,  false },
    };

    logIn (inHouseUser);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        ASSERT_TRUE (service->reset());

        const auto file = writeFile (juce::String ("Pictures/Packs/") + c.fileName, c.bytes);
        auto record = c.clipPack ? pack ({ { "id", 42 }, { "name", "Glass Keys" }, { "producer", "Lena Osk" } })
                                 : pack ({ { "id", 8 }, { "name", "Vocal Levelers" } });
        auto& tile = makeTile (record, 300, 300, true);

        // Expected for every file here, including those that are not uploaded: the drag is
        // accepted for the user's sake, and the extension is sorted out on the drop.
        EXPECT_TRUE (tile.isInterestedInFileDrag ({ file.getFullPathName() }));
        tile.filesDropped ({ file.getFullPathName() }, 150, 150);

        const juce::String update = c.clipPack ? "clips/pack/update/" : "presets/pack/update/";
        const juce::String recordRequest = c.clipPack ? "pack/get_pack_info/" : "presets/get_pack/";

        if (! c.uploaded)
        {
            pumpFor (400);
            EXPECT_TRUE (service->getRequests (update).isEmpty());
            EXPECT_TRUE (service->getRequests (recordRequest).isEmpty());
            continue;
        }

        // The record is asked for after the upload, so once this request is in, the upload has
        // been logged too and can be read without a wait of its own.
        ASSERT_TRUE (service->waitForRequests (1, 10000, recordRequest, true));
        const auto uploads = service->getRequests (update);
        ASSERT_EQ (uploads.size(), 1);
        const auto& upload = uploads.getReference (0);

        EXPECT_EQ (tw::test::WebDouble::fieldsOf (upload), juce::StringArray ("id=" + record["id"].toString()));

        const auto* parts = upload["parts"].getArray();
        ASSERT_NE (parts, nullptr);
        // Points into the array held by uploads, so it is valid for the rest of this pass.
        const juce::var* picturePart = nullptr;

        for (const auto& part : *parts)
            if (part["name"].toString() == "pack_image")
                picturePart = &part;

        ASSERT_NE (picturePart, nullptr);
        EXPECT_EQ ((*picturePart)["filename"].toString(), c.fileName);
        EXPECT_EQ ((*picturePart)["content_type"].toString(), "image");
        EXPECT_TRUE (tw::test::WebDouble::bytesOfPart (*picturePart) == c.bytes);

        // Then the pack's record, for its new picture link.
        const auto asked = service->getRequests (recordRequest);
        ASSERT_EQ (asked.size(), 1);
        // The sequence numbers prove the order. A record fetched before the upload could still
        // carry the old picture link.
        EXPECT_GT ((int) asked[0]["seq"], (int) upload["seq"]);
        // The id goes under a different name for each kind of pack: "id" for clips, "pack_id" for
        // presets.
        EXPECT_EQ (valueSent (asked[0], c.clipPack ? "id" : "pack_id"), record["id"].toString());
    }
}

TEST_F (PackItemTest, AnOrdinaryUsersDropIsIgnored)
{
    logIn (ordinaryUser);

    const auto file = writeFile ("Pictures/cover.png", service->getServedFile ("media/images/night_drums.png"));
    auto& tile = makeTile (pack ({ { "id", 8 }, { "name", "Vocal Levelers" } }), 300, 300, true);

    EXPECT_FALSE (tile.isInterestedInFileDrag ({ file.getFullPathName() }));
    // Dropped although the drag was refused, so filesDropped() has to check the user itself and
    // can't lean on isInterestedInFileDrag().
    tile.filesDropped ({ file.getFullPathName() }, 150, 150);

    pumpFor (400);
    EXPECT_TRUE (service->getRequests ("presets/pack/update/").isEmpty());
    EXPECT_TRUE (service->getRequests ("presets/get_pack/").isEmpty());
}
