/*
 * Runs each search twice, over a snapshot of the local library on its own thread and as a request
 * to the store, and merges both answers into one results tree. The tree is shown as a flat table
 * in a wide panel and as pack and entry columns otherwise. A search first replaces the tree, then
 * starts the two halves, which report back on the message thread through takeLocalResults and
 * handleReplies. The adaptor's currentSearch is the shared state that says what is being searched;
 * answers that belong to an older search number or text are dropped before they reach the tree.
 */
#include <algorithm>
#include <functional>
#include <set>
#include "SearchLayout.h"
#include "LibraryManager.h"
#include "core/GlobalConstants.h"
#include "framework/InternalPlugin.h"
#include "framework/MySharedData.h"
#include "ui/StyleSheet.h"

namespace
{
    // Kinds 2 and 3 are preset searches, 0 and 1 clip searches, as isPresetSearchKind and
    // queryLibrary read them. These two are the ones the constructor sets.
    constexpr int presetKind = 2, clipKind = 0;
    constexpr int expiryCount = 10;
    constexpr int offlineTimerMs = 100;

    const juce::Identifier nameProperty { "name" }, idProperty { "id" }, titleProperty { "title" },
                           ownedProperty { "owned" }, balanceProperty { "balance" }, packProperty { "pack" };

    bool isPresetSearchKind (int kind) noexcept     { return kind == 2 || kind == 3; }

    /** A field the request of a reply sent, or fallback when it sent none. */
    juce::String requestFieldOf (const API_Response& reply, const juce::String& field, const juce::String& fallback = {})
    {
        const auto index = reply.url.getParameterNames().indexOf (field);
        return index >= 0 ? reply.url.getParameterValues()[index] : fallback;
    }

    /** The record's id of a purchase reply: the reply's own field, else the request's. */
    int purchasedIdOf (const API_Response& reply, const juce::String& field)
    {
        // A request sent with preset_id=42 gives 42 when the reply has no such field. With
        // neither, -1 comes out, which handleReply ignores because it marks only ids from 1 up.
        if (reply.response.hasProperty (field))
            return (int) reply.response[field];

        return requestFieldOf (reply, field, "-1").getIntValue();
    }

    /** A copy of a pack's reply (the cached tree is every listener's) whose items without a
        pack name the reply's pack: the store lists a pack's content without repeating the pack
        on every item, and such items would otherwise be filed under "User". */
    juce::ValueTree copyWithItemsInPack (const juce::ValueTree& packReply, const juce::String& packName)
    {
        auto copy = packReply.createCopy();

        if (packName.isEmpty())
            return copy;

        // A missing list is an invalid tree without children, so its loop does nothing. Items that
        // already name a pack keep that name.
        for (const auto* kind : { "presets", "clips" })
            for (auto item : copy.getChildWithName (kind))
                if (item[packProperty].toString().isEmpty())
                    item.setProperty (packProperty, packName, nullptr);

        return copy;
    }
}

//==============================================================================
SearchLayout::SearchThread::SearchThread (SearchLayout& owner)
    : juce::Thread ("Preset Search"), panel (owner)
{
}

SearchLayout::SearchThread::~SearchThread()
{
    stop();
}

void SearchLayout::SearchThread::stop()
{
    // The filing asks for this often, so the wait is short; a thread is never killed.
    signalThreadShouldExit();
    // The exit flag stays set after this, so a later startSearch launches no thread.
    waitForThreadToExit (-1);
}

void SearchLayout::SearchThread::startSearch (juce::ValueTree snapshot, const juce::String& text,
                                              const juce::File& downloadsFolder)
{
    // At most one job waits: a newer search replaces the one in the slot, and raising newestSearch
    // tells the running one to give up. If 2 and 3 are asked for while 1 runs, 2 may never run at
    // all.
    auto job = std::make_unique<Job>();
    job->snapshot = std::move (snapshot);
    job->text = text;
    job->downloadsFolder = downloadsFolder;
    job->number = ++newestSearch;

    if (! panelPointer)
        panelPointer = &panel;

    bool startRun = false;

    {
        // The slot and the active flag change under one lock. run() clears the flag only when it
        // finds the slot empty under that same lock, so a new job is either picked up by the
        // current run or sees the flag down and starts another. Without this, a job left just as a
        // run ends could wait forever.
        const juce::ScopedLock sl (jobLock);
        pendingJob = std::move (job);
        startRun = ! active;
        active = true;
    }

    if (startRun)
    {
        // A run that found no job has already let go of everything and is only returning.
        waitForThreadToExit (-1);

        if (! threadShouldExit())
            startThread();
    }
}

