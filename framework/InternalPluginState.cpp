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
}

//==============================================================================
juce::ValueTree InternalPlugin::getState (bool includeSession)
{
    juce::ValueTree tree (getIdentifierName().isValid() ? getIdentifierName() : juce::Identifier ("state"));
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
        // Not while a pass is applying a state: the answer would mix old and new values.
        const juce::ScopedLock sl (lock);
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

    if (! restoredState.keepSession)
    {
        for (auto old = tree.getChildWithName (sessionType); old.isValid(); old = tree.getChildWithName (sessionType))
            tree.removeChild (old, nullptr);

        saveSession (tree.getOrCreateChildWithName (sessionType, nullptr));

        for (auto* p : params)
            if (p->saveMode == 1)
                p->writeFullState (tree);
    }

    if (isTopLevel())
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
        // Waits for a running pass: it keeps its own tree, but the "state" member and the
        // restored copy are shared with it.
        const juce::ScopedLock sl (lock);

        setPresetInfo (newState);

        if (const auto asset = newState.getChildWithName (assetType); asset.hasProperty (idProperty))
            updateAssetOwnership (asset);

        if (! keepSession)
            for (auto session = newState.getChildWithName (sessionType); session.isValid();
                 session = newState.getChildWithName (sessionType))
                newState.removeChild (session, nullptr);

        state = newState;
        restoredState = { newState, newState.createCopy(), keepSession };
    }

    if (isTopLevel())
    {
        const auto version = (float) StateValues::readNumber (newState, productVersionProperty, 0.0);

        if (version != stateProductVersion)
            requestPresetUpdate (false);
    }

    loadTrigger.sendChangeMessage();
}

void InternalPlugin::restoredStateApplied (const juce::ValueTree& applied)
{
    const juce::ScopedLock sl (lock);

    if (restoredState.stored == applied)
        restoredState = {};
}

//==============================================================================
void InternalPlugin::copyStateLocked (juce::ValueTree parent)
{
    // The state is written whether or not the lock was gained: an exiting thread still hands
    // back what it has.
    const juce::MessageManagerLock mml (juce::Thread::getCurrentThread());
    parent.addChild (getState (false), 0, nullptr);
}

void InternalPlugin::applyStateCopy (juce::ValueTree parent)
{
    const auto child = parent.getChildWithName (getIdentifierName());

    {
        const juce::ScopedLock sl (lock);
        resetTrees();
        setPresetInfo (child);
        updateAssetOwnership (child.getChildWithName (assetType));
    }

    if (child.isValid())
        loadState (child, false);
}
