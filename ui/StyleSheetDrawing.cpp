/*
 * Paints the standard JUCE widgets in the look's style, taking colours from the widget or from the
 * look and deriving fills, shades and outlines from them on each call. drawButtonShape is the
 * shared face: text buttons reach it through drawButtonBackground, drawable buttons through
 * drawDrawableButton, and TW_Button::paint calls it directly. Button faces and their text turn
 * their hue by the widget's position, so neighbours differ slightly. Two painters also write to
 * what they paint: drawDrawableButton recolours the button's image and drawLabel sets a colour on
 * the label. Sliders without two values and alert boxes go on to LookAndFeel_V4.
 */
#include "StyleSheet.h"
#include "PaintHelpers.h"

namespace
{
    /** The hue turn of a widget by its place in its parent: one 300 px further right turns 0.02. */
    float positionDrift (const juce::Component& c)
    {
        return (float) (c.getX() + c.getY()) / 15000.0f;
    }

    /** The icon of a drawable button, when it is one of the look's path icons. */
    juce::DrawableShape* shapeOf (juce::Drawable* d)
    {
        // A null pointer or any other kind of drawable gives null, and drawDrawableButton then
        // leaves the image's own colours alone.
        return dynamic_cast<juce::DrawableShape*> (d);
    }
}

//==============================================================================
void StyleSheet::drawButtonShape (juce::Graphics& g, juce::Component& c, bool highlighted, bool down, bool toggled)
{
    const auto w = c.getWidth(), h = c.getHeight();

    // Besides skipping faces too small to read, this keeps the corner radius below positive: the
    // smallest height let through, 10, gives 10 / 3 - 2 = 1.
    if (w < 10 || h < 10)
        return;

    // Only a held press picks the "on" colour. A toggled button keeps buttonColourId and is lit
    // through brightness and saturation further down, so a caller that wants another lit colour
    // must set buttonColourId before calling, as TW_Button::paint does.
    const auto base = c.findColour (down ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);

    // The caps leave headroom for the steps that follow. A base brightness of 0.5 on an enabled
    // button becomes 0.9 when lit, but (0.5 + 0.2) * 0.75 = 0.525 when not.
    auto b = juce::jlimit (0.0f, 0.5f, base.getBrightness());
    auto s = juce::jlimit (0.0f, 0.3f, base.getSaturation());
    auto a = juce::jlimit (0.0f, 0.6f, base.getFloatAlpha());

    if (highlighted)    b += 0.2f;
    if (c.isEnabled())  b += 0.2f;

    // "alwaysOn" lights a button whatever the property's value says.
    const auto lit = toggled || c.getProperties().contains ("alwaysOn");

    if (lit)
    {
        b += 0.2f;
        s += 0.4f;
    }
    else
    {
        b *= 0.75f;
        a *= 0.5f;
    }

    // Lit, enabled and highlighted together can reach 0.5 + 0.6 = 1.1, so brightness has to be
    // limited again before it goes into a colour.
    b = juce::jlimit (0.0f, 1.0f, b);
    s = juce::jlimit (0.0f, 0.7f, s);

    // Alpha is at most 0.6 here, so a lit face reaches 153 of 255 and an unlit one about half
    // that: whatever lies behind the button shows through. The byte type selects the withAlpha
    // overload that takes 0 to 255 instead of a fraction.
    const auto alphaByte = a <= 0.0f ? (juce::uint8) 0
                         : a >= 1.0f ? (juce::uint8) 255
                                     : (juce::uint8) juce::roundToInt (a * 255.0f);

    const auto top = base.withBrightness (b).withSaturation (s).withAlpha (alphaByte)
                         .withRotatedHue (positionDrift (c));
    const auto bottom = top.withMultipliedBrightness (0.7f);

    // The last argument makes the gradient radial: it is centred on the top left corner and
    // reaches its darker colour at the bottom right one.
    juce::ColourGradient gradient (top, 0.0f, 0.0f, bottom, (float) w, (float) h, true);
    const juce::Rectangle<float> shape (1.0f, 1.0f, (float) w - 2.0f, (float) h - 2.0f);
    // A property that was never set reads as a void var, which converts to false, so buttons are
    // rounded unless something like TW_Button::setSquare has marked them.
    const auto square = (bool) c.getProperties()["square"];
    const auto corner = (float) (h / 3 - 2);

    g.setGradientFill (gradient);

    if (square)
        g.fillRect (shape);
    else
        g.fillRoundedRectangle (shape, corner);

    // Only the outer colour is replaced, so the outline starts like the face at the top left and
    // gets darker than it towards the bottom right. The Graphics holds its own copy of the
    // gradient, so the changed one must be set again.
    gradient.setColour (1, top.withMultipliedBrightness (0.3f));
    g.setGradientFill (gradient);

    if (square)
        g.drawRect (shape, 1.0f);
    else
        g.drawRoundedRectangle (shape, corner, 1.0f);
}

