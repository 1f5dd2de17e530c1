#pragma once

#include <array>
#include <memory>
#include <vector>
#include "AudioLevelIndicator.h"
#include "BrickWallChart.h"
#include "DynamicsCurveGraph.h"
#include "HistoryGraph.h"
#include "LevelSource.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/TW_Button.h"
#include "ui/TW_Slider.h"
#include "ui/PanelTimer.h"

class CompressorProcessor;

/**
    The compressor's editor content: every control of the compressor with its displays, 600 x 500
    by default (the editor shell scales it rather than resizing it).

    Parameter-bound controls (the knobs, the meters' sliders, the switches on TW_Button) write
    their parameters themselves. The panel's own actions write the processor's routing fields
    (compressorMode, midCompBy, sideCompBy, useMidSideMode, audition, curveDirty), or a parameter
    through MidiParam inside a host gesture: the saturation switches and the detector input.
    Whatever a control shows that no parameter binding keeps current is brought into line by
    updateFromProcessor, which runs on every change message of the processor (a parameter change,
    an applied preset or host state).

    Below 300 pixels in either dimension a compact layout shows only the meters, four knobs and
    the history; below 150 x 100 nothing moves.

    The small readouts it shows live here as nested classes. Each reads levels that the audio
    thread publishes as atomics (LevelSource) on its own timer, and repaints only when what it
    shows has changed. The panel has no timer of its own. Message thread.
*/
class CompressorUI : public ColorShiftingComponent,
                     public juce::ChangeListener
{
public:
    explicit CompressorUI (CompressorProcessor* processorToShow);
    ~CompressorUI() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The processor's change message (a parameter, a preset, a host state): updateFromProcessor. */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** Brings every control whose state no parameter binding keeps into line with the
        processor: Release and the equaliser's knobs enabled by their switches, the mode, stereo
        and routing buttons from the fields, the detector input box from its parameter, the
        saturation switches from their parameters' enable flags and the audition switch from the
        processor's flag. Repaints the routing rows' labels only when they appear or go. */
    void updateFromProcessor();

    /** The panel's default size. */
    static constexpr int defaultWidth = 600, defaultHeight = 500;

    //==============================================================================
    /**
        Two figures in dB with one decimal, side by side, between the caption (the component's
        name) and "dB": "in" and "out" show levels (silence reads -100.0), "GR" the gain
        reduction of the two detector channels (0.0 at rest, negative for a boost).
    */
    class RMSLabel : public juce::Component,
                     private PanelTimer
    {
    public:
        /** How a readout turns what its sources give into the decibels it shows. */
        using Decibels = float (*) (float);

        RMSLabel (juce::String caption, LevelSource leftSource, LevelSource rightSource,
                  Decibels decibels = displayDecibels);
        ~RMSLabel() override;

        void paint (juce::Graphics&) override;

        /** Reads both levels; a figure changes (and repaints only its box) when its text
            changes and its level has moved by at least 0.1 dB since it was shown. */
        void timerCallback() override;

        /** Where the left (0) or right (1) figure is drawn, and its text. */
        juce::Rectangle<int> getFigureArea (int index) const;
        const juce::String& getFigureText (int index) const     { return figures[(size_t) index].text; }

        /** A level as the readout shows it: dB with one decimal, -100.0 at most below. */
        static juce::String formatLevel (float level);

        /** A linear gain as the reduction it makes, in dB (displayDecibels' floor of -100 dB
            gives at most 100); 0 where it would read as less than the shown decimal. */
        static float reductionDecibels (float gain) noexcept;

        LevelSource left, right;

    private:
        /** A text as last laid out in its box. While audio plays a figure changes at nearly
            every tick: its text is made once per change and laid out once per text, font and
            box, not looked up in JUCE's shared cache of laid-out text by comparing every
            argument at every paint, and it is drawn only where the repainted area reaches its
            glyphs (the caption's box reaches into the first figure's). */
        struct KeptText
        {
            juce::String text;
            juce::String laidOutText;
            juce::Font laidOutFont;
            juce::Rectangle<int> laidOutBox, inkArea;
            juce::GlyphArrangement glyphs;
        };

        /** A figure as shown: its level and its text. */
        struct Figure : public KeptText
        {
            float level = 0.0f;
        };

        Decibels toDecibels;
        std::array<Figure, 2> figures;
        KeptText captionText, unitText;

        static void drawText (juce::Graphics&, KeptText&, juce::Rectangle<int> box, juce::Justification);

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RMSLabel)
    };

    //==============================================================================
    /**
        A round lamp in the accent colour (a third of the way to light green) whose brightness is
        the value it follows: the level the output shaping stages took away. Dark while they take
        nothing.
    */
    class ShaperLED : public juce::Component,
                      private PanelTimer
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

    //==============================================================================
    // The children, in the order they are destroyed backwards.
    CompressorProcessor* const processor;

    /** Slider i is bound to parameter i. */
    juce::OwnedArray<TW_Slider> paramSliders;

    std::unique_ptr<DynamicsCurveGraph> curveGraph;
    HistoryGraph historyGraph;
    AudioLevelIndicator inMeter, outMeter;

    TW_Button autoReleaseButton, feedbackButton, peakButton, eqButton, autoMakeupButton;

    /** The saturation stages' switches. */
    juce::TextButton softButton, tradButton, tapeButton;

    /** The mode: two radio pairs whose toggles come only from compressorMode. */
    juce::TextButton compressButton, expandButton, upButton, downButton;

    /** Mid/side routing: the first row chooses the detector that controls the mid signal, the
        second the side signal's ("M": the mid detector, "S": the side detector). */
    juce::TextButton midByMidButton, midBySideButton, sideByMidButton, sideBySideButton;

    juce::TextButton stereoModeButton;
    ShaperLED shaperLed;
    RMSLabel inLabel, outLabel, grLabel;
    juce::TextButton auditionButton;

    /** Strips beside the curve, on the same parameters as knobs 2 and 1. */
    TW_Slider ratioSlider, thresholdSlider;

    /** The detector's input (parameter 10): "Main (1 & 2)" or "Sidechain (3 & 4)". */
    juce::ComboBox sidechainBox;

    std::unique_ptr<BrickWallChart> eqChart;

