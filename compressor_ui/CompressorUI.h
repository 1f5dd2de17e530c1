#pragma once

#include <array>
#include "LevelSource.h"
#include "ui/ColorShiftingComponent.h"

class CompressorProcessor;

/**
    The compressor's editor content: the control panel with its displays.

    The small readouts it shows live here as nested classes. Each reads levels that the audio
    thread publishes as atomics (LevelSource) on its own timer, and repaints only when what it
    shows has changed. Message thread.
*/
class CompressorUI : public ColorShiftingComponent
{
public:
    explicit CompressorUI (CompressorProcessor* processorToShow);
    ~CompressorUI() override;

    CompressorProcessor* const processor;

    //==============================================================================
    /**
        Two levels in dB with one decimal, side by side, between the caption (the component's
        name) and "dB": "in", "out" and "GR" on the panel. Silence reads -100.0.
    */
    class RMSLabel : public juce::Component,
                     private juce::Timer
    {
    public:
        RMSLabel (juce::String caption, LevelSource leftSource, LevelSource rightSource);
        ~RMSLabel() override;

        void paint (juce::Graphics&) override;

        /** Reads both levels; repaints when either shown figure changed. */
        void timerCallback() override;

        /** A level as the readout shows it: dB with one decimal, -100.0 at most below. */
        static juce::String formatLevel (float level);

        LevelSource left, right;

    private:
        std::array<float, 2> shown { 0.0f, 0.0f };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RMSLabel)
    };

    //==============================================================================
    /**
        A round lamp in the accent colour (a third of the way to light green) whose brightness is
        the value it follows: the level the output shaping stages took away. Dark while they take
        nothing.
    */
    class ShaperLED : public juce::Component,
                      private juce::Timer
    {
    public:
        explicit ShaperLED (LevelSource source);
        ~ShaperLED() override;

        void paint (juce::Graphics&) override;

        /** Reads the value; repaints when it changed. */
        void timerCallback() override;

        LevelSource value;

    private:
        float shown = 0.0f;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShaperLED)
    };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompressorUI)
};