void drawComboBoxArrows (juce::Graphics& g, juce::Component& box)
{
    // The arrows live in a square as wide as the box's shorter side, pushed against the right
    // edge. A 100 by 20 box gives c = 20 and x0 = 80: the upper arrow has its tip at (90, 5) and
    // its base at y = 9, the lower one its base at y = 11 and its tip at y = 15.
    const auto c = (float) juce::jmin (box.getWidth(), box.getHeight());
    const auto x0 = (float) box.getWidth() - c;

    juce::Path arrows;
    arrows.addTriangle (x0 + 0.5f * c, 0.24999999f * c, x0 + 0.7f * c, 0.45f * c, x0 + 0.3f * c, 0.45f * c);
    arrows.addTriangle (x0 + 0.5f * c, 0.75f * c,       x0 + 0.7f * c, 0.55f * c, x0 + 0.3f * c, 0.55f * c);

    auto colour = box.findColour (StyleSheet::textColourId);

    if (! box.isEnabled())
        colour = colour.withMultipliedAlpha (0.3f);

    g.setColour (colour);
    g.fillPath (arrows);
}

juce::String capitaliseFirst (juce::String s)
{
    // Covers the empty string, which stays empty, and a single letter. Longer strings keep
    // everything after the first letter as it was, so "file name" becomes "File name".
    if (s.length() <= 1)
        return s.toUpperCase();

    return s.substring (0, 1).toUpperCase() + s.substring (1);
}

//==============================================================================
void StyleSheet::drawScrollbar (juce::Graphics& g, juce::ScrollBar& bar, int x, int y, int width, int height,
                                bool vertical, int thumbStart, int thumbSize, bool, bool)
{
    g.fillAll (bar.findColour (juce::ScrollBar::backgroundColourId));

    const auto fx = (float) x, fy = (float) y, fw = (float) width, fh = (float) height;

    juce::Path slot;
    // The radius is half the slot's thickness, which makes the ends full half circles: a 10 px bar
    // has an 8 px slot with radius 4.
    slot.addRoundedRectangle (fx + 1.0f, fy + 1.0f, fw - 2.0f, fh - 2.0f,
                              vertical ? (fw - 2.0f) / 2.0f : (fh - 2.0f) / 2.0f);

    g.setColour (bar.findColour (juce::ScrollBar::trackColourId));
    g.fillPath (slot);

    // A shade along the far side of the slot, the same for the thumb's far half below.
    const auto shadeFrom = vertical ? juce::Point<float> (fx + 0.6f * fw, fy) : juce::Point<float> (fx, fy + 0.6f * fh);
    const auto shadeTo   = vertical ? juce::Point<float> (fx + fw, fy)        : juce::Point<float> (fx, fy + fh);

    g.setGradientFill ({ juce::Colours::transparentBlack, shadeFrom, juce::Colour (0x19000000), shadeTo, false });
    g.fillPath (slot);

    // Without a thumb the bar still shows its background and shaded slot.
    if (thumbSize <= 0)
        return;

    juce::Path thumb;

    // thumbStart is used as a position in the component, without adding x or y. The 2 px margins
    // leave the thumb 1 px inside the slot on each side.
    if (vertical)
        thumb.addRoundedRectangle (fx + 2.0f, (float) thumbStart + 2.0f, fw - 4.0f, (float) thumbSize - 4.0f, (fw - 4.0f) / 2.0f);
    else
        thumb.addRoundedRectangle ((float) thumbStart + 2.0f, fy + 2.0f, (float) thumbSize - 4.0f, fh - 4.0f, (fh - 4.0f) / 2.0f);

    g.setColour (bar.findColour (juce::ScrollBar::thumbColourId));
    g.fillPath (thumb);

    {
        // The narrowed clip must end with this block, or the outline stroked afterwards would
        // appear on only half of the thumb.
        juce::Graphics::ScopedSaveState state (g);

        // Subtracting the integer half gives the odd pixel to the shaded side: a width of 11
        // shades 6 px starting at 5.
        if (vertical)
            g.reduceClipRegion (x + width / 2, y, width - width / 2, height);
        else
            g.reduceClipRegion (x, y + height / 2, width, height - height / 2);

        // The colours run the other way from the slot's shade: the dark one holds from the middle
        // to 60 percent of the thickness, then fades out towards the edge.
        g.setGradientFill ({ juce::Colour (0x10000000), shadeFrom, juce::Colours::transparentBlack, shadeTo, false });
        g.fillPath (thumb);
    }

    g.setColour (juce::Colour (0x4c000000));
    g.strokePath (thumb, juce::PathStrokeType (0.4f));
}

