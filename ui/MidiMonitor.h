#pragma once

#include <memory>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

class MySharedData;

/**
    The last MIDI messages the plug-in received, newest at the top, from the shared services
    object's ring (which the top-level processors' audio threads write). A click on a row selects
    that row's message, which the parameter editor's "learn" button then maps.

    The ring is read through its lock-free snapshot, so a message that arrives while the monitor
    reads is never seen half written. A click selects from the rows as they were last painted,
    not from a newer snapshot, so a message arriving between the paint and the click cannot
    shift another message under the pointer.

    Message thread only; repaints every 100 ms.
*/
class MidiMonitor : public juce::Component,
                    private juce::Timer
{
public:
    MidiMonitor();
    ~MidiMonitor() override;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    /** The row a click at y picks: y / rowPitch on the full list, 0 on the one-line form; -1
        above the first row or below the last one drawn. */
    static int rowAt (int y, int height) noexcept;

    /** Whether a row's message is drawn highlighted for this selection: both controllers of the
        same channel and number, or both note on or note off messages of the same channel and
        note. */
    static bool isSelectedTarget (const juce::MidiMessage& rowMessage, const juce::MidiMessage& selected) noexcept;

    /** The newest messages, newest first, as the last paint showed them. */
    const juce::Array<juce::MidiMessage>& getShownMessages() const noexcept    { return shown; }

    /** The message a click selected; F0 F7 (the empty system-exclusive message) until then. */
    juce::MidiMessage selectedMessage;

    static constexpr int numRows = 10;

    /** Rows are drawn rowPitch apart, each in a box rowHeight high. */
    static constexpr int rowPitch = 20;
    static constexpr int rowHeight = 22;

    /** Lower than this, the monitor shows only the newest message on one line. */
    static constexpr int oneLineHeight = 26;

private:
    void timerCallback() override;

    /** Takes a new snapshot of the ring into shown. */
    void readRing();

    std::shared_ptr<MySharedData> sharedData;
    juce::Array<juce::MidiMessage> shown;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiMonitor)
};
