#pragma once

#include <memory>
#include <juce_gui_basics/juce_gui_basics.h>
#include "ColorShiftingComponent.h"

/**
    A transient message: a small borderless window with one line of text that appears in the
    middle of the primary display, shrinks to half its size and fades out over two seconds, then
    deletes itself.

    Show one with showMessage, from any thread. On the message thread a caller may also make one
    with new and add it to a view of its own: it still moves onto the desktop, at the same place
    on the screen, at its first tick. Nobody keeps a pointer to it.
*/
class DisplayWindow : public ColorShiftingComponent,
                      private juce::Timer,
                      public juce::DeletedAtShutdown
{
public:
    /** Sizes the window to the text and starts its clock. Message thread. */
    explicit DisplayWindow (const juce::String& message);
    ~DisplayWindow() override;

    /** Shows message in a new window. Any thread, and the caller never waits: off the message
        thread the text is handed to the message thread, which makes the window. Without a
        display the text is only logged. */
    static void showMessage (const juce::String& message);

    const juce::String& getMessage() const noexcept     { return message; }

    /** Whether the shrink and fade is under way. */
    bool isFading() const;

    /** Ticks since the window went onto the desktop; the paint darkens with them. */
    float fadeTicks = 0.0f;

    /** The clock's period, and how long the shrink and fade takes. */
    static constexpr int tickMs = 50, fadeMs = 2000;

    void paint (juce::Graphics&) override;

private:
    void timerCallback() override;
    void moveOntoDesktop();

    juce::String message;
    std::unique_ptr<juce::ComponentAnimator> animator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DisplayWindow)
};
