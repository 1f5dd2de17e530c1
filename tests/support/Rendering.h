#pragma once

#include <functional>
#include <vector>
#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

/*
    Pictures of what the views paint, and measurements on them, for tests that check drawing by
    probing pixels instead of comparing with stored images. Message thread.
*/
namespace tw::test
{
    /** The component and its children painted (paintEntireComponent) into a transparent ARGB
        image of its size times scale. */
    juce::Image renderComponent (juce::Component& component, float scale = 1.0f);

    /** A transparent ARGB image of the given size that paint draws into. */
    juce::Image renderWith (int width, int height, const std::function<void (juce::Graphics&)>& paint);

    /** Whether each of alpha, red, green and blue differs by at most tolerance. */
    bool isNear (juce::Colour actual, juce::Colour expected, int tolerance);

    /** The pixel at (x, y) is near expected; the failure message shows both colours. */
    ::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y,
                                        juce::Colour expected, int tolerance = 0);

    /** The number of pixels inside area that are near colour (the colour's "ink"). */
    int countInk (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance);

    /** The smallest rectangle holding every pixel that is not fully transparent; empty when
        nothing was drawn. */
    juce::Rectangle<int> drawnBounds (const juce::Image& image);

    bool isFullyTransparent (const juce::Image& image);

    /** Ink of some text as it was drawn into box of image, next to the ink of the expected text
        drawn with the same font, colour and justification over background into an image of the
        box's size. Counts pixels near the text colour. */
    struct TextInk
    {
        int drawn = 0, expected = 0;
        juce::Rectangle<int> drawnBounds, expectedBounds;
    };

    TextInk measureTextInk (const juce::Image& image, juce::Rectangle<int> box, const juce::String& text,
                            const juce::Font& font, juce::Colour textColour, juce::Colour background,
                            juce::Justification justification, int tolerance = 40);

    /** The drawn text is the expected one: ink within 10 % of each other and placed alike
        (bounds within 2 px). */
    ::testing::AssertionResult showsText (const juce::Image& image, juce::Rectangle<int> box,
                                          const juce::String& text, const juce::Font& font,
                                          juce::Colour textColour, juce::Colour background,
                                          juce::Justification justification);

    //==============================================================================
    // Measurements on the pictures of displays (charts, meters, traces). Tests give a display
    // distinct palette colours where that makes a trace easy to find.

    /** The rows of column x whose pixel differs from reference by more than tolerance in any of
        alpha, red, green or blue, top to bottom. */
    std::vector<int> rowsDiffering (const juce::Image& image, int x, juce::Colour reference, int tolerance = 8);

    /** The columns of row y whose pixel differs from reference, left to right. */
    std::vector<int> columnsDiffering (const juce::Image& image, int y, juce::Colour reference, int tolerance = 8);

    /** The row of column x whose pixel is nearest to colour (smallest sum of the channels'
        differences), searched within rows [fromRow, toRow); -1 when the range is empty. */
    int rowNearest (const juce::Image& image, int x, juce::Colour colour, int fromRow = 0, int toRow = -1);

    /** How far the content of after lies left of (horizontal) or above (vertical) its place in
        before: the shift in 0..maxShift with the smallest mean difference between the
        overlapping parts. A picture that scrolled left by 10 columns gives 10. */
    int measureShift (const juce::Image& before, const juce::Image& after, int maxShift, bool horizontal = true);

    /** Whether two images hold the same pixels. */
    bool sameImage (const juce::Image& a, const juce::Image& b);

    /** The largest difference of one channel (alpha included) between two images of the same
        size, over all their pixels. */
    int largestDifference (const juce::Image& a, const juce::Image& b);

    /** Brightness (0..1) and hue (0..1) of a pixel. */
    float brightnessAt (const juce::Image& image, int x, int y);
    float hueAt (const juce::Image& image, int x, int y);

    /** The mean brightness of an area. */
    float meanBrightness (const juce::Image& image, juce::Rectangle<int> area);

    /** The opacity at which colour, drawn over background, gives the pixel at (x, y): measured
        on the colour channel where colour and background differ most. */
    float alphaOver (const juce::Image& image, int x, int y, juce::Colour colour, juce::Colour background);

    /** Writes image as a PNG into the test binary folder, for looking at while writing a test. */
    juce::File savePng (const juce::Image& image, const juce::String& name);
}
