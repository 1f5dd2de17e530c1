/*
 * Checks the library's threads against each other: the load of the stored files, the scan of the
 * sample folders, look-ups from other threads, and closing while work is under way. Stored lists
 * and audio files are written before openLibrary, because opening starts the load and the scan.
 * Waiting is done by pumping, which keeps the message thread answering, and the library's lists
 * are read under its lock.
 */
#include <thread>
#include "LibraryTest.h"
#include "support/LogCapture.h"

using namespace tw::test;

class LibraryThreadsTest : public LibraryTest {};

TEST_F (LibraryThreadsTest, WhileTheLoadIsHeldBackTheMessageThreadIsAnsweredAndTheScanWaits)
{
    // One clip comes from the stored list and one file from the scan; both must be in the list at
    // the end.
    ASSERT_TRUE (writeValueTreeFile (juce::ValueTree ("Samples", {}, { juce::ValueTree ("clip", { { "id", 9 }, { "owned", 1 } }) }),
                                     libraryFile ("Samples")));
    const auto wav = userDataFolder().getChildFile ("Samples/Downloads/loop.wav");
    writeWav (wav, makeTone (800), 8000.0);

    {
        // Made before the library opens, so the load cannot slip past it. Leaving this block
        // releases the load.
        LibraryManager::ScopedLoadHold hold;
        auto& lib = openLibrary();

        // The posted call can run only if openLibrary returned and the message thread is not
        // blocked by the load.
        bool loopRan = false;
        juce::MessageManager::callAsync ([&] { loopRan = true; });
        EXPECT_TRUE (pumpUntil ([&] { return loopRan; }));

        EXPECT_TRUE (lib.getPresetGroup ("Compressor").isValid());
        // Asking for an unknown clip yields a "clip" entry at once, which must still be there
        // after the stored list comes in.
        EXPECT_TRUE (lib.getClip (12).hasType ("clip"));
        lib.storePack ("Compressor", juce::ValueTree ("object", { { "id", 1 }, { "name", "Lead" } }));
        EXPECT_TRUE (lib.getPackById ("Compressor", 1).isValid());

        pumpFor (200);
        EXPECT_FALSE (lib.hasLoaded());
        EXPECT_FALSE (copyOf (lib, lib.samples).getChildWithProperty ("path", wav.getFullPathName()).isValid())
            << "the first scan waits for the load";
    }

    ASSERT_TRUE (waitUntilSettled (*library));

    // The scan's entry was not replaced by the stored list, nor the other way round.
    const auto samples = copyOf (*library, library->samples);
    EXPECT_TRUE (samples.getChildWithProperty ("path", wav.getFullPathName()).isValid());
    EXPECT_TRUE ((bool) samples.getChildWithProperty ("id", 9)["owned"]);
    EXPECT_TRUE (samples.getChildWithProperty ("id", 12).isValid());
}

TEST_F (LibraryThreadsTest, ClosingMidScanStopsPromptlyAndWritesTheFiles)
{
    const auto downloads = userDataFolder().getChildFile ("Samples/Downloads");

    // Enough files for the scan to be caught midway: the stored list must end up with between 4
    // and 299 entries.
    for (int i = 0; i < 300; ++i)
        writeWav (downloads.getChildFile ("hit " + juce::String (i) + ".wav"), makeTone (80), 8000.0);

    for (const bool onPlainThread : { false, true })
    {
        SCOPED_TRACE (onPlainThread ? "the last holder lets go on a plain thread" : "on the message thread");
        // The audio files serve both rounds, but the second must not start from the list stored by
        // the first, or there would be little left to scan.
        ASSERT_TRUE (libraryFolder().deleteRecursively());

        ScopedLogCapture log;
        auto& lib = openLibrary();

        ASSERT_TRUE (pumpUntil ([&] { const juce::ScopedLock sl (lib.lock); return lib.samples.getNumChildren() > 3; }, 20000));
        EXPECT_TRUE (lib.isScanning());

        if (onPlainThread)
        {
            // Moving the pointer into the thread leaves the fixture holding nothing, so the reset
            // over there lets go of this test's reference. The join makes sure closing is over
            // before the files are read.
            std::thread ([holder = std::move (shared)]() mutable { holder.reset(); }).join();
            library = nullptr;
        }
        else
        {
            closeLibrary();
        }

        EXPECT_FALSE (log.contains (slowThreadLogText));

        // Read without pumping first, so the files must be complete by the time closing returns.
        const auto stored = bytesOf (libraryFile ("Samples"));
        const auto samples = parseValueTree (stored.getData(), stored.getSize());
        EXPECT_GT (samples.getNumChildren(), 3);
        EXPECT_LT (samples.getNumChildren(), 300) << "the scan did not run to its end";

        for (const auto* name : { "Tracks", "Presets", "Packs", "Settings" })
            EXPECT_TRUE (libraryFile (name).existsAsFile()) << name;

        pumpFor (50);
    }
}

