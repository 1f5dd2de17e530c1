/*
 * Shows the children of a ValueTree as table rows, with columns named after their properties, and
 * lets the user sort, focus, drag out and buy them. Changes to the tree arrive as listener
 * callbacks and meet in treeChanged, which updates the table at once on the message thread and
 * otherwise leaves the work to handleAsyncUpdate. A click puts a copy of the row into focusedItem,
 * and a double click also tells the change listeners. Reaching the bottom asks the shared library
 * for the next page of its current search. A purchase runs in the background and marks its row as
 * owned when it succeeds.
 */
#include "ValueTreeTable.h"
#include "CellComponent.h"
#include "web/BackgroundFetch.h"
#include "LibraryManager.h"
#include "framework/MySharedData.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/PaintHelpers.h"
#include "ui/StyleSheet.h"

namespace
{
    // Visible, resizable, draggable, listed in the column menu, sortable.
    constexpr int columnFlags = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::resizable
                              | juce::TableHeaderComponent::draggable | juce::TableHeaderComponent::appearsOnColumnMenu
                              | juce::TableHeaderComponent::sortable;

    int textWidth (const juce::String& text)
    {
        return (int) std::ceil (juce::Font().getStringWidthFloat (text));
    }

    bool isOneOf (const juce::String& name, std::initializer_list<const char*> names)
    {
        for (auto* n : names)
            if (name.equalsIgnoreCase (n))
                return true;

        return false;
    }
}

//==============================================================================
int ValueTreeTable::RowComparator::compareElements (const juce::ValueTree& a, const juce::ValueTree& b) const
{
    return compareRows (*this, a, b);
}

// Digits are compared by value and case is ignored, so "Clip 2" comes before "clip 10". With no
// property set the rows are ordered by their type names. Invalid rows, and a first row without
// properties, count as equal to the other.
int ValueTreeTable::compareRows (const RowComparator& order, const juce::ValueTree& a, const juce::ValueTree& b)
{
    if (! a.isValid() || ! b.isValid())
        return 0;

    int result = 0;

    if (order.property.isEmpty())
        result = a.getType().toString().compareNatural (b.getType().toString(), false);
    else if (a.getNumProperties() == 0)
        return 0;
    else
        result = a[juce::Identifier (order.property)].toString().compareNatural (b[juce::Identifier (order.property)].toString(), false);

    return order.forwards ? result : -result;
}

juce::String ValueTreeTable::getHeaderText (const juce::String& propertyName)
{
    // "download_link" becomes "download", and a name without an underscore stays whole. The
    // shortened text is also what refreshComponentForCell and sortOrderChanged read back as the
    // column's name.
    return propertyName.upToFirstOccurrenceOf ("_", false, false);
}

juce::String ValueTreeTable::getRowLink (const juce::ValueTree& row)
{
    // The order decides: a row with a path gives that even when it also has links. An invalid row
    // reads as empty throughout and gives an empty string.
    for (auto* name : { "path", "download_link", "preview_link" })
    {
        const auto link = row[name].toString();

        if (link.isNotEmpty())
            return link;
    }

    return {};
}

juce::Image ValueTreeTable::createRowDragImage (const juce::Component& source, const juce::ValueTree& row)
{
    auto label = row["title"].toString();

    if (label.isEmpty())
        label = row["name"].toString();

    juce::Image image (juce::Image::ARGB, dragImageWidth, dragImageHeight, true);
    juce::Graphics g (image);

    drawFramedBox (g, image.getBounds().toFloat(), findOwnOrLookColour (source, StyleSheet::panelColourId));
    g.setColour (findOwnOrLookColour (source, StyleSheet::textColourId));
    g.setFont (juce::Font (12.0f));
    g.drawText (label, 4, 4, dragImageWidth - 8, 12, juce::Justification::centredLeft, true);
    g.setColour (findOwnOrLookColour (source, StyleSheet::buttonColourId));
    g.drawRect (0, 0, dragImageWidth, dragImageHeight, 1);
    return image;
}

