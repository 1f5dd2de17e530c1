#pragma once

#include "dsp/BlepOscillator.h"
#include "ui/TW_IconComboBox.h"

/**
    The wave-shape picker of the waveform pads: choice i is the oscillator's wave type i.

    Icons 0..4 are drawn from the oscillator's own wave functions (the sine table, the two saws,
    the triangle, the square), four cycles across the picker, so the icons show what the
    oscillator plays; icon 5, the random walk, is the look's random-wave drawing. The drawing
    follows the settings of a private oscillator, which nothing changes after construction.

    The icons are drawn on the first layout with a size (the constructor's zero size draws
    nothing), and the picker is never higher than half its width. Message thread.
*/
class WaveformComboBox : public TW_IconComboBox
{
public:
    explicit WaveformComboBox (const juce::String& name);
    ~WaveformComboBox() override;

    /** Keeps the height at most half the width; draws the icons on the first layout. */
    void resized() override;

    /** Replaces the icons with ones drawn at the picker's size; nothing while it has none. */
    void createWaveIcons();

    /** The pen width of the icons' strokes. */
    static constexpr float iconThickness = 3.0f;

private:
    BlepOscillator oscillator;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformComboBox)
};
