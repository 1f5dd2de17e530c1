/*
 * Checks a ring that keeps the latest MIDI messages, first from one thread and then with writers
 * on other threads. Each test pushes into a ring of its own and judges it by what getRecent
 * returns. Where order matters, numbered puts a counter into a message and numberOf takes it back
 * out, so a lost, mixed or misplaced message shows up as a wrong number. Other checks compare the
 * raw bytes as hex text.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include "framework/RecentMidiRing.h"
#include "support/AllocationCounter.h"

namespace
{
    /** A controller message that carries an 18-bit counter, so a reader can check order. */
    juce::MidiMessage numbered (int n)
    {
        // Four bits go into the channel, seven into the controller and seven into the value, so n
        // must stay below 262144 to survive the round trip. For example, 100000 becomes channel 7,
        // controller 13, value 32.
        return juce::MidiMessage::controllerEvent (((n >> 14) & 15) + 1, (n >> 7) & 127, n & 127);
    }

    int numberOf (const juce::MidiMessage& m)
    {
        // No controller message gives -1, so a message of another kind fails the callers'
        // comparisons.
        if (! m.isController())
            return -1;

        return ((m.getChannel() - 1) << 14) | (m.getControllerNumber() << 7) | m.getControllerValue();
    }

    std::vector<juce::String> descriptions (const juce::Array<juce::MidiMessage>& messages)
    {
        std::vector<juce::String> result;

        for (const auto& m : messages)
            result.push_back (juce::String::toHexString (m.getRawData(), m.getRawDataSize()));

        return result;
    }
}

TEST (RecentMidiRing, HoldsOnlyWhatWasReceivedOldestFirst)
{
    RecentMidiRing ring;
    EXPECT_TRUE (ring.getRecent().isEmpty()) << "nothing received yet";

    for (int i = 0; i < 3; ++i)
        ring.push (numbered (i));

    auto recent = ring.getRecent();
    ASSERT_EQ (recent.size(), 3);
    EXPECT_EQ (numberOf (recent[0]), 0);
    EXPECT_EQ (numberOf (recent[2]), 2) << "newest last";

    for (int i = 3; i < 45; ++i)
        ring.push (numbered (i));

    recent = ring.getRecent();

    // The 45 pushes are numbered 0 to 44, so 25 is the oldest one left only if the capacity is 20;
    // the two must change together.
    for (int k = 0; k < RecentMidiRing::capacity; ++k)
        EXPECT_EQ (numberOf (recent[k]), 25 + k);
}

TEST (RecentMidiRing, KeepsShortFormsOfWhatTheMonitorShows)
{
    RecentMidiRing ring;

    const juce::uint8 sysex[] = { 0xf0, 0x43, 0x10, 0x4c, 0x00, 0x00, 0x7e, 0x00, 0xf7 };
    const juce::uint8 strayDataByte[] = { 0x45 };
    const juce::uint8 cutNoteOn[] = { 0x90, 0x40 };
    const juce::uint8 clock[] = { 0xf8 };

    ring.push (juce::MidiMessage::pitchWheel (2, 9000));
    ring.push (sysex, (int) sizeof (sysex));
    ring.push (strayDataByte, 1);   // skipped
    ring.push (cutNoteOn, 2);       // skipped
    ring.push (nullptr, 0);         // skipped
    ring.push (clock, 1);
    ring.push (juce::MidiMessage::programChange (3, 5));

    // 9000 is 70 * 128 + 40 and goes out low seven bits first, as 28 46. The nine system exclusive
    // bytes shrink to f0 f7, and the skipped pushes take up no entry.
    EXPECT_EQ (descriptions (ring.getRecent()), (std::vector<juce::String> { "e1 28 46", "f0 f7", "f8", "c2 05" }));
}

TEST (RecentMidiRing, PushingNeverAllocatesWhateverTheMessageSize)
{
    if (! tw::test::ScopedAllocationCounter::isAvailable())
        GTEST_SKIP() << "allocations are counted in sanitizer builds only";

    RecentMidiRing ring;

    // A sample dump's worth of system exclusive: far too long for a message's inline storage.
    std::vector<juce::uint8> dumpBytes (64 * 1024, 0x11);
    dumpBytes.front() = 0xf0;
    dumpBytes.back() = 0xf7;
    // Built before the counter starts, because a message this long needs heap memory of its own.
    const juce::MidiMessage dump (dumpBytes.data(), (int) dumpBytes.size());
    const auto note = juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100);

    int allocations = 0;

    {
        const tw::test::ScopedAllocationCounter counter;

        for (int i = 0; i < 100; ++i)
        {
            ring.push (dump);
            ring.push (dumpBytes.data(), (int) dumpBytes.size());
            ring.push (note);
        }

        // Read while the counter is alive but checked after its scope, since the checks allocate
        // too.
        allocations = counter.getCount();
    }

    EXPECT_EQ (allocations, 0);
    EXPECT_EQ (descriptions (ring.getRecent()).back(), "90 3c 64");
}

TEST (RecentMidiRing, ReaderNeverSeesATornOrReorderedRingWhileTheAudioThreadWrites)
{
    RecentMidiRing ring;
    constexpr int numMessages = 200000;
    std::atomic<bool> done { false };

    std::thread audio ([&]
    {
        for (int i = 0; i < numMessages; ++i)
            ring.push (numbered (i));

        done = true;
    });

    int reads = 0, newestSeen = -1;

    // The writer may finish before the first read, so the second condition forces at least one.
    while (! done || reads == 0)
    {
        const auto recent = ring.getRecent();
        ++reads;

        // Whole entries only, consecutive, and never older than what an earlier read showed.
        int previous = -2;

        for (const auto& m : recent)
        {
            const auto n = numberOf (m);

            ASSERT_GE (n, 0) << "only what was pushed";

            if (previous >= 0)
            {
                ASSERT_EQ (n, previous + 1);
            }

            previous = n;
        }

        // An empty ring leaves previous at -2 and says nothing about progress.
        if (previous >= 0)
        {
            ASSERT_GE (previous, newestSeen);
            newestSeen = previous;
        }
    }

    audio.join();
    EXPECT_EQ (numberOf (ring.getRecent().getLast()), numMessages - 1);
    EXPECT_GT (reads, 0);
}

TEST (RecentMidiRing, TwoWritersNeverWaitAndLeaveOnlyWholeMessages)
{
    RecentMidiRing ring;
    constexpr int perWriter = 50000;

    auto writer = [&ring] (int base)
    {
        for (int i = 0; i < perWriter; ++i)
            ring.push (numbered (base + i));
    };

    // The ranges 0 to 49999 and 100000 to 149999 leave a gap, so a message mixed from both writers
    // can show up as a number neither of them pushed. Order is not checked, because the threads
    // interleave differently from run to run.
    std::thread a (writer, 0), b (writer, 100000);
    a.join();
    b.join();

    const auto recent = ring.getRecent();
    ASSERT_EQ (recent.size(), RecentMidiRing::capacity);

    for (const auto& m : recent)
    {
        const auto n = numberOf (m);
        EXPECT_TRUE ((n >= 0 && n < perWriter) || (n >= 100000 && n < 100000 + perWriter)) << n;
    }
}
