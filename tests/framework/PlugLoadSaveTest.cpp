/*
 * Checks how a processor applies and saves its state in passes on a separate thread. Most tests
 * build a processor whose array parameters sit at 0.2, make a state tree from it, start a pass and
 * pump the message thread until the processor is no longer busy. Counters on the processor and its
 * onLoadExtraState callback show how far a pass came. A gate in that callback holds a pass midway,
 * so that a test can send further requests, restore from another thread or render audio before
 * letting it go on.
 */
#include <gtest/gtest.h>
#include <thread>
#include "support/FakePlayHead.h"
#include "support/MessagePump.h"
#include "support/TempDataRoots.h"
#include "support/TestProcessor.h"

using tw::test::TestProcessor;
using Mode = InternalPlugin::PlugLoadSave::Mode;

namespace
{
    class PlugLoadSaveTest : public tw::test::TempDataRootsTest {};

    /** Three array parameters of save modes 0, 1 and 2, all at 0.2 (normalised). */
    std::unique_ptr<TestProcessor> makeProcessor (bool topLevel)
    {
        auto p = TestProcessor::createWithEverySaveMode ("Load Save Test", topLevel);

        // A known start lets a test tell a parameter that a pass skipped (still 0.2) from one that
        // it set, to 0.9 for example.
        for (int i = 0; i < 3; ++i)
            p->getParam (i)->setValueInternal (0.2f, false, 0.0);

        return p;
    }

    /** A state that sets every array parameter, the enable switch and the volume to value, and
        the extra number to extra; with or without a "session" child. */
    juce::ValueTree stateWith (TestProcessor& p, float value, int extra, bool withSession)
    {
        juce::ValueTree tree (p.getIdentifierName());

        // The parameters write their own entries, so the tree has the form they would save. Each
        // one is set, written and put back: with value 0.9 the tree holds 0.9 while the processor
        // still holds 0.2.
        for (auto* param : { p.getParam (0), p.getParam (1), p.getParam (2), &p.enableParam, p.audioNode.volumeParam.get() })
        {
            const auto old = param->getValue();
            param->setValueInternal (value, false, 0.0);
            param->writeFullState (tree);
            param->setValueInternal (old, false, 0.0);
        }

        tree.setProperty ("extraNumber", extra, nullptr);

        // The child stays empty: its presence alone separates a host's session from a preset in
        // these tests.
        if (withSession)
            tree.appendChild (juce::ValueTree ("session"), nullptr);

        return tree;
    }

    // Returns true once a load has been counted and the processor is idle. The counter is read
    // before the load starts, because waiting on isBusy alone could end before the pass has begun.
    // A state that is never applied does not raise the counter, so this helper does not suit it.
    bool applyAndWait (TestProcessor& p, const juce::ValueTree& tree, bool keepSession = true)
    {
        const auto loadsBefore = p.extraStateLoads.load();
        p.loadState (tree, keepSession);
        return tw::test::pumpUntil ([&] { return p.extraStateLoads.load() > loadsBefore && ! p.isBusy(); });
    }

    // Calls back when the very ValueTree object it listens to is assigned another tree. JUCE makes
    // the call synchronously, on the thread that assigns, which lets a test step in at a fixed
    // point of a pass.
    struct TreeRedirectGate : public juce::ValueTree::Listener
    {
        std::function<void()> onRedirect;
        void valueTreeRedirected (juce::ValueTree&) override    { if (onRedirect) onRedirect(); }
    };
}