int StyleSheet::getDefaultScrollbarWidth()
{
    return 10;
}

//==============================================================================
void StyleSheet::drawButtonBackground (juce::Graphics& g, juce::Button& b, const juce::Colour&,
                                       bool highlighted, bool down)
{
    // The colour JUCE hands in is ignored; drawButtonShape looks up the button's own colours, so
    // that all button kinds get the same treatment.
    drawButtonShape (g, b, highlighted, down, b.getToggleState());
}

juce::Font StyleSheet::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // The text grows with the button until the cap: 20 px high gives 14, and from 23 px on it
    // stays at 16.
    return juce::Font (juce::jmin (0.7f * (float) buttonHeight, 16.0f));
}

void StyleSheet::drawButtonText (juce::Graphics& g, juce::TextButton& b, bool, bool)
{
    const auto w = b.getWidth(), h = b.getHeight();

    // With 4 px kept free on every side, the smallest button that passes, 12 by 12, still has a 4
    // by 4 area for its text.
    if (w <= 11 || h <= 11)
        return;

    // Turned by the same drift as the face, so text and background shift hue together. The "on"
    // text colour is used in both toggle states.
    auto colour = b.findColour (juce::TextButton::textColourOnId).withRotatedHue (positionDrift (b));

    if (! b.isEnabled())
        colour = colour.withAlpha ((juce::uint8) 128);

    g.setFont (getTextButtonFont (b, h));
    g.setColour (colour);
    g.drawFittedText (b.getButtonText(), 4, 4, w - 8, h - 8, juce::Justification::centred, 2);
}

void StyleSheet::drawToggleButton (juce::Graphics& g, juce::ToggleButton& b, bool, bool)
{
    const auto w = (float) b.getWidth(), h = (float) b.getHeight();

    // There is no tick box: the frame and the text share this colour, and it alone tells on from
    // off.
    const auto colour = b.getToggleState()
                          ? juce::Colours::gold
                          : b.findColour (textColourId).withAlpha ((juce::uint8) 84).withMultipliedSaturation (0.5f);

    g.setColour (colour);
    g.drawRoundedRectangle (1.0f, 1.0f, w - 2.0f, h - 2.0f, 5.0f, 0.7f);

    g.setFont (juce::jmin (0.75f * h, 12.0f));
    g.drawFittedText (b.getButtonText(), b.getLocalBounds(), juce::Justification::centred, 10);
}

void StyleSheet::drawDrawableButton (juce::Graphics& g, juce::DrawableButton& b, bool, bool)
{
    const auto toggled = b.getToggleState();

    // The face has to come first, because a button whose image is not a single shape returns early
    // below and would otherwise have no background.
    drawButtonShape (g, b, b.isMouseOver (false), b.isMouseButtonDown (false), toggled);

    auto* image = shapeOf (b.getNormalImage());

    if (image == nullptr)
        return;

    // The icon's brightness sits a third of the way round from the background's, so it shows on
    // dark and light schemes alike; its outline sits half way round from its fill.
    const auto c = std::fmod ((double) findColour (backgroundColourId).getBrightness() + 0.33, 1.0);
    // On is never darker than off, and the gap shrinks as c nears 1. A background brightness of
    // 0.1 gives c = 0.43, so the fill is 0.544 off and 0.658 on; a background of 0.9 wraps round
    // to c = 0.23, giving 0.384 and 0.538.
    const auto fillBrightness = (float) (toggled ? 0.6 * c + 0.4 : 0.8 * c + 0.2);

    image->setFill (image->getFill().colour.withBrightness (fillBrightness));

    const auto& stroke = image->getStrokeType();

    // This runs on every paint, so the stroke is replaced only when its thickness differs. Joint
    // and end styles are carried over.
    if (stroke.getStrokeThickness() != 1.5f)
        image->setStrokeType (juce::PathStrokeType (1.5f, stroke.getJointStyle(), stroke.getEndStyle()));

    // Scaled into 0.2 to 1 so the outline never turns black. A fill of 0.544 wraps to 0.044 and
    // gives an outline of about 0.235.
    const auto strokeBrightness = (float) (std::fmod ((double) fillBrightness + 0.5, 1.0) * 0.8 + 0.2);
    image->setStrokeFill (image->getStrokeFill().colour.withBrightness (strokeBrightness));
}

