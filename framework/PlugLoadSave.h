#pragma once

#include "InternalPlugin.h"

/**
    The processor's background worker, "Plug Load-Save Thread": work that must not run on the
    audio thread and should not block the message thread. Each start runs one pass in the mode
    set before it, holding the processor's lock, and the thread ends after the pass.

    Passes are started on the message thread only, through startPass. A thread that has been asked
    to exit (its processor is going away) starts no more passes.
*/
class InternalPlugin::PlugLoadSave : public juce::Thread
{
public:
    enum Mode
    {
        loadSettingsMode = 0,   ///< read the per-plug-in settings
        applyStateMode   = 2,   ///< apply pendingTree to the processor
        savePresetMode   = 3    ///< write the current preset file
    };

    /** Names the thread; does not start it. */
    explicit PlugLoadSave (InternalPlugin& owner);

    /** Asks a running pass to end and waits for it; never kills the thread. */
    ~PlugLoadSave() override;

    /** Starts a pass in newMode, leaving pendingTree as it is. Returns false, starting nothing,
        while a pass is running or once the thread has been asked to exit. Message thread. */
    bool startPass (Mode newMode);

    /** As above, with pendingTree := tree (sharing its data) for the pass. */
    bool startPass (Mode newMode, const juce::ValueTree& tree);

    /** The mode of the running or last pass. Any thread. */
    Mode getMode() const noexcept                       { return (Mode) mode.load(); }

    void run() override;

    /** How long the destructor waits before it reports a slow pass (it keeps waiting). */
    static constexpr int destructionTimeoutMs = 10000;

    InternalPlugin& owner;

    /** The state that an apply pass works on. Written only while no pass runs. */
    juce::ValueTree pendingTree;

private:
    std::atomic<int> mode { loadSettingsMode };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlugLoadSave)
};
