/*
 * Drives UserImageBox and checks what it paints, writes to disk and sends to a double of the web
 * service. Tests of a chosen picture log in, write a file, pass it to setImageFromFile, then
 * compare the local file, the pixels and the upload log. Tests of a user's picture call setUserId
 * and pump messages until the painted centre changes colour. The fixture swaps the static chooser
 * launcher in SetUp and puts the old one back in TearDown. Requests run in the background, so
 * requestsOf lets them end before it counts.
 */
#include <atomic>
#include <csignal>
#include <thread>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include "browser/UserImageBox.h"
#include "core/PictureFile.h"
#include "framework/MySharedData.h"
#include "support/MessagePump.h"
#include "support/MouseEvents.h"
#include "support/Rendering.h"
#include "support/WebViewTest.h"
#include "ui/DisplayWindow.h"
#include "web/ServiceLinks.h"

using tw::test::isNear;
using tw::test::pixelIs;
using tw::test::pumpFor;
using tw::test::pumpUntil;
using tw::test::renderComponent;

namespace
{
    constexpr const char* userInfoPath = "registration/get_user_info/";
    constexpr const char* uploadPath = "registration/upload_profile_image/";

    // The users of the double's "registration/get_user_info/" and the colours of their pictures
    // (see web_double.py).
    struct ServedUser
    {
        // The id goes to setUserId. The path serves twice: as the key for the double's request log
        // and, behind the base URL, as the address from which the cache file's name is derived.
        int id;
        const char* picturePath;
        juce::Colour colour;
        // How far a shown pixel may stray from colour: 0 for the PNGs, which store colours
        // exactly, and 8 for the JPEG, whose compression shifts them.
        int tolerance;
    };

    // The three colours lie far apart, so a box that shows the wrong user's picture cannot pass
    // even with the JPEG's tolerance of 8.
    const ServedUser pngUser { 21, "media/images/users/user_21.png", { 230, 130, 30 }, 0 },
                     jpegUser { 22, "media/images/users/user_22.jpg", { 30, 160, 190 }, 8 },
                     upperCasePngUser { 23, "media/images/users/User_23.PNG", { 150, 60, 200 }, 0 };
    constexpr int ftpUser = 24;
    constexpr int userWithoutPictureLink = 12;     // a record with "image" only

    // The logged-in user of the tests that choose pictures: the double knows no record of it, so
    // no picture of the service's comes in between.
    constexpr int ownUser = 31;

    // Taken from the box itself, so the checks for a blank box follow a change of its background.
    const juce::Colour grey (UserImageBox::backgroundColour);

    /** Whether a transient message with this text comes onto the screen (at its first tick). */
    bool isMessageShown (const juce::String& text)
    {
        // Polls for up to 2 seconds while messages run. The text must match exactly, and a
        // matching window left by an earlier step counts too, so a caller needs a text of its own
        // for each case.
        return pumpUntil ([&]
        {
            auto& desktop = juce::Desktop::getInstance();

            for (int i = desktop.getNumComponents(); --i >= 0;)
                if (auto* window = dynamic_cast<DisplayWindow*> (desktop.getComponent (i)))
                    if (window->getMessage() == text)
                        return true;

            return false;
        }, 2000);
    }

    juce::MemoryBlock bytesOf (const juce::File& file)
    {
        // A file that cannot be read gives an empty block and no failure. Two missing files would
        // therefore compare equal, which is why a test may check the size of the block first.
        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        return bytes;
    }

    /** Every pixel of the picture is near colour. */
    ::testing::AssertionResult isAll (const juce::Image& picture, juce::Colour colour, int tolerance)
    {
        // Checked before the loops: an invalid image is 0 x 0, so they would visit no pixel and
        // report success.
        if (! picture.isValid())
            return ::testing::AssertionFailure() << "no picture";

        for (int y = 0; y < picture.getHeight(); ++y)
            for (int x = 0; x < picture.getWidth(); ++x)
                if (! isNear (picture.getPixelAt (x, y), colour, tolerance))
                    return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                                         << picture.getPixelAt (x, y).toDisplayString (true)
                                                         << ", not " << colour.toDisplayString (true);

        return ::testing::AssertionSuccess();
    }

