/*
 * Puts a small shell script named xdg-open first on PATH and reads back the arguments each run
 * received. The script and the reader share a "calls" folder: a run's file gets its final name
 * only when it is complete, and waitForRuns polls for such names before it parses them. A separate
 * function reads process entries from /proc, so this code needs Linux.
 */
#include "OpenerDoubles.h"
#include <cstdlib>
#include <unistd.h>
#include <gtest/gtest.h>
#include "TempDataRoots.h"

namespace tw::test
{
    juce::StringArray childProcesses()
    {
        juce::StringArray children;
        const auto self = (int) getpid();

        for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
        {
            // Only the folders named by a number are processes; /proc holds others too.
            if (! entry.getFileName().containsOnly ("0123456789"))
                continue;

            // "pid (name) state ppid ...": the name may hold spaces and brackets, the rest follows
            // the last ")".
            const auto stat = entry.getChildFile ("stat").loadFileAsString();
            const auto open = stat.indexOfChar ('('), close = stat.lastIndexOfChar (')');

            // A process may end between the listing and the read; its text is then empty, both
            // indexes are -1 and it is skipped.
            if (open < 0 || close < open)
                continue;

            const auto fields = juce::StringArray::fromTokens (stat.substring (close + 1), " ", {});

            if (fields.size() >= 2 && fields[1].getIntValue() == self)
                children.add (stat.substring (open + 1, close) + " " + fields[0]);
        }

        return children;
    }

    StandInOpener::StandInOpener()
    {
        folder = createUniqueTempFolder ("tw-opener-run-");
        calls = folder.getChildFile ("calls");
        EXPECT_TRUE (calls.createDirectory().wasOk());

        const auto script = folder.getChildFile ("bin/xdg-open");
        EXPECT_TRUE (script.getParentDirectory().createDirectory().wasOk());
        // Writes to a hidden name and then renames, so a "run-*" file is never half written. The
        // $$ is the script's process id, which keeps simultaneous runs apart. The folder's path
        // sits in single quotes and so must not contain one. Run without arguments, printf still
        // writes one NUL, which reads back as one empty argument.
        EXPECT_TRUE (script.replaceWithText ("#!/bin/sh\n"
                                             "out='" + calls.getFullPathName() + "'\n"
                                             "printf '%s\\0' \"$@\" > \"$out/.$$\"\n"
                                             "mv \"$out/.$$\" \"$out/run-$$\"\n",
                                             false, false, "\n"));
        EXPECT_TRUE (script.setExecutePermission (true));

        // The old PATH stays behind the new folder, since the script itself needs mv.
        const auto* path = std::getenv ("PATH");
        environment = std::make_unique<ScopedEnvironment> (std::initializer_list<std::pair<const char*, juce::String>> {
            { "PATH", script.getParentDirectory().getFullPathName() + ":" + juce::String (path != nullptr ? path : "/usr/bin:/bin") } });
    }

    StandInOpener::~StandInOpener()
    {
        // Ends the PATH change before the folder it names is deleted.
        environment.reset();
        folder.deleteRecursively();
    }

    void StandInOpener::clearRuns()
    {
        // Takes hidden files too, so call this when no run is still writing.
        for (const auto& run : calls.findChildFiles (juce::File::findFiles, false))
            run.deleteFile();
    }

    std::vector<juce::StringArray> StandInOpener::waitForRuns (int count) const
    {
        // Blocks the calling thread for up to 20 seconds; no messages are dispatched meanwhile.
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        while (calls.getNumberOfChildFiles (juce::File::findFiles, "run-*") < count && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (10);

        std::vector<juce::StringArray> runs;

        // Nothing sorts these, so do not rely on the order in which the runs were started.
        for (const auto& run : calls.findChildFiles (juce::File::findFiles, false, "run-*"))
        {
            juce::MemoryBlock bytes;
            run.loadFileAsData (bytes);

            juce::StringArray arguments;
            const auto* start = static_cast<const char*> (bytes.getData());
            const auto* end = start + bytes.getSize();

            // Cuts at each NUL: the bytes "a", NUL, "b c", NUL give the two arguments "a" and "b
            // c", and start ends up equal to end.
            for (auto* p = start; p < end; ++p)
                if (*p == 0)
                {
                    arguments.add (juce::String::fromUTF8 (start, (int) (p - start)));
                    start = p + 1;
                }

            EXPECT_EQ (start, end) << "every argument ends with a NUL";
            runs.push_back (arguments);
        }

        return runs;
    }
}
