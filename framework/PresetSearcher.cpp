#include "PresetSearcher.h"
#include "MySharedData.h"
#include "PresetFiles.h"
#include "PresetDownloads.h"
#include "core/GlobalConstants.h"
#include "core/SafeFiles.h"
#include "core/ThreadExit.h"

namespace
{
    const juce::Identifier nameProperty { "name" }, presetNameProperty { "preset_name" }, pathProperty { "path" },
                           idProperty { "id" }, packProperty { "pack" }, stateProperty { "state" }, assetType { "asset" };

    constexpr const char* defaultPack = "User";
}

InternalPlugin::PresetSearcher::PresetSearcher (InternalPlugin& o)
    : juce::Thread ("Preset Searching"),
      owner (&o),
      sharedData (MySharedData::getInstance())
{
}

InternalPlugin::PresetSearcher::~PresetSearcher()
{
    askThreadToExitAndWaitUntilFinished (*this, destructionTimeoutMs);
}

void InternalPlugin::PresetSearcher::startScan()
{
    if (threadShouldExit() || isThreadRunning() || juce::Thread::getCurrentThread() == this)
        return;

    // The scan works on its own copy: the message thread goes on reading and editing the list
    // meanwhile, and gets the reconciled copy back on its own thread, its edits kept.
    if (auto* o = owner.get())
    {
        // A result still on its way is swapped in first: the copy starts from it.
        o->takePendingPresetList();
        o->useLibraryTrees();

        const juce::ScopedLock sl (o->stateLock);
        list = o->presetListEdits.takeCopyForScan (o->presets);
        // Taken here: the folder's name comes from a virtual call, and the scan may still run
        // while the processor's derived part is being destroyed.
        scanFolder = o->getPresetProcessorFolder();
    }

    startThread (juce::Thread::Priority::background);
}

juce::String InternalPlugin::PresetSearcher::duplicateKeyOf (const juce::ValueTree& entry)
{
    // No name or pack holds a line break, so "A" in "BC" and "AB" in "C" stay apart.
    return entry[nameProperty].toString().toLowerCase() + "\n" + entry[packProperty].toString().toLowerCase();
}

void InternalPlugin::PresetSearcher::run()
{
    auto* o = owner.get();

    if (o == nullptr || threadShouldExit() || ! list.isValid())
        return;


    // Prune, from the end: of two live entries with the same name and pack, the later stays.
    juce::StringArray seen;

    for (int i = list.getNumChildren(); --i >= 0;)
    {
        if (threadShouldExit())
            return;

        auto entry = list.getChild (i);
        entry.removeProperty (stateProperty, nullptr);
        const auto path = entry[pathProperty].toString();
        const auto file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();

        const bool dead = entry[nameProperty].toString().isEmpty()
                       || (! entry.hasProperty (idProperty) && ! entry.hasProperty (pathProperty))
                       || (entry.hasProperty (pathProperty) && ! file.existsAsFile());

        if (dead || seen.contains (duplicateKeyOf (entry)))
        {
            list.removeChild (i, nullptr);
            continue;
        }

        seen.add (duplicateKeyOf (entry));
    }

    for (auto file : PresetFiles::findAllPresetFiles (scanFolder))
    {
        if (threadShouldExit())
            return;

        // A download not yet taken in is its import's: that puts it in its place (over the
        // older file it replaces, perhaps) and lists it; until then it is no preset of the list.
        if (PresetDownloads::isAwaitingImport (file))
            continue;

        juce::String problem;
        auto fileTree = PresetFiles::readPresetFile (file, problem);

        if (! fileTree.isValid())
        {
            // Perhaps being written this moment: left alone, and looked at again next time.
            juce::Logger::writeToLog ("The preset file " + file.getFullPathName() + " was not listed: " + problem);
            continue;
        }

        if (file.getParentDirectory() == scanFolder)
            file = moveIntoPack (file, fileTree, scanFolder);

        const auto name = PresetFiles::presetNameOf (file);
        auto entry = list.getChildWithProperty (nameProperty, name);

        if (! entry.isValid())
        {
            entry = juce::ValueTree ("Preset");
            list.appendChild (entry, nullptr);
        }

        if (entry[nameProperty].toString().isEmpty() || entry[presetNameProperty].toString().isEmpty())
        {
            entry.setProperty (nameProperty, name, nullptr);
            entry.setProperty (presetNameProperty, name, nullptr);
            entry.setProperty (pathProperty, file.getFullPathName(), nullptr);
        }

        const auto pack = file.getParentDirectory().getFileName();
        entry.setProperty (packProperty, pack, nullptr);
        fileTree.setProperty (packProperty, pack, nullptr);
        entry.removeProperty (stateProperty, nullptr);

        for (int i = 0; i < fileTree.getNumProperties(); ++i)
        {
            const auto key = fileTree.getPropertyName (i);

            if (key != stateProperty && ! entry.hasProperty (key))
                entry.setProperty (key, fileTree[key].toString(), nullptr);
        }

        if (const auto fileAsset = fileTree.getChildWithName (assetType); fileAsset.isValid())
            entry.getOrCreateChildWithName (assetType, nullptr).copyPropertiesFrom (fileAsset, nullptr);
    }

    if (threadShouldExit())
        return;

    if (auto* stillThere = owner.get())
        stillThere->setPresetList (std::exchange (list, {}));
}

juce::File InternalPlugin::PresetSearcher::moveIntoPack (const juce::File& file, const juce::ValueTree& preset, const juce::File& processorFolder)
{
    auto pack = preset[packProperty].toString();

    if (! PresetFiles::isUsableName (pack) || pack.equalsIgnoreCase (processorFolder.getFileName()))
        pack = defaultPack;

    const auto folder = PresetFiles::childIgnoringCase (processorFolder, pack, true);
    const auto target = PresetFiles::childIgnoringCase (folder, file.getFileName(), false);

    // Never over another file: the loose one stays, listed where it is. The message thread may
    // be moving the same file into its pack at the same moment (an import).
    if (target.exists() || ! folder.createDirectory() || ! moveFileWithoutReplacing (file, target))
        return file;

    return target;
}
