#include "InternalPlugin.h"
#include "core/GlobalConstants.h"
#include "MySharedData.h"
#include "PresetFiles.h"
#include "PresetSearcher.h"
#include "core/SafeFiles.h"
#include "core/StateValues.h"
#include "core/UserMessages.h"
#include "web/API_Adaptor.h"

// Preset files: presetsFolder / getName() / pack / name ".fx" (see PresetFiles.h).
//
// A preset file is only ever replaced: by a save of the same name into the same pack, or by an
// import that moves a downloaded file into its pack. Nothing here deletes one: not a file that
// does not parse (it is skipped and the user told), not a copy of the same name in another pack
// (the newest copy is the one loaded), not a file lying where a download will land.

namespace
{
    const juce::Identifier nameProperty { "name" };
    const juce::Identifier presetNameProperty { "preset_name" };
    const juce::Identifier packProperty { "pack" };
    const juce::Identifier stateProperty { "state" };
    const juce::Identifier dirtyProperty { "dirty" };
    const juce::Identifier productNameProperty { "product_name" };
    const juce::Identifier productVersionProperty { "product_version" };
    const juce::Identifier assetType { "asset" };

    const juce::String corePack { "Core" }, userPack { "User" };

    /** Tells the user why a preset was not saved, loaded or taken in (without a display the
        message window logs the text). Any thread: it never makes its caller wait. */
    void tellUser (const juce::String& text)
    {
        UserMessages::show (text);
    }

    juce::String quoted (const juce::String& text)
    {
        return "\"" + text + "\"";
    }

    /** Bytes that the host-state restore reads: a binary value tree, or the older XML form. */
    bool isStateBlob (const juce::MemoryBlock& bytes)
    {
        juce::String error;
        return parseStateBlob (bytes.getData(), bytes.getSize(), error).isValid();
    }

    /** Keys of "meta" that belong to this instance, never to a preset file: its unsaved mark,
        and the hex state that older versions copied into the list entry of an imported file
        (saved again, that copy would be embedded in the new state, once more at every save). */
    bool isInstanceOnlyKey (const juce::Identifier& key)
    {
        return key == stateProperty || key == dirtyProperty;
    }

    /** A preset's state bytes: the host state without the unsaved mark or an embedded older
        state. Bytes that do not read as a state are kept as they are. */
    juce::MemoryBlock presetStateOf (const juce::MemoryBlock& hostState)
    {
        juce::String error;
        auto tree = parseStateBlob (hostState.getData(), hostState.getSize(), error);

        if (! tree.isValid() || ! (tree.hasProperty (stateProperty) || tree.hasProperty (dirtyProperty)))
            return hostState;

        tree.removeProperty (stateProperty, nullptr);
        tree.removeProperty (dirtyProperty, nullptr);

        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return out.getMemoryBlock();
    }

    /** The name a preset tree gives itself: "name", else "preset_name". */
    juce::String nameOf (const juce::ValueTree& preset)
    {
        const auto name = preset[nameProperty].toString();
        return name.isNotEmpty() ? name : preset[presetNameProperty].toString();
    }
}

//==============================================================================
juce::File InternalPlugin::getPresetProcessorFolder() const
{
    return AppFolders::get().presetsFolder.getChildFile (getName());
}

