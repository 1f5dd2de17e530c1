#include "InternalPlugin.h"
#include "PresetFiles.h"
#include "parameters/MessageThread.h"
#include "core/GlobalConstants.h"
#include "core/SafeFiles.h"
#include "PlugLoadSave.h"
#include "core/UserMessages.h"

// The per-plug-in settings file, the unsaved-changes mark and live mode.

namespace
{
    const juce::Identifier pluginNameProperty { "pluginName" };
    const juce::Identifier armToRecProperty { "armToRec" };
    const juce::Identifier dirtyProperty { "dirty" };

    /** What "meta" is read for when one of its properties changes: its mark and its name. */
    bool isReadFromMeta (const juce::Identifier& property)
    {
        return property == dirtyProperty || PresetFiles::isRecordNameKey (property);
    }

    const juce::Identifier settingsType { "settings" };

    juce::Identifier favoriteKey (int slot)
    {
        return juce::Identifier ("favorite" + juce::String (slot));
    }

    juce::Array<juce::ValueTree> childrenOfType (const juce::ValueTree& tree, const juce::Identifier& type)
    {
        juce::Array<juce::ValueTree> result;

        for (const auto& child : tree)
            if (child.hasType (type))
                result.add (child);

        return result;
    }

    bool areEquivalent (const juce::Array<juce::ValueTree>& a, const juce::Array<juce::ValueTree>& b)
    {
        if (a.size() != b.size())
            return false;

        for (int i = 0; i < a.size(); ++i)
            if (! a.getReference (i).isEquivalentTo (b.getReference (i)))
                return false;

        return true;
    }

    /** Writes into target what changed from before to now, key by key: properties, and children
        by their type, down to depth levels of children; deeper children, and children of a
        type that appears more than once (a MIDI map's entries), count as one key. A key gone from now is removed
        from target. Keys that did not change keep target's value, which another instance may
        have written. */
    void mergeChangedKeys (juce::ValueTree target, const juce::ValueTree& before, const juce::ValueTree& now, int depth)
    {
        juce::Array<juce::Identifier> names;

        for (const auto* tree : { &before, &now })
            for (int i = 0; i < tree->getNumProperties(); ++i)
                names.addIfNotAlreadyThere (tree->getPropertyName (i));

        for (const auto& name : names)
        {
            const auto had = before.hasProperty (name), has = now.hasProperty (name);

            if (had == has && (! has || before[name] == now[name]))
                continue;

            if (has)
                target.setProperty (name, now[name], nullptr);
            else
                target.removeProperty (name, nullptr);
        }

        juce::Array<juce::Identifier> types;

        for (const auto* tree : { &before, &now })
            for (const auto& child : *tree)
                types.addIfNotAlreadyThere (child.getType());

        for (const auto& type : types)
        {
            const auto oldChildren = childrenOfType (before, type), newChildren = childrenOfType (now, type);

            if (areEquivalent (oldChildren, newChildren))
                continue;

            if (depth > 0 && oldChildren.size() == 1 && newChildren.size() == 1)
            {
                mergeChangedKeys (target.getOrCreateChildWithName (type, nullptr), oldChildren.getReference (0), newChildren.getReference (0), depth - 1);
                continue;
            }

            for (auto stale = target.getChildWithName (type); stale.isValid(); stale = target.getChildWithName (type))
                target.removeChild (stale, nullptr);

            for (const auto& child : newChildren)
                target.appendChild (child.createCopy(), nullptr);
        }
    }
}

//==============================================================================
juce::File InternalPlugin::getSettingsFile() const
{
    return AppFolders::get().midiMapsFolder.getChildFile (juce::File::createLegalFileName (getName()));
}

