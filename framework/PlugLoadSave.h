#pragma once

#include <deque>
#include "InternalPlugin.h"

/**
    The processor's background worker, "Plug Load-Save Thread": work that must not run on the
    audio thread and should not block the message thread. A pass runs in the mode set before it,
    holding the processor's lock for its whole length; the thread ends when no request is left.

    A request that arrives while a pass runs is queued and runs after it: the running pass keeps
    its tree, and no request is lost. Consecutive requests of the same mode fold into one, the
    newest tree winning, so a burst of restores applies only the last state.

    A thread that has been asked to exit (its processor is going away) starts no more passes,
    drops what is queued, and skips the steps of an apply pass that follow the parameters.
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

    /** Starts a pass in newMode, leaving pendingTree as it is, or queues it behind the running
        pass. Returns false only once the thread has been asked to exit. */
    bool startPass (Mode newMode);

    /** As above, with pendingTree := tree (sharing its data) for that pass. */
    bool startPass (Mode newMode, const juce::ValueTree& tree);

    /** The mode of the running or last pass. Any thread, the audio thread included. */
    Mode getMode() const noexcept                       { return (Mode) mode.load(); }

    /** From the start of a pass until the thread has nothing left to do. Any thread, the audio
        thread included. */
    bool isPassRunning() const noexcept                 { return passRunning.load(); }

    void run() override;

    /** The part of an apply pass that reads the parameters' states from tree: the enable switch
        (a nested processor's always, the top-level one's with a session), then the array's
        parameters of save mode 0, and 1 with a session, then the nested processors' (the
        processor's readNestedParameters). Run by a pass, and by a restore on
        its own thread while it holds the processor's lock. False when the calling thread was
        asked to exit meanwhile. */
    bool applyParameters (const juce::ValueTree& tree);

    /** An apply pass on tree: the parameters (unless the restore that stored it read them),
        the channel strip, the session and the extra state. Run by a pass on pendingTree, and by
        applyStateCopy on the thread of the outer processor's pass, holding the processor's lock. */
    void applyState (const juce::ValueTree& tree);

    /** How long the destructor waits before it reports a slow pass (it keeps waiting). */
    static constexpr int destructionTimeoutMs = 10000;

    InternalPlugin& owner;

    /** The state that an apply pass works on. Written only while no pass runs. */
    juce::ValueTree pendingTree;

private:
    struct Request
    {
        Mode mode;
        juce::ValueTree tree;
        bool hasTree;
    };

    bool request (Request next);
    bool takeQueuedRequest();

    void runPass (Mode passMode);
    void savePreset();
    void loadSettings();

    std::atomic<int> mode { loadSettingsMode };
    std::atomic<bool> passRunning { false };

    /** Guards `queued` and the hand-over between one pass and the next; the audio thread never
        takes it. */
    juce::CriticalSection requestLock;
    std::deque<Request> queued;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlugLoadSave)
};
