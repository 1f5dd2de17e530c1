/*
 * Installs the look as JUCE's default and recolours it on each call; the cast throws if the
 * default has another type.
 */
#include "DefaultLook.h"
#include "ui/StyleSheet.h"

namespace tw::test
{
    StyleSheet& installDefaultLook()
    {
        StyleSheet::installAsDefault();
        auto& look = dynamic_cast<StyleSheet&> (juce::LookAndFeel::getDefaultLookAndFeel());
        look.setColourScheme (juce::Colours::steelblue.withBrightness (0.1f), 1.0f, 0.0f);
        return look;
    }
}
