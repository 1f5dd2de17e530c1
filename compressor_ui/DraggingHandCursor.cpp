/*
 * Gathers the hand's parts in one path, paints it onto a cleared image and wraps that as a cursor.
 */
#include "DraggingHandCursor.h"

juce::MouseCursor createDraggingHandCursor()
{
    juce::Image hand (juce::Image::ARGB, 16, 16, true);

    {
        // Scoped so that drawing has ended before the cursor takes the image.
        juce::Graphics g (hand);
        juce::Path shape;
        shape.addRoundedRectangle (3.5f, 7.0f, 9.0f, 7.5f, 2.5f);   // the palm

        // Four steps of 2.25 from 3.5 end at 12.5, the palm's right edge.
        for (int finger = 0; finger < 4; ++finger)
            shape.addRoundedRectangle (3.5f + (float) finger * 2.25f, 2.0f + (finger == 0 || finger == 3 ? 1.5f : 0.0f),
                                       2.25f, 7.0f, 1.1f);

        shape.addRoundedRectangle (11.0f, 8.0f, 4.0f, 2.25f, 1.1f);   // the thumb

        g.setColour (juce::Colours::white);
        g.fillPath (shape);
        g.setColour (juce::Colours::black);
        g.strokePath (shape, juce::PathStrokeType (1.0f));
    }

    return juce::MouseCursor (hand, 8, 9);
}
