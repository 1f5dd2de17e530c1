/*
 * Checks how ImageBox turns a source text into a picture on screen, whether it comes from the
 * download cache, the web service double or a local file. A typical test prepares files or service
 * behaviour first, then sizes a box, sets its source, renders it into an image and compares single
 * pixels with a known colour. The solid colours tell which source was drawn. Local and cached
 * pictures are expected as soon as the source is set, whereas downloads and fades need the message
 * loop pumped before their result can be checked.
 */
#include <gtest/gtest.h>
#include "support/MessagePump.h"
#include "support/Rendering.h"
#include "support/WebViewTest.h"
#include "ui/ImageBox.h"
#include "ui/StyleSheet.h"
#include "web/ServiceLinks.h"

using tw::test::pixelIs;
using tw::test::pumpFor;
using tw::test::pumpUntil;
using tw::test::renderComponent;

namespace
{
    // The colours of the pictures the double serves (see web_double.py).
    const juce::Colour nightDrumsRed (200, 40, 40), studioGreen (40, 170, 60), studioYellow (230, 210, 30),
                       stagePhotoBlue (60, 90, 220);

    // Four vertical stripes of equal width, left to right.
    const juce::Colour stripeColours[] = { { 220, 40, 40 }, { 40, 200, 60 }, { 40, 60, 220 }, { 230, 220, 40 } };

    // The stripes use integer division, so the width has to be a multiple of 4, or some columns
    // stay transparent. For a width of 800 they start at 0, 200, 400 and 600 and are 200 px wide.
    juce::Image stripedPicture (int width, int height)
    {
        juce::Image picture (juce::Image::ARGB, width, height, true);
        juce::Graphics g (picture);

        for (int i = 0; i < 4; ++i)
        {
            g.setColour (stripeColours[i]);
            g.fillRect (i * width / 4, 0, width / 4, height);
        }

        return picture;
    }

    juce::Image filledPicture (int width, int height, juce::Colour colour)
    {
        juce::Image picture (juce::Image::ARGB, width, height, true);
        // The temporary context ends with this statement, so the drawing is finished before the
        // picture is handed back.
        juce::Graphics (picture).fillAll (colour);
        return picture;
    }

    /** Pixels of area that stand out from background: the ink of whatever was drawn on it. */
    int inkAgainst (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
    {
        // Alpha plays no part in the count, and small differences are ignored: 20 levels off in
        // each of the three channels sums to 60 and is not ink, 21 in each sums to 63 and is.
        int ink = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
        {
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);

                if (std::abs (c.getRed() - background.getRed()) + std::abs (c.getGreen() - background.getGreen())
                      + std::abs (c.getBlue() - background.getBlue()) > 60)
                    ++ink;
            }
        }

        return ink;
    }
}

// Adds picture files to the inherited web test set-up. A test can plant a file under the cache
// name of an address, which makes that address a cache hit, or put one in a folder of its own,
// which is reached by its absolute path.
class ImageBoxTest : public tw::test::WebViewTest
{
protected:
    /** The local cache file of a web address. */
    static juce::File cacheFileOf (const juce::String& address)    { return getLocalFileForUrl (juce::URL (address)); }

    // Failures here are reported but do not stop the test, and the file is returned either way, so
    // a later pixel check may fail as a consequence.
    static juce::File writePicture (const juce::File& file, const juce::Image& picture)
    {
        EXPECT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        // A FileOutputStream on an existing file starts at its end, so without the deletion a
        // second picture would be appended to the first and the old one would still be read.
        file.deleteFile();

        // The stream is closed when the function returns, so the caller finds the complete picture
        // on disk.
        juce::FileOutputStream out (file);
        EXPECT_TRUE (out.openedOk());
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));
        return file;
    }

    /** A picture file in the test's own folder (no download cache). */
    juce::File localPicture (const juce::String& name, const juce::Image& picture)
    {
        // The same name overwrites the earlier file, which lets a test change a picture behind a
        // path that stays the same.
        return writePicture (tempRoot.getChildFile ("pictures").getChildFile (name), picture);
    }

    // What a rendered box shows where no picture is drawn, and so the reference for "nothing
    // there" checks.
    juce::Colour panel() const      { return look->findColour (StyleSheet::panelColourId); }

    int requestsOf (const juce::String& path)     { return service->getRequests (path).size(); }
};

