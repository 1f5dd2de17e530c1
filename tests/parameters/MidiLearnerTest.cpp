#include <gtest/gtest.h>
#include <array>
#include <thread>
#include <vector>
#include "support/AllocationCounter.h"
#include "support/LogCapture.h"
#include "support/MessagePump.h"
#include "support/SharedDataTest.h"
#include "parameters/MidiLearner.h"

namespace
{
    // Learners hold the shared services: fresh data folders for each test.
    class MidiLearnerTest : public tw::test::SharedDataTest {};

    // Reaches the learner's map and records the values it applies (up to eight per run).
    struct Learner : public MidiLearner
    {
        using MidiLearner::entries;

        void setValueFromMidi (float value, double time) override
        {
            if (numApplied < (int) applied.size())
                applied[(size_t) numApplied++] = { value, time };
        }

        /** One block of messages at sample positions 0, 1, 2..., on this thread. */
        void play (const std::vector<juce::MidiMessage>& messages, float currentValue)
        {
            juce::MidiBuffer in, out;
            int position = 0;

            for (const auto& m : messages)
                in.addEvent (m, position++);

            numApplied = 0;
            processMidiMessages (in, out, {}, currentValue);
            EXPECT_TRUE (out.isEmpty());
        }

        std::array<std::pair<float, double>, 8> applied {};
        int numApplied = 0;
    };

    MidiMapEntry controller (int channel, int number, int value, bool fine = false)
    {
        MidiMapEntry e;
        e.message = juce::MidiMessage::controllerEvent (channel, number, value);
        e.value = (float) value;
        e.fine = fine;
        return e;
    }

    MidiMapEntry note (int channel, int number)
    {
        MidiMapEntry e;
        e.message = juce::MidiMessage::noteOn (channel, number, (juce::uint8) 100);
        return e;
    }

    // Stored map entries in the order they should load, as a learner writes them.
    juce::ValueTree storedMap (const std::vector<MidiMapEntry>& newestFirst)
    {
        Learner writer;
        writer.setId ("gain");

        for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it)
            writer.addMapping (*it);

        return writer.getSettings().createCopy();
    }
}

TEST_F (MidiLearnerTest, MapTreesRoundTripWithTypesChannelsNumbersAndFineFlags)
{
    auto settings = storedMap ({ controller (3, 7, 64, true), note (10, 60) });

    Learner reader;
    reader.setId ("gain");
    reader.loadMidiMap (settings);

    ASSERT_EQ (reader.entries.size(), 2);
    EXPECT_EQ (reader.entries[0]->getTypeName(), "Control");
    EXPECT_TRUE (reader.entries[0]->matches (juce::MidiMessage::controllerEvent (3, 7, 1)));
    EXPECT_FALSE (reader.entries[0]->matches (juce::MidiMessage::controllerEvent (4, 7, 1)));
    EXPECT_TRUE (reader.entries[0]->fine);
    EXPECT_FLOAT_EQ (reader.entries[0]->value, 64.0f);

    EXPECT_EQ (reader.entries[1]->getTypeName(), "NoteOn");
    EXPECT_TRUE (reader.entries[1]->matches (juce::MidiMessage::noteOff (10, 60)));
    EXPECT_FALSE (reader.entries[1]->matches (juce::MidiMessage::noteOn (10, 61, (juce::uint8) 1)));
    EXPECT_FALSE (reader.entries[1]->fine);

    // The loaded tree is adopted, not copied: it is the one the host's state saves.
    EXPECT_EQ (reader.getSettings(), settings);
}

TEST_F (MidiLearnerTest, ADuplicateEntryIsSkippedAndTheEntriesAfterItStillLoad)
{
    // A damaged map holds one controller twice, with a note after the second copy.
    auto settings = storedMap ({ controller (1, 7, 10), controller (1, 7, 90), note (1, 60) });

    Learner reader;
    reader.setId ("gain");
    reader.loadMidiMap (settings);

    ASSERT_EQ (reader.entries.size(), 2);
    EXPECT_EQ (reader.entries[0]->getTypeName(), "Control");
    EXPECT_EQ (reader.entries[1]->getTypeName(), "NoteOn");

    // Loading the same map again adds nothing twice.
    reader.loadMidiMap (settings);
    EXPECT_EQ (reader.entries.size(), 2);
}