    /** Watches a FIFO from another thread: a writer can only open it while some reader has it
        open, so any read of it is seen (and let go, by closing the writer's end). */
    class FifoReaderWatch
    {
    public:
        // The thread starts within the initialiser list and gets its own copy of the path as a
        // std::string, so it shares nothing with the caller's juce::File.
        explicit FifoReaderWatch (const juce::File& fifo)
            : watcher ([this, path = fifo.getFullPathName().toStdString()]
              {
                  while (! stop)
                  {
                      // With O_NONBLOCK the open fails at once while there is no reader. A
                      // blocking open would wait for one, and the destructor's join would then
                      // hang.
                      const int fd = ::open (path.c_str(), O_WRONLY | O_NONBLOCK);

                      if (fd >= 0)
                      {
                          // Set before the descriptor is closed, so by the time the reader gets
                          // its end of file the flag is already up.
                          readerSeen = true;
                          ::close (fd);
                      }

                      // A reader in a blocking open waits there until a writer comes, so it is
                      // still waiting at the next try 2 ms later.
                      std::this_thread::sleep_for (std::chrono::milliseconds (2));
                  }
              })
        {}

        ~FifoReaderWatch()
        {
            // The order matters: the loop ends only on this flag, so joining first would wait for
            // ever. Without the join, destroying a running std::thread would terminate the
            // program.
            stop = true;
            watcher.join();
        }

        // Declared before watcher, because members are initialised in order of declaration: both
        // flags hold false before the thread first looks at them. They are atomic since two
        // threads use them.
        std::atomic<bool> readerSeen { false }, stop { false };

    private:
        std::thread watcher;
    };
}

//==============================================================================
class UserImageBoxTest : public tw::test::SharedRecordViewTest
{
protected:
    void SetUp() override
    {
        // The base class goes first, as the tests rely on its shared data, temporary folder and
        // service.
        SharedRecordViewTest::SetUp();

        // A failed ASSERT in the base's SetUp returns from that function alone, so the failure has
        // to be asked for here.
        if (HasFatalFailure())
            return;

        // chooserLauncher() returns a reference to something no single box owns, so a replacement
        // would outlast this test if the old value were not kept.
        savedLauncher = UserImageBox::chooserLauncher();

        // No real dialog ever opens: a launch is recorded and completes as cancelled.
        UserImageBox::chooserLauncher() = [this] (juce::FileChooser& chooser, int flags,
                                                  std::function<void (const juce::FileChooser&)> completion)
        {
            // The completion runs within the launch itself, so a test can look at the outcome as
            // soon as mouseDown returns. The chooser was not shown and holds no result.
            launchedFlags.add (flags);
            completion (chooser);
        };
    }

    void TearDown() override
    {
        // The replacement holds a pointer to this fixture, so it has to go before the fixture
        // does.
        UserImageBox::chooserLauncher() = savedLauncher;
        SharedRecordViewTest::TearDown();
    }

    // Fills in the account by hand, without a login request. The email comes back as the upload's
    // user_email field, and userId decides whose picture counts as one's own.
    void logIn (int userId)
    {
        shared->userData.setProperty ("email", "ada@example.test", nullptr)
                        .setProperty ("id", userId, nullptr)
                        .setProperty ("userId", userId, nullptr);
    }

