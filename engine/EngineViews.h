#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class AutoFilterProcessor;
class CompressorProcessor;
class FFTProcessor;
class WaveGenProcessor;

/**
    The views of the engine's processors, which live in the compressor's editor layer above the
    engine: the engine knows them only through this interface.

    The product registers its implementation once at start-up (installProductServices in
    plugin/ProductServices.h). Without one (the benchmarks of the engine, the fuzz targets) each
    processor shows JUCE's generic editor. Message thread.
*/
class EngineViews
{
public:
    virtual ~EngineViews() = default;

    /** The compressor's panel: its editor content. */
    virtual juce::Component* createCompressorPanel (CompressorProcessor& processor) = 0;

    /** The detector equaliser's editor content. */
    virtual juce::Component* createFilterEditor (AutoFilterProcessor& processor) = 0;

    /** The analyser's spectrum view. */
    virtual juce::Component* createAnalyserView (FFTProcessor& processor) = 0;

    /** The LFO's editor. */
    virtual juce::AudioProcessorEditor* createLfoEditor (WaveGenProcessor& processor) = 0;

    /** The LFO's waveform pad, with its rate and depth on the pad. */
    virtual juce::Component* createWaveGraph (WaveGenProcessor& processor) = 0;

    /** The product's implementation; lives for the rest of the process (not owned). */
    static void install (EngineViews* views) noexcept;

    /** The installed implementation, or nullptr. */
    static EngineViews* get() noexcept;
};