TEST_F (MidiLearnerTest, AReloadAfterANewMappingAddsOnlyWhatIsMissing)
{
    Learner learner;
    learner.setId ("gain");
    learner.addMapping (note (2, 40));

    auto settings = storedMap ({ controller (1, 1, 0), note (2, 40), controller (1, 2, 0) });
    learner.loadMidiMap (settings);

    ASSERT_EQ (learner.entries.size(), 3);
    EXPECT_TRUE (learner.entries[0]->matches (juce::MidiMessage::noteOn (2, 40, (juce::uint8) 1)));
    EXPECT_TRUE (learner.entries[1]->matches (juce::MidiMessage::controllerEvent (1, 1, 0)));
    EXPECT_TRUE (learner.entries[2]->matches (juce::MidiMessage::controllerEvent (1, 2, 0)));
}

TEST_F (MidiLearnerTest, MessageValues)
{
    struct Case { juce::MidiMessage message; float value; };

    const Case cases[] =
    {
        { juce::MidiMessage::controllerEvent (1, 7, 127),       1.0f },
        { juce::MidiMessage::controllerEvent (1, 7, 0),         0.0f },
        { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 1.0f },
        { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0),   0.0f },
        { juce::MidiMessage::noteOff (1, 60, (juce::uint8) 90), 0.0f },
        { juce::MidiMessage::programChange (1, 5),              5.0f },    // the number itself
        { juce::MidiMessage::pitchWheel (1, 16383),             16383.0f / 16129.0f },
        { juce::MidiMessage::pitchWheel (1, 8192),              8192.0f / 16129.0f },
        { juce::MidiMessage::channelPressureChange (1, 100),    0.0f },
    };

    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ (midiMessageToValue (c.message), c.value) << c.message.getDescription();
    }

    // Entry values: a captured controller keeps its value, one picked in the monitor at 3 or
    // less counts as 0.
    EXPECT_FLOAT_EQ (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 7, 3), {}).value, 3.0f);
    EXPECT_FLOAT_EQ (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 7, 3)).value, 0.0f);
    EXPECT_FLOAT_EQ (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 7, 4)).value, 4.0f);
    EXPECT_FLOAT_EQ (MidiMapEntry (juce::MidiMessage::noteOn (1, 7, (juce::uint8) 127)).value, 1.0f);
}

TEST_F (MidiLearnerTest, ACaptureIsRecordedOnTheAudioThreadAndMappedOnTheMessageThread)
{
    struct Case { juce::MidiMessage message; const char* type; float value; };

    const Case cases[] =
    {
        { juce::MidiMessage::controllerEvent (2, 7, 100),          "Control", 100.0f },
        { juce::MidiMessage::noteOn (3, 60, (juce::uint8) 127),    "NoteOn",  1.0f },
        { juce::MidiMessage::noteOff (4, 61, (juce::uint8) 0),     "NoteOn",  0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message.getDescription());
        tw::test::ScopedLogCapture log;
        Learner learner;
        learner.setId ("gain");
        learner.startLearning();
        ASSERT_TRUE (learner.isLearning());

        // A program change and a pitch wheel are passed over; the note or controller is taken
        // and not applied, and the same message after it finds no mapping yet.
        juce::MidiBuffer in, out;
        in.addEvent (juce::MidiMessage::programChange (1, 4), 0);
        in.addEvent (juce::MidiMessage::pitchWheel (1, 100), 1);
        in.addEvent (c.message, 2);
        in.addEvent (c.message, 3);

        const auto allocations = tw::test::countAllocationsWhileMessagesFlow ([&]
        {
            learner.processMidiMessages (in, out, {}, 0.5f);
        });

        if (tw::test::ScopedAllocationCounter::isAvailable())
        {
            EXPECT_EQ (allocations, 0);
        }

        EXPECT_FALSE (learner.isLearning());
        EXPECT_EQ (learner.numApplied, 0);
        ASSERT_TRUE (tw::test::pumpUntil ([&] { return learner.hasMappings(); }));
        ASSERT_EQ (learner.entries.size(), 1);
        EXPECT_TRUE (learner.entries[0]->matches (c.message));
        EXPECT_EQ (learner.entries[0]->getTypeName(), c.type);
        EXPECT_FLOAT_EQ (learner.entries[0]->value, c.value);
        EXPECT_EQ (learner.getSettings().getChildWithName ("gain").getChildWithName ("midiMap").getNumChildren(), 1);

        // The windows were opened on the message thread (here, without a display, logged).
        const auto lines = log.getLines().joinIntoString ("\n");
        EXPECT_TRUE (lines.contains ("Waiting for Midi"));
        EXPECT_TRUE (lines.contains ("Mapped " + c.message.getDescription())) << lines;

        // From now on the message drives the value; only one capture per learning.
        learner.play ({ c.message }, 0.5f);
        EXPECT_EQ (learner.numApplied, 1);
        tw::test::pumpFor (20);
        EXPECT_EQ (learner.entries.size(), 1);
    }
}

