#pragma once

#include <functional>
#include <optional>
#include <juce_gui_basics/juce_gui_basics.h>

/**
    A borderless window over the primary display's user area, a dark translucent backdrop with
    one content component in its centre (normally a SettingsWindow). It owns the content and
    deletes itself, and with it the content, when the backdrop is clicked, when the content is
    shown or hidden, or when the content is deleted or taken out of it (then without deleting it).

    A desktop that does not composite see-through windows would draw the backdrop black and
    hide everything behind it. There the Screen has no backdrop: it is just the content's
    window, in the same place, and a press anywhere else in the plug-in's windows (the editor,
    for one) closes it as a press on the backdrop would.

    Make it with new and keep no pointer: SettingsWindow::openFor builds the whole chain.
    Without a display there is no desktop to go onto: the Screen then deletes itself, and the
    content, as soon as the message loop runs.

    Message thread only.
*/
class Screen : public juce::Component,
               public juce::ComponentListener,
               public juce::DeletedAtShutdown
{
public:
    /** Takes ownership of content (which may be null: then it does nothing). onClose, when set,
        is called with the content as the Screen goes away. */
    Screen (juce::Component* content, std::function<void (juce::Component*)> onClose = {});
    ~Screen() override;

    juce::Component* getContent() const noexcept     { return content; }

    /** Whether this Screen draws its backdrop over the display (else it is only its content). */
    bool hasBackdrop() const noexcept                 { return backdrop; }

    /** Whether the desktop shows see-through windows (juce::Desktop::canUseSemiTransparentWindows),
        or what a test said it does. */
    static bool canShowBackdrop();

    /** Lets tests answer canShowBackdrop themselves (nullopt: ask JUCE again). */
    static void setBackdropAvailableForTesting (std::optional<bool> answer);

    /** The backdrop's fill. */
    static constexpr float backdropAlpha = 0.7f;

    /** A press on the backdrop closes the Screen; without a backdrop, a press in any other
        window of the process does (it comes here as a global mouse event). */
    void mouseDown (const juce::MouseEvent&) override;
    void childrenChanged() override;
    void childBoundsChanged (juce::Component*) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void componentVisibilityChanged (juce::Component&) override;
    void componentBeingDeleted (juce::Component&) override;

private:
    void centreContent();

    juce::Component* content;
    std::function<void (juce::Component*)> onClose;
    bool backdrop = true;
    bool listensToEveryWindow = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Screen)
};
