/*
 * Provides program-wide settings and conversions: data folders, mappings between normalised values
 * and frequencies, file extensions, and the maker and product names. The folders are worked out
 * from the environment on first use and then handed out by reference, until the test hook replaces
 * them. The frequency functions come in opposite pairs, one logarithmic and one mel, which the
 * parameter ranges wrap. The maker site's URL can change while the program runs, so it sits behind
 * a lock and is returned as a copy.
 */
#include "GlobalConstants.h"
#include <cmath>

//==============================================================================
namespace
{
    // Tries the variable, then the fallback below HOME, and otherwise returns an empty File. The
    // text is tested before a File is made from it, since juce::File expects an absolute path; a
    // relative value is treated like an unset one.
    juce::File rootFromEnvironment (const char* variable, const char* fallbackBelowHome)
    {
        const auto fromVariable = juce::SystemStats::getEnvironmentVariable (variable, {});

        if (juce::File::isAbsolutePath (fromVariable))
            return juce::File (fromVariable);

        const auto home = juce::SystemStats::getEnvironmentVariable ("HOME", {});

        if (juce::File::isAbsolutePath (home))
            return juce::File (home).getChildFile (fallbackBelowHome);

        return {};
    }

    juce::File makerFolderBelow (const juce::File& root)
    {
        // An empty root, which is what a failed lookup gives, puts the maker's folder below the
        // file system's root.
        const auto base = root == juce::File() ? juce::File ("/") : root;
        return base.getChildFile ("Application Support").getChildFile ("Thornwell Software");
    }

    struct FolderState
    {
        std::once_flag computed;
        AppFolders folders;
    };

    FolderState& folderState()
    {
        // A function-local static is built on first use, so the folders can also be asked for
        // while other static objects are being constructed.
        static FolderState state;
        return state;
    }
}

AppFolders AppFolders::fromRoots (const juce::File& commonAppDataRoot, const juce::File& roamingAppDataRoot)
{
    // The parent folders are set before the lines that derive from them, so this order matters.
    // Only paths are composed here; nothing is created on disk.
    AppFolders f;
    f.sharedDataFolder    = makerFolderBelow (commonAppDataRoot);
    f.sharedPresetsFolder = f.sharedDataFolder.getChildFile ("Presets");
    f.userDataFolder      = makerFolderBelow (roamingAppDataRoot);
    f.downloadsFolder     = f.userDataFolder.getChildFile ("Downloads");
    f.apiMediaFolder      = f.downloadsFolder.getChildFile ("API").getChildFile ("Media");
    f.settingsFolder      = f.userDataFolder.getChildFile ("Settings");
    f.layoutsFolder       = f.userDataFolder.getChildFile ("Layouts");
    f.midiMapsFolder      = f.userDataFolder.getChildFile ("Midi Maps");
    f.testsFolder         = f.userDataFolder.getChildFile ("Tests");
    f.updatesFolder       = f.userDataFolder.getChildFile ("Updates");
    f.libraryFolder       = f.userDataFolder.getChildFile ("Library");
    f.presetsFolder       = f.userDataFolder.getChildFile ("Presets");
    f.sampleBanksFolder   = f.userDataFolder.getChildFile ("SampleBanks");
    return f;
}

juce::File AppFolders::commonAppDataRootFromEnvironment()   { return rootFromEnvironment ("XDG_DATA_HOME", ".local/share"); }
juce::File AppFolders::roamingAppDataRootFromEnvironment()  { return rootFromEnvironment ("XDG_CONFIG_HOME", ".config"); }

const AppFolders& AppFolders::get()
{
    auto& state = folderState();
    // Threads that arrive together on the first call wait here until the folders are complete.
    std::call_once (state.computed, [&state]
    {
        state.folders = fromRoots (commonAppDataRootFromEnvironment(), roamingAppDataRootFromEnvironment());
    });
    // The reference stays valid, but setRootsForTesting changes what it refers to; a caller that
    // needs the earlier folders has to copy them.
    return state.folders;
}

void AppFolders::setRootsForTesting (const juce::File& commonAppDataRoot, const juce::File& roamingAppDataRoot)
{
    get(); // make sure the one-time computation cannot run later and overwrite the test roots

    auto& state = folderState();

    // Two empty roots bring back the environment's folders. If just one is empty, that one is
    // taken as the file system's root.
    if (commonAppDataRoot == juce::File() && roamingAppDataRoot == juce::File())
        state.folders = fromRoots (commonAppDataRootFromEnvironment(), roamingAppDataRootFromEnvironment());
    else
        state.folders = fromRoots (commonAppDataRoot, roamingAppDataRoot);
}

//==============================================================================
double spectrumFractionFromNormalised (double x)
{
    // An x of 0..1 gives exponents of 1..4, so the doubled power runs from 20 to 20000 before it
    // is divided by 20000. For x = 0.5 it is 2 * 316.2 = 632.5, a fraction of about 0.0316.
    const auto exponent = (float) (x * 3.0 + 1.0);
    const auto power = std::pow (10.0f, exponent);
    return juce::jlimit (0.0, 1.0, ((double) power + (double) power) / 20000.0);
}

