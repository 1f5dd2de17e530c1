/*
 * Checks the local search in its three steps: fileEntries copies the matching entries of a source
 * list into private results sorted by pack and notes files that are gone, mergeFiling moves those
 * results into the live tree, and pruneMissing takes dead local entries out of a live list. Filing
 * works on a source that must stay untouched, while merging and pruning change the live tree, so
 * they come after it. Expected names are compared as ordered lists, which checks order and
 * duplicates together. The fixture supplies real files, since both filing and pruning look at the
 * disk.
 */
#include <gtest/gtest.h>
#include "browser/LocalSearch.h"
#include "support/TempDataRoots.h"

namespace
{
    using Properties = std::initializer_list<juce::NamedValueSet::NamedValue>;

    // The "asset" child lets a test tell a deep copy of an entry from one that carries only its
    // properties.
    juce::ValueTree preset (Properties properties)
    {
        juce::ValueTree entry ("preset");

        for (const auto& property : properties)
            entry.setProperty (property.name, property.value, nullptr);

        entry.appendChild (juce::ValueTree ("asset", { { "kind", "preset" } }), nullptr);
        return entry;
    }

    juce::StringArray namesIn (const juce::ValueTree& list)
    {
        juce::StringArray names;

        for (const auto& entry : list)
            names.add (entry["name"].toString());

        return names;
    }

    // Results are nested as packs, pack, presets, preset. A missing level gives the invalid tree,
    // which has no children, so the helpers built on this return an empty list instead of failing.
    juce::ValueTree packsOf (const juce::ValueTree& results)    { return results.getChildWithName (LocalSearch::packsType); }

    juce::StringArray packNames (const juce::ValueTree& results)  { return namesIn (packsOf (results)); }

    /** The entries' names in the pack of this exact name (not found ignoring case: the test
        also checks the spelling a pack keeps). */
    juce::StringArray namesInPack (const juce::ValueTree& results, const juce::String& packName)
    {
        // A pack that is absent and a pack without entries both give an empty list here, which is
        // why the tests compare the pack names as well.
        const auto pack = packsOf (results).getChildWithProperty ("name", packName);
        return namesIn (pack.getChildWithName (LocalSearch::presetsType));
    }

    /** A temporary folder with the user's files and a downloads folder, removed afterwards. */
    class LocalSearchTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            root = tw::test::createUniqueTempFolder ("LocalSearchTest");
            downloads = root.getChildFile ("Downloads");
            ASSERT_TRUE (downloads.createDirectory().wasOk());
        }

        void TearDown() override    { root.deleteRecursively(); }

        /** The full path of a file below the root, made (empty) when exists is true. */
        juce::String file (const juce::String& relativePath, bool exists = true) const
        {
            // File::create also makes the parent folders, so a path such as
            // "Downloads/Deep/Inner/deep.wav" needs no preparation.
            const auto f = root.getChildFile (relativePath);

            if (exists)
            {
                // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be
                // used in a function that returns one.
                EXPECT_TRUE (f.create().wasOk()) << relativePath;
            }

            return f.getFullPathName();
        }

        juce::File root, downloads;
    };
}

