/*
 * Shows a results tree as two scrolling columns, packs beside the selected pack's entries, and
 * turns clicks and scrolling into selections, downloads, purchases and page requests. Tiles and
 * rows hold handles to the tree's own records, so selecting and marking compare records by
 * identity. A replaced tree clears both columns; an added pack or entry is posted to the message
 * thread and ends in updateColumns or addItem. Rows keep the order of the records in the shown
 * list, which is how the mouse handlers get from a row to its record. setResults has to run before
 * tree changes can arrive.
 */
#include <algorithm>
#include <cmath>
#include "SearchCols.h"
#include "LibraryManager.h"
#include "PurchaseConfirmation.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "web/API_Adaptor.h"
#include "web/BackgroundFetch.h"
#include "web/ServiceLinks.h"

// A juce::CriticalSection can be taken again by the thread that holds it, and childAdded depends
// on that: it holds the lock while updateColumns calls setPacks, which takes it too.
juce::CriticalSection presetBrowserLock;

namespace
{
    constexpr int buyZoneWidth = 20;
    constexpr int moreButtonColour = (int) 0xFF008000;
    // The next page is asked for once the view's end comes within this distance of the content's
    // end. Content no longer than minPagingContent asks for nothing by scrolling.
    constexpr double pagingMarginPixels = 15.0;
    constexpr int minPagingContent = 30;

    /** Whether a local file is a downloaded preview: its name ends in "_p" before the extension. */
    bool isPreviewFile (const juce::File& file)
    {
        // "kick_p.wav" gives "kick_p" and counts as a preview, "kick.wav" does not. After a
        // purchase this decides whether the local file is deleted.
        return file.getFileNameWithoutExtension().endsWith ("_p");
    }
}

//==============================================================================
SearchCols::PackColumn::PackColumn() = default;
SearchCols::PackColumn::~PackColumn() = default;

// This only adds: tiles of packs that have gone stay until clear(). Of "Bass" and "bass", the
// record that comes first gets the tile and the other gets none.
void SearchCols::PackColumn::setPacks (const juce::ValueTree& packs)
{
    const juce::ScopedLock sl (presetBrowserLock);

    for (const auto& pack : packs)
    {
        const auto name = pack["name"].toString();
        const auto known = std::any_of (items.begin(), items.end(), [&name] (const PackItem* tile)
        {
            return tile->tree["name"].toString().equalsIgnoreCase (name);
        });

        if (! known)
            addAndMakeVisible (items.add (new PackItem (pack)));
    }

    // After clear() the selection is invalid, so the first packs to arrive also choose what the
    // entry column shows. An existing selection is left alone.
    if (! selectedPack.isValid() && ! items.isEmpty())
        setSelected (items.getFirst()->tree);

    resized();
    repaint();
}

// An invalid record matches no tile and so deselects them all. The layout is redone because a
// selected tile is higher, which moves the tiles below it.
void SearchCols::PackColumn::setSelected (const juce::ValueTree& packRecord)
{
    selectedPack = packRecord;

    for (auto* tile : items)
        tile->selected = tile->tree == packRecord;

    resized();
    repaint();
}

void SearchCols::PackColumn::openSelectedPack()
{
    for (auto* tile : items)
    {
        if (tile->selected)
        {
            // The tile's "Explore" asks exactly what the column needs.
            tile->openPack();
            return;
        }
    }
}

void SearchCols::PackColumn::clear()
{
    removeAllChildren();
    items.clear();
    selectedPack = {};
}

// Stacks the tiles with gaps of 2 pixels, then sets the column's own height, from which the
// viewport gets its scroll range. At a width of 200 with the first of three tiles selected, they
// start at 0, 202 and 304, and the column becomes 422 high.
void SearchCols::PackColumn::resized()
{
    const auto width = getWidth();
    int y = 0;

    for (auto* tile : items)
    {
        const auto height = tile->selected ? width : width / 2;
        tile->setBounds (0, y, width, height);
        y += height + 2;
    }

    // A changed height makes setSize call resized() again. The second pass gets the same height
    // from the same width, so it ends there.
    setSize (width, y + 16);
}

//==============================================================================
SearchCols::PresetColumn::PresetColumn()
{
    moreButton.setColour (juce::TextButton::buttonColourId, juce::Colour ((juce::uint32) moreButtonColour));
    moreButton.setVisible (false);
}

SearchCols::PresetColumn::~PresetColumn() = default;

