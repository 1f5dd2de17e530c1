// The MIDI monitor: the messages a top-level processor received, newest first, the row a click
// selects, and reading the ring while an audio thread writes it.
#include <atomic>
#include <thread>
#include "support/EditorFixture.h"
#include "support/Rendering.h"
#include "ui/MidiMonitor.h"

namespace
{
    using namespace tw::test;

    class MidiMonitorTest : public MidiInputTest
    {
    protected:
        /** Ten controllers 20..29 on channel 1, value 100 + k, the last one newest. */
        void playTenControllers()
        {
            std::vector<juce::MidiMessage> messages;

            for (int k = 0; k < 10; ++k)
                messages.push_back (juce::MidiMessage::controllerEvent (1, 20 + k, 100 + k));

            play (messages);
        }

        static juce::MouseEvent click (juce::Component& c, int y)
        {
            const juce::Point<float> position (20.0f, (float) y);
            const auto now = juce::Time::getCurrentTime();
            return { juce::Desktop::getInstance().getMainMouseSource(), position,
                     juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                     juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                     &c, &c, now, position, now, 1, false };
        }
    };
}

TEST_F (MidiMonitorTest, ShowsOnlyTheMessagesReceivedNewestFirst)
{
    MidiMonitor monitor;
    monitor.setSize (200, 200);
    const auto text = monitor.findColour (StyleSheet::textColourId);
    const auto highlight = monitor.findColour (StyleSheet::accentColourId);

    // Nothing received yet: no rows at all.
    auto image = renderComponent (monitor);
    EXPECT_TRUE (monitor.getShownMessages().isEmpty());
    EXPECT_EQ (countInk (image, { 4, 4, 190, 190 }, text, 40), 0);

    play ({ juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100), juce::MidiMessage::controllerEvent (3, 7, 90) });
    play ({ juce::MidiMessage::pitchWheel (1, 9000) });

    image = renderComponent (monitor);
    const auto& shown = monitor.getShownMessages();
    ASSERT_EQ (shown.size(), 3);
    EXPECT_TRUE (shown[0].isPitchWheel());
    EXPECT_TRUE (shown[1].isControllerOfType (7));
    EXPECT_EQ (shown[1].getChannel(), 3);
    EXPECT_TRUE (shown[2].isNoteOn());
    EXPECT_EQ (shown[2].getNoteNumber(), 60);

    // Three rows carry text, in the text colour, in their 20-pixel slots, and the rest none;
    // nothing is selected, so nothing is drawn in the highlight colour.
    for (int m = 0; m < MidiMonitor::numRows; ++m)
    {
        const auto ink = countInk (image, { 4, 20 * m + 4, 190, 14 }, text, 40);

        if (m < 3)
        {
            EXPECT_GT (ink, 10) << "row " << m;
        }
        else
        {
            EXPECT_EQ (ink, 0) << "row " << m;
        }
    }

    EXPECT_EQ (countInk (image, { 4, 4, 190, 190 }, highlight, 10), 0);

    // A monitor lower than 26 pixels shows the newest message alone.
    monitor.setSize (200, 20);
    renderComponent (monitor);
    EXPECT_EQ (MidiMonitor::rowAt (15, 20), 0);
}

TEST_F (MidiMonitorTest, AClickSelectsTheMessageOfTheRowUnderThePointer)
{
    MidiMonitor monitor;
    monitor.setSize (200, 200);
    playTenControllers();
    renderComponent (monitor);

    const auto highlight = monitor.findColour (StyleSheet::accentColourId);

    // The first and the last pixel row of each 20-pixel row: dividing by 22 picked the row above
    // from the second row on.
    for (int m = 0; m < MidiMonitor::numRows; ++m)
    {
        for (const auto y : { 20 * m + 1, 20 * m + 19 })
        {
            SCOPED_TRACE ("row " + juce::String (m) + ", y " + juce::String (y));
            monitor.mouseDown (click (monitor, y));

            const auto expectedNumber = 29 - m;   // the newest, controller 29, at the top
            EXPECT_TRUE (monitor.selectedMessage.isControllerOfType (expectedNumber));

            // The row under the pointer is the one drawn highlighted, and only it.
            const auto image = renderComponent (monitor);

            for (int row = 0; row < MidiMonitor::numRows; ++row)
            {
                const auto ink = countInk (image, { 4, 20 * row + 5, 190, 12 }, highlight, 10);
                EXPECT_EQ (ink > 0, row == m) << "drawn row " << row;
            }
        }
    }

    // Below the ten rows and outside the monitor nothing changes.
    const auto before = monitor.selectedMessage;

    for (const auto y : { 200, 250, -3 })
    {
        monitor.mouseDown (click (monitor, y));
        EXPECT_EQ (monitor.selectedMessage.getDescription(), before.getDescription()) << y;
    }

    EXPECT_EQ (MidiMonitor::rowAt (199, 300), 9);
    EXPECT_EQ (MidiMonitor::rowAt (200, 300), -1);
}

