#include <gtest/gtest.h>
#include <thread>
#include "support/HostRecorder.h"
#include "support/MessagePump.h"
#include "support/TempDataRoots.h"
#include "support/TestProcessor.h"
#include "core/SafeFiles.h"
#include "support/LogCapture.h"
#include <functional>

using tw::test::TestProcessor;

namespace
{
    class HostStateTest : public tw::test::TempDataRootsTest {};

    std::unique_ptr<TestProcessor> makeProcessor (bool topLevel = false)
    {
        return TestProcessor::createWithEverySaveMode ("State Test", topLevel);
    }

    /** Everything a state can carry, so two settings can be told apart in each part. */
    struct Settings
    {
        float params[3];
        float volume, pan, mute, solo;     // normalised
        int extra, session;
    };

    const Settings settingsA { { 0.25f, 0.5f, 0.75f }, 0.3f, 0.2f, 1.0f, 1.0f, 7, 11 };
    const Settings settingsB { { 0.6f, 0.1f, 0.9f }, 0.8f, 0.7f, 0.0f, 0.0f, 3, 5 };

    void apply (TestProcessor& p, const Settings& s)
    {
        for (int i = 0; i < 3; ++i)
            p.getParam (i)->setValueInternal (s.params[i], false, 0.0);

        const float strip[] { s.volume, s.pan, s.mute, s.solo };

        for (size_t i = 0; i < 4; ++i)
            p.audioNode.getParametersInStateOrder()[i]->setValueInternal (strip[i], false, 0.0);

        p.extraNumber = s.extra;
        p.sessionNumber = s.session;
    }

    juce::MemoryBlock blobOf (TestProcessor& p)
    {
        juce::MemoryBlock blob;
        p.getStateInformation (blob);
        return blob;
    }

    /** The older XML form: "VC2!", the text length (little-endian), the text. */
    juce::MemoryBlock legacyBlob (const juce::ValueTree& tree, int lengthDelta = 0, juce::uint32 lengthOverride = 0)
    {
        const auto text = tree.toXmlString();
        const auto length = lengthOverride != 0 ? lengthOverride : (juce::uint32) ((int) text.getNumBytesAsUTF8() + lengthDelta);

        juce::MemoryOutputStream out;
        out.write ("VC2!", 4);
        out.writeInt ((int) length);
        out << text;
        return out.getMemoryBlock();
    }

    /** Restores the blob and waits until the load/save thread has applied it (an apply pass
        calls loadExtraState). False when no state was applied in time. */
    bool restoreAndWait (TestProcessor& p, const juce::MemoryBlock& blob, bool keepSession = true, int timeoutMs = 5000)
    {
        const auto loadsBefore = p.extraStateLoads.load();
        p.restoreState (blob.getData(), (int) blob.getSize(), keepSession);
        return tw::test::pumpUntil ([&] { return p.extraStateLoads.load() > loadsBefore && ! p.isBusy(); }, timeoutMs);
    }

    float normalisedOf (MidiParam* p)     { return p->getValue(); }

    /** A processor that keeps another's state inside its own, as the compressor keeps its
        detector equaliser's and the equaliser its LFO's. It notes the inner processor's extra
        state as it stands when the outer pass has applied the child. */
    struct Outer : public TestProcessor
    {
        Outer() : TestProcessor ("Outer", 3) {}
        ~Outer() override       { stopBackgroundThreads(); }

        void saveExtraState (juce::ValueTree tree) override
        {
            TestProcessor::saveExtraState (tree);
            inner->copyStateLocked (tree);
        }

        void readNestedParameters (juce::ValueTree tree) override
        {
            inner->readStateCopyParameters (tree);
        }

        void loadExtraState (juce::ValueTree tree) override
        {
            TestProcessor::loadExtraState (tree);
            inner->applyStateCopy (tree);
            innerExtraWhenApplied = inner->extraNumber.load();
        }

        std::unique_ptr<TestProcessor> inner = makeProcessor();
        std::atomic<int> innerExtraWhenApplied { -1 };
    };
}

