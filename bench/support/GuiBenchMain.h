#pragma once

// The main of a benchmark program that builds processors or views: JUCE's GUI started, the
// product's services installed, and the data folders a processor reads and writes pointed at a
// temporary folder, so a run never touches the real home folders.

#include <functional>
#include "core/GlobalConstants.h"
#include "plugin/ProductServices.h"
#include "support/RatioMain.h"

namespace tw::bench
{
    /** Runs body with JUCE's GUI started, the product's services installed and the data
        folders in a temporary folder, which goes again afterwards; body's result. */
    inline int runInGuiBenchEnvironment (const std::function<int()>& body)
    {
        const auto root = juce::File::createTempFile ("tw-bench");
        root.getChildFile ("share").createDirectory();
        root.getChildFile ("config").createDirectory();
        AppFolders::setRootsForTesting (root.getChildFile ("share"), root.getChildFile ("config"));

        int result = 0;
        {
            juce::ScopedJuceInitialiser_GUI juce;
            installProductServices();
            result = body();
        }

        AppFolders::setRootsForTesting ({}, {});
        root.deleteRecursively();
        return result;
    }

    /** Runs the registered benchmarks (after registerMore, which may register some at run time)
        and prints each one's ratio to the named baseline. */
    inline int runGuiBenchmarks (int argc, char** argv, const std::string& baselineName,
                                 const std::function<void()>& registerMore = {})
    {
        return runInGuiBenchEnvironment ([&]
        {
            if (registerMore)
                registerMore();

            return runWithRatios (argc, argv, baselineName);
        });
    }
}