// Keeps row i on child i of the tree: a row with another record is pointed at the new one, missing
// rows are appended and surplus rows go from the end. Going from 5 entries to 3 reuses three rows
// and deletes two.
void SearchCols::PresetColumn::setPresets (const juce::ValueTree& tree)
{
    if (! tree.isValid() || tree.getNumChildren() == 0)
    {
        removeAllChildren();
        items.clear();
    }

    presets = tree;

    for (int i = 0; i < tree.getNumChildren(); ++i)
    {
        const auto child = tree.getChild (i);

        if (i == items.size())
        {
            addAndMakeVisible (items.add (new PresetItem (child)));
        }
        else if (items[i]->tree != child)
        {
            items[i]->tree = child;
            items[i]->repaint();
        }
    }

    while (items.size() > tree.getNumChildren())
    {
        removeChildComponent (items.getLast());
        items.removeLast();
    }

    resized();
    repaint();
}

void SearchCols::PresetColumn::addItem (const juce::ValueTree& record)
{
    const auto parent = record.getParent();

    // The record may have reached the column already (a pack click rebuilt it after the
    // record was added), or belong to a pack that is no longer shown: one row per record.
    if (! parent.isValid() || parent != presets)
        return;

    if (std::any_of (items.begin(), items.end(), [&record] (const PresetItem* row) { return row->tree == record; }))
        return;

    auto* row = new PresetItem (record);
    addAndMakeVisible (row);
    // The row goes where its record stands, so indices stay parallel for the mouse handlers. An
    // index past the last row, possible while other additions still wait to be handled, appends.
    items.insert (parent.indexOf (record), row);

    resized();
    repaint();
}

void SearchCols::PresetColumn::setSelected (const juce::ValueTree& record)
{
    selected = record;

    for (auto* row : items)
        row->selected = row->tree == record;

    repaint();
}

void SearchCols::PresetColumn::clear()
{
    // This takes the button out along with the rows. It is hidden as well, so that it stays hidden
    // when resized() adds it back.
    removeAllChildren();
    moreButton.setVisible (false);
    items.clear();
    selected = {};
}

// The button sits 8 pixels below the last row's pitch. With 10 rows it starts at 248 and ends at
// 268, and the column becomes 284 high.
void SearchCols::PresetColumn::resized()
{
    const auto width = getWidth();

    for (int i = 0; i < items.size(); ++i)
        items[i]->setBounds (0, rowPitch * i, width, rowHeight);

    // addChildComponent leaves the visible flag alone, so putting the button back after
    // removeAllChildren does not make it appear.
    if (moreButton.getParentComponent() != this)
        addChildComponent (moreButton);

    moreButton.toFront (false);
    moreButton.setBounds (0, rowPitch * items.size() + 8, width, rowHeight);

    setSize (width, moreButton.getBottom() + 16);
}

//==============================================================================
SearchCols::SearchCols (InternalPlugin* processor)
    : plugin (processor),
      sharedData (MySharedData::getInstance())
{
    presetColumn.moreButton.onClick = [this] { moreClicked(); };

    addAndMakeVisible (packViewport);
    addAndMakeVisible (presetViewport);
    // The columns are members of this view, so the viewports must not delete them: hence the
    // false, here and in the destructor.
    packViewport.setViewedComponent (&packColumn, false);
    presetViewport.setViewedComponent (&presetColumn, false);

    packViewport.getVerticalScrollBar().addListener (this);
    presetViewport.getVerticalScrollBar().addListener (this);

    // Clicks on the tiles reach mouseDown and mouseDoubleClick with the tile as the event's
    // original component.
    addMouseListener (this, true);

    packViewport.setScrollBarPosition (false, true);
    packViewport.setScrollBarsShown (true, false, false, false);
    presetViewport.setScrollBarsShown (true, false, false, false);

    if (auto* library = sharedData != nullptr ? sharedData->getLibraryManager() : nullptr)
        adaptor = &library->adaptor;
}

SearchCols::~SearchCols()
{
    // A purchase still waiting is abandoned: its reply must not reach a view that is gone.
    purchase.reset();

    if (listenedTree != nullptr)
        listenedTree->removeListener (this);

    removeMouseListener (this);
    packViewport.getVerticalScrollBar().removeListener (this);
    presetViewport.getVerticalScrollBar().removeListener (this);
    packViewport.setViewedComponent (nullptr, false);
    presetViewport.setViewedComponent (nullptr, false);
}

//==============================================================================
void SearchCols::setResults (juce::ValueTree& tree)
{
    // One tree is followed at a time. The listener goes on the caller's own ValueTree object and
    // not on the copy in results, because JUCE reports a reassignment only to listeners of the
    // object that was assigned to.
    if (listenedTree != nullptr)
        listenedTree->removeListener (this);

    results = tree;
    listenedTree = &tree;
    tree.addListener (this);
}