//==============================================================================
TEST_F (HostStateTest, TheBlobIsTheStateTreeInItsOrderAndNothingElse)
{
    auto p = makeProcessor();
    apply (*p, settingsA);
    p->meta.setProperty ("name", "Bright", nullptr);
    p->meta.getOrCreateChildWithName ("asset", nullptr).setProperty ("id", 42, nullptr);

    const auto blob = blobOf (*p);
    juce::MemoryOutputStream expected;
    p->getState (true).writeToStream (expected);

    ASSERT_EQ (blob.getSize(), expected.getDataSize()) << "nothing before or after the tree";
    EXPECT_EQ (0, std::memcmp (blob.getData(), expected.getData(), blob.getSize()));

    const auto tree = parseValueTree (blob.getData(), blob.getSize());
    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getType(), p->getIdentifierName());
    EXPECT_EQ (tree["name"].toString(), "Bright");
    EXPECT_EQ ((int) tree["extraNumber"], settingsA.extra);

    // Meta's children, the session, the enable switch, the array's parameters of save modes 0
    // and 1, then the channel strip. The settings-only parameter is never in the state.
    const juce::StringArray order { "asset", "session", "intPlugEnabled", "Param0", "Param1", "Volume", "Pan", "Mute", "Solo" };
    ASSERT_EQ (tree.getNumChildren(), order.size());

    for (int i = 0; i < order.size(); ++i)
        EXPECT_EQ (tree.getChild (i).getType().toString(), order[i]) << "child " << i;

    EXPECT_EQ ((int) tree.getChildWithName ("session")["sessionNumber"], settingsA.session);
    EXPECT_FALSE (p->getState (false).getChildWithName ("session").isValid());
    EXPECT_FALSE (p->getState (false).getChildWithName ("Param1").isValid()) << "save mode 1 needs the session";
}