//==============================================================================
ValueTreeTable::ValueTreeTable (juce::ValueTree dataToShow)
    : data (dataToShow),
      sharedData (MySharedData::getInstance())
{
    table.setModel (this);

    if (data.getNumChildren() > 0)
    {
        const auto first = data.getChild (0);

        // Column ids are the property index plus one, because the header reserves 0 for "no
        // column".
        for (int i = 0; i < first.getNumProperties(); ++i)
            table.getHeader().addColumn (first.getPropertyName (i).toString(), i + 1, 150, 150, 300, columnFlags);
    }

    table.setHeaderHeight (20);
    table.setOutlineThickness (2);
    table.setColour (juce::ListBox::outlineColourId,
                     findOwnOrLookColour (*this, StyleSheet::panelColourId)
                         .interpolatedWith (findOwnOrLookColour (*this, StyleSheet::buttonColourId), 0.5f));
    table.setOpaque (false);
    addAndMakeVisible (table);

    table.getHeader().setSortColumnId (1, true);
    table.setMultipleSelectionEnabled (false);
    table.setRowSelectedOnMouseDown (true);
    table.updateContent();

    // The cells take their own clicks; listening to every nested child lets the table still see
    // the drags and wheel moves that page and drag out.
    removeMouseListener (this);
    addMouseListener (this, true);

    startExternalFileDrag = [this] (const juce::StringArray& files)
    {
        // The false means the receiving program may copy the files but not move them away.
        juce::DragAndDropContainer::performExternalDragDropOfFiles (files, false, this);
    };

    // The focus holder reports to the same callbacks as the data, so each change setFocusedItem
    // makes to it also runs through treeChanged.
    focusedItem.addListener (this);
    data.addListener (this);
}

void ValueTreeTable::setData (juce::ValueTree newData)
{
    // Trees compare by identity here: another handle to the same tree does nothing, while an equal
    // copy is taken as new data.
    if (newData == data)
        return;

    data.removeListener (this);
    data = newData;
    data.addListener (this);

    table.deselectAllRows();
    // The first row is passed as if just added, so a table still without columns builds them from
    // it. Columns that exist are kept, and an empty tree only refreshes the rows.
    treeChanged (data.getChild (0));
}

ValueTreeTable::~ValueTreeTable()
{
    purchase.reset();
    cancelPendingUpdate();
    focusedItem.removeListener (this);
    data.removeListener (this);
    removeMouseListener (this);
    // The model is detached while this object is still whole, so the list box cannot ask it for
    // rows during destruction.
    table.setModel (nullptr);
}

//==============================================================================
void ValueTreeTable::setColumns (const juce::StringArray& names)
{
    auto& header = table.getHeader();

    if (header.getNumColumns (false) > 0)
        header.removeAllColumns();

    for (int i = 0; i < names.size(); ++i)
    {
        const auto& name = names[i];
        const auto w = textWidth (name);
        const auto minimum = (int) (w * 1.5);

        // A name not listed below gets its text width plus 8, raised to one and a half times the
        // text width. For a text 40 wide, base is 48 and minimum 60, so the column is 60 + 10 = 70
        // wide. "artist" normally gives 200 + 10 = 210. The width is passed as the minimum too, so
        // the user can widen a column but not narrow it below this.
        int base = w + 8;

        if (name.equalsIgnoreCase ("name"))           base = 85;
        else if (name.equalsIgnoreCase ("title"))     base = 100;
        else if (name.equalsIgnoreCase ("group"))     base = 40;
        else if (name.equalsIgnoreCase ("price"))     base = 50;
        else if (isOneOf (name, { "artist", "producer" }))  base = 200;
        else if (name.equalsIgnoreCase ("user"))      base = 100;

        const auto width = (base < minimum ? minimum : juce::jmin (base, 200)) + 10;
        header.addColumn (getHeaderText (name), i + 1, width, width, 250, columnFlags);
    }

    // Requests only: the header keeps each within its column's limits, so a column only grows.
    const int requested[] = { 120, 65, 70 };

    // An "artist" column with a minimum of 210 stays at 210 when 120 is requested. The header
    // ignores an id it does not have, so fewer than three columns are fine.
    for (int id = 1; id <= 3; ++id)
        header.setColumnWidth (id, requested[id - 1]);

    if (header.isStretchToFitActive())
        header.resizeAllColumnsToFit (getWidth());
}

