#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tw::test
{
    /** The texts of the message windows (DisplayWindow) on the desktop, where a window goes at
        its first tick: waits until at least expected are there (slow builds take longer than a
        few ticks), then a few ticks more for any that follow right after. Message thread. */
    juce::StringArray messageWindowTexts (int expected = 0);

    /** Deletes every message window, on the desktop or still on its way there. */
    void dismissMessageWindows();
}