TEST_F (HostStateTest, RoundTripIntoAFreshInstanceWithAndWithoutTheSession)
{
    struct Case
    {
        const char* name;
        bool keepSession;
    };

    for (const auto c : { Case { "host restore", true }, Case { "preset load", false } })
    {
        SCOPED_TRACE (c.name);

        auto source = makeProcessor();
        apply (*source, settingsA);
        const auto blob = blobOf (*source);

        auto target = makeProcessor();
        apply (*target, settingsB);

        ASSERT_TRUE (restoreAndWait (*target, blob, c.keepSession));

        EXPECT_FLOAT_EQ (normalisedOf (target->getParam (0)), settingsA.params[0]);
        EXPECT_FLOAT_EQ (normalisedOf (target->getParam (1)), c.keepSession ? settingsA.params[1] : settingsB.params[1])
            << "session-bound values come only with the session";
        EXPECT_FLOAT_EQ (normalisedOf (target->getParam (2)), settingsB.params[2]) << "settings-only values never";

        const float stripA[] { settingsA.volume, settingsA.pan, settingsA.mute, settingsA.solo };

        for (size_t i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ (target->audioNode.getParametersInStateOrder()[i]->getValue(), stripA[i]) << "strip parameter " << i;

        EXPECT_EQ (target->extraNumber.load(), settingsA.extra);
        EXPECT_EQ (target->sessionNumber.load(), c.keepSession ? settingsA.session : settingsB.session);
        EXPECT_EQ (target->state.getChildWithName ("session").isValid(), c.keepSession);
        EXPECT_TRUE (target->stateRequested.load());
        EXPECT_TRUE (tw::test::pumpUntil ([&] { return ! target->isDirty(); })) << "an applied state is clean";

        // A save after the restore reports what was restored.
        auto again = makeProcessor();
        ASSERT_TRUE (restoreAndWait (*again, blobOf (*target)));
        EXPECT_FLOAT_EQ (normalisedOf (again->getParam (0)), settingsA.params[0]);
        EXPECT_EQ (again->extraNumber.load(), settingsA.extra);
    }
}

//==============================================================================
TEST_F (HostStateTest, OlderXmlFormAndItsHeaderEdgeCases)
{
    auto source = makeProcessor();
    apply (*source, settingsA);
    const auto tree = source->getState (true);
    const auto binary = blobOf (*source);

    auto withGarbageText = [] (const juce::String& text)
    {
        juce::MemoryOutputStream out;
        out.write ("VC2!", 4);
        out.writeInt ((int) text.getNumBytesAsUTF8());
        out << text;
        return out.getMemoryBlock();
    };

    // A length with its top bit set is not the XML form; read as a binary tree, "VC2!" is a
    // tree type followed by nonsense, and is rejected.
    juce::MemoryBlock topBitSet = legacyBlob (tree, 0, 0x80000010u);
    juce::MemoryBlock zeroLength = legacyBlob (tree);
    zeroLength[4] = zeroLength[5] = zeroLength[6] = zeroLength[7] = 0;

    juce::MemoryBlock headerOnly (legacyBlob (tree).getData(), 8);
    juce::MemoryBlock binaryTruncated (binary.getData(), binary.getSize() / 2);

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
        bool applied;
    };

    const Case cases[] =
    {
        { "XML form",                       legacyBlob (tree),          true },
        { "length beyond the blob",         legacyBlob (tree, 5000),    true },
        { "length with its top bit set",    topBitSet,                  false },
        { "length 0",                       zeroLength,                 false },
        { "header without text",            headerOnly,                 false },
        { "XML that does not parse",        withGarbageText ("<State_Test value=\"1\""), false },
        { "text that is not UTF-8",         juce::MemoryBlock ("VC2!\x02\x00\x00\x00\xff\xfe", 10), false },
        { "binary tree",                    binary,                     true },
        { "binary tree cut in half",        binaryTruncated,            false },
        { "empty",                          juce::MemoryBlock(),        false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto target = makeProcessor();
        apply (*target, settingsB);

        if (c.applied)
        {
            ASSERT_TRUE (restoreAndWait (*target, c.blob));
            EXPECT_FLOAT_EQ (normalisedOf (target->getParam (0)), settingsA.params[0]);
            EXPECT_EQ (target->extraNumber.load(), settingsA.extra);
        }
        else
        {
            EXPECT_FALSE (restoreAndWait (*target, c.blob, true, 200));
            EXPECT_FLOAT_EQ (normalisedOf (target->getParam (0)), settingsB.params[0]);
            EXPECT_EQ (target->extraStateLoads.load(), 0);
        }

        EXPECT_TRUE (target->stateRequested.load()) << "any blob ends the wait for a default preset";
    }
}

//==============================================================================
// The host reads every value back as its restore returns. A report of a restored value would
// reach it later from the plug-in's message thread, and a host that keeps what it is told for
// its next save (JUCE's VST3 host does) would hand back that older value after a newer restore.
// A preset the plug-in loads itself is the host's news, and is reported.
TEST_F (HostStateTest, AHostsRestoreReportsNoValueBackAndAPresetLoadReportsItsValues)
{
    auto source = makeProcessor (true);
    apply (*source, settingsA);
    const auto blobA = blobOf (*source);

    for (const bool hostRestores : { true, false })
    {
        SCOPED_TRACE (hostRestores ? "host restore" : "preset load");
        auto target = makeProcessor (true);
        apply (*target, settingsB);

        tw::test::HostRecorder host;
        target->addListener (&host);

        if (hostRestores)
            target->setStateInformation (blobA.getData(), (int) blobA.getSize());
        else
            target->restoreState (blobA.getData(), (int) blobA.getSize(), false);

        ASSERT_TRUE (tw::test::pumpUntil ([&] { return target->extraStateLoads.load() == 1 && ! target->isBusy(); }));
        tw::test::pumpFor (4 * PolledAsyncUpdater::pollIntervalMs);

        const auto reports = host.getCalls (target->getParam (0)->getParameterIndex(), tw::test::HostCall::value);

        if (hostRestores)
        {
            EXPECT_TRUE (reports.empty()) << reports.size() << " reports";
        }
        else
        {
            ASSERT_FALSE (reports.empty());
            EXPECT_FLOAT_EQ (reports.back().newValue, settingsA.params[0]);
        }

        EXPECT_FLOAT_EQ (normalisedOf (target->getParam (0)), settingsA.params[0]);
        target->removeListener (&host);
    }
}

TEST_F (HostStateTest, ASaveBeforeTheRestoredStateIsAppliedReportsTheRestoredState)
{
    auto source = makeProcessor();
    apply (*source, settingsA);
    const auto blobA = blobOf (*source);

    for (const bool keepSession : { true, false })
    {
        SCOPED_TRACE (keepSession ? "host restore" : "preset load");

        tw::test::PassGate held;
        auto target = makeProcessor();
        target->onLoadExtraState = held.hook();
        apply (*target, settingsB);

        // The pass that applies the rest is held before the extra state.
        target->restoreState (blobA.getData(), (int) blobA.getSize(), keepSession);
        ASSERT_EQ (target->extraStateLoads.load(), 0);
        const auto saved = blobOf (*target);

        auto reader = makeProcessor();
        ASSERT_TRUE (restoreAndWait (*reader, saved));
        EXPECT_FLOAT_EQ (normalisedOf (reader->getParam (0)), settingsA.params[0]);
        EXPECT_FLOAT_EQ (normalisedOf (reader->getParam (1)), keepSession ? settingsA.params[1] : settingsB.params[1])
            << "a preset leaves the session-bound values as they are";
        EXPECT_EQ (reader->extraNumber.load(), settingsA.extra);
        EXPECT_EQ (reader->sessionNumber.load(), keepSession ? settingsA.session : settingsB.session);

        held.release = true;
        ASSERT_TRUE (tw::test::pumpUntil ([&] { return target->extraStateLoads.load() == 1 && ! target->isBusy(); }));
    }
}

TEST_F (HostStateTest, ASaveDuringTheApplyPassDoesNotWaitAndReportsTheRestoredState)
{
    auto source = makeProcessor();
    apply (*source, settingsA);
    const auto blobA = blobOf (*source);

    auto target = makeProcessor();
    apply (*target, settingsB);

    std::atomic<bool> inPass { false }, release { false };
    target->onLoadExtraState = [&]
    {
        inPass = true;

        while (! release.load())
            juce::Thread::sleep (1);
    };

    target->setStateInformation (blobA.getData(), (int) blobA.getSize());
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return inPass.load(); }));

    // The parameters are applied, the rest of the pass is not: a host save now answers at once,
    // and not with a mix of the two.
    juce::MemoryBlock saved;
    std::atomic<bool> saveReturned { false };
    std::thread host ([&] { target->getStateInformation (saved); saveReturned = true; });
    const auto returnedDuringThePass = tw::test::pumpUntil ([&] { return saveReturned.load(); });
    release = true;
    host.join();

    EXPECT_TRUE (returnedDuringThePass) << "a host save never waits for a load/save pass";
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! target->isBusy(); }));
    target->onLoadExtraState = nullptr;

    auto reader = makeProcessor();
    ASSERT_TRUE (restoreAndWait (*reader, saved));
    EXPECT_FLOAT_EQ (normalisedOf (reader->getParam (0)), settingsA.params[0]);
    EXPECT_EQ (reader->extraNumber.load(), settingsA.extra);
}