void ValueTreeTable::setColumnsFromTree (const juce::ValueTree& row)
{
    auto& header = table.getHeader();

    // Counting down while each column is appended puts the last property leftmost; the ids still
    // follow the property index. Nothing is removed first, so callers make sure that the header is
    // empty.
    for (int k = row.getNumProperties(); --k >= 0;)
    {
        const auto name = row.getPropertyName (k).toString();
        const auto w = textWidth (name);
        const auto minimum = (int) (w * 1.5);
        const auto base = isOneOf (name, { "name", "title", "artist", "producer", "user" })
                              ? 100 : textWidth (row[row.getPropertyName (k)].toString());
        // With a name 40 wide the minimum is 60: a value 30 wide gives 38 and so 60, and a value
        // 250 wide is cut to 200.
        const auto width = base + 8 >= minimum ? juce::jmin (base + 8, 200) : minimum;

        header.addColumn (getHeaderText (name), k + 1, width, width, 250, columnFlags);
    }
}

//==============================================================================
int ValueTreeTable::getNumRows()
{
    return data.isValid() ? data.getNumChildren() : 0;
}

void ValueTreeTable::paintRowBackground (juce::Graphics& g, int rowNumber, int, int, bool rowIsSelected)
{
    auto c = findOwnOrLookColour (*this, StyleSheet::panelColourId);

    if (rowIsSelected)
        c = c.interpolatedWith (findOwnOrLookColour (*this, StyleSheet::accentColourId), 0.5f);
    else if (rowNumber % 2 == 0)
        c = c.contrasting (0.1f);

    g.fillAll (c);
}

juce::Component* ValueTreeTable::refreshComponentForCell (int rowNumber, int columnId, bool,
                                                          juce::Component* existingComponentToUpdate)
{
    const auto row = data.getChild (rowNumber);

    // The table owns the returned cells and hands them back for reuse. Only a different row object
    // causes a repaint here; changed properties of the same row are redrawn by treeChanged.
    if (auto* cell = dynamic_cast<CellComponent*> (existingComponentToUpdate))
    {
        if (cell->row != row)
        {
            cell->row = row;
            cell->repaint();
        }

        return cell;
    }

    return new CellComponent (*this, row, table.getHeader().getColumnName (columnId));
}

//==============================================================================
void ValueTreeTable::setFocusedItem (const juce::ValueTree& row, bool broadcast)
{
    focusedItem.removeAllChildren (nullptr);

    // A tree can have only one parent, so the row itself cannot be added while it belongs to data.
    // Later changes to the row do not reach this copy.
    if (row.isValid())
        focusedItem.appendChild (row.createCopy(), nullptr);

    // The same row object, not an equal one: after a new search the old row is no row any more.
    if (const auto index = data.indexOf (row); index >= 0)
        table.selectRow (index);

    if (broadcast)
        sendChangeMessage();

    table.updateContent();
    table.repaint();
}

juce::ValueTree ValueTreeTable::getFocusedItem() const
{
    // With nothing focused the caller gets the childless holder itself.
    return focusedItem.getNumChildren() > 0 ? focusedItem.getChild (0) : focusedItem;
}

void ValueTreeTable::cellClicked (int, int, const juce::MouseEvent&)
{
    // The row comes from the selection, not from the arguments. With no selection the index is -1,
    // getChild gives an invalid row, and the focus is cleared.
    setFocusedItem (data.getChild (table.getSelectedRow()), false);
}

void ValueTreeTable::cellDoubleClicked (int, int, const juce::MouseEvent&)
{
    setFocusedItem (data.getChild (table.getSelectedRow()), true);
}