    // Puts the file in a "chosen" folder below the test's temporary root, apart from the settings
    // folder that the box writes to. The same name again replaces the earlier file.
    juce::File writeFile (const juce::String& name, const juce::MemoryBlock& bytes)
    {
        const auto file = tempRoot.getChildFile ("chosen").getChildFile (name);
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and so does
        // not compile in a function that returns one.
        EXPECT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        // replaceWithData deletes the file for no bytes.
        EXPECT_TRUE (bytes.isEmpty() ? file.create().wasOk() : file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    // Encodes at the highest quality, which keeps the loss small: the box encodes the picture a
    // second time, and both losses together must stay within the tests' tolerance of 12.
    juce::File writeJpeg (const juce::String& name, const juce::Image& picture)
    {
        juce::MemoryOutputStream out;
        juce::JPEGImageFormat jpeg;
        jpeg.setQuality (1.0f);
        EXPECT_TRUE (jpeg.writeImageToStream (picture, out));
        return writeFile (name, out.getMemoryBlock());
    }

    // Asks the same mapping from address to file that the cache checks depend on, so no test
    // spells out a cache file's name.
    static juce::File cacheFileOf (const juce::String& address)    { return getLocalFileForUrl (juce::URL (address)); }

    // Plants a picture where a download from this address would have put it. It is a PNG in one
    // colour, so the test can look for that colour with tolerance 0. The stream flushes and closes
    // when it goes out of scope, so the file is complete on return.
    void writeCachedPicture (const juce::String& address, juce::Colour colour)
    {
        juce::Image picture (juce::Image::RGB, 8, 8, false);
        picture.clear (picture.getBounds(), colour);
        const auto file = cacheFileOf (address);
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (picture, out));
    }

    /** The centre pixel of the box as painted. */
    static juce::Colour centreOf (UserImageBox& box)
    {
        return renderComponent (box).getPixelAt (box.getWidth() / 2, box.getHeight() / 2);
    }

    /** Waits until the double has answered the record request for this user and the box has
        heard of it. */
    bool waitForRecordOf (UserImageBox& box, int userId)
    {
        // Looks for the user's id among the request's fields, because requests for different users
        // share the same path.
        const auto asked = [&]
        {
            for (const auto& request : service->getRequests (userInfoPath))
                if (tw::test::WebDouble::fieldsOf (request).contains ("user_id=" + juce::String (userId)))
                    return true;

            return false;
        };

        // The steps run from left to right: the request has arrived, as many requests as have
        // arrived by then are answered, and the box's client thread has ended. A step that times
        // out makes the whole result false.
        return pumpUntil (asked) && service->waitForRequests (service->getRequests (userInfoPath).size(), 5000, userInfoPath, true)
                 && pumpUntil ([&] { return ! box.getWebClient().isThreadRunning(); });
    }

    /** The requests of path that have arrived once every upload on its way has ended. */
    int requestsOf (const juce::String& path)
    {
        // Waiting comes before counting. Otherwise a count of 0 or 1 could merely mean that a
        // further upload had not arrived yet.
        EXPECT_TRUE (tw::test::finishBackgroundRequests());
        return service->getRequests (path).size();
    }

    UserImageBox::ChooserLauncher savedLauncher;
    // One entry for each launch, so its size is the number of times a chooser would have opened.
    juce::Array<int> launchedFlags;
};

//==============================================================================
TEST_F (UserImageBoxTest, AChosenPictureBecomesItsCentreSquareAt80PixelsWrittenAndUploaded)
{
    logIn (ownUser);
    const juce::Colour left (210, 30, 30), centre (40, 180, 70), right (30, 50, 210);

    // 640 x 480: the outer 80-pixel columns differ from the centre square (x 80 to 560).
    juce::Image chosen (juce::Image::RGB, 640, 480, false);
    chosen.clear ({ 0, 0, 80, 480 }, left);
    chosen.clear ({ 80, 0, 480, 480 }, centre);
    chosen.clear ({ 560, 0, 80, 480 }, right);

    UserImageBox box;
    box.setSize (100, 100);
    box.setImageFromFile (writeJpeg ("holiday.jpg", chosen));

    const auto written = loadPictureFile (box.getLocalFile());
    EXPECT_EQ (box.getLocalFile(), AppFolders::get().settingsFolder.getChildFile ("Profile Image.jpeg"));
    ASSERT_TRUE (written.isValid());
    EXPECT_EQ (written.getBounds(), juce::Rectangle<int> (0, 0, 80, 80));
    // The 480-pixel square shrinks by 6 to 80 pixels. A crop shifted by 12 source pixels would
    // bring in two columns of a side colour (12 / 6), and isAll looks at every pixel.
    EXPECT_TRUE (isAll (written, centre, 12));
    EXPECT_TRUE (isAll (box.getPicture(), centre, 12));
    EXPECT_TRUE (isNear (centreOf (box), centre, 12));

    // The user's own picture is kept for the user alone, like the rest of the account.
    struct stat info {};
    ASSERT_EQ (::stat (box.getLocalFile().getFullPathName().toRawUTF8(), &info), 0);
    // The mask removes the file type and leaves the permission bits; 0600 lets the owner read and
    // write and nobody else.
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    ASSERT_TRUE (tw::test::finishBackgroundRequests());
    const auto uploads = service->getRequests (uploadPath);
    ASSERT_EQ (uploads.size(), 1);

    juce::Array<juce::var> pictureParts;

    // The body has several parts, the account's fields among them. Collecting the matches instead
    // of stopping at the first also shows that the picture is not sent twice.
    for (const auto& part : *uploads[0]["parts"].getArray())
        if (part["name"].toString() == "profile_image")
            pictureParts.add (part);

    ASSERT_EQ (pictureParts.size(), 1);
    EXPECT_EQ (pictureParts[0]["filename"].toString(), "Profile Image.jpeg");
    EXPECT_EQ (pictureParts[0]["content_type"].toString(), "image/jpeg");
    // Compared with the local file and not with the chosen one: what is sent must be the 80 x 80
    // version.
    EXPECT_EQ (tw::test::WebDouble::bytesOfPart (pictureParts[0]), bytesOf (box.getLocalFile()));
    EXPECT_TRUE (tw::test::WebDouble::fieldsOf (uploads[0]).contains ("user_email=ada@example.test"));
}

TEST_F (UserImageBoxTest, AChosenFileThatIsNoPictureChangesNothingAndSendsNothing)
{
    logIn (ownUser);

    juce::Image old (juce::Image::RGB, 80, 80, false);
    old.clear (old.getBounds(), juce::Colours::orange);

    UserImageBox box;
    box.setSize (100, 100);
    box.setImageFromFile (writeJpeg ("old.jpg", old));
    // Lets the first upload end, so that any further one shows up as a count of 2 at the end.
    ASSERT_EQ (requestsOf (uploadPath), 1);
    const auto oldBytes = bytesOf (box.getLocalFile());
    // A juce::Image shares its pixels when copied, so without createCopy a change made in place
    // would change the reference as well.
    const auto shownBefore = box.getPicture().createCopy();

    juce::Image real (juce::Image::RGB, 40, 40, false);
    real.clear (real.getBounds(), juce::Colours::blue);
    const auto realPng = [&] { juce::MemoryOutputStream out; juce::PNGImageFormat().writeImageToStream (real, out); return out.getMemoryBlock(); }();

    // Each row is refused for another reason. The last one holds a complete PNG, so good content
    // does not make up for a wrong extension, while the first has the right extension and no
    // picture in it. The file names differ, so a message left from one row cannot satisfy the
    // next.
    const struct { const char* name; juce::File file; } rows[] =
    {
        { "text named as a PNG",      writeFile ("notes.png", juce::MemoryBlock ("just some notes", 15)) },
        { "a cut PNG",                writeFile ("cut.png", juce::MemoryBlock (realPng.getData(), realPng.getSize() / 2)) },
        { "an empty JPEG",            writeFile ("empty.jpeg", {}) },
        { "a folder",                 tempRoot.getChildFile ("chosen") },
        { "a picture by another name", writeFile ("picture.txt", realPng) },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        box.setImageFromFile (row.file);

        EXPECT_EQ (bytesOf (box.getLocalFile()), oldBytes);
        EXPECT_TRUE (tw::test::sameImage (box.getPicture(), shownBefore));
        EXPECT_TRUE (isMessageShown ("The file \"" + row.file.getFileName() + "\" is no PNG or JPEG picture."));
    }

    // Gives an upload that was wrongly put off to a later message the chance to start before the
    // count.
    pumpFor (200);
    EXPECT_EQ (requestsOf (uploadPath), 1) << "only the first picture went";
}

TEST_F (UserImageBoxTest, APictureThatCannotBeWrittenLeavesTheOldFileAndSendsNothing)
{
    logIn (ownUser);
    juce::Image old (juce::Image::RGB, 80, 80, false);
    old.clear (old.getBounds(), juce::Colours::orange);
    juce::Image chosen (juce::Image::RGB, 120, 120, false);
    chosen.clear (chosen.getBounds(), juce::Colours::purple);

    UserImageBox box;
    box.setImageFromFile (writeJpeg ("old.jpg", old));
    const auto oldBytes = bytesOf (box.getLocalFile());
    // Shows that the old file was read at all and that it is larger than the 100-byte limit below,
    // so saving it again must hit that limit.
    ASSERT_GT (oldBytes.getSize(), 100u);
    // Written before the limit is set, which holds for the whole process and would cut this file
    // too.
    const auto chosenFile = writeJpeg ("new.jpg", chosen);

    // A file-size limit below the picture's size: the system takes part of the write, then none.
    std::signal (SIGXFSZ, SIG_IGN);
    // With the signal ignored, a write beyond the limit fails with an error; by default SIGXFSZ
    // would end the process.
    rlimit previous {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    // Lowers the soft limit and leaves the hard one alone, so that the old value can be restored
    // without privileges.
    limited.rlim_cur = 100;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);

    // Tries both ways to the disk under the limit: saving the picture already held, then taking a
    // new one.
    const auto saved = box.saveImage();
    box.setImageFromFile (chosenFile);

    // Lifted before the checks, so that nothing they write is cut at 100 bytes.
    setrlimit (RLIMIT_FSIZE, &previous);

    EXPECT_FALSE (saved);
    EXPECT_EQ (bytesOf (box.getLocalFile()), oldBytes);
    // The old picture is the one entry expected in the folder; a half-written temporary file
    // beside it would make two.
    EXPECT_EQ (box.getLocalFile().getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1)
        << "no temporary file left";
    EXPECT_TRUE (isAll (box.getPicture(), juce::Colours::orange, 12)) << "the picture the file holds";
    EXPECT_EQ (requestsOf (uploadPath), 1) << "only the first picture went";
    EXPECT_TRUE (isMessageShown ("The profile picture could not be saved as \"" + box.getLocalFile().getFullPathName() + "\"."));
}

TEST_F (UserImageBoxTest, AFifoInPlaceOfTheLocalPictureIsNeverRead)
{
    logIn (ownUser);
    const auto local = AppFolders::get().settingsFolder.getChildFile (UserImageBox::localFileName);
    ASSERT_TRUE (local.getParentDirectory().createDirectory().wasOk());
    ASSERT_EQ (::mkfifo (local.getFullPathName().toRawUTF8(), 0600), 0);

    UserImageBox box;
    const auto before = box.getPicture().createCopy();

    {
        // The inner scope ends the watch before the path becomes a regular file. That would open
        // for writing without any reader, and readerSeen would be set wrongly.
        FifoReaderWatch watch (local);
        box.loadImage();
        pumpFor (50);
        EXPECT_FALSE (watch.readerSeen);
    }

    EXPECT_TRUE (tw::test::sameImage (box.getPicture(), before));

    // A chosen picture takes the FIFO's place as a regular file, and goes.
    juce::Image chosen (juce::Image::RGB, 90, 90, false);
    chosen.clear (chosen.getBounds(), juce::Colours::teal);
    box.setImageFromFile (writeJpeg ("new.jpg", chosen));

    struct stat info {};
    // stat looks at the entry without opening it, so it would not block even if the FIFO were
    // still there.
    ASSERT_EQ (::stat (local.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_TRUE (S_ISREG (info.st_mode));
    EXPECT_TRUE (isAll (loadPictureFile (local), juce::Colours::teal, 12));
    EXPECT_EQ (requestsOf (uploadPath), 1);
}

//==============================================================================
TEST_F (UserImageBoxTest, AUsersPictureIsDownloadedAndShownWhateverTheCaseOfItsExtension)
{
    for (const auto& user : { pngUser, jpegUser, upperCasePngUser })
    {
        SCOPED_TRACE (user.picturePath);
        UserImageBox box;
        box.setSize (60, 60);
        box.setUserId (user.id);
        // No message has been pumped since setUserId, so the blank state is seen before any reply
        // can be handled.
        EXPECT_TRUE (isNear (centreOf (box), grey, 0)) << "blank until it arrives";

        ASSERT_TRUE (pumpUntil ([&] { return isNear (centreOf (box), user.colour, user.tolerance); }, 10000))
            << centreOf (box).toDisplayString (true);

        EXPECT_TRUE (cacheFileOf (service->getBaseUrl() + user.picturePath).existsAsFile());
        EXPECT_EQ (requestsOf (user.picturePath), 1);
        // An empty url means the client holds no reply for this file any more: the box took it
        // when it showed the picture. The next test relies on the opposite for a reply the box
        // does not want.
        EXPECT_TRUE (box.getWebClient().getCachedResponse (juce::URL (cacheFileOf (service->getBaseUrl() + user.picturePath))).url.isEmpty())
            << "the download's reply was taken";
    }
}

TEST_F (UserImageBoxTest, ACachedPictureShowsWithoutADownloadAndALateOneOfAnotherUserIsLeftAlone)
{
    const auto slowPath = juce::String (pngUser.picturePath);
    const auto cachedAddress = service->getBaseUrl() + jpegUser.picturePath;
    // Differs from the colour the service would send for this user, (30, 160, 190), so seeing it
    // proves that the cached copy is shown.
    const juce::Colour cachedColour (250, 20, 200);
    writeCachedPicture (cachedAddress, cachedColour);
    // The delay of 1.5 seconds keeps the first user's picture on its way while the box changes to
    // the second user.
    ASSERT_TRUE (service->setBehaviour (slowPath, "normal", { { "delay_ms", 1500 } }));

    UserImageBox box;
    box.setSize (60, 60);
    box.setUserId (pngUser.id);
    // Changing users before this request has arrived could mean that no download was under way,
    // and the test would show nothing.
    ASSERT_TRUE (service->waitForRequests (1, 5000, slowPath));

    box.setUserId (jpegUser.id);
    ASSERT_TRUE (pumpUntil ([&] { return isNear (centreOf (box), cachedColour, 0); }, 5000));

    // The first user's picture arrives and its report reaches the box.
    const juce::URL slowFile (cacheFileOf (service->getBaseUrl() + slowPath));
    ASSERT_TRUE (pumpUntil ([&] { return ! box.getWebClient().getCachedResponse (slowFile).url.isEmpty(); }, 10000));
    pumpFor (300);

    EXPECT_TRUE (isNear (centreOf (box), cachedColour, 0));
    // The reply is still there, so the box passed over it because it belongs to a user no longer
    // shown.
    EXPECT_FALSE (box.getWebClient().getCachedResponse (slowFile).url.isEmpty()) << "left in the cache";
    EXPECT_EQ (requestsOf (jpegUser.picturePath), 0) << "the cached copy needs no download";
}

TEST_F (UserImageBoxTest, ARecordWithoutAWebLinkFetchesNothing)
{
    for (const auto userId : { ftpUser, userWithoutPictureLink })
    {
        SCOPED_TRACE (userId);
        // Starts each user with an empty request log, as the count below covers all paths
        // together.
        ASSERT_TRUE (service->reset());

        UserImageBox box;
        box.setSize (60, 60);
        box.setUserId (userId);
        ASSERT_TRUE (waitForRecordOf (box, userId));
        pumpFor (300);

        EXPECT_FALSE (box.getWebClient().isDownloading ({}));
        // Counted without a path, so a request for a picture at any address would make it 2.
        EXPECT_EQ (service->getRequests().size(), 1) << "the record only";
        EXPECT_TRUE (isNear (centreOf (box), grey, 0));
    }
}

TEST_F (UserImageBoxTest, TheShownUserAgainChangesNothingAndAsksNothing)
{
    UserImageBox box;
    box.setSize (60, 60);
    box.setUserId (pngUser.id);
    ASSERT_TRUE (pumpUntil ([&] { return isNear (centreOf (box), pngUser.colour, 0); }, 10000));
    ASSERT_EQ (requestsOf (userInfoPath), 1);

    box.setUserId (pngUser.id);
    pumpFor (300);

    EXPECT_EQ (requestsOf (userInfoPath), 1);
    EXPECT_TRUE (isNear (centreOf (box), pngUser.colour, 0)) << "not blanked";

    // Another user blanks it at once, and nobody (-1) asks for nothing.
    box.setUserId (ftpUser);
    // Checked before messages are pumped: the old picture must go at once and not when the new
    // record arrives.
    EXPECT_TRUE (isNear (centreOf (box), grey, 0));
    box.setUserId (-1);
    EXPECT_TRUE (service->waitForRequests (2, 5000, userInfoPath));
    pumpFor (300);
    // One request for the first user and one for the second; the repeated id and -1 add none.
    EXPECT_EQ (requestsOf (userInfoPath), 2);
}

//==============================================================================
TEST_F (UserImageBoxTest, OnlyAClickOnOnesOwnPictureOpensTheChooser)
{
    // In the first row nobody is logged in and nobody is shown, which must not pass for a match of
    // the two ids.
    const struct { const char* name; int loggedInAs; int shown; bool opens; } rows[] =
    {
        { "logged out, no user shown",       -1,           -1,           false },
        { "logged out, a user shown",        -1,           pngUser.id,   false },
        { "another user's picture",          pngUser.id,   jpegUser.id,  false },
        { "one's own picture",               pngUser.id,   pngUser.id,   true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        launchedFlags.clear();
        shared->userData.removeAllProperties (nullptr);

        if (row.loggedInAs != -1)
            logIn (row.loggedInAs);

        UserImageBox box;
        box.setBounds (0, 0, 60, 60);
        box.setUserId (row.shown);
        box.mouseDown (tw::test::mouseEventOn (box, { 30.0f, 30.0f }));

        // Fatal on a mismatch, so the flags below are read only after a launch has been recorded.
        ASSERT_EQ (launchedFlags.size(), row.opens ? 1 : 0);

        if (row.opens)
        {
            EXPECT_NE (launchedFlags[0] & juce::FileBrowserComponent::openMode, 0);
            EXPECT_NE (launchedFlags[0] & juce::FileBrowserComponent::canSelectFiles, 0);
        }

        // The launch completed as cancelled: nothing written, nothing sent.
        EXPECT_FALSE (box.getLocalFile().exists());
    }

    pumpFor (200);
    EXPECT_EQ (requestsOf (uploadPath), 0);
}

TEST_F (UserImageBoxTest, WithNoUserTheIconIsDrawnCentredInTheLeftHalfsSquare)
{
    for (const auto& size : { juce::Point<int> (100, 100), juce::Point<int> (200, 100), juce::Point<int> (100, 160) })
    {
        SCOPED_TRACE (size.toString());
        UserImageBox box;
        box.setSize (size.x, size.y);
        ASSERT_EQ (box.getUserId(), -1);

        const auto image = renderComponent (box);
        // Grows into the bounding box of all pixels that differ from the background by more than
        // 24, which leaves out faint edges. The first such pixel starts it, as an empty rectangle
        // has no position worth joining.
        juce::Rectangle<int> ink;

        // Inside the hover frame's edge.
        for (int y = 3; y < image.getHeight() - 3; ++y)
            for (int x = 3; x < image.getWidth() - 3; ++x)
                if (! isNear (image.getPixelAt (x, y), grey, 24))
                    ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });

        // The icon fits the square of side w / 2 around the centre, filling it one way (as far as
        // the search inside the frame sees).
        const auto side = size.x / 2;
        // For 100 x 160 the side is 50 and the square starts at (25, 55). For 200 x 100 the side
        // is 100 and the square starts at (50, 0), as tall as the box.
        const juce::Rectangle<int> square (side / 2, size.y / 2 - side / 2, side, side);

        ASSERT_FALSE (ink.isEmpty());
        EXPECT_TRUE (square.expanded (1).contains (ink)) << ink.toString() << " in " << square.toString();
        EXPECT_NEAR (ink.getCentreX(), size.x / 2, 2);
        EXPECT_NEAR (ink.getCentreY(), size.y / 2, 2);
        // The slack of 8 allows for the skipped frame: in the 200 x 100 box the search sees 94 of
        // the square's 100 rows, and 92 are enough.
        EXPECT_TRUE (ink.getWidth() >= side - 8 || ink.getHeight() >= side - 8) << ink.toString();
    }
}