//==============================================================================
TEST_F (ImageBoxTest, AnAddressInTheCacheShowsAtOnceWithoutARequest)
{
    const auto link = addressOf ("media/images/night_drums.png");
    // The planted picture is green while the service has a red one at this address, so the colour
    // proves that the cached file was used.
    writePicture (cacheFileOf (link), filledPicture (4, 4, studioGreen));

    ImageBox box;
    box.setSize (100, 100);
    box.setImageSource (link);

    ASSERT_TRUE (box.getDisplayImage().isValid());
    EXPECT_TRUE (pixelIs (renderComponent (box), 60, 60, studioGreen));

    // A request started by mistake would reach the service a little later, so the loop runs for a
    // while before the requests are counted.
    pumpFor (300);
    EXPECT_EQ (service->getRequests().size(), 0);
    EXPECT_FALSE (box.getWebClient().isDownloading ({}));
}

TEST_F (ImageBoxTest, AMissIsDownloadedWithDotsMeanwhileThenShown)
{
    const juce::String path ("media/images/night_drums.png");
    // The delay has to be in place before the source is set. It keeps the reply back long enough
    // to look at the box while the download is running.
    ASSERT_TRUE (service->setBehaviour (path, "normal", { { "delay_ms", 1500 } }));

    ImageBox box;
    box.setSize (120, 90);
    const juce::Rectangle<int> middle (30, 15, 60, 45);
    // This baseline gives the later count its meaning: the same area holds no ink now, so ink
    // found there during the download comes from the dots.
    EXPECT_EQ (inkAgainst (renderComponent (box), middle, panel()), 0) << "no dots before";

    box.setImageSource (addressOf (path));
    EXPECT_FALSE (box.getDisplayImage().isValid());
    ASSERT_TRUE (service->waitForRequests (1, 5000, path));

    // The worker only starts the download, which goes on without it.
    ASSERT_TRUE (pumpUntil ([&] { return ! box.getWebClient().isThreadRunning(); }));
    // The worker thread has ended by now but the delayed reply is still due, so the download must
    // be reported as running independently of that thread.
    EXPECT_TRUE (box.getWebClient().isDownloading ({}));
    EXPECT_GT (inkAgainst (renderComponent (box), middle, panel()), 4) << "the dots";

    ASSERT_TRUE (pumpUntil ([&] { return box.getDisplayImage().isValid(); }, 10000));
    EXPECT_TRUE (pixelIs (renderComponent (box), 60, 60, nightDrumsRed));
    EXPECT_EQ (requestsOf (path), 1);

    // Replies are looked up by the URL of the cache file, not by the web address. An empty url in
    // the result means that no reply is waiting there any more.
    EXPECT_TRUE (box.getWebClient().getCachedResponse (juce::URL (cacheFileOf (addressOf (path)))).url.isEmpty())
        << "the reply was taken";
}

