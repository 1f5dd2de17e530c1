#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class MidiParam;

/*
    What the XY pads (the response pad, the waveform pads) share: their two parameters written
    from a pointer position, the host gestures of a press, and the picker in the pad's corner that
    fades in while the pointer is over the pad. Message thread.
*/

/** The pointer at position on pad as the pad's values: x across and y up, each limited to 0..1,
    written with notification. Either parameter may be null. */
void setPadValues (MidiParam* x, MidiParam* y, juce::Point<float> position, const juce::Component& pad);

/** Opens the host gesture of each parameter that is there. */
void beginPadGestures (MidiParam* x, MidiParam* y);

/** Closes the host gesture of each parameter that is there. */
void endPadGestures (MidiParam* x, MidiParam* y);

/** Brings the picker to the front (without taking the focus) and fades it in. */
void fadeInPadPicker (juce::ComponentAnimator& animator, juce::Component& picker, int milliseconds);

/** Fades the picker out and hides it, unless the pointer is still over the pad or the picker. */
void fadeOutPadPickerUnlessHovered (juce::ComponentAnimator& animator, juce::Component& pad,
                                    juce::Component& picker, int milliseconds);
