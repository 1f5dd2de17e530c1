#include "UserImageBox.h"
#include "core/CheckedNumbers.h"
#include "core/GlobalConstants.h"
#include "core/PictureFile.h"
#include "core/SafeFiles.h"
#include "framework/MySharedData.h"
#include "ui/DisplayWindow.h"
#include "ui/PaintHelpers.h"
#include "ui/StyleSheet.h"
#include "ui/WindowStacking.h"
#include "web/ServiceLinks.h"

namespace
{
    const juce::Identifier pictureLinkProperty ("profile_image");

    /** A finished download's record carries the file's "file:" URL. */
    bool isFinishedDownload (const API_Response& reply)
    {
        return reply.url.toString (false).startsWith ("file");
    }

    /** The extension is taken after the last separator of either kind, so a dot in a folder's
        name is no extension. */
    bool hasPictureExtension (const juce::String& path)
    {
        const auto separator = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
        const auto dot = path.lastIndexOfChar ('.');
        return dot > separator && imageFileExtensions.contains (path.substring (dot), true);
    }

    juce::Image blankPicture (int width, int height)
    {
        juce::Image blank (juce::Image::RGB, juce::jmax (1, width), juce::jmax (1, height), false);
        blank.clear (blank.getBounds(), juce::Colour (UserImageBox::backgroundColour));
        return blank;
    }
}

//==============================================================================
UserImageBox::UserImageBox()
    : sharedData (MySharedData::getInstance()),
      localFile (AppFolders::get().settingsFolder.getChildFile (localFileName))
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    webClient.addChangeListener (this);
    setUserId (sharedData->getUserId());
}

UserImageBox::~UserImageBox()
{
    webClient.removeChangeListener (this);
    chooser.reset();
}

UserImageBox::ChooserLauncher& UserImageBox::chooserLauncher()
{
    static ChooserLauncher launcher = [] (juce::FileChooser& fileChooser, int flags,
                                          std::function<void (const juce::FileChooser&)> completion)
    {
        fileChooser.launchAsync (flags, std::move (completion));

        // JUCE's own chooser (where the desktop offers none) is a modal window of the process:
        // it comes up in front of the always-on-top account window that asked for it.
        WindowStacking::bringModalToFront();
    };

    return launcher;
}

//==============================================================================
void UserImageBox::setUserId (int userId)
{
    if (userId == shownUserId)
        return;

    shownUserId = userId;
    shownPictureFile = juce::File();

    // A new image rather than painting over the old: a copy of the old picture that someone
    // holds keeps what it showed.
    picture = blankPicture (picture.getWidth(), picture.getHeight());

    webClient.getUserInfo (userId);
    repaint();
}

void UserImageBox::loadImage()
{
    if (auto loaded = loadPictureFile (localFile); loaded.isValid())
    {
        picture = std::move (loaded);
        repaint();
    }
}

bool UserImageBox::saveImage()
{
    auto* format = juce::ImageFileFormat::findImageFormatForFileExtension (localFile);

    if (format == nullptr || ! picture.isValid())
        return false;

    // The user's own picture, kept with the account.
    return writeFileAtomically (localFile, [&] (juce::OutputStream& out)
    {
        return format->writeImageToStream (picture, out);
    }, FileAccess::ownerOnly);
}

void UserImageBox::setImageFromFile (juce::File chosen)
{
    if (chosen.getFullPathName().isEmpty())
        return;

    // Decoded by content, never by JUCE's own readers, which a broken file can crash; the
    // extension only says whether the file claims to be a picture at all.
    const auto decoded = juce::ImageFileFormat::findImageFormatForFileExtension (chosen) != nullptr
                           ? loadPictureFile (chosen, API_Adaptor::maxProfileImageBytes)
                           : juce::Image();

    if (! decoded.isValid())
    {
        DisplayWindow::showMessage (API_Adaptor::getNoPictureMessage (chosen));
        return;
    }

    const auto side = juce::jmin (decoded.getWidth(), decoded.getHeight());
    const juce::Rectangle<int> centre ((decoded.getWidth() - side) / 2, (decoded.getHeight() - side) / 2, side, side);

    const auto previous = picture;
    picture = decoded.getClippedImage (centre).rescaled (pictureSide, pictureSide);

    if (! saveImage())
    {
        // The old file is whole: show what it holds, and send nothing the file does not hold.
        picture = previous;
        DisplayWindow::showMessage ("The profile picture could not be saved as \"" + localFile.getFullPathName() + "\".");
        repaint();
        return;
    }

    repaint();
    webClient.uploadProfileImage (localFile);
}