TEST_F (ImageBoxTest, DownloadsShowWhateverTheLetterCaseOfTheirNames)
{
    const auto upperCaseScheme = addressOf ("media/images/user_12.png").replace ("http://", "HTTP://");

    // The JPEG rows allow 8 levels of difference because the compression is lossy, while the PNG
    // row must match exactly. The studio picture is probed twice, as it is green in its upper part
    // and yellow in its lower part.
    const struct { juce::String address; juce::Point<int> probe; juce::Colour colour; int tolerance; } rows[] =
    {
        { addressOf ("media/images/studio.jpg"), { 60, 30 }, studioGreen, 8 },
        { addressOf ("media/images/studio.jpg"), { 60, 75 }, studioYellow, 8 },
        { addressOf ("media/images/Stage_Photo.JPG"), { 60, 60 }, stagePhotoBlue, 8 },
        { upperCaseScheme, { 60, 60 }, juce::Colour (40, 40, 200), 0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.address);
        // A new box for each row starts without a picture, so the wait below cannot be satisfied
        // by the row before.
        ImageBox box;
        box.setSize (100, 100);
        box.setImageSource (row.address);

        ASSERT_TRUE (pumpUntil ([&] { return box.getDisplayImage().isValid(); }, 10000));
        EXPECT_TRUE (pixelIs (renderComponent (box), row.probe.x, row.probe.y, row.colour, row.tolerance));
        EXPECT_TRUE (box.getWebClient().responses.isEmpty()) << "the reply was taken";
    }
}

// Only the current source's own download is shown: one that arrives late stays in the cache.
TEST_F (ImageBoxTest, ALateDownloadLeavesTheCurrentPictureOnScreen)
{
    const juce::String slowPath ("media/images/night_drums.png");
    const auto slow = addressOf (slowPath), cached = addressOf ("media/images/user_12.png");
    // Green marks the cached picture and red the slow one, so one pixel tells which of the two is
    // on screen.
    writePicture (cacheFileOf (cached), filledPicture (4, 4, studioGreen));
    ASSERT_TRUE (service->setBehaviour (slowPath, "normal", { { "delay_ms", 1000 } }));

    ImageBox box;
    box.setSize (100, 100);
    box.setImageSource (slow);
    // The source may change only after the request has arrived at the service. Otherwise the slow
    // download might not be under way and nothing would arrive late.
    ASSERT_TRUE (service->waitForRequests (1, 5000, slowPath));
    box.setImageSource (cached);
    EXPECT_TRUE (pixelIs (renderComponent (box), 60, 60, studioGreen));

    // The slow download arrives and its report reaches the box.
    const juce::URL slowFile (cacheFileOf (slow));
    ASSERT_TRUE (pumpUntil ([&] { return ! box.getWebClient().getCachedResponse (slowFile).url.isEmpty(); }, 10000));
    // The reply being stored does not yet mean that the box has been told, so the loop runs on to
    // give a wrong repaint the chance to happen.
    pumpFor (300);

    EXPECT_TRUE (pixelIs (renderComponent (box), 60, 60, studioGreen));
    EXPECT_FALSE (box.getWebClient().getCachedResponse (slowFile).url.isEmpty()) << "left for whoever asks";

    // Asked for again, it is on disk by now.
    box.setImageSource (slow);
    // There is no pumping between setting the source and this check, so the picture has to come
    // straight from the disk. The request count staying at 1 confirms it.
    EXPECT_TRUE (pixelIs (renderComponent (box), 60, 60, nightDrumsRed));
    EXPECT_EQ (requestsOf (slowPath), 1);
}

// Each rejected text is set after a valid picture, because "ignored" has to be told apart from
// "cleared": the source text changes, the picture does not.
TEST_F (ImageBoxTest, OnlyHttpAndHttpsAddressesAreFetchedAndOnlyAbsolutePathsRead)
{
    const auto shown = localPicture ("shown.png", filledPicture (4, 4, nightDrumsRed));
    const auto other = localPicture ("other.png", filledPicture (4, 4, studioGreen));
    const auto hostAndPath = "127.0.0.1:" + juce::String (service->getPort()) + "/media/images/night_drums.png";

    // Each leaves the picture as it was.
    const juce::String sources[] =
    {
        "pic.png",
        "media/images/night_drums.png",
        hostAndPath,
        "ftp://" + hostAndPath,
        "file://" + other.getFullPathName(),
        "pictures/other.png",
        "~/other.png",
    };

    for (const auto& source : sources)
    {
        SCOPED_TRACE (source);
        ImageBox box;
        box.setSize (100, 100);
        box.setImageSource (shown.getFullPathName());
        box.setImageSource (source);

        EXPECT_EQ (box.getImageSource(), source);
        EXPECT_TRUE (pixelIs (renderComponent (box), 60, 60, nightDrumsRed));
        pumpFor (200);
        EXPECT_FALSE (box.getWebClient().isDownloading ({}));
    }

    // The picture at hostAndPath is the same red as the one already shown, so the colour could not
    // reveal a fetch. The request count does.
    EXPECT_EQ (service->getRequests().size(), 0);
}