void SearchCols::updateColumns()
{
    // setPacks has to come before the entries, as it may make the selection whose entries are then
    // shown. A pack with both lists shows its "presets".
    const auto packs = results.getChildWithName ("packs");

    if (! packs.isValid())
        return;

    packColumn.setPacks (packs);

    const auto& pack = packColumn.selectedPack;

    if (! pack.isValid())
        return;

    if (auto presets = pack.getChildWithName ("presets"); presets.isValid())
        presetColumn.setPresets (presets);
    else if (auto clips = pack.getChildWithName ("clips"); clips.isValid())
        presetColumn.setPresets (clips);
}

void SearchCols::downloadAsset (const juce::ValueTree& entryRecord)
{
    const auto url = PresetItem::getAssetUrl (entryRecord);

    if (adaptor != nullptr && ! PresetItem::isPresent (getLocalFileForUrl (url)))
        adaptor->downloadIfMissing (url);
}

juce::PopupMenu SearchCols::createRecordMenu (const juce::ValueTree& record)
{
    juce::PopupMenu menu;
    // One counter serves the submenus and the menu itself: a child with two properties takes 1 and
    // 2, and the record's own start at 3. JUCE keeps 0 for a dismissed menu, so the first id is 1.
    int itemId = 0;

    const auto addProperties = [&itemId] (juce::PopupMenu& target, const juce::ValueTree& tree)
    {
        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto name = tree.getPropertyName (i);
            target.addItem (++itemId, name.toString() + " : " + tree[name].toString());
        }
    };

    for (const auto& child : record)
    {
        juce::PopupMenu sub;
        addProperties (sub, child);
        menu.addSubMenu (child.getType().toString(), sub);
    }

    addProperties (menu, record);
    return menu;
}

void SearchCols::showRecordInspector (juce::ValueTree record)
{
    // Only a display: whatever is picked, nothing happens.
    createRecordMenu (record).showMenuAsync (juce::PopupMenu::Options());
}

//==============================================================================
bool SearchCols::shouldShowMore()
{
    if (adaptor == nullptr)
        return false;

    const auto& search = adaptor->currentSearch;
    const int packId = packColumn.selectedPack.getProperty ("id", -1);
    const auto morePages = search.page != search.pageCount;

    // Another pack than the listed one: "more" asks for its first page.
    if (packId != search.packId && packId != -1)
        return true;

    // A short list cannot be scrolled to its end, which is what asks for the next page.
    if (! presetViewport.getVerticalScrollBar().isVisible() && packId == search.packId && morePages)
        return true;

    return search.searchText.isNotEmpty() && morePages;
}

void SearchCols::moreClicked()
{
    if (adaptor == nullptr)
        return;

    const auto& search = adaptor->currentSearch;
    const int packId = packColumn.selectedPack.getProperty ("id", -1);

    // Without a pack id, a text search goes on to its next page. A pack other than the listed one,
    // or any selected pack during a text search, is opened instead. With pack 7 selected and pack
    // 3 listed, the click opens pack 7; with 7 listed and no text, it asks for the next page of 7.
    if (packId == -1 && search.searchText.isNotEmpty())
        adaptor->nextPage();
    else if (search.packId != packId || search.searchText.isNotEmpty())
        packColumn.openSelectedPack();
    else
        adaptor->nextPage();
}

