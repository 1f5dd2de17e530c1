// tw_factory_presets: writes the compressor's factory presets (the "Core" pack) with the
// product's own preset writer.
//
//   tw_factory_presets --out <folder>   every preset as <name>.fx in folder (resources/presets/Core)
//   tw_factory_presets --table          the table of the presets in docs/presets.md
//
// Each preset is set on a fresh CompressorProcessor and saved by its savePresetFile, as a user's
// save would; the file it wrote is then copied into the folder. The processor saves below this
// process's user data folders, which are pointed at a temporary folder first, so nothing lands
// in the real home folder.
#include <cstdlib>
#include <iostream>
#include <juce_events/juce_events.h>
#include "FactoryPresets.h"

namespace
{
    int usage()
    {
        std::cerr << "usage: tw_factory_presets --out <folder> | --table\n";
        return 2;
    }

    int writeAll (const juce::File& folder)
    {
        const auto scratch = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                 .getNonexistentChildFile ("tw-factory-presets-", {}, false);

        if (! scratch.createDirectory())
        {
            std::cerr << "cannot create " << scratch.getFullPathName() << "\n";
            return 1;
        }

        // Before anything asks for the folders: they are worked out once, on first use.
        ::setenv ("HOME", scratch.getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_DATA_HOME", scratch.getChildFile ("share").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CONFIG_HOME", scratch.getChildFile ("config").getFullPathName().toRawUTF8(), 1);

        int failures = 0;

        {
            juce::ScopedJuceInitialiser_GUI juce;

            for (const auto& preset : FactoryPresets::all())
            {
                if (const auto result = FactoryPresets::write (preset, folder); result.failed())
                {
                    std::cerr << "error: " << result.getErrorMessage() << "\n";
                    ++failures;
                }
                else
                {
                    std::cout << "wrote " << folder.getChildFile (juce::String (preset.name) + ".fx").getFullPathName() << "\n";
                }
            }
        }

        scratch.deleteRecursively();
        return failures == 0 ? 0 : 1;
    }
}

int main (int argc, char* argv[])
{
    const juce::StringArray arguments (argv + 1, argc - 1);

    if (arguments.size() == 1 && arguments[0] == "--table")
    {
        std::cout << FactoryPresets::describeAsMarkdown();
        return 0;
    }

    if (arguments.size() == 2 && arguments[0] == "--out")
        return writeAll (juce::File::getCurrentWorkingDirectory().getChildFile (arguments[1]));

    return usage();
}
