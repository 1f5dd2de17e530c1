// The local search of the preset browser against a deep copy of the same source list, which is
// the least any search that hands out copies of its matches costs. The source is 10,000 presets
// as the processor lists them (ten properties and an "asset" child each) plus 1,000 of the
// user's own presets (no "id", files that exist), in two layouts: 100 packs, and every entry in
// one pack (where a look-up per match in the pack's entries would cost the most).
//
//   Copy/<layout>           the baseline: juce::ValueTree::createCopy of the source
//   FilingEmpty/<layout>    LocalSearch::fileEntries with an empty text: every entry matches
//   FilingWord/<layout>     the same with a word found in a fifth of the entries
//   MessageThread/<layout>  what one search costs the message thread: the snapshot of the source
//                           and the merge of a filing (made untimed beforehand) into empty results
//   DropResults/<layout>    what the next search costs the message thread for those results:
//                           dropping them
//
//   tw_bench_LocalSearchBench --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include "browser/LocalSearch.h"
#include "support/RatioMain.h"

namespace
{
    constexpr int numStoreEntries = 10000, numLocalEntries = 1000;
    const juce::String word ("warm");

    juce::ValueTree makeSource (int numPacks, const juce::File& localFolder)
    {
        juce::ValueTree source ("presets");
        const auto packName = [numPacks] (int i) { return numPacks == 1 ? juce::String ("Factory") : "Pack " + juce::String (i % numPacks); };

        for (int i = 0; i < numStoreEntries; ++i)
        {
            const auto name = "Preset " + juce::String (i);
            juce::ValueTree entry ("preset", {
                { "name", name },
                { "preset_name", name },
                { "pack", packName (i) },
                { "path", "/home/user/Presets/" + packName (i) + "/" + name + ".tcp" },
                { "id", 1000 + i },
                { "owned", i % 3 == 0 },
                // A fifth of the entries carry the word, in one field only.
                { "producer", i % 5 == 0 ? juce::String ("Warm Studio") : "Producer " + juce::String (i % 40) },
                { "version", 1.2 },
                { "product_name", "Compressor" },
                { "user_name", "user" + juce::String (i % 250) } });
            entry.appendChild (juce::ValueTree ("asset", { { "kind", "preset" }, { "id", 5000 + i } }), nullptr);
            source.appendChild (entry, nullptr);
        }

        for (int i = 0; i < numLocalEntries; ++i)
        {
            const auto name = "Mine " + juce::String (i);
            juce::ValueTree entry ("preset", {
                { "name", name },
                { "preset_name", name },
                { "pack", numPacks == 1 ? packName (i) : juce::String() },
                { "path", localFolder.getChildFile (name + ".tcp").getFullPathName() },
                { "owned", true },
                { "producer", i % 5 == 0 ? juce::String ("Warm Studio") : juce::String ("Me") },
                { "version", 1.0 },
                { "product_name", "Compressor" },
                { "user_name", "me" },
                { "rating", 0 } });
            entry.appendChild (juce::ValueTree ("asset"), nullptr);
            source.appendChild (entry, nullptr);
        }

        return source;
    }

    struct Fixture
    {
        juce::File root, localFolder, downloads;
        juce::ValueTree manyPacks, onePack;
    };

    Fixture* fixture = nullptr;

    void copy (benchmark::State& state, const juce::ValueTree& source)
    {
        for (auto _ : state)
        {
            auto copied = source.createCopy();
            benchmark::DoNotOptimize (copied.getNumChildren());
        }
    }

    void filing (benchmark::State& state, const juce::ValueTree& source, const juce::String& text)
    {
        for (auto _ : state)
        {
            auto filed = LocalSearch::fileEntries (source, text, fixture->downloads, [] { return false; });
            benchmark::DoNotOptimize (filed.results.getNumChildren());
        }
    }

    void messageThread (benchmark::State& state, const juce::ValueTree& source)
    {
        for (auto _ : state)
        {
            state.PauseTiming();
            auto filed = LocalSearch::fileEntries (source, {}, fixture->downloads);
            state.ResumeTiming();

            auto snapshot = source.createCopy();
            juce::ValueTree results ("Results");
            const auto newPacks = LocalSearch::mergeFiling (results, filed.results);
            benchmark::DoNotOptimize (newPacks.size());

            // The search thread drops the snapshot once it has filed it; the results stay until
            // the next search (measured on their own below).
            state.PauseTiming();
            snapshot = {};
            results = {};
            state.ResumeTiming();
        }
    }

    /** What the next search costs the message thread for the results of this one: dropping
        them (JUCE tells every node below a parent that goes, once per level). */
    void dropResults (benchmark::State& state, const juce::ValueTree& source)
    {
        for (auto _ : state)
        {
            state.PauseTiming();
            juce::ValueTree results ("Results");
            LocalSearch::mergeFiling (results, LocalSearch::fileEntries (source, {}, fixture->downloads).results);
            state.ResumeTiming();

            results = {};
            benchmark::DoNotOptimize (results.isValid());
        }
    }
}

int main (int argc, char** argv)
{
    Fixture f;
    f.root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                 .getNonexistentChildFile ("LocalSearchBench", {}, false);
    f.localFolder = f.root.getChildFile ("User");
    f.downloads = f.root.getChildFile ("Downloads");

    if (! f.localFolder.createDirectory() || ! f.downloads.createDirectory())
    {
        std::fprintf (stderr, "cannot make the benchmark's folders in %s\n", f.root.getFullPathName().toRawUTF8());
        return 1;
    }

    for (int i = 0; i < numLocalEntries; ++i)
        f.localFolder.getChildFile ("Mine " + juce::String (i) + ".tcp").create();

    f.manyPacks = makeSource (100, f.localFolder);
    f.onePack = makeSource (1, f.localFolder);
    fixture = &f;

    for (const auto& [layout, source] : { std::pair ("100packs", &f.manyPacks), std::pair ("1pack", &f.onePack) })
    {
        const auto& list = *source;
        const std::string suffix = std::string ("/") + layout;
        benchmark::RegisterBenchmark (("Copy" + suffix).c_str(), [&list] (benchmark::State& s) { copy (s, list); })
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (("FilingEmpty" + suffix).c_str(), [&list] (benchmark::State& s) { filing (s, list, {}); })
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (("FilingWord" + suffix).c_str(), [&list] (benchmark::State& s) { filing (s, list, word); })
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (("MessageThread" + suffix).c_str(), [&list] (benchmark::State& s) { messageThread (s, list); })
            ->Unit (benchmark::kMillisecond);
        benchmark::RegisterBenchmark (("DropResults" + suffix).c_str(), [&list] (benchmark::State& s) { dropResults (s, list); })
            ->Unit (benchmark::kMillisecond);
    }

    const auto result = tw::bench::runWithRatios (argc, argv, "Copy");
    f.root.deleteRecursively();
    return result;
}
