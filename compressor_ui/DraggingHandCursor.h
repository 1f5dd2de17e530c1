#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The open hand the charts show over their draggable area.

    JUCE's own DraggingHandCursor is decoded on Linux from an embedded GIF by a loader that reads
    outside its code table (UndefinedBehaviorSanitizer stops there), so the hand is drawn here
    instead: a palm with four fingers and a thumb, white with a dark outline, 16 x 16 with its
    hot spot in the palm. Message thread. */
juce::MouseCursor createDraggingHandCursor();