//==============================================================================
TEST_F (PlugLoadSaveTest, AnApplyPassReadsParametersBySaveModeAndSession)
{
    struct Case
    {
        const char* name;
        bool withSession;
        // Indexed by save mode: mode 0 loads in both cases, mode 1 only with a session, mode 2 in
        // neither, although the tree holds 0.9 for all three.
        bool applied[3];
    };

    const Case cases[] =
    {
        { "with a session",     true,  { true, true,  false } },
        { "without a session",  false, { true, false, false } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = makeProcessor (false);
        ASSERT_TRUE (applyAndWait (*p, stateWith (*p, 0.9f, 4, c.withSession)));

        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ (p->getParam (i)->getValue(), c.applied[i] ? 0.9f : 0.2f) << "save mode " << i;

        EXPECT_FLOAT_EQ (p->audioNode.volumeParam->getValue(), 0.9f) << "the channel strip always";
        EXPECT_EQ (p->extraNumber.load(), 4);
    }
}

TEST_F (PlugLoadSaveTest, TheTopLevelEnableSwitchComesBackWithTheSession)
{
    // The top-level switch belongs to the host's session, as the other session-bound values do:
    // a host restore brings it back, a preset (no session) leaves it. A nested processor's
    // switch is part of its owner's preset.
    struct Case { const char* name; bool topLevel, withSession; float enabled; };

    // The loaded state switches the processor off, so an expected 1 means that the load left the
    // switch alone.
    const Case cases[] =
    {
        { "top level, host state with session", true,  true,  0.0f },
        { "top level, preset",                  true,  false, 1.0f },
        { "nested, with session",               false, true,  0.0f },
        { "nested, preset",                     false, false, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto p = makeProcessor (c.topLevel);
        ASSERT_FLOAT_EQ (p->enableParam.getValue(), 1.0f);

        ASSERT_TRUE (applyAndWait (*p, stateWith (*p, 0.0f, 1, c.withSession)));
        EXPECT_FLOAT_EQ (p->enableParam.getValue(), c.enabled);

        // And a host save reports it.
        const auto saved = p->getState (true);
        EXPECT_FLOAT_EQ ((float) saved.getChildWithName ("intPlugEnabled")["value"], c.enabled);
    }
}

TEST_F (PlugLoadSaveTest, TheDefaultPresetCountsAsOwnedAndAnAppliedStateIsClean)
{
    struct Case
    {
        const char* presetName;
        bool owned;
    };

    // The match is exact: "default" differs from "Default" only in its first letter and does not
    // count as owned.
    for (const auto c : { Case { "Default", true }, Case { "default", false }, Case { "Bright", false } })
    {
        SCOPED_TRACE (c.presetName);
        auto p = makeProcessor (false);
        p->meta.setProperty ("name", c.presetName, nullptr);
        ASSERT_TRUE (p->isDirty());

        // As a preset is loaded: a host's restore would name its own preset.
        ASSERT_TRUE (applyAndWait (*p, stateWith (*p, 0.5f, 1, false), false));
        EXPECT_TRUE (tw::test::pumpUntil ([&] { return ! p->isDirty(); }));
        // Gives a late message time to arrive; without this the cases that expect false could pass
        // too early.
        tw::test::pumpFor (50);
        EXPECT_EQ (p->ownedSet.load(), c.owned);

        // The message thread reads "meta" without the state lock: the pass never writes it.
        EXPECT_FALSE (p->ownedSetOffTheMessageThread.load());
    }
}

TEST_F (PlugLoadSaveTest, AnEmptyOrInvalidStateChangesNothing)
{
    // The first tree has no type at all; the second has a type but neither properties nor
    // children.
    for (const auto& tree : { juce::ValueTree(), juce::ValueTree ("Load_Save_Test") })
    {
        auto p = makeProcessor (false);
        // Started directly, since applyAndWait waits for a counted load and none may happen here.
        p->loadSaveThread->startPass (Mode::applyStateMode, tree);
        ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! p->isBusy(); }));

        EXPECT_TRUE (p->isDirty());
        EXPECT_EQ (p->extraStateLoads.load(), 0);
        EXPECT_FLOAT_EQ (p->getParam (0)->getValue(), 0.2f);
    }
}

//==============================================================================
TEST_F (PlugLoadSaveTest, ASaveClearsTheUnsavedMarkOnlyWhenAFileWasWritten)
{
    for (const bool written : { true, false })
    {
        SCOPED_TRACE (written ? "written" : "write failed");
        auto p = makeProcessor (false);
        p->presetWriteSucceeds = written;
        p->setDirty (true);

        p->saveTrigger.sendChangeMessage();
        // The call is counted whether or not the write succeeds, so this wait ends in both cases.
        ASSERT_TRUE (tw::test::pumpUntil ([&] { return p->savePresetCalls.load() == 1 && ! p->isBusy(); }));

        // The mark is written on the message thread, after the pass.
        tw::test::pumpUntil ([&] { return ! p->isDirty(); }, 200);
        // The wait above is expected to run out when the write failed, so its result is ignored
        // and this comparison decides.
        EXPECT_EQ (p->isDirty(), ! written);
    }
}

