#include "UserProfileLayout.h"
#include "framework/MySharedData.h"

UserProfileLayout::UserProfileLayout() : sharedData (MySharedData::getInstance()) {}
UserProfileLayout::~UserProfileLayout() = default;

void UserProfileLayout::textEditorFocusLost (juce::TextEditor&) {}
void UserProfileLayout::changeListenerCallback (juce::ChangeBroadcaster*) {}
void UserProfileLayout::buttonClicked (juce::Button*) {}
void UserProfileLayout::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) {}
void UserProfileLayout::updateLoginState() {}
void UserProfileLayout::resized() {}
void UserProfileLayout::paint (juce::Graphics&) {}
