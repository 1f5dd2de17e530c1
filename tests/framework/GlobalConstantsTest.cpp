/*
 * Checks the shared value ranges, constants and data folder paths against fixed expected values.
 * The frequency tests pin known points of each scale, then sweep a conversion and its inverse over
 * 0..1; an error that the two directions cancel between them passes the sweep and shows only at
 * the pinned points. The folder tests compare path strings and need none of the folders to exist.
 */
#include <gtest/gtest.h>
#include "core/GlobalConstants.h"
#include "support/TempDataRoots.h"

TEST (FrequencyMappings, LogScaleValues)
{
    struct Case { float normalised; float hz; float tolerance; };
    // The fraction is stretched over 20..20000 Hz, so 0 gives 20 + 0.001 * 19980 = 39.98, not 20.
    // An input of -1 gives the same, so the input is clamped first: unclamped, it would come out
    // near 20.02.
    const Case cases[] = {
        { 0.0f,   39.98f,   0.01f },
        { 0.5f,   651.82f,  0.05f },
        { 1.0f,   20000.0f, 0.01f },
        { -1.0f,  39.98f,   0.01f }, // clamped
        { 2.0f,   20000.0f, 0.01f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (convertSpectrumFullRange (c.normalised), c.hz, c.tolerance) << c.normalised;

    // Exactly 0, since (25 - 20) / 19980 is about 0.00025, below the 0.001 that the curve gives at
    // 0. The same holds for everything under 39.98 Hz.
    EXPECT_EQ (convertSpectrumNormalized (25.0f), 0.0f);
    EXPECT_EQ (convertSpectrumNormalized (20.0f), 0.0f);
    EXPECT_FLOAT_EQ (convertSpectrumNormalized (20000.0f), 1.0f);
    EXPECT_EQ (frequencyRange.convertTo0to1 (39.0f), 0.0f);
}

TEST (FrequencyMappings, LogScaleRoundTripsOverTheWholeRange)
{
    // An integer counter reaches both ends exactly and adds up no rounding error.
    for (int i = 0; i <= 1000; ++i)
    {
        const auto p = (float) i / 1000.0f;
        EXPECT_NEAR (convertSpectrumNormalized (convertSpectrumFullRange (p)), p, 2.0e-6f) << p;
    }
}

TEST (FrequencyMappings, SpectrumFractionCores)
{
    // The two cores without the 20..20000 Hz scaling: 2 * 10^(3x + 1) / 20000 and its inverse,
    // both held inside 0..1.
    struct Case { double normalised; double fraction; };
    // For 1/3 the curve gives 2 * 10^2 / 20000 = 0.01.
    const Case cases[] = { { 0.0, 0.001 }, { 0.5, 0.031622777 }, { 1.0, 1.0 }, { 1.0 / 3.0, 0.01 } };

    for (const auto& c : cases)
    {
        // The tolerance scales with the expected fraction, because the fractions span three
        // decades.
        EXPECT_NEAR (spectrumFractionFromNormalised (c.normalised), c.fraction, c.fraction * 1.0e-6) << c.normalised;
        EXPECT_NEAR (normalisedFromSpectrumFraction (c.fraction), c.normalised, 1.0e-6) << c.fraction;
    }

    struct Clamped { double in; double fraction; double normalised; };
    // Each input goes to both functions, as a position and as a fraction. Position -1 gives 2 *
    // 10^-2 / 20000 = 1.0e-6, so only the result is held in range here, not the input.
    const Clamped clamped[] = { { 2.0, 1.0, 1.0 }, { 0.0, 0.001, 0.0 }, { -1.0, 1.0e-6, 0.0 } };

    for (const auto& c : clamped)
    {
        EXPECT_NEAR (spectrumFractionFromNormalised (c.in), c.fraction, c.fraction * 1.0e-5) << c.in;
        EXPECT_EQ (normalisedFromSpectrumFraction (c.in), c.normalised) << c.in;
    }
}

TEST (FrequencyMappings, MelScaleValues)
{
    EXPECT_NEAR (convertSpectrumFullRange_Mel (0.0f), 20.0f, 0.01f);
    EXPECT_NEAR (convertSpectrumFullRange_Mel (1.0f), 20000.0f, 1.0f);
    EXPECT_NEAR (hzToMel (20000.0f), 3816.9136f, 0.01f);
    // Dividing this by the top value, 31.748 / 3816.91, gives the 0.0083 mentioned below; the
    // bottom has to be subtracted first.
    EXPECT_NEAR (hzToMel (20.0f), 31.748415f, 0.001f);
    EXPECT_NEAR (melToHz (hzToMel (1000.0f)), 1000.0f, 0.01f);

    // The normalising direction is the exact inverse: the bottom of the range is 0, not 0.0083.
    EXPECT_NEAR (convertSpectrumNormalized_Mel (20.0f), 0.0f, 1.0e-6f);
    EXPECT_NEAR (convertSpectrumNormalized_Mel (20000.0f), 1.0f, 1.0e-6f);
}

TEST (FrequencyMappings, MelScaleRoundTripsOverTheWholeRange)
{
    for (int i = 0; i <= 1000; ++i)
    {
        const auto p = (float) i / 1000.0f;
        EXPECT_NEAR (melFrequencyRange.convertTo0to1 (melFrequencyRange.convertFrom0to1 (p)), p, 1.0e-5f) << p;
    }
}

TEST (SharedRanges, UnitRangeSnapsButtons)
{
    struct Case { float in; float snapped; };
    // The halfway point goes up to 1, and NaN must still end on a legal value, 0.
    const Case cases[] = { { 0.49f, 0.0f }, { 0.5f, 1.0f }, { 0.0f, 0.0f }, { 1.0f, 1.0f },
                           { std::numeric_limits<float>::quiet_NaN(), 0.0f } };

    for (const auto& c : cases)
        EXPECT_EQ (unitRange.snapToLegalValue (c.in), c.snapped) << c.in;
}

TEST (SharedConstants, ExtensionListsAndMakerName)
{
    // StringArray equality also covers order and letter case.
    EXPECT_EQ (audioFileExtensions, juce::StringArray ({ ".wav", ".aif", ".aiff", ".flac", ".mp3" }));
    EXPECT_EQ (imageFileExtensions, juce::StringArray ({ ".jpg", ".jpeg", ".png" }));
    EXPECT_EQ (makerName, "Thornwell");
}

// Gives these tests a suite name of their own; googletest does not allow TEST and TEST_F in one
// suite.
class AppFoldersTest : public tw::test::TempDataRootsTest {};

TEST_F (AppFoldersTest, FoldersHangBelowTheTwoRoots)
{
    const auto& f = AppFolders::get();
    const auto maker = [] (const juce::File& root) { return root.getChildFile ("Application Support/Thornwell Software"); };

    struct Case { juce::File actual; juce::File expected; };
    const Case cases[] = {
        { f.sharedDataFolder,    maker (sharedRoot) },
        { f.sharedPresetsFolder, maker (sharedRoot).getChildFile ("Presets") },
        { f.userDataFolder,      maker (userRoot) },
        { f.downloadsFolder,     maker (userRoot).getChildFile ("Downloads") },
        { f.apiMediaFolder,      maker (userRoot).getChildFile ("Downloads/API/Media") },
        { f.settingsFolder,      maker (userRoot).getChildFile ("Settings") },
        { f.layoutsFolder,       maker (userRoot).getChildFile ("Layouts") },
        { f.midiMapsFolder,      maker (userRoot).getChildFile ("Midi Maps") },
        { f.testsFolder,         maker (userRoot).getChildFile ("Tests") },
        { f.updatesFolder,       maker (userRoot).getChildFile ("Updates") },
        { f.libraryFolder,       maker (userRoot).getChildFile ("Library") },
        { f.presetsFolder,       maker (userRoot).getChildFile ("Presets") },
        { f.sampleBanksFolder,   maker (userRoot).getChildFile ("SampleBanks") },
    };

    // Compared as text, because juce::File's own equality ignores case on some platforms.
    for (const auto& c : cases)
        EXPECT_EQ (c.actual.getFullPathName(), c.expected.getFullPathName());

    EXPECT_FALSE (f.userDataFolder.exists()) << "forming the paths must not create folders";
}

TEST (AppFolders, FailedLookupResolvesBelowTheRoot)
{
    // Empty roots still give an absolute path, not one relative to the working directory.
    const auto f = AppFolders::fromRoots ({}, {});
    EXPECT_EQ (f.presetsFolder.getFullPathName(), "/Application Support/Thornwell Software/Presets");
}