void SearchLayout::SearchThread::run()
{
    for (;;)
    {
        std::unique_ptr<Job> job;

        {
            const juce::ScopedLock sl (jobLock);

            if (pendingJob == nullptr || threadShouldExit())
            {
                active = false;
                return;
            }

            job = std::move (pendingJob);
        }

        const auto number = job->number;
        auto filing = LocalSearch::fileEntries (job->snapshot, job->text, job->downloadsFolder, [this, number]
        {
            return threadShouldExit() || newestSearch.load() != number;
        });

        job.reset();

        // A filing that was cut short or overtaken is dropped, and the loop goes back for the
        // newer job instead of ending the thread.
        if (! filing.complete || newestSearch.load() != number)
            continue;

        // The number travels along because a newer search can start while this message is queued;
        // takeLocalResults compares it once more.
        juce::MessageManager::callAsync ([target = panelPointer, number, filing]
        {
            if (target != nullptr)
                target->takeLocalResults (number, filing);
        });
    }
}

//==============================================================================
SearchLayout::SearchLayout (InternalPlugin* processor)
    : sharedData (MySharedData::getInstance()),
      table (juce::ValueTree (LocalSearch::presetsType)),
      columns (processor)
{
    setName ("search layout");

    plugin = processor;

    if (auto* library = sharedData != nullptr ? sharedData->getLibraryManager() : nullptr)
        adaptor = &library->adaptor;

    addAndMakeVisible (columns);
    // The columns listen to this member object itself, so the assignment in resetResults reaches
    // them as a redirect. Attached after resetResults, they would miss the first one.
    columns.setResults (results);

    if (adaptor != nullptr && plugin != nullptr)
        adaptor->currentSearch.productName = plugin->getName();

    addAndMakeVisible (searchBox);
    searchBox.setEditable (true, false, false);
    searchBox.addListener (this);

    addAndMakeVisible (table);
    table.setColumns ({ "name", "user_name" });

    setAlwaysOnTop (true);
    setFocusContainerType (FocusContainerType::focusContainer);
    toFront (true);

    addChildComponent (kindButton);
    kindButton.setButtonText ("Presets");
    kindButton.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    kindButton.setTooltip ("Search Audio or Presets");
    kindButton.setToggleState (false, juce::dontSendNotification);
    kindButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xFF00008B));
    kindButton.setColour (StyleSheet::buttonColourId, juce::Colour (0x330000FF));
    kindButton.addListener (this);

    if (adaptor != nullptr)
    {
        // What the shared client holds already answered another panel's requests, or a search
        // this panel has not made: none of it is this panel's to merge, mark or hand on.
        for (const auto& reply : API_ResponseList (adaptor->responses))
            handledReplies[reply.url.toString (true)] = reply.time;

        adaptor->addChangeListener (this);
    }

    table.addChangeListener (this);

    focused = table.focusedItem;
    focused.addListener (this);

    kindSwitchEnabled = plugin != nullptr && plugin->audioClipBrowsing;
    updateKindButton();

    // The kind has to be settled before the searches below, since the local one and the request
    // both read it. The clip product then overrides it and always gets the kind button.
    if (adaptor != nullptr)
        adaptor->currentSearch.kind = presetKind;

    if (plugin != nullptr && plugin->getName() == clipProductName)
    {
        kindSwitchEnabled = true;

        if (adaptor != nullptr)
            adaptor->currentSearch.kind = clipKind;
    }

    resetResults();
    runLocalSearch();

    if (adaptor != nullptr)
        adaptor->search (adaptor->currentSearch);

    updateKindButton();
    updateKindButton();
}

SearchLayout::~SearchLayout()
{
    // Before anything else goes: the thread posts its results to this panel.
    searchThread.stop();
    stopTimer();

    if (adaptor != nullptr)
        adaptor->removeChangeListener (this);

    table.removeChangeListener (this);
    focused.removeListener (this);
    searchBox.removeListener (this);
    kindButton.removeListener (this);
}

