#pragma once

#include <functional>
#include <memory>
#include <juce_gui_basics/juce_gui_basics.h>
#include "ui/ColorShiftingComponent.h"
#include "web/API_Adaptor.h"

class BackgroundFetch;
class MySharedData;

/**
    The results list of the preset browser: the children of one value tree as the rows of a
    table, one column per property name, every cell a CellComponent that draws and handles
    itself.

    It keeps a copy of the row last clicked (the focused item) and sends a change message when a
    row is opened (a double click); it sorts the rows when a column header is clicked; it asks
    for the next page of the store search when the user scrolls to the bottom; it drags a row's
    local file out to the desktop; and it buys store items for its cells through a web client of
    its own.

    Threads: a view on the message thread. The bound tree should change on the message thread
    only; a change that arrives on another thread is handed to the message thread for the
    refresh, without waiting for it (a thread that waited for the message thread could deadlock
    against it).
*/
class ValueTreeTable : public ColorShiftingComponent,
                       public juce::TableListBoxModel,
                       public juce::DragAndDropTarget,
                       public juce::FileDragAndDropTarget,
                       public juce::DragAndDropContainer,
                       public juce::ValueTree::Listener,
                       public juce::ChangeListener,
                       public juce::ChangeBroadcaster,
                       private juce::AsyncUpdater
{
public:
    /** The order of the rows: natural order of one property's text, ignoring case. */
    struct RowComparator
    {
        juce::String property;
        bool forwards = true;

        /** For juce::ValueTree::sort. */
        int compareElements (const juce::ValueTree& a, const juce::ValueTree& b) const;
    };

    explicit ValueTreeTable (juce::ValueTree dataToShow);
    ~ValueTreeTable() override;

    //==============================================================================
    /** Replaces the columns by one per name, in order (see the width rules in the source). */
    void setColumns (const juce::StringArray& names);

    /** Shows the children of another tree (message thread): the columns stay, the rows and
        the selection follow the new tree. */
    void setData (juce::ValueTree newData);

    /** Adds one column per property of row, the last property leftmost. */
    void setColumnsFromTree (const juce::ValueTree& row);

    /** Keeps a copy of row as the focused item and selects it when it is one of the rows;
        with broadcast, tells the listeners (a row was opened). */
    void setFocusedItem (const juce::ValueTree& row, bool broadcast);

    /** The copy of the focused row, or the empty "focusedItem" tree when there is none. */
    juce::ValueTree getFocusedItem() const;

    /** Asks for the next page of the current store search (nothing while the library's client
        is busy) and scrolls back to 95 % of the list, so the user is not left at the bottom. */
    void loadNextPage();

    /** Buys a store item with the account's credit (synchronous; the web client tells the user
        the outcome). True when the item is now owned. A clip bought is reported to the store
        and its details asked for again. */
    bool purchaseClip (int clipId);
    bool purchasePreset (int presetId);

    /** The buy button's purchase of row (a clip or a preset) for the price the user confirmed,
        without holding the message thread: the table waits for the store on a thread of its
        own, one purchase at a time, and then marks the row owned when the item is the user's
        (a clip bought is reported and asked for again, as above). A table that is gone
        meanwhile drops the reply. */
    void startPurchase (juce::ValueTree row, bool clip, int id, double price);

    /** True while the purchase of row (any row, when row is invalid) waits for the store. */
    bool isBuying (const juce::ValueTree& row = {}) const;

    /** Updates the rows and repaints. */
    void refresh();

    /** The text of a header text: the property name up to its first "_". */
    static juce::String getHeaderText (const juce::String& propertyName);

    static int compareRows (const RowComparator& comparator, const juce::ValueTree& a, const juce::ValueTree& b);

    /** The row's file or web link for dragging: "path", else "download_link", else
        "preview_link" (the first that is not empty). */
    static juce::String getRowLink (const juce::ValueTree& row);

    /** The picture under the pointer while a row is dragged out of a results view: the row's
        "title" (its "name" when the title is empty) in a framed box of dragImageWidth x
        dragImageHeight, in the colours of the view it is dragged from. */
    static juce::Image createRowDragImage (const juce::Component& source, const juce::ValueTree& row);

    static constexpr int dragImageWidth = 200, dragImageHeight = 20;

    //==============================================================================
    void mouseDown (const juce::MouseEvent&) override {}
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell (juce::Graphics&, int, int, int, int, bool) override {}
    juce::Component* refreshComponentForCell (int rowNumber, int columnId, bool isRowSelected,
                                              juce::Component* existingComponentToUpdate) override;
    void cellClicked (int rowNumber, int columnId, const juce::MouseEvent&) override;
    void cellDoubleClicked (int rowNumber, int columnId, const juce::MouseEvent&) override;
    void sortOrderChanged (int newSortColumnId, bool isForwards) override;
    int getColumnAutoSizeWidth (int columnId) override;
    void deleteKeyPressed (int) override {}
    juce::var getDragSourceDescription (const juce::SparseSet<int>& currentlySelectedRows) override;

    bool isInterestedInDragSource (const SourceDetails&) override     { return true; }
    void itemDragEnter (const SourceDetails&) override                 { repaint(); }
    void itemDragExit (const SourceDetails&) override                  {}
    void itemDropped (const SourceDetails&) override;
    bool shouldDrawDragImageWhenOver() override                       { return true; }

    bool isInterestedInFileDrag (const juce::StringArray&) override   { return true; }
    void filesDropped (const juce::StringArray&, int, int) override    {}

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override;
    void valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child) override;
    void valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int) override;
    void valueTreeChildOrderChanged (juce::ValueTree&, int, int) override;
    void valueTreeParentChanged (juce::ValueTree&) override {}
    void valueTreeRedirected (juce::ValueTree&) override {}

    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

    //==============================================================================
    juce::ValueTree data;
    bool sortForwards = true;
    int lastSortColumnId = 1;
    RowComparator comparator { "title", true };
    juce::TableListBox table;

    /** The client of this table's purchases; nothing listens to it, so its replies wait in its
        cache until they expire. */
    API_Adaptor adaptor;

    std::shared_ptr<MySharedData> sharedData;
    juce::ValueTree focusedItem { "focusedItem" };

    /** Starts the operating system's drag of local files out of the window. Tests replace it. */
    std::function<void (const juce::StringArray& files)> startExternalFileDrag;

    /** How far the pointer must move before a press becomes a drag. */
    static constexpr int dragThreshold = 9;

private:
    std::unique_ptr<BackgroundFetch> purchase;
    juce::ValueTree rowBeingBought;

    /** Whether the list is scrolled to its bottom (and can scroll at all). */
    bool isAtBottom();

    /** The refresh of a tree change: now on the message thread, else posted there. */
    void treeChanged (const juce::ValueTree& addedChild);
    void handleAsyncUpdate() override;

    /** A child added on another thread waits here for the message thread to build the columns. */
    std::atomic<bool> columnsPending { false };

    JUCE_DECLARE_WEAK_REFERENCEABLE (ValueTreeTable)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ValueTreeTable)
};