private:
    void addParameterSliders();
    void addModeButtons();
    void addRoutingButtons();
    void addStereoButton();
    void addSidechainBox();
    void addSwitches();
    void addStageButtons();

    void setMode (bool expand, bool up);
    void chooseSidechain();
    void switchStage (juce::Button& button, int parameterIndex);

    void layoutFull();
    void layoutCompact();

    /** The controls that keep a picture of themselves (setBufferedToImage). */
    juce::Array<juce::Component*> getBufferedControls();
    void redrawBufferedControlsWhenTheTintChanged();

    /** Where the panel was on the screen and the colours it had when the controls last drew
        their pictures: their tints depend on both. */
    juce::Point<int> tintPosition;

    /** Parameter 10 as the box last showed it: the box moves only when the parameter changes,
        so a change message between the user's choice and its (asynchronous) report leaves the
        choice alone. */
    bool sidechainShown = false;
    std::array<juce::uint32, 3> tintColours {};

    /** The section titles as pictures (text is the dearest part of a whole paint), drawn anew
        when a title's place, the colours or the pixel scale change. */
    struct TitlePicture
    {
        const char* text;
        juce::Rectangle<int> area;
        juce::Image picture;
    };

    std::vector<TitlePicture> titlePictures;
    std::array<juce::uint32, 4> titleColours {};
    float titleScale = 0.0f;

    void drawTitle (juce::Graphics&, const char* text, juce::Rectangle<int> area, size_t index);

    TW_Slider* slider (int index) const noexcept        { return paramSliders[index]; }
    MidiParam* parameter (int index) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CompressorUI)
};
