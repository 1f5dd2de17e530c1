/*
 * Draws one menu row from its own copy of a drawing. Painting goes from back to front: highlight,
 * tick colour, then the icon with or without text.
 */
#include "CustomMenuItem.h"
#include "StyleSheet.h"

CustomMenuItem::CustomMenuItem (const juce::DrawablePath& drawing, const juce::String& itemText, bool isTicked)
    : text (itemText),
      ticked (isTicked)
{
    icon.setPath (drawing.getPath());
    icon.setStrokeFill (drawing.getStrokeFill());
    icon.setFill (drawing.getFill());

    // Only the thickness is replaced; joints and line ends stay as in the original drawing.
    const auto& stroke = drawing.getStrokeType();
    icon.setStrokeType (juce::PathStrokeType (1.0f, stroke.getJointStyle(), stroke.getEndStyle()));
}

CustomMenuItem::~CustomMenuItem() = default;

void CustomMenuItem::getIdealSize (int& idealWidth, int& idealHeight)
{
    idealWidth = 100;
    idealHeight = 25;
}

bool CustomMenuItem::isUnderPointer() const
{
    for (auto& source : juce::Desktop::getInstance().getMouseSources())
    {
        auto* under = source.getComponentUnderMouse();

        // A mouse counts while merely hovering, a touch only while it is pressed. With nothing
        // under the pointer, both tests are false.
        if ((under == this || isParentOf (under)) && (source.isDragging() || ! source.isTouch()))
            return true;
    }

    return false;
}

void CustomMenuItem::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    const auto highlight = findColour (StyleSheet::foregroundColourId);

    if (isItemHighlighted() || isUnderPointer())
    {
        g.setColour (highlight.withAlpha ((juce::uint8) 128));
        g.fillRect (2, 2, w - 4, h - 4);
    }

    // After the highlight, so a ticked item under the pointer still shows its tick colour.
    if (ticked)
    {
        g.setColour (highlight.withRotatedHue (0.15f).withAlpha ((juce::uint8) 128));
        g.fillRect (2, 2, w - 4, h - 4);
    }

    if (text.isNotEmpty())
    {
        // At the ideal height of 25 the icon is a 13-pixel square and the text starts at x = 25;
        // the limit of 0 keeps rows under 12 pixels from giving a negative size.
        const auto s = (float) juce::jmax (0, h - 12);
        icon.drawWithin (g, { 6.0f, 6.0f, s, s }, juce::RectanglePlacement::centred, 1.0f);

        // In the font the menu left in the context.
        g.setColour (findColour (StyleSheet::textColourId));
        g.drawFittedText (text, h, 0, w - h, h, juce::Justification::centredLeft, 1);
    }
    else
    {
        // Fills 80 x 19 of a 100 x 25 item, without keeping the drawing's proportions.
        icon.drawWithin (g, { 10.0f, 3.0f, (float) juce::jmax (0, w - 20), (float) juce::jmax (0, h - 6) },
                         juce::RectanglePlacement::stretchToFit, 1.0f);
    }
}
