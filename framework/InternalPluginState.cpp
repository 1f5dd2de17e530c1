#include "InternalPlugin.h"
#include "PresetFiles.h"
#include "PlugLoadSave.h"
#include "core/SafeFiles.h"
#include "core/SafeXmlReader.h"
#include "MySharedData.h"
#include "core/StateValues.h"
#include "parameters/HostRestoreScope.h"

namespace
{
    const juce::Identifier sessionType { "session" };
    const juce::Identifier assetType { "asset" };
    const juce::Identifier idProperty { "id" };
    const juce::Identifier productVersionProperty { "product_version" };
    const juce::Identifier stateProperty { "state" };
    const juce::Identifier dirtyProperty { "dirty" };

    std::atomic<InternalPlugin::MillisecondClock> waitClock { nullptr };

    juce::uint32 millisecondsNow() noexcept
    {
        auto* clock = waitClock.load (std::memory_order_relaxed);
        return clock != nullptr ? clock() : juce::Time::getMillisecondCounter();
    }

    /** Enters lock, waiting at most timeoutMs for whoever holds it (a load/save pass). */
    bool enterWithin (juce::CriticalSection& lock, int timeoutMs)
    {
        const auto started = millisecondsNow();

        while (! lock.tryEnter())
        {
            if (millisecondsNow() - started >= (juce::uint32) timeoutMs)
                return false;

            juce::Thread::sleep (1);
        }

        return true;
    }

    /** A lock entered by enterWithin, left on destruction when it was entered. */
    class BoundedLock
    {
    public:
        BoundedLock (juce::CriticalSection& l, int timeoutMs)
            : lock (l), entered (enterWithin (l, timeoutMs)) {}

        ~BoundedLock()
        {
            if (entered)
                lock.exit();
        }

        bool isLocked() const noexcept      { return entered; }

    private:
        juce::CriticalSection& lock;
        const bool entered;

        JUCE_DECLARE_NON_COPYABLE (BoundedLock)
    };

    void removeSessions (juce::ValueTree& tree)
    {
        for (auto session = tree.getChildWithName (sessionType); session.isValid(); session = tree.getChildWithName (sessionType))
            tree.removeChild (session, nullptr);
    }
}

bool InternalPlugin::waitForStateOffline()
{
    // An offline render (a bounce, an export) waits for each block anyway: started right after
    // a session opens, it could otherwise run its whole length while the restore's pass is
    // applying the state, and come out silent.
    if (offlineWaitGaveUp.load (std::memory_order_relaxed))
        return false;

    const auto started = millisecondsNow();

    while (isApplyingState())
    {
        if (millisecondsNow() - started >= (juce::uint32) stateWaitTimeoutMs)
        {
            offlineWaitGaveUp.store (true, std::memory_order_relaxed);
            return false;
        }

        juce::Thread::sleep (1);
    }

    return true;
}

void InternalPlugin::setWaitClockForTesting (MillisecondClock clock) noexcept
{
    waitClock.store (clock);
}

//==============================================================================
juce::ValueTree InternalPlugin::getState (bool includeSession)
{
    juce::ValueTree tree (getIdentifierName().isValid() ? getIdentifierName() : juce::Identifier ("state"));

    // stateLock keeps "meta" whole. The parameters, the channel strip and the extra state need
    // no lock: their values are atomics, and the rest changes only while a restore reads them.
    const juce::ScopedLock sl (stateLock);
    tree.copyPropertiesAndChildrenFrom (meta, nullptr);

    // A list entry that older versions filled from an imported file carries that file's state
    // as text: the state holds the settings once.
    tree.removeProperty (stateProperty, nullptr);

    if (includeSession)
        saveSession (tree.getOrCreateChildWithName (sessionType, nullptr));

    enableParam.writeFullState (tree);

    for (auto* p : params)
        if (p->saveMode == MidiParam::SaveMode::processorState || (p->saveMode == MidiParam::SaveMode::alsoOnRequest && includeSession))
            p->writeFullState (tree);

    audioNode.writeState (tree);
    saveExtraState (tree);
    return tree;
}

void InternalPlugin::getStateInformation (juce::MemoryBlock& destData)
{
    auto write = [] (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return out.getMemoryBlock();
    };

    // Never a blob that the restore would refuse: the session's state would be lost at the next
    // opening. The restored state (while it is applied) gives way to the live one, and that to
    // the live values alone.
    auto isReadable = [this] (const juce::MemoryBlock& bytes)
    {
        return checkStateTree (parseValueTree (bytes.getData(), bytes.getSize())).isEmpty();
    };

    juce::MemoryBlock blob;

    {
        const juce::ScopedLock sl (stateLock);

        if (restoredState.copy.isValid())
            blob = write (getRestoredStateForSave());

        if (blob.isEmpty() || ! isReadable (blob))
            blob = write (getState (true));
    }

    if (! isReadable (blob))
    {
        auto values = getState (true);
        values.removeAllProperties (nullptr);
        blob = write (values);
        juce::Logger::writeToLog (getName() + ": the state held something that could not be read back; only the values were saved");
    }

    destData = std::move (blob);
}