TEST_F (HostStateTest, EveryParameterReadsBackItsRestoredValueWhenTheRestoreReturns)
{
    // JUCE's VST3 edit controller reads every parameter right after the component's state is
    // set, on the host's thread, while the plug-in's message thread may be busy elsewhere.
    auto source = makeProcessor (true);
    apply (*source, settingsA);
    source->enableParam.setValueInternal (0.0f, false, 0.0);
    const auto blobA = blobOf (*source);

    for (const bool keepSession : { true, false })
    {
        SCOPED_TRACE (keepSession ? "host restore" : "preset load");
        tw::test::PassGate held;
        auto target = makeProcessor (true);
        target->onLoadExtraState = held.hook();
        apply (*target, settingsB);

        std::thread host ([&] { target->restoreState (blobA.getData(), (int) blobA.getSize(), keepSession); });
        host.join();

        EXPECT_FLOAT_EQ (normalisedOf (target->getParam (0)), settingsA.params[0]);
        EXPECT_FLOAT_EQ (normalisedOf (target->getParam (1)), keepSession ? settingsA.params[1] : settingsB.params[1]);
        EXPECT_FLOAT_EQ (normalisedOf (target->getParam (2)), settingsB.params[2]);
        EXPECT_FLOAT_EQ (target->enableParam.getValue(), keepSession ? 0.0f : 1.0f) << "the switch comes with the session";
        EXPECT_EQ (target->extraStateLoads.load(), 0) << "the rest is the load/save thread's";

        // The pass that follows changes none of them.
        held.release = true;
        ASSERT_TRUE (tw::test::pumpUntil ([&] { return target->extraStateLoads.load() == 1 && ! target->isBusy(); }));
        EXPECT_FLOAT_EQ (normalisedOf (target->getParam (0)), settingsA.params[0]);
        EXPECT_EQ (target->extraNumber.load(), settingsA.extra);
        EXPECT_FLOAT_EQ (target->enableParam.getValue(), keepSession ? 0.0f : 1.0f);
    }
}

