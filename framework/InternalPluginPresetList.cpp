#include "InternalPlugin.h"
#include "core/GlobalConstants.h"
#include "PresetFiles.h"
#include "PresetSearcher.h"
#include "core/UserMessages.h"
#include "MySharedData.h"
#include "SystemServices.h"

// The preset list (presetNames), stepping through it, the favourites and the pack listings.
//
// Everything here reads the folders as they are and changes nothing on disk, with one exception:
// the scan creates the preset folder when it is missing. A plain file lying where that folder
// belongs is the user's file and is moved aside, never deleted; so is every folder a listing
// meets, whatever its name.

namespace
{
    const juce::Identifier nameProperty { "name" };
    const juce::Identifier presetsType { "presets" };
    const juce::Identifier presetType { "preset" };
    const juce::Identifier indexProperty { "index" };

    /** Sorted as the preset menu shows them: case ignored, runs of digits by their value. */
    juce::StringArray sortedNaturally (juce::StringArray names)
    {
        names.sortNatural();
        return names;
    }

    /** The sub-folders of folder, in path order (directory order is whatever the file system
        gives). Links are listed as what they lead to, never followed further. */
    juce::Array<juce::File> subFoldersOf (const juce::File& folder)
    {
        juce::Array<juce::File> folders;

        if (folder.isDirectory())
            for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findDirectories))
                folders.add (entry.getFile());

        std::sort (folders.begin(), folders.end(), [] (const juce::File& a, const juce::File& b)
        {
            return a.getFullPathName() < b.getFullPathName();
        });

        return folders;
    }

    /** The preset names of the ".fx" files directly in folder: one per name without regard to
        case (two spellings can lie side by side here), only names that could be loaded. */
    juce::StringArray presetNamesIn (const juce::File& folder)
    {
        juce::StringArray names;

        if (folder.isDirectory())
            for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*", juce::File::findFiles))
                if (PresetFiles::isPresetFile (entry.getFile()))
                    if (const auto name = PresetFiles::presetNameOf (entry.getFile()); PresetFiles::isUsableName (name))
                        names.addIfNotAlreadyThere (name, true);

        return names;
    }

    /** Makes room for the preset folder when a plain file lies where it belongs: the file is
        renamed beside it ("Presets (moved aside)", "Presets (moved aside 2)", ...). When it
        cannot be moved it stays as it was, and the user is told. */
    void moveAsideFileInPlaceOf (const juce::File& folder)
    {
        auto aside = folder.getSiblingFile (folder.getFileName() + " (moved aside)");

        for (int n = 2; aside.exists(); ++n)
            aside = folder.getSiblingFile (folder.getFileName() + " (moved aside " + juce::String (n) + ")");

        if (! folder.moveFileTo (aside))
        {
            UserMessages::show ("The file " + folder.getFullPathName() + " lies where the preset folder belongs and could not be moved aside."
                                        " Presets cannot be listed or saved until it is moved.");
            return;
        }

        UserMessages::show ("The file " + folder.getFullPathName() + " lay where the preset folder belongs. It was moved to "
                                    + aside.getFullPathName() + ".");
    }
}

//==============================================================================
void InternalPlugin::useLibraryTrees()
{
    if (libraryTreesTaken || ! juce::MessageManager::existsAndIsCurrentThread())
        return;

    libraryTreesTaken = true;

    auto* services = SystemServices::get();
    auto* library = services != nullptr ? sharedData->getLibraryManager() : nullptr;

    if (library == nullptr)
        return;

    const auto name = getName();
    auto group = services->getPresetGroup (*library, name);
    auto packLibrary = services->getPackLibrary (*library, name);

    if (group.isValid() && group != presets)
    {
        const juce::ScopedLock sl (stateLock);

        // The processor's entries are newer than stored ones of the same name (one of them may
        // be "meta"), so they take their place; moved, so "meta" stays a listed entry. Only a
        // stored entry is replaced, once: the processor's own list keeps all its entries.
        auto stored = group.createCopy();

        for (int i = 0; i < stored.getNumChildren(); ++i)
            stored.getChild (i).setProperty (indexProperty, i, nullptr);

        while (presets.getNumChildren() > 0)
        {
            auto entry = presets.getChild (0);
            presets.removeChild (0, nullptr);

            if (auto match = PresetListEdits::entryNamed (stored, entry[nameProperty].toString()); match.isValid())
            {
                const int index = match[indexProperty];
                stored.removeChild (match, nullptr);
                group.removeChild (index, nullptr);
                group.addChild (entry, index, nullptr);
            }
            else
            {
                group.appendChild (entry, nullptr);
            }
        }

        presets = group;
    }

    if (packLibrary.isValid() && packLibrary != packs)
    {
        const juce::ScopedLock sl (presetListLock);

        while (packs.getNumChildren() > 0)
        {
            auto record = packs.getChild (0);
            packs.removeChild (0, nullptr);

            // One record per pack: a stored one of that name takes what it lacks.
            if (auto stored = findPackRecord (packLibrary, record[nameProperty].toString()); stored.isValid())
            {
                for (int i = 0; i < record.getNumProperties(); ++i)
                    if (const auto property = record.getPropertyName (i); ! stored.hasProperty (property))
                        stored.setProperty (property, record[property], nullptr);

                for (const auto& child : record)
                    if (! stored.getChildWithName (child.getType()).isValid())
                        stored.appendChild (child.createCopy(), nullptr);
            }
            else
            {
                packLibrary.appendChild (record, nullptr);
            }
        }

        packs = packLibrary;
    }

    sendChangeMessage();
}

