#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "ColorShiftingComponent.h"

/**
    A transient message: a small borderless window with one line of text that appears in the
    middle of the primary display, in front of every other window, shrinks to half its size and
    fades out over two seconds, then deletes itself.

    The fade is the window's own paint (the text and outline darken into the black background),
    so it fades on a desktop that does not composite see-through windows as well, where the
    window's opacity does nothing; the window's opacity follows for desktops that do. When it
    goes, the windows of the process beneath it repaint what it covered.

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

    /** The ticks of the whole fade: the window goes at the tick after the last. */
    static constexpr int fadeTickCount = fadeMs / tickMs;

    void paint (juce::Graphics&) override;

private:
    void timerCallback() override;
    void moveOntoDesktop();
    void stepFade();
    void goAway();

    juce::String message;
    juce::Rectangle<int> fullBounds;   // on the screen, as it went onto the desktop

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DisplayWindow)
};
