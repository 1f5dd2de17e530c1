#include "UserImageBox.h"
#include "framework/MySharedData.h"

UserImageBox::UserImageBox() : sharedData (MySharedData::getInstance()) {}
UserImageBox::~UserImageBox() = default;
void UserImageBox::setUserId (int userId)                   { shownUserId = userId; }
void UserImageBox::loadImage()                              {}
bool UserImageBox::saveImage()                              { return false; }
void UserImageBox::setImageFromFile (juce::File)            {}
void UserImageBox::mouseDown (const juce::MouseEvent&)      {}
void UserImageBox::paint (juce::Graphics&)                  {}
void UserImageBox::changeListenerCallback (juce::ChangeBroadcaster*) {}

UserImageBox::ChooserLauncher& UserImageBox::chooserLauncher()
{
    static ChooserLauncher launcher;
    return launcher;
}