TEST_F (PlugLoadSaveTest, RequestsDuringAPassRunAfterItAndTheNewestStateWins)
{
    auto p = makeProcessor (false);
    tw::test::PassGate gate;
    std::vector<float> seenByPasses;

    // Runs on the pass's thread, after the parameters were read. The vector needs no lock, because
    // the test looks at it only when no pass is running.
    p->onLoadExtraState = [&]
    {
        seenByPasses.push_back (p->getParam (0)->getValue());

        // Only the first pass is held; a later one would otherwise be recorded in the same way but
        // must run through.
        if (seenByPasses.size() == 1)
            gate.hook()();
    };

    const auto first = stateWith (*p, 0.3f, 1, false);
    p->loadSaveThread->startPass (Mode::applyStateMode, first);
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return gate.entered.load(); }));

    // Two states and a save arrive while the first pass runs.
    EXPECT_TRUE (p->loadSaveThread->startPass (Mode::applyStateMode, stateWith (*p, 0.5f, 2, false)));
    EXPECT_TRUE (p->loadSaveThread->startPass (Mode::applyStateMode, stateWith (*p, 0.7f, 3, false)));
    EXPECT_TRUE (p->loadSaveThread->startPass (Mode::savePresetMode, first));
    // ValueTree's == asks whether both refer to the same underlying tree, not whether the contents
    // match.
    EXPECT_EQ (p->loadSaveThread->pendingTree, first) << "the running pass keeps its tree";
    EXPECT_EQ (p->loadSaveThread->getMode(), Mode::applyStateMode);

    gate.release = true;
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return p->savePresetCalls.load() == 1 && ! p->isBusy(); }));

    // 0.3 is already running, and 0.5 is replaced by 0.7 before it starts, so the passes see 0.3
    // and then 0.7.
    ASSERT_EQ (seenByPasses.size(), 2u) << "the two queued states fold into the newer";
    EXPECT_FLOAT_EQ (seenByPasses[0], 0.3f);
    EXPECT_FLOAT_EQ (seenByPasses[1], 0.7f);
    EXPECT_FLOAT_EQ (p->getParam (0)->getValue(), 0.7f);
    EXPECT_EQ (p->extraNumber.load(), 3);
}

TEST_F (PlugLoadSaveTest, AHostRestoreDuringAnApplyPassWaitsAndIsApplied)
{
    auto p = makeProcessor (false);
    tw::test::PassGate gate;
    // The callback runs before its load is counted, so a count of 0 means the first pass. The
    // second finds 1 and is not held.
    p->onLoadExtraState = [&] { if (p->extraStateLoads.load() == 0) gate.hook()(); };

    auto blobOf = [&] (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return out.getMemoryBlock();
    };

    // Both blobs are made before any pass starts, because stateWith changes the live parameters
    // for a moment.
    const auto blobA = blobOf (stateWith (*p, 0.3f, 1, true));
    const auto blobB = blobOf (stateWith (*p, 0.6f, 2, true));

    p->setStateInformation (blobA.getData(), (int) blobA.getSize());
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return gate.entered.load(); }));

    std::atomic<bool> hostReturned { false };
    // The restore needs its own thread: it blocks until the running pass is done, while this
    // thread has to pump messages and open the gate.
    std::thread host ([&] { p->setStateInformation (blobB.getData(), (int) blobB.getSize()); hostReturned = true; });

    tw::test::pumpFor (50);
    EXPECT_FALSE (hostReturned.load()) << "the restore waits for the running pass";

    // The gate must open before the join; the other way round, the host thread would wait for the
    // pass and this thread for the host.
    gate.release = true;
    host.join();
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return p->extraStateLoads.load() == 2 && ! p->isBusy(); }));
    EXPECT_FLOAT_EQ (p->getParam (0)->getValue(), 0.6f);
    EXPECT_EQ (p->extraNumber.load(), 2);
}

TEST_F (PlugLoadSaveTest, AnExitRequestSkipsTheStepsAfterTheParameters)
{
    auto p = makeProcessor (false);
    const auto volumeBefore = p->audioNode.volumeParam->getValue();

    // The first parameter's state tree is replaced while the pass reads it: the test asks the
    // thread to exit right there.
    TreeRedirectGate redirect;
    // signalThreadShouldExit only raises a flag, so the pass goes on until it next checks it.
    redirect.onRedirect = [&] { p->loadSaveThread->signalThreadShouldExit(); };
    p->getParam (0)->paramState.addListener (&redirect);

    p->loadSaveThread->startPass (Mode::applyStateMode, stateWith (*p, 0.9f, 5, true));
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! p->isBusy(); }));
    // The listener is destroyed before p, which was declared earlier, so it has to be taken off
    // first.
    p->getParam (0)->paramState.removeListener (&redirect);

    EXPECT_FLOAT_EQ (p->getParam (1)->getValue(), 0.2f) << "later parameters are skipped";
    EXPECT_FLOAT_EQ (p->audioNode.volumeParam->getValue(), volumeBefore);
    EXPECT_EQ (p->extraStateLoads.load(), 0);
    EXPECT_TRUE (p->isDirty());
    EXPECT_FALSE (p->loadSaveThread->startPass (Mode::savePresetMode)) << "no pass after an exit request";
}

