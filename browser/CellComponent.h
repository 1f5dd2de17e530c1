#pragma once

#include <memory>
#include <juce_gui_basics/juce_gui_basics.h>
#include "web/API_Response.h"

class MySharedData;
class ValueTreeTable;

/**
    One cell of the results table: one property of one row as text, coloured by the row's
    download state and by hover. In a price column it carries the buy button; a click focuses
    the row, a double click opens it, a drag carries the row's file or link; for the maker's
    in-house accounts a right click opens the store menu of the row (add to a pack, delete,
    read its properties).

    The table owns the cell and hands it another row when it reuses it. Message thread only.
*/
class CellComponent : public juce::Component,
                      public juce::DragAndDropContainer,
                      public juce::Button::Listener
{
public:
    CellComponent (ValueTreeTable& owningTable, juce::ValueTree rowToShow, const juce::String& column);
    ~CellComponent() override;

    //==============================================================================
    /** The text shown for the row in this column, by the column's rules (fallback properties,
        prices, lengths), its first letter in upper case. */
    juce::String getCellText() const;

    /** The row's "path", else its "download_link", else its "preview_link" (the first the row
        has), else empty. */
    juce::String getFileOrLink() const;

    /** The row's playable address: the first web address of "download_link", "preview_link"
        and "path", else the store's download address of the row's "id", else its "path". */
    juce::String getMediaUrl() const;

    /** The downloaded copy of the row's web link when it is a file inside the downloads folder,
        else no file. A name in a link that leads outside its folder never gives a file. */
    juce::File getDownloadedCopy() const;

    /** The store menu of the row: "Packs" (one item per pack of the product, ticked for the
        row's own), "Delete", then one line per property of the row. Asks the service for the
        packs on the calling thread. */
    juce::PopupMenu createContextMenu();

    /** What a choice of that menu does (result as the menu gives it). */
    static void menuItemChosen (int result, CellComponent* cell);

    /** A synchronous POST of url with its parameters in the body, the reply parsed into the
        record's "response" tree (empty when it is no JSON, "error_message" when the exchange
        failed). */
    static API_Response fetchJson (const juce::URL& url);

    /** The picture under the pointer while the row is dragged: the row's title (or name) in a
        framed box (ValueTreeTable::createRowDragImage). */
    juce::Image createDragImage();

    /** What a drag of the row carries: the first of its "path", "download_link" and
        "preview_link" that is not empty. */
    juce::String getDragDescription() const;

    /** The menu's item ids: packs and property lines never share one. */
    static constexpr int deleteItemId = 1;
    static constexpr int packItemBase = 1000;                           // + the pack's id
    static constexpr int maxPackId = 999999;
    static constexpr int propertyItemBase = packItemBase + maxPackId + 1; // + the property's index

    //==============================================================================
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void buttonClicked (juce::Button*) override;

    //==============================================================================
    juce::ValueTree row;
    const juce::String columnName;
    ValueTreeTable* owner;
    juce::DrawableButton buyButton { "buy", juce::DrawableButton::ImageFitted };
    std::shared_ptr<MySharedData> sharedData;

private:
    bool isPriceColumn() const      { return columnName.equalsIgnoreCase ("price"); }

    /** Buys the row's item after the user has confirmed it. */
    void askToBuy();

    /** Whether the mouse is over the cell or its button, from the cell's own mouse events. */
    bool hovered = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CellComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CellComponent)
};
