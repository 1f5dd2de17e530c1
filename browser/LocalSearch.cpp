#include "LocalSearch.h"
#include <unordered_map>
#include <unordered_set>

namespace LocalSearch
{
namespace
{
    const juce::Identifier nameProperty { "name" }, packProperty { "pack" }, titleProperty { "title" },
                           producerProperty { "producer" }, pathProperty { "path" }, idProperty { "id" };

    constexpr int allPackId = -1;

    // Between two questions to shouldStop: few enough that a newer search takes over within
    // about a millisecond, enough that asking costs nothing measurable.
    constexpr int entriesBetweenStopChecks = 256;

    juce::ValueTree makePack (const juce::String& name)
    {
        return juce::ValueTree (packType, { { nameProperty, name } }, { juce::ValueTree (presetsType) });
    }

    bool isAllPack (const juce::ValueTree& pack)
    {
        return pack.hasType (packType) && pack[nameProperty].toString() == allPackName
            && pack.hasProperty (idProperty) && (int) pack[idProperty] == allPackId;
    }

    /** A stored path is only ever handed to juce::File when it is absolute: anything else
        (a hostile or broken list) names no file here, and JUCE asserts on it. */
    juce::File fileOf (const juce::String& path)
    {
        return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    }

    bool namesExistingFile (const juce::String& path)
    {
        const auto file = fileOf (path);
        return file != juce::File() && file.existsAsFile();
    }

    /** A pack being filed: its record's "presets" and the keys already in it. */
    struct PackSlot
    {
        juce::ValueTree presets;
        std::unordered_set<juce::String> keys;
    };

    /** The packs of one filing, found by name ignoring case. Most entries of a list spell their
        pack the same way, so the exact spelling is looked up first and the lower-cased one
        (which costs an allocation) only the first time a spelling is met. */
    class PackIndex
    {
    public:
        explicit PackIndex (juce::ValueTree packsToFill) : packs (std::move (packsToFill)) {}

        PackSlot& get (const juce::String& name)
        {
            if (auto known = bySpelling.find (name); known != bySpelling.end())
                return *known->second;

            auto& slot = byLowerName[name.toLowerCase()];

            if (slot == nullptr)
            {
                auto pack = makePack (name);
                packs.appendChild (pack, nullptr);
                slot = std::make_unique<PackSlot>();
                slot->presets = pack.getChild (0);
            }

            bySpelling.emplace (name, slot.get());
            return *slot;
        }

    private:
        juce::ValueTree packs;
        std::unordered_map<juce::String, std::unique_ptr<PackSlot>> byLowerName;
        std::unordered_map<juce::String, PackSlot*> bySpelling;
    };

