#pragma once

// A benchmark main that, after the usual console table, prints every benchmark's CPU time as a
// ratio to a named baseline from the same run. Absolute times depend on the machine; the ratio
// is the figure docs/performance.md quotes.

#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>

namespace tw::bench
{
    class RatioReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            for (const auto& run : runs)
                if (run.run_type == Run::RT_Iteration && run.error_occurred == false)
                    cpuTimes[run.benchmark_name()] = run.GetAdjustedCPUTime();

            ConsoleReporter::ReportRuns (runs);
        }

        // Each benchmark is compared with the baseline whose name is its own with the part
        // before the first '/' replaced by baselineName.
        void printRatios (const std::string& baselineName) const
        {
            std::printf ("\nRatios of CPU time to %s (same run):\n", baselineName.c_str());

            for (const auto& [name, time] : cpuTimes)
            {
                if (name.rfind (baselineName, 0) == 0)
                    continue;

                const auto slash = name.find ('/');
                const auto baseKey = baselineName + (slash == std::string::npos ? std::string() : name.substr (slash));
                const auto base = cpuTimes.find (baseKey);

                if (base != cpuTimes.end() && base->second > 0.0)
                    std::printf ("  %-60s %8.2f x\n", name.c_str(), time / base->second);
            }
        }

    private:
        std::map<std::string, double> cpuTimes;
    };

    inline int runWithRatios (int argc, char** argv, const std::string& baselineName)
    {
        benchmark::Initialize (&argc, argv);

        if (benchmark::ReportUnrecognizedArguments (argc, argv))
            return 1;

        RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks (&reporter);
        reporter.printRatios (baselineName);
        benchmark::Shutdown();
        return 0;
    }
}
