#pragma once

#include <juce_core/juce_core.h>

/**
    The background check for a newer build of the product. MySharedData creates one and keeps it
    for its lifetime; nothing in the product starts its thread yet, and the check itself comes
    with the updates screen.

    Whoever starts it may delete it at any time: the destructor asks the thread to finish and waits
    for it, and never kills it.
*/
class AutoUpdater : public juce::Thread
{
public:
    /** Names the thread "AutoUpdater Thread"; does not start it. */
    AutoUpdater();
    ~AutoUpdater() override;

    void run() override;

    /** The product whose updates are checked. */
    const juce::String productName { "TW Compressor" };

private:
    /** How long the destructor waits before it reports a slow thread (it keeps waiting). */
    static constexpr int stopTimeoutMs = 3000;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoUpdater)
};