TEST_F (MidiLearnerTest, CoarseAndFineEntriesAndTheFirstMatchOnly)
{
    constexpr auto step = 1.0f / 127.0f;
    Learner learner;
    learner.setId ("gain");
    learner.addMapping (controller (1, 7, 0));
    learner.addMapping (controller (1, 7, 0));     // a second entry for the same controller
    learner.addMapping (controller (1, 39, 0, true));

    // The coarse controller sets the value; only the first of its two entries hears of it.
    learner.play ({ juce::MidiMessage::controllerEvent (1, 7, 64) }, 0.2f);
    ASSERT_EQ (learner.numApplied, 1);
    EXPECT_FLOAT_EQ (learner.applied[0].first, 64.0f / 127.0f);
    EXPECT_FLOAT_EQ (learner.entries[0]->lastValue, 64.0f / 127.0f);
    EXPECT_FLOAT_EQ (learner.entries[1]->lastValue, -1.0f);

    // In the same block the fine controller adds up to one more step to that coarse value.
    learner.play ({ juce::MidiMessage::controllerEvent (1, 7, 64),
                    juce::MidiMessage::controllerEvent (1, 39, 127) }, 0.2f);
    ASSERT_EQ (learner.numApplied, 2);
    EXPECT_NEAR (learner.applied[1].first, 65.0f * step, 1.0e-5f);
    EXPECT_DOUBLE_EQ (learner.applied[1].second, 1.0);

    // Alone in a block, it works from the parameter's value, keeping its whole steps.
    learner.play ({ juce::MidiMessage::controllerEvent (1, 39, 0) }, 0.3f);
    ASSERT_EQ (learner.numApplied, 1);
    EXPECT_NEAR (learner.applied[0].first, std::floor (0.3f * 127.0f) * step, 1.0e-5f);

    learner.play ({ juce::MidiMessage::controllerEvent (1, 39, 64) }, 0.3f);
    EXPECT_NEAR (learner.applied[0].first, (std::floor (0.3f * 127.0f) + 64.0f / 127.0f) * step, 1.0e-5f);

    // Other controllers and channels find nothing.
    learner.play ({ juce::MidiMessage::controllerEvent (2, 7, 64), juce::MidiMessage::controllerEvent (1, 8, 1) }, 0.3f);
    EXPECT_EQ (learner.numApplied, 0);

    // Cleared, nothing maps any more, in the list or in the tree.
    learner.clearMappings();
    EXPECT_FALSE (learner.hasMappings());
    EXPECT_EQ (learner.getSettings().getChildWithName ("gain").getChildWithName ("midiMap").getNumChildren(), 0);
    learner.play ({ juce::MidiMessage::controllerEvent (1, 7, 64) }, 0.3f);
    EXPECT_EQ (learner.numApplied, 0);
}

