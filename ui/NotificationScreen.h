#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "ColorShiftingComponent.h"
#include "framework/InternalPlugin.h"

/**
    The busy indicator that lies over the whole editor layout: while the processor loads a state or
    a preset, or while its web client downloads, it veils the layout and shows a framed box with a
    word between growing rows of dots (" Downloading " with a progress bar, " Uploading " or
    " Loading ").

    The layout makes one for its processor, adds it as a child and owns it; the indicator starts
    hidden, looks at the processor ten times a second and shows or hides itself. It takes no mouse
    clicks, so the editor stays usable underneath. Once the processor is gone (or when it was
    never given one) it neither shows, hides nor draws anything.

    Message thread only. It reads the processor's state without a lock: a stale reading only
    delays a change by one tick.
*/
class NotificationScreen : public ColorShiftingComponent,
                           public juce::Timer
{
public:
    /** Builds the hidden indicator for processor (which may be null) and starts its clock. */
    explicit NotificationScreen (InternalPlugin* processor);
    ~NotificationScreen() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Shows the indicator while there is work, hides it otherwise, and advances the dots while
        it is shown. */
    void timerCallback() override;

    static constexpr int tickMs = 100;

    /** The box holds at most this much of the layout. */
    static constexpr int maxBoxWidth = 210, maxBoxHeight = 90;

private:
    /** Makes the indicator as large as its parent, or, without one, as its display. */
    void fillParent();

    void drawLine (juce::Graphics&, const juce::String& word, int y, int boxX, int boxWidth);
    void drawProgressBar (juce::Graphics&, int centreX, int centreY);

    juce::WeakReference<InternalPlugin> processor;

    /** The step of the dot animation, 0 to 3: phase + 1 dots on each side of the word. */
    int phase = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NotificationScreen)
};