//==============================================================================
void SearchLayout::startSearch()
{
    // The tree is replaced first, so that neither answer is merged into the entries of the
    // previous search. The local answer is posted and therefore cannot arrive before this method
    // returns.
    resetResults();
    runLocalSearch();

    if (adaptor != nullptr)
        adaptor->search (adaptor->currentSearch);

    updateKindButton();
}

void SearchLayout::resetResults()
{
    // A new tree is assigned instead of emptying the old one: the assignment makes the columns
    // clear themselves in one step, and additions still queued for the old tree no longer match
    // the shown one.
    results = juce::ValueTree (LocalSearch::resultsType);
    followResultsInTable();
}

void SearchLayout::updateKindButton()
{
    const auto kind = adaptor != nullptr ? adaptor->currentSearch.kind : presetKind;

    if (isPresetSearchKind (kind))
    {
        kindButton.setButtonText ("Presets");
        kindButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xFFFF4500));
    }
    else
    {
        kindButton.setButtonText ("Audio");
        kindButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xFF008080));
    }

    kindButton.setVisible (kindSwitchEnabled);
    // Laying out again also decides which of the table and the columns is visible, so calling this
    // method can change both.
    resized();
}

void SearchLayout::runLocalSearch()
{
    if (plugin == nullptr)
        return;

    // Remembered for the answer: currentSearch may have changed kind by then, and takeLocalResults
    // must prune the list that this search went through.
    searchKind = adaptor != nullptr ? adaptor->currentSearch.kind : presetKind;
    const auto text = adaptor != nullptr ? adaptor->currentSearch.searchText : juce::String();

    juce::ValueTree snapshot;

    if (searchKind == clipKind)
    {
        if (auto* library = sharedData != nullptr ? sharedData->getLibraryManager() : nullptr)
        {
            // The deep copy is made under the library's lock, and the search thread then works on
            // the copy alone, never on the live samples.
            const juce::ScopedLock sl (library->lock);
            snapshot = library->samples.createCopy();
        }
    }
    else
    {
        snapshot = plugin->getPresetList().createCopy();
    }

    searchThread.startSearch (snapshot, text, AppFolders::get().downloadsFolder);
}

void SearchLayout::takeLocalResults (int searchNumber, LocalSearch::Filing filing)
{
    if (searchNumber != searchThread.getNewestSearch() || plugin == nullptr)
        return;

    juce::Array<juce::ValueTree> newPacks;
    // This is a second handle to the same tree, not a copy. It differs from results afterwards
    // only if the merge put another tree there, not if it added to this one.
    const auto before = results;

    {
        const juce::ScopedLock sl (presetBrowserLock);
        newPacks = LocalSearch::mergeFiling (results, filing.results);
    }

    // Empty results become the filing itself: the column browser was told of a new tree, not
    // of its packs.
    if (results != before)
        columns.updateColumns();

    for (auto& pack : newPacks)
        queryLibrary (pack);

    // The search thread only reports which files are gone. The entries are removed from the live
    // list here, on the message thread, and under the library's lock for samples.
    if (! filing.missingPaths.isEmpty())
    {
        if (searchKind == clipKind)
        {
            if (auto* library = sharedData != nullptr ? sharedData->getLibraryManager() : nullptr)
            {
                const juce::ScopedLock sl (library->lock);
                LocalSearch::pruneMissing (library->samples, filing.missingPaths);
            }
        }
        else
        {
            LocalSearch::pruneMissing (plugin->getPresetList(), filing.missingPaths);
        }
    }

    followResultsInTable();
}

// Fills a pack from the library's stored record, by id first and by name only when the id is -1 or
// unknown there. A record found by id is used only if its name agrees: for a pack "Bass" with id
// 7, a stored 7 called "Drums" changes nothing, and the name is not tried either.
// copyPropertiesFrom also removes properties the source lacks, so an empty record is kept out
// because it would wipe the pack's name.
void SearchLayout::queryLibrary (juce::ValueTree pack)
{
    auto* library = sharedData != nullptr ? sharedData->getLibraryManager() : nullptr;

    if (library == nullptr || plugin == nullptr)
        return;

    const auto id = (int) pack.getProperty (idProperty, -1);
    const auto name = pack.getProperty (nameProperty, LocalSearch::userPackName).toString();
    const auto kind = adaptor != nullptr ? adaptor->currentSearch.kind : presetKind;
    const juce::String libraryName = (kind == 0 || kind == 1) ? juce::String (clipProductName) : plugin->getName();

    juce::ValueTree stored;

    if (id != -1)
    {
        stored = library->getPackById (libraryName, id);

        if (stored.isValid())
        {
            if (stored.getNumProperties() > 0 && stored[nameProperty].toString() == name
                 && (int) stored.getProperty (idProperty, -1) == id)
                pack.copyPropertiesFrom (stored, nullptr);

            return;
        }
    }

    stored = library->getPackByName (libraryName, name);

    if (stored.isValid() && stored.getNumProperties() > 0)
        pack.copyPropertiesFrom (stored, nullptr);
}

