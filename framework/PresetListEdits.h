#pragma once

#include <vector>
#include <juce_data_structures/juce_data_structures.h>

/**
    Keeps the preset list's edits that the message thread makes while the preset searcher scans.

    The searcher works on a copy of the list and hands the copy back, reconciled with the files
    on disk. Meanwhile the message thread goes on editing the list itself: a store record merged
    in by a web reply, an entry added for a preset that is being downloaded, the current preset's
    id dropped because the store no longer knows it. Those edits are newer than anything the
    scan saw, so at the swap they are carried into the scanned list rather than thrown away
    with the old one.

    An edit is told by comparing each entry with what it was when the copy was taken:
    - properties set or changed since then are set on the scanned entry, properties removed are
      removed from it; when the entry's children changed, its children replace the scanned
      entry's;
    - the scanned entry is the copy of the same entry, or, when the scan pruned that, the scanned
      entry of the same name (name compared without regard to case, an exact spelling first);
    - an entry added since the copy was taken goes the same way by its name; with no scanned
      entry of that name, a copy of it is appended (the edit is newer than the scan's verdict;
      the next scan judges it again).
    Entries the message thread left alone take the scan's result as it is.

    Message thread; the processor holds its stateLock around both calls.
*/
class PresetListEdits
{
public:
    /** Notes the list as it is now and returns a deep copy of it for a scan to work on. */
    juce::ValueTree takeCopyForScan (const juce::ValueTree& list);

    /** When results is the copy handed out last, carries every edit made to list since then into
        results (in place). Returns the entry of results that now stands for entryToFollow, an
        entry of list (the current preset's): its own copy (kept by the scan, or appended again
        because it was edited meanwhile), or for an entry added meanwhile the scanned entry of
        its name; invalid when the scan pruned it, or when results is not that copy. Forgets the copy either way. */
    juce::ValueTree carryEditsInto (juce::ValueTree results, const juce::ValueTree& list, const juce::ValueTree& entryToFollow);

    /** The entry of list whose "name" is name: one spelt exactly so, else the first spelt
        otherwise (names compare without regard to case); invalid when there is none. */
    static juce::ValueTree entryNamed (const juce::ValueTree& list, const juce::String& name);

private:
    struct Entry
    {
        juce::ValueTree live;       // the list's own entry
        juce::ValueTree before;     // a copy of it as it was when the scan's copy was taken
        juce::ValueTree scanned;    // its copy in the scan's list, which the scan may prune
    };

    juce::ValueTree copy;
    std::vector<Entry> entries;
};