bool InternalPlugin::savePresetFile (PresetSaveOutcome* outcome)
{
    PresetSaveOutcome unused;
    auto& result = outcome != nullptr ? *outcome : unused;
    result = {};

    const auto refuse = [&result] (const juce::String& text)
    {
        tellUser (text);
        result.userTold = true;
        return false;
    };

    if (isLoading())
        return refuse ("The preset was not saved: the plug-in is loading a state.");

    const juce::ScopedLock sl (lock);
    juce::ValueTree preset ("Preset");

    {
        // A host save reads "meta" whole.
        const juce::ScopedLock metaLock (stateLock);
        meta.setProperty (productNameProperty, getName(), nullptr);
        meta.setProperty (productVersionProperty, juce::String (stateProductVersion, 2), nullptr);
    }

    juce::MemoryBlock stateBytes;
    getStateInformation (stateBytes);
    const auto stateText = PresetFiles::encodeState (presetStateOf (stateBytes));

    {
        const juce::ScopedLock metaLock (stateLock);

        if (const auto asset = meta.getChildWithName (assetType); asset.isValid())
            preset.appendChild (asset.createCopy(), nullptr);

        for (int i = 0; i < meta.getNumProperties(); ++i)
            if (const auto property = meta.getPropertyName (i); ! isInstanceOnlyKey (property))
                preset.setProperty (property, meta[property], nullptr);
    }

    if (stateText.isEmpty())
        return false;

    preset.setProperty (stateProperty, stateText, nullptr);

    const auto name = nameOf (preset);

    if (name.isEmpty())
        return false;

    preset.setProperty (presetNameProperty, name, nullptr);

    auto pack = userPack;

    if (sharedData->isAdminUser())
    {
        pack = preset[packProperty].toString();

        if (pack.isEmpty())
            pack = corePack;
    }

    if (! PresetFiles::isUsableName (name))
        return refuse ("The preset " + quoted (name) + " was not saved: its name cannot be a file name.");

    if (! PresetFiles::isUsableName (pack))
        return refuse ("The preset " + quoted (name) + " was not saved: " + quoted (pack) + " cannot be a folder name.");

    // "lead" is saved over "Lead.fx", and "user" into the "User" folder: the names are one
    // preset and one pack where the product comes from.
    const auto packFolder = PresetFiles::childIgnoringCase (getPresetProcessorFolder(), pack, true);
    const auto target = PresetFiles::childIgnoringCase (packFolder, name + "." + PresetFiles::extension, false);

    if (! PresetFiles::writePresetFile (preset, target))
        return refuse ("The preset " + quoted (name) + " could not be saved to " + target.getFullPathName()
                         + ". The file there was left as it was.");

    target.setLastModificationTime (juce::Time::getCurrentTime());
    result.written = target;

    // Whoever asked for the save (the save panel, the load/save thread, a content job), the
    // preset on disk is now what plays.
    setDirty (false);
    sendChangeMessage();
    return true;
}

juce::ValueTree InternalPlugin::readPresetFile (juce::File file)
{
    juce::String problem;
    auto preset = PresetFiles::readPresetFile (file, problem);

    if (! preset.isValid())
        tellUser ("The preset file " + file.getFullPathName() + " was skipped: " + problem + ". It was left as it is.");

    return preset;
}

juce::File InternalPlugin::findPresetFile (juce::String name)
{
    const auto matches = PresetFiles::findPresetFilesNamed (getPresetProcessorFolder(), name);

    // Of copies in several packs the newest is the preset; the others stay where they are. Of
    // equal times the first in path order, so the choice does not change from one call to the
    // next.
    juce::File newest;
    juce::int64 newestTime = 0;

    for (const auto& file : matches)
    {
        const auto time = file.getLastModificationTime().toMilliseconds();

        if (newest == juce::File() || time > newestTime)
        {
            newest = file;
            newestTime = time;
        }
    }

    return newest;
}

