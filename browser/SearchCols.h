#pragma once

#include <memory>
#include <juce_gui_basics/juce_gui_basics.h>
#include "PackItem.h"
#include "PresetItem.h"
#include "ui/ColorShiftingComponent.h"

class BackgroundFetch;

class API_Adaptor;
class InternalPlugin;
class MySharedData;

/** The browser's one lock of the whole process: held by each local search run while it fills
    a results tree, and by the column browser while it builds pack tiles from one, so the view
    never reads a "packs" tree that the search is still filling. */
extern juce::CriticalSection presetBrowserLock;

/**
    The column view of the search results: the packs of the results tree as a column of pack
    tiles on the left, the presets or clips of the selected pack as a column of rows on the
    right, each column in its own vertical viewport.

    A click on a pack selects it and shows its entries; a click on an entry selects it, and a
    click on its rightmost 20 pixels downloads the entry's file or, once its preview is on disk,
    offers to buy it (through the purchase confirmation). A double click loads a preset into the
    processor or opens a downloaded file. The "more" button and scrolling to the bottom of the
    entry column ask the store for the next page. For the maker's in-house accounts a right click
    shows the tile's record in a read-only menu.

    The view follows the search panel's results tree: it adds tiles when packs or entries are
    added and clears both columns when the panel replaces the tree. The tree may change on the
    local search thread; every change to the columns is handed to the message thread. Everything
    else runs on the message thread.
*/
class SearchCols : public ColorShiftingComponent,
                   public juce::ScrollBar::Listener,
                   public juce::ValueTree::Listener
{
public:
    explicit SearchCols (InternalPlugin* processor);
    ~SearchCols() override;

    //==============================================================================
    /** The pack tiles: one per pack name (ignoring case), a selected one square, the others half
        as high. */
    class PackColumn : public ColorShiftingComponent
    {
    public:
        PackColumn();
        ~PackColumn() override;

        /** Adds a tile for every pack of the "packs" tree whose name has none yet, holding
            presetBrowserLock; selects the first tile when nothing is selected. */
        void setPacks (const juce::ValueTree& packs);

        /** Selects the tile of that record (the same tree object), or none. */
        void setSelected (const juce::ValueTree& packRecord);

        /** Asks the store for the selected pack's first page of clips, or its presets. */
        void openSelectedPack();

        /** Removes every tile and forgets the selection. */
        void clear();

        void paint (juce::Graphics&) override {}
        void resized() override;

        juce::ValueTree selectedPack;
        juce::OwnedArray<PackItem> items;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PackColumn)
    };

    /** The rows of the selected pack's "presets" or "clips", 20 pixels high at a pitch of 24,
        and the "more" button below them. */
    class PresetColumn : public ColorShiftingComponent
    {
    public:
        PresetColumn();
        ~PresetColumn() override;

        /** Shows the entries of tree, reusing the rows in place. */
        void setPresets (const juce::ValueTree& tree);

        /** Inserts a row for a record just added to its parent, at the record's index. */
        void addItem (const juce::ValueTree& record);

        /** Selects the row of that record (the same tree object), or none. */
        void setSelected (const juce::ValueTree& record);

        /** Removes every row and the button and forgets the selection; presets stays. */
        void clear();

        void paint (juce::Graphics&) override {}
        void resized() override;

        static constexpr int rowHeight = 20, rowPitch = 24;

        juce::ValueTree presets;
        juce::ValueTree selected;
        juce::TextButton moreButton { "more" };
        juce::OwnedArray<PresetItem> items;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetColumn)
    };

    //==============================================================================
    /** Follows tree, the search panel's own results member: its changes and its later
        reassignments (which clear both columns). That member must outlive the view. */
    void setResults (juce::ValueTree& tree);

    /** Rebuilds both columns from the results tree. */
    void updateColumns();

    /** Downloads the entry's asset unless its file is on disk. */
    void downloadAsset (const juce::ValueTree& entryRecord);

    /** A read-only menu of a record's properties and of its children's (in-house accounts). */
    void showRecordInspector (juce::ValueTree record);

    /** The items of that menu. */
    static juce::PopupMenu createRecordMenu (const juce::ValueTree& record);

    /** Opens an entry as a double click does: a preset of a preset search loads, anything else
        opens its local file or, when that is not on disk, downloads it. */
    void openEntry (const juce::ValueTree& record);

    /** What the "more" button does now. */
    void moreClicked();

    /** Whether the "more" button should show for the selected pack and the current search. */
    bool shouldShowMore();

    //==============================================================================
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override {}
    void resized() override;

    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override {}
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override {}
    void valueTreeParentChanged (juce::ValueTree&) override {}
    void valueTreeRedirected (juce::ValueTree&) override;

    //==============================================================================
    juce::WeakReference<InternalPlugin> plugin;
    std::shared_ptr<MySharedData> sharedData;
    API_Adaptor* adaptor = nullptr;
    juce::ValueTree results;
    PackColumn packColumn;
    PresetColumn presetColumn;
    juce::Viewport packViewport, presetViewport;

    /** True while the purchase of an entry waits for the store. */
    bool isBuying() const;

private:
    /** The purchase of an entry, waiting for the store; one at a time. */
    std::unique_ptr<BackgroundFetch> purchase;
    juce::ValueTree recordBeingBought;

    /** Marks the row of the entry being bought (none when the record is invalid). */
    void showBuying (const juce::ValueTree& record);

    /** What an added child means for the columns (message thread). */
    void childAdded (juce::ValueTree& parent, juce::ValueTree& child);

    juce::ValueTree* listenedTree = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchCols)
};
