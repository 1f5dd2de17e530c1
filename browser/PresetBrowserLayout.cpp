/*
 * Joins a search panel to the processor that loads its results. A repeating timer pulls state
 * instead of waiting for callbacks: each tick compares the balance text and the focused row with
 * the last ones seen and refreshes only what changed. A click on the load button reads the focused
 * row afresh, then the search kind decides whether it is loaded as a preset by name or as a clip
 * by file.
 */
#include "PresetBrowserLayout.h"
#include "framework/InternalPlugin.h"
#include "ui/StyleSheet.h"
#include "web/API_Adaptor.h"
#include "web/ServiceLinks.h"

// Members are built in declaration order, so preset already exists when propertiesBox receives it,
// whatever order this list has.
PresetBrowserLayout::PresetBrowserLayout (InternalPlugin* processorToBrowse)
    : searchLayout (processorToBrowse),
      propertiesBox (preset)
{
    plugin = processorToBrowse;

    addAndMakeVisible (loadButton);
    loadButton.setButtonText ("Load");
    loadButton.addListener (this);
    loadButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    loadButton.setEnabled (false);

    addAndMakeVisible (searchLayout);
    searchLayout.kindSwitchEnabled = processorToBrowse != nullptr && processorToBrowse->audioClipBrowsing;

    addAndMakeVisible (propertiesBox);

    setVisible (true);
    // Calls resized() at once, so the children are added before it.
    setSize (450, 700);
    startTimer (timerMs);

    setAlwaysOnTop (true);
    setFocusContainerType (juce::Component::FocusContainerType::focusContainer);
    toFront (true);
}

PresetBrowserLayout::~PresetBrowserLayout()
{
    stopTimer();
    loadButton.removeListener (this);
}

juce::ValueTree PresetBrowserLayout::getFocusedResult() const
{
    return searchLayout.table.getFocusedItem();
}

void PresetBrowserLayout::resized()
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // At 450 x 700 this gives 442 x 666 at (4, 30), leaving the top 30 pixels to the balance text.
    searchLayout.setBounds (4, 30, (int) (w - 8.0f), (int) (h - 30.0f - 4.0f));

    propertiesBox.setVisible (false);

    loadButton.setBounds (propertiesBox.getX() + 4, getHeight() - 30, propertiesBox.getWidth() - 8, 26);
    loadButton.toFront (false);
    loadButton.setAlwaysOnTop (true);
    loadButton.setVisible (false);
}

void PresetBrowserLayout::paint (juce::Graphics& g)
{
    g.fillAll (findColour (10000));

    if (balanceShown.isNotEmpty())
    {
        g.setColour (findColour (StyleSheet::textColourId));
        g.setFont (juce::Font (14.0f));
        g.drawText (balanceShown, 8, 4, getWidth() - 16, 22, juce::Justification::centredRight, true);
    }
}

juce::String PresetBrowserLayout::getBalanceText() const
{
    if (const auto balance = API_Adaptor::getKnownBalance())
        return "Balance: " + API_Adaptor::formatCredits (*balance);

    return {};
}

void PresetBrowserLayout::mouseDown (const juce::MouseEvent&)
{
    setAlwaysOnTop (true);
    toFront (true);
}

void PresetBrowserLayout::timerCallback()
{
    if (plugin == nullptr)
        return;

    // Repaints only on a change, and only the strip above the search panel; going from a balance
    // to none also counts, which clears the old text.
    if (const auto balance = getBalanceText(); balance != balanceShown)
    {
        balanceShown = balance;
        repaint (0, 0, getWidth(), 30);
    }

    const auto item = getFocusedResult();

    // ValueTree equality means the same underlying node, so a different row with identical values
    // still counts as a new focus.
    if (item == preset)
        return;

    preset = item;
    propertiesBox.setItem (preset);
    loadButton.setEnabled (true);
}

void PresetBrowserLayout::buttonClicked (juce::Button* button)
{
    // The two load helpers use plugin without checking it, so they rely on this test.
    if (button != &loadButton || plugin == nullptr || searchLayout.adaptor == nullptr)
        return;

    const auto item = getFocusedResult();

    switch (searchLayout.adaptor->currentSearch.kind)
    {
        case 2:
            if (loadFocusedPreset (item))
                setVisible (false);
            break;

        case 0:
            openFocusedClip (item);
            break;

        default:
            break;
    }
}

// Tries three property names in turn; a missing property reads as empty text, so a row holding
// only "name" still loads. The caller hides the window only on true.
bool PresetBrowserLayout::loadFocusedPreset (const juce::ValueTree& item)
{
    auto name = item["preset_name"].toString();

    if (name.isEmpty())
        name = item["presetName"].toString();

    if (name.isEmpty())
        name = item["name"].toString();

    if (name.isEmpty())
        return false;

    plugin->loadPreset (name);
    return true;
}

void PresetBrowserLayout::openFocusedClip (const juce::ValueTree& item)
{
    if (! item.hasProperty ("download_link") && ! item.hasProperty ("preview_link"))
        return;

    const auto link = (bool) item["owned"] ? item["download_link"].toString()
                                           : item["preview_link"].toString();
    const juce::URL url (link);
    const auto file = getLocalFileForUrl (url);

    // A click on a clip that is not on disk loads nothing: it requests the download and returns,
    // and a later click can load the file.
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
    {
        if (plugin->apiAdaptor != nullptr)
            plugin->apiAdaptor->downloadIfMissing (url);

        return;
    }

    plugin->loadLibraryFile (file.getFullPathName());
}
