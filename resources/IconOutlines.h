#pragma once

#include <juce_graphics/juce_graphics.h>

/**
    The outlines of the look's icons, in design units (boxes of about 10 to 40 units; whoever
    draws an icon scales it). Each function adds its shape to the end of a path, so an icon can
    extend the one before it.

    Shapes meant to be filled are built from parts that all run clockwise, so where two parts
    overlap the non-zero fill still fills them; holes (a door, a keyhole, the hollow of a ring)
    are added running the other way.

    The filter curves are open lines for a stroke; the icon pickers that show them colour them.
*/
struct IconOutlines
{
    static void addPlayTriangle (juce::Path&);
    static void addPowerSymbol (juce::Path&);
    static void addDownloadArrow (juce::Path&);
    static void addFolder (juce::Path&);
    static void addPlusSign (juce::Path&, juce::Rectangle<float> box, float thickness);
    static void addSlashedCircle (juce::Path&);
    static void addOppositeArrows (juce::Path&);
    static void addFramedSquare (juce::Path&);
    static void addListRows (juce::Path&);
    static void addMenuBars (juce::Path&);
    static void addCardStack (juce::Path&);
    static void addHouse (juce::Path&);
    static void addPianoKeys (juce::Path&);
    static void addGrid (juce::Path&);
    static void addPadlock (juce::Path&);
    static void addGlyph (juce::Path&, const juce::Font&, const juce::String& text);
    static void addTick (juce::Path&);
    static void addMagnifyingGlass (juce::Path&);
    static void addCloud (juce::Path&);
    static void addUser (juce::Path&);
    static void addFaders (juce::Path&);
    static void addRandomWave (juce::Path&, juce::Random&);
    static void addSineWave (juce::Path&);
    static void addSquare (juce::Path&);
    static void addCog (juce::Path&);

    static void addLowPassCurve (juce::Path&);
    static void addLowShelfCurve (juce::Path&);
    static void addBandPassCurve (juce::Path&);
    static void addBandShelfCurve (juce::Path&);

    /** Adds shape running the other way, so inside a filled part it leaves a hole. */
    static void addHole (juce::Path&, const juce::Path& shape);

    /** A filled ring: the ellipse in area with a hole thickness in from its edge. */
    static void addRing (juce::Path&, juce::Rectangle<float> area, float thickness);
};
