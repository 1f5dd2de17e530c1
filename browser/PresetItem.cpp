#include "PresetItem.h"
#include "PurchaseConfirmation.h"
#include "ValueTreeTable.h"
#include "core/GlobalConstants.h"
#include "framework/MySharedData.h"
#include "framework/PresetFiles.h"
#include "ui/StyleSheet.h"
#include "web/ServiceLinks.h"

namespace
{
    /** Links are only links when they hold something: a service that sends an empty
        "download_link" next to a preview means the preview. */
    bool hasText (const juce::ValueTree& tree, const juce::Identifier& name)
    {
        return tree[name].toString().isNotEmpty();
    }

    /** The file a local record names, or none: a relative path would be read against whatever
        the host's working folder happens to be. */
    juce::File fileNamed (const juce::String& path)
    {
        return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    }

    /** The preset file the user may have saved for the entry:
        presetsFolder / product / pack / label ".fx", names matched as the preset files match them. */
    juce::File userPresetFileOf (const juce::ValueTree& record, const juce::String& label)
    {
        const auto product = record["product_name"].toString();
        const auto pack = record["pack"].toString();

        for (const auto& name : { product, pack, label })
            if (! PresetFiles::isUsableName (name))
                return {};

        const auto& presets = AppFolders::get().presetsFolder;
        const auto productFolder = PresetFiles::childIgnoringCase (presets, product, true);
        const auto packFolder = PresetFiles::childIgnoringCase (productFolder, pack, true);
        return PresetFiles::childIgnoringCase (packFolder, label + "." + PresetFiles::extension, false);
    }

    void drawIcon (juce::Graphics& g, const juce::Drawable* icon, juce::Rectangle<float> box)
    {
        if (icon != nullptr)
            icon->drawWithin (g, box, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, 0.5f);
    }

    constexpr juce::uint32 missingDownloadColour = 0x40000000;   // a web entry not on disk yet
    constexpr juce::uint32 missingLocalColour = 0x40FF0000;      // a local entry whose file has gone
}

//==============================================================================
PresetItem::PresetItem (juce::ValueTree entryRecord)
    : tree (entryRecord),
      sharedData (MySharedData::getInstance())
{
}

PresetItem::~PresetItem() = default;

//==============================================================================
juce::URL PresetItem::getAssetUrl (const juce::ValueTree& entryRecord)
{
    const auto asset = entryRecord.getChildWithName ("asset");
    const auto& source = asset.isValid() ? asset : entryRecord;

    for (auto* link : { "download_link", "preview_link" })
        if (hasText (source, link))
            return juce::URL (source[link].toString());

    return {};
}

bool PresetItem::isPresent (const juce::File& file)
{
    return file != juce::File() && file.existsAsFile();
}

juce::File PresetItem::getLocalFile (const juce::ValueTree& entryRecord)
{
    const auto url = getAssetUrl (entryRecord);
    juce::File local;

    if (! url.isEmpty())
    {
        local = getLocalFileForUrl (url);
    }
    else if (entryRecord.hasProperty ("path"))
    {
        // Entries of the local library: the last of these that is on disk.
        for (auto* key : { "path", "source", "originalFile" })
            if (const auto file = fileNamed (entryRecord[key].toString()); isPresent (file))
                local = file;
    }

    if (const auto fx = userPresetFileOf (entryRecord, getLabel (entryRecord)); isPresent (fx))
        local = fx;

    return local;
}

juce::String PresetItem::getLabel (const juce::ValueTree& entryRecord)
{
    return entryRecord[entryRecord.hasProperty ("title") ? "title" : "name"].toString();
}

juce::String PresetItem::getDragDescription (const juce::ValueTree& entryRecord)
{
    return ValueTreeTable::getRowLink (entryRecord);
}

//==============================================================================
PresetItem::FileState PresetItem::getFileState() const
{
    return { ! getAssetUrl (tree).isEmpty(), isPresent (getLocalFile (tree)) };
}

juce::Colour PresetItem::getRowColour() const
{
    return getRowColour (getFileState());
}

juce::Colour PresetItem::getRowColour (const FileState& state) const
{
    auto c = findOwnOrLookColour (*this, StyleSheet::panelColourId).withMultipliedBrightness (0.75f);

    if (! state.present)
        c = juce::Colour (state.hasAssetUrl ? missingDownloadColour : missingLocalColour);

    if (selected)
        return c.withMultipliedBrightness (2.0f);

    if (pointer.has_value())
        return c.withMultipliedBrightness (1.5f);

    if (fadeTicks < fadeSteps)
        return c.withMultipliedBrightness (1.5f - (float) fadeTicks * 0.5f / (float) fadeSteps);

    return c;
}

