#include <thread>
#include <gtest/gtest.h>
#include "support/FakePlayHead.h"
#include "support/MessagePump.h"
#include "support/TempDataRoots.h"
#include "support/TestProcessor.h"
#include "core/GlobalConstants.h"
#include "core/SafeFiles.h"

using tw::test::TestProcessor;

// The per-plug-in settings file: what survives a restart, how instances share the file, what
// happens to whatever lies in its place.

namespace
{
    class SettingsFileTest : public tw::test::TempDataRootsTest {};

    const juce::String processorName { "Compressor" };

    juce::File settingsFile()
    {
        return AppFolders::get().midiMapsFolder.getChildFile (processorName);
    }

    juce::ValueTree fileTree()
    {
        return readValueTreeFile (settingsFile());
    }

    /** What the plug-in entry makes: a top-level instance that reads the settings file. Its
        third parameter keeps its value in the settings only. */
    std::unique_ptr<TestProcessor> startInstance()
    {
        auto p = std::make_unique<TestProcessor> (processorName, 3);
        p->getParam (2)->saveMode = MidiParam::SaveMode::settingsOnly;
        p->readsSettingsFile = true;
        p->setTopLevelAndMarkLoaded();
        EXPECT_TRUE (tw::test::pumpUntil ([&] { return p->areSettingsLoaded() && ! p->isBusy(); }));
        tw::test::pumpUntilPolledUpdatesDelivered();
        return p;
    }

    MidiMapEntry controller (int number)
    {
        MidiMapEntry e;
        e.message = juce::MidiMessage::controllerEvent (1, number, 0);
        return e;
    }

    int numMappingsInFile (const juce::String& paramId)
    {
        return fileTree().getChildWithName (paramId).getChildWithName (paramId).getChildWithName ("midiMap").getNumChildren();
    }
}

//==============================================================================
TEST_F (SettingsFileTest, FavouritesMapsTheLiveSwitchAndParameterSettingsSurviveARestart)
{
    auto first = startInstance();
    EXPECT_EQ (first->settings["pluginName"].toString(), processorName);
    EXPECT_FALSE (first->getParam (0)->hasMappings());

    first->setFavorite (0, "Punchy");
    first->setFavorite (9, "Soft");
    first->getParam (0)->addMapping (controller (7));
    first->getParam (1)->setInverted (true);
    first->getParam (2)->setUnnormalisedValue (0.25f);
    first->setLive (true);
    first->armToRec = true;

    // Saved soon after the change, while the instance lives on: a host that crashes now loses
    // nothing.
    ASSERT_TRUE (tw::test::pumpUntil ([] { return numMappingsInFile ("Param0") == 1 && (bool) fileTree()["armToRec"]; }));

    auto second = startInstance();
    EXPECT_EQ (second->getFavorite (0), "Punchy");
    EXPECT_EQ (second->getFavorite (9), "Soft");
    EXPECT_EQ (second->getFavorite (1), "");
    EXPECT_TRUE (second->getParam (0)->hasMappings());
    EXPECT_FALSE (second->getParam (1)->hasMappings());
    EXPECT_TRUE (second->getParam (1)->isInverted());
    EXPECT_FALSE (second->getParam (0)->isInverted());
    EXPECT_FLOAT_EQ (second->getParam (2)->getUnnormalisedValue(), 0.25f);
    EXPECT_FLOAT_EQ (second->liveParam.getUnnormalisedValue(), 1.0f);
    EXPECT_TRUE (second->enableParam.buttonMode == MidiParam::ButtonMode::momentary) << "live mode came back";
    EXPECT_EQ (second->enableParam.getValueObject()->getColour(), juce::Colour (InternalPlugin::liveColour));
    EXPECT_TRUE (second->armToRec.load());

    // A mapping learnt in the new instance is kept in the file beside the old one.
    second->getParam (0)->addMapping (controller (8));
    ASSERT_TRUE (tw::test::pumpUntil ([] { return numMappingsInFile ("Param0") == 2; })) << fileTree().toXmlString() << second->settings.toXmlString();
}

