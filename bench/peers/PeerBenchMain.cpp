// tw_bench_peers: the product's VST3 bundle against open-source LV2 compressors from Debian, in
// one process, each hosted as a DAW hosts it (the VST3 interfaces, lilv). Run it with --help;
// scripts/bench-peers installs the peers, builds and runs it.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <thread>
#include <tuple>
#include "Contestants.h"
#include "CountedCall.h"
#include "DefaultSignal.h"
#include "JucePeerPlugin.h"
#include "Lv2PeerPlugin.h"
#include "PeerBenchOptions.h"
#include "PeerRounds.h"
#include "SettingsCheck.h"
#include "Vst3PeerPlugin.h"

namespace tw::peers
{
    namespace
    {
        // One rate serves the loading of the plug-ins, the test signal, both measurements and the
        // conversion of CPU shares into time per block, so the figures stay comparable with each
        // other.
        constexpr double sampleRate = 48000.0;
        // The timing run uses all of these and the tables print their columns in this order. The
        // first one is also the size whose instances --list-params prints, so it has to be among
        // instructionBlockSizes as well, or the listing would be empty together with
        // --instructions.
        constexpr int blockSizes[] = { 32, 64, 128, 512, 2048 };

        // The bars the product is measured against, at every block size.
        constexpr double defaultToCalfBar = 1.0, worstCaseToLspMidSideBar = 1.0;

        // The process's exit codes. A missed bar is only printed and leaves the code at 0, while a
        // plug-in that cannot be loaded or a setting that did not take effect gives 1.
        enum ExitCode
        {
            exitOk = 0,
            exitFailed = 1,
            exitBadCommandLine = 2
        };

        // Returns the exit code as well as printing, so that a caller can report and leave in one
        // statement: return fail (...).
        int fail (const juce::String& message)
        {
            std::cerr << "error: " << message << std::endl;
            return exitFailed;
        }

        /** The product reads and writes its data and settings folders, and loads a "Default"
            preset from them: it runs on empty temporary ones, never on the user's. */
        class TemporaryDataFolders
        {
        public:
            // The variables have to be set before a plug-in is loaded, since code in this process
            // reads its environment when it looks for its folders. That is why main() creates this
            // object ahead of JUCE and of run().
            TemporaryDataFolders()
            {
                // createTempFile only picks an unused name, so root itself comes into being with
                // the first createDirectory() call, which makes missing parent folders too. The
                // final 1 lets setenv replace a value inherited from the user's session.
                for (auto [variable, folder] : { std::pair { "XDG_DATA_HOME", "share" }, std::pair { "XDG_CONFIG_HOME", "config" } })
                {
                    const auto path = root.getChildFile (folder);
                    path.createDirectory();
                    setenv (variable, path.getFullPathName().toRawUTF8(), 1);
                }
            }

            // Runs after run() has returned and JUCE has shut down, because main() declares the
            // folders first. The plug-ins are gone by then and no longer use the files.
            ~TemporaryDataFolders()   { root.deleteRecursively(); }

        private:
            const juce::File root { juce::File::createTempFile ("tw-bench-peers") };
        };

        /** Runs work on a thread of its own while this, the message thread, goes on dispatching
            messages: a host's audio thread and message thread. */
        template <typename Work>
        void runOnAudioThread (Work&& work)
        {
            // The flag only ends the dispatch loop. The join() below is what guarantees that
            // everything the work wrote, such as the measurements in the entries, is visible to
            // the caller afterwards.
            std::atomic<bool> done { false };
            std::thread thread ([&] { work(); done = true; });

            // Dispatches in slices of 20 ms and looks at the flag between them, so this returns up
            // to about 20 ms after the work ends. The work's own timing is not affected by that
            // wait.
            while (! done.load())
                juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

            thread.join();
        }

        /** The two runs: none of the plug-ins' parameters moves, or each plug-in gets one change
            of a parameter per block, as from a host's automation. */
        enum Run { steady, automated, numRuns };
        // Indexed by Run, as are runIds and Entry::shares: a new run needs a name in both arrays,
        // in the enum's order and ahead of numRuns.
        constexpr const char* runNames[] = { "no parameter change", "one parameter change per block" };

