#pragma once

#include <optional>
#include <juce_gui_basics/juce_gui_basics.h>

namespace tw::test
{
    /** A mouse event of the main mouse source as c receives it: at position of c, with mods, for
        a press at downPosition (position when not given), counting clicks. A view that keeps its
        state from its own events is driven with these without moving the real pointer. */
    inline juce::MouseEvent mouseEventOn (juce::Component& c, juce::Point<float> position,
                                          juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
                                          std::optional<juce::Point<float>> downPosition = {}, int clicks = 1)
    {
        const auto now = juce::Time::getCurrentTime();
        const auto down = downPosition.value_or (position);
        return { juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                 juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                 juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                 juce::MouseInputSource::defaultTiltY, &c, &c, now, down, now, clicks, down != position };
    }
}
