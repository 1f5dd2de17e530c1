#include "PlugLoadSave.h"
#include "ThreadExit.h"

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
    // A running pass must never see its mode or tree change under it, so a start that arrives
    // meanwhile is refused rather than written over the running one.
    if (threadShouldExit() || isThreadRunning())
        return false;

    mode.store (newMode);
    return startThread (juce::Thread::Priority::normal);
}

bool InternalPlugin::PlugLoadSave::startPass (Mode newMode, const juce::ValueTree& tree)
{
    if (threadShouldExit() || isThreadRunning())
        return false;

    pendingTree = tree;
    return startPass (newMode);
}

void InternalPlugin::PlugLoadSave::run()
{
    const juce::ScopedLock sl (owner.lock);

    if (threadShouldExit())
        return;

    switch (getMode())
    {
        case loadSettingsMode:  owner.loadSettings(); break;

        // Applying a restored state and writing a preset file are not part of the product yet:
        // their passes end at once.
        case applyStateMode:
        case savePresetMode:
        default:                break;
    }
}
