#include <gtest/gtest.h>
#include "ui/StyleSheet.h"

TEST (StyleSheet, InstallAsDefaultCreatesOnlyOne)
{
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    StyleSheet::installAsDefault();
    auto* first = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (first, nullptr);

    StyleSheet::installAsDefault();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), first);
}

TEST (StyleSheet, DefaultSchemeIsDarkWithAGoldenAccent)
{
    auto* look = new StyleSheet(); // deleted at shutdown, like every StyleSheet

    const auto background = look->findColour (StyleSheet::backgroundColourId);
    const auto accent = look->findColour (StyleSheet::accentColourId);

    EXPECT_LT (background.getBrightness(), 0.2f);
    EXPECT_LE (background.getSaturation(), 0.25f);
    EXPECT_NEAR (accent.getBrightness(), 0.75f, 0.1f) << "half way between 0.5 and gold";
    EXPECT_GT (accent.getRed(), accent.getBlue());
}
