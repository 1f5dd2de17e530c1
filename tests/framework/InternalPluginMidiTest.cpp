// The incoming MIDI as the base processor hears it, block by block: program changes step
// through the preset list on the message thread, the shared ring records what came in, and the
// input activity rises and decays - without the audio thread allocating.
#include <gtest/gtest.h>
#include <thread>
#include <vector>
#include "support/AllocationCounter.h"
#include "support/FakePlayHead.h"
#include "support/MessagePump.h"
#include "support/SharedDataTest.h"
#include "support/TestProcessor.h"
#include "core/GlobalConstants.h"
#include "framework/MySharedData.h"
#include "framework/PresetFiles.h"

using tw::test::TestProcessor;

namespace
{
    class MidiProcessor : public TestProcessor
    {
    public:
        MidiProcessor() : TestProcessor ("Midi Test", 1) {}

        // Its calls on the message thread use the hook below: they end first.
        ~MidiProcessor() override                           { stopBackgroundThreads(); }

        // The store is never asked: the presets stepped to are on disk.
        void requestPresetDownload (juce::String) override {}
    };

    class InternalPluginMidiTest : public tw::test::SharedDataTest
    {
    protected:
        static juce::File processorFolder()
        {
            return AppFolders::get().presetsFolder.getChildFile ("Midi Test");
        }

        /** A processor with presets "A" to "E" on disk, "A" loaded, prepared and with a play
            head; top-level or nested; its preset list read or not yet. */
        std::unique_ptr<MidiProcessor> makeProcessor (bool topLevel, bool listRead = true)
        {
            auto p = std::make_unique<MidiProcessor>();

            if (topLevel)
            {
                p->setTopLevelAndMarkLoaded();
                EXPECT_TRUE (p->waitUntilIdle());
            }

            for (const auto* name : { "A", "B", "C", "D", "E" })
            {
                juce::MemoryBlock state;
                p->getStateInformation (state);
                const auto file = processorFolder().getChildFile (juce::String ("User/") + name + ".fx");
                file.getParentDirectory().createDirectory();
                EXPECT_TRUE (file.replaceWithText (tw::test::handWrittenPresetText (name, state)));
            }

            if (listRead)
                p->scanPresetFolder (true);

            p->loadPreset ("A");
            EXPECT_TRUE (p->waitUntilIdle());
            EXPECT_EQ (p->getCurrentPresetName(), "A");

            p->setPlayHead (&playHead);
            p->prepareToPlay (48000.0, 64);
            return p;
        }

        /** Runs one block per entry on a thread of its own, as the host's audio thread, each
            block holding the entry's messages; returns the allocations it made. */
        static int playBlocks (InternalPlugin& p, const std::vector<std::vector<juce::MidiMessage>>& blocks)
        {
            std::vector<juce::MidiBuffer> prepared (blocks.size());

            for (size_t i = 0; i < blocks.size(); ++i)
            {
                prepared[i].ensureSize (1024);

                for (const auto& m : blocks[i])
                    prepared[i].addEvent (m, 0);
            }

            juce::AudioBuffer<float> buffer (2, 64);

            return tw::test::countAllocationsWhileMessagesFlow ([&]
            {
                for (auto& events : prepared)
                {
                    // Each block's events are the host's, which the processor empties.
                    buffer.clear();
                    p.processBlock (buffer, events);
                }
            });
        }

        static juce::MidiMessage program (int number)    { return juce::MidiMessage::programChange (1, number); }

        tw::test::FakePlayHead playHead;
    };
}

//==============================================================================
TEST_F (InternalPluginMidiTest, ProgramChangeStepsOnlyWithinTenOfTheLastProgram)
{
    struct Case { int last, program, step; };

    const Case cases[] =
    {
        { -1,   5,  0 },     // the first change only sets the reference
        { -1,   0,  0 },
        {  5,   6,  1 },
        {  3,   8,  1 },     // one step, whatever the jump inside the window
        {  5,  15,  1 },
        {  5,  16,  0 },     // eleven away: no step
        {  5,  20,  0 },
        { 20,  19, -1 },
        { 20,  10, -1 },
        { 20,   9,  0 },
        {  5,   5,  0 },     // the same program again
        {  0, 127,  0 },
        {127, 117, -1 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (InternalPlugin::programChangeStep (c.last, c.program), c.step)
            << "from " << c.last << " to " << c.program;
    }
}

TEST_F (InternalPluginMidiTest, ProgramChangesStepThePresetListOnTheMessageThreadWithoutAllocating)
{
    auto p = makeProcessor (true);

    // 5 sets the reference, 6 and 7 step forward (two messages in one block: two steps).
    auto allocations = playBlocks (*p, { { program (5) }, { program (6), program (7) } });
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return p->getCurrentPresetName() == "C"; }))
        << "now at " << p->getCurrentPresetName();

    // 20 is too far to step but becomes the reference; 19 then steps back once; 19 again and
    // a controller step nowhere.
    allocations += playBlocks (*p, { { program (20) }, { program (19) }, { program (19),
                                    juce::MidiMessage::controllerEvent (1, 0, 3) } });
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return p->getCurrentPresetName() == "B"; }))
        << "now at " << p->getCurrentPresetName();
    tw::test::pumpFor (50);
    EXPECT_EQ (p->getCurrentPresetName(), "B");
    EXPECT_EQ (p->lastProgramNumber, 19);

    if (tw::test::ScopedAllocationCounter::isAvailable())
    {
        EXPECT_EQ (allocations, 0);
    }

    EXPECT_TRUE (p->waitUntilIdle());
}

