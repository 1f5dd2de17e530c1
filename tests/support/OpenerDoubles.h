#pragma once

#include <memory>
#include <vector>
#include <juce_core/juce_core.h>
#include "core/WebPageOpener.h"
#include "support/ScopedEnvironment.h"

namespace tw::test
{
    /** What the web-page opener would have opened, in order, with nothing started. */
    struct RecordingLauncher
    {
        juce::StringArray opened;
        WebPageOpener::ScopedLauncher scope { [this] (const juce::String& argument)
                                              {
                                                  opened.add (argument);
                                                  return true;
                                              } };
    };

    /** The child processes of this process, as "<name> <state>" from /proc ("xdg-open Z" for an
        opener that ended and was never waited for). */
    juce::StringArray childProcesses();

    /**
        The opener the product starts, with a stand-in "xdg-open" first on PATH for the object's
        lifetime: each of its runs writes its arguments, NUL-separated, into a file of its own,
        so a test sees exactly what reached the program and that no shell split or ran it.
    */
    class StandInOpener
    {
    public:
        StandInOpener();
        ~StandInOpener();

        /** The arguments of each finished run, once count runs have finished (as many as there
            are when the generous wait ends otherwise). */
        std::vector<juce::StringArray> waitForRuns (int count) const;

        /** Forgets the runs so far. */
        void clearRuns();

        /** A folder of the stand-in's own, which the test may use for its files. */
        const juce::File& getFolder() const noexcept     { return folder; }

    private:
        juce::File folder, calls;
        std::unique_ptr<ScopedEnvironment> environment;
    };
}