        /** One contestant at one block size. */
        struct Entry
        {
            // Not owned: it points into the vector of contestants in run(), which is declared
            // before the entries and not changed while they exist.
            const Contestant* contestant = nullptr;
            int blockSize = 0;
            std::unique_ptr<PeerPlugin> plugin;
            CurveMeasurement curve;
            // The largest reduction on the drums, relative to the gain at rest from the curve. It
            // is printed for the reader and takes no part in the pass or fail decision.
            float drumReductionDb = 0.0f;
            // One set of shares per run, indexed by steady and automated, and filled only by the
            // timing run.
            CpuShares shares[numRuns];

            juce::String name() const   { return contestant->label + ", block " + juce::String (blockSize); }
        };

        /** The product's bundles: this run's, and the one it is compared with (if any). */
        struct Bundles
        {
            // An empty File in compared means that no comparison was asked for, which run() tests
            // to decide whether the extra rows exist.
            juce::File product, compared;

            // Returns a reference to a member, so the Bundles object has to outlive its use. For
            // an LV2 contestant this gives the product's bundle, which load() then ignores.
            const juce::File& of (const Contestant& contestant) const noexcept   { return contestant.comparedBundle ? compared : product; }
        };

        std::unique_ptr<PeerPlugin> load (const Contestant& contestant, const juce::File& bundle, int blockSize, juce::String& error)
        {
            // LV2 peers are found by URI and the product by its bundle's path. The product's own
            // interface host is the default, and JUCE's hosting is used only for the contestants
            // that ask for it.
            if (! contestant.isProduct())
                return Lv2PeerPlugin::load (contestant.uri, sampleRate, blockSize, error);

            if (contestant.juceHosting)
                return JucePeerPlugin::load (bundle, sampleRate, blockSize, error);

            return Vst3PeerPlugin::load (bundle, sampleRate, blockSize, error);
        }

        // Loads the entry's plug-in and applies the contestant's settings. When only the settings
        // fail, the plug-in stays in the entry, so --list-params can still show the parameters it
        // really has.
        juce::Result setUp (Entry& entry, const Bundles& bundles)
        {
            const auto& contestant = *entry.contestant;
            juce::String error;
            entry.plugin = load (contestant, bundles.of (contestant), entry.blockSize, error);

            if (entry.plugin == nullptr)
                return juce::Result::fail (error);

            return applyContestant (*entry.plugin, contestant);
        }

        // Looks up one contestant at one block size. The reference points into the vector, so it
        // holds only until entries are added or removed. A pair that was never set up is a
        // programming error: the assertion reports it in debug builds, and the first entry is
        // returned so that there is something to refer to.
        const Entry& find (const std::vector<Entry>& entries, const juce::String& id, int blockSize)
        {
            for (const auto& entry : entries)
                if (entry.contestant->id == id && entry.blockSize == blockSize)
                    return entry;

            jassertfalse;
            return entries.front();
        }

        juce::String percent (double share)   { return juce::String (share, 3) + " %"; }
        juce::String times (double ratio)     { return juce::String (ratio, 2); }

        /** A plug-in's cost per block as a fixed part and a part per stereo frame: the least
            squares line through its CPU time per block at each block size. */
        struct CostFit
        {
            double fixedMicroseconds = 0.0, nanosecondsPerFrame = 0.0;
        };