TEST_F (MidiMonitorTest, AClickPicksFromTheRowsAsPaintedNotFromNewerMessages)
{
    MidiMonitor monitor;
    monitor.setSize (200, 200);
    playTenControllers();
    renderComponent (monitor);

    // A message arrives after the paint, before the click: the rows have not moved yet.
    play ({ juce::MidiMessage::controllerEvent (1, 99, 1) });
    monitor.mouseDown (click (monitor, 21));
    EXPECT_TRUE (monitor.selectedMessage.isControllerOfType (28));

    // After the next paint the new message is at the top.
    renderComponent (monitor);
    monitor.mouseDown (click (monitor, 5));
    EXPECT_TRUE (monitor.selectedMessage.isControllerOfType (99));
}

TEST_F (MidiMonitorTest, NotesAndControllersHighlightTheirOwnKind)
{
    const auto cc = [] (int channel, int number) { return juce::MidiMessage::controllerEvent (channel, number, 64); };
    const auto on = [] (int channel, int note) { return juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100); };
    const auto off = [] (int channel, int note) { return juce::MidiMessage::noteOff (channel, note); };

    const struct { juce::MidiMessage row, selected; bool highlighted; } cases[] =
    {
        { cc (1, 7),  cc (1, 7),  true },
        { cc (1, 7),  cc (2, 7),  false },   // another channel
        { cc (1, 7),  cc (1, 8),  false },
        { on (1, 60), off (1, 60), true },   // on and off of one note
        { on (1, 60), on (1, 61), false },
        { on (3, 60), on (1, 60), false },
        { on (1, 60), cc (1, 60), false },   // same number, another kind
        { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0), on (1, 60), true },   // velocity 0 is a note on
        { juce::MidiMessage::programChange (1, 5), juce::MidiMessage::programChange (1, 5), false },
        { juce::MidiMessage(), juce::MidiMessage(), false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (MidiMonitor::isSelectedTarget (c.row, c.selected), c.highlighted)
            << c.row.getDescription() << " / " << c.selected.getDescription();
}

TEST_F (MidiMonitorTest, ReadingWhileTheAudioThreadPlaysNeverShowsATornMessage)
{
    MidiMonitor monitor;
    monitor.setSize (200, 200);

    // Every message the audio thread plays has value = controller number = channel x 7 (all
    // within 0..127), so a message put together from two different ones shows at once.
    std::atomic<bool> stop { false };
    std::thread audio ([this, &stop]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;

        for (int k = 0; ! stop.load(); ++k)
        {
            buffer.clear();
            midi.clear();

            for (int e = 0; e < 8; ++e)
            {
                const auto channel = 1 + (k + e) % 16;
                midi.addEvent (juce::MidiMessage::controllerEvent (channel, channel * 7, channel * 7), e);
            }

            processor->processBlock (buffer, midi);
        }
    });

    int checked = 0;

    for (int pass = 0; pass < 300; ++pass)
    {
        renderComponent (monitor);

        for (const auto& m : monitor.getShownMessages())
        {
            if (m.isNoteOn() && m.getNoteNumber() == 1)
                continue;   // the ring's filling from before the first block

            ASSERT_TRUE (m.isController()) << m.getDescription();
            ASSERT_EQ (m.getControllerNumber(), m.getChannel() * 7) << m.getDescription();
            ASSERT_EQ (m.getControllerValue(), m.getChannel() * 7) << m.getDescription();
            ++checked;
        }
    }

    stop = true;
    audio.join();
    EXPECT_GT (checked, 0);
}