//==============================================================================
void UserImageBox::mouseDown (const juce::MouseEvent&)
{
    // Only one's own picture can be changed: nobody logged in has no "userId" (0), which no
    // shown user has.
    if (toIntChecked (sharedData->userData.getProperty ("userId", 0), 0) != shownUserId)
        return;

    chooser = std::make_unique<juce::FileChooser> ("Set Profile Image", juce::File(), "*.jpg, *.jpeg, *.png", true);

    const auto chooserFlags = juce::FileBrowserComponent::openMode
                     | juce::FileBrowserComponent::canSelectFiles
                     | juce::FileBrowserComponent::canSelectDirectories;

    chooserLauncher() (*chooser, chooserFlags, [safeThis = juce::Component::SafePointer<UserImageBox> (this)] (const juce::FileChooser& done)
    {
        if (safeThis != nullptr)
            safeThis->setImageFromFile (done.getResult());
    });
}

void UserImageBox::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();

    g.fillAll (juce::Colour (backgroundColour));
    g.setColour (findColour (StyleSheet::textColourId));

    if (shownUserId == -1)
    {
        if (auto* look = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
        {
            const auto s = (float) (w / 2);
            look->userIcon.drawWithin (g, { s - 0.5f * s, (float) (h / 2) - 0.5f * s, s, s },
                                       juce::RectanglePlacement::centred, 1.0f);
        }
    }
    else
    {
        g.drawImageWithin (picture, 0, 0, w, h, juce::RectanglePlacement::centred);
    }

    drawHoverBackground (g, *this);
}

//==============================================================================
void UserImageBox::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &webClient)
    {
        if (webClient.responses.size() > 9)
            webClient.removeExpiredResponses();

        const API_ResponseList replies (webClient.responses);

        for (int i = replies.size(); --i >= 0;)
        {
            const auto& reply = replies.getReference (i);

            if (isUserInfoReply (reply))
                takeUserInfo (reply);
            else if (isFinishedDownload (reply))
                takeDownload (reply);
        }
    }

    repaint();
}

void UserImageBox::takeUserInfo (const API_Response& reply)
{
    // A record asked for while another user was shown is not this user's.
    if (getRequestedUserId (reply) != shownUserId)
        return;

    const auto link = parseWebLink (reply.response.getProperty (pictureLinkProperty).toString());

    if (link.isEmpty())
        return;

    const auto file = getLocalFileForUrl (link);

    // The reply stays in the cache and is met again at every change message: the link is taken
    // once, so a download that keeps failing is not asked for again and again.
    if (file.getFullPathName().isEmpty() || file == shownPictureFile)
        return;

    shownPictureFile = file;

    if (auto cached = loadPictureFile (file); cached.isValid())
        picture = std::move (cached);

    webClient.downloadIfMissing (link);
}

void UserImageBox::takeDownload (const API_Response& reply)
{
    const auto& path = reply.text;

    if (! hasPictureExtension (path))
        return;

    // Someone else's picture, asked for while that user was shown, stays where it is.
    if (shownPictureFile.getFullPathName().isEmpty() || path != shownPictureFile.getFullPathName())
        return;

    if (auto downloaded = loadPictureFile (shownPictureFile); downloaded.isValid())
        picture = std::move (downloaded);

    webClient.removeResponse (reply);
}

//==============================================================================
bool UserImageBox::isUserInfoReply (const API_Response& reply)
{
    const auto base = API_Adaptor::getServiceBaseUrl();
    return base.isNotEmpty() && reply.url.toString (false) == base + "registration/get_user_info/";
}

int UserImageBox::getRequestedUserId (const API_Response& reply)
{
    const auto index = reply.url.getParameterNames().indexOf ("user_id");
    return index < 0 ? -1 : toIntChecked (reply.url.getParameterValues()[index], -1);
}
