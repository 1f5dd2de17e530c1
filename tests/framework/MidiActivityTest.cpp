/*
 * Pins down how a block of MIDI events changes an activity level. Table cases give a level, a
 * block and the level expected afterwards, covering which events count, the slow fall and the snap
 * to 0. A second test asks for the value of a single raw event and expects the incoming value back
 * when the bytes cannot be used.
 */
#include <gtest/gtest.h>
#include "framework/MidiActivity.h"

namespace
{
    // Events get sample positions 0, 1, 2 and so on, so the buffer keeps them in the order
    // written, which the case about the last event depends on.
    juce::MidiBuffer blockOf (std::initializer_list<juce::MidiMessage> messages)
    {
        juce::MidiBuffer block;
        int position = 0;

        for (const auto& m : messages)
            block.addEvent (m, position++);

        return block;
    }
}

TEST (MidiActivityTest, TheLastCountingEventOfABlockSetsItsValue)
{
    struct Case
    {
        const char* what;
        juce::MidiBuffer block;
        float level;            // before the block
        float expected;         // after it
    };

    // The level rises at once but falls slowly. The two snaps differ: with events, 0.9 x 0.055 =
    // 0.0495 is below 0.05, and without events, 0.9 x 0.11 = 0.099 is below 0.1. The pitch wheel
    // at the top gives about 1.016, so the level is not capped at 1.
    const Case cases[] =
    {
        { "note-on at full velocity",        blockOf ({ juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127) }), 0.0f, 1.0f },
        { "note-on of velocity 0 counts not", blockOf ({ juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0) }), 0.0f, 0.0f },
        { "controller",                      blockOf ({ juce::MidiMessage::controllerEvent (1, 7, 127) }), 0.0f, 1.0f },
        { "pitch wheel at the top",          blockOf ({ juce::MidiMessage::pitchWheel (1, 16383) }), 0.0f, 16383.0f / 16129.0f },
        { "polyphonic aftertouch",           blockOf ({ juce::MidiMessage::aftertouchChange (1, 60, 127) }), 0.0f, 1.0f },
        { "the last counting event wins",    blockOf ({ juce::MidiMessage::controllerEvent (1, 7, 127),
                                                        juce::MidiMessage::controllerEvent (1, 7, 0),
                                                        juce::MidiMessage::programChange (1, 5) }), 0.0f, 0.0f },
        // A quieter block moves the level 10 % of the way: 0.9 x 0.8 + 0.1 x 0.5.
        { "a quieter block",                 blockOf ({ juce::MidiMessage::controllerEvent (1, 7, 0) }), 0.8f, 0.72f },
        { "a quieter block, with its value", blockOf ({ juce::MidiMessage::noteOn (1, 60, (juce::uint8) 64) }), 0.8f,
                                             (float) (0.8 * 0.9 + (64.0 * 0.007874016) * 0.1) },
        { "snaps to 0 below 0.05",           blockOf ({ juce::MidiMessage::programChange (1, 5) }), 0.055f, 0.0f },
        { "an empty block decays by 10 %",   juce::MidiBuffer(), 0.5f, 0.45f },
        { "and snaps to 0 below 0.1",        juce::MidiBuffer(), 0.11f, 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (MidiActivity::update (c.level, c.block), c.expected, 1.0e-6f) << c.what;
}

// The note-on lacks its velocity byte, and the null pointer comes with a length of 3, so the
// length alone must not lead to a read.
TEST (MidiActivityTest, ShortOrUnknownEventsLeaveTheValueAsItIs)
{
    const juce::uint8 truncatedNoteOn[] { 0x90, 60 };
    const juce::uint8 sysex[] { 0xf0, 0x7e, 0x7f, 0xf7 };

    EXPECT_EQ (MidiActivity::valueOfEvent (truncatedNoteOn, 2, 0.3f), 0.3f);
    EXPECT_EQ (MidiActivity::valueOfEvent (sysex, 4, 0.3f), 0.3f);
    EXPECT_EQ (MidiActivity::valueOfEvent (nullptr, 3, 0.3f), 0.3f);
}