        // Fits seconds per block = intercept + slope * frames over the five block sizes. The
        // intercept is the cost a block has whatever its length, and the slope is the cost of each
        // further stereo frame. It needs an entry at every size in blockSizes.
        CostFit fitCost (const std::vector<Entry>& entries, const juce::String& id, Run run)
        {
            std::vector<std::pair<double, double>> points;   // block size, seconds per block

            // Turns a share of real time back into time: a block of 48 frames would last 1 ms, so
            // a share of 2 % of it would be 20 us. Dividing by 100 undoes the percentage, and
            // blockSize / sampleRate is the block's duration in seconds.
            for (auto blockSize : blockSizes)
                points.emplace_back (blockSize, find (entries, id, blockSize).shares[run].median() / 100.0 * blockSize / sampleRate);

            const auto n = (double) points.size();
            double sumX = 0.0, sumY = 0.0, sumXX = 0.0, sumXY = 0.0;

            for (auto [x, y] : points)
            {
                sumX += x;
                sumY += y;
                sumXX += x * x;
                sumXY += x * y;
            }

            // The usual closed form for a least squares line. The divisor is zero only if all the
            // block sizes are equal, so blockSizes needs at least two different values.
            const auto slope = (n * sumXY - sumX * sumY) / (n * sumXX - sumX * sumX);
            const auto intercept = (sumY - slope * sumX) / n;
            // Both results are in seconds until here: the intercept becomes microseconds per block
            // and the slope nanoseconds per frame.
            return { intercept * 1.0e6, slope * 1.0e9 };
        }

        // Prints one run as a Markdown table with a row per contestant, then the spread of each
        // entry. The figures within a cell follow the order of blockSizes, which the heading
        // spells out.
        void printTable (const std::vector<Contestant>& contestants, const std::vector<Entry>& entries, Run run)
        {
            // The return type is written out because a plain lambda would return the CpuShares by
            // value and copy them at each lookup.
            const auto shares = [&] (const juce::String& id, int blockSize) -> const CpuShares& { return find (entries, id, blockSize).shares[run]; };

            // Each figure compares the two plug-ins at the same block size, as the median of the
            // ratios within each round and not as the ratio of two medians. A machine that slows
            // down for a whole round affects both sides of that round's ratio.
            const auto ratios = [&] (const juce::String& id, const juce::String& baselineId)
            {
                juce::StringArray figures;

                for (auto blockSize : blockSizes)
                    figures.add (times (medianRatio (shares (id, blockSize), shares (baselineId, blockSize))));

                return figures.joinIntoString (" / ");
            };

            juce::StringArray sizes;

            for (auto blockSize : blockSizes)
                sizes.add (juce::String (blockSize));

            // The heading, the separator line and the rows below each have six cells. A column
            // added to one has to be added to all three, or the Markdown table breaks.
            std::cout << "\n" << runNames[run] << ":\n\n| | CPU share, block " << sizes.joinIntoString (" / ")
                      << " | fixed cost per block | per stereo frame | x Calf Compressor | x LSP Compressor MidSide |\n"
                         "|---|---|---|---|---|---|\n";

            for (const auto& contestant : contestants)
            {
                const auto& id = contestant.id;
                juce::StringArray percents;

                for (auto blockSize : blockSizes)
                    percents.add (juce::String (shares (id, blockSize).median(), 3));

                const auto fit = fitCost (entries, id, run);
                std::cout << "| " << contestant.label << " | " << percents.joinIntoString (" / ") << " % | "
                          << juce::String (fit.fixedMicroseconds, 2) << " us | " << juce::String (fit.nanosecondsPerFrame, 1)
                          << " ns | " << ratios (id, calfId) << " | " << ratios (id, lspMidSideId) << " |\n";
            }

            std::cout << "\nSpread over the rounds (lowest to highest CPU share):\n";

            for (const auto& entry : entries)
                std::cout << "  " << entry.name() << ": " << percent (entry.shares[run].lowest()) << " to "
                          << percent (entry.shares[run].highest()) << "\n";
        }