TEST_F (SettingsFileTest, TwoInstancesMergeWhatEachChangedAndAClearedMapStaysCleared)
{
    auto a = startInstance();
    auto b = startInstance();

    a->setFavorite (0, "From A");
    a->getParam (0)->addMapping (controller (7));
    ASSERT_TRUE (a->saveSettingsNow());

    b->setFavorite (1, "From B");
    b->getParam (1)->setInverted (true);
    ASSERT_TRUE (b->saveSettingsNow());

    auto tree = fileTree();
    EXPECT_EQ (tree["favorite0"].toString(), "From A") << "b did not put back its empty slot 0";
    EXPECT_EQ (tree["favorite1"].toString(), "From B");
    EXPECT_EQ (numMappingsInFile ("Param0"), 1) << "b did not put back its empty map";
    EXPECT_TRUE ((bool) tree.getChildWithName ("Param1")["inverted"]);

    // The same key: the later write wins. A map cleared in one instance stays cleared, even
    // when the other saves again afterwards.
    a->setFavorite (1, "A again");
    a->getParam (0)->clearMappings();
    ASSERT_TRUE (a->saveSettingsNow());
    b->setFavorite (2, "B again");
    ASSERT_TRUE (b->saveSettingsNow());

    tree = fileTree();
    EXPECT_EQ (tree["favorite0"].toString(), "From A");
    EXPECT_EQ (tree["favorite1"].toString(), "A again");
    EXPECT_EQ (tree["favorite2"].toString(), "B again");
    EXPECT_EQ (numMappingsInFile ("Param0"), 0);
    EXPECT_TRUE ((bool) tree.getChildWithName ("Param1")["inverted"]) << "a did not put back its plain Param1";

    // Closing both (each saves a last time) changes none of that, and a restart reads it.
    a.reset();
    b.reset();
    auto c = startInstance();
    EXPECT_EQ (c->getFavorite (0), "From A");
    EXPECT_EQ (c->getFavorite (1), "A again");
    EXPECT_EQ (c->getFavorite (2), "B again");
    EXPECT_FALSE (c->getParam (0)->hasMappings());
    EXPECT_TRUE (c->getParam (1)->isInverted());
}

TEST_F (SettingsFileTest, AnInstanceWithoutChangesWritesNothing)
{
    auto a = startInstance();
    a->setFavorite (3, "Kept");
    ASSERT_TRUE (a->saveSettingsNow());
    const auto written = settingsFile().getLastModificationTime();

    // Whatever another program (or a newer version) did to the file since, an instance that
    // changed nothing leaves it as it is.
    auto tree = fileTree();
    tree.setProperty ("favorite3", "Changed elsewhere", nullptr);
    ASSERT_TRUE (writeValueTreeFile (tree, settingsFile()));

    ASSERT_TRUE (a->saveSettingsNow());
    tw::test::pumpFor (3 * InternalPlugin::settingsSaveIntervalMs);
    a.reset();
    EXPECT_EQ (fileTree()["favorite3"].toString(), "Changed elsewhere");
    EXPECT_GE (settingsFile().getLastModificationTime(), written);
}

TEST_F (SettingsFileTest, WhatLiesInTheFilesPlaceIsSetAsideNeverDeleted)
{
    struct Case { const char* what; bool folder; };

    for (const auto& c : { Case { "a folder with a file in it", true }, Case { "a damaged file", false } })
    {
        SCOPED_TRACE (c.what);
        AppFolders::get().midiMapsFolder.deleteRecursively();
        ASSERT_TRUE (AppFolders::get().midiMapsFolder.createDirectory());

        if (c.folder)
        {
            ASSERT_TRUE (settingsFile().getChildFile ("mine.txt").create());
            ASSERT_TRUE (settingsFile().getChildFile ("mine.txt").replaceWithText ("user data"));
        }
        else
        {
            ASSERT_TRUE (settingsFile().replaceWithText ("not a value tree"));
        }

        auto p = startInstance();
        EXPECT_EQ (p->getFavorite (0), "") << "a fresh start";
        p->setFavorite (0, "New");
        ASSERT_TRUE (p->saveSettingsNow());

        EXPECT_TRUE (settingsFile().existsAsFile());
        EXPECT_EQ (fileTree()["favorite0"].toString(), "New");

        const auto aside = AppFolders::get().midiMapsFolder.findChildFiles (juce::File::findFilesAndDirectories, false, processorName + ".damaged*");
        ASSERT_EQ (aside.size(), 1);

        if (c.folder)
            EXPECT_EQ (aside[0].getChildFile ("mine.txt").loadFileAsString(), "user data");
        else
            EXPECT_EQ (aside[0].loadFileAsString(), "not a value tree");
    }
}

