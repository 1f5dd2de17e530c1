#include "PresetsComboBox.h"
#include <utility>
#include "core/CheckedNumbers.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "MonitorAreas.h"
#include "PaintHelpers.h"
#include "StyleSheet.h"

namespace
{
    juce::String versionText (const juce::ValueTree& tree)
    {
        return tree["product_version"].toString();
    }
}

//==============================================================================
PresetsComboBox::PresetsComboBox (juce::AudioProcessor* processorToUse)
    : processor (processorToUse),
      sharedData (MySharedData::getInstance()),
      plugin (dynamic_cast<InternalPlugin*> (processorToUse))
{
    if (processor != nullptr)
        processor->addListener (this);

    if (plugin != nullptr)
        plugin->addChangeListener (this);

    refreshPresetList();
}

PresetsComboBox::~PresetsComboBox()
{
    // Once removeListener has returned, no report of the processor is inside
    // audioProcessorChanged any more; the AsyncCall then drops a refresh still waiting.
    if (plugin != nullptr)
        plugin->removeChangeListener (this);

    if (processor != nullptr)
        processor->removeListener (this);
}

//==============================================================================
void PresetsComboBox::refresh (bool wholeMenu)
{
    laterRefresh.stopTimer();
    lastRefreshMs = juce::Time::getMillisecondCounter();
    const auto shownBefore = std::exchange (text, {});

    if (plugin != nullptr)
    {
        text = plugin->getCurrentPresetName();

        // The mark and the version belong to a preset: a processor that has none (a new one
        // counts as changed) shows the placeholder, not "**".
        if (text.isNotEmpty())
        {
            if (plugin->isDirty())
                text = "*" + text + "*";

            if (sharedData->debug)
                text += " - " + versionText (plugin->getMeta());
        }

        // Building the menu lists the preset folders on disk, and the compressor sends a change
        // message for every parameter change: between a press's own rebuilds, the menu follows
        // changes of the preset list (a scan, a save, a download).
        if (auto names = plugin->getPresetNames(); wholeMenu || names != menuNames)
        {
            menuNames = std::move (names);
            menu = createPresetMenu();
        }
    }

    // The processor reports every parameter change, and most of them leave the text as it was.
    if (text != shownBefore)
        repaint();
}

juce::PopupMenu PresetsComboBox::createPresetMenu()
{
    juce::PopupMenu result;

    if (plugin == nullptr)
        return result;

    const auto names = plugin->getPresetNames();
    auto* look = dynamic_cast<StyleSheet*> (&getLookAndFeel());

    // The list holds one spelling of each name (without regard to case), the file in a pack
    // may be spelt otherwise: the entry is the list's.
    auto addEntries = [this, &names] (juce::PopupMenu& into, const juce::StringArray& files)
    {
        for (const auto& file : files)
        {
            const auto index = names.indexOf (file, true);

            if (index < 0)
                continue;

            const auto& name = names[index];
            into.addCustomItem (index + 1, std::make_unique<PresetMenuItem> (plugin->findPresetTree (name), name), nullptr, name);
        }
    };

    const auto loose = plugin->getPresetFilesInPack ({});
    int packsShown = 0;

    for (const auto& pack : plugin->getPackNames())
    {
        const auto files = plugin->getPresetFilesInPack (pack);

        // A pack folder without presets (or a store pack without a folder) has nothing to offer.
        if (files.isEmpty())
            continue;

        juce::PopupMenu sub;
        addEntries (sub, files);
        result.addSubMenu (pack, sub, true, look != nullptr ? look->packIcon.createCopy() : nullptr);
        ++packsShown;
    }

    // Presets outside every pack are the user's too: beside the packs they get a submenu of
    // their own, and without any pack they are the whole menu.
    if (packsShown == 0)
    {
        addEntries (result, loose);
    }
    else if (! loose.isEmpty())
    {
        juce::PopupMenu sub;
        addEntries (sub, loose);
        result.addSubMenu (noPackLabel, sub, true, look != nullptr ? look->packIcon.createCopy() : nullptr);
    }

    return result;
}

juce::PopupMenu::Options PresetsComboBox::createMenuOptions()
{
    return juce::PopupMenu::Options().withTargetComponent (this)
                                     .withMinimumWidth (getWidth())
                                     .withMaximumNumColumns (1)
                                     .withStandardItemHeight (juce::jlimit (12, 24, getHeight()));
}

void PresetsComboBox::presetChosen (int result, PresetsComboBox* box)
{
    if (box == nullptr || result <= 0)
        return;

    if (box->plugin != nullptr)
        box->plugin->loadPresetByIndex (result - 1);

    // The text follows at the processor's next change message or report.
    box->repaint();
}

//==============================================================================
void PresetsComboBox::mouseDown (const juce::MouseEvent&)
{
    // A popup asks for the display it opens on: without one there is nothing to show it on.
    if (! MonitorAreas::foundRealDisplay())
        return;

    // A folder may have changed on disk without a change of the list.
    refreshPresetList();

    menu.showMenuAsync (createMenuOptions(), juce::ModalCallbackFunction::forComponent (presetChosen, this));
}

