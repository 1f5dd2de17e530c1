#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/**
    The activity figure behind the MIDI meters, 0..1 (a pitch wheel at the top reads slightly
    more), updated once per block from the block's events.

    A block's value is that of its last note-on (velocity / 127; a note-on of velocity 0 is a
    note-off and does not count), controller (value / 127), pitch wheel (14-bit value / 16129)
    or polyphonic aftertouch (pressure / 127); other messages leave it as it is, starting from 0.
    The level jumps up to a louder value and otherwise moves 10 % of the way towards it; it snaps
    to 0 below 0.05. A block without events lets the level fall by 10 % and snap to 0 below 0.1.

    Pure functions of the level and the events: no allocation, no lock (audio thread).
*/
struct MidiActivity
{
    /** The value an event gives the block, or `previous` for an event that does not count. */
    static float valueOfEvent (const juce::uint8* data, int numBytes, float previous) noexcept;

    /** The level after a block whose events gave `blockValue` (a block with events). */
    static float rise (float level, float blockValue) noexcept;

    /** The level after a block without events. */
    static float decay (float level) noexcept;

    /** The level after the block `events`: rise with its value, or decay when it is empty. */
    static float update (float level, const juce::MidiBuffer& events) noexcept;
};