        /** This build's product rows against the compared bundle's: below 1.0 this build costs less. */
        void printComparison (const std::vector<Entry>& entries, Run run)
        {
            std::cout << "\nThis bundle against the compared bundle, " << runNames[run] << " (block "
                      << juce::String (blockSizes[0]);

            // The first size is already printed above, so this starts at the second and puts a
            // separator before each.
            for (size_t i = 1; i < std::size (blockSizes); ++i)
                std::cout << " / " << blockSizes[i];

            std::cout << "):\n";

            // The compared bundle's contestants have the product's ids with comparedSuffix
            // appended, which is how the two rows are paired. This works only when
            // createContestants() was asked for the comparison, so run() calls this function under
            // the same condition.
            for (auto [id, what] : { std::pair { productDefaultId, "default settings" }, std::pair { productWorstCaseId, "worst case" } })
            {
                juce::StringArray figures;

                for (auto blockSize : blockSizes)
                    figures.add (times (medianRatio (find (entries, id, blockSize).shares[run],
                                                     find (entries, juce::String (id) + comparedSuffix, blockSize).shares[run])));

                std::cout << "  " << what << ": " << figures.joinIntoString (" / ") << "\n";
            }
        }

        void printBars (const std::vector<Entry>& entries, Run run)
        {
            // The decision uses the unrounded figure while the text shows two decimals: 1.004
            // against a limit of 1.0 prints as "1.00 (at most 1.00): missed".
            const auto bar = [&] (const juce::String& what, double figure, double limit)
            {
                std::cout << "  " << what << ": " << times (figure) << " (at most " << times (limit) << "): "
                          << (figure <= limit ? "met" : "missed") << "\n";
            };

            std::cout << "\nBars, " << runNames[run] << ":\n";

            // Each bar is checked at every block size separately, so a good figure at 2048 cannot
            // hide a poor one at 32. The product is on top of the ratio, hence lower is better.
            for (auto [id, baselineId, what, limit] : { std::tuple { productDefaultId, calfId, "default settings / Calf Compressor", defaultToCalfBar },
                                                        std::tuple { productWorstCaseId, lspMidSideId, "worst case / LSP Compressor MidSide", worstCaseToLspMidSideBar } })
                for (auto blockSize : blockSizes)
                    bar (juce::String (what) + ", block " + juce::String (blockSize),
                         medianRatio (find (entries, id, blockSize).shares[run], find (entries, baselineId, blockSize).shares[run]), limit);
        }

        /** Measures every entry on a steady tone and on the drums, prints the figures and fails
            with the settings that did not take effect: nothing is measured after such a failure,
            since the comparison would not be fair. */
        juce::Result checkSettings (std::vector<Entry>& entries, const juce::AudioBuffer<float>& drums)
        {
            // Processing happens off the message thread here too, because a plug-in may need its
            // messages dispatched while it runs. The entries are only read again once the thread
            // has been joined.
            runOnAudioThread ([&]
            {
                for (auto& entry : entries)
                {
                    // The curve has to be measured first, since the drum measurement takes its
                    // gain at rest as the reference for the reduction.
                    entry.curve = measureCurve (*entry.plugin, sampleRate);
                    entry.drumReductionDb = measureLargestReduction (*entry.plugin, drums, sampleRate, entry.curve.gainAtRestDb);
                }
            });

            std::cout << "\nSettings check (a steady 1 kHz tone; then the largest reduction on the timed signal):\n";
            juce::StringArray faults;

            for (const auto& entry : entries)
            {
                std::cout << "  " << entry.name() << " (" << entry.plugin->getDescription() << ", latency "
                          << entry.plugin->getLatencySamples() << "): " << entry.curve.describe() << "; drums "
                          << juce::String (entry.drumReductionDb, 2) << " dB\n";

                // Pairs each flag of the contestant with the check it switches on. The check
                // itself runs in either case, but its failure counts only if the contestant wants
                // it. All faults are gathered before failing, so one start of the program shows
                // every wrong setting.
                for (auto [wanted, check] : { std::pair { entry.contestant->checkCurve, &CurveMeasurement::check },
                                              std::pair { entry.contestant->checkShaping, &CurveMeasurement::checkShaping } })
                    if (auto result = (entry.curve.*check)(); wanted && result.failed())
                        faults.add (entry.name() + ": " + result.getErrorMessage());
            }

            if (! faults.isEmpty())
                return juce::Result::fail ("settings that did not take effect:\n" + faults.joinIntoString ("\n"));

            return juce::Result::ok();
        }

