#include "SettingsWindow.h"
#include "framework/MySharedData.h"

juce::Array<SettingsWindow*> SettingsWindow::detachedWindows;

SettingsWindow::SettingsWindow (const juce::String& titleText, juce::Component* contentToOwn,
                                const juce::AudioProcessor* ownerProcessor)
    : sharedData (MySharedData::getInstance()),
      title (titleText),
      content (contentToOwn),
      owner (ownerProcessor)
{
    if (content != nullptr)
    {
        addAndMakeVisible (*content);
        setSize (content->getWidth() + 20, content->getHeight() + 40);
    }

    setOpaque (false);
}

SettingsWindow::~SettingsWindow()
{
    detachedWindows.removeFirstMatchingValue (this);
    content.reset();
    sharedData.reset();
}

void SettingsWindow::deleteClosedWindows (const juce::AudioProcessor& ownerProcessor)
{
    JUCE_ASSERT_MESSAGE_MANAGER_IS_LOCKED

    // A panel left on the screen would point into a processor that no longer exists, and one
    // taken off the screen could never be reached again: both would be leaks, so they are deleted.
    for (int i = detachedWindows.size(); --i >= 0;)
        if (auto* w = detachedWindows[i]; w != nullptr && w->owner == &ownerProcessor)
            delete w;
}