//==============================================================================
void StyleSheet::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    // The two ids come from different enums, so the casts give both branches one type.
    g.setColour (editor.findColour (editor.isEnabled() ? (int) juce::TextEditor::backgroundColourId
                                                       : (int) panelColourId));
    g.fillRect (0, 0, width, height);
}

void StyleSheet::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    auto colour = editor.findColour (juce::TextEditor::outlineColourId);

    // Disabled is tested first and wins over focus. A read-only editor keeps the plain outline
    // even when it has the focus.
    if (! editor.isEnabled())
        colour = colour.withAlpha ((juce::uint8) 128);
    else if (! editor.isReadOnly() && editor.hasKeyboardFocus (true))
        colour = editor.findColour (juce::TextEditor::focusedOutlineColourId);

    g.setColour (colour);
    g.drawRect (0, 0, width, height, 1);
}

juce::CaretComponent* StyleSheet::createCaretComponent (juce::Component* keyFocusOwner)
{
    // JUCE asks for the caret when a label's editor joins the label, before the label's text is
    // put into it: the one moment the look sees that editor before anything is shown or typed.
    if (auto* editor = dynamic_cast<juce::TextEditor*> (keyFocusOwner))
        if (auto* label = dynamic_cast<juce::Label*> (editor->getParentComponent()))
            if (label->getCurrentTextEditor() == editor && isPasswordLabel (*label))
                editor->setPasswordCharacter ((juce::juce_wchar) '*');

    return LookAndFeel_V4::createCaretComponent (keyFocusOwner);
}

//==============================================================================
void StyleSheet::drawTreeviewPlusMinusBox (juce::Graphics& g, const juce::Rectangle<float>& area,
                                           juce::Colour backgroundColour, bool isOpen, bool isMouseOver)
{
    // The triangle is built in a unit square, pointing down when open and right when closed, and
    // then scaled into place with its proportions kept.
    juce::Path triangle;

    if (isOpen)
        triangle.addTriangle (0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 1.0f);
    else
        triangle.addTriangle (0.0f, 0.0f, 1.0f, 0.5f, 0.0f, 1.0f);

    const auto box = area.reduced (2.0f, area.getHeight() / 4.0f);
    triangle.applyTransform (triangle.getTransformToScaleToFit (box, true));

    // The contrasting colour supplies hue and saturation only, since its brightness is then fixed
    // at 0.5; hovering just makes the triangle more opaque.
    g.setColour (backgroundColour.contrasting (1.0f)
                                 .withAlpha ((juce::uint8) (isMouseOver ? 204 : 128))
                                 .withBrightness (0.5f));
    g.fillPath (triangle);
}

void StyleSheet::drawAlertBox (juce::Graphics& g, juce::AlertWindow& window,
                               const juce::Rectangle<int>& textArea, juce::TextLayout& layout)
{
    LookAndFeel_V4::drawAlertBox (g, window, textArea, layout);
}

//==============================================================================
void StyleSheet::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    const auto w = (float) width, h = (float) height;
    // The far corner's hue turns with the menu's size: 200 by 400 gives 600 * 1.1 / 15000 = 0.044.
    const auto drift = (float) ((double) (width + height) * 1.1 / 15000.0);

    juce::ColourGradient gradient (findColour (panelColourId), 0.0f, 0.0f,
                                   findColour (backgroundColourId).darker().withRotatedHue (drift), w, h, true);
    g.setGradientFill (gradient);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);

    // The menu's own background colour is transparent, so the rounded corners stay clear.
    gradient.setColour (0, findColour (foregroundColourId));
    gradient.setColour (1, findColour (foregroundColourId).withRotatedHue (drift));
    g.setGradientFill (gradient);
    // The half pixel inset puts the 1 px line fully inside the menu's bounds instead of having
    // half of it clipped away.
    g.drawRoundedRectangle (0.5f, 0.5f, w - 1.0f, h - 1.0f, 4.0f, 1.0f);
}

