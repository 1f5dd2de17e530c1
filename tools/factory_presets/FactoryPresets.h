#pragma once

#include <utility>
#include <vector>
#include <juce_core/juce_core.h>

class CompressorProcessor;

/**
    The compressor's factory presets, the "Core" pack: what each one is for and the settings it
    was made from.

    A preset is made the way a user makes one: a fresh CompressorProcessor takes the settings
    (parameter values in their own units, the mode, the mid/side routing, the detector
    equaliser's filter type, and the shaping stages switched on when they are given a share),
    "meta" takes the fields the save panel writes, and the processor's own savePresetFile writes
    the file. tools/factory_presets writes the pack into resources/presets/Core; the tests load
    the committed files back and compare them with this table.

    Values are set as numbers, never through a parameter's text.
*/
namespace FactoryPresets
{
    /** The pack the presets belong to. */
    inline constexpr const char* packName = "Core";

    struct Preset
    {
        const char* name;
        const char* use;            ///< what it is for, in a sentence ("comments")
        const char* tags;           ///< comma separated, for the browser's search
        int mode = 0;               ///< GainComputer::Mode
        bool midSide = false;
        int midCompBy = 0, sideCompBy = 2;   ///< CompressorEngine::GainSource
        int filterType = 1;         ///< AutoFilterProcessor::FilterType of the detector equaliser

        /** CompressorProcessor::ParameterIndex and the value in the parameter's own units (dB,
            ms, samples, %, Hz, 0..1); everything not listed keeps a new instance's value. */
        std::vector<std::pair<int, float>> values;
    };

    /** Every factory preset, in the order of the table in docs/presets.md. */
    const std::vector<Preset>& all();

    /** The value the preset gives a parameter (in its own units), or otherwise when it leaves the
        parameter as a new instance has it. */
    float valueOf (const Preset& preset, int parameterIndex, float otherwise = 0.0f);

    /** Puts preset's settings and metadata into a processor that has just been made. */
    void apply (const Preset& preset, CompressorProcessor& processor);

    /** Makes the preset in a fresh processor and saves it with the processor's own writer,
        then copies the file it wrote into folder as name ".fx" (through a temporary file).
        The processor saves into the user data folders of this process: the caller points them
        somewhere harmless first. Fails with the reason. */
    juce::Result write (const Preset& preset, const juce::File& folder);

    /** The table of the presets in docs/presets.md: name, what it is for, main settings. */
    juce::String describeAsMarkdown();
}