void SearchLayout::followResultsInTable()
{
    // The table lists every entry of the search, which "All" holds.
    const auto all = LocalSearch::findPack (results.getChildWithName (LocalSearch::packsType), LocalSearch::allPackName);
    const auto entries = all.getChildWithName (LocalSearch::presetsType);

    // Without an "All" pack the table gets a fresh empty list, but only if it still shows rows or
    // a list attached to a results tree. A table that is already blank is left alone.
    if (entries.isValid())
        table.setData (entries);
    else if (table.data.getParent().isValid() || table.data.getNumChildren() > 0)
        table.setData (juce::ValueTree (LocalSearch::presetsType));
}

//==============================================================================
void SearchLayout::labelTextChanged (juce::Label* label)
{
    if (label != &searchBox || adaptor == nullptr)
        return;

    auto& search = adaptor->currentSearch;
    const auto text = searchBox.getText();

    // The word "search" in the field counts as no text. Typed after "bass", it clears the text and
    // searches again; when the text is empty already, nothing runs.
    if (text.equalsIgnoreCase ("search"))
    {
        if (search.searchText.isEmpty())
            return;

        search.searchText.clear();
    }
    else
    {
        // Page, pack and filter belong to the previous text. The reference leads to the adaptor's
        // own state, so runLocalSearch below reads the new values too.
        search.searchText = text;
        search.page = 1;
        search.packId = -1;
        search.extraFilter.clear();
    }

    resetResults();
    runLocalSearch();
    adaptor->search (search);
    updateKindButton();
}

void SearchLayout::buttonClicked (juce::Button* button)
{
    if (button == &kindButton)
        startSearch();
}

void SearchLayout::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // Writing "owned" to the item below calls this method again, as the item belongs to the tree
    // listened to. That nested call is not about the balance and leaves at the test for
    // ownedProperty, so it goes no deeper.
    auto item = focused.getChild (0);

    if (property == balanceProperty)
    {
        if (item.isValid())
            item.setProperty (ownedProperty, true, nullptr);

        const auto row = table.table.getSelectedRow (0);

        // The selection may have moved on, so the row takes the item's properties only when both
        // carry the same id.
        if (row != -1 && item.isValid())
            if (auto rowRecord = table.data.getChild (row); rowRecord.isValid() && rowRecord[idProperty] == item[idProperty])
                rowRecord.copyPropertiesFrom (item, nullptr);

        table.table.updateContent();
        table.table.repaint();

        juce::MessageManager::callAsync ([panel = SafePointer<SearchLayout> (this)]
        {
            if (panel != nullptr)
                panel->updateKindButton();
        });
    }

    // A record without an id is nobody's store preset: only a real id on both sides matches.
    if (plugin == nullptr || ! item.isValid() || property == ownedProperty)
        return;

    const auto id = (int) item.getProperty (idProperty, 0);

    if (id > 0 && id == (int) plugin->getMeta().getProperty (idProperty, 0))
        plugin->setPresetInfo (item);
}

//==============================================================================
void SearchLayout::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &table)
        openFocusedRow();
    else if (adaptor != nullptr && source == adaptor)
        handleReplies();

    if (adaptor != nullptr && adaptor->currentSearch.searchText.isEmpty())
        updateKindButton();
}

void SearchLayout::openFocusedRow()
{
    if (plugin == nullptr)
        return;

    const auto item = table.getFocusedItem();

    if (item == table.focusedItem)
        return;

    const auto kind = adaptor != nullptr ? adaptor->currentSearch.kind : presetKind;

    // Presets are loaded by name and one without a name does nothing. Other kinds go through the
    // columns' openEntry, so a table row and a double click there behave alike.
    if (isPresetSearchKind (kind))
    {
        if (const auto name = item[nameProperty].toString(); name.isNotEmpty())
            plugin->loadPreset (name);

        return;
    }

    columns.openEntry (item);
}