//==============================================================================
TEST_F (PlugLoadSaveTest, TheOutputIsSilentWhileAStateIsApplied)
{
    auto p = makeProcessor (true);
    tw::test::FakePlayHead playHead;
    p->setPlayHead (&playHead);
    p->prepareToPlay (48000.0, 64);

    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;

    // Refills the block each time, because processBlock works in place, and returns the peak of
    // the output.
    auto processOnes = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), 1.0f, 64);

        p->processBlock (block, midi);
        return block.getMagnitude (0, 64);
    };

    // Twenty blocks of 64 samples are 1280 samples, about 27 ms at 48 kHz, processed before the
    // level is measured.
    for (int i = 0; i < 20; ++i)
        processOnes();

    ASSERT_GT (processOnes(), 0.1f);

    tw::test::PassGate gate;
    p->onLoadExtraState = gate.hook();
    // Without a session the top-level enable switch stays on, so only the volume among the two
    // changes to 0.4.
    p->loadState (stateWith (*p, 0.4f, 1, false), true);
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return gate.entered.load(); }));

    EXPECT_TRUE (p->isBusy());
    EXPECT_EQ (processOnes(), 0.0f);

    gate.release = true;
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! p->isBusy(); }));
    // The hook uses the gate, which goes out of scope before p. It is removed only now, when no
    // pass can be calling it.
    p->onLoadExtraState = nullptr;

    for (int i = 0; i < 20; ++i)
        processOnes();

    EXPECT_GT (processOnes(), 0.01f) << "sound again, at the restored volume";
}

//==============================================================================
// Run under ThreadSanitizer too (scripts/test --tsan): the audio thread keeps processing and
// asking isBusy while the message thread restores states and saves presets, over and over.
TEST_F (PlugLoadSaveTest, AudioThreadRunsWhileStatesAreAppliedAndPresetsSaved)
{
    auto p = makeProcessor (true);
    tw::test::FakePlayHead playHead;
    p->setPlayHead (&playHead);
    p->prepareToPlay (48000.0, 128);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, nonFinite { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, 128);
        juce::MidiBuffer midi;

        while (! stop.load())
        {
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.5f, 128);

            p->processBlock (block, midi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 128; ++i)
                    if (! std::isfinite (block.getSample (ch, i)))
                        ++nonFinite;

            ++blocks;
            std::this_thread::yield();
        }
    });

    std::vector<juce::MemoryBlock> blobs;

    // The states carry 0.1, 0.3, 0.5 and 0.7, numbered 0 to 3.
    for (int i = 0; i < 4; ++i)
    {
        juce::MemoryOutputStream out;
        stateWith (*p, 0.1f + 0.2f * (float) i, i, true).writeToStream (out);
        blobs.push_back (out.getMemoryBlock());
    }

    for (int round = 0; round < 40; ++round)
    {
        // The states take turns; the last round, 39, uses number 39 % 4 = 3, which is the 0.7
        // expected at the end.
        const auto& blob = blobs[(size_t) round % blobs.size()];
        p->setStateInformation (blob.getData(), (int) blob.getSize());

        if (round % 3 == 0)
            p->saveTrigger.sendChangeMessage();

        juce::MemoryBlock saved;
        p->getStateInformation (saved);
        EXPECT_GT (saved.getSize(), 0u);

        tw::test::pumpFor (2);
    }

    EXPECT_TRUE (tw::test::pumpUntil ([&] { return ! p->isBusy(); }));
    // Audio runs until the last pass is over, and is joined before the counters it writes are read
    // for the final checks.
    stop = true;
    audio.join();

    EXPECT_GT (blocks.load(), 0);
    EXPECT_EQ (nonFinite.load(), 0);
    EXPECT_FLOAT_EQ (p->getParam (0)->getValue(), 0.1f + 0.2f * 3.0f) << "the last state won";
    // Change messages sent close together may be delivered as one, so the number of saves is not
    // fixed.
    EXPECT_GE (p->savePresetCalls.load(), 1);
}
