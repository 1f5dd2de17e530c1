#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The product's look and feel, installed as JUCE's default so every widget and every own view
    draws through it and reads its palette from it.

    Instances are made with new and never deleted by whoever made them: JUCE deletes them at
    shutdown, so a look that some window still uses never disappears under it.

    The palette ids are the product's own colour ids (10000 and up); views read them with
    findColour.
*/
class StyleSheet : public juce::LookAndFeel_V4,
                   public juce::DeletedAtShutdown
{
public:
    enum ColourIds
    {
        backgroundColourId = 10000,     ///< window and page backgrounds
        accentColourId     = 10005,     ///< markers, selections, the title text of tool windows
        yellowColourId     = 10028,     ///< fixed yellow: the channel strip's mute
        lightBlueColourId  = 10029      ///< fixed light blue: the channel strip's solo
    };

    /** Builds the look in its default dark scheme. Message thread. */
    StyleSheet();

    /** Makes sure the default look and feel is a StyleSheet: creates one and installs it when the
        current default is anything else, otherwise does nothing. Message thread. */
    static void installAsDefault();

    /** Builds the icons in place, so views that point to one see the new outline and colours.
        Message thread. */
    void createIcons();

    //==============================================================================
    /** Icons, drawn in small design units and scaled by whoever draws them. */
    juce::DrawablePath playIcon;    ///< a triangle pointing right (the live switch)
    juce::DrawablePath powerIcon;   ///< an open ring with a bar through its gap (the enable switch)

private:
    void setBaseColours (juce::Colour seed, float saturation, float contrast);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StyleSheet)
};