TEST_F (MidiLearnerTest, AnEmptyDeviceMatchesEveryEntryAndANamedOneOnlyItsOwn)
{
    Learner learner;
    auto entry = controller (1, 7, 0);
    entry.device = "Keys";
    learner.addMapping (entry);

    const auto message = juce::MidiMessage::controllerEvent (1, 7, 10);
    EXPECT_TRUE (learner.findMapping (message, {}, false));
    EXPECT_TRUE (learner.findMapping (message, "Keys", false));
    EXPECT_FALSE (learner.findMapping (message, "Pads", false));
}

TEST_F (MidiLearnerTest, FineFlagsFollowTheControllerOrNoteNumberInTheListAndTheTree)
{
    Learner learner;
    learner.setId ("gain");
    learner.addMapping (controller (1, 7, 0));
    learner.addMapping (controller (2, 7, 0));
    learner.addMapping (note (1, 60));
    learner.addMapping (note (5, 60));
    learner.addMapping (controller (1, 8, 0));

    learner.setFine (juce::MidiMessage::controllerEvent (9, 7, 1), true);
    learner.setFine (juce::MidiMessage::noteOff (3, 60), true);

    const bool expected[] = { true, true, true, true, false };

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (learner.entries[i]->fine, expected[i]) << "entry " << i;

    // In the tree (newest first) the first stored entry of each number carries it.
    const auto map = learner.getSettings().getChildWithName ("gain").getChildWithName ("midiMap");
    ASSERT_EQ (map.getNumChildren(), 5);
    const bool storedExpected[] = { false, true, false, true, false };

    for (int i = 0; i < 5; ++i)
        EXPECT_EQ ((bool) map.getChild (i).getProperty ("fine"), storedExpected[i]) << "stored " << i;

    // A reload of that tree brings the fine flags of the stored entries back.
    Learner reader;
    reader.setId ("gain");
    reader.loadMidiMap (map.getParent().getParent());
    ASSERT_EQ (reader.entries.size(), 5);
    EXPECT_TRUE (reader.entries[1]->fine);
}

TEST_F (MidiLearnerTest, TheLearnMenuListsEntriesNewestFirstAndRoutesItsTwoCommands)
{
    Learner learner;
    learner.setId ("gain");

    juce::PopupMenu empty;
    learner.getLearnMenu (empty);
    EXPECT_EQ (empty.getNumItems(), 2);

    learner.addMapping (controller (1, 7, 0));
    learner.addMapping (note (1, 60));

    // The slider's sub-menu keeps the items' own colours; the right-click menu paints the
    // mapped messages green.
    for (const auto mapped : { juce::Colour(), juce::Colour (0xff008000) })
    {
        juce::PopupMenu menu;
        learner.getLearnMenu (menu, mapped);
        std::vector<std::pair<int, juce::String>> items;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            if (it.getItem().isSectionHeader)
                continue;

            items.emplace_back (it.getItem().itemID, it.getItem().text);
            EXPECT_EQ (it.getItem().colour, it.getItem().itemID >= MidiLearner::firstMappingItemId ? mapped : juce::Colour()) << it.getItem().text;
        }

        ASSERT_EQ (items.size(), 4u);
        EXPECT_EQ (items[0], std::make_pair (221, juce::String ("Add Midi Trigger")));
        EXPECT_EQ (items[1], std::make_pair (222, juce::String ("Clear Shortcuts")));
        EXPECT_EQ (items[2], std::make_pair (MidiLearner::firstMappingItemId + 1, learner.entries[1]->message.getDescription()));
        EXPECT_EQ (items[3], std::make_pair (MidiLearner::firstMappingItemId, learner.entries[0]->message.getDescription()));
    }

    learner.handleLearnMenuResult (MidiLearner::firstMappingItemId + 1);
    EXPECT_FALSE (learner.isLearning());
    learner.handleLearnMenuResult (221);
    EXPECT_TRUE (learner.isLearning());
    learner.handleLearnMenuResult (222);
    EXPECT_FALSE (learner.isLearning());
    EXPECT_FALSE (learner.hasMappings());
}

