#pragma once

#include "InternalPlugin.h"

/**
    The processor's "Preset Searching" thread, which brings the processor's preset list into line
    with the preset files on disk. Each start runs one scan, then the thread ends.

    The processor owns it and is its only owner. The searcher keeps a weak reference to the
    processor, so a scan never reaches a processor that has gone.
*/
class InternalPlugin::PresetSearcher : public juce::Thread
{
public:
    /** Names the thread and takes the shared services; does not start it. */
    explicit PresetSearcher (InternalPlugin& owner);

    /** Asks a running scan to end and waits for it; never kills the thread. */
    ~PresetSearcher() override;

    /** Starts a scan at background priority, unless one is running, the caller is the searcher's
        own thread, or the searcher has been asked to exit. Message thread. */
    void startScan();

    void run() override;

    /** How long the destructor waits before it reports a slow scan (it keeps waiting). */
    static constexpr int destructionTimeoutMs = 1000;

    juce::WeakReference<InternalPlugin> owner;
    std::shared_ptr<MySharedData> sharedData;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSearcher)
};