// A host sends program changes to a plug-in whose editor was never opened, so nothing has read
// the preset list yet: the steps read it rather than go nowhere.
TEST_F (InternalPluginMidiTest, ProgramChangesStepAPresetListNothingHasReadYet)
{
    auto p = makeProcessor (true, false);

    playBlocks (*p, { { program (40), program (43) } });
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return p->getCurrentPresetName() == "B"; }))
        << "now at " << p->getCurrentPresetName();
    EXPECT_TRUE (p->waitUntilIdle());
}

TEST_F (InternalPluginMidiTest, OnlyTheTopLevelInstanceStepsPresetsAndRecordsMessages)
{
    const auto marker = juce::MidiMessage::controllerEvent (9, 21, 42);

    for (const auto topLevel : { true, false })
    {
        SCOPED_TRACE (topLevel ? "top-level" : "nested");
        auto p = makeProcessor (topLevel);
        shared->recentMidi.push (juce::MidiMessage::noteOn (16, 1, (juce::uint8) 1));

        playBlocks (*p, { { program (1) }, { program (2), marker } });
        tw::test::pumpFor (50);

        const auto recent = shared->recentMidi.getRecent();
        ASSERT_FALSE (recent.isEmpty());
        const auto recorded = recent.getLast().getDescription() == marker.getDescription();

        EXPECT_EQ (recorded, topLevel);
        EXPECT_EQ (p->getCurrentPresetName(), topLevel ? "B" : "A");
        EXPECT_EQ (p->lastProgramNumber, topLevel ? 2 : -1);

        // Both measure what came in: the controller's 42 / 127, after the program changes
        // (which leave the value as it is) gave the first block nothing.
        EXPECT_NEAR (p->midiInActivity.load(), 42.0f / 127.0f, 1.0e-6f);
        EXPECT_TRUE (p->waitUntilIdle());
    }
}

// What the parameters' learners send is taken from them in every block with MIDI, into room
// the processor made when it was prepared.
TEST_F (InternalPluginMidiTest, TheLearnersOutgoingMessagesAreTakenWithoutAllocating)
{
    auto p = makeProcessor (true);
    const auto numHosted = p->getParameters().size();
    ASSERT_GT (numHosted, 0);

    // Each learner's own room, full, before the audio thread starts.
    const auto perLearner = MidiLearner::outgoingCapacity / MidiLearner::eventBytes (3);

    for (int i = 0; i < p->getNumParams(); ++i)
        for (int e = 0; e < perLearner; ++e)
            p->getParam (i)->outgoing.addEvent (juce::MidiMessage::controllerEvent (1, 20, e), e * 100);

    const auto allocations = playBlocks (*p, { { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90) } });

    if (tw::test::ScopedAllocationCounter::isAvailable())
    {
        EXPECT_EQ (allocations, 0);
    }

    for (int i = 0; i < numHosted; ++i)
        EXPECT_TRUE (p->getParam (i)->outgoing.isEmpty()) << p->getParam (i)->getName();

    EXPECT_TRUE (p->waitUntilIdle());
}

TEST_F (InternalPluginMidiTest, InputActivityRisesWithTheLastCountingEventAndDecaysToZero)
{
    auto p = makeProcessor (true);

    playBlocks (*p, { { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127) } });
    EXPECT_FLOAT_EQ (p->midiInActivity.load(), 1.0f);

    // Without MIDI it falls by a tenth per block and is 0 from the 22nd block on.
    playBlocks (*p, std::vector<std::vector<juce::MidiMessage>> (21));
    EXPECT_GT (p->midiInActivity.load(), 0.1f);
    playBlocks (*p, { {} });
    EXPECT_EQ (p->midiInActivity.load(), 0.0f);

    // A note-on of velocity 0 is a note-off; the pitch wheel's top reads a little above 1.
    playBlocks (*p, { { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 0) } });
    EXPECT_EQ (p->midiInActivity.load(), 0.0f);
    playBlocks (*p, { { juce::MidiMessage::pitchWheel (1, 16383) } });
    EXPECT_NEAR (p->midiInActivity.load(), 16383.0f / 16129.0f, 1.0e-6f);

    EXPECT_TRUE (p->waitUntilIdle());
}
