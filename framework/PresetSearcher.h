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

    /** One scan: prunes a private copy of the preset list (taken by startScan on the message
        thread), walks the ".fx" files below the processor folder, merges each file's
        attributes into the entry of its name and hands the copy to the owner
        (setPresetList), which swaps it in on the message thread. Nothing is ever deleted: a
        file that does not read as a preset (one being saved at that moment, perhaps) is
        skipped and logged; a preset lying loose in the processor folder (where downloads land)
        is moved by rename into the folder of its "pack" ("User" when it names none). An exit
        request hands nothing over. */
    void run() override;

    /** The key under which an entry counts as a duplicate: name and pack, kept apart. */
    static juce::String duplicateKeyOf (const juce::ValueTree& entry);

    /** How long the destructor waits before it reports a slow scan (it keeps waiting). */
    static constexpr int destructionTimeoutMs = 1000;

    juce::WeakReference<InternalPlugin> owner;
    std::shared_ptr<MySharedData> sharedData;

private:
    /** The list being reconciled; the searcher's own until it is handed over. */
    juce::ValueTree list;

    /** The processor's preset folder, taken with the list. */
    juce::File scanFolder;

    /** Moves a preset lying loose in the processor folder into its pack folder; the file where
        it now lies, or the same file when it stays. */
    juce::File moveIntoPack (const juce::File& file, const juce::ValueTree& preset, const juce::File& processorFolder);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetSearcher)
};
