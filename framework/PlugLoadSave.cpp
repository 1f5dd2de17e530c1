#include "PlugLoadSave.h"
#include "core/StateValues.h"
#include "core/ThreadExit.h"

InternalPlugin::PlugLoadSave::PlugLoadSave (InternalPlugin& o)
    : juce::Thread ("Plug Load-Save Thread"),
      owner (o)
{
}

InternalPlugin::PlugLoadSave::~PlugLoadSave()
{
    askThreadToExitAndWaitUntilFinished (*this, destructionTimeoutMs);
}

bool InternalPlugin::PlugLoadSave::startPass (Mode newMode)
{
    return request ({ newMode, {}, false });
}

bool InternalPlugin::PlugLoadSave::startPass (Mode newMode, const juce::ValueTree& tree)
{
    return request ({ newMode, tree, true });
}

bool InternalPlugin::PlugLoadSave::request (Request next)
{
    {
        const juce::ScopedLock sl (requestLock);

        if (threadShouldExit())
            return false;

        if (passRunning.load())
        {
            // The running pass keeps its mode and tree; this one follows it.
            if (! queued.empty() && queued.back().mode == next.mode)
            {
                auto& last = queued.back();

                if (next.hasTree)
                {
                    last.tree = next.tree;
                    last.hasTree = true;
                }
            }
            else
            {
                queued.push_back (std::move (next));
            }

            return true;
        }

        mode.store (next.mode);

        if (next.hasTree)
            pendingTree = next.tree;

        passRunning.store (true);
    }

    // The previous pass may have handed over its last request a moment ago and still be on its
    // way out of run(); the thread can only be started again once it has left.
    waitForThreadToExit (-1);

    if (startThread (juce::Thread::Priority::normal))
        return true;

    const juce::ScopedLock sl (requestLock);
    passRunning.store (false);
    queued.clear();
    return false;
}

bool InternalPlugin::PlugLoadSave::takeQueuedRequest()
{
    const juce::ScopedLock sl (requestLock);

    if (threadShouldExit() || queued.empty())
    {
        queued.clear();
        passRunning.store (false);
        return false;
    }

    // Copied, not moved: moving a juce::ValueTree edits its shared object's list of listening
    // handles, which the message thread may be editing at the same time through "state".
    const Request next = queued.front();
    queued.pop_front();

    mode.store (next.mode);

    if (next.hasTree)
        pendingTree = next.tree;

    return true;
}

void InternalPlugin::PlugLoadSave::run()
{
    do
    {
        const juce::ScopedLock sl (owner.lock);
        runPass (getMode());
    }
    while (takeQueuedRequest());
}

void InternalPlugin::PlugLoadSave::runPass (Mode passMode)
{
    switch (passMode)
    {
        case applyStateMode:    applyState (pendingTree); break;
        case savePresetMode:    savePreset(); break;
        case loadSettingsMode:  loadSettings(); break;
        default:                jassertfalse; break;
    }
}

void InternalPlugin::PlugLoadSave::applyState (const juce::ValueTree& tree)
{
    if (! tree.isValid() || tree.getNumChildren() == 0 || threadShouldExit())
    {
        owner.restoredStateApplied (tree);
        return;
    }

    const auto work = owner.getWorkOfApplyPass (tree);

    if (work == PassWork::nothing)
        return;

    if (work == PassWork::everything && ! applyParameters (tree))
        return;

    if (threadShouldExit())
        return;

    owner.audioNode.readState (tree);

    const auto session = tree.getChildWithName ("session");

    if (session.isValid())
        owner.loadSession (session);

    owner.loadExtraState (tree);

    if (owner.getCurrentPresetName() == owner.defaultPresetName)
        owner.defaultPresetOwnedMark.post();

    if (owner.isTopLevel())
        owner.markLoadedAndStartLoader();

    owner.restoredStateApplied (tree);

    // A preset applied is the preset as saved. A host's session (or the Standalone's saved
    // state) brings its mark back with the preset's name: the values may have moved since the
    // preset was loaded. A state without a mark counts as saved.
    owner.setDirty (session.isValid() && StateValues::readFlag (tree, "dirty", false));
    owner.sendChangeMessage();
    owner.updateHostDisplay (juce::AudioProcessor::ChangeDetails().withLatencyChanged (true)
                                                                  .withParameterInfoChanged (true)
                                                                  .withProgramChanged (true));
}

bool InternalPlugin::PlugLoadSave::applyParameters (const juce::ValueTree& tree)
{
    const auto session = tree.getChildWithName ("session");

    // The top-level enable switch belongs to the host's session, like the other session-bound
    // values: a preset (which has no session) leaves it alone.
    if (! owner.isTopLevel() || session.isValid())
        owner.enableParam.readFullState (tree);

    for (int i = 0; i < owner.params.size(); ++i)
    {
        auto* p = owner.params.getUnchecked (i);

        if (p->saveMode == MidiParam::SaveMode::processorState || (p->saveMode == MidiParam::SaveMode::alsoOnRequest && session.isValid()))
            p->readFullState (tree);
    }

    owner.readNestedParameters (tree);
    owner.parametersRestored();
    return ! juce::Thread::currentThreadShouldExit();
}

void InternalPlugin::PlugLoadSave::savePreset()
{
    // A save that wrote nothing leaves the unsaved-changes mark as it was.
    if (owner.savePresetFile())
        owner.setDirty (false);
}

void InternalPlugin::PlugLoadSave::loadSettings()
{
    for (int i = 0; i < owner.params.size(); ++i)
    {
        auto* p = owner.params.getUnchecked (i);

        if (p->saveMode == MidiParam::SaveMode::settingsOnly)
            p->readState (pendingTree);
    }

    owner.loadSettings();
    owner.sendChangeMessage();
}