//==============================================================================
TEST_F (LocalSearchTest, FilesTheMatchesOfASourceIntoAllAndTheirPacks)
{
    // Only the path is worked out; the file itself is never made.
    const auto gone = file ("User/gone.tcp", false);

    juce::ValueTree source ("presets");

    // The rows probe where an entry is filed. An empty pack, "user" and "USER" all land in "User".
    // A file below Downloads goes under its parent folder's name, so "Vox Chop" is in "Vocal Pack"
    // and not in "Store Pack". "No Pack Glue" has neither pack nor path and is filed nowhere. The
    // second "Kick Smash" repeats id 2, so "Drums" takes it once while "All" lists it twice. The
    // entry named "2" has no id and must not be taken for that clash.
    for (auto entry : { preset ({ { "name", "Glue Bus" }, { "pack", "Mix Tools" }, { "producer", "Ada" }, { "id", 1 } }),
                        preset ({ { "name", "Kick Smash" }, { "pack", "Drums" }, { "title", "Punch" }, { "id", 2 } }),
                        preset ({ { "name", "Room" }, { "pack", "Drums" }, { "producer", "Bram" }, { "id", 3 } }),
                        preset ({ { "name", "No Pack Glue" }, { "id", 4 } }),
                        preset ({ { "name", "Mine" }, { "pack", "" }, { "path", file ("User/mine.tcp") } }),
                        preset ({ { "name", "Mine Too" }, { "pack", "user" }, { "path", file ("User/mine2.tcp") } }),
                        preset ({ { "name", "Vox Chop" }, { "pack", "Store Pack" }, { "id", 7 },
                                  { "path", file ("Downloads/Vocal Pack/vox.wav") } }),
                        preset ({ { "name", "Direct" }, { "pack", "X" }, { "id", 8 }, { "path", file ("Downloads/direct.wav") } }),
                        preset ({ { "name", "Deep" }, { "pack", "Y" }, { "id", 9 }, { "path", file ("Downloads/Deep/Inner/deep.wav") } }),
                        preset ({ { "name", "Kick Smash" }, { "pack", "Drums" }, { "id", 2 } }),
                        preset ({ { "name", "Gone" }, { "pack", "User" }, { "path", gone } }),
                        preset ({ { "name", "Mine" }, { "pack", "USER" }, { "path", file ("Other/mine.tcp") } }),
                        preset ({ { "name", "2" }, { "pack", "Drums" } }) })
        source.appendChild (entry, nullptr);

    // Compared with the source after the last case, to show that no filing changed it.
    const auto sourceBefore = source.createCopy();

    struct Case
    {
        const char* text;
        juce::StringArray all, packs;                      // "All" first, then the packs in order
        std::map<juce::String, juce::StringArray> inPack;
        juce::StringArray missing;
    };

    // Matching ignores case and looks at name, pack, title and producer. "pUNch" finds only the
    // first "Kick Smash", as its duplicate has no title. "store" matches the entry's own pack,
    // "Store Pack", although the result is filed under "Vocal Pack". Even "zzz", which matches
    // nothing, still gets an empty "All".
    const std::vector<Case> cases {
        { "", { "Glue Bus", "Kick Smash", "Room", "Mine", "Mine Too", "Vox Chop", "Direct", "Deep", "Kick Smash", "Gone", "Mine", "2" },
          { "All", "Mix Tools", "Drums", "User", "Vocal Pack", "Downloads", "Inner" },
          { { "Drums", { "Kick Smash", "Room", "2" } }, { "User", { "Mine", "Mine Too", "Gone", "Mine" } },
            { "Vocal Pack", { "Vox Chop" } }, { "Downloads", { "Direct" } }, { "Inner", { "Deep" } } },
          { gone } },
        { "glue", { "Glue Bus" }, { "All", "Mix Tools" }, { { "Mix Tools", { "Glue Bus" } } }, {} },
        { "DRUMS", { "Kick Smash", "Room", "Kick Smash", "2" }, { "All", "Drums" }, { { "Drums", { "Kick Smash", "Room", "2" } } }, {} },
        { "pUNch", { "Kick Smash" }, { "All", "Drums" }, { { "Drums", { "Kick Smash" } } }, {} },
        { "bram", { "Room" }, { "All", "Drums" }, { { "Drums", { "Room" } } }, {} },
        { "store", { "Vox Chop" }, { "All", "Vocal Pack" }, { { "Vocal Pack", { "Vox Chop" } } }, {} },
        { "gone", { "Gone" }, { "All", "User" }, { { "User", { "Gone" } } }, { gone } },
        { "zzz", {}, { "All" }, {}, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("text \"") + c.text + "\"");
        // Answering false lets the filing run to its end, while the count proves that even a short
        // list asks whether to stop.
        int stopQuestions = 0;
        const auto filing = LocalSearch::fileEntries (source, c.text, downloads, [&] { ++stopQuestions; return false; });

        EXPECT_TRUE (filing.complete);
        EXPECT_GT (stopQuestions, 0);
        EXPECT_TRUE (filing.results.hasType (LocalSearch::resultsType));
        EXPECT_EQ (packNames (filing.results), c.packs);
        EXPECT_EQ (namesInPack (filing.results, "All"), c.all);

        const auto all = packsOf (filing.results).getChild (0);
        // The type is checked apart from the value, because the text "-1" would also convert to
        // the integer -1.
        EXPECT_TRUE (all["id"].isInt());
        EXPECT_EQ ((int) all["id"], -1);

        for (const auto& [pack, names] : c.inPack)
            EXPECT_EQ (namesInPack (filing.results, pack), names) << pack;

        // A path is reported only when its entry matches: the missing file is listed for "" and
        // "gone", and for no other text.
        EXPECT_EQ (filing.missingPaths, c.missing);

        // Copies with their children, not the snapshot's own entries.
        const auto first = all.getChild (0).getChild (0);

        // "zzz" leaves "All" empty, so there is no entry to look at in that case.
        if (first.isValid())
        {
            EXPECT_EQ (first.getChild (0).getType().toString(), "asset");
            EXPECT_NE (first.getParent(), source);
        }
    }

    EXPECT_TRUE (source.isEquivalentTo (sourceBefore));
}