// A parameter may be made on the load/save thread or the message thread and die on either; its
// learner keeps the shared services alive all the while, and the last one to go lets them go.
TEST_F (MidiLearnerTest, LearnersOnAnyThreadKeepTheSharedServicesAliveUntilTheLastGoes)
{
    std::weak_ptr<MySharedData> watcher = shared;
    shared.reset();
    ASSERT_TRUE (watcher.expired());

    std::vector<std::unique_ptr<Learner>> learners (6);

    {
        std::vector<std::thread> threads;

        for (auto& learner : learners)
            threads.emplace_back ([&learner] { learner = std::make_unique<Learner>(); });

        for (auto& t : threads)
            t.join();
    }

    watcher = MySharedData::getInstance();
    EXPECT_FALSE (watcher.expired());
    tw::test::pumpFor (20);

    for (size_t i = 0; i + 1 < learners.size(); ++i)
        std::thread ([&learner = learners[i]] { learner.reset(); }).join();

    EXPECT_FALSE (watcher.expired()) << "the last learner still holds them";

    std::thread ([&learner = learners.back()] { learner.reset(); }).join();
    EXPECT_TRUE (watcher.expired());
    tw::test::pumpFor (20);
}

// Run under ThreadSanitizer: the audio thread matches and captures while the message thread
// learns, clears and reads the map, as a user at the controls does, and the load/save thread
// reloads it, as a preset load does.
// Every value applied is one that was sent, and nothing waits for the other side.
TEST_F (MidiLearnerTest, TheAudioThreadMatchesWhileTheMapChanges)
{
    tw::test::ScopedLogCapture log;     // the message windows, without a display

    struct Recording : public MidiLearner
    {
        void setValueFromMidi (float value, double) override
        {
            if (value != 64.0f / 127.0f && value != 100.0f / 127.0f)
                unexpected.store (true);

            applied.fetch_add (1);
        }

        std::atomic<bool> unexpected { false };
        std::atomic<int> applied { 0 };
    } learner;

    learner.setId ("gain");
    const auto stored = storedMap ({ controller (1, 7, 0), note (1, 60) });

    juce::MidiBuffer in;
    in.addEvent (juce::MidiMessage::controllerEvent (1, 7, 64), 0);
    in.addEvent (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100), 1);
    in.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 2);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        juce::MidiBuffer out;

        while (! stop.load())
        {
            learner.processMidiMessages (in, out, {}, 0.5f);
            blocks.fetch_add (1);
        }
    });

    // A preset load reads each parameter's state on the load/save thread, map included.
    std::thread loader ([&]
    {
        for (int round = 0; round < 40 && ! stop.load(); ++round)
        {
            learner.loadMidiMap (stored.createCopy());
            juce::Thread::sleep (1);
        }
    });

    for (int round = 0; round < 40; ++round)
    {
        learner.startLearning();

        juce::PopupMenu menu;
        learner.getLearnMenu (menu);
        learner.setFine (juce::MidiMessage::noteOn (1, 60, 1.0f), round % 2 == 0);
        EXPECT_GE (menu.getNumItems(), 2);

        tw::test::pumpFor (2);
        learner.addMapping (controller (1, 7, 64));
        learner.hasMappings();
        learner.clearMappings();
    }

    // At last a map that stays: the audio thread goes on applying its controller.
    learner.addMapping (controller (1, 7, 64));
    const auto before = learner.applied.load();
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return learner.applied.load() > before + 10; }));

    loader.join();
    stop.store (true);
    audio.join();

    EXPECT_GT (blocks.load(), 40);
    EXPECT_FALSE (learner.unexpected.load());
}

//==============================================================================
namespace
{
    std::vector<int> positionsOf (const juce::MidiBuffer& buffer)
    {
        std::vector<int> positions;

        for (const auto event : buffer)
            positions.push_back (event.samplePosition);

        return positions;
    }
}

