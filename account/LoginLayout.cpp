#include "LoginLayout.h"
#include "framework/MySharedData.h"

LoginLayout::LoginLayout() : sharedData (MySharedData::getInstance()) {}
LoginLayout::~LoginLayout() = default;

void LoginLayout::buttonClicked (juce::Button*) {}
void LoginLayout::labelTextChanged (juce::Label*) {}
void LoginLayout::editorShown (juce::Label*, juce::TextEditor&) {}
void LoginLayout::visibilityChanged() {}
void LoginLayout::resized() {}
void LoginLayout::updateMode() {}
void LoginLayout::updatePlaceholderStyle() {}

void showFadingMessage (juce::Component*, const juce::String&) {}