juce::ValueTree InternalPlugin::findPackRecord (const juce::ValueTree& packList, const juce::String& name)
{
    if (name.isNotEmpty())
        for (const auto& record : packList)
            if (record[nameProperty].toString().equalsIgnoreCase (name))
                return record;

    return {};
}

void InternalPlugin::scanPresetFolder (bool leaveSearcherAlone)
{
    // Before the searcher copies the list: it hands its results back into the library's group.
    useLibraryTrees();

    if (! leaveSearcherAlone && presetSearcher != nullptr)
        presetSearcher->startScan();

    const auto presetsFolder = AppFolders::get().presetsFolder;

    if (presetsFolder.existsAsFile())
        moveAsideFileInPlaceOf (presetsFolder);

    if (! presetsFolder.exists())
        presetsFolder.createDirectory();

    // Rebuilt whole: a preset deleted since the last scan is no longer stepped to.
    juce::StringArray names;

    for (const auto& file : PresetFiles::findAllPresetFiles (getPresetProcessorFolder()))
        if (const auto name = PresetFiles::presetNameOf (file); PresetFiles::isUsableName (name))
            names.addIfNotAlreadyThere (name, true);

    names.sort (true);

    {
        const juce::ScopedLock sl (presetListLock);
        presetNames = names;
    }

    sendChangeMessage();
}

juce::StringArray InternalPlugin::getPresetNames()
{
    if (! presetsScanned)
    {
        presetsScanned = true;
        scanPresetFolder (false);
    }

    const juce::ScopedLock sl (presetListLock);
    return presetNames;
}

void InternalPlugin::setPresetList (juce::ValueTree results)
{
    if (auto* thread = juce::Thread::getCurrentThread(); thread != nullptr && thread->threadShouldExit())
        return;

    {
        const juce::ScopedLock sl (presetListLock);
        pendingPresetList = results;
    }

    if (juce::MessageManager::existsAndIsCurrentThread())
        takePendingPresetList();
    else
        presetListHandOver.post();
}

void InternalPlugin::takePendingPresetList()
{
    juce::ValueTree results;

    {
        const juce::ScopedLock sl (presetListLock);
        std::swap (results, pendingPresetList);
    }

    if (! results.isValid())
        return;

    useLibraryTrees();

    {
        // "meta" may be one of the old list's entries, which a host save reads.
        const juce::ScopedLock sl (stateLock);
        const auto current = presetListEdits.carryEditsInto (results, presets, meta);
        const bool metaIsListed = meta.isValid() && meta.getParent() == presets;

        // Moved over, not copied: "current" is one of the results' entries.
        presets.removeAllChildren (nullptr);

        while (results.getNumChildren() > 0)
        {
            auto entry = results.getChild (0);
            results.removeChild (0, nullptr);
            presets.appendChild (entry, nullptr);
        }

        // The current preset stays the list's own entry, as its load made it: what the store
        // or the user changes on it afterwards shows in the list too.
        if (current.isValid() && metaIsListed)
            meta = current;
    }

    sendChangeMessage();
}

//==============================================================================
void InternalPlugin::loadPresetByIndex (int index)
{
    juce::String name;

    {
        const juce::ScopedLock sl (presetListLock);
        name = presetNames[index];
    }

    // An empty name would go to the web service as a request for a preset without a name. The
    // menu's choice is the user's own: the current preset, changed since, comes back from its
    // file, and a name asked for before is asked for again.
    if (name.isNotEmpty())
    {
        requestedPresetName = {};
        loadPreset (name, true);
    }
}

