#pragma once

#include <functional>
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

/**
    The local half of a search of the preset browser: which of the user's own entries (the
    processor's presets, or the library's audio samples) match a search text, filed into packs.

    The filing works on a snapshot that the message thread took of the live list, so it runs on
    any thread without a lock; the message thread then merges what it filed into the results
    tree the views show, and prunes the live list of the files that have gone. None of these
    functions touches a tree anybody else holds.

    The results tree: "Results" > "packs" > "pack" records, the pseudo-pack "All" ("id" -1)
    first, then one per pack name in the order the search met them; each pack holds a
    "presets" child with deep copies of its entries (clips are filed there too).
*/
namespace LocalSearch
{
    /** What one filing pass gives: the private results tree, and the "path"s of the local
        entries (no "id") whose files have gone, for the message thread to prune. */
    struct Filing
    {
        juce::ValueTree results { "Results" };
        juce::StringArray missingPaths;

        /** False when the pass was told to stop before the end of the snapshot. */
        bool complete = true;
    };

    /** Files every entry of snapshot that matches text into a private results tree.

        An entry matches when text is empty or occurs, ignoring case, in its "name", "pack",
        "title" or "producer"; an entry without a "pack" property is never listed. Its pack is
        its "pack" ("User" when empty), or, for a "path" inside downloadsFolder at any depth,
        the name of the folder that holds the file ("Downloads" for a file directly in it).
        Pack names compare ignoring case; the pack keeps the spelling met first.

        Every match goes into "All" (no duplicate check); into its pack unless an entry with
        the same key (getEntryKey) is there already. A local entry whose file has gone is still
        filed, and its path listed in missingPaths (an entry without a path names no file, so
        nothing of it can have gone).

        shouldStop, when given, is asked now and then; once it says true the pass ends and
        returns what it filed so far with complete false. The kind of the search (presets or
        clips) only chose the snapshot: filing is the same for both. */
    Filing fileEntries (const juce::ValueTree& snapshot, const juce::String& text,
                        const juce::File& downloadsFolder,
                        const std::function<bool()>& shouldStop = {});

    /** Whether an entry matches a search text (see fileEntries). */
    bool matches (const juce::ValueTree& entry, const juce::String& text);

    /** The pack an entry is filed under (see fileEntries). */
    juce::String getPackName (const juce::ValueTree& entry, const juce::File& downloadsFolder);

    /** What tells two entries of a pack apart: "id" when it has one, else "path", else "name".
        Entries without "id" but with different paths are different entries. */
    juce::String getEntryKey (const juce::ValueTree& entry);

    /** Moves what a filing pass found into the live results tree (message thread, under the
        browser's lock held by the caller): "packs" is made when missing, "All" first with
        "id" -1 when missing; a pack the live tree lacks is moved over whole; into a pack it
        has, entries are added unless their key is there. Into "All" every local entry is added,
        except one whose "id" an earlier merge (an online reply) put there already. Returns the
        pack records that are new in the live tree (not "All"), for the caller to complete from
        the content library. privateResults is emptied. */
    juce::Array<juce::ValueTree> mergeFiling (juce::ValueTree& liveResults, juce::ValueTree privateResults);

    /** Removes from the live list every entry without "id" whose "path" is one of
        missingPaths and still names no file; the others stay in their order. */
    void pruneMissing (juce::ValueTree liveList, const juce::StringArray& missingPaths);

    /** The pack record of this name in a "packs" tree, ignoring case; invalid when none. */
    juce::ValueTree findPack (const juce::ValueTree& packs, const juce::String& packName);

    /** The "All" pack of a results tree, made first in "packs" (with "id" -1) when missing. */
    juce::ValueTree getOrCreateAllPack (juce::ValueTree results);

    inline const juce::Identifier resultsType { "Results" }, packsType { "packs" }, packType { "pack" },
                                  presetsType { "presets" };
    inline constexpr const char* allPackName = "All";
    inline constexpr const char* userPackName = "User";
}
