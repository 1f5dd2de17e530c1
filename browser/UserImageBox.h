#pragma once

#include <functional>
#include <memory>
#include <juce_gui_basics/juce_gui_basics.h>
#include "web/API_Adaptor.h"

class MySharedData;

/**
    The picture of one user of the web service.

    Given a user id the box asks the service for that user's record, shows a copy of the record's
    "profile_image" already in the download cache at once and downloads it when there is none.
    Only the download of the shown user's own link is taken: a picture of a user shown earlier
    that arrives late is left alone. With no user (-1) the look's user icon is drawn.

    A click on one's own picture opens a file chooser; the chosen picture's centred square,
    scaled to 80 x 80, is written as "Profile Image.jpeg" in the settings folder (through a
    temporary file, so a failed write keeps the old picture) and uploaded as the new profile
    picture. A file that does not decode changes nothing and sends nothing.

    Message thread only.
*/
class UserImageBox : public juce::Component,
                     public juce::ChangeListener,
                     public juce::ValueTree::Listener
{
public:
    UserImageBox();
    ~UserImageBox() override;

    /** Shows another user: the picture blanks and the user's record is asked for. The id shown
        already does nothing. */
    void setUserId (int userId);
    int getUserId() const noexcept                      { return shownUserId; }

    /** Shows the local "Profile Image.jpeg" when it is a readable picture file. */
    void loadImage();

    /** Writes the picture to the local file as JPEG, replacing the old one only once the new one
        is written whole. False when it could not be written. */
    bool saveImage();

    /** Makes the chosen file the own picture and uploads it. An empty file (a cancelled chooser)
        does nothing; a file that is no PNG or JPEG picture, or a picture that could not be
        written, changes nothing, sends nothing and tells the user. */
    void setImageFromFile (juce::File chosen);

    const juce::Image& getPicture() const noexcept      { return picture; }
    const juce::File& getLocalFile() const noexcept     { return localFile; }
    API_Adaptor& getWebClient() noexcept                { return webClient; }

    /** How a click opens its chooser: launches it asynchronously with these flags and calls back
        when it completes. Tests replace it so no real dialog ever opens; the default launches
        the chooser. */
    using ChooserLauncher = std::function<void (juce::FileChooser&, int flags,
                                                std::function<void (const juce::FileChooser&)>)>;
    static ChooserLauncher& chooserLauncher();

    /** Whether a reply answers a user record request ("registration/get_user_info/"). */
    static bool isUserInfoReply (const API_Response& reply);

    /** The "user_id" a user record request asked for; -1 when it asked by another field. */
    static int getRequestedUserId (const API_Response& reply);

    static constexpr const char* localFileName = "Profile Image.jpeg";
    static constexpr juce::uint32 backgroundColour = 0xff555555;
    static constexpr int pictureSide = 80;

    //==============================================================================
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override {}
    void valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&) override {}
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}

private:
    std::shared_ptr<MySharedData> sharedData;
    API_Adaptor webClient;
    juce::Image picture { juce::Image::RGB, 200, 200, true };
    juce::File localFile;
    int shownUserId = -1;
    std::unique_ptr<juce::FileChooser> chooser;

    /** The cache file of the shown user's own picture link; downloads into any other file are
        someone else's. */
    juce::File shownPictureFile;

    /** A user record of the shown user: shows its picture link's cached copy and downloads it
        when missing. */
    void takeUserInfo (const API_Response& reply);

    /** A finished download: shown, and its reply taken, when it is the shown user's picture. */
    void takeDownload (const API_Response& reply);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserImageBox)
};