juce::ValueTree InternalPlugin::getRestoredStateForSave()
{
    // The restored state is what the processor is about to hold; what the pass will not touch
    // comes from the processor as it is now.
    auto tree = restoredState.copy.createCopy();
    const auto restoresSession = restoredState.keepSession && tree.getChildWithName (sessionType).isValid();

    if (! restoredState.keepSession)
    {
        removeSessions (tree);
        saveSession (tree.getOrCreateChildWithName (sessionType, nullptr));

        for (auto* p : params)
            if (p->saveMode == MidiParam::SaveMode::alsoOnRequest)
                p->writeFullState (tree);
    }

    // A save holds what plays: once the restore has read the parameters, their live values; until
    // then the restored ones, and the live value of every parameter the state did not hold (a
    // state without it would set it to its default at the next opening).
    const auto live = [&] (MidiParam& p)
    {
        return restoredState.parametersRead || ! tree.getChildWithName (p.getStateId()).isValid();
    };

    for (auto* p : params)
        if (p->saveMode != MidiParam::SaveMode::settingsOnly && live (*p))
            p->writeFullState (tree);

    // The top-level enable switch belongs to the session: without one it stays as it is.
    if ((isTopLevel() && ! restoresSession) || live (enableParam))
        enableParam.writeFullState (tree);

    return tree;
}

void InternalPlugin::setStateInformation (const void* data, int sizeInBytes)
{
    // The host reads every value back as this returns: what the restore sets on this thread is
    // not reported to it again (see HostRestoreScope).
    const HostRestoreScope hostReadsTheValues;
    restoreState (data, sizeInBytes, true);
}

juce::ValueTree InternalPlugin::readStateBlob (const void* data, size_t size, juce::String& error)
{
    return parseStateBlob (data, size, error);
}

juce::String InternalPlugin::checkStateTree (const juce::ValueTree& tree) const
{
    if (! tree.isValid())
        return "the state is empty";

    if (tree.getType() != getIdentifierName())
        return "the state is of type \"" + tree.getType().toString() + "\", not \""
                 + getIdentifierName().toString() + "\": it belongs to another plug-in";

    for (auto* p : params)
        if (p->saveMode != MidiParam::SaveMode::settingsOnly && tree.getChildWithName (p->getStateId()).hasProperty ("value"))
            return {};

    return "the state holds no parameter values";
}

void InternalPlugin::restoreState (const void* data, int size, bool keepSession)
{
    stateRequested.store (true);

    juce::String error;
    auto tree = readStateBlob (data, size > 0 ? (size_t) size : 0, error);

    if (! tree.isValid())
    {
        juce::Logger::writeToLog (getName() + ": a state was not restored, the current one is kept: " + error);
        return;
    }

    loadState (tree, keepSession);
}

void InternalPlugin::loadXmlState (const juce::XmlElement* xml, bool keepSession)
{
    if (xml != nullptr)
        loadState (valueTreeFromXmlElement (*xml), keepSession);
}

void InternalPlugin::loadState (juce::ValueTree newState, bool keepSession)
{
    if (! readRestoredState (newState, keepSession))
        return;

    if (isTopLevel())
    {
        const auto version = (float) StateValues::readNumber (newState, productVersionProperty, 0.0);

        if (version != stateProductVersion)
            requestPresetUpdate (false);
    }

    // A host's restore (the one that keeps its session) with the parameters read: the pass that
    // applies the rest is under way before the restore returns, and the output silent until the
    // whole state is in place, even when the pass has to queue behind another one. Started later
    // from the message thread (inside a host, the plug-in's own, busy or slow as it may be), it
    // would let a host that plays at once hear the restored parameters with the previous modes,
    // filter and channel strip, and then silence blocks after those. A preset load runs on the
    // message thread and finishes its own steps first; its pass starts when it is done.
    if (keepSession && hasReadParametersOf (newState))
    {
        setApplyingState (true);
        startPassOnState (PlugLoadSave::applyStateMode);
    }
    else
    {
        loadTrigger.sendChangeMessage();
    }
}

bool InternalPlugin::readRestoredState (juce::ValueTree newState, bool keepSession)
{
    if (const auto problem = checkStateTree (newState); problem.isNotEmpty())
    {
        if (newState.isValid())
            juce::Logger::writeToLog (getName() + ": a state was not restored, the current one is kept: " + problem);

        return false;
    }

    // A running pass ends first (or the wait gives up): the parameters are read here, and
    // two readers of them would interleave.
    const BoundedLock passes (lock, stateWaitTimeoutMs);
    juce::uint32 number = 0;

    {
        const juce::ScopedLock sl (stateLock);

        // Older presets and sessions may embed an earlier state as text; nothing reads it. A
        // preset file's unsaved mark says nothing about this instance.
        newState.removeProperty (stateProperty, nullptr);

        if (keepSession)
            takePresetOfRestoredState (newState);
        else
            newState.removeProperty (dirtyProperty, nullptr);

        setPresetInfo (newState);

        if (const auto asset = newState.getChildWithName (assetType); asset.hasProperty (idProperty))
            updateAssetOwnership (asset);

        if (! keepSession)
            removeSessions (newState);

        state = newState;
        number = ++restoreCount;
        restoredState = { newState.createCopy(), {}, keepSession, false, number };
    }

    // A tree without children is no state to apply (the pass leaves it alone too).
    if (passes.isLocked() && newState.getNumChildren() > 0)
    {
        // Hosts read every parameter as soon as the restore returns (JUCE's VST3 edit
        // controller does): the values cannot wait for the load/save thread.
        setApplyingState (true);
        const auto read = loadSaveThread->applyParameters (newState);
        setApplyingState (false);

        const juce::ScopedLock sl (stateLock);

        if (read && restoredState.number == number)
            restoredState.parametersRead = true;
    }

    return true;
}

