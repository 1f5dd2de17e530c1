#pragma once

#include <juce_core/juce_core.h>
#include <juce_audio_basics/juce_audio_basics.h>

/**
    The process-wide constants of the framework: the folders in which the system keeps shared
    and per-user data, the shared parameter ranges with their frequency mappings, the file
    extension lists and the maker's name word.

    On Linux the "common application-data folder" is $XDG_DATA_HOME (default ~/.local/share)
    and the user's "roaming application-data folder" is $XDG_CONFIG_HOME (default ~/.config);
    the maker's child folders hang below them unchanged. Nothing here creates a folder: whoever
    writes into one creates it.
*/
/** The product's full name. */
inline constexpr const char* productFullName = "TW Compressor";

/** The product's version as the user record and the web service write it (8.2.8 -> 8.28). */
inline constexpr float productVersionNumber = 8.28f;

/** The product name without its leading "TW ": "Compressor". */
juce::String getProductName();

/** name with every character outside a-z, A-Z, 0-9 and "_" removed: the user record's child
    names, learners' ids and the products' page names are made this way. */
juce::String makeIdentifierSafe (const juce::String& name);

/** The maker's web site (no "/" at the end): its "/products/" pages and the update check. The
    maker's site has no public address here, so the default names a reserved ".invalid" host;
    tests point it at the local double. Safe from any thread. */
inline constexpr const char* defaultMakerSiteUrl = "https://www.thornwell-software.invalid";
juce::String getMakerSiteUrl();
void setMakerSiteUrl (const juce::String& newSiteUrl);

/** The e-mail a request carries while nobody is logged in (MySharedData::noUserEmail). */
inline constexpr const char* noUserEmailAddress = "nobody@thornwell-software.invalid";

struct AppFolders
{
    juce::File sharedDataFolder;
    juce::File sharedPresetsFolder;
    juce::File userDataFolder;
    juce::File downloadsFolder;
    juce::File apiMediaFolder;
    juce::File settingsFolder;
    juce::File layoutsFolder;
    juce::File midiMapsFolder;
    juce::File testsFolder;
    juce::File updatesFolder;
    juce::File libraryFolder;
    juce::File presetsFolder;
    juce::File sampleBanksFolder;

    /** Builds every folder from the two roots, in the order of the members. An empty root
        stands for a failed lookup: the maker's folders then hang directly below "/". */
    static AppFolders fromRoots (const juce::File& commonAppDataRoot, const juce::File& roamingAppDataRoot);

    /** The folders of this process, computed on first use from the environment. */
    static const AppFolders& get();

    /** Tests point both roots somewhere harmless before anything reads them; passing two empty
        files returns to the environment's roots. Not for production code: the folders are
        otherwise constant for the life of the process. */
    static void setRootsForTesting (const juce::File& commonAppDataRoot, const juce::File& roamingAppDataRoot);

    /** The roots the environment gives (empty when it gives none). */
    static juce::File commonAppDataRootFromEnvironment();
    static juce::File roamingAppDataRootFromEnvironment();
};

//==============================================================================
// Frequency mappings. All single precision unless noted.

/** 0..1 to hertz on the logarithmic spectrum scale (0 gives 39.98 Hz, 1 gives 20 kHz). */
float convertSpectrumFullRange (float p);
/** Hertz to 0..1 on the logarithmic spectrum scale; exact inverse above 39.98 Hz, 0 below. */
float convertSpectrumNormalized (float f);

/** 0..1 to hertz on the mel scale between 20 Hz and 20 kHz (not clamped). */
float convertSpectrumFullRange_Mel (float p);
/** Hertz to 0..1 on the mel scale: the exact inverse of convertSpectrumFullRange_Mel, so a value
    read back by a host does not drift (20 Hz gives 0, 20 kHz gives 1; not clamped). */
float convertSpectrumNormalized_Mel (float f);

float hzToMel (float hz);
float melToHz (float mel);

/** The core of convertSpectrumFullRange without the 20..20000 Hz scaling. */
double spectrumFractionFromNormalised (double x);
/** The core of convertSpectrumNormalized. */
double normalisedFromSpectrumFraction (double x);

/** Snaps 0.5 and above to 1, anything else (NaN included) to 0. */
float buttonSnap (float start, float end, float value);

//==============================================================================
extern const juce::NormalisableRange<float> unitRange;
extern const juce::NormalisableRange<float> frequencyRange;
extern const juce::NormalisableRange<float> melFrequencyRange;

extern const juce::StringArray audioFileExtensions;
extern const juce::StringArray imageFileExtensions;

/** The maker's name word alone. */
extern const juce::String makerName;
