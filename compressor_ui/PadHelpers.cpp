/*
 * Maps a pointer position to normalised values for up to two parameters, wraps a press in host
 * gestures and fades the corner picker; no state is kept here, so the caller has to pair each
 * begin with an end on the same parameters.
 */
#include "PadHelpers.h"
#include "parameters/MidiParam.h"

void setPadValues (MidiParam* x, MidiParam* y, juce::Point<float> position, const juce::Component& pad)
{
    const auto w = (float) pad.getWidth(), h = (float) pad.getHeight();

    // A pad without an area would make the divisions below divide by zero.
    if (w <= 0.0f || h <= 0.0f)
        return;

    if (x != nullptr)
        x->setValueInternal (juce::jlimit (0.0f, 1.0f, position.x / w), true, 0.0);

    // Screen y grows downwards, so it is flipped: on a pad 200 high, y = 50 gives 0.75.
    if (y != nullptr)
        y->setValueInternal (juce::jlimit (0.0f, 1.0f, 1.0f - position.y / h), true, 0.0);
}

void beginPadGestures (MidiParam* x, MidiParam* y)
{
    for (auto* p : { x, y })
        if (p != nullptr)
            p->beginGesture();
}

void endPadGestures (MidiParam* x, MidiParam* y)
{
    for (auto* p : { x, y })
        if (p != nullptr)
            p->endGesture();
}

void fadeInPadPicker (juce::ComponentAnimator& animator, juce::Component& picker, int milliseconds)
{
    picker.toFront (false);
    animator.fadeIn (&picker, milliseconds);
}

void fadeOutPadPickerUnlessHovered (juce::ComponentAnimator& animator, juce::Component& pad,
                                    juce::Component& picker, int milliseconds)
{
    // The argument true counts child components as well, so moving onto the picker does not hide
    // it.
    if (! pad.isMouseOver (true))
        animator.fadeOut (&picker, milliseconds);
}
