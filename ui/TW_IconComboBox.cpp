/*
 * Shows one drawing out of a list and lets a press choose another. The press builds a menu from
 * the same icon copies that painting uses; the result arrives later and goes through
 * setSelectedIndex, which stores it, repaints and notifies the listeners. Painting looks the index
 * up afresh each time, so icons and index may be set in either order.
 */
#include "TW_IconComboBox.h"
#include "CustomMenuItem.h"
#include "PaintHelpers.h"
#include "StyleSheet.h"

TW_IconComboBox::TW_IconComboBox (const juce::String& name)
{
    setName (name);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

TW_IconComboBox::~TW_IconComboBox() = default;

void TW_IconComboBox::addIcon (const juce::DrawablePath& icon)
{
    auto* copy = icons.add (new juce::DrawablePath (icon));

    const auto& stroke = icon.getStrokeType();
    copy->setStrokeType (juce::PathStrokeType (2.0f, stroke.getJointStyle(), stroke.getEndStyle()));
    // The colour is looked up once, here; a later change reaches the copy only through
    // colourChanged.
    copy->setStrokeFill (findColour (StyleSheet::schemeColourId).withBrightness (0.8f));
    copy->setFill (juce::Colours::transparentBlack);
}

void TW_IconComboBox::setSelectedIndex (int index)
{
    if (index == selectedIndex)
        return;

    selectedIndex = index;
    repaint();
    sendChangeMessage();
}

TW_IconComboBox::ChoicePopup TW_IconComboBox::createChoicePopup()
{
    ChoicePopup popup;

    // Ids start at 1 because a menu reports 0 when it is dismissed; onResult subtracts the 1
    // again.
    for (int i = 0; i < icons.size(); ++i)
        popup.menu.addCustomItem (i + 1, std::make_unique<CustomMenuItem> (*icons[i], juce::String(), false),
                                  nullptr, "title");

    popup.options = juce::PopupMenu::Options().withTargetComponent (this)
                                              .withMinimumWidth (getWidth())
                                              .withMaximumNumColumns (1)
                                              .withStandardItemHeight (juce::jlimit (12, 24, getHeight()));

    // The menu outlives this call, so the callback holds a SafePointer, which turns null if the
    // picker is deleted while the menu is open.
    popup.onResult = [safeThis = SafePointer<TW_IconComboBox> (this)] (int result)
    {
        if (safeThis != nullptr && result > 0)
            safeThis->setSelectedIndex (result - 1);
    };

    return popup;
}

void TW_IconComboBox::mouseDown (const juce::MouseEvent&)
{
    auto popup = createChoicePopup();
    popup.menu.showMenuAsync (popup.options, std::move (popup.onResult));
}

void TW_IconComboBox::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();

    if (w < 10 || h < 10)
        return;

    const juce::Rectangle<float> inside (2.0f, 2.0f, (float) w - 4.0f, (float) h - 4.0f);
    const auto background = findColour (StyleSheet::deepBackgroundColourId);

    g.setColour (background);
    g.fillRect (inside);

    // Without a valid choice only the plain background is drawn, with no hover effect or frame.
    if (icons.isEmpty() || w < 15 || h < 10 || ! juce::isPositiveAndBelow (selectedIndex, icons.size()))
        return;

    // Stretched without keeping proportions: an 80 x 40 picker draws its icon 60 x 28 at (10, 6).
    icons[selectedIndex]->drawWithin (g, { 10.0f, 6.0f, (float) juce::jmax (0, w - 20), (float) juce::jmax (0, h - 12) },
                                      juce::RectanglePlacement::stretchToFit, 1.0f);

    // The icon fades into the background towards the sides.
    g.setGradientFill ({ juce::Colours::transparentBlack, (float) (w / 2), (float) (h / 2),
                         background, (float) w, (float) (h / 2), true });
    g.fillRect (inside);

    drawHoverBackground (g, *this);
    drawPanelFrame (g, *this);
}

void TW_IconComboBox::resized()
{
    // setSize calls back into this method, and the halved height ends the recursion: 61 x 50
    // becomes 61 x 30, and 30 is not above 61 / 2 = 30.
    if (getHeight() > getWidth() / 2)
        setSize (getWidth(), (int) (getWidth() * 0.5));
}

void TW_IconComboBox::colourChanged()
{
    // From the first colour or look change on, the icons are outlined in the text colour.
    const auto stroke = findColour (StyleSheet::textColourId).withBrightness (0.8f);

    for (auto* icon : icons)
        icon->setStrokeFill (stroke);

    repaint();
}