TEST_F (LocalSearchTest, AStopRequestEndsTheFilingEarly)
{
    juce::ValueTree source ("presets");

    for (int i = 0; i < 5000; ++i)
        source.appendChild (preset ({ { "name", "P" + juce::String (i) }, { "pack", "Pack " + juce::String (i % 7) }, { "id", i + 1 } }), nullptr);

    int questions = 0;
    // The first question is answered with false and the second with true. Exactly two questions
    // means that filing stops at the first yes and does not ask again.
    const auto filing = LocalSearch::fileEntries (source, {}, downloads, [&] { return ++questions > 1; });
    const auto filed = namesInPack (filing.results, "All").size();

    EXPECT_FALSE (filing.complete);
    EXPECT_EQ (questions, 2);
    // Entries were filed between the two questions, so a stopped filing still hands back its
    // partial results, with "All" in first place.
    EXPECT_GT (filed, 0);
    EXPECT_LT (filed, 5000);
    EXPECT_EQ (packsOf (filing.results).getChild (0)["name"].toString(), "All");

    // Without a stop function the filing runs through all 5000 entries.
    const auto whole = LocalSearch::fileEntries (source, {}, downloads);
    EXPECT_TRUE (whole.complete);
    EXPECT_EQ (namesInPack (whole.results, "All").size(), 5000);
}