TEST_F (HostStateTest, ARestoreWaitsForAStuckPassOnlySoLong)
{
    auto source = makeProcessor();
    apply (*source, settingsA);
    const auto blobA = blobOf (*source);

    auto target = makeProcessor (true);
    apply (*target, settingsB);
    // Wait for this very pass to be stuck, not merely for the thread to be busy: a top-level
    // processor may still be running a pass of its own from construction.
    std::atomic<bool> release { false }, stuck { false };
    target->onLoadSettings = [&] { stuck = true; while (! release.load()) juce::Thread::sleep (1); };
    target->loadSaveThread->startPass (InternalPlugin::PlugLoadSave::loadSettingsMode);
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return stuck.load(); }));

    // The clock of the wait runs a second per look, so the wait gives up after a few looks. It is
    // installed only now: the set-up's own restores must wait on the real clock, or a pass that
    // holds the lock a little longer on a busy machine makes them give up.
    static std::atomic<juce::uint32> fakeNow { 0 };
    InternalPlugin::setWaitClockForTesting ([] { return fakeNow += 1000; });

    std::atomic<bool> returned { false };
    std::thread host ([&] { target->setStateInformation (blobA.getData(), (int) blobA.getSize()); returned = true; });
    const auto returnedWhileStuck = tw::test::pumpUntil ([&] { return returned.load(); });
    const auto readBeforeThePass = normalisedOf (target->getParam (0));
    release = true;
    host.join();
    InternalPlugin::setWaitClockForTesting (nullptr);

    EXPECT_TRUE (returnedWhileStuck) << "the restore gave up waiting";
    EXPECT_FLOAT_EQ (readBeforeThePass, settingsB.params[0]) << "it could not read the parameters meanwhile";

    // The state is applied, parameters and all, once the stuck pass has ended.
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return target->extraStateLoads.load() == 1 && ! target->isBusy(); }));
    EXPECT_FLOAT_EQ (normalisedOf (target->getParam (0)), settingsA.params[0]);
    EXPECT_EQ (target->extraNumber.load(), settingsA.extra);
}

// Run under ThreadSanitizer too.
TEST_F (HostStateTest, AHostSaveRacingRestoresIsAlwaysOneWholeState)
{
    auto makeBlob = [] (const Settings& s)
    {
        auto source = makeProcessor();
        apply (*source, s);
        return blobOf (*source);
    };

    const juce::MemoryBlock blobs[] { makeBlob (settingsA), makeBlob (settingsB) };
    auto target = makeProcessor (true);
    apply (*target, settingsA);

    std::atomic<bool> stop { false };
    std::vector<juce::MemoryBlock> saves;

    std::thread host ([&]
    {
        while (! stop.load())
        {
            juce::MemoryBlock saved;
            target->getStateInformation (saved);
            saves.push_back (saved);
        }
    });

    for (int round = 0; round < 60; ++round)
    {
        const auto& blob = blobs[round % 2];
        target->setStateInformation (blob.getData(), (int) blob.getSize());
        tw::test::pumpFor (1);
    }

    ASSERT_TRUE (target->waitUntilIdle());
    stop = true;
    host.join();

    // Every save holds the parameters, the session and the extra state of one state.
    for (const auto& saved : saves)
    {
        const auto tree = parseValueTree (saved.getData(), saved.getSize());
        ASSERT_TRUE (tree.isValid());

        const auto first = (float) tree.getChildWithName ("Param0")["value"];
        const auto& expected = std::abs (first - settingsA.params[0]) < 1.0e-6f ? settingsA : settingsB;

        EXPECT_NEAR ((float) tree.getChildWithName ("Param1")["value"], expected.params[1], 1.0e-6f);
        EXPECT_EQ ((int) tree["extraNumber"], expected.extra);
        EXPECT_EQ ((int) tree.getChildWithName ("session")["sessionNumber"], expected.session);
    }

    EXPECT_GT (saves.size(), 0u);
}