    /** Takes every child out of a tree at once (one pass from the end, not a shift per child). */
    juce::Array<juce::ValueTree> takeChildren (juce::ValueTree tree)
    {
        juce::Array<juce::ValueTree> children;

        if (! tree.isValid())
            return children;

        children.ensureStorageAllocated (tree.getNumChildren());

        for (const auto& child : tree)
            children.add (child);

        tree.removeAllChildren (nullptr);
        return children;
    }
}

//==============================================================================
bool matches (const juce::ValueTree& entry, const juce::String& text)
{
    if (text.isEmpty())
        return true;

    for (const auto* property : { &nameProperty, &packProperty, &titleProperty, &producerProperty })
        if (entry.getProperty (*property).toString().containsIgnoreCase (text))
            return true;

    return false;
}

juce::String getPackName (const juce::ValueTree& entry, const juce::File& downloadsFolder)
{
    if (entry.hasProperty (pathProperty) && downloadsFolder != juce::File())
    {
        const auto file = fileOf (entry[pathProperty].toString());

        if (file != juce::File() && file.isAChildOf (downloadsFolder))
            return file.getParentDirectory().getFileName();
    }

    const auto pack = entry[packProperty].toString();
    return pack.isEmpty() ? juce::String (userPackName) : pack;
}

juce::String getEntryKey (const juce::ValueTree& entry)
{
    // The kind leads, so that an id "5" is never taken for a preset named "5".
    if (entry.hasProperty (idProperty))
        return "i:" + entry[idProperty].toString();

    if (entry.hasProperty (pathProperty))
        return "p:" + entry[pathProperty].toString();

    return "n:" + entry[nameProperty].toString();
}

juce::ValueTree findPack (const juce::ValueTree& packs, const juce::String& packName)
{
    for (const auto& pack : packs)
        if (pack.hasType (packType) && pack[nameProperty].toString().equalsIgnoreCase (packName))
            return pack;

    return {};
}

juce::ValueTree getOrCreateAllPack (juce::ValueTree results)
{
    auto packs = results.getOrCreateChildWithName (packsType, nullptr);

    for (auto pack : packs)
        if (isAllPack (pack))
        {
            if (packs.indexOf (pack) != 0)
                packs.moveChild (packs.indexOf (pack), 0, nullptr);

            pack.getOrCreateChildWithName (presetsType, nullptr);
            return pack;
        }

    auto all = makePack (allPackName);
    all.setProperty (idProperty, allPackId, nullptr);
    packs.addChild (all, 0, nullptr);
    return all;
}

//==============================================================================
Filing fileEntries (const juce::ValueTree& snapshot, const juce::String& text,
                    const juce::File& downloadsFolder, const std::function<bool()>& shouldStop)
{
    Filing filing;
    auto allPresets = getOrCreateAllPack (filing.results).getChildWithName (presetsType);
    PackIndex packs (filing.results.getChildWithName (packsType));

    const int numEntries = snapshot.getNumChildren();

    for (int i = 0; i < numEntries; ++i)
    {
        if (shouldStop != nullptr && i % entriesBetweenStopChecks == 0 && shouldStop())
        {
            filing.complete = false;
            break;
        }

        const auto entry = snapshot.getChild (i);

        if (! entry.hasProperty (packProperty) || ! matches (entry, text))
            continue;

        if (! entry.hasProperty (idProperty))
        {
            const auto path = entry[pathProperty].toString();

            // An entry that names no file at all has nothing that could have gone.
            if (path.isNotEmpty() && ! namesExistingFile (path))
                filing.missingPaths.add (path);
        }

        auto& pack = packs.get (getPackName (entry, downloadsFolder));

        if (pack.keys.insert (getEntryKey (entry)).second)
            pack.presets.appendChild (entry.createCopy(), nullptr);

        allPresets.appendChild (entry.createCopy(), nullptr);
    }

    return filing;
}

//==============================================================================
juce::Array<juce::ValueTree> mergeFiling (juce::ValueTree& liveResults, juce::ValueTree privateResults)
{
    // Every move of a record makes JUCE visit each node below it, twice (out of the private
    // tree, into the live one): records are moved whole wherever the live tree lacks them, and
    // taken out of the private tree only once.
    juce::Array<juce::ValueTree> newPacks;
    auto livePacks = liveResults.getOrCreateChildWithName (packsType, nullptr);
    auto privatePacks = privateResults.getChildWithName (packsType);

    juce::ValueTree liveAll, privateAll;
    std::unordered_map<juce::String, juce::ValueTree> liveByName;

    for (const auto& pack : livePacks)
    {
        if (isAllPack (pack))
            liveAll = pack;
        else if (pack.hasType (packType))
            liveByName.emplace (pack[nameProperty].toString().toLowerCase(), pack);
    }

    juce::Array<juce::ValueTree> privateRecords;

    for (const auto& pack : privatePacks)
    {
        if (isAllPack (pack))
            privateAll = pack;
        else if (pack.hasType (packType))
            privateRecords.add (pack);
    }

    if (! liveAll.isValid() && privateAll.isValid())
    {
        privatePacks.removeChild (privateAll, nullptr);
        livePacks.addChild (privateAll, 0, nullptr);
    }
    else
    {
        auto liveAllPresets = getOrCreateAllPack (liveResults).getChildWithName (presetsType);

        // The online replies' ids, as they were before this merge: the local list may hold
        // one id twice, and both are listed.
        std::unordered_set<juce::String> onlineIds;

        for (const auto& entry : liveAllPresets)
            if (entry.hasProperty (idProperty))
                onlineIds.insert (entry[idProperty].toString());

        for (auto entry : takeChildren (privateAll.getChildWithName (presetsType)))
            if (! (entry.hasProperty (idProperty) && onlineIds.count (entry[idProperty].toString()) > 0))
                liveAllPresets.appendChild (entry, nullptr);
    }

    for (auto pack : privateRecords)
    {
        auto& live = liveByName[pack[nameProperty].toString().toLowerCase()];

        if (! live.isValid())
        {
            privatePacks.removeChild (pack, nullptr);
            livePacks.appendChild (pack, nullptr);
            live = pack;
            newPacks.add (pack);
            continue;
        }

        auto livePresets = live.getOrCreateChildWithName (presetsType, nullptr);
        std::unordered_set<juce::String> keys;

        for (const auto& entry : livePresets)
            keys.insert (getEntryKey (entry));

        for (auto entry : takeChildren (pack.getChildWithName (presetsType)))
            if (keys.insert (getEntryKey (entry)).second)
                livePresets.appendChild (entry, nullptr);
    }

    privateResults.removeAllChildren (nullptr);
    privateResults.removeAllProperties (nullptr);
    return newPacks;
}

void pruneMissing (juce::ValueTree liveList, const juce::StringArray& missingPaths)
{
    if (missingPaths.isEmpty())
        return;

    const std::unordered_set<juce::String> missing (missingPaths.begin(), missingPaths.end());

    // From the end, so that a removal never moves an entry not yet looked at.
    for (int i = liveList.getNumChildren(); --i >= 0;)
    {
        const auto entry = liveList.getChild (i);

        if (entry.hasProperty (idProperty))
            continue;

        const auto path = entry[pathProperty].toString();

        if (missing.count (path) > 0 && ! namesExistingFile (path))
            liveList.removeChild (i, nullptr);
    }
}
}
