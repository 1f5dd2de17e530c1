// tw_bench_peers: the product's VST3 bundle against open-source LV2 compressors from Debian, in
// one process through JUCE's plug-in hosting. Run it with --help; scripts/bench-peers installs
// the peers, builds and runs it.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <thread>
#include "Contestants.h"
#include "DefaultSignal.h"
#include "PeerBenchOptions.h"
#include "PeerRounds.h"
#include "SettingsCheck.h"

namespace tw::peers
{
    namespace
    {
        constexpr double sampleRate = 48000.0;
        constexpr int blockSizes[] = { 64, 512 };

        // The bars the product is measured against.
        constexpr double defaultToCalfBar = 1.0, worstCaseToLspMidSideBar = 1.0, smallBlockPerSampleBar = 1.25;

        enum ExitCode
        {
            exitOk = 0,
            exitFailed = 1,
            exitBadCommandLine = 2
        };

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
            TemporaryDataFolders()
            {
                for (auto [variable, folder] : { std::pair { "XDG_DATA_HOME", "share" }, std::pair { "XDG_CONFIG_HOME", "config" } })
                {
                    const auto path = root.getChildFile (folder);
                    path.createDirectory();
                    setenv (variable, path.getFullPathName().toRawUTF8(), 1);
                }
            }

            ~TemporaryDataFolders()   { root.deleteRecursively(); }

        private:
            const juce::File root { juce::File::createTempFile ("tw-bench-peers") };
        };

        /** Runs work on a thread of its own while this, the message thread, goes on dispatching
            messages: a host's audio thread and message thread. */
        template <typename Work>
        void runOnAudioThread (Work&& work)
        {
            std::atomic<bool> done { false };
            std::thread thread ([&] { work(); done = true; });

            while (! done.load())
                juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

            thread.join();
        }

        /** One contestant at one block size. */
        struct Entry
        {
            const Contestant* contestant = nullptr;
            int blockSize = 0;
            std::unique_ptr<PeerPlugin> plugin;
            CurveMeasurement curve;
            float drumReductionDb = 0.0f;
            CpuShares shares;

            juce::String name() const   { return contestant->label + ", block " + juce::String (blockSize); }
        };

        juce::Result setUp (Entry& entry, juce::AudioPluginFormatManager& formats, const juce::File& bundle)
        {
            const auto& contestant = *entry.contestant;
            juce::String error;
            entry.plugin = PeerPlugin::load (formats, contestant.isProduct() ? bundle.getFullPathName() : contestant.uri,
                                             sampleRate, entry.blockSize, error);

            if (entry.plugin == nullptr)
                return juce::Result::fail (error);

            auto& plugin = *entry.plugin;

            if (auto result = plugin.prepare(); result.failed())
                return result;

            if (! contestant.stateProperties.empty())
            {
                if (auto result = plugin.setStateProperties (contestant.stateProperties); result.failed())
                    return result;

                plugin.settle();
            }

            for (const auto& setting : contestant.settings)
                if (auto result = plugin.set (setting); result.failed())
                    return result;

            plugin.settle();

            // What the plug-in reports back: every setting, the state and the latency.
            juce::StringArray faults;

            for (const auto& setting : contestant.settings)
                if (auto result = plugin.checkSetting (setting); result.failed())
                    faults.add (result.getErrorMessage());

            // A property that the plug-in's state does not hold is one this version does not save.
            for (const auto& property : contestant.stateProperties)
                if (const auto stored = plugin.getStateProperty (property); stored.has_value() && *stored != property.value)
                    faults.add ("the state's " + property.describe() + " did not take: it holds " + stored->toString());

            if (plugin.getLatencySamples() != contestant.expectedLatency)
                faults.add ("the latency is " + juce::String (plugin.getLatencySamples()) + " samples, not "
                            + juce::String (contestant.expectedLatency));

            return faults.isEmpty() ? juce::Result::ok() : juce::Result::fail (faults.joinIntoString ("; "));
        }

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

        void printTable (const std::vector<Contestant>& contestants, const std::vector<Entry>& entries)
        {
            const auto shares = [&] (const juce::String& id, int blockSize) -> const CpuShares& { return find (entries, id, blockSize).shares; };

            const auto ratios = [&] (const juce::String& id, const juce::String& baselineId)
            {
                return times (medianRatio (shares (id, 64), shares (baselineId, 64))) + " / "
                       + times (medianRatio (shares (id, 512), shares (baselineId, 512)));
            };

            std::cout << "| | block 64 | block 512 | x Calf Compressor (64 / 512) | x LSP Compressor MidSide (64 / 512) "
                         "| per sample, block 64 / block 512 |\n"
                         "|---|---|---|---|---|---|\n";

            for (const auto& contestant : contestants)
            {
                const auto& id = contestant.id;
                std::cout << "| " << contestant.label << " | " << percent (shares (id, 64).median()) << " | "
                          << percent (shares (id, 512).median()) << " | " << ratios (id, calfId) << " | "
                          << ratios (id, lspMidSideId) << " | " << times (medianRatio (shares (id, 64), shares (id, 512))) << " |\n";
            }

            std::cout << "\nSpread over the rounds (lowest to highest CPU share):\n";

            for (const auto& entry : entries)
                std::cout << "  " << entry.name() << ": " << percent (entry.shares.lowest()) << " to "
                          << percent (entry.shares.highest()) << "\n";
        }