void SearchLayout::handleReplies()
{
    if (adaptor->responses.size() >= expiryCount)
        adaptor->removeExpiredResponses();

    // The loop runs over its own list, because handling a reply can call the adaptor again, as
    // markOwned does.
    const API_ResponseList replies (adaptor->responses);

    // Change messages that arrive together come as one, and the cache keeps each reply for a
    // while: every reply is handled once, in the order it came.
    std::map<juce::String, juce::uint32> stillCached;

    for (const auto& reply : replies)
    {
        // The key includes the request's parameters, and the time tells a repeated request from a
        // cached reply. A reply handled with time 100 is skipped when seen again, but the same
        // address with time 250 is handled anew.
        const auto key = reply.url.toString (true);
        const auto known = handledReplies.find (key);

        if (known == handledReplies.end() || known->second != reply.time)
            if (plugin != nullptr)
                handleReply (reply);

        stillCached[key] = reply.time;
    }

    // Only what the cache still holds is remembered, so the map cannot outgrow it.
    handledReplies = std::move (stillCached);
}

bool SearchLayout::handleReply (const API_Response& reply)
{
    // The address is compared without its parameters. Returning true means the reply was
    // recognised, even when it was too old to use; false leaves the page numbers and results
    // untouched.
    const auto address = reply.url.toString (false);
    const auto base = API_Adaptor::getServiceBaseUrl();
    const auto is = [&address, &base] (const char* path) { return address == base + path; };

    const auto keepFieldInStep = [this]
    {
        // The field follows the search text when that was set elsewhere. It is changed without a
        // notification, since labelTextChanged would otherwise start another search. A field that
        // already looks empty is not overwritten with an empty text.
        const auto& text = adaptor->currentSearch.searchText;
        const auto shown = searchBox.getText();

        if (text != shown && ! (text.isEmpty() && SearchBox::looksEmpty (shown)))
            searchBox.setText (text, juce::dontSendNotification);
    };

    const auto applyPackReply = [this] (juce::ValueTree packReply, const juce::String& libraryName)
    {
        // The library stores the pack whether or not it is shown. Only a pack already in the
        // results takes the reply's properties; none is added here, as buildResultsFromResponse
        // does that for packs that have items.
        const auto name = packReply[nameProperty].toString();
        const auto packs = results.getOrCreateChildWithName (LocalSearch::packsType, nullptr);
        auto pack = LocalSearch::findPack (packs, name);

        if (auto* library = sharedData != nullptr ? sharedData->getLibraryManager() : nullptr)
            library->storePack (libraryName, packReply);

        if (pack.isValid() && pack != packReply)
            pack.copyPropertiesFrom (packReply, nullptr);
    };

    // A search's reply that comes after the user has typed another text answers a search the
    // results no longer show: neither its items nor its pages are the current search's.
    const auto answersTheCurrentText = [this, &reply]
    {
        return requestFieldOf (reply, "search") == adaptor->currentSearch.searchText;
    };

    juce::ValueTree result;

    if (is ("audioclip/search_audio/"))
    {
        keepFieldInStep();

        if (! answersTheCurrentText())
            return true;

        result = reply.response;
    }
    else if (is ("pack/search/"))
    {
        if (! answersTheCurrentText())
            return true;

        result = reply.response;
    }
    else if (is ("presets/get_presets/"))
    {
        keepFieldInStep();

        if (! answersTheCurrentText())
            return true;

        result = reply.response;
    }
    else if (is ("presets/search_packs/"))
    {
        // The result stays invalid here, so nothing is merged, but the reply's page numbers are
        // still taken over below.
        if (! answersTheCurrentText())
            return true;
    }
    else if (is ("presets/get_pack/"))
    {
        result = copyWithItemsInPack (reply.response, reply.response[nameProperty].toString());

        if (result.hasProperty (nameProperty))
            applyPackReply (result, plugin->getName());
    }
    else if (is ("pack/get_pack_info/"))
    {
        result = copyWithItemsInPack (reply.response, reply.response["pack_name"].toString());

        if (result.hasProperty ("pack_name"))
        {
            // This reply calls the name "pack_name", while findPack and the tiles go by "name", so
            // it is copied before the pack is looked up.
            result.setProperty (nameProperty, result["pack_name"], nullptr);
            applyPackReply (result, clipProductName);
        }
    }
    else if (is ("presets/purchase/") || is ("clips/purchase"))
    {
        // Only a purchase that went through (or found the item owned) marks anything.
        const bool clip = is ("clips/purchase");

        // The mark goes on records already in the results. The result itself stays invalid, so a
        // purchase reply adds no entries.
        if (API_Adaptor::isPurchaseOwned (reply))
            if (const auto id = purchasedIdOf (reply, clip ? "clip_id" : "preset_id"); id >= 1)
                markOwned (results, id, clip);
    }
    else if (address.startsWith ("file"))
    {
        plugin->apiFileDownloaded (reply);
    }
    else
    {
        return false;
    }

    // Replies to an older text have returned by now, so their numbers never get here. Missing
    // fields read as page 1 of 1, which shouldShowMore takes as nothing more to fetch.
    if (const auto pagination = reply.response.getChildWithName ("pagination"); pagination.isValid())
    {
        adaptor->currentSearch.page = (int) pagination.getProperty ("page", 1);
        adaptor->currentSearch.pageCount = (int) pagination.getProperty ("pages", 1);
    }

    // Decided before the panel is laid out again: the narrow layout shows the column browser
    // whatever its host did to it, and a reply that came while it was hidden is not merged.
    const bool merging = columns.isVisible() || table.isVisible();

    updateKindButton();

    // The copy keeps the merge away from the cached reply, which other listeners also read. An
    // invalid result gives an invalid copy, and the merge returns at once.
    if (merging)
        buildResultsFromResponse (result.createCopy());

    return true;
}

