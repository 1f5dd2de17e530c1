#include "AP_Editor.h"

AP_Editor::AP_Editor (juce::Component* contentToOwn, juce::AudioPluginInstance* processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit),
      content (contentToOwn)
{
    auto width = 100, height = 100;

    if (content != nullptr)
    {
        addAndMakeVisible (*content);

        if (content->getWidth() > 0 && content->getHeight() > 0)
        {
            width = content->getWidth();
            height = content->getHeight();
        }
    }

    setSize (width, height);
}

AP_Editor::~AP_Editor() = default;

void AP_Editor::resized()
{
    if (content != nullptr)
        content->setBounds (getLocalBounds());
}