void InternalPlugin::takePresetOfRestoredState (const juce::ValueTree& newState)
{
    // A session or a restarted Standalone shows the preset it was saved with: "meta" becomes
    // that preset's list entry, as a load makes it (the mark follows when the pass is done).
    // A state saved without a preset names none.
    const auto name = PresetFiles::recordNameOf (newState);

    if (name.isEmpty())
    {
        meta = juce::ValueTree ("meta");
        return;
    }

    meta = findPresetTree (name);
}

void InternalPlugin::startPassOnState (int mode)
{
    // Outside stateLock: the start may wait for the previous pass to leave, which takes it.
    loadSaveThread->startPass ((PlugLoadSave::Mode) mode, copyStateForPass (mode));
}

juce::ValueTree InternalPlugin::copyStateForPass (int mode)
{
    const juce::ScopedLock sl (stateLock);
    auto copy = state.createCopy();

    if (mode == PlugLoadSave::applyStateMode && restoredState.copy.isValid())
        restoredState.passTree = copy;

    return copy;
}

InternalPlugin::PassWork InternalPlugin::getWorkOfApplyPass (const juce::ValueTree& passTree)
{
    const juce::ScopedLock sl (stateLock);

    // A pass that no restore asked for (or whose restore is done) applies what it was given.
    if (! restoredState.copy.isValid())
        return PassWork::everything;

    if (restoredState.passTree != passTree)
        return PassWork::nothing;   // a newer restore came in; its own pass follows

    return restoredState.parametersRead ? PassWork::allButParameters : PassWork::everything;
}

void InternalPlugin::restoredStateApplied (const juce::ValueTree& passTree)
{
    const juce::ScopedLock sl (stateLock);

    if (restoredState.copy.isValid() && restoredState.passTree == passTree)
    {
        restoredState = {};
        setApplyingState (false);
    }
}

//==============================================================================
void InternalPlugin::copyStateLocked (juce::ValueTree parent)
{
    parent.addChild (getState (false), 0, nullptr);
}

void InternalPlugin::readStateCopyParameters (const juce::ValueTree& parent)
{
    const auto child = parent.getChildWithName (getIdentifierName());

    // A child that cannot be applied is left to applyStateCopy, which says why; a read of an
    // earlier child that was never applied is forgotten.
    if (checkStateTree (child).isNotEmpty())
    {
        const juce::ScopedLock sl (stateLock);
        restoredState = {};
        return;
    }

    // A copy: "state" takes the tree, and the child belongs to the outer processor's "state",
    // which its own lock guards.
    readStateCopy (child.createCopy());
}

void InternalPlugin::applyStateCopy (juce::ValueTree parent)
{
    const auto child = parent.getChildWithName (getIdentifierName());
    const BoundedLock passes (lock, stateWaitTimeoutMs);

    // The restore of the outer processor read this child's parameters already; host
    // automation may have moved them since, so they are not read again. Otherwise they are read
    // from a copy: "state" takes the tree it reads, and the child is a node of the outer pass's
    // tree, which the outer processor's threads go on with (and let go of) without this
    // processor's lock.
    if (! hasReadParametersOf (child) && ! readStateCopy (child.createCopy()))
        return;

    if (! passes.isLocked())
    {
        // This processor's own pass holds on: the rest follows it, as after a restore.
        loadTrigger.sendChangeMessage();
        return;
    }

    // The rest in the outer processor's pass, so a host saving or playing after that pass
    // meets the whole state, not the previous one until this processor's own pass came round.
    setApplyingState (true);
    loadSaveThread->applyState (copyStateForPass (PlugLoadSave::applyStateMode));
    setApplyingState (false);
}

bool InternalPlugin::readStateCopy (const juce::ValueTree& child)
{
    {
        const BoundedLock passes (lock, stateWaitTimeoutMs);
        const juce::ScopedLock sl (stateLock);
        resetTrees();
        setPresetInfo (child);
        updateAssetOwnership (child.getChildWithName (assetType));
        restoredState = {};
    }

    return child.isValid() && readRestoredState (child, false);
}

bool InternalPlugin::hasReadParametersOf (const juce::ValueTree& child)
{
    const juce::ScopedLock sl (stateLock);
    return child.isValid() && restoredState.parametersRead && restoredState.copy.isEquivalentTo (child);
}