//==============================================================================
void ValueTreeTable::sortOrderChanged (int newSortColumnId, bool)
{
    if (newSortColumnId == 0)
        return;

    // A second click on the same column turns the order round; a different column keeps the
    // direction last used.
    if (newSortColumnId == lastSortColumnId)
        sortForwards = ! sortForwards;

    lastSortColumnId = newSortColumnId;
    comparator = { table.getHeader().getColumnName (newSortColumnId).toLowerCase(), sortForwards };
    // Rows that compare equal may change places, as the last argument does not ask to keep their
    // order. The moves are reported to the tree's listeners, this table among them.
    data.sort (comparator, nullptr, false);

    if (data.getNumChildren() > 1)
    {
        table.updateContent();
        table.repaint();
    }
}

int ValueTreeTable::getColumnAutoSizeWidth (int columnId)
{
    const auto name = table.getHeader().getColumnName (columnId);

    if (name.contains ("artist"))
        return 100;

    if (name.contains ("title"))
        return 130;

    return 28;
}

//==============================================================================
void ValueTreeTable::loadNextPage()
{
    auto* library = sharedData != nullptr ? sharedData->getLibraryManager() : nullptr;

    // While a search runs nothing is requested, so repeated wheel events at the bottom neither
    // skip pages nor change the search under the running thread.
    if (library == nullptr || library->adaptor.isThreadRunning())
        return;

    auto& search = library->adaptor.currentSearch;

    if (search.page < search.pageCount)
    {
        // search is a reference, so the adaptor's own current search advances: page 2 of 5 becomes
        // 3, and page 5 of 5 asks for nothing.
        ++search.page;
        library->adaptor.search (search);
    }

    if (auto* viewport = table.getViewport(); viewport != nullptr && viewport->getViewedComponent() != nullptr)
    {
        const auto range = viewport->getViewedComponent()->getHeight() - viewport->getViewHeight();
        // Moving back to 95 percent takes the view off the bottom, so the next wheel event does
        // not ask again at once. With content 1000 high in a view of 400 the range is 600 and the
        // position becomes 570.
        viewport->setViewPosition (viewport->getViewPositionX(), juce::roundToInt (juce::jmax (0.0, range * 0.95)));
    }
}

bool ValueTreeTable::isAtBottom()
{
    auto* viewport = table.getViewport();

    if (viewport == nullptr || viewport->getViewedComponent() == nullptr)
        return false;

    const auto range = viewport->getViewedComponent()->getHeight() - viewport->getViewHeight();
    // Content that fits the view has a range of 0 or less and never counts as at the bottom; the
    // test also keeps the division from zero.
    return range > 0 && viewport->getViewPositionY() / (double) range >= 1.0;
}

void ValueTreeTable::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&)
{
    if (isAtBottom())
        loadNextPage();
}

void ValueTreeTable::mouseDrag (const juce::MouseEvent& e)
{
    if (isAtBottom())
    {
        loadNextPage();
        return;
    }

    if (isDragAndDropActive() || e.getDistanceFromDragStart() <= dragThreshold)
        return;

    auto* viewport = table.getViewport();

    if (viewport == nullptr)
        return;

    // Presses on the scroll bars and the header move those, they drag nothing out.
    const auto press = e.getEventRelativeTo (&table).getMouseDownPosition();
    const auto bar = viewport->getScrollBarThickness();
    const bool clearOfHorizontalBar = press.y < table.getHeight() - bar || ! viewport->isHorizontalScrollBarShown();
    const bool clearOfVerticalBar = press.x < table.getWidth() - bar || ! viewport->isVerticalScrollBarShown();
    const bool belowHeader = press.y > table.getHeaderHeight();

    if (! (clearOfHorizontalBar && clearOfVerticalBar && belowHeader))
        return;

    const auto link = getRowLink (data.getChild (table.getSelectedRow()));

    // Only local files leave as files; web links travel through getDragSourceDescription instead.
    if (! juce::URL::isProbablyAWebsiteURL (link) && juce::File::isAbsolutePath (link) && startExternalFileDrag != nullptr)
        startExternalFileDrag (juce::StringArray (link));
}