TEST_F (SettingsFileTest, NestedAndNeverLoadedInstancesWriteNoFile)
{
    {
        TestProcessor nested (processorName, 3);
        nested.setFavorite (0, "Nested");
        EXPECT_TRUE (nested.saveSettingsNow());
    }

    {
        // Top-level, but its settings pass never ran (the thread was stopped first).
        auto p = std::make_unique<TestProcessor> (processorName, 3);
        p->readsSettingsFile = true;
        p->stopBackgroundThreads();
        p->setTopLevelAndMarkLoaded();
        p->setFavorite (0, "Never loaded");
    }

    EXPECT_FALSE (settingsFile().exists());
}

//==============================================================================
// The unsaved-changes mark.

namespace
{
    void moveOnHostThread (MidiParam& param, int times)
    {
        std::thread host ([&]
        {
            for (int i = 0; i < times; ++i)
                param.setValueNotifyingHost ((float) (i % 10) / 10.0f + 0.05f);
        });
        host.join();
    }
}

TEST_F (SettingsFileTest, TheFirstChangeAfterCleanMarksOnceAndMetaParametersNever)
{
    TestProcessor p (processorName, 3);
    p.getParam (2)->isMeta = true;
    p.setDirty (false);
    tw::test::pumpUntilPolledUpdatesDelivered();
    ASSERT_FALSE (p.isDirty());

    tw::test::ChangeMessageCounter counter (p);

    moveOnHostThread (*p.getParam (2), 20);
    p.getParam (2)->setValueNotifyingHost (0.7f);
    tw::test::pumpUntilPolledUpdatesDelivered();
    tw::test::pumpFor (30);
    EXPECT_FALSE (p.isDirty()) << "a meta parameter";
    EXPECT_EQ (counter.messages, 0);

    // Many changes from the host's thread before the message thread gets round to them: one
    // mark, one change message.
    moveOnHostThread (*p.getParam (0), 50);
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return p.isDirty(); }));
    tw::test::pumpUntilPolledUpdatesDelivered();
    p.getParam (1)->setValueNotifyingHost (0.3f);
    tw::test::pumpFor (30);
    EXPECT_EQ (counter.messages, 1);
    EXPECT_TRUE ((bool) p.getMeta()["dirty"]);

    // Clean again: the next change on the message thread marks it again, once.
    p.setDirty (false);
    tw::test::pumpFor (30);
    EXPECT_EQ (counter.messages, 2);
    p.getParam (1)->setValueNotifyingHost (0.9f);
    p.getParam (1)->setValueNotifyingHost (0.1f);
    tw::test::pumpUntilPolledUpdatesDelivered();
    EXPECT_TRUE (p.isDirty());
    EXPECT_EQ (counter.messages, 3);
}