PresetItem::StateIcon PresetItem::getStateIcon() const
{
    return getStateIcon (getFileState());
}

PresetItem::StateIcon PresetItem::getStateIcon (const FileState& state) const
{
    if (state.present && state.hasAssetUrl)
        return StateIcon::cloud;

    if (! tree.hasProperty ("title"))
        return StateIcon::none;

    if (hasText (tree.getChildWithName ("asset"), "download_link"))
        return StateIcon::plus;

    // Where a click buys the clip.
    if (pointer.has_value() && pointer->x > (float) (getWidth() - buyZoneWidth))
        return StateIcon::dollar;

    return StateIcon::padlock;
}

bool PresetItem::showsPlayIcon() const
{
    const bool ownPreview = tree.hasProperty ("title") && (hasText (tree, "path") || hasText (tree, "preview_link"));
    return ownPreview || hasText (tree.getChildWithName ("asset"), "preview_link");
}

//==============================================================================
void PresetItem::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto state = getFileState();

    g.fillAll (getRowColour (state));

    auto* look = dynamic_cast<StyleSheet*> (&getLookAndFeel());

    if (look != nullptr)
    {
        const juce::Drawable* icon = nullptr;

        switch (buying ? StateIcon::none : getStateIcon (state))
        {
            case StateIcon::cloud:   icon = &look->cloudIcon;  break;
            case StateIcon::plus:    icon = &look->plusIcon;   break;
            case StateIcon::dollar:  icon = &look->dollarIcon; break;
            case StateIcon::padlock: icon = &look->lockIcon;   break;
            case StateIcon::none:    break;
        }

        drawIcon (g, icon, { w - 0.8f * h - 2.0f * 0.1f * h, 0.1f * h, 0.8f * h, 0.8f * h });
    }

    const bool play = showsPlayIcon();

    if (play && look != nullptr)
        drawIcon (g, &look->playIcon, { 4.0f, 4.0f, h - 8.0f, h - 8.0f });

    const auto labelBox = play ? juce::Rectangle<float> (h, 0.0f, w - 25.0f - h, h)
                               : juce::Rectangle<float> (2.0f, 0.0f, w - 25.0f, h);

    g.setColour (findOwnOrLookColour (*this, StyleSheet::textColourId));
    g.drawText (buying ? getLabel (tree) + "  " + PurchaseConfirmation::buyingText : getLabel (tree),
                labelBox, juce::Justification::centredLeft, true);
}

void PresetItem::resized() {}

//==============================================================================
// The row knows where the pointer is from its own events, so it needs no timer while the
// pointer stays: the timer runs only for the fade after the pointer leaves.
void PresetItem::mouseEnter (const juce::MouseEvent& e)
{
    pointer = e.getEventRelativeTo (this).position;
    fadeTicks = 0;
    stopTimer();
    ColorShiftingComponent::mouseEnter (e);
}

void PresetItem::mouseMove (const juce::MouseEvent& e)
{
    pointer = e.getEventRelativeTo (this).position;
    fadeTicks = 0;
    repaint();
}

void PresetItem::mouseExit (const juce::MouseEvent& e)
{
    // The highlight fades back from here.
    pointer.reset();
    fadeTicks = 0;
    startTimer (fadeIntervalMs);
    ColorShiftingComponent::mouseExit (e);
}

void PresetItem::timerCallback()
{
    if (fadeTicks >= fadeSteps)
    {
        stopTimer();
        return;
    }

    ++fadeTicks;
    repaint();
}

//==============================================================================
void PresetItem::mouseDown (const juce::MouseEvent&)
{
    // Selection, downloads and purchases belong to the column that listens to the row.
}

juce::Image PresetItem::createDragImage()
{
    return ValueTreeTable::createRowDragImage (*this, tree);
}

void PresetItem::mouseDrag (const juce::MouseEvent& e)
{
    if (e.getDistanceFromDragStart() <= ValueTreeTable::dragThreshold || e.mouseDownTime == draggedGesture || isDragAndDropActive())
        return;

    // JUCE starts a drag only for a pointer that is really dragging.
    if (! e.source.isDragging())
        return;

    draggedGesture = e.mouseDownTime;
    startDragging (getDragDescription (tree), this, juce::ScaledImage (createDragImage(), 1.0), true, nullptr, &e.source);
}