//==============================================================================
TEST_F (LibraryThreadsTest, TheFirstLibraryAskedForOnTwoThreadsAtOnceIsOneAndBothGetIt)
{
    // Fetched before the thread starts, so the two threads compete only over getLibraryManager.
    shared = MySharedData::getInstance();
    std::atomic<LibraryManager*> fromBackground { nullptr };

    std::thread background ([&] { fromBackground = shared->getLibraryManager(); });
    auto* fromMessageThread = shared->getLibraryManager();
    // Pumps instead of joining at once: a background call that needed the message thread could
    // never return while that thread sat in a join.
    EXPECT_TRUE (pumpUntil ([&] { return fromBackground.load() != nullptr; }, 10000));
    background.join();

    ASSERT_NE (fromMessageThread, nullptr);
    EXPECT_EQ (fromBackground.load(), fromMessageThread);

    library = fromMessageThread;
    EXPECT_TRUE (waitUntilSettled (*library));
}

TEST_F (LibraryThreadsTest, LoadScanAndLookUpsOnSeveralThreadsAtOnce)
{
    ASSERT_TRUE (writeValueTreeFile (juce::ValueTree ("Presets", {}, { juce::ValueTree ("Compressor", {}, { juce::ValueTree ("preset", { { "name", "Stored" } }) }) }),
                                     libraryFile ("Presets")));
    const auto downloads = userDataFolder().getChildFile ("Samples/Downloads");

    for (int i = 0; i < 60; ++i)
        writeWav (downloads.getChildFile ("take " + juce::String (i) + ".wav"), makeTone (80), 8000.0);

    std::atomic<bool> done { false };
    std::atomic<int> backgroundRounds { 0 };

    auto& lib = openLibrary();

    std::thread background ([&]
    {
        while (! done)
        {
            // The processors' load/save thread asks for these.
            lib.getPresetGroup ("Compressor").isValid();
            // Ids 1000 to 1004 here and 2000 to 2004 on the message thread make the ten
            // placeholders counted at the end.
            lib.isClipOwned (1000 + backgroundRounds % 5);
            ++backgroundRounds;
        }
    });

    // The limit on rounds keeps a load that never ends from hanging the test; the wait after the
    // loop then reports it.
    for (int round = 0; ! (lib.hasLoaded() && ! lib.isScanning()) && round < 20000; ++round)
    {
        lib.getClip (2000 + round % 5);
        // The ids 0, 1 and 2 come round again and again, so storing a pack must replace the one
        // with its id: three remain, however many rounds ran.
        lib.storePack ("Compressor", juce::ValueTree ("object", { { "id", round % 3 }, { "name", "Pack " + juce::String (round % 3) } }));
        lib.getPresetGroup ("Compressor");
        pumpFor (1);
    }

    // The thread is joined before the next ASSERT, because leaving the test with a joinable
    // std::thread ends the whole process.
    done = true;
    background.join();

    ASSERT_TRUE (waitUntilSettled (lib));
    EXPECT_GT (backgroundRounds.load(), 0);

    const auto samples = copyOf (lib, lib.samples);
    juce::StringArray paths;
    int clips = 0;

    for (const auto& entry : samples)
    {
        // Entries of type "Sample" come from files, the others from look-ups. With 60 distinct
        // paths and 60 + clips children, no file was entered twice.
        if (entry.hasType ("Sample"))
            paths.addIfNotAlreadyThere (entry["path"].toString());
        else
            ++clips;
    }

    EXPECT_EQ (paths.size(), 60);
    EXPECT_EQ (samples.getNumChildren(), 60 + clips);
    EXPECT_EQ (clips, 10) << "one placeholder per id, whichever thread asked first";
    EXPECT_EQ (lib.getPresetGroup ("Compressor").getChildWithProperty ("name", "Stored").isValid(), true);
    EXPECT_EQ (lib.getPackLibrary ("Compressor").getNumChildren(), 3);
}