//==============================================================================
void SearchCols::mouseDown (const juce::MouseEvent& e)
{
    if (plugin == nullptr)
        return;

    // Clicks of nested components arrive here too, so the target is told by the type of the
    // component hit and by its membership in a column.
    auto* clicked = e.originalComponent;
    const auto isRightClick = e.mods.isRightButtonDown() && sharedData != nullptr && sharedData->isAdminUser();

    if (auto* tile = dynamic_cast<PackItem*> (clicked); tile != nullptr && packColumn.items.contains (tile))
    {
        const auto pack = tile->tree;
        packColumn.setSelected (pack);

        if (auto presets = pack.getChildWithName ("presets"); presets.isValid())
            presetColumn.setPresets (presets);
        else if (auto clips = pack.getChildWithName ("clips"); clips.isValid())
            presetColumn.setPresets (clips);

        // The rows now show another pack, so the old row selection and scroll position mean
        // nothing. The button comes last, because shouldShowMore looks at the newly selected pack
        // and the scroll bar.
        presetColumn.setSelected ({});
        presetViewport.getVerticalScrollBar().scrollToTop();
        presetColumn.moreButton.setVisible (shouldShowMore());

        if (isRightClick)
            showRecordInspector (pack);

        return;
    }

    auto* row = dynamic_cast<PresetItem*> (clicked);
    const auto index = presetColumn.items.indexOf (row);

    if (row == nullptr || index < 0)
        return;

    // Row and child share their index. The entry's parent is the "presets" or "clips" list and
    // that list's parent is the pack, hence the two steps up.
    const auto record = presetColumn.presets.getChild (index);
    presetColumn.setSelected (record);
    packColumn.setSelected (record.getParent().getParent());

    if (isRightClick)
        showRecordInspector (record);

    // In a row 200 pixels wide, an x of 180 ends here with the selection, while 181 goes on to the
    // download or purchase.
    if (e.getEventRelativeTo (row).x <= row->getWidth() - buyZoneWidth)
        return;

    // The first click on the state icon fetches the preview (or an owned entry's file); only
    // once that is on disk does the icon sell, and then only after the user confirms.
    const auto url = PresetItem::getAssetUrl (record);

    if (! PresetItem::isPresent (getLocalFileForUrl (url)))
    {
        downloadAsset (record);
        return;
    }

    const auto isClip = record.hasProperty ("title");
    const int id = record.getProperty ("id", 0);
    const auto name = record[isClip ? "title" : "name"].toString();
    const auto price = PurchaseConfirmation::getPrice (record);

    // Sold only for a price the record gives, never twice, and one purchase at a time.
    if (! price.has_value() || PurchaseConfirmation::isOwned (record) || isBuying())
        return;

    // The user's answer comes later, so the values it needs are captured now, and the adaptor and
    // a running purchase are tested again then.
    PurchaseConfirmation::ask (*this, name, *price, [this, record = record, isClip, id, price = *price]() mutable
    {
        if (adaptor == nullptr || isBuying())
            return;

        purchase = adaptor->startPurchase (isClip ? API_Adaptor::StoreItem::clip : API_Adaptor::StoreItem::preset, id, price,
            [view = SafePointer<SearchCols> (this), record] (const API_Adaptor::PurchaseOutcome& outcome) mutable
            {
                if (view == nullptr)
                    return;

                view->showBuying ({});

                if (! outcome.owned)
                    return;

                // The full file replaces the preview; the preview itself is worth nothing now.
                const auto local = getLocalFileForUrl (PresetItem::getAssetUrl (record));

                if (isPreviewFile (local))
                    local.deleteFile();

                // Set last, so that the file looked up above is the one the record pointed to
                // before it was marked as owned.
                record.setProperty ("owned", true, nullptr);
            });

        // The row is marked only if the request is waiting by now; otherwise the invalid record
        // clears the marks.
        showBuying (isBuying() ? record : juce::ValueTree());
    });
}

// A finished purchase stays in the member until the next one replaces it, so a non-null pointer
// alone does not mean that one is running.
bool SearchCols::isBuying() const
{
    return purchase != nullptr && purchase->isWaiting();
}

void SearchCols::showBuying (const juce::ValueTree& record)
{
    recordBeingBought = record;

    for (auto* item : presetColumn.items)
    {
        const auto buying = record.isValid() && item->tree == record;

        if (item->buying != buying)
        {
            item->buying = buying;
            item->repaint();
        }
    }
}

void SearchCols::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (plugin == nullptr || adaptor == nullptr)
        return;

    auto* row = dynamic_cast<PresetItem*> (e.originalComponent);
    const auto index = presetColumn.items.indexOf (row);

    if (row == nullptr || index < 0)
        return;

    openEntry (presetColumn.presets.getChild (index));
}

void SearchCols::openEntry (const juce::ValueTree& record)
{
    if (plugin == nullptr || adaptor == nullptr || ! record.isValid())
        return;

    if (adaptor->currentSearch.kind == 2 && record.hasProperty ("name"))
    {
        plugin->loadPreset (record["name"].toString());
        return;
    }

    juce::File file;

    // The asset address goes before the record's own path, and a path that is not absolute is
    // ignored, which leaves the file empty.
    if (const auto url = PresetItem::getAssetUrl (record); ! url.isEmpty())
        file = getLocalFileForUrl (url);
    else if (const auto path = record["path"].toString(); juce::File::isAbsolutePath (path))
        file = juce::File (path);

    if (! PresetItem::isPresent (file))
        downloadAsset (record);
    else
        plugin->loadLibraryFile (file.getFullPathName());
}