void PresetsComboBox::paint (juce::Graphics& g)
{
    shiftColours();

    const auto w = getWidth(), h = getHeight();
    const auto fw = (float) w, fh = (float) h;

    g.setColour (findColour (StyleSheet::deepBackgroundColourId).withAlpha ((juce::uint8) 168));
    g.fillRect (0, 0, w, h);

    const auto c = findColour (StyleSheet::textColourId);
    auto shown = text;

    // Only the painted text is the placeholder: the next refresh, or the next paint, still
    // knows there is no preset (and keeps the italic).
    if (shown.isEmpty())
    {
        g.setFont (juce::Font (juce::Font::getDefaultSansSerifFontName(), 12.0f, juce::Font::italic));
        shown = placeholderText;
    }

    g.setColour (shown.startsWith ("*") ? c.withRotatedHue (0.3f) : c);
    g.drawText (shown, juce::Rectangle<int> (4, 3, w - 8, h - 6), juce::Justification::centredLeft, true);

    juce::Path arrows;
    arrows.addTriangle (fw - 0.5f * fh, 0.25f * fh, fw - 0.3f * fh, 0.45f * fh, fw - 0.7f * fh, 0.45f * fh);
    arrows.addTriangle (fw - 0.5f * fh, 0.75f * fh, fw - 0.3f * fh, 0.55f * fh, fw - 0.7f * fh, 0.55f * fh);
    g.setColour (findColour (juce::ComboBox::arrowColourId));
    g.fillPath (arrows);

    drawHoverBackground (g, *this);
    drawPanelFrame (g, *this);
}

void PresetsComboBox::resized()
{
    const auto halfWidth = (int) (getWidth() * 0.5);

    if (getHeight() > halfWidth)
        setSize (getWidth(), halfWidth);
}

//==============================================================================
void PresetsComboBox::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // A new latency changes neither the preset nor the list.
    if (details.latencyChanged && ! details.parameterInfoChanged && ! details.programChanged
         && ! details.nonParameterStateChanged)
        return;

    if (juce::MessageManager::existsAndIsCurrentThread())
        refreshSoon();
    else
        refreshCall.post();
}

void PresetsComboBox::changeListenerCallback (juce::ChangeBroadcaster*)
{
    refreshSoon();
}

void PresetsComboBox::refreshSoon()
{
    const auto sinceLast = juce::Time::getMillisecondCounter() - lastRefreshMs;

    if (sinceLast >= (juce::uint32) refreshIntervalMs)
        refresh (false);
    else if (! laterRefresh.isTimerRunning())
        laterRefresh.startTimer (juce::jmax (1, refreshIntervalMs - (int) sinceLast));
}

//==============================================================================
PresetMenuItem::PresetMenuItem (juce::ValueTree presetTree, const juce::String& presetName)
    : juce::PopupMenu::CustomComponent (true),
      tree (std::move (presetTree)),
      sharedData (MySharedData::getInstance()),
      fallbackName (presetName)
{
    tree.addListener (this);
}

PresetMenuItem::~PresetMenuItem()
{
    tree.removeListener (this);
}

void PresetMenuItem::getIdealSize (int& idealWidth, int& idealHeight)
{
    idealWidth = 170;
    idealHeight = 20;
}

juce::String PresetMenuItem::getLabel() const
{
    auto label = tree["name"].toString();

    if (label.isEmpty())
        label = fallbackName;

    if (sharedData->debug)
        label += " : " + versionText (tree);

    return label;
}

juce::Colour PresetMenuItem::getTextColour() const
{
    const auto c0 = findColour (StyleSheet::textColourId).withSaturation (0.1f);
    const auto screen = getScreenPosition().toFloat();
    auto c = c0.withRotatedHue ((screen.x / 1000.0f + screen.y / 1000.0f) / 10.0f)
               .interpolatedWith (juce::Colour (0xff808080), 0.5f);

    // Presets of the store that may be used now: bought, or free.
    if (tree.hasProperty ("price"))
    {
        const auto owned = (bool) tree.getProperty ("owned", false);
        // A price of 0.99 is not free, nor is one that does not read as a number.
        const auto price = toDoubleChecked (tree["price"], 1.0);

        if (owned || price == 0.0)
            c = c.interpolatedWith (juce::Colour (0xff008000), 0.25f);
    }

    return c;
}

void PresetMenuItem::paint (juce::Graphics& g)
{
    const auto c = getTextColour();

    g.fillAll (c.withBrightness (juce::jmin (1.0f, c.getBrightness() * 0.2f)).withAlpha (1.0f));

    g.setColour (c);
    g.drawText (getLabel(), juce::Rectangle<int> (2, 2, getWidth() - 4, getHeight() - 4),
                juce::Justification::centredLeft, true);
}