void SearchLayout::buildResultsFromResponse (juce::ValueTree reply)
{
    if (! reply.isValid() || reply.getNumChildren() == 0)
        return;

    auto items = reply.getChildWithName (LocalSearch::presetsType);

    if (! items.isValid())
        items = reply.getChildWithName ("clips");

    if (! items.isValid())
        return;

    juce::Array<juce::ValueTree> newPacks;

    {
        const juce::ScopedLock sl (presetBrowserLock);

        // The "All" pack is made first, as it lives in the "packs" list that is fetched two lines
        // further down and might not exist before.
        auto all = LocalSearch::getOrCreateAllPack (results);
        auto allEntries = all.getOrCreateChildWithName (LocalSearch::presetsType, nullptr);
        auto packs = results.getChildWithName (LocalSearch::packsType);

        std::set<juce::String> inAll;

        for (const auto& entry : allEntries)
            inAll.insert (LocalSearch::getEntryKey (entry));

        for (const auto& item : items)
        {
            auto packName = item[packProperty].toString();

            if (packName.isEmpty())
                packName = LocalSearch::userPackName;

            auto pack = LocalSearch::findPack (packs, packName);

            if (! pack.isValid())
            {
                // The name is set before the pack is attached, so listeners see it complete. The
                // library's properties follow after the lock is released.
                pack = juce::ValueTree (LocalSearch::packType);
                pack.setProperty (nameProperty, packName, nullptr);
                packs.appendChild (pack, nullptr);
                newPacks.add (pack);
            }

            // Store clips are filed under "presets" as well, so a pack built here has a single
            // list whatever the kind.
            auto packEntries = pack.getOrCreateChildWithName (LocalSearch::presetsType, nullptr);
            const auto key = LocalSearch::getEntryKey (item);

            // insert() reports true only for a new key, so an entry found locally and in the store
            // appears once. A tree node can have only one parent, so "All" and the pack each get a
            // copy, and a later change has to reach both, as markOwned does.
            if (inAll.insert (key).second)
                allEntries.appendChild (item.createCopy(), nullptr);

            // Tested apart from "All", because an entry can be there already and still be missing
            // from this pack.
            const auto inPack = std::any_of (packEntries.begin(), packEntries.end(), [&key] (const juce::ValueTree& entry)
            {
                return LocalSearch::getEntryKey (entry) == key;
            });

            if (! inPack)
                packEntries.appendChild (item.createCopy(), nullptr);
        }
    }

    for (auto& pack : newPacks)
        queryLibrary (pack);

    followResultsInTable();
}