void InternalPlugin::loadPreset (juce::String name, bool evenIfCurrent)
{
    if (! PresetFiles::isUsableName (name))
    {
        if (name.isNotEmpty())
            tellUser ("There is no preset " + quoted (name) + ": that name cannot be a file name.");

        return;
    }

    const auto file = findPresetFile (name);

    if (! evenIfCurrent && (name.equalsIgnoreCase (requestedPresetName) || name.equalsIgnoreCase (getCurrentPresetName())))
        return;

    requestedPresetName = name;

    // A missing preset is downloaded into the processor folder under its own name.
    const auto downloadTarget = file != juce::File() ? file
                                                     : PresetFiles::childIgnoringCase (getPresetProcessorFolder(), name + "." + PresetFiles::extension, false);

    if (apiAdaptor->isDownloading (downloadTarget.getFullPathName()))
        return;

    if (! file.existsAsFile())
    {
        requestPresetDownload (name);
        return;
    }

    // Everything is checked before the current preset changes: a file that cannot be loaded
    // leaves the processor as it was.
    auto preset = readPresetFile (file);

    if (! preset.isValid())
        return;

    const auto stateBytes = PresetFiles::decodeState (preset[stateProperty].toString());

    if (! isStateBlob (stateBytes))
    {
        tellUser ("The preset file " + file.getFullPathName() + " was skipped: it holds no usable state. It was left as it is.");
        return;
    }

    {
        const juce::ScopedLock sl (stateLock);
        meta = findPresetTree (PresetFiles::presetNameOf (file));
        state = juce::ValueTree ("state");
    }

    // An old or unversioned file is loaded all the same; the store may know a newer one.
    const auto fileVersion = StateValues::readNumber (preset, productVersionProperty, -1.0);

    if (fileVersion == -1.0 || fileVersion + 0.1 < (double) stateProductVersion)
        requestPresetUpdate (false);

    const auto listVersion = StateValues::readNumber (meta, productVersionProperty, 0.0);

    if (listVersion > fileVersion && listVersion != 0.0)
        requestNewerVersion (name, file);

    restoreState (stateBytes.getData(), (int) stateBytes.getSize(), false);

    preset.removeProperty (stateProperty, nullptr);
    setPresetInfo (preset);

    updateHostDisplay (ChangeDetails().withProgramChanged (true));
    sendChangeMessage();
}

void InternalPlugin::importPresetFile (juce::String path)
{
    if (! juce::File::isAbsolutePath (path))
        return;

    const juce::File file (path);
    const auto preset = readPresetFile (file);

    if (! preset.isValid())
        return;

    auto name = nameOf (preset);

    if (name.isEmpty())
        name = PresetFiles::presetNameOf (file);

    {
        // The entry may be "meta" itself, which a host save reads: it takes what the file says
        // about the preset, but keeps its own unsaved mark (a file's flag, written by older
        // versions, says nothing about this instance) and takes no state text.
        const juce::ScopedLock sl (stateLock);
        auto entry = findPresetTree (name);

        for (int i = entry.getNumProperties(); --i >= 0;)
            if (const auto key = entry.getPropertyName (i); key != dirtyProperty && ! preset.hasProperty (key))
                entry.removeProperty (key, nullptr);

        for (int i = 0; i < preset.getNumProperties(); ++i)
            if (const auto key = preset.getPropertyName (i); ! isInstanceOnlyKey (key))
                entry.setProperty (key, preset[key], nullptr);

        entry.removeProperty (stateProperty, nullptr);
        entry.removeAllChildren (nullptr);

        for (const auto& child : preset)
            entry.appendChild (child.createCopy(), nullptr);
    }

    const auto processorFolder = getPresetProcessorFolder();

    if (file.getParentDirectory().getFullPathName().equalsIgnoreCase (processorFolder.getFullPathName()))
    {
        auto pack = preset[packProperty].toString();

        if (pack.isEmpty())
            pack = userPack;

        const auto packFolder = PresetFiles::childIgnoringCase (processorFolder, pack, true);
        const auto destination = PresetFiles::childIgnoringCase (packFolder, file.getFileName(), false);

        // One rename over the old file: until then it is whole. The preset searcher may have
        // moved this file into its pack a moment ago; then the rename fails and touches nothing.
        if (destination == juce::File()
             || ! packFolder.createDirectory().wasOk()
             || ! renameFileOver (file, destination))
        {
            tellUser ("The preset file " + file.getFullPathName() + " could not be moved into the pack "
                        + quoted (pack) + ". It was left where it is.");
        }
    }

    scanPresetFolder (false);
}

//==============================================================================
// The preset list, stepping and the pack listings are in InternalPluginPresetList.cpp; the
// metadata merge and the store's newer versions in InternalPluginPresetInfo.cpp.