// Each half gives up its scroll bar's thickness and 4 pixels: at a width of 400 with bars 8 thick,
// both columns become 188 wide. The height passed here is provisional, as the columns' own
// resized() sets it from their content.
void SearchCols::resized()
{
    const auto half = getWidth() / 2;
    const auto packThickness = packViewport.getScrollBarThickness();
    const auto presetThickness = presetViewport.getScrollBarThickness();

    packColumn.setBounds (packThickness + 4, 0, half - 4 - packThickness, getHeight());
    presetColumn.setBounds (4, 0, half - 4 - presetThickness, getHeight());

    packViewport.setBoundsRelative (0.0f, 0.0f, 0.5f, 1.0f);
    presetViewport.setBoundsRelative (0.5f, 0.0f, 0.5f, 1.0f);
}

//==============================================================================
void SearchCols::scrollBarMoved (juce::ScrollBar* bar, double)
{
    if (bar != &presetViewport.getVerticalScrollBar() || ! bar->isVisible() || adaptor == nullptr)
        return;

    const auto totalEnd = (int) bar->getMaximumRangeLimit();

    // With content ending at 500, a view ending at 484 asks for nothing and one ending at 485
    // does. A request already running stops it too, so staying at the bottom does not pile up
    // requests.
    if (bar->getCurrentRange().getEnd() + pagingMarginPixels < totalEnd
         || totalEnd <= minPagingContent
         || adaptor->isThreadRunning())
        return;

    if (packColumn.selectedPack.isValid())
        adaptor->currentSearch.packId = packColumn.selectedPack["id"];

    adaptor->nextPage();
}

//==============================================================================
void SearchCols::valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier&)
{
    const auto reload = [] (SearchCols& view, const juce::ValueTree& tree)
    {
        for (auto* tile : view.packColumn.items)
            if (tile->tree == tree)
                tile->loadImage();
    };

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        reload (*this, changed);
        return;
    }

    // The local search fills the tree on its own thread; tiles are the message thread's.
    juce::MessageManager::callAsync ([view = SafePointer<SearchCols> (this), tree = changed, reload]
    {
        if (view != nullptr)
            reload (*view, tree);
    });
}

// The captured handles keep both records alive until the message runs. The tree may have changed
// again by then, which is why addItem looks up the record's parent and index anew.
void SearchCols::valueTreeChildAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    // Every change of the columns is posted, also from the message thread: the thread that adds
    // to the tree may be the local search's, and it keeps adding while this waits.
    juce::MessageManager::callAsync ([view = SafePointer<SearchCols> (this), parent, child]() mutable
    {
        if (view != nullptr)
            view->childAdded (parent, child);
    });
}

void SearchCols::childAdded (juce::ValueTree& parent, juce::ValueTree& child)
{
    // The search may still be filling this tree on its thread.
    const juce::ScopedLock sl (presetBrowserLock);

    // Packs added in quick succession post a message each. The first one handled may make tiles
    // for several of them, and the later ones then find their names known.
    if (parent == results.getChildWithName ("packs"))
    {
        updateColumns();
        return;
    }

    // The parent is the list the entry was added to, and its parent is the pack. Entries of other
    // packs need no row now, as a click on their pack builds the rows.
    if (packColumn.selectedPack.isValid() && parent.getParent() == packColumn.selectedPack)
    {
        presetColumn.addItem (child);
        return;
    }

    // Here the child sits directly under a pack, names it, and carries another id than it does; a
    // missing id counts as -1 on both sides. It takes the id the library stores under that name,
    // if any.
    if (parent.hasType ("pack") && child.hasProperty ("pack") && plugin != nullptr
         && parent["name"].toString().equalsIgnoreCase (child["pack"].toString())
         && (int) child.getProperty ("pack_id", -1) != (int) parent.getProperty ("id", -1))
    {
        if (auto* library = sharedData != nullptr ? sharedData->getLibraryManager() : nullptr)
        {
            const auto pack = library->getPackByName (plugin->getName(), child["pack"].toString());

            if (pack.hasProperty ("id"))
                child.setProperty ("pack_id", pack["id"], nullptr);
        }
    }
}

void SearchCols::valueTreeRedirected (juce::ValueTree& redirected)
{
    // Both columns are emptied first, as their tiles and rows hold records of the old tree. They
    // stay empty until childAdded or updateColumns fills them from the new one.
    const auto clearFor = [] (SearchCols& view, const juce::ValueTree& tree)
    {
        view.packColumn.clear();
        view.presetColumn.clear();
        view.results = tree.getRoot();
        view.repaint();
    };

    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        clearFor (*this, redirected);
        return;
    }

    juce::MessageManager::callAsync ([view = SafePointer<SearchCols> (this), tree = redirected, clearFor]
    {
        if (view != nullptr)
            clearFor (*view, tree);
    });
}