TEST_F (HostStateTest, AHostSaveOfANestedStateNeedsNoMessageThread)
{
    // An outer processor writes an inner one's state into its own, as the detector equaliser
    // does with its LFO. The host saves on its thread while the message thread is held up
    // (here: waiting for that very save, holding the outer processor's lock).
    Outer outer;
    apply (*outer.inner, settingsA);

    juce::MemoryBlock saved;
    std::atomic<bool> returned { false };

    outer.lock.enter();
    std::thread host ([&] { outer.getStateInformation (saved); returned = true; });

    // No messages are delivered meanwhile: the message thread is busy.
    for (int i = 0; i < 5000 && ! returned.load(); ++i)
        juce::Thread::sleep (1);

    EXPECT_TRUE (returned.load()) << "the save went on without the message thread or the lock";

    // Let a save that waited go on, so the test ends either way.
    outer.lock.exit();
    tw::test::pumpUntil ([&] { return returned.load(); });
    host.join();

    const auto tree = parseValueTree (saved.getData(), saved.getSize());
    const auto inner = tree.getChildWithName (outer.inner->getIdentifierName());
    ASSERT_TRUE (inner.isValid());
    EXPECT_FLOAT_EQ ((float) inner.getChildWithName ("Param0")["value"], settingsA.params[0]);
}

// The inner processor's part of a restored state is part of the outer one's restore: its
// parameters read back restored when the restore returns, the rest is in place when the outer
// pass has applied its own extra state, and a host save in between reports the restored part.
TEST_F (HostStateTest, ANestedStateIsReadWithTheOuterParametersAndAppliedInTheOuterPass)
{
    Outer source;
    apply (source, settingsA);
    apply (*source.inner, settingsA);
    const auto blobA = blobOf (source);

    tw::test::PassGate held;
    Outer target;
    target.onLoadExtraState = held.hook();
    apply (target, settingsB);
    apply (*target.inner, settingsB);

    std::thread host ([&] { target.setStateInformation (blobA.getData(), (int) blobA.getSize()); });
    host.join();

    EXPECT_FLOAT_EQ (normalisedOf (target.inner->getParam (0)), settingsA.params[0]);
    EXPECT_EQ (target.inner->extraStateLoads.load(), 0) << "the rest is the outer pass's";

    const auto innerSaved = [&]
    {
        const auto blob = blobOf (target);
        return parseValueTree (blob.getData(), blob.getSize()).getChildWithName (target.inner->getIdentifierName());
    };

    EXPECT_EQ ((int) innerSaved()["extraNumber"], settingsA.extra) << "a save before the pass";

    // The host moves an inner parameter (through a link of the outer processor's, as the
    // compressor's copies of "Freq" and "Res") before the pass: the pass does not undo it.
    target.inner->getParam (0)->setValueInternal (0.05f, false, 0.0);

    held.release = true;
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return target.extraStateLoads.load() == 1 && ! target.isBusy(); }));
    EXPECT_EQ (target.innerExtraWhenApplied.load(), settingsA.extra) << "applied within the outer pass";
    EXPECT_EQ (target.inner->extraStateLoads.load(), 1);
    EXPECT_FALSE (target.inner->isBusy()) << "no pass of the inner processor's own";
    EXPECT_FLOAT_EQ (normalisedOf (target.inner->getParam (0)), 0.05f);

    const auto saved = innerSaved();
    EXPECT_EQ ((int) saved["extraNumber"], settingsA.extra);
    EXPECT_FLOAT_EQ ((float) saved.getChildWithName ("Param0")["value"], 0.05f);

    // Nor does a pass of its own come later.
    tw::test::pumpFor (50);
    EXPECT_EQ (target.inner->extraStateLoads.load(), 1);
}

