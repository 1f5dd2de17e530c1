// The JSON reader's cost per megabyte of reply, as a ratio to a plain copy of the same bytes,
// for the shapes whose cost inside JUCE's value trees is not linear by nature: wide arrays of
// scalars (each becomes a property, and a tree finds a property by searching its list), wide
// objects, names the string pool has not seen, and deep nesting. Each shape runs at several
// reply sizes and widths up to the reader's limits; the second table divides each ratio by the
// ratio of the same shape's smallest case, which is what stays near 1 when parsing is linear.
//
//   tw_bench_JsonReaderBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// (with repetitions, each figure is the fastest repetition).
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include "web/JsonToJuceReader.h"

namespace
{
    constexpr int kiB = 1024;

    /** Repeats an element (made by makeElement (index)) inside an outer array until the text
        reaches about targetBytes or the outer array is full. */
    template <typename MakeElement>
    std::string repeatInArray (size_t targetBytes, MakeElement&& makeElement, int maxElements = JsonToJuceReader::maxContainerValues)
    {
        std::string text = "[";

        for (int i = 0; text.size() < targetBytes && i < maxElements; ++i)
        {
            if (i > 0)
                text += ',';

            text += makeElement (i);
        }

        return text + "]";
    }

    std::string scalarArray (int width)
    {
        std::string element = "[";

        for (int i = 0; i < width; ++i)
            element += (i > 0 ? "," : "") + std::to_string (i % 10);

        return element + "]";
    }

    std::string flatObject (int width, const std::string& prefix)
    {
        std::string element = "{";

        for (int i = 0; i < width; ++i)
            element += (i > 0 ? ",\"" : "\"") + prefix + std::to_string (i) + "\":" + std::to_string (i % 10);

        return element + "}";
    }

    std::string chain (int depth)
    {
        return std::string ((size_t) depth - 1, '[') + "[0]" + std::string ((size_t) depth - 1, ']');
    }

