#include "UserInfoBox.h"
#include "framework/MySharedData.h"

UserInfoBox::UserInfoBox() : sharedData (MySharedData::getInstance()) {}
UserInfoBox::~UserInfoBox() = default;
void UserInfoBox::setUserInfo (juce::ValueTree record)      { shownRecord = record; }
void UserInfoBox::requestUserInfo (int)                     {}
void UserInfoBox::updateEditable()                          {}
void UserInfoBox::textEditorFocusLost (juce::TextEditor&)   {}
void UserInfoBox::changeListenerCallback (juce::ChangeBroadcaster*) {}
void UserInfoBox::resized()                                 {}
void UserInfoBox::paint (juce::Graphics&)                   {}