//==============================================================================
TEST_F (ImageBoxTest, LocalFilesAreReadAndBadOnesShowNothing)
{
    juce::MemoryBlock garbage (512);
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    juce::Random (5).fillBitsRandomly (garbage.getData(), garbage.getSize());
    const auto broken = tempRoot.getChildFile ("broken.png");
    ASSERT_TRUE (broken.replaceWithData (garbage.getData(), garbage.getSize()));

    const struct { const char* name; juce::File file; bool shows; } rows[] =
    {
        { "a picture", localPicture ("red.png", filledPicture (8, 8, nightDrumsRed)), true },
        { "a missing file", tempRoot.getChildFile ("missing.png"), false },
        { "a broken file", broken, false },
        { "a folder", tempRoot, false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ImageBox box;
        box.setSize (100, 100);
        box.setImageSource (row.file.getFullPathName());

        EXPECT_EQ (box.getDisplayImage().isValid(), row.shows);
        // A source that cannot be read leaves the bare panel colour, not a remnant or an error
        // picture.
        EXPECT_TRUE (pixelIs (renderComponent (box), 60, 60, row.shows ? nightDrumsRed : panel()));
    }
}

TEST_F (ImageBoxTest, TheSameSourceAgainDoesNothingAndAnEmptyOneClears)
{
    const auto file = localPicture ("picture.png", filledPicture (4, 4, nightDrumsRed));

    ImageBox box;
    // The initial picture is valid but transparent, unlike the state after clearing, where
    // getImage() is expected to be invalid.
    EXPECT_EQ (box.getImage().getBounds(), juce::Rectangle<int> (400, 80)) << "a blank picture to start with";
    EXPECT_TRUE (tw::test::isFullyTransparent (box.getImage()));

    box.setSize (100, 100);
    box.setImageSource (file.getFullPathName());
    EXPECT_TRUE (pixelIs (renderComponent (box), 60, 60, nightDrumsRed));

    // The same text is not read again, so a changed file does not show...
    writePicture (file, filledPicture (4, 4, studioGreen));
    box.setImageSource (file.getFullPathName());
    EXPECT_TRUE (pixelIs (renderComponent (box), 60, 60, nightDrumsRed));

    // ...until the source has been something else in between.
    box.setImageSource ({});
    EXPECT_FALSE (box.getImage().isValid());
    EXPECT_FALSE (box.getDisplayImage().isValid());
    EXPECT_TRUE (pixelIs (renderComponent (box), 60, 60, panel()));

    box.setImageSource (file.getFullPathName());
    EXPECT_TRUE (pixelIs (renderComponent (box), 60, 60, studioGreen));
}

//==============================================================================
namespace
{
    /** A window on the desktop with a box at (20, 30, 200, 100) in it. */
    struct BoxWindow : public juce::Component
    {
        // The box gets its place before the window goes on the desktop and becomes visible. Being
        // inside a visible desktop window is what makes the box count as showing, which a fade
        // requires.
        BoxWindow()
        {
            addAndMakeVisible (box);
            setBounds (50, 50, 400, 300);
            box.setBounds (20, 30, 200, 100);
            addToDesktop (0);
            setVisible (true);
        }

        /** The children other than the box: the old pictures fading out. */
        juce::Array<juce::Component*> snapshots() const
        {
            // Built anew on each call from the current children, so an old picture drops out of
            // the result once it has been removed from the window.
            juce::Array<juce::Component*> found;

            for (auto* child : getChildren())
                if (child != &box)
                    found.add (child);

            return found;
        }

        ImageBox box;
    };
}

// The old picture grows and fades out above the box, which shows the new one at once and keeps
// its place, size and opacity (a proxy animation of the box itself would hide it for good).
TEST_F (ImageBoxTest, WithFadeOnChangeTheOldPictureFadesOutOverTheNewOne)
{
    const auto red = localPicture ("red.png", filledPicture (4, 4, nightDrumsRed));
    const auto green = localPicture ("green.png", filledPicture (4, 4, studioGreen));

    BoxWindow window;
    window.box.fadeOnChange = true;
    window.box.setImageSource (red.getFullPathName());
    // With fadeOnChange already set, the first picture may start a fade too. It has to be over, or
    // its snapshot would be counted along with the one examined below.
    ASSERT_TRUE (pumpUntil ([&] { return ! window.box.isFading() && window.snapshots().isEmpty(); }, ImageBox::fadeMs + 10000));

    window.box.setImageSource (green.getFullPathName());

    const auto snapshots = window.snapshots();
    // Fatal on purpose, since the pointer taken next is used without a further check.
    ASSERT_EQ (snapshots.size(), 1);
    auto* snapshot = snapshots.getFirst();
    EXPECT_TRUE (window.box.isFading());
    EXPECT_GT (window.getIndexOfChildComponent (snapshot), window.getIndexOfChildComponent (&window.box)) << "above the box";
    // The loop has not run since the change, so the animation has not moved yet and the snapshot
    // must still cover the box exactly.
    EXPECT_EQ (snapshot->getBounds(), window.box.getBounds());
    EXPECT_TRUE (pixelIs (renderComponent (*snapshot), 100, 50, nightDrumsRed)) << "the old picture";
    EXPECT_TRUE (pixelIs (renderComponent (window.box), 100, 50, studioGreen)) << "the new one, at once";

    // Half way it has grown and faded part of the way; the box has not moved.
    ASSERT_TRUE (pumpUntil ([&] { return snapshot->getAlpha() < 0.9f; }, ImageBox::fadeMs + 10000));
    EXPECT_TRUE (snapshot->getBounds().contains (window.box.getBounds()));

    // At the end: the box as it was, the snapshot gone, having reached a tenth more on each side.
    juce::Rectangle<int> largest;
    ASSERT_TRUE (pumpUntil ([&]
    {
        // This test comes first because the snapshot is deleted at the end of its fade: the
        // pointer may be used only while the window still lists it.
        if (window.snapshots().isEmpty())
            return true;

        // Overwritten on each poll, so after the wait it holds the last size seen before the
        // snapshot went.
        largest = snapshot->getBounds();
        return false;
    }, ImageBox::fadeMs + 10000, 0));

    EXPECT_EQ (window.box.getBounds(), juce::Rectangle<int> (20, 30, 200, 100));
    EXPECT_FLOAT_EQ (window.box.getAlpha(), 1.0f);
    EXPECT_TRUE (window.box.isVisible());
    EXPECT_FALSE (window.box.isFading());
    // A tenth of 200 x 100 is 20 px at the left and right and 10 px at the top and bottom, which
    // turns (20, 30, 200, 100) into (0, 20, 240, 120). The last poll may come just before the end,
    // so up to 2 px less on each side is accepted.
    EXPECT_TRUE (largest.contains (juce::Rectangle<int> (2, 22, 236, 116))) << largest.toString();
    EXPECT_TRUE (juce::Rectangle<int> (0, 20, 240, 120).contains (largest)) << largest.toString();
}

TEST_F (ImageBoxTest, OnlyANewPictureInAShowingBoxWithFadeOnChangeFades)
{
    const auto red = localPicture ("red.png", filledPicture (4, 4, nightDrumsRed));
    const auto green = localPicture ("green.png", filledPicture (4, 4, studioGreen));

    struct Row { const char* name; bool fadeOnChange; bool showing; juce::String source; bool fades; };

    // A fade needs three things together: the option on, a showing box and a source that replaces
    // the picture. Clearing counts as a replacement, and so does a web address, while a relative
    // path is ignored and therefore changes nothing.
    const Row rows[] =
    {
        { "another file",             true,  true,  green.getFullPathName(),                 true },
        { "cleared",                  true,  true,  {},                                      true },
        { "a web address",            true,  true,  addressOf ("media/images/user_12.png"),  true },
        { "the same file",            true,  true,  red.getFullPathName(),                   false },
        { "a relative path",          true,  true,  "pictures/green.png",                    false },
        { "fade off",                 false, true,  green.getFullPathName(),                 false },
        { "a hidden box",             true,  false, green.getFullPathName(),                 false },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        BoxWindow window;
        // Set while fadeOnChange is still off, so the starting picture leaves no snapshot that
        // would spoil the count below.
        window.box.setImageSource (red.getFullPathName());
        window.box.fadeOnChange = row.fadeOnChange;
        window.setVisible (row.showing);

        window.box.setImageSource (row.source);

        // Checked without running the loop, so a fade that has begun cannot have finished yet.
        EXPECT_EQ (window.box.isFading(), row.fades);
        EXPECT_EQ (window.snapshots().size(), row.fades ? 1 : 0);
        EXPECT_TRUE (window.box.isVisible());
    }

    // A box without a parent has nowhere to fade.
    ImageBox alone;
    alone.setSize (100, 100);
    alone.fadeOnChange = true;
    alone.setImageSource (red.getFullPathName());
    EXPECT_FALSE (alone.isFading());
    EXPECT_TRUE (pixelIs (renderComponent (alone), 60, 60, nightDrumsRed));
}

//==============================================================================
TEST_F (ImageBoxTest, TheDisplayCopyFitsTheShorterSide)
{
    // The scale is the shorter side of the box over the shorter side of the picture, whichever way
    // each of them lies. A 100 x 300 box with an 800 x 400 picture gives 100 / 400, hence 200 x
    // 100, and a 50 x 80 box with a 20 x 40 picture gives 50 / 20, hence 50 x 100. For the long
    // picture the scale is 50, and 163 x 50 is 8150. A box without width or height has no copy.
    const struct { int boxWidth, boxHeight, pictureWidth, pictureHeight; juce::Rectangle<int> copy; } rows[] =
    {
        { 200, 100, 800, 400, { 200, 100 } },
        { 100, 100, 800, 400, { 200, 100 } },
        { 100, 300, 800, 400, { 200, 100 } },
        { 50, 80, 20, 40, { 50, 100 } },
        { 0, 100, 800, 400, {} },
        { 100, 0, 800, 400, {} },
        // A long thin picture would make a copy 200000 px wide: it is cut to its first 163 px,
        // which the tiling shows first.
        { 100, 100, 4000, 2, { 8150, 100 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.boxWidth) + " x " + juce::String (row.boxHeight) + " box, "
                      + juce::String (row.pictureWidth) + " x " + juce::String (row.pictureHeight) + " picture");
        // The file name is shared by the rows, which works because each row reads it with a new
        // box.
        const auto file = localPicture ("picture.png", stripedPicture (row.pictureWidth, row.pictureHeight));

        ImageBox box;
        box.setSize (row.boxWidth, row.boxHeight);
        box.setImageSource (file.getFullPathName());

        EXPECT_EQ (box.getDisplayImage().getBounds(), row.copy);
        EXPECT_EQ (box.getDisplayImage().isValid(), ! row.copy.isEmpty());
    }
}

TEST_F (ImageBoxTest, EachFillModeDrawsThePictureItsWay)
{
    // An 800 x 400 picture of four stripes, A B C D, each 200 px wide.
    const auto file = localPicture ("stripes.png", stripedPicture (800, 400));
    // Stands for "no stripe here" in the probes; it must not be a valid index into stripeColours.
    constexpr int background = -1;

    struct Probe { int x, stripe; };
    // In the 200 x 100 copy a stripe is 50 px wide. Tiled, x = 225 is 25 in the second copy,
    // stripe 0; with the offset of 50, x = 35 falls on 185 of the copy before, stripe 3. Cropping
    // a 100 px box from the middle skips 50 px, so x = 35 is 85, stripe 1. Stretched, a stripe is
    // 25 px wide, so x = 62 is stripe 2.
    const struct { const char* name; int mode, boxWidth; float tileOffsetX; std::vector<Probe> probes; } rows[] =
    {
        { "tiled: the 200 x 100 copy from the left", ImageBox::tiled, 100, 0.0f, { { 35, 0 }, { 75, 1 } } },
        { "tiled, wider than the copy: it repeats", ImageBox::tiled, 300, 0.0f, { { 175, 3 }, { 225, 0 }, { 275, 1 } } },
        { "tiled from x = 50", ImageBox::tiled, 100, 50.0f, { { 35, 3 }, { 75, 0 } } },
        { "filled: the middle, cropped", ImageBox::fillAndCrop, 100, 0.0f, { { 35, 1 }, { 75, 2 } } },
        { "stretched: all of it", ImageBox::stretched, 100, 0.0f, { { 12, 0 }, { 37, 1 }, { 62, 2 }, { 87, 3 } } },
        { "any other mode: no picture", 2, 100, 0.0f, { { 35, background }, { 75, background } } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ImageBox box;
        box.fillMode = row.mode;
        box.tileOffsetX = row.tileOffsetX;
        box.setSize (row.boxWidth, 100);
        box.setImageSource (file.getFullPathName());

        const auto image = renderComponent (box);

        for (const auto& probe : row.probes)
        {
            SCOPED_TRACE (probe.x);
            // The probes keep clear of the stripe borders, where scaling mixes neighbouring
            // colours; the tolerance covers small rounding differences.
            EXPECT_TRUE (pixelIs (image, probe.x, 60, probe.stripe == background ? panel() : stripeColours[probe.stripe], 4));
        }
    }
}

TEST_F (ImageBoxTest, TheVignetteDarkensTheEdgesAndTheOutlineFramesTheBox)
{
    const auto grey = juce::Colour (128, 128, 128);
    const auto file = localPicture ("grey.png", filledPicture (4, 4, grey));
    // Derived from the style's text colour with the hue turned half way round and the brightness
    // cut to a tenth, so the expected values follow the style in use.
    const auto edge = look->findColour (StyleSheet::textColourId).withRotatedHue (0.5f).withBrightness (0.1f);

    // The vignette is expected to reach the full edge colour in the corner and to cover the centre
    // with 64 / 255, about a quarter: a channel at 128 over an edge value of 26 becomes about 102.
    // The border colour of the outline row is not used, as that row takes the other branch below.
    const struct { bool outline, vignette; juce::Colour centre, corner, border; } rows[] =
    {
        { false, false, grey, grey, grey },
        { false, true, grey.interpolatedWith (edge, 64.0f / 255.0f), edge, edge },
        { true, false, grey, grey, juce::Colour() },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.outline ? "outline " : "") + (row.vignette ? "vignette" : ""));
        ImageBox box;
        box.showHoverOutline = row.outline;
        box.showVignette = row.vignette;
        box.setSize (100, 100);
        box.setImageSource (file.getFullPathName());

        const auto image = renderComponent (box);
        EXPECT_TRUE (pixelIs (image, 50, 50, row.centre, 3));
        EXPECT_TRUE (pixelIs (image, 97, 97, row.corner, 3));

        // The outline's exact colour is left open: the bottom pixel row merely has to differ from
        // the picture, while the corner probe two rows higher must still be plain grey.
        if (row.outline)
            EXPECT_FALSE (tw::test::isNear (image.getPixelAt (97, 99), grey, 10)) << "the outline on the bottom edge";
        else
            EXPECT_TRUE (pixelIs (image, 97, 99, row.border, 3));
    }
}