void InternalPlugin::nextPreset()       { stepPreset (1); }
void InternalPlugin::previousPreset()   { stepPreset (-1); }

void InternalPlugin::stepPreset (int direction)
{
    juce::StringArray names;

    {
        const juce::ScopedLock sl (presetListLock);
        names = presetNames;
    }

    const auto count = names.size();

    if (count == 0)
        return;

    const auto current = names.indexOf (getCurrentPresetName(), true);

    // From a preset that is not listed, the first step lands on the first name going forward
    // and on the last going back.
    auto index = current >= 0 ? current : (direction > 0 ? count - 1 : 0);

    for (int tries = current >= 0 ? count - 1 : count; --tries >= 0;)
    {
        index = (index + direction + count) % count;
        const auto& name = names[index];

        // A file deleted since the last scan is stepped over: stepping never asks the store.
        if (! findPresetFile (name).existsAsFile())
            continue;

        juce::ValueTree before;

        {
            const juce::ScopedLock sl (stateLock);
            before = meta;
        }

        // A step is the user's own request: a name asked for before (whose load failed, or
        // that a host state has since replaced) is asked for again.
        requestedPresetName = {};
        loadPreset (name);

        bool loaded = false;

        {
            const juce::ScopedLock sl (stateLock);
            loaded = meta != before;
        }

        // A file that could not be loaded was reported; the step goes on to the one after it.
        if (loaded)
            return;
    }
}

juce::ValueTree InternalPlugin::getMeta()
{
    const juce::ScopedLock sl (stateLock);
    return meta;
}

//==============================================================================
void InternalPlugin::setFavorite (int slot, juce::String name)
{
    // A slot past the end is that slot, not the next free one: favourites keep their buttons.
    if (! juce::isPositiveAndBelow (slot, numFavorites))
        return;

    const juce::ScopedLock sl (presetListLock);

    while (favorites.size() <= slot)
        favorites.add ({});

    favorites.set (slot, name);
}

juce::String InternalPlugin::getFavorite (int slot)
{
    if (! juce::isPositiveAndBelow (slot, numFavorites))
        return {};

    const juce::ScopedLock sl (presetListLock);
    return favorites[slot];
}

//==============================================================================
juce::StringArray InternalPlugin::getPackNames()
{
    juce::StringArray names;

    // Every folder is a pack, a folder called "pack" too: its presets are the user's.
    for (const auto& folder : subFoldersOf (getPresetProcessorFolder()))
        names.addIfNotAlreadyThere (folder.getFileName(), true);

    {
        const juce::ScopedLock sl (presetListLock);

        for (const auto& record : packs)
            if (const auto name = record[nameProperty].toString(); name.isNotEmpty())
                names.addIfNotAlreadyThere (name, true);
    }

    return sortedNaturally (names);
}

juce::StringArray InternalPlugin::getPresetFilesInPack (juce::String pack)
{
    auto folder = getPresetProcessorFolder();

    if (pack.isNotEmpty())
        folder = PresetFiles::childIgnoringCase (folder, pack, true);

    if (folder == juce::File())
        return {};

    return sortedNaturally (presetNamesIn (folder));
}

juce::ValueTree InternalPlugin::buildPackTree()
{
    const auto folders = subFoldersOf (getPresetProcessorFolder());
    useLibraryTrees();

    const juce::ScopedLock sl (presetListLock);

    if (! packs.isValid())
        packs = juce::ValueTree ("packs");

    for (const auto& folder : folders)
    {
        const auto packName = folder.getFileName();

        auto record = findPackRecord (packs, packName);

        if (! record.isValid())
        {
            record = juce::ValueTree (packName);
            packs.appendChild (record, nullptr);
        }

        record.setProperty (nameProperty, packName, nullptr);

        // The folder's presets as they are now: a second call lists each preset once, and a
        // preset deleted since the last call is gone.
        auto presetsOfPack = record.getOrCreateChildWithName (presetsType, nullptr);
        presetsOfPack.removeAllChildren (nullptr);

        for (const auto& name : sortedNaturally (presetNamesIn (folder)))
            presetsOfPack.appendChild (juce::ValueTree (presetType, { { nameProperty, name } }), nullptr);
    }

    return packs;
}
