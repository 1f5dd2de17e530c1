#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tw::offline
{
    /** The signal rendered when no input file is given: 3 seconds of stereo audio with strong
        dynamics, so a compressor has something to work on. A quiet sustained bed (two low
        tones and a little noise, around -30 dBFS) runs throughout; from 250 ms on, a drum-like
        hit every 250 ms alternates between a kick (a falling sine, peaks near -2 dBFS) and a
        snare (a noise burst with a tone, peaks near -5 dBFS), each decaying within about
        200 ms. The noise comes from a fixed seed, so every run renders the same samples. */
    juce::AudioBuffer<float> createDefaultSignal (double sampleRate);

    /** One line describing the default signal, for the host's report. */
    juce::String describeDefaultSignal();
}
