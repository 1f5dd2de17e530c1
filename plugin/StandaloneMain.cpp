// The Standalone application's entry point (JUCE_USE_CUSTOM_PLUGIN_STANDALONE_ENTRYPOINT). JUCE's
// own Standalone application runs unchanged; this only looks at its settings file first.
//
// JUCE's StandaloneFilterApp hands its settings (~/.config/<name>.settings) to a
// juce::PropertiesFile as it creates its window, before the first processor exists, and
// PropertiesFile reads the file whole and parses it with JUCE's recursive XML parser: a file
// nested some ten thousand levels deep overflows the stack at every start, a FIFO at the path
// waits for ever, a file of hundreds of megabytes is read into memory several times over. So the
// file is checked here, as the product checks its own properties file, and one that does not
// pass is set aside (never deleted): the application then starts with its defaults.
#include "ProductServices.h"
#include "core/UserMessages.h"
#include "framework/MySharedData.h"
#include "framework/PresetFiles.h"
#include <iostream>

// Defined by JUCE's Standalone client (juce_audio_plugin_client_Standalone.cpp).
juce::JUCEApplicationBase* juce_CreateApplication();

namespace
{
    /** The file JUCE's Standalone application keeps its settings in, worked out from the options
        it gives PropertiesFile (juce_StandaloneFilterApp.cpp). */
    juce::File getStandaloneSettingsFile()
    {
        juce::PropertiesFile::Options options;
        options.applicationName     = juce::CharPointer_UTF8 (JucePlugin_Name);
        options.filenameSuffix      = ".settings";
        options.osxLibrarySubFolder = "Application Support";
        options.folderName          = "~/.config";
        return options.getDefaultFile();
    }

    /** The file holds the processor's state in base 64 ("filterState"): room for a state as
        large as the largest preset read, and the audio device set-up. */
    constexpr size_t maxStandaloneSettingsBytes = (size_t) PresetFiles::maxFileBytes * 3 / 2;

    /** False when the file cannot be read safely and could not be moved aside either: JUCE would
        read it all the same. */
    bool checkStandaloneSettingsFile()
    {
        const auto file = getStandaloneSettingsFile();
        const auto problem = MySharedData::checkPropertiesFile (file, maxStandaloneSettingsBytes);

        if (problem.isEmpty())
            return true;

        const auto note = MySharedData::setAsideWithNote (file, "settings file", problem);

        if (file.exists() || file.isSymbolicLink())
        {
            std::cerr << note << "\nMove it away and start the application again." << std::endl;
            return false;
        }

        UserMessages::keepForEditor (note);
        return true;
    }
}

extern "C" JUCE_MAIN_FUNCTION
{
    if (! checkStandaloneSettingsFile())
        return 1;

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (JUCE_MAIN_FUNCTION_ARGS);
}
