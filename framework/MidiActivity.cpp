/*
 * Turns a block's MIDI events into a meter level: update() runs them through valueOfEvent() in
 * order, so the last one that counts wins, then calls rise(), or decay() for an empty block. The
 * caller keeps the level.
 */
#include "MidiActivity.h"

float MidiActivity::valueOfEvent (const juce::uint8* data, int numBytes, float previous) noexcept
{
    // Two-byte messages such as program change stop here, before data[2] is read.
    if (data == nullptr || numBytes < 3)
        return previous;

    const auto d1 = (float) (data[1] & 0x7f);
    const auto d2 = (float) (data[2] & 0x7f);

    switch (data[0] & 0xf0)
    {
        case 0x90:  return d2 > 0.0f ? d2 * 0.007874016f : previous;   // note-on; velocity 0 is a note-off
        case 0xb0:  return d2 / 127.0f;                                 // controller
        // A centred wheel (d1 0, d2 64) gives 8192 / 16129, about 0.51.
        case 0xe0:  return (d2 * 128.0f + d1) / 16129.0f;               // pitch wheel, 127 x 127 at full
        case 0xa0:  return d2 / 127.0f;                                 // polyphonic aftertouch
        default:    return previous;
    }
}

float MidiActivity::rise (float level, float blockValue) noexcept
{
    auto next = blockValue > level ? (double) blockValue
                                   : (double) level * 0.9 + (double) blockValue * 0.1;

    return next < 0.05 ? 0.0f : (float) next;
}

float MidiActivity::decay (float level) noexcept
{
    // Negated so that NaN also becomes 0.
    if (! (level > 0.0f))
        return 0.0f;

    const auto next = level * 0.9f;
    return next < 0.1f ? 0.0f : next;
}

float MidiActivity::update (float level, const juce::MidiBuffer& events) noexcept
{
    if (events.isEmpty())
        return decay (level);

    // Note-offs alone leave this at 0: a level of 0.08 then becomes 0.072 in rise(), where decay()
    // would give 0.
    auto value = 0.0f;

    for (const auto event : events)
        value = valueOfEvent (event.data, event.numBytes, value);

    return rise (level, value);
}
