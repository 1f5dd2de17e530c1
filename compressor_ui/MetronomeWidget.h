#pragma once

#include <functional>
#include <memory>
#include <juce_gui_basics/juce_gui_basics.h>
#include "ui/PanelTimer.h"

class MySharedData;

/**
    The beat indicator of the tempo widget: one cell per beat of the shared transport's bar,
    lit from the bar's first beat up to the current one, each cell a little further round the
    colour wheel and a little darker than the one before.

    The 50 ms timer reads the transport (a consistent copy, which never makes the audio thread
    wait) and keeps only what it draws: the current beat and the number of beats in the bar. paint
    draws that, so the cells are the same however often something repaints the indicator.

    Nothing is drawn while the tempo is exactly 0, while the position lies before the start of
    the song, or while the host's numerator is 0 or less (a host can send one): the beat is worked
    out in double precision, so no numerator and no position far beyond the range of int can take
    the host down. Message thread.
*/
class MetronomeDisplay : public juce::Component,
                         public PanelTimer
{
public:
    MetronomeDisplay();
    ~MetronomeDisplay() override;

    void paint (juce::Graphics&) override;

    /** Reads the transport; repaints when the beat or the bar changed. */
    void timerCallback() override;

    /** The beat of the bar that the cells show (1 on the first beat; 0 draws nothing), and the
        cells the bar is divided into, as the last tick read them. */
    int getBeat() const noexcept            { return beat; }
    int getBeatsPerBar() const noexcept     { return beatsPerBar; }

    /** The current beat (1..numerator) of a position in quarter notes, 0 when none is shown. */
    static int beatOf (double ppq, int numerator, double bpm) noexcept;

private:
    std::shared_ptr<MySharedData> sharedData;
    int beat = 0, beatsPerBar = 4;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetronomeDisplay)
};

//==============================================================================
/**
    The top bar's tempo widget: "BPM", a "Tap" button for tap tempo, the tempo field and the beat
    indicator, all on the one shared transport of the process.

    The widget writes the tempo only through CustomPlayHead::setBpm, which the transport uses
    until a host's position brings its own tempo on the next block. The field follows the
    transport every 50 ms, and a first tap that gets no second one within 2000 ms is forgotten.
    The top bar keeps it hidden; its timers run all the same.

    A typed text that holds no number leaves the tempo as it is and puts the current tempo back
    in the field at once, rather than dropping the tempo to the lowest allowed. Message thread.
*/
class MetronomeWidget : public juce::Component,
                        public PanelTimer,
                        public juce::Button::Listener,
                        public juce::Label::Listener
{
public:
    MetronomeWidget();
    ~MetronomeWidget() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Tap tempo: the first tap starts a measurement, the second sets the tempo. */
    void buttonClicked (juce::Button*) override;
    void buttonStateChanged (juce::Button*) override {}

    /** The typed tempo. */
    void labelTextChanged (juce::Label*) override;
    void editorShown (juce::Label*, juce::TextEditor&) override {}
    void editorHidden (juce::Label*, juce::TextEditor&) override {}

    /** Refreshes the field from the transport and ends a forgotten tap. */
    void timerCallback() override;

    /** Whether a first tap waits for its second. */
    bool isWaitingForTap() const noexcept       { return tapTime != 0.0; }

    /** Tempi that tapping and typing can set. */
    static constexpr float minBpm = 20.0f, maxBpm = 300.0f;

    /** How long a first tap waits for its second. */
    static constexpr double tapTimeoutMs = 2000.0;

    /** The button while a first tap waits for its second. */
    static constexpr juce::uint32 waitingButtonColour = 0xFFFFD700, waitingTextColour = 0xFF000000;

    //==============================================================================
    juce::Label tempoField;
    juce::TextButton tapButton { "Tap" };
    MetronomeDisplay beatDisplay;

private:
    std::shared_ptr<MySharedData> sharedData;
    double lastShownTempo = 120.0;
    double tapTime = 0.0;     // 0 while no tap waits

public:
    /** The millisecond clock of the taps (juce::Time::getMillisecondCounterHiRes); tests give
        their own so that they need not sleep. */
    std::function<double()> clock { &juce::Time::getMillisecondCounterHiRes };

private:
    void setTempo (double bpm);
    void showTempo (double bpm);
    void endTap();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MetronomeWidget)
};