        //==============================================================================
        // The instruction count (--instructions), under valgrind's callgrind with instrumentation
        // and collection off at the start: each plug-in runs over the same stretch of the drums at
        // every block size, the first part to warm up and the rest counted, its process calls alone
        // collected (CountedCall). One dump per plug-in, block size and run, named
        // "count <id> <block size> <run> <calls>"; at block 32 one more of a single block,
        // "footprint <id> 32 <run> 1", for the code a block touches. scripts/bench-instructions
        // reads the dumps.
        constexpr int instructionBlockSizes[] = { 32, 64, 512, 2048 };
        // Both stretches are whole multiples of every instruction block size, so all sizes cover
        // exactly the same frames: 65536 counted frames are 2048 calls at block 32 and 32 calls at
        // block 2048.
        constexpr int warmUpFrames = 16384, countedFrames = 65536, footprintBlockSize = 32;
        // Indexed by Run and used inside the dump names, whose parts are separated by spaces, so
        // each has to remain a single word.
        constexpr const char* runIds[] = { "steady", "automated" };

        /** Runs numFrames of the signal from start through the plug-in, a block at a time. */
        void feed (PeerPlugin& plugin, const juce::AudioBuffer<float>& signal, int start, int numFrames)
        {
            // The plug-in's own block size sets the step. Whole blocks are copied each time, so
            // numFrames has to be a multiple of it, otherwise the last copy would go past the
            // requested stretch.
            const auto blockSize = plugin.getBlockSize();
            juce::AudioBuffer<float> block (2, blockSize);

            for (int position = start; position < start + numFrames; position += blockSize)
            {
                // process() works in place on the buffer it is given. Copying each block leaves
                // the shared signal unchanged for the next plug-in.
                for (int channel = 0; channel < 2; ++channel)
                    block.copyFrom (channel, 0, signal, channel, position, blockSize);

                plugin.process (block);
            }
        }

        // Counts every entry in the steady run and then in the automated one, leaving a dump per
        // count. It prints no results itself. Returns the process's exit code.
        int countInstructions (std::vector<Entry>& entries, const juce::AudioBuffer<float>& drums)
        {
           #if TW_PEERS_CAN_COUNT_INSTRUCTIONS
            // The macro gives 0 outside valgrind, where the callgrind requests below would do
            // nothing and no dump would appear.
            if (RUNNING_ON_VALGRIND == 0)
                return fail ("--instructions counts under valgrind's callgrind: run scripts/bench-instructions");

            // The highest frame read is the end of the footprint block: 16384 + 65536 + 32 = 81952
            // frames.
            jassert (drums.getNumSamples() >= warmUpFrames + countedFrames + footprintBlockSize);
            std::cout << "\nCounting: " << warmUpFrames << " frames to warm up, then " << countedFrames << " frames counted ("
                      << offline::describeDefaultSignal() << ", the same stretch at every block size), once with no parameter "
                      << "change and once with one change of the threshold per block" << std::endl;

            CountedCall::counting = true;
            CALLGRIND_START_INSTRUMENTATION;

            // Steady has to come first: automation starts once, before the second run, and is
            // stopped only after both.
            for (auto run : { steady, automated })
            {
                if (run == automated)
                    for (auto& entry : entries)
                        if (auto result = entry.plugin->startAutomation (entry.contestant->automated); result.failed())
                            return fail (entry.name() + ": " + result.getErrorMessage());

                // This host's message thread only waits meanwhile, so that none of its work runs
                // between the blocks at moments that depend on the machine's speed (the product
                // runs a message thread of its own, which the counts have to live with).
                std::thread counter ([&]
                {
                    for (auto& entry : entries)
                    {
                        auto& plugin = *entry.plugin;
                        const auto name = entry.contestant->id + " " + juce::String (entry.blockSize) + " " + runIds[run];

                        // The number of calls goes into the name so that a reader of the dump can
                        // work out instructions per call. The strings are kept in variables
                        // because the dump macro gets only a pointer to their text.
                        const auto countName = "count " + name + " " + juce::String (countedFrames / entry.blockSize);
                        const auto footprintName = "footprint " + name + " 1";

                        feed (plugin, drums, 0, warmUpFrames);
                        // Drops what the warm-up added, so that the dump after the next feed holds
                        // the counted stretch alone.
                        CALLGRIND_ZERO_STATS;
                        feed (plugin, drums, warmUpFrames, countedFrames);
                        CALLGRIND_DUMP_STATS_AT (countName.toRawUTF8());

                        // A dump also sets callgrind's counters back to zero, so this second one
                        // contains just the single block that follows the counted stretch.
                        if (entry.blockSize == footprintBlockSize)
                        {
                            feed (plugin, drums, warmUpFrames + countedFrames, footprintBlockSize);
                            CALLGRIND_DUMP_STATS_AT (footprintName.toRawUTF8());
                        }
                    }
                });

                // The thread has finished with every plug-in before the next run calls
                // startAutomation() on them from this one.
                counter.join();
            }

            CALLGRIND_STOP_INSTRUMENTATION;
            CountedCall::counting = false;

            for (auto& entry : entries)
                entry.plugin->stopAutomation();

            std::cout << "Counted " << entries.size() << " plug-in instances" << std::endl;
            return exitOk;
           #else
            juce::ignoreUnused (entries, drums);
            return fail ("--instructions needs valgrind's headers (<valgrind/callgrind.h>) at build time");
           #endif
        }

