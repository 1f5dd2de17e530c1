#include "InternalPlugin.h"
#include "core/CheckedNumbers.h"
#include "PresetDownloads.h"
#include "PresetFiles.h"
#include "core/SafeFiles.h"
#include "core/UserMessages.h"
#include "web/API_Adaptor.h"

// Preset metadata from preset files, host states, the save panel, the browser and the store's
// replies, merged into the preset list; and the store's newer versions of presets on disk.
//
// A newer version never costs the user the preset: the file on disk stays until the new one has
// arrived whole and reads as a preset, and only then takes its place, in its own folder.

namespace
{
    const juce::Identifier nameProperty { "name" }, presetNameProperty { "preset_name" },
                           productNameProperty { "product_name" }, productVersionProperty { "product_version" },
                           idProperty { "id" }, packProperty { "pack" }, ownedProperty { "owned" },
                           downloadLinkProperty { "download_link" };

    /** Keys of older versions and of the store's former owner; no list entry keeps them. */
    const juce::Identifier legacyKeys[] { "presetGroup", "preset_group", "group", "userEmail", "pluginVersion",
                                          "groovstall_asset_id", "groovestall_producer_name" };

    int idOf (const juce::ValueTree& preset)
    {
        return toIntChecked (preset.getProperty (idProperty, -1), -1);
    }

    float versionOf (const juce::ValueTree& preset)
    {
        return toFloatChecked (preset.getProperty (productVersionProperty, 0), 0.0f);
    }

    bool isOwned (const juce::ValueTree& preset)
    {
        return (bool) preset.getProperty (ownedProperty, false);
    }

    bool is (const juce::Identifier& key, const juce::Identifier& name)
    {
        return key.toString().equalsIgnoreCase (name.toString());
    }

    /** Copies the record's keys into the entry, each under the first rule that fits it. Keys
        are compared without regard to case (but "download_link"); the special ones are written
        under their own spelling, so an entry never holds "id" and "ID". */
    void mergeKeys (juce::ValueTree& entry, const juce::ValueTree& record)
    {
        for (int i = 0; i < record.getNumProperties(); ++i)
        {
            const auto key = record.getPropertyName (i);
            const auto& value = record[key];

            if (is (key, "state") || is (key, "dirty"))
                continue;

            if (is (key, idProperty))
            {
                if (! entry.hasProperty (idProperty))
                    entry.setProperty (idProperty, value, nullptr);

                continue;
            }

            // Ownership only ever comes, never goes: a record cached before a purchase says false.
            if (is (key, ownedProperty))
            {
                if (! isOwned (entry) && (bool) value)
                    entry.setProperty (ownedProperty, true, nullptr);

                continue;
            }

            auto target = key;

            if (is (key, nameProperty) || is (key, presetNameProperty))
            {
                if (value.toString().isEmpty())
                    continue;

                target = is (key, nameProperty) ? nameProperty : presetNameProperty;
            }
            else if (key == downloadLinkProperty && value.toString().endsWith ("fx"))
            {
                // A link to the preset file itself is no link the entry keeps.
                continue;
            }

            if (entry[target].toString() != value.toString())
                entry.setProperty (target, value, nullptr);
        }
    }

    void removeLegacyKeys (juce::ValueTree& entry)
    {
        for (const auto& key : legacyKeys)
            if (entry.hasProperty (key))
                entry.removeProperty (key, nullptr);
    }

    void tellUser (const juce::String& text)
    {
        UserMessages::show (text);
    }
}