void InternalPlugin::loadSettings()
{
    if (auto* thread = juce::Thread::getCurrentThread(); thread != nullptr && thread->threadShouldExit())
        return;

    auto loaded = readValueTreeFile (getSettingsFile());

    if (! loaded.isValid() || loaded.getType() != settingsType)
        loaded = juce::ValueTree (settingsType);

    // The tree stays the same object (the learners keep children of it); it takes the file's
    // content and keeps "loaded".
    const auto wasLoaded = settings["loaded"];
    settings.copyPropertiesAndChildrenFrom (loaded, nullptr);

    if (! wasLoaded.isVoid())
        settings.setProperty ("loaded", wasLoaded, nullptr);

    settings.setProperty (pluginNameProperty, getName(), nullptr);

    // Live mode itself (colours, trigger mode) follows on the message thread: settingsArrived.
    liveParam.readFullState (settings);

    armToRec.store ((bool) settings.getProperty (armToRecProperty, armToRec.load()));

    {
        const juce::ScopedLock sl (presetListLock);
        favorites.clearQuick();

        // An absent slot is empty: the current preset's name (the one program's name) is no
        // favourite the user chose.

        for (int i = 0; i < numFavorites; ++i)
            favorites.add (settings[favoriteKey (i)].toString());
    }

    for (int i = 0; i < params.size(); ++i)
        params.getUnchecked (i)->readState (settings);

    settingsLoaded (settings);

    // What the file held, as this instance would write it back: only what changes from here on
    // is written, so this instance never puts back what another one changed meanwhile.
    writeSettingsIntoTree();
    settingsBaseline = settings.createCopy();
    settingsReady.store (true);

    if (MessageThread::isCurrent())
        settingsArrived();
    else
        settingsLoadedNotice.post();
}

void InternalPlugin::settingsArrived()
{
    // The colours and the trigger mode of live mode belong to the message thread.
    setLive (liveParam.getUnnormalisedValue() != 0.0f);

    if (settingsReady.load())
        settingsSaveTimer.startTimer (settingsSaveIntervalMs);
}

void InternalPlugin::writeSettingsIntoTree()
{
    {
        const juce::ScopedLock sl (presetListLock);

        for (int i = 0; i < numFavorites; ++i)
            settings.setProperty (favoriteKey (i), favorites[i], nullptr);
    }

    liveParam.writeFullState (settings);
    settings.setProperty (armToRecProperty, armToRec.load(), nullptr);

    for (int i = 0; i < params.size(); ++i)
        params.getUnchecked (i)->writeState (settings);
}

void InternalPlugin::saveSettings()
{
    saveSettingsNow();
}

bool InternalPlugin::saveSettingsNow()
{
    // Before the settings pass has ended the tree belongs to the load/save thread, and an
    // instance that never read the file has nothing of its own to put in it.
    if (! settingsReady.load() || ! settings.hasProperty (pluginNameProperty))
        return true;

    writeSettingsIntoTree();

    if (settings.isEquivalentTo (settingsBaseline))
        return true;

    const auto file = AppFolders::get().midiMapsFolder.getChildFile (juce::File::createLegalFileName (settings[pluginNameProperty].toString()));

    // A folder (or anything else) of that name is the user's: moved aside, never deleted.
    if (file.exists() && ! file.existsAsFile())
        if (setFileAside (file) == juce::File())
            return false;

    auto onDisk = readValueTreeFile (file);

    if (! onDisk.isValid() || onDisk.getType() != settingsType)
    {
        // A damaged file is kept beside the new one rather than overwritten.
        if (file.existsAsFile() && file.getSize() > 0)
            if (const auto aside = setFileAside (file); aside != juce::File())
                UserMessages::keepForEditor ("The settings file " + file.getFullPathName() + " could not be read. It was moved to "
                                             + aside.getFullPathName() + ", and a fresh one is used.");

        onDisk = juce::ValueTree (settingsType);
    }

    // The settings' own keys, each parameter's child, and inside it the parameter's own child
    // (its full state's values and its MIDI map, which counts as one key).
    mergeChangedKeys (onDisk, settingsBaseline, settings, 2);

    if (! writeValueTreeFile (onDisk, file))
        return false;   // the baseline stays, so the next look tries again

    settingsBaseline = settings.createCopy();
    return true;
}

//==============================================================================
void InternalPlugin::setLive (bool live)
{
    if (! MessageThread::isCurrent())
    {
        // The enable parameter's colour and trigger mode are the message thread's.
        pendingLive.store (live ? 1 : 0);
        liveRequest.post();
        return;
    }

    if (auto* values = enableParam.getValueObject())
        values->setColour (juce::Colour (live ? liveColour : enableColour));

    // A momentary press released in live mode leaves the processor off: leaving live mode
    // switches it back on.
    if (! live && liveParam.getUnnormalisedValue() != 0.0f)
    {
        auto* values = enableParam.getValueObject();

        if (values == nullptr || values->getValue() != 1.0f)
        {
            const auto& range = enableParam.getNormalisableRange();
            enableParam.setValueInternal (range.convertTo0to1 (range.snapToLegalValue (1.0f)), true, 0.0);
        }
    }

    liveApplied = live;
    liveParam.setUnnormalisedValue (live ? 1.0f : 0.0f);
    enableParam.buttonMode = live ? MidiParam::ButtonMode::momentary : MidiParam::ButtonMode::toggle;
    enableParam.sendChangeMessage();
}