// The outer pass hands the inner processor a node of the outer pass's own tree, which the outer
// processor's threads go on with (and let go of) without the inner processor's lock: the inner
// processor keeps its own copy, and marks it while the outer side edits its tree.
TEST_F (HostStateTest, ANestedStateAppliedInTheOuterPassIsTheInnerProcessorsOwnCopy)
{
    Outer source;
    apply (*source.inner, settingsA);
    auto passTree = source.getState (true);

    Outer target;
    target.inner->applyStateCopy (passTree);
    EXPECT_FLOAT_EQ (normalisedOf (target.inner->getParam (0)), settingsA.params[0]);
    EXPECT_EQ (target.inner->extraNumber.load(), settingsA.extra);

    std::thread outerSide ([passTree, id = target.inner->getIdentifierName()]
    {
        for (int i = 0; i < 200; ++i)
            passTree.getChildWithName (id).setProperty ("outerMark", i, nullptr);
    });

    for (int i = 0; i < 200; ++i)
        target.inner->setDirty (i % 2 == 0);

    outerSide.join();
    EXPECT_FALSE (target.inner->state.hasProperty ("outerMark"));
}

//==============================================================================
TEST_F (HostStateTest, AStateOfAnotherVersionAsksTheTopLevelInstanceForTheStoreRecord)
{
    struct Case
    {
        const char* name;
        bool topLevel;
        juce::var version;
        int requests;
    };

    const Case cases[] =
    {
        { "no version, top level",         true,  juce::var(),   1 },
        { "older version, top level",      true,  8.2,           1 },
        { "this version, top level",       true,  8.28,          0 },
        { "this version as text",          true,  "8.28",        0 },
        { "not a number, top level",       true,  "new",         1 },
        { "no version, nested processor",  false, juce::var(),   0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto p = makeProcessor (c.topLevel);
        auto tree = p->getState (true);
        tree.removeProperty ("product_version", nullptr);

        if (! c.version.isVoid())
            tree.setProperty ("product_version", c.version, nullptr);

        p->loadState (tree, true);
        EXPECT_EQ (p->presetUpdateRequests.load(), c.requests);
        EXPECT_TRUE (tw::test::pumpUntil ([&] { return p->extraStateLoads.load() == 1 && ! p->isBusy(); }));
    }
}

TEST_F (HostStateTest, AStateCopiedIntoAnotherProcessorsTreeAppliesAsAPreset)
{
    auto source = makeProcessor();
    apply (*source, settingsA);

    juce::ValueTree parent ("Outer");
    parent.appendChild (juce::ValueTree ("Other"), nullptr);
    source->copyStateLocked (parent);

    ASSERT_EQ (parent.getNumChildren(), 2);
    EXPECT_EQ (parent.getChild (0).getType(), source->getIdentifierName()) << "inserted first";
    EXPECT_FALSE (parent.getChild (0).getChildWithName ("session").isValid());

    auto target = makeProcessor();
    apply (*target, settingsB);
    target->meta.setProperty ("name", "Old", nullptr);

    // Applied whole on the calling thread, by the time the call returns.
    target->applyStateCopy (parent);
    EXPECT_EQ (target->extraStateLoads.load(), 1);
    EXPECT_FALSE (target->isBusy());

    EXPECT_FLOAT_EQ (normalisedOf (target->getParam (0)), settingsA.params[0]);
    EXPECT_FLOAT_EQ (normalisedOf (target->getParam (1)), settingsB.params[1]);
    EXPECT_EQ (target->extraNumber.load(), settingsA.extra);
    EXPECT_FALSE (target->meta.hasProperty ("name")) << "the trees start afresh";

    // A parent without this processor's child changes nothing but the trees.
    auto untouched = makeProcessor();
    apply (*untouched, settingsB);
    untouched->applyStateCopy (juce::ValueTree ("Outer"));
    tw::test::pumpFor (100);
    EXPECT_FLOAT_EQ (normalisedOf (untouched->getParam (0)), settingsB.params[0]);
    EXPECT_EQ (untouched->extraStateLoads.load(), 0);
}

//==============================================================================
// A state that does not read, or is not this processor's, is refused whole with a line in the
// log: the processor keeps its state, and a host save right after gives the live values.
TEST_F (HostStateTest, ARefusedOrForeignStateKeepsTheCurrentStateAndSaysWhy)
{
    auto source = makeProcessor();
    apply (*source, settingsA);
    const auto good = source->getState (true);

    auto without = [&] (std::function<bool (const juce::ValueTree&)> drop)
    {
        auto tree = good.createCopy();

        for (int i = tree.getNumChildren(); --i >= 0;)
            if (drop (tree.getChild (i)))
                tree.removeChild (i, nullptr);

        return tree;
    };

    auto binary = [] (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return out.getMemoryBlock();
    };

    juce::ValueTree foreign ("Other");
    foreign.copyPropertiesAndChildrenFrom (good, nullptr);

    const auto noParameters = without ([] (const juce::ValueTree&) { return true; });
    const auto onlyEnable = without ([] (const juce::ValueTree& c) { return ! c.hasType ("intPlugEnabled"); });

    struct Case { const char* name; juce::MemoryBlock blob; const char* logged; };

    const Case cases[] =
    {
        { "another processor's state",    binary (foreign),              "belongs to another plug-in" },
        { "no parameter values",          binary (noParameters),         "holds no parameter values" },
        { "only the enable switch",       binary (onlyEnable),           "holds no parameter values" },
        { "XML of another processor",     legacyBlob (foreign),          "belongs to another plug-in" },
        { "XML with a reference beyond Unicode",
          [&]
          {
              const auto text = good.toXmlString().replace ("<Param0", "<Param0 x=\"&#x110000;\"");
              juce::MemoryOutputStream out;
              out.write ("VC2!", 4);
              out.writeInt ((int) text.getNumBytesAsUTF8());
              out << text;
              return out.getMemoryBlock();
          }(),
          "no Unicode character" },
        { "a VC2! blob too short for its header", juce::MemoryBlock ("VC2!\x10\x00", 6), "XML header is damaged" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto target = makeProcessor();
        apply (*target, settingsB);

        tw::test::ScopedLogCapture log;
        EXPECT_FALSE (restoreAndWait (*target, c.blob, true, 200));
        EXPECT_TRUE (log.contains (c.logged)) << log.getLines().joinIntoString ("\n");
        EXPECT_FLOAT_EQ (normalisedOf (target->getParam (0)), settingsB.params[0]);

        auto reader = makeProcessor();
        ASSERT_TRUE (restoreAndWait (*reader, blobOf (*target)));
        EXPECT_FLOAT_EQ (normalisedOf (reader->getParam (0)), settingsB.params[0]) << "the save holds the live values";
        EXPECT_EQ (reader->extraNumber.load(), settingsB.extra);
    }
}

// A save reports the values that play, even those the restored state did not hold, and never a
// tree that the restore would refuse.
TEST_F (HostStateTest, ASaveHoldsTheLiveValuesAndOnlyWhatReadsBack)
{
    auto source = makeProcessor();
    apply (*source, settingsA);

    // A state that lacks Param0: the restore leaves Param0 at its default, and so does the save.
    auto partial = source->getState (true);
    partial.removeChild (partial.getChildWithName ("Param0"), nullptr);

    auto target = makeProcessor();
    apply (*target, settingsB);
    target->loadState (partial, true);
    const auto playing = normalisedOf (target->getParam (0));

    auto reader = makeProcessor();
    ASSERT_TRUE (restoreAndWait (*reader, blobOf (*target)));
    EXPECT_FLOAT_EQ (normalisedOf (reader->getParam (0)), playing);
    EXPECT_FLOAT_EQ (normalisedOf (reader->getParam (1)), settingsA.params[1]);
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! target->isBusy(); }));

    // A character past U+10FFFF in a tree given in code (as JUCE's XML reader made of
    // "&#x110000;"): the reader would refuse it, so the save leaves it out rather than write a
    // session that cannot be opened again.
    auto withBadText = source->getState (true);
    withBadText.setProperty ("name", juce::String (juce::CharPointer_UTF8 ("\xf4\x90\x80\x80 beyond")), nullptr);
    auto holder = makeProcessor();
    holder->loadState (withBadText, true);

    const auto saved = blobOf (*holder);
    const auto tree = parseValueTree (saved.getData(), saved.getSize());
    ASSERT_TRUE (tree.isValid());
    EXPECT_TRUE (holder->checkStateTree (tree).isEmpty());
    EXPECT_NEAR ((float) tree.getChildWithName ("Param0")["value"], settingsA.params[0], 1.0e-6f);
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! holder->isBusy(); }));
}