void SearchLayout::markOwned (juce::ValueTree tree, int id, bool clip)
{
    // The same item can be marked in "All" and in its pack, yet its details are asked for once.
    bool asked = false;

    std::function<void (juce::ValueTree&)> visit = [&] (juce::ValueTree& node)
    {
        for (auto child : node)
        {
            const bool isEntry = node.hasType (LocalSearch::presetsType) || node.hasType ("clips");

            // Only children of an entry list count, so a pack with the same id is passed over. The
            // "title" tells clips from presets, as their ids may coincide: buying clip 5 leaves
            // preset 5 alone.
            if (isEntry && child.hasProperty (idProperty) && (int) child[idProperty] == id
                 && child.hasProperty (titleProperty) == clip)
            {
                child.setProperty (ownedProperty, true, nullptr);

                if (! asked && adaptor != nullptr)
                {
                    asked = true;

                    if (clip)
                        adaptor->getAudioInfo (id, false, false);
                    else
                        adaptor->getPreset (id);
                }
            }

            visit (child);
        }
    };

    visit (tree);
}

//==============================================================================
void SearchLayout::resized()
{
    const auto w = getWidth(), h = getHeight();

    // The wide layout needs more than twice the height: 601 by 300 has it, 600 by 300 does not. At
    // 1000 by 300 a quarter is 248, so the search box runs from 79 to 244 and the table from 256
    // to 996, leaving 4 pixels at the edge.
    if (w > 2 * h)
    {
        const auto width = (float) (w - 8);
        const auto quarter = width * 0.25f;

        kindButton.setVisible (kindSwitchEnabled);
        kindButton.setBounds (34, 4, 45, 20);
        searchBox.setBounds (79, 4, (int) (quarter - 79.0f - 4.0f), 20);
        table.setBounds ((int) (quarter + 8.0f), 4, (int) (width * 3.0f * 0.25f - 4.0f), h - 8);
        table.setVisible (true);
        columns.setVisible (false);
        return;
    }

    searchBox.setBounds (w / 4, 0, w / 2, 20);
    kindButton.setBounds (searchBox.getRight() + 4, 0, 40, 20);

    // Table and columns get the same area and only the columns are shown. At 400 by 600 the search
    // box spans 100 to 300, the button starts at 304, and the columns take the 576 pixels from 24
    // down.
    const auto y = searchBox.getBottom() + 4;
    table.setBounds (0, y, w, h - y);
    columns.setBounds (0, y, w, h - y);
    table.setVisible (false);
    columns.setVisible (true);
}

bool SearchLayout::isShowingOfflineNotice() const
{
    // A running request holds the notice back, since its outcome may still show that the store can
    // be reached.
    return sharedData != nullptr && ! sharedData->online
            && (adaptor == nullptr || ! adaptor->isThreadRunning());
}

void SearchLayout::paintOverChildren (juce::Graphics& g)
{
    if (! isShowingOfflineNotice())
        return;

    const auto w = getWidth(), h = getHeight();
    const juce::Rectangle<float> box ((float) (w / 2 - 60), (float) (h / 2 - 20), 120.0f, 40.0f);

    g.setColour (findOwnOrLookColour (*this, StyleSheet::backgroundColourId).withAlpha ((juce::uint8) 230));
    g.fillRoundedRectangle (box, 3.0f);

    // The milliseconds run from 0 to 999, so the whole-number division gives 0 to 3 and the text
    // has one to four dots on each side.
    const auto dots = juce::String::repeatedString (".", 1 + juce::Time::getCurrentTime().getMilliseconds() / 300);
    g.setColour (findOwnOrLookColour (*this, StyleSheet::textColourId));
    g.setFont (14.0f);
    g.drawFittedText (dots + " Offline " + dots, box.toNearestInt(), juce::Justification::centred, 1, 1.0f);

    // Painting starts the timer and the timer asks for the next painting, which moves the dots.
    // With no request running, timerCallback stops the timer each time, and the repaint it asked
    // for starts it again only if the notice is still due. Once the notice is gone, the cycle ends
    // by itself.
    if (! isTimerRunning())
        startTimer (offlineTimerMs);
}

void SearchLayout::timerCallback()
{
    repaint();

    if (adaptor == nullptr || ! adaptor->isThreadRunning())
        stopTimer();
}
