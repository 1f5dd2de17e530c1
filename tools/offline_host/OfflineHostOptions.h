#pragma once

#include <juce_core/juce_core.h>
#include <utility>
#include <vector>

namespace tw::offline
{
    /** What the offline host was asked to do, read from its command line. */
    struct OfflineHostOptions
    {
        juce::File plugin;      // the .vst3 bundle (required unless showHelp)
        juce::File input;       // empty: render the embedded default signal
        juce::File sidechain;   // empty: the sidechain bus stays disabled
        juce::File output;      // empty: only print the figures
        juce::File preset;      // empty: keep the plug-in's initial state
        int blockSize = 512;

        /** "--set Name=value" in the order given: parameter name and value text. */
        std::vector<std::pair<juce::String, juce::String>> parameterSettings;

        /** "--at seconds:Name=value": a parameter change during the render. */
        struct TimedSetting
        {
            double seconds = 0.0;
            juce::String name, value;
        };

        /** In the order given; changes at the same time are applied in this order. */
        std::vector<TimedSetting> timedSettings;

        bool listParameters = false;
        bool showHelp = false;

        /** Reads the arguments (without the program's own name). Relative paths are taken
            from the current working folder. On failure the result says which option was wrong. */
        static juce::Result parse (const juce::StringArray& arguments, OfflineHostOptions& result);

        /** The text of --help. */
        static juce::String getUsage();
    };

    /** Exit codes of the offline host. */
    enum ExitCode
    {
        exitOk = 0,
        exitFailed = 1,        // the bundle, a file, a parameter or the render failed
        exitBadCommandLine = 2
    };
}