        // The path given with --plugin wins over the one compiled in. If neither exists the result
        // is an empty File, which run() rejects because it is not a directory.
        juce::File findBundle (const PeerBenchOptions& options)
        {
           #ifdef TW_PEER_BENCH_BUNDLE
            if (options.bundle == juce::File())
                return juce::File (TW_PEER_BENCH_BUNDLE);
           #endif

            return options.bundle;
        }

        // Sets up every contestant at every block size, checks the settings, then either counts
        // instructions or times the rounds and prints the results. Each stage returns early on
        // failure, so figures are printed only for a complete set of plug-ins whose settings took
        // effect.
        int run (const PeerBenchOptions& options)
        {
            const Bundles bundles { findBundle (options), options.compareBundle };

            // A .vst3 bundle on Linux is a folder, so a plain file at this path is refused as
            // well.
            if (! bundles.product.isDirectory())
                return fail ("no product bundle at \"" + bundles.product.getFullPathName() + "\": build it or give --plugin");

            const auto withComparison = bundles.compared != juce::File();

            if (withComparison && ! bundles.compared.isDirectory())
                return fail ("no bundle to compare with at \"" + bundles.compared.getFullPathName() + "\"");

            const auto contestants = createContestants (options.juceHosting, withComparison);
            std::vector<Entry> entries;

            // Counting leaves out block 128. The tables, fits and bars look up every size in
            // blockSizes, so they can only be used on the timing path.
            const auto sizes = options.countInstructions ? std::vector<int> (std::begin (instructionBlockSizes), std::end (instructionBlockSizes))
                                                         : std::vector<int> (std::begin (blockSizes), std::end (blockSizes));

            for (const auto& contestant : contestants)
                for (auto blockSize : sizes)
                {
                    Entry entry;
                    entry.contestant = &contestant;
                    entry.blockSize = blockSize;
                    // Moved because an Entry owns its plug-in through a unique_ptr and cannot be
                    // copied.
                    entries.push_back (std::move (entry));
                }

            std::cout << "Setting up " << entries.size() << " plug-in instances" << std::endl;
            juce::StringArray faults;

            // Goes on after a failure so that all missing plug-ins and refused settings are
            // reported together.
            for (auto& entry : entries)
                if (auto result = setUp (entry, bundles); result.failed())
                    faults.add (entry.name() + ": " + result.getErrorMessage());

            // Comes before the faults end the program: the listing is most useful when a setting
            // was refused, for example because of a wrong parameter name. Entries without a
            // plug-in are skipped, and the faults still decide the exit code.
            if (options.listParameters)
            {
                for (const auto& entry : entries)
                    if (entry.plugin != nullptr && entry.blockSize == blockSizes[0])
                        std::cout << "\n" << entry.contestant->label << ": " << entry.plugin->getDescription() << "\n"
                                  << entry.plugin->listParameters();

                std::cout << std::flush;
                return faults.isEmpty() ? exitOk : fail (faults.joinIntoString ("\n"));
            }

            if (! faults.isEmpty())
                return fail (faults.joinIntoString ("\n"));

            const auto drums = offline::createDefaultSignal (sampleRate);

            if (auto result = checkSettings (entries, drums); result.failed())
                return fail (result.getErrorMessage());

            if (options.countInstructions)
                return countInstructions (entries, drums);

            // Plain pointers for the rounds, in the order of the entries, which keep the
            // ownership.
            std::vector<PeerPlugin*> plugins;

            for (auto& entry : entries)
                plugins.push_back (entry.plugin.get());

            std::cout << "\nTiming: " << options.rounds << " interleaved rounds of " << options.secondsPerRun
                      << " s of audio per plug-in and block size (" << offline::describeDefaultSignal() << ", looped), "
                      << "48000 Hz stereo, once with no parameter change and once with one change per block (the "
                      << "threshold, by turns at its value and a thousandth of its range below). CPU share of one core: "
                      << "the processing thread's CPU time over the audio's duration, the median of the rounds; each "
                      << "ratio: the median of the ratios within each round. Only the process call and the copies of "
                      << "each block in and out are timed." << std::endl;

            // The steady run has to come first, since automation stays on from its start until the
            // stopAutomation() calls after the loop.
            for (auto run : { steady, automated })
            {
                if (run == automated)
                    for (auto& entry : entries)
                        if (auto result = entry.plugin->startAutomation (entry.contestant->automated); result.failed())
                            return fail (entry.name() + ": " + result.getErrorMessage());

                std::vector<CpuShares> shares;
                runOnAudioThread ([&] { shares = runRounds (plugins, drums, sampleRate, options.secondsPerRun, options.rounds); });

                // The shares come back in the order of the plug-ins passed in, which is the order
                // of the entries, so the index alone pairs them.
                for (size_t i = 0; i < entries.size(); ++i)
                    entries[i].shares[run] = shares[i];
            }

            for (auto& entry : entries)
                entry.plugin->stopAutomation();

            std::cout << "\n" << juce::Time::getCurrentTime().formatted ("%Y-%m-%d") << ", "
                      << juce::SystemStats::getCpuModel() << ", " << juce::SystemStats::getNumCpus() << " logical CPUs at "
                      << juce::SystemStats::getCpuSpeedInMegahertz() << " MHz\n";

            for (auto run : { steady, automated })
                printTable (contestants, entries, run);

            for (auto run : { steady, automated })
                printBars (entries, run);

            if (withComparison)
                for (auto run : { steady, automated })
                    printComparison (entries, run);

            std::cout << std::flush;
            return exitOk;
        }
    }
}

int main (int argc, char* argv[])
{
    using namespace tw::peers;

    juce::StringArray arguments;

    // Starts at 1 to leave out the program's name, and reads the bytes as UTF-8 so that paths with
    // other letters survive.
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::CharPointer_UTF8 (argv[i]));

    PeerBenchOptions options;

    // The command line is read before anything is set up, so neither a wrong one nor --help
    // creates folders or starts JUCE's message thread.
    if (auto result = PeerBenchOptions::parse (arguments, options); result.failed())
    {
        std::cerr << "error: " << result.getErrorMessage() << "\nRun tw_bench_peers --help for the options." << std::endl;
        return exitBadCommandLine;
    }

    if (options.showHelp)
    {
        std::cout << PeerBenchOptions::getUsage();
        return exitOk;
    }

    // The order of these two matters in both directions: the folders exist before JUCE and the
    // plug-ins start, and are deleted after JUCE has shut down.
    TemporaryDataFolders folders;
    juce::ScopedJuceInitialiser_GUI juce;
    return run (options);
}