        void printBars (const std::vector<Entry>& entries)
        {
            const auto ratio = [&] (const juce::String& id, int blockSize, const juce::String& baselineId, int baselineBlockSize)
            {
                return medianRatio (find (entries, id, blockSize).shares, find (entries, baselineId, baselineBlockSize).shares);
            };

            const auto bar = [] (const juce::String& what, double figure, double limit)
            {
                std::cout << "  " << what << ": " << times (figure) << " (at most " << times (limit) << "): "
                          << (figure <= limit ? "met" : "missed") << "\n";
            };

            std::cout << "\nBars:\n";

            for (auto blockSize : blockSizes)
                bar ("default settings / Calf Compressor, block " + juce::String (blockSize),
                     ratio (productDefaultId, blockSize, calfId, blockSize), defaultToCalfBar);

            for (auto blockSize : blockSizes)
                bar ("worst case / LSP Compressor MidSide, block " + juce::String (blockSize),
                     ratio (productWorstCaseId, blockSize, lspMidSideId, blockSize), worstCaseToLspMidSideBar);

            for (auto [id, what] : { std::pair { productDefaultId, "default settings" }, std::pair { productWorstCaseId, "worst case" } })
                bar (juce::String (what) + ", per sample, block 64 / block 512", ratio (id, 64, id, 512), smallBlockPerSampleBar);
        }

        juce::File findBundle (const PeerBenchOptions& options)
        {
           #ifdef TW_PEER_BENCH_BUNDLE
            if (options.bundle == juce::File())
                return juce::File (TW_PEER_BENCH_BUNDLE);
           #endif

            return options.bundle;
        }

        int run (const PeerBenchOptions& options)
        {
            const auto bundle = findBundle (options);

            if (! bundle.isDirectory())
                return fail ("no product bundle at \"" + bundle.getFullPathName() + "\": build it or give --plugin");

            juce::AudioPluginFormatManager formats;
            formats.addFormat (new juce::VST3PluginFormat());
            formats.addFormat (new juce::LV2PluginFormat());

            const auto contestants = createContestants();
            std::vector<Entry> entries;

            for (const auto& contestant : contestants)
                for (auto blockSize : blockSizes)
                {
                    Entry entry;
                    entry.contestant = &contestant;
                    entry.blockSize = blockSize;
                    entries.push_back (std::move (entry));
                }

            std::cout << "Setting up " << entries.size() << " plug-in instances" << std::endl;
            juce::StringArray faults;

            for (auto& entry : entries)
                if (auto result = setUp (entry, formats, bundle); result.failed())
                    faults.add (entry.name() + ": " + result.getErrorMessage());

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

            runOnAudioThread ([&]
            {
                for (auto& entry : entries)
                {
                    entry.curve = measureCurve (*entry.plugin, sampleRate);
                    entry.drumReductionDb = measureLargestReduction (*entry.plugin, drums, sampleRate, entry.curve.gainAtRestDb);
                }
            });

            std::cout << "\nSettings check (a steady 1 kHz tone; then the largest reduction on the timed signal):\n";

            for (const auto& entry : entries)
            {
                std::cout << "  " << entry.name() << " (" << entry.plugin->getDescription() << ", latency "
                          << entry.plugin->getLatencySamples() << "): " << entry.curve.describe() << "; drums "
                          << juce::String (entry.drumReductionDb, 2) << " dB\n";

                for (auto [wanted, check] : { std::pair { entry.contestant->checkCurve, &CurveMeasurement::check },
                                              std::pair { entry.contestant->checkShaping, &CurveMeasurement::checkShaping } })
                    if (auto result = (entry.curve.*check)(); wanted && result.failed())
                        faults.add (entry.name() + ": " + result.getErrorMessage());
            }

            if (! faults.isEmpty())
                return fail ("settings that did not take effect:\n" + faults.joinIntoString ("\n"));

            std::cout << "\nTiming: " << options.rounds << " interleaved rounds of " << options.secondsPerRun
                      << " s of audio per plug-in and block size (" << offline::describeDefaultSignal() << ", looped), "
                      << "48000 Hz stereo. CPU share of one core: the processing thread's CPU time over the audio's "
                      << "duration, the median of the rounds; each ratio: the median of the ratios within each round"
                      << std::endl;

            std::vector<PeerPlugin*> plugins;

            for (auto& entry : entries)
                plugins.push_back (entry.plugin.get());

            std::vector<CpuShares> shares;
            runOnAudioThread ([&] { shares = runRounds (plugins, drums, sampleRate, options.secondsPerRun, options.rounds); });

            for (size_t i = 0; i < entries.size(); ++i)
                entries[i].shares = shares[i];

            std::cout << "\n" << juce::Time::getCurrentTime().formatted ("%Y-%m-%d") << ", "
                      << juce::SystemStats::getCpuModel() << ", " << juce::SystemStats::getNumCpus() << " logical CPUs at "
                      << juce::SystemStats::getCpuSpeedInMegahertz() << " MHz\n\n";

            printTable (contestants, entries);
            printBars (entries);
            std::cout << std::flush;
            return exitOk;
        }
    }
}

int main (int argc, char* argv[])
{
    using namespace tw::peers;

    juce::StringArray arguments;

    for (int i = 1; i < argc; ++i)
        arguments.add (juce::CharPointer_UTF8 (argv[i]));

    PeerBenchOptions options;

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

    TemporaryDataFolders folders;
    juce::ScopedJuceInitialiser_GUI juce;
    return run (options);
}
