#include "NewsList.h"
#include "framework/MySharedData.h"

NewsList::NewsItem::NewsItem (juce::ValueTree newsEntry) : item (newsEntry), sharedData (MySharedData::getInstance()) {}
NewsList::NewsItem::~NewsItem() = default;
void NewsList::NewsItem::resized() {}
void NewsList::NewsItem::paint (juce::Graphics&) {}
void NewsList::NewsItem::buttonClicked (juce::Button*) {}

NewsList::NewsList() {}
NewsList::~NewsList() = default;
void NewsList::changeListenerCallback (juce::ChangeBroadcaster*) {}
void NewsList::resized() {}
void NewsList::paint (juce::Graphics&) {}
juce::URL NewsList::getNewsRequest() { return {}; }