//==============================================================================
// The unsaved-changes mark and host gestures. The parameter listeners run on whatever thread
// changed a value or reported a gesture, the audio thread included: there they only read and
// set atomics and post prepared messages; the trees are written on the message thread.

void InternalPlugin::parameterValueChanged (int index, float)
{
    if (index < 0 || dirtyMirror.load() || isBusy() || applyingState.load())
        return;

    if (ignoringValueReports.load() && MessageThread::isCurrent())
        return;

    if (auto* p = getParam (index); p != nullptr && ! p->isMetaParameter() && ! isQueuedChangeOfAppliedPass (*p))
        setDirty (true);
}

bool InternalPlugin::isQueuedChangeOfAppliedPass (const MidiParam& p)
{
    // A pass hands its clean mark over after setting its values, whose reports and state copies
    // wait for the message thread as well; those the poller reaches before the mark are the
    // pass's own values, and the pass is over by then, so nothing else tells them from an edit.
    return pendingDirtyMark.load() == 0 && MessageThread::isCurrent() && p.isDeliveringQueuedChange();
}

void InternalPlugin::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // The parameters' trees change on the message thread while a host's restore may put another
    // record into "meta" on its own thread (holding stateLock, as every write of a record's name
    // or mark does): only a change of what "meta" is read for looks at it.
    if (isReadFromMeta (property))
    {
        followPresetName (tree);

        if (tree == meta && property == dirtyProperty)
            dirtyMirror.store (! tree.hasProperty (dirtyProperty) || (bool) tree[dirtyProperty]);
    }

    if (dirtyMirror.load() || isBusy() || applyingState.load())
        return;

    if (ignoringValueReports.load() && MessageThread::isCurrent())
        return;

    for (int i = 0; i < params.getNumHandedOver(); ++i)
    {
        auto* p = params.getUnchecked (i);

        if (tree == p->paramState && ! p->isMetaParameter())
        {
            if (! isQueuedChangeOfAppliedPass (*p))
                setDirty (true);

            return;
        }
    }

    if (property.toString().equalsIgnoreCase ("dirty") && (bool) tree[property])
        setDirty (true);
}

void InternalPlugin::takePendingDirtyMark()
{
    const auto mark = pendingDirtyMark.exchange (-1);

    if (mark < 0)
        return;

    if (mark == 0)
    {
        // Values a pass set reach the parameter listener and the parameters' trees through the
        // message thread, possibly after the pass has ended: they are taken in first, so they
        // never mark a preset that was just applied as changed.
        ignoringValueReports.store (true);

        for (int i = 0; i < params.getNumHandedOver(); ++i)
            params.getUnchecked (i)->deliverQueuedChange();

        ignoringValueReports.store (false);
    }

    writeDirtyMark (mark != 0);
}

bool InternalPlugin::isGestureBitSet (int index) const noexcept
{
    return (gestureBits[index / 64].load() & (juce::uint64 (1) << (index % 64))) != 0;
}

void InternalPlugin::parameterGestureChanged (int index, bool starting)
{
    if (! juce::isPositiveAndBelow (index, maxGestureParameters))
        return;

    const auto bit = juce::uint64 (1) << (index % 64);

    if (starting)
        gestureBits[index / 64].fetch_or (bit);
    else
        gestureBits[index / 64].fetch_and (~bit);

    if (MessageThread::isCurrent())
        followGestures();
    else
        gestureFollow.post();
}

void InternalPlugin::followGestures()
{
    // Ended gestures leave the list; new ones join at its end, in index order when several
    // began before the message thread got here.
    for (int i = gestureParameters.size(); --i >= 0;)
        if (! isGestureBitSet (gestureParameters.getUnchecked (i)))
            gestureParameters.remove (i);

    for (int index = 0; index < maxGestureParameters; ++index)
        if (isGestureBitSet (index))
            gestureParameters.addIfNotAlreadyThere (index);

    if (liveParam.getUnnormalisedValue() == 0.0f)
        return;

    const auto active = ! gestureParameters.isEmpty();
    auto* values = enableParam.getValueObject();
    const auto on = values != nullptr && values->getValue() != 0.0f;

    if (on == active)
        return;

    enableParam.beginGesture();
    const auto& range = enableParam.getNormalisableRange();
    enableParam.setValueInternal (range.convertTo0to1 (range.snapToLegalValue (active ? 1.0f : 0.0f)), true, 0.0);
    enableParam.endGesture();
}