// What a learner sends goes out with the block at positions 0 to 999, whether or not it has
// anything mapped, and never by allocating on the audio thread.
TEST_F (MidiLearnerTest, OutgoingEventsFromZeroTo999MoveIntoTheBlocksOutputInOrder)
{
    struct Case
    {
        const char* name;
        bool mapped;
        std::vector<int> queued, expected;
    };

    const Case cases[] =
    {
        { "without mappings",          false, { -5, -1, 0, 17, 500, 999, 1000, 1500 }, { 0, 17, 500, 999 } },
        { "with a mapping",            true,  { 3, 3, 998, 1000 },                    { 3, 3, 998 } },
        { "only before the block",     false, { -100, -1 },                           {} },
        { "only past the window",      true,  { 1000, 4000 },                         {} },
        { "nothing queued",            false, {},                                     {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Learner learner;
        learner.setId ("gain");

        if (c.mapped)
            learner.addMapping (controller (1, 7, 0));

        // Each event says where it came from in its controller value, so the order shows.
        for (size_t i = 0; i < c.queued.size(); ++i)
            learner.outgoing.addEvent (juce::MidiMessage::controllerEvent (1, 20, (int) i), c.queued[i]);

        juce::MidiBuffer in, out;
        in.addEvent (juce::MidiMessage::controllerEvent (1, 7, 64), 0);
        out.ensureSize (1024);

        const auto allocations = tw::test::countAllocationsWhileMessagesFlow ([&]
        {
            learner.processMidiMessages (in, out, {}, 0.5f);
        });

        if (tw::test::ScopedAllocationCounter::isAvailable())
        {
            EXPECT_EQ (allocations, 0);
        }

        EXPECT_EQ (positionsOf (out), c.expected);
        EXPECT_TRUE (learner.outgoing.isEmpty());
        EXPECT_EQ (learner.numApplied, c.mapped ? 1 : 0);

        // Same-position events keep the order they were queued in.
        int lastValue = -1;

        for (const auto event : out)
        {
            const auto value = event.getMessage().getControllerValue();
            EXPECT_GT (value, lastValue);
            lastValue = value;
        }

        // Drained: the next block sends nothing again.
        out.clear();
        learner.processMidiMessages (in, out, {}, 0.5f);
        EXPECT_TRUE (out.isEmpty());
    }
}

// A caller gives the output room for one learner's worth of events; more is dropped rather
// than making the output grow on the audio thread.
TEST_F (MidiLearnerTest, AtMostTheLearnersOwnRoomOfEventsMovesPerBlock)
{
    Learner learner;
    const auto fits = MidiLearner::outgoingCapacity / MidiLearner::eventBytes (3);

    // Beyond its own room: this thread is no audio thread, and lets it grow.
    for (int i = 0; i < fits + 5; ++i)
        learner.outgoing.addEvent (juce::MidiMessage::controllerEvent (1, 20, i), i);

    juce::MidiBuffer out;
    out.ensureSize ((size_t) MidiLearner::outgoingCapacity);
    int moved = 0;

    const auto allocations = tw::test::countAllocationsWhileMessagesFlow ([&]
    {
        moved = learner.drainOutgoing (out);
    });

    if (tw::test::ScopedAllocationCounter::isAvailable())
    {
        EXPECT_EQ (allocations, 0);
    }

    EXPECT_EQ (moved, fits);
    EXPECT_EQ (positionsOf (out).back(), fits - 1) << "the first ones, in order";
    EXPECT_TRUE (learner.outgoing.isEmpty());

    // Its own room is there from the start: filling it allocates nothing.
    Learner fresh;
    const auto filling = tw::test::countAllocationsWhileMessagesFlow ([&]
    {
        for (int i = 0; i < fits; ++i)
            fresh.outgoing.addEvent (juce::MidiMessage::controllerEvent (1, 20, i), i);
    });

    if (tw::test::ScopedAllocationCounter::isAvailable())
    {
        EXPECT_EQ (filling, 0);
    }
}
