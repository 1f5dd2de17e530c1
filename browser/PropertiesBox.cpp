#include "PropertiesBox.h"

PropertiesBox::PropertiesBox (juce::ValueTree itemToShow) : authorCard (new UserInfoBox())
{
    addAndMakeVisible (*authorCard);
    setItem (itemToShow);
}

PropertiesBox::~PropertiesBox() = default;
void PropertiesBox::setItem (juce::ValueTree itemToShow)    { item = itemToShow; }
int PropertiesBox::getAuthorId (const juce::ValueTree&)     { return -1; }
void PropertiesBox::resized()                               {}
void PropertiesBox::paint (juce::Graphics&)                 {}
void PropertiesBox::paintPreset (juce::Graphics&)           {}
void PropertiesBox::paintPack (juce::Graphics&)             {}