TEST_F (SettingsFileTest, NothingMarksWhileAPassRunsNorAfterAStateWasApplied)
{
    auto p = TestProcessor::createWithEverySaveMode (processorName, false);

    // A save pass held open while the host moves a parameter.
    std::atomic<bool> entered { false }, release { false };
    p->onSavePreset = [&]
    {
        entered = true;

        while (! release.load() && ! juce::Thread::currentThreadShouldExit())
            juce::Thread::sleep (1);
    };

    p->setDirty (true);
    p->saveTrigger.sendSynchronousChangeMessage();
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return entered.load(); }));
    p->setDirty (false);
    tw::test::pumpUntilPolledUpdatesDelivered();
    moveOnHostThread (*p->getParam (0), 10);
    tw::test::pumpFor (30);
    EXPECT_FALSE (p->isDirty()) << "changed while a pass runs";
    release = true;
    ASSERT_TRUE (p->waitUntilIdle());
    tw::test::pumpFor (50);
    EXPECT_FALSE (p->isDirty());

    // A state that moves every parameter, applied by the load/save thread: clean afterwards,
    // even once the value reports the pass left behind have reached the message thread.
    auto source = TestProcessor::createWithEverySaveMode (processorName, false);
    for (int i = 0; i < 3; ++i)
        source->getParam (i)->setValueNotifyingHost (0.2f + 0.3f * (float) i);

    p->setDirty (true);
    p->loadState (source->getState (true), true);
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! p->isBusy() && ! p->isDirty(); }));
    tw::test::pumpUntilPolledUpdatesDelivered();
    tw::test::pumpFor (50);
    EXPECT_FALSE (p->isDirty()) << "the applied values themselves marked it";

    // The same from the host's thread, while the message thread is busy elsewhere until the pass
    // is over: the clean mark and the pass's value reports then wait for it together.
    for (int i = 0; i < 3; ++i)
        source->getParam (i)->setValueNotifyingHost (0.9f - 0.3f * (float) i);

    p->setDirty (true);
    tw::test::pumpUntilPolledUpdatesDelivered();
    std::thread host ([&] { p->loadState (source->getState (true), true); });
    host.join();

    for (int i = 0; i < 5000 && p->isBusy(); ++i)
        juce::Thread::sleep (1);

    ASSERT_FALSE (p->isBusy());
    tw::test::pumpUntilPolledUpdatesDelivered();
    tw::test::pumpFor (50);
    EXPECT_FLOAT_EQ (p->getParam (0)->getValue(), 0.9f);
    EXPECT_FALSE (p->isDirty()) << "the applied values themselves marked it";

    p->getParam (0)->setValueNotifyingHost (0.95f);
    tw::test::pumpUntilPolledUpdatesDelivered();
    EXPECT_TRUE (p->isDirty());
}

//==============================================================================
// Live mode and host gestures.

namespace
{
    void gestureOnHostThread (MidiParam& param, bool starting)
    {
        std::thread host ([&] { starting ? param.beginChangeGesture() : param.endChangeGesture(); });
        host.join();
    }

    bool isOn (InternalPlugin& p)
    {
        return p.enableParam.getValueObject()->getValue() != 0.0f;
    }
}

TEST_F (SettingsFileTest, InLiveModeTheProcessorIsOnExactlyWhileAHostGestureRuns)
{
    TestProcessor p (processorName, 3);
    p.setLive (true);
    p.enableParam.setUnnormalisedValue (0.0f);
    ASSERT_FALSE (isOn (p));

    struct Step { int param; bool starting; bool on; std::vector<int> gestures; };
    const Step steps[] =
    {
        { 0, true,  true,  { 0 } },
        { 1, true,  true,  { 0, 1 } },
        { 1, false, true,  { 0 } },       // the second ends while the first goes on
        { 0, false, false, {} },          // the last one ends
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (juce::String (s.param) + (s.starting ? " begins" : " ends"));
        gestureOnHostThread (*p.getParam (s.param), s.starting);
        ASSERT_TRUE (tw::test::pumpUntil ([&] { return isOn (p) == s.on; }));
        tw::test::pumpUntilPolledUpdatesDelivered();
        EXPECT_EQ (std::vector<int> (p.gestureParameters.begin(), p.gestureParameters.end()), s.gestures);
    }

    // Live mode off: gestures are followed but never touch the switch.
    p.setLive (false);
    ASSERT_TRUE (isOn (p));
    p.enableParam.setUnnormalisedValue (0.0f);
    gestureOnHostThread (*p.getParam (2), true);
    tw::test::pumpUntilPolledUpdatesDelivered();
    tw::test::pumpFor (20);
    EXPECT_EQ (p.gestureParameters, juce::Array<int> { 2 });
    EXPECT_FALSE (isOn (p));
    p.getParam (2)->endChangeGesture();
    EXPECT_TRUE (p.gestureParameters.isEmpty());
    EXPECT_FALSE (isOn (p));
}

