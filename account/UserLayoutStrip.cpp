#include "UserLayoutStrip.h"
#include "framework/MySharedData.h"

UserLayoutStrip::UserLayoutStrip() : sharedData (MySharedData::getInstance()) {}
UserLayoutStrip::~UserLayoutStrip() = default;
void UserLayoutStrip::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) {}
void UserLayoutStrip::resized() {}
void UserLayoutStrip::buttonClicked (juce::Button*) {}
void UserLayoutStrip::paint (juce::Graphics&) {}
juce::String UserLayoutStrip::formatBalance (float) { return {}; }
