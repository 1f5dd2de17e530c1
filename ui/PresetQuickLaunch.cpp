/*
 * Shows a row of favourite slots, each of which stores, loads or clears one preset name held by
 * the processor. A button's own name is a working copy: refreshName fetches it at every paint and
 * click, and setName writes a new one back at once. A change report from the processor only causes
 * a repaint, which then fetches the name; one from another thread is posted first. Without a
 * processor the slots stay empty and clicks do nothing.
 */
#include "PresetQuickLaunch.h"
#include "framework/InternalPlugin.h"
#include "PaintHelpers.h"
#include "StyleSheet.h"

static_assert (PresetQuickLaunch::numSlots == InternalPlugin::numFavorites, "one slot per favourite");

//==============================================================================
PresetQuickLaunch::PresetQuickLaunch (InternalPlugin* processorToUse)
    : processor (processorToUse)
{
    for (int i = 0; i < numSlots; ++i)
        addAndMakeVisible (buttons.add (new PresetButton (processor, i)));
}

PresetQuickLaunch::~PresetQuickLaunch()
{
    // Every change went to the processor when it was made; what is written here is the
    // processor's own value, so nothing set meanwhile elsewhere (another editor, the settings
    // arriving) is put back to what this row last saw.
    if (processor != nullptr)
        for (int i = 0; i < numSlots; ++i)
            processor->setFavorite (i, processor->getFavorite (i));

    buttons.clear();
}

void PresetQuickLaunch::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();

    g.setColour (findColour (StyleSheet::panelColourId));
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (findColour (StyleSheet::buttonColourId));
    g.drawRoundedRectangle (area, 4.0f, 1.0f);
}

void PresetQuickLaunch::resized()
{
    // One slot per 100 pixels of width, but at least four: a row 300 wide still shows four, each
    // (300 - 8) / 4 = 73 wide.
    const auto shown = juce::jlimit (4, numSlots, getWidth() / 100);
    const auto slotWidth = (float) (getWidth() - 8) / (float) shown;

    for (int j = 0; j < buttons.size(); ++j)
    {
        auto* b = buttons.getUnchecked (j);
        b->setVisible (j < shown);

        // Each x is cut to a whole pixel from the exact product, so rounding does not add up along
        // the row. At a width of 330 the slots are 80.5 apart and start at 4, 84, 165 and 245,
        // each 80 wide.
        if (j < shown)
            b->setBounds ((int) ((float) j * slotWidth + 4.0f), 4, (int) slotWidth, getHeight() - 8);
    }
}

//==============================================================================
PresetQuickLaunch::PresetButton::PresetButton (InternalPlugin* processorToUse, int slotIndex)
    : processor (processorToUse),
      slot (slotIndex)
{
    if (processor != nullptr)
        processor->addListener (this);

    refreshName();
}

PresetQuickLaunch::PresetButton::~PresetButton()
{
    // Once removeListener has returned no report is inside audioProcessorChanged; the
    // AsyncCall then drops a repaint still waiting.
    if (processor != nullptr)
        processor->removeListener (this);
}

void PresetQuickLaunch::PresetButton::refreshName()
{
    name = processor != nullptr ? processor->getFavorite (slot) : juce::String();
}

void PresetQuickLaunch::PresetButton::setName (const juce::String& newName)
{
    name = newName;

    // At once, so the settings save that follows every change has it.
    if (processor != nullptr)
        processor->setFavorite (slot, name);
}

void PresetQuickLaunch::PresetButton::mouseDown (const juce::MouseEvent& e)
{
    if (processor == nullptr)
        return;

    // The processor's favourites are the truth: they may have changed since the last paint (the
    // settings arriving after the editor opened), and a click must not store over one.
    refreshName();

    // An empty slot takes the current preset wherever it is clicked. A set one is cleared by a
    // click in the strip at its right edge and loads its preset elsewhere.
    if (! isSet())
        setName (processor->getCurrentPresetName());
    else if (e.x > getWidth() - clearZoneWidth)
        setName ({});
    else
        processor->loadPreset (name);

    repaint();
}

void PresetQuickLaunch::PresetButton::mouseMove (const juce::MouseEvent& e)
{
    const auto inZone = e.x > getWidth() - clearZoneWidth;

    // Repaints only when the pointer crosses the strip's edge, not at every move. paint finds the
    // pointer's place itself, so this flag just detects the crossing.
    if (inZone != pointerInClearZone)
    {
        pointerInClearZone = inZone;
        repaint();
    }
}

juce::String PresetQuickLaunch::PresetButton::getShownText() const
{
    return isSet() ? name : juce::String (unsetText);
}

juce::Colour PresetQuickLaunch::PresetButton::getTextColour() const
{
    const auto current = processor != nullptr ? processor->getCurrentPresetName() : juce::String();
    // Compared by name, so two slots that hold the same preset both light up.
    return findColour (current == name ? StyleSheet::accentColourId : StyleSheet::textColourId);
}

void PresetQuickLaunch::PresetButton::paint (juce::Graphics& g)
{
    refreshName();

    const auto w = getWidth(), h = getHeight();
    const auto fw = (float) w;

    auto background = findColour (StyleSheet::buttonColourId);
    const auto brighter = [&background] (float factor)
    {
        // The cap keeps brightness in range: 0.4 becomes 0.6 and, on a set slot, 0.72, while 0.7
        // stops at 1.
        background = background.withBrightness (juce::jmin (1.0f, background.getBrightness() * factor));
    };

    if (isMouseOverOrDragging (true))
    {
        brighter (1.5f);

        if (isSet())
            brighter (1.2f);
    }

    g.setColour (background);
    g.fillRoundedRectangle ({ 2.0f, 2.0f, fw - 4.0f, (float) h - 4.0f }, (float) (h / 4));

    g.setColour (getTextColour());
    // The text ends 29 pixels from the right edge and the mark starts at 23, so a long name is
    // shortened before it reaches the mark.
    g.drawText (getShownText(), juce::Rectangle<float> (10.0f, 4.0f, fw - 39.0f, (float) h - 8.0f),
                juce::Justification::centredLeft, true);

    g.setFont (juce::Font (15.0f, juce::Font::plain));
    g.setColour (juce::Colours::lightgrey);

    // The cast puts the mark on a whole pixel: a height of 32 gives 8.5, drawn at 8.
    const juce::Rectangle<float> mark (fw - 23.0f, (float) (int) ((float) (h / 2) - 7.5f), 15.0f, 15.0f);

    if (isSet())
    {
        const auto pointerX = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().x;

        // paint gets no mouse event, so the pointer is compared in screen coordinates. Its x alone
        // would also match a pointer above, below or right of the button, hence the test for being
        // over it.
        if (isMouseOverOrDragging (true) && pointerX > (float) (getScreenBounds().getRight() - clearZoneWidth))
            g.setColour (juce::Colours::darkred);

        g.drawText ("x", mark, juce::Justification::centred, true);
    }
    else
    {
        g.drawText ("+", mark, juce::Justification::centred, true);
    }

    // Drawn last, so the highlight lies over the background and the text.
    drawPanelFrame (g, *this);
}

void PresetQuickLaunch::PresetButton::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&)
{
    // repaint belongs to the message thread, while a report may come from another.
    if (juce::MessageManager::existsAndIsCurrentThread())
        repaint();
    else
        repaintCall.post();
}