void StyleSheet::drawPopupMenuSectionHeader (juce::Graphics& g, const juce::Rectangle<int>& area,
                                             const juce::String& sectionName)
{
    // Turns at half the rate of positionDrift, by the header's place in the menu: a header at x =
    // 0, y = 300 turns by 0.01.
    const auto drift = (float) (area.getX() / 2 + area.getY() / 2) / 15000.0f;

    g.setColour (findColour (panelColourId).withRotatedHue (drift));
    g.fillRect (area);

    g.setFont (getPopupMenuFont().boldened());
    g.setColour (findColour (juce::PopupMenu::headerTextColourId).withRotatedHue (drift));
    // The text rests on the bottom of the upper 80 percent of the area, so a 20 px header keeps 4
    // px free beneath it.
    g.drawFittedText (sectionName, area.getX() + 12, area.getY(), area.getWidth() - 16,
                      (int) ((float) area.getHeight() * 0.8f), juce::Justification::bottomLeft, 1);
}

//==============================================================================
void StyleSheet::drawComboBox (juce::Graphics& g, int, int, bool, int, int, int, int, juce::ComboBox& box)
{
    // The order matters: this fill covers the whole box, so arrows, hover and frame must follow
    // it. The button position JUCE passes in is unused, as the arrows are placed from the box's
    // size.
    g.fillAll (box.findColour (deepBackgroundColourId).withAlpha ((juce::uint8) 168));
    drawComboBoxArrows (g, box);
    drawHoverBackground (g, box);
    drawPanelFrame (g, box);
}

void StyleSheet::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // Set on the label itself because a label copies its explicit colours to the editor it
    // creates, which then types in the look's text colour.
    label.setColour (juce::TextEditor::textColourId, findColour (juce::TextEditor::textColourId));

    const auto w = label.getWidth(), h = label.getHeight();

    if (w <= 9)
        return;

    g.setColour (label.findColour (juce::Label::outlineColourId));
    g.drawRect (0, 0, w, h, 1);

    // The editor shows the text during editing; drawing it here too would put a second copy behind
    // it. The outline above is still drawn.
    if (label.isBeingEdited())
        return;

    auto textColour = label.findColour (juce::Label::textColourId);

    if (! label.isEnabled())
        textColour = textColour.withMultipliedAlpha (0.25f);

    g.setColour (textColour);
    g.setFont (label.getFont());
    // The line limit is the height in pixels, so the room available, not the count, decides how
    // far text wraps: a 20 px label would allow 14 lines.
    g.drawFittedText (labelTextAsShown (label), 3, 3, w - 6, h - 6, label.getJustificationType(),
                      h - 6, label.getMinimumHorizontalScale());
}

//==============================================================================
void StyleSheet::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height,
                                   float sliderPos, float minSliderPos, float maxSliderPos,
                                   juce::Slider::SliderStyle style, juce::Slider& slider)
{
    if (style != juce::Slider::TwoValueHorizontal && style != juce::Slider::TwoValueVertical)
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    // The track takes the middle half of the height: 20 px gives a 10 px band starting 5 px down.
    // The selected range is laid over it, then a full-height line at each end.
    const auto top = (float) (y + height / 4), band = (float) (height / 2);

    g.setColour (findColour (deepBackgroundColourId).withAlpha ((juce::uint8) 128));
    g.fillRoundedRectangle ((float) x, top, (float) width, band, 4.0f);

    g.setColour (findColour (textColourId).withAlpha ((juce::uint8) (slider.isEnabled() ? 128 : 64)));
    g.fillRoundedRectangle (minSliderPos, top, maxSliderPos - minSliderPos, band, 4.0f);

    auto thumbColour = findColour (textColourId);

    if (! slider.isEnabled())
        thumbColour = thumbColour.withMultipliedBrightness (0.5f);

    g.setColour (thumbColour);
    g.drawLine (minSliderPos, (float) y, minSliderPos, (float) (y + height), 3.0f);
    g.drawLine (maxSliderPos, (float) y, maxSliderPos, (float) (y + height), 3.0f);
}

// The empty override keeps the LookAndFeel_V4 dial from being drawn.
void StyleSheet::drawRotarySlider (juce::Graphics&, int, int, int, int, float, float, float, juce::Slider&) {}