    /** A page of store records as the service sends them. */
    std::string storeRecord (int i)
    {
        return R"({"id":)" + std::to_string (1000 + i) + R"(,"name":"Preset )" + std::to_string (i)
             + R"(","pack":"Factory","pack_id":12,"price":4.99,"owned":false,"rating":4.5,)"
               R"("author":"Thornwell","bpm":120,"key":"C minor","created":"2026-11-02T10:00:00Z",)"
               R"("preview_link":"https://example.invalid/previews/)" + std::to_string (i) + R"(.mp3",)"
               R"("tags":["warm","glue","bus"],"asset":{"id":77,"kind":"clip"}})";
    }

    struct Case
    {
        std::string shape;      // cases of one shape are compared with its first case
        std::string label;
        std::string text;
        bool comparable = true; // false when the shape's cases are of different kinds
    };

    std::vector<Case> makeCases()
    {
        std::vector<Case> cases;
        const int maxScalars = JsonToJuceReader::maxContainerScalars;
        const int maxDepth = JsonToJuceReader::maxDepth;

        for (auto size : { 100 * kiB, 300 * kiB, 1000 * kiB })
            cases.push_back ({ "store page", std::to_string (size / kiB) + "KiB",
                               repeatInArray ((size_t) size, storeRecord) });

        for (auto width : { 8, 32, maxScalars / 2, maxScalars })
            cases.push_back ({ "wide array 300KiB", "width " + std::to_string (width),
                               repeatInArray (300 * kiB, [&] (int) { return scalarArray (width); }) });

        for (auto size : { 100 * kiB, 300 * kiB, 1000 * kiB })
            cases.push_back ({ "widest arrays", std::to_string (size / kiB) + "KiB",
                               repeatInArray ((size_t) size, [&] (int) { return scalarArray (maxScalars); }) });

        for (auto width : { 8, 32, maxScalars / 2, maxScalars })
            cases.push_back ({ "wide object 300KiB", "width " + std::to_string (width),
                               repeatInArray (300 * kiB, [&] (int) { return flatObject (width, "k"); }) });

        for (auto size : { 100 * kiB, 300 * kiB, 1000 * kiB })
            cases.push_back ({ "widest objects", std::to_string (size / kiB) + "KiB",
                               repeatInArray ((size_t) size, [&] (int) { return flatObject (maxScalars, "k"); }) });

        for (auto depth : { 4, 8, 12, maxDepth - 1 })
            cases.push_back ({ "nesting 300KiB", "depth " + std::to_string (depth),
                               repeatInArray (300 * kiB, [&] (int) { return chain (depth); }) });

        for (auto size : { 100 * kiB, 300 * kiB })
            cases.push_back ({ "deepest nesting", std::to_string (size / kiB) + "KiB",
                               repeatInArray ((size_t) size, [&] (int) { return chain (maxDepth - 1); }) });

        // The largest reply of each shape that the reader takes: what parsing can cost at most.
        const auto fill = [] (int valuesPerElement) { return (JsonToJuceReader::maxValues - 1) / valuesPerElement; };
        const auto unlimited = (size_t) 1 << 30;
        cases.push_back ({ "at the limits", "store page", repeatInArray (unlimited, storeRecord, fill (25)), false });
        cases.push_back ({ "at the limits", "arrays", repeatInArray (unlimited, [&] (int) { return scalarArray (maxScalars); }, fill (maxScalars + 1)), false });
        cases.push_back ({ "at the limits", "objects", repeatInArray (unlimited, [&] (int) { return flatObject (maxScalars, "k"); }, fill (maxScalars + 1)), false });
        const auto chains = repeatInArray (unlimited, [&] (int) { return chain (maxDepth - 2); }, fill (2 * (maxDepth - 1)));
        cases.push_back ({ "at the limits", "nesting", "[" + chains + "," + chains + "]", false });

        return cases;
    }

    /** A copy of the reply's bytes: what any reader of the reply costs at the least. */
    void copyBytes (benchmark::State& state, const std::string& text)
    {
        std::vector<char> target (text.size());

        for (auto _ : state)
        {
            std::memcpy (target.data(), text.data(), text.size());
            benchmark::DoNotOptimize (target.data());
            benchmark::ClobberMemory();
        }

        state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.size());
    }

    void parse (benchmark::State& state, const juce::String& text)
    {
        for (auto _ : state)
        {
            juce::ValueTree tree ("response");
            JsonToJuceReader reader;

            if (! reader.parse (text, tree))
            {
                state.SkipWithError (reader.getLastError().toRawUTF8());
                break;
            }

            benchmark::DoNotOptimize (tree.getNumChildren());
        }

        state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.getNumBytesAsUTF8());
    }

    /** Member names the string pool has not seen: every reply brings maxMemberNames new ones.
        Making the text and letting the pool drop the last reply's names (as it does every 30 s)
        are not timed. */
    void parseNewNames (benchmark::State& state)
    {
        const int perObject = JsonToJuceReader::maxContainerScalars;
        const int numObjects = JsonToJuceReader::maxMemberNames / perObject;
        size_t bytes = 0;
        int round = 0;

        for (auto _ : state)
        {
            state.PauseTiming();
            juce::StringPool::getGlobalPool().garbageCollect();
            const auto prefix = "r" + std::to_string (round++) + "_";
            std::string objects = "[";

            for (int i = 0; i < numObjects; ++i)
                objects += (i > 0 ? "," : "") + flatObject (perObject, prefix + std::to_string (i) + "_");

            const juce::String text ((objects + "]").c_str());
            state.ResumeTiming();

            juce::ValueTree tree ("response");
            JsonToJuceReader reader;

            if (! reader.parse (text, tree))
            {
                state.SkipWithError (reader.getLastError().toRawUTF8());
                break;
            }

            bytes += text.getNumBytesAsUTF8();
        }

        state.SetBytesProcessed ((int64_t) bytes);
    }

    class Reporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            // With --benchmark_repetitions the fastest repetition is taken: on a shared machine
            // the others mostly measure the neighbours.
            for (const auto& run : runs)
            {
                if (run.error_occurred)
                    continue;

                if (run.run_type == Run::RT_Iteration)
                    timePerIteration.emplace (run.benchmark_name(), run.GetAdjustedCPUTime());
                else if (run.aggregate_name == "min")
                    timePerIteration[run.run_name.str()] = run.GetAdjustedCPUTime();
            }

            ConsoleReporter::ReportRuns (runs);
        }

        /** Both runs of a case go over the same text, so the ratio of their times per
            iteration is the ratio of their times per megabyte. The last column compares the
            parse's own time per byte with that of the shape's first case: a memcpy of a text
            that fits the processor's caches runs faster per byte than one that does not, so
            the ratio to the copy also moves with the size for reasons of the baseline's own. */
        void printRatios (const std::vector<Case>& cases) const
        {
            std::printf ("\n%-20s %-10s %9s %9s %10s %11s %13s\n", "shape", "case", "bytes", "values",
                         "parse ms", "parse/copy", "per byte vs 1st");
            std::map<std::string, double> first;

            for (const auto& c : cases)
            {
                const auto name = c.shape + "/" + c.label;
                const auto parsed = timePerIteration.find ("parse/" + name);
                const auto copied = timePerIteration.find ("copy/" + name);

                if (parsed == timePerIteration.end() || copied == timePerIteration.end() || copied->second <= 0.0)
                    continue;

                const auto perByte = parsed->second / (double) c.text.size();
                first.emplace (c.shape, perByte);
                std::printf ("%-20s %-10s %9zu %9d %10.2f %11.0f", c.shape.c_str(), c.label.c_str(),
                             c.text.size(), countValues (c.text), parsed->second / 1.0e3,
                             parsed->second / copied->second);
                if (c.comparable)
                    std::printf (" %13.2f\n", perByte / first[c.shape]);
                else
                    std::printf (" %13s\n", "-");
            }
        }

        /** The values in a text of the shapes above (no escapes, no blanks): every '{', '[',
            number, literal and string that is not a member name. */
        static int countValues (const std::string& text)
        {
            int count = 0;
            bool inScalar = false;

            for (size_t i = 0; i < text.size(); ++i)
            {
                const auto c = text[i];

                if (c == '"')
                {
                    i = text.find ('"', i + 1);
                    count += i + 1 < text.size() && text[i + 1] == ':' ? 0 : 1;
                    inScalar = false;
                    continue;
                }

                const auto scalarChar = c != ',' && c != ':' && c != '{' && c != '}' && c != '[' && c != ']';
                count += (c == '{' || c == '[') || (scalarChar && ! inScalar) ? 1 : 0;
                inScalar = scalarChar;
            }

            return count;
        }

    private:
        std::map<std::string, double> timePerIteration;
    };
}

int main (int argc, char** argv)
{
    const auto fastest = [] (const std::vector<double>& times) { return *std::min_element (times.begin(), times.end()); };

    const auto cases = makeCases();
    std::vector<juce::String> texts;

    for (const auto& c : cases)
        texts.emplace_back (c.text.c_str());

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const auto name = cases[i].shape + "/" + cases[i].label;
        benchmark::RegisterBenchmark (("copy/" + name).c_str(), [&cases, i] (benchmark::State& s) { copyBytes (s, cases[i].text); })
            ->Unit (benchmark::kMicrosecond)->ComputeStatistics ("min", fastest);
        benchmark::RegisterBenchmark (("parse/" + name).c_str(), [&texts, i] (benchmark::State& s) { parse (s, texts[i]); })
            ->Unit (benchmark::kMicrosecond)->ComputeStatistics ("min", fastest);
    }

    benchmark::RegisterBenchmark ("parse/new member names", parseNewNames)->Unit (benchmark::kMicrosecond);

    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printRatios (cases);
    benchmark::Shutdown();
    return 0;
}
