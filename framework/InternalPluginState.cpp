#include "InternalPlugin.h"
#include "PlugLoadSave.h"
#include "SafeFiles.h"
#include "parameters/StateValues.h"

namespace
{
    const juce::Identifier sessionType { "session" };
    const juce::Identifier assetType { "asset" };
    const juce::Identifier idProperty { "id" };
    const juce::Identifier productVersionProperty { "product_version" };

    /** The text of a state in the older XML form: "VC2!", the text's length as a little-endian
        32-bit number, then the text. A length of 0 or with its top bit set means the blob is
        not of that form; a length beyond the blob reads what is there. Text that is not UTF-8
        is not of that form either. */
    std::optional<juce::String> legacyXmlText (const void* data, int size)
    {
        constexpr int headerSize = 8;

        if (data == nullptr || size <= headerSize)
            return {};

        const auto* bytes = static_cast<const char*> (data);

        if (std::memcmp (bytes, "VC2!", 4) != 0)
            return {};

        const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);

        if (length == 0 || (length & 0x80000000u) != 0)
            return {};

        const auto available = (int) std::min<juce::uint32> (length, (juce::uint32) (size - headerSize));
        const auto* text = bytes + headerSize;

        if (! juce::CharPointer_UTF8::isValidString (text, available))
            return {};

        return juce::String::fromUTF8 (text, available);
    }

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

    if (includeSession)
        saveSession (tree.getOrCreateChildWithName (sessionType, nullptr));

    enableParam.writeFullState (tree);

    for (auto* p : params)
        if (p->saveMode == 0 || (p->saveMode == 1 && includeSession))
            p->writeFullState (tree);

    audioNode.writeState (tree);
    saveExtraState (tree);
    return tree;
}

void InternalPlugin::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree tree;

    {
        const juce::ScopedLock sl (stateLock);
        tree = restoredState.copy.isValid() ? getRestoredStateForSave() : getState (true);
    }

    destData.reset();
    juce::MemoryOutputStream out (destData, false);
    tree.writeToStream (out);
    out.flush();
    destData.setSize (out.getDataSize());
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
            if (p->saveMode == 1)
                p->writeFullState (tree);
    }

    // The top-level enable switch belongs to the session: without one it stays as it is.
    if (isTopLevel() && ! restoresSession)
        enableParam.writeFullState (tree);

    return tree;
}

void InternalPlugin::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes, true);
}

void InternalPlugin::restoreState (const void* data, int size, bool keepSession)
{
    stateRequested.store (true);

    if (data == nullptr || size <= 0)
        return;

    if (const auto text = legacyXmlText (data, size))
    {
        if (auto tree = parseXmlValueTree (*text); tree.isValid())
        {
            loadState (tree, keepSession);
            return;
        }
    }

    loadState (parseValueTree (data, (size_t) size), keepSession);
}

void InternalPlugin::loadXmlState (const juce::XmlElement* xml, bool keepSession)
{
    if (xml != nullptr)
        loadState (valueTreeFromXmlElement (*xml), keepSession);
}

void InternalPlugin::loadState (juce::ValueTree newState, bool keepSession)
{
    if (! newState.isValid())
        return;

    {
        // A running pass ends first (or the wait gives up): the parameters are read here, and
        // two readers of them would interleave.
        const BoundedLock passes (lock, stateWaitTimeoutMs);
        juce::uint32 number = 0;

        {
            const juce::ScopedLock sl (stateLock);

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
    }

    if (isTopLevel())
    {
        const auto version = (float) StateValues::readNumber (newState, productVersionProperty, 0.0);

        if (version != stateProductVersion)
            requestPresetUpdate (false);
    }

    loadTrigger.sendChangeMessage();
}

void InternalPlugin::startPassOnState (int mode)
{
    juce::ValueTree copy;

    {
        const juce::ScopedLock sl (stateLock);
        copy = state.createCopy();

        if (mode == PlugLoadSave::applyStateMode && restoredState.copy.isValid())
            restoredState.passTree = copy;
    }

    // Outside stateLock: the start may wait for the previous pass to leave, which takes it.
    loadSaveThread->startPass ((PlugLoadSave::Mode) mode, copy);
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
        restoredState = {};
}

//==============================================================================
void InternalPlugin::copyStateLocked (juce::ValueTree parent)
{
    parent.addChild (getState (false), 0, nullptr);
}

void InternalPlugin::applyStateCopy (juce::ValueTree parent)
{
    const auto child = parent.getChildWithName (getIdentifierName());

    {
        const BoundedLock passes (lock, stateWaitTimeoutMs);
        const juce::ScopedLock sl (stateLock);
        resetTrees();
        setPresetInfo (child);
        updateAssetOwnership (child.getChildWithName (assetType));
    }

    if (child.isValid())
        loadState (child, false);
}