//==============================================================================
void StyleSheet::drawCornerResizer (juce::Graphics& g, int w, int h, bool, bool)
{
    g.setColour (findColour (textColourId));
    // Two hairlines point at the centre from the top and the left and stop 2 px short of it: at 16
    // by 16 they run from (8, 0) to (8, 6) and from (0, 8) to (6, 8).
    g.drawLine ((float) (w / 2), 0.0f, (float) (w / 2), (float) (h / 2 - 2), 0.5f);
    g.drawLine (0.0f, (float) (h / 2), (float) (w / 2 - 2), (float) (h / 2), 0.5f);
}

void StyleSheet::drawResizableFrame (juce::Graphics& g, int w, int h, const juce::BorderSize<int>& border)
{
    if (border.getTopAndBottom() + border.getLeftAndRight() == 0)
        return;

    const juce::Rectangle<int> inner (border.getLeft(), border.getTop(),
                                      w - border.getLeftAndRight(), h - border.getTopAndBottom());

    // The inside is clipped away so that nothing touches the content, and the saved state lifts
    // that clip on return. The line lies just outside the inner area: a 4 px border on 100 by 80
    // draws a 94 by 74 frame at (3, 3).
    juce::Graphics::ScopedSaveState state (g);
    g.excludeClipRegion (inner);
    g.setColour (findColour (backgroundColourId));
    g.drawRect (inner.getX() - 1, inner.getY() - 1,
                juce::jmax (0, inner.getWidth() + 2), juce::jmax (0, inner.getHeight() + 2), 1);
}

int StyleSheet::getTabButtonBestWidth (juce::TabBarButton& tab, int tabDepth)
{
    const juce::Font font ((float) tabDepth * 0.6f);
    const auto textWidth = (int) std::ceil (font.getStringWidthFloat (tab.getButtonText().trim()));
    const auto width = textWidth + 2 * getTabButtonOverlap (tabDepth);

    // The extra 20 px come after the limits, so a depth of 30 gives tabs from 80 to 260 px wide,
    // whatever the text's length.
    return juce::jlimit (2 * tabDepth, 8 * tabDepth, width) + 20;
}

//==============================================================================
void StyleSheet::drawTableHeaderBackground (juce::Graphics& g, juce::TableHeaderComponent& header)
{
    const auto w = (float) header.getWidth(), h = (float) header.getHeight();

    g.setGradientFill (juce::ColourGradient::vertical (findColour (panelColourId), 0.0f,
                                                       findColour (buttonColourId), h));
    g.fillRect (header.getLocalBounds());

    g.setColour (findColour (panelColourId));
    g.drawLine (0.0f, h, w, h);
}

void StyleSheet::drawTableHeaderColumn (juce::Graphics& g, juce::TableHeaderComponent&, const juce::String& columnName,
                                        int, int width, int height, bool, bool, int columnFlags)
{
    // Only the drawn text changes; the header keeps its own column name.
    auto name = capitaliseFirst (columnName);

    // The browser's user-name column.
    if (name.equalsIgnoreCase ("User_Name"))
        name = "User";

    g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), "Italic", 13.0f));
    g.setColour (findColour (textColourId).withMultipliedAlpha (0.5f));
    g.drawText (name, 4, 4, width - 8, height - 8, juce::Justification::centredLeft, false);

    const auto forwards = (columnFlags & juce::TableHeaderComponent::sortedForwards) != 0;
    const auto backwards = (columnFlags & juce::TableHeaderComponent::sortedBackwards) != 0;

    if (forwards || backwards)
    {
        const auto w = (float) width, h = (float) height;
        // u sets the tip's height and h - u the base's, so one value flips the arrow. In a column
        // 100 by 20, forwards gives u = 7: base at y = 13 from x = 80 to 90, tip at (85, 7),
        // pointing up. Backwards gives u = 13 and points down.
        const auto u = (forwards ? 0.35f : 0.65f) * h;

        juce::Path triangle;
        triangle.addTriangle (w - h, h - u, w - h + h / 4.0f, u, w - h / 2.0f, h - u);

        g.setColour (findColour (accentColourId));
        g.fillPath (triangle);
    }

    // The divider leaves 3 px free above and below, so it needs at least 7 px of height to have
    // any length.
    if (height > 6)
    {
        g.setColour (findColour (panelColourId));
        g.fillRect (width - 1, 3, 1, height - 6);
    }
}