double normalisedFromSpectrumFraction (double x)
{
    // The negated comparison also catches NaN, which would otherwise reach the logarithm.
    if (! (x > 0.0))
        return 0.0;

    // Fractions up to 0.001 all give 0, as log10 (0.001 * 10000) - 1 is 0.
    return juce::jlimit (0.0, 1.0, (std::log10 (x * 20000.0 * 0.5) - 1.0) / 3.0);
}

float convertSpectrumFullRange (float p)
{
    // NaN needs its own test: comparisons with it are false, so jlimit would pass it through.
    const auto clamped = std::isnan (p) ? 0.0f : juce::jlimit (0.0f, 1.0f, p);
    return (float) spectrumFractionFromNormalised (clamped) * 19980.0f + 20.0f;
}

float convertSpectrumNormalized (float f)
{
    // Frequencies outside 20..20000 are limited to the nearer end before the curve is undone.
    const auto a = std::isnan (f) ? 0.0f : juce::jlimit (0.0f, 1.0f, (f - 20.0f) / 19980.0f);
    return (float) normalisedFromSpectrumFraction (a);
}

namespace
{
    // This value and the span follow from the formula in hzToMel and have to change with it.
    constexpr float melOf20Hz = 31.748415f;
    constexpr float melSpan = 3785.165f; // mel (20000) - mel (20)
}

// These two undo each other: 700 Hz gives log10 (2) * 2595, about 781.2 mel, and melToHz leads
// back to 700.
float hzToMel (float hz)    { return std::log10 (hz / 700.0f + 1.0f) * 2595.0f; }
float melToHz (float mel)   { return (std::pow (10.0f, mel / 2595.0f) - 1.0f) * 700.0f; }

float convertSpectrumFullRange_Mel (float p)
{
    // Unlike the logarithmic version, p is not limited: values outside 0..1 give frequencies
    // outside 20..20000 Hz.
    return melToHz (p * melSpan + melOf20Hz);
}

float convertSpectrumNormalized_Mel (float f)
{
    // Subtracting mel (20) makes this the inverse of the direction above; dividing by mel (20000)
    // alone would hand a host 0.0083 back for a normalised 0.
    return (hzToMel (f) - melOf20Hz) / melSpan;
}

// Has the signature of a NormalisableRange's snapping function but ignores the range's ends, so it
// suits only a range of 0..1. A value of 0.49 gives 0, and 0.5 gives 1.
float buttonSnap (float, float, float value)
{
    return value >= 0.5f ? 1.0f : 0.0f;
}

//==============================================================================
const juce::NormalisableRange<float> unitRange (
    0.0f, 1.0f,
    [] (float start, float end, float v) { return start + (end - start) * v; },
    [] (float start, float end, float v) { return (v - start) / (end - start); },
    buttonSnap);

// The lambdas ignore the ends passed to them, because the conversions have 20 and 20000 built in;
// changing the bounds here alone would not move the mapping.
const juce::NormalisableRange<float> frequencyRange (
    20.0f, 20000.0f,
    [] (float, float, float p) { return convertSpectrumFullRange (p); },
    [] (float, float, float f) { return convertSpectrumNormalized (f); });

const juce::NormalisableRange<float> melFrequencyRange (
    20.0f, 20000.0f,
    [] (float, float, float p) { return convertSpectrumFullRange_Mel (p); },
    [] (float, float, float f) { return convertSpectrumNormalized_Mel (f); });

const juce::StringArray audioFileExtensions { ".wav", ".aif", ".aiff", ".flac", ".mp3" };
const juce::StringArray imageFileExtensions { ".jpg", ".jpeg", ".png" };

const juce::String makerName ("Thornwell");

juce::String makeIdentifierSafe (const juce::String& name)
{
    // Other characters are dropped, not replaced: "Low Cut 2" becomes "LowCut2". Two different
    // names can therefore end up the same, and a leading digit stays.
    return name.retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
}

namespace
{
    // The lock covers both reading and writing the URL, since copying a juce::String while another
    // thread assigns to it is a data race.
    struct MakerSite
    {
        juce::SpinLock lock;
        juce::String url { defaultMakerSiteUrl };
    };

    MakerSite& makerSite()
    {
        static MakerSite site;
        return site;
    }
}

juce::String getMakerSiteUrl()
{
    auto& site = makerSite();
    const juce::SpinLock::ScopedLockType sl (site.lock);
    // The copy is made before the scoped lock is released, so the caller holds its own string.
    return site.url;
}

void setMakerSiteUrl (const juce::String& newSiteUrl)
{
    auto& site = makerSite();
    const juce::SpinLock::ScopedLockType sl (site.lock);
    // Removes however many slashes end the text, so a path appended with a leading slash does not
    // double it.
    site.url = newSiteUrl.trimCharactersAtEnd ("/");
}

juce::String getProductName()
{
    const juce::String name (productFullName);
    // Cuts the three characters of the prefix, its space included; a name without the prefix comes
    // back whole.
    return name.startsWith ("TW ") ? name.substring (3) : name;
}