juce::var ValueTreeTable::getDragSourceDescription (const juce::SparseSet<int>& currentlySelectedRows)
{
    if (currentlySelectedRows.isEmpty())
        return {};

    const auto link = getRowLink (data.getChild (currentlySelectedRows[0]));

    if (juce::URL::isProbablyAWebsiteURL (link))
        return link;

    // An empty description makes the list box start no drag of its own, which leaves local files
    // to mouseDrag.
    return {};
}

void ValueTreeTable::itemDropped (const SourceDetails&)
{
}

//==============================================================================
void ValueTreeTable::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFF008000));
}

void ValueTreeTable::resized()
{
    table.setBounds (getLocalBounds());
    repaint();
}

void ValueTreeTable::refresh()
{
    table.updateContent();
    table.repaint();
}

//==============================================================================
bool ValueTreeTable::purchaseClip (int clipId)
{
    const auto bought = adaptor.purchaseClip (clipId);

    // Only a purchase that went through is the store's news; a refusal is no asset bought.
    if (bought)
    {
        adaptor.reportAssetPurchased (clipId);
        adaptor.getAudioInfo (clipId, false, false);
    }

    return bought;
}

bool ValueTreeTable::purchasePreset (int presetId)
{
    return adaptor.purchasePreset (presetId);
}

void ValueTreeTable::startPurchase (juce::ValueTree row, bool clip, int id, double price)
{
    if (isBuying())
        return;

    rowBeingBought = row;
    // The callback may outlive the table, so it holds a SafePointer and stops when that is null.
    // The captured row is a handle to the shared tree node, so setting "owned" marks the actual
    // row even if the rows have been sorted meanwhile.
    purchase = adaptor.startPurchase (clip ? API_Adaptor::StoreItem::clip : API_Adaptor::StoreItem::preset, id, price,
        [table = juce::Component::SafePointer<ValueTreeTable> (this), row, clip, id] (const API_Adaptor::PurchaseOutcome& outcome) mutable
        {
            if (table == nullptr)
                return;

            table->rowBeingBought = {};

            // Only a purchase that went through is the store's news; a refusal is no asset bought.
            if (clip && outcome.owned)
            {
                table->adaptor.reportAssetPurchased (id);
                table->adaptor.getAudioInfo (id, false, false);
            }

            if (outcome.owned)
                row.setProperty ("owned", true, nullptr);

            table->refresh();
        });

    refresh();
}

bool ValueTreeTable::isBuying (const juce::ValueTree& row) const
{
    if (purchase == nullptr || ! purchase->isWaiting())
        return false;

    // An invalid row asks whether any purchase is waiting, a valid one whether it is this very
    // row.
    return ! row.isValid() || row == rowBeingBought;
}

//==============================================================================
void ValueTreeTable::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&)     { treeChanged ({}); }
void ValueTreeTable::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int)          { treeChanged ({}); }
void ValueTreeTable::valueTreeChildOrderChanged (juce::ValueTree&, int, int)                  { treeChanged ({}); }
void ValueTreeTable::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree& child)           { treeChanged (child); }

void ValueTreeTable::treeChanged (const juce::ValueTree& addedChild)
{
    // Another thread never waits for the message thread here: it may be the very thread the
    // message thread is waiting for.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        // The flag is set before the update is triggered, so the handler finds it. The child is
        // not kept: several changes can merge into one update, which reads the first row then
        // present.
        if (addedChild.isValid())
            columnsPending = true;

        triggerAsyncUpdate();
        return;
    }

    if (addedChild.isValid() && table.getHeader().getNumColumns (false) == 0)
        setColumnsFromTree (addedChild);

    table.updateContent();
    table.repaint();

    if (addedChild.isValid())
        resized();
}

void ValueTreeTable::handleAsyncUpdate()
{
    // Reading and clearing in one step means a child added by another thread just afterwards sets
    // the flag again for the next update.
    const bool childAdded = columnsPending.exchange (false);

    if (childAdded && table.getHeader().getNumColumns (false) == 0 && data.getNumChildren() > 0)
        setColumnsFromTree (data.getChild (0));

    table.updateContent();
    table.repaint();

    if (childAdded)
        resized();
}
