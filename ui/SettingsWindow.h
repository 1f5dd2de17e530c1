#pragma once

#include <memory>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include "ColorShiftingComponent.h"

class MySharedData;

/**
    The framed, titled panel around a tool view (the parameter editor, the automation panel, the
    preset browser, the account window). It owns its content, has a close button and a "Desktop"
    button, and sits in a Screen until the user tears it off onto the desktop (the "Desktop"
    button, or a press on the title strip); from then on it floats on its own, can be dragged by
    its title strip, and is listed in detachedWindows until it is deleted.

    The panel closes when its close button is clicked, when its content hides itself, or, while
    it sits in a Screen, when the backdrop is clicked. It also closes when the processor whose
    editor opened it goes away: a panel shows that processor's data, and nothing else keeps it
    from outliving it.

    Message thread only.
*/
class SettingsWindow : public ColorShiftingComponent,
                       public juce::ComponentListener
{
public:
    /** Takes ownership of content. owner: the processor the panel belongs to (nullptr: none). */
    SettingsWindow (const juce::String& title, juce::Component* content,
                    const juce::AudioProcessor* owner = nullptr);

    ~SettingsWindow() override;

    /** Opens content in a new panel inside a new Screen, the whole chain registered with owner so
        that it closes when owner is destroyed, whether the panel still sits in its Screen or has
        been torn off by then. The chain owns itself; the pointer returned reads as null once the
        panel is gone. Without a display, nothing is shown and the chain deletes itself. */
    static juce::Component::SafePointer<SettingsWindow> openFor (const juce::AudioProcessor& owner,
                                                                  const juce::String& title,
                                                                  juce::Component* content);

    /** As above; with a null owner the chain belongs to no processor and lives until the panel
        is closed (or the library shuts down). */
    static juce::Component::SafePointer<SettingsWindow> openFor (const juce::AudioProcessor* owner,
                                                                  const juce::String& title,
                                                                  juce::Component* content);

    /** Takes the panel out of its Screen (which then goes away) onto the desktop as a floating
        window at the same place on the screen. Nothing when it floats already or has no parent. */
    void detachToDesktop();

    /** Deletes the torn-off panels of owner. Panels of other processors stay where they are. */
    static void deleteClosedWindows (const juce::AudioProcessor& owner);

    const juce::String& getTitle() const noexcept              { return title; }
    juce::Component* getContent() const noexcept               { return content.get(); }
    const juce::AudioProcessor* getOwner() const noexcept      { return owner; }

    /** The panels torn off onto the desktop, of every plug-in instance in the process. */
    static juce::Array<SettingsWindow*> detachedWindows;

    /** The height of the title strip, which tears the panel off when pressed. */
    static constexpr int titleHeight = 30;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void childBoundsChanged (juce::Component*) override;

    void componentVisibilityChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;

private:
    std::shared_ptr<MySharedData> sharedData;
    juce::String title;
    std::unique_ptr<juce::Component> content;
    const juce::AudioProcessor* owner;

    juce::TextButton closeButton { "X" };
    juce::DrawableButton desktopButton { "Desktop", juce::DrawableButton::ImageOnButtonBackground };
    juce::ComponentDragger dragger;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsWindow)
};