TEST_F (SettingsFileTest, SwitchingLiveModeSetsColourTriggerModeAndLeavesTheProcessorOn)
{
    TestProcessor p (processorName, 1);
    auto& enable = p.enableParam;

    p.setLive (true);
    EXPECT_EQ (enable.getValueObject()->getColour(), juce::Colour (InternalPlugin::liveColour));
    EXPECT_TRUE (enable.buttonMode == MidiParam::ButtonMode::momentary);
    EXPECT_FLOAT_EQ (p.liveParam.getUnnormalisedValue(), 1.0f);

    p.setLive (true);
    EXPECT_EQ (enable.getValueObject()->getColour(), juce::Colour (InternalPlugin::liveColour));
    EXPECT_TRUE (enable.buttonMode == MidiParam::ButtonMode::momentary);

    // Leaving live mode with the momentary switch released: on again.
    enable.setUnnormalisedValue (0.0f);
    p.setLive (false);
    EXPECT_FLOAT_EQ (enable.getValueObject()->getValue(), 1.0f);
    EXPECT_EQ (enable.getValueObject()->getColour(), juce::Colour (InternalPlugin::enableColour));
    EXPECT_TRUE (enable.buttonMode == MidiParam::ButtonMode::toggle);
    EXPECT_FLOAT_EQ (p.liveParam.getUnnormalisedValue(), 0.0f);

    // Already out of live mode: the switch is left alone.
    enable.setUnnormalisedValue (0.0f);
    p.setLive (false);
    EXPECT_FLOAT_EQ (enable.getValueObject()->getValue(), 0.0f);

    // The live parameter itself switches the mode (a button bound to it).
    p.liveParam.setValueNotifyingHost (1.0f);
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return enable.buttonMode == MidiParam::ButtonMode::momentary; }));
}

//==============================================================================
TEST_F (SettingsFileTest, TheAudioThreadPlaysOnWhileTheSettingsAreReadAndSaved)
{
    {
        auto earlier = startInstance();
        earlier->getParam (0)->addMapping (controller (7));
        ASSERT_TRUE (earlier->saveSettingsNow());
    }

    auto p = std::make_unique<TestProcessor> (processorName, 3);
    p->getParam (2)->saveMode = MidiParam::SaveMode::settingsOnly;
    p->readsSettingsFile = true;
    p->stateRequested = true;   // no default preset asked of the web service
    auto head = tw::test::FakePlayHead::playing();
    p->setPlayHead (&head);
    p->prepareToPlay (44100.0, 64);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, silentBlocks { 0 };

    // The host's audio thread plays a controller that the file maps to Param0; its automation
    // thread moves Param1 in gestures.
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, 64);
        juce::MidiBuffer midi;

        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill (block.getWritePointer (c), 1.0f, 64);

            midi.clear();
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 0);
            p->processBlock (block, midi);

            if (block.getMagnitude (0, 64) == 0.0f)
                ++silentBlocks;

            ++blocks;
        }
    });

    std::thread automation ([&]
    {
        for (int i = 0; ! stop.load(); ++i)
        {
            auto* param = p->getParam (1);
            param->beginChangeGesture();
            param->setValueNotifyingHost ((float) (i % 10) / 10.0f);
            param->endChangeGesture();
            juce::Thread::sleep (1);
        }
    });

    p->setTopLevelAndMarkLoaded();
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return p->areSettingsLoaded() && ! p->isBusy(); }));
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return std::abs (p->getParam (0)->getUnnormalisedValue() - 100.0f / 127.0f) < 1.0e-3f; }))
        << "the mapping read from the file drives the parameter";

    p->setFavorite (4, "While playing");
    p->getParam (0)->addMapping (controller (9));
    EXPECT_TRUE (tw::test::pumpUntil ([] { return fileTree()["favorite4"].toString() == "While playing" && numMappingsInFile ("Param0") == 2; }));

    const auto blocksSoFar = blocks.load();
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return blocks.load() > blocksSoFar + 10; }));
    stop = true;
    audio.join();
    automation.join();
    tw::test::pumpUntilPolledUpdatesDelivered();

    EXPECT_EQ (silentBlocks.load(), 0) << "reading the settings silenced " << silentBlocks.load() << " of " << blocks.load() << " blocks";
    p->stopBackgroundThreads();
}