//==============================================================================
void InternalPlugin::setPresetInfo (juce::ValueTree record)
{
    juce::String outdatedName;
    bool merged = false;

    {
        // Never waits: while a load/save pass applies a state, the record is dropped, so a
        // restore on the host's thread never stalls behind a pass.
        const juce::ScopedTryLock passes (lock);

        if (! passes.isLocked())
            return;

        const auto name = record[nameProperty].toString();

        if (name.isEmpty() || record[productNameProperty].toString() != getName() || ! record.hasProperty (idProperty))
            return;

        // The entry may be "meta" itself, which a host save reads.
        const juce::ScopedLock sl (stateLock);
        auto entry = findPresetTree (name);

        if (entry == record)
            return;

        const auto entryId = idOf (entry), recordId = idOf (record);

        if (entryId == -1 || entryId == recordId)
        {
            // The asset record is updateAssetOwnership's.
            if (record.getType().toString().equalsIgnoreCase ("asset"))
                return;

            const auto entryVersion = versionOf (entry), recordVersion = versionOf (record);

            // Versions up to 1.0 are none: such an entry is neither newer nor older.
            if (entryVersion > recordVersion && entryVersion > 1.0f)
                return;

            if (recordVersion > entryVersion && entryVersion > 1.0f)
                outdatedName = entry[nameProperty].toString();

            mergeKeys (entry, record);
            removeLegacyKeys (entry);
            merged = true;
        }
        else if (entry[nameProperty].toString().equalsIgnoreCase (record[nameProperty].toString())
                  && entry[packProperty].toString().equalsIgnoreCase (record[packProperty].toString()))
        {
            // The store's record of the same preset under a new id replaces the entry, but not
            // the user's ownership of it.
            const bool wasOwned = isOwned (entry);
            entry.copyPropertiesAndChildrenFrom (record, nullptr);

            if (wasOwned && ! isOwned (entry))
                entry.setProperty (ownedProperty, true, nullptr);

            removeLegacyKeys (entry);
        }
    }

    if (outdatedName.isNotEmpty())
        requestNewerVersion (outdatedName, findPresetFile (outdatedName));

    if (merged)
        sendChangeMessage();
}

void InternalPlugin::requestPresetUpdate (bool wait)
{
    if (! isTopLevel())
        return;

    juce::String name;

    {
        const juce::ScopedLock sl (stateLock);

        if (! meta.isValid())
            return;

        name = meta[nameProperty].toString();

        if (name.isEmpty())
            name = meta[presetNameProperty].toString();
    }

    if (name.isNotEmpty())
        apiAdaptor->getPresetByName (getName(), name, wait);
}

void InternalPlugin::requestPresetDownload (juce::String name)
{
    // One download of a preset at a time, whichever instance of the process asks; once it has
    // ended, whether it arrived or failed, the next request asks again.
    PresetDownloads::requestOnce (getPresetDownloadFile (name), *apiAdaptor,
                                  [&] { apiAdaptor->downloadPluginPreset (name, *this); });
}

void InternalPlugin::requestNewerVersion (const juce::String& name, const juce::File& outdated)
{
    // The file on disk stays until the new one is here, and is then replaced where it lies.
    if (outdated.existsAsFile())
        PresetDownloads::setFileToReplace (getPresetDownloadFile (name), outdated);

    requestPresetDownload (name);
}

juce::File InternalPlugin::getPresetDownloadFile (const juce::String& name) const
{
    return API_Adaptor::getPresetDownloadFile (name, getName());
}

void InternalPlugin::importDownloadedPreset (juce::String name)
{
    const auto downloaded = getPresetDownloadFile (name);

    if (! downloaded.existsAsFile())
    {
        // Taken in already, or placed by hand: the preset's file as the list finds it.
        if (const auto file = findPresetFile (name); file.existsAsFile())
        {
            importPresetFile (file.getFullPathName());
            sendChangeMessage();
        }

        return;
    }

    const auto fileToReplace = PresetDownloads::takeFileToReplace (downloaded);
    juce::String problem;

    if (! PresetFiles::readPresetFile (downloaded, problem).isValid())
    {
        // Out of the way under another name (nothing is deleted), so that the next request
        // downloads the preset again; whatever the user had stays.
        const auto keptAs = setFileAside (downloaded);
        tellUser ("The downloaded preset " + downloaded.getFullPathName() + " could not be taken in: " + problem
                    + (keptAs != juce::File() ? ". It was kept as " + keptAs.getFileName() : juce::String())
                    + ". The preset you had stays as it was.");
        return;
    }

    if (fileToReplace.existsAsFile() && fileToReplace != downloaded)
    {
        // The newer version takes the old one's place in its own folder, in one rename: until
        // then the old file is whole, and if the rename fails it still is.
        if (! renameFileOver (downloaded, fileToReplace))
        {
            tellUser ("The newer version of the preset " + fileToReplace.getFullPathName() + " could not replace it. "
                        "The preset stays as it was; the new version is in " + downloaded.getFullPathName() + ".");
            return;
        }

        importPresetFile (fileToReplace.getFullPathName());
    }
    else
    {
        importPresetFile (downloaded.getFullPathName());
    }

    sendChangeMessage();
}