//==============================================================================
TEST_F (LocalSearchTest, MergingMovesTheFilingIntoTheLiveResultsWithoutDuplicates)
{
    juce::ValueTree source ("presets");

    for (auto entry : { preset ({ { "name", "Kick Smash" }, { "pack", "Drums" }, { "id", 2 } }),
                        preset ({ { "name", "Kick Smash" }, { "pack", "Drums" }, { "id", 2 } }),
                        preset ({ { "name", "Room" }, { "pack", "Drums" }, { "id", 3 } }),
                        preset ({ { "name", "Mine" }, { "pack", "" }, { "path", file ("User/mine.tcp") } }),
                        preset ({ { "name", "Pad" }, { "pack", "Keys" }, { "id", 60 } }) })
        source.appendChild (entry, nullptr);

    /** A live results tree as the online replies leave it: packs of (name, entries of (name, id)). */
    using LivePacks = std::vector<std::pair<juce::String, std::vector<std::pair<juce::String, int>>>>;

    const auto makeLive = [] (const LivePacks& packs)
    {
        juce::ValueTree results ("Results");

        // Stays a bare tree without a list of packs, so merging has to create that list itself.
        if (packs.empty())
            return results;

        auto packList = results.getOrCreateChildWithName (LocalSearch::packsType, nullptr);

        for (const auto& [name, entries] : packs)
        {
            juce::ValueTree pack ("pack", { { "name", name } });

            // Only "All" gets the id -1, the same mark that fileEntries gives it.
            if (name == "All")
                pack.setProperty ("id", -1, nullptr);

            auto presets = pack.getOrCreateChildWithName (LocalSearch::presetsType, nullptr);

            for (const auto& [entryName, id] : entries)
                presets.appendChild (preset ({ { "name", entryName }, { "pack", name }, { "id", id } }), nullptr);

            packList.appendChild (pack, nullptr);
        }

        return results;
    };

    struct Case
    {
        const char* label;
        LivePacks live;
        juce::StringArray packs, all, newPacks;
        std::map<juce::String, juce::StringArray> inPack;
    };

    // In the second case the live "drums" keeps its spelling and takes in the filing's "Drums".
    // "Kick Smash" is not added there, since id 2 is already present under another name, so only
    // "Room" joins. In the third case "All" is missing and must be put in front of "Leads". The
    // expected new packs never name "All", even where merging had to add it.
    const std::vector<Case> cases {
        { "into empty results", {},
          { "All", "Drums", "User", "Keys" }, { "Kick Smash", "Kick Smash", "Room", "Mine", "Pad" }, { "Drums", "User", "Keys" },
          { { "Drums", { "Kick Smash", "Room" } }, { "User", { "Mine" } } } },
        { "after online items",
          { { "All", { { "Kick Smash (store)", 2 }, { "Lead", 70 } } }, { "drums", { { "Kick Smash (store)", 2 } } }, { "Leads", { { "Lead", 70 } } } },
          { "All", "drums", "Leads", "User", "Keys" }, { "Kick Smash (store)", "Lead", "Room", "Mine", "Pad" }, { "User", "Keys" },
          { { "drums", { "Kick Smash (store)", "Room" } }, { "Leads", { "Lead" } } } },
        { "after an online pack but no All", { { "Leads", { { "Lead", 70 } } } },
          { "All", "Leads", "Drums", "User", "Keys" }, { "Kick Smash", "Kick Smash", "Room", "Mine", "Pad" }, { "Drums", "User", "Keys" },
          { { "Leads", { "Lead" } } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        // Both trees are built afresh for each case, because merging changes the live one and
        // empties the filing.
        auto live = makeLive (c.live);
        auto filing = LocalSearch::fileEntries (source, {}, downloads);
        // A second reference to the same tree, kept to show after the merge that nothing was left
        // in it.
        auto privateResults = filing.results;

        // Holds the packs as they were before the merge. Comparing ValueTrees with == asks whether
        // both refer to the same data, not whether their contents match, so the check below tells
        // a moved pack from a copied one.
        std::map<juce::String, juce::ValueTree> privatePacks;

        for (const auto& pack : packsOf (privateResults))
            privatePacks[pack["name"].toString()] = pack;

        const auto newPacks = LocalSearch::mergeFiling (live, filing.results);

        EXPECT_EQ (packNames (live), c.packs);
        EXPECT_EQ (namesInPack (live, "All"), c.all);
        EXPECT_EQ ((int) packsOf (live).getChild (0)["id"], -1);
        EXPECT_TRUE (packsOf (live).getChild (0)["id"].isInt());

        for (const auto& [pack, names] : c.inPack)
            EXPECT_EQ (namesInPack (live, pack), names) << pack;

        juce::StringArray newNames;

        for (const auto& pack : newPacks)
        {
            newNames.add (pack["name"].toString());

            // Moved over whole: the very record the filing made, now in the live tree.
            EXPECT_EQ (pack, privatePacks[pack["name"].toString()]);
            // A tree has one parent at a time, so this also shows that the pack has left the
            // private results.
            EXPECT_EQ (pack.getParent(), packsOf (live));
        }

        EXPECT_EQ (newNames, c.newPacks);
        EXPECT_EQ (privateResults.getNumChildren(), 0);
    }
}

TEST_F (LocalSearchTest, PruningRemovesOnlyTheLocalEntriesWhoseFilesAreStillGone)
{
    // The expected result depends on two things: whether the entry has an id, and whether its file
    // is there when the list is pruned.
    struct Row
    {
        const char* name;
        bool hasId;
        enum { exists, gone, reappears } file;
        bool kept;
    };

    // Gone entries stand first, last and side by side, because a loop that removes while it walks
    // forward can easily skip the neighbour of a removed entry. "Store copy" has an id and stays
    // although its file is gone.
    const std::vector<Row> rows {
        { "Gone first", false, Row::gone, false },
        { "Kept", false, Row::exists, true },
        { "Gone A", false, Row::gone, false },
        { "Gone B", false, Row::gone, false },
        { "Store copy", true, Row::gone, true },
        { "Back again", false, Row::reappears, true },
        { "Gone C", false, Row::gone, false },
        { "Also kept", false, Row::exists, true },
        { "Gone last", false, Row::gone, false },
    };

    juce::ValueTree live ("presets");
    juce::StringArray expected;

    for (const auto& row : rows)
    {
        // Only the rows marked exists get a file now; those marked reappears start out as missing
        // as the gone ones.
        auto entry = preset ({ { "name", row.name }, { "pack", "" },
                               { "path", file (juce::String ("User/") + row.name + ".tcp", row.file == Row::exists) } });

        if (row.hasId)
            entry.setProperty ("id", 5, nullptr);

        live.appendChild (entry, nullptr);

        if (row.kept)
            expected.add (row.name);
    }

    // The filing sees the files as they were; one comes back before the message thread prunes.
    const auto filing = LocalSearch::fileEntries (live.createCopy(), {}, downloads);
    // Seven files are absent at this point, but "Store copy" has an id and is not reported, which
    // leaves six.
    EXPECT_EQ (filing.missingPaths.size(), 6);
    file ("User/Back again.tcp");

    // Five of the six paths lead to a removal. "Back again" has its file once more, so pruning has
    // to look at the disk again and not rely on the list alone. Four of the nine rows remain, in
    // their old order.
    LocalSearch::pruneMissing (live, filing.missingPaths);

    EXPECT_EQ (namesIn (live), expected);
}
