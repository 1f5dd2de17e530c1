#pragma once

#include <memory>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class MySharedData;

/**
    The framed, titled panel around a tool view (the parameter editor, the automation panel).
    It owns its content. A panel that the user tore off onto the desktop is listed in
    detachedWindows until it is deleted.

    Each panel remembers the processor whose editor opened it, so that processor can close its own
    panels when it goes away without touching those of other plug-in instances.

    Message thread only.
*/
class SettingsWindow : public juce::Component
{
public:
    /** Takes ownership of content. owner: the processor the panel belongs to (nullptr: none). */
    SettingsWindow (const juce::String& title, juce::Component* content,
                    const juce::AudioProcessor* owner = nullptr);

    ~SettingsWindow() override;

    /** Deletes the torn-off panels of owner. Panels of other processors stay where they are. */
    static void deleteClosedWindows (const juce::AudioProcessor& owner);

    const juce::String& getTitle() const noexcept              { return title; }
    juce::Component* getContent() const noexcept               { return content.get(); }
    const juce::AudioProcessor* getOwner() const noexcept      { return owner; }

    /** The panels torn off onto the desktop, of every plug-in instance in the process. */
    static juce::Array<SettingsWindow*> detachedWindows;

private:
    std::shared_ptr<MySharedData> sharedData;
    juce::String title;
    std::unique_ptr<juce::Component> content;
    const juce::AudioProcessor* owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsWindow)
};
