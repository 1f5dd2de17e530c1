/*
 * Lists the recent MIDI messages of the shared ring, newest first, and highlights those that
 * address the same controller or note as the one clicked. The timer reads nothing itself: it asks
 * for a repaint every 100 ms, and paint refills the list from the ring before drawing. Clicks are
 * looked up in that same list, so paint and rowAt have to agree on the row spacing and on the
 * single-line layout used below oneLineHeight.
 */
#include "MidiMonitor.h"
#include "StyleSheet.h"
#include "framework/MySharedData.h"

namespace
{
    bool isNoteOnOrOff (const juce::MidiMessage& m) noexcept
    {
        // The mask drops the channel: 0x93, a note-on for channel 4, becomes 0x90. A note-on with
        // velocity 0 passes too, and a message without data counts as status 0.
        const auto status = m.getRawDataSize() > 0 ? (m.getRawData()[0] & 0xf0) : 0;
        return status == 0x80 || status == 0x90;
    }
}

MidiMonitor::MidiMonitor()
    : sharedData (MySharedData::getInstance())
{
    readRing();
    startTimer (100);
}

MidiMonitor::~MidiMonitor()
{
    stopTimer();
}

void MidiMonitor::timerCallback()
{
    repaint();
}

void MidiMonitor::readRing()
{
    // The ring gives the oldest first; the rows want the newest first.
    auto recent = sharedData->recentMidi.getRecent();
    shown.clearQuick();

    for (int i = recent.size(); --i >= 0;)
        shown.add (recent.getReference (i));
}

bool MidiMonitor::isSelectedTarget (const juce::MidiMessage& rowMessage, const juce::MidiMessage& selected) noexcept
{
    // Values are left out of the comparison, so a controller stays highlighted as it moves and a
    // note-off matches its note-on.
    if (rowMessage.isController() && selected.isController())
        return rowMessage.getChannel() == selected.getChannel()
            && rowMessage.getControllerNumber() == selected.getControllerNumber();

    if (isNoteOnOrOff (rowMessage) && isNoteOnOrOff (selected))
        return rowMessage.getChannel() == selected.getChannel()
            && rowMessage.getNoteNumber() == selected.getNoteNumber();

    // Other kinds, such as pitch bend, never match, not even an identical message.
    return false;
}

void MidiMonitor::paint (juce::Graphics& g)
{
    readRing();

    const auto w = getWidth(), h = getHeight();
    const auto text = findColour (StyleSheet::textColourId);

    g.fillAll (findColour (StyleSheet::deepBackgroundColourId));

    if (h < oneLineHeight)
    {
        if (! shown.isEmpty())
        {
            g.setColour (text);
            g.drawText (shown.getReference (0).getDescription(), getLocalBounds(), juce::Justification::centred, true);
        }
    }
    else
    {
        const auto highlight = findColour (StyleSheet::accentColourId);

        for (int m = 0; m < juce::jmin (numRows, shown.size()); ++m)
        {
            const auto& message = shown.getReference (m);
            g.setColour (isSelectedTarget (message, selectedMessage) ? highlight : text);
            g.drawText (message.getDescription(), 4, rowPitch * m, w - 8, rowHeight,
                        juce::Justification::centredLeft, true);
        }
    }

    g.setColour (findColour (StyleSheet::buttonColourId));
    g.drawRect (getLocalBounds().toFloat(), 2.0f);
}

int MidiMonitor::rowAt (int y, int height) noexcept
{
    if (y < 0 || y >= height)
        return -1;

    if (height < oneLineHeight)
        return 0;

    // The rows are rowPitch apart; dividing by the boxes' height (22) picked the row below the
    // one under the pointer from the second row down.
    const auto row = y / rowPitch;
    return row < numRows ? row : -1;
}

void MidiMonitor::mouseDown (const juce::MouseEvent& e)
{
    // Otherwise the list stays as last painted, so the click picks the message the user saw and
    // not one that arrived since.
    if (shown.isEmpty())
        readRing();

    const auto row = rowAt (e.getPosition().y, getHeight());

    // A click outside the rows (-1) or on a row without a message keeps the earlier selection.
    if (juce::isPositiveAndBelow (row, shown.size()))
        selectedMessage = shown.getReference (row);

    repaint();
}
