#pragma once

#include <memory>
#include <optional>
#include <juce_gui_basics/juce_gui_basics.h>
#include "ui/ColorShiftingComponent.h"

class MySharedData;

/**
    One row of the column browser's entry column: a preset or an audio clip of the selected
    pack. The row's colour tells whether the entry's file is on disk, a leading play icon marks a
    clip with a preview, and the trailing icon says downloaded, downloadable or for sale. The row
    lights up under the pointer and fades back over half a second when it leaves; dragging it
    carries the entry's path or link to drop targets inside the plug-in.

    Clicks (selection, download, purchase, double click) belong to the column browser, which
    listens to the row's mouse events; the row's own mouseDown does nothing. Hover and the
    "rightmost 20 pixels" come from the row's own mouse events, so touch input and tests drive
    them alike. Message thread only; every paint looks at the disk again, so a finished download
    shows at the next repaint.
*/
class PresetItem : public ColorShiftingComponent,
                   public juce::Timer,
                   public juce::DragAndDropContainer
{
public:
    explicit PresetItem (juce::ValueTree entryRecord);
    ~PresetItem() override;

    /** The downloadable file of an entry: its "asset" child's links when it has that child, else
        its own; the "download_link" before the "preview_link" (an empty link counts as none);
        else an empty URL. */
    static juce::URL getAssetUrl (const juce::ValueTree& entryRecord);

    /** Whether file names an existing file that is not a folder (an empty path never does). */
    static bool isPresent (const juce::File& file);

    /** The entry's file on disk as the row judges it: the cache file of the asset URL; for a
        local entry without links, the last present of "path", "source" and "originalFile";
        a present presetsFolder / product / pack / label ".fx" wins over both. */
    static juce::File getLocalFile (const juce::ValueTree& entryRecord);

    /** "title" when the record has one (a clip), else "name". */
    static juce::String getLabel (const juce::ValueTree& entryRecord);

    /** What a drag of the row carries: the record's own "path", else "download_link", else
        "preview_link"; possibly empty. */
    static juce::String getDragDescription (const juce::ValueTree& entryRecord);

    /** The trailing icon the row shows now. */
    enum class StateIcon { none, cloud, plus, dollar, padlock };
    StateIcon getStateIcon() const;

    /** Whether the leading play icon is drawn. */
    bool showsPlayIcon() const;

    /** The fill of the whole row now. */
    juce::Colour getRowColour() const;

    /** The picture under the pointer while the row is dragged: the label in a framed box of
        200 x 20 (ValueTreeTable::createRowDragImage). */
    juce::Image createDragImage();

    static constexpr int fadeSteps = 50, fadeIntervalMs = 10;
    static constexpr int buyZoneWidth = 20;

    //==============================================================================
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    //==============================================================================
    juce::ValueTree tree;
    int fadeTicks = 100;
    std::shared_ptr<MySharedData> sharedData;
    bool selected = false;

    /** Set by the column browser while the entry's purchase waits for the store: the row says
        so in place of its state icon. */
    bool buying = false;

private:
    /** What the disk says about the entry, looked at again for every paint. */
    struct FileState
    {
        bool hasAssetUrl = false;
        bool present = false;
    };

    FileState getFileState() const;
    juce::Colour getRowColour (const FileState&) const;
    StateIcon getStateIcon (const FileState&) const;

    /** Where the pointer is over the row, from the row's own events; nothing while it is away. */
    std::optional<juce::Point<float>> pointer;

    /** The press time of the gesture that already started a drag: a drag cancelled with Escape
        does not start again while the button is still down. */
    juce::Time draggedGesture;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetItem)
};
