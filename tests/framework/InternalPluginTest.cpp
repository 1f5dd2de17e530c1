/*
 * Checks the base processor class through a small test subclass: its parameters, its answers to a
 * host, its preset and state trees, its background passes and the way it is destroyed. Much of the
 * work is asynchronous, so a test typically triggers something, pumps the message loop until a
 * condition holds and then looks at counters or trees. A top-level processor loads its settings
 * and may ask the web service for the user's record, which a nested one does not. The gesture mode
 * and the service address outlive a processor, so the tests that change them put them back.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <thread>
#include "support/LogCapture.h"
#include "support/MessagePump.h"
#include "support/TempDataRoots.h"
#include "support/TestProcessor.h"
#include "support/WebDouble.h"
#include "framework/MySharedData.h"
#include "framework/ProcessorWindowList.h"
#include "ui/SettingsWindow.h"
#include "ui/StyleSheet.h"
#include "web/API_Adaptor.h"

using tw::test::TestProcessor;

namespace
{
    class InternalPluginTest : public tw::test::TempDataRootsTest {};

    // A ChangeBroadcaster delivers its messages later from the message loop and may merge several
    // into one. The count therefore grows only while messages are pumped, and the tests ask for
    // more than zero instead of an exact number.
    struct ChangeCounter : public juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override  { ++calls; }
        int calls = 0;
    };
}

//==============================================================================
TEST_F (InternalPluginTest, BuiltInParametersHaveTheirIdsNamesRangesUnitsAndValues)
{
    TestProcessor p;

    struct Row
    {
        // The row refers to a member of the processor, so the table must not outlive it.
        MidiParam& param;
        const char* id;
        const char* name;
        float start, end;
        float value;            // in range units
        float normalised;
        float defaultValue;     // normalised
        const char* units;
        int buttonMode, saveMode;
        juce::uint32 colour;
    };

    // The normalised column follows from the value and the range: a gain of 1 in -20 to 20 gives
    // (1 + 20) / 40 = 0.525. The default is a column of its own, because it need not match the
    // value a new processor starts with.
    const Row table[] =
    {
        { p.enableParam, "intPlugEnabled", "Enabled",   0.0f,   1.0f,   1.0f, 1.0f,  1.0f, "",   1, 1, 0x80ffd700 },
        { p.gainParam,   "Gain",           "Gain",    -20.0f,  20.0f,   1.0f, 0.525f, 0.0f, "dB", 0, 0, 0xffffffff },
        { p.mixParam,    "Mix",            "Mix",       0.0f, 100.0f, 100.0f, 1.0f,  1.0f, "%",  0, 0, 0xffffffff },
        { p.liveParam,   "live",           "Live",      0.0f,   1.0f,   0.0f, 0.0f,  0.0f, "",   1, 0, 0xffadd8e6 },
    };

    for (const auto& row : table)
    {
        // Names the row in a failure message, since the checks below are the same lines for the
        // four parameters.
        SCOPED_TRACE (row.id);
        auto& param = row.param;

        EXPECT_EQ (param.getId().toString(), row.id);
        EXPECT_EQ (param.paramID, row.id) << "the host id";
        EXPECT_EQ (param.getName(), row.name);
        EXPECT_EQ (param.getFullRange().start, row.start);
        EXPECT_EQ (param.getFullRange().end, row.end);
        EXPECT_EQ (param.getCurrentRange().start, row.start);
        EXPECT_EQ (param.getCurrentRange().end, row.end);
        EXPECT_FLOAT_EQ (param.getUnnormalisedValue(), row.value);
        EXPECT_FLOAT_EQ (param.getValue(), row.normalised);
        EXPECT_FLOAT_EQ (param.getDefaultValue(), row.defaultValue);
        EXPECT_EQ (param.getUnits(), row.units);
        EXPECT_EQ ((int) param.buttonMode, row.buttonMode);
        EXPECT_EQ ((int) param.saveMode, row.saveMode);
        EXPECT_EQ (param.getValueObject()->getColour().getARGB(), row.colour);
        EXPECT_EQ (param.getParameterIndex(), -1) << "built-in parameters are not the host's";
    }

    EXPECT_EQ (p.getNumParams(), 2) << "the built-in parameters stay out of the array";
    EXPECT_EQ (p.getParameters().size(), 2);
}

TEST_F (InternalPluginTest, EnableAndLiveCarryTheLooksIcons)
{
    TestProcessor p;
    // The look is fetched after the processor is made, because the constructor installs it. Before
    // that the default could be another class and the cast would give null.
    auto* look = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (look, nullptr) << "constructing a processor installs the product's look";

    const auto& enableIcon = p.enableParam.getValueObject()->offIcon;
    const auto& liveIcon = p.liveParam.getValueObject()->offIcon;

    EXPECT_FALSE (enableIcon.path.isEmpty());
    EXPECT_FALSE (liveIcon.path.isEmpty());
    EXPECT_EQ (enableIcon.path.getBounds(), look->powerIcon.getPath().getBounds());
    EXPECT_EQ (liveIcon.path.getBounds(), look->playIcon.getPath().getBounds());
    // The counter-example: a parameter without an icon of its own has an empty path, so the checks
    // above cannot pass by chance.
    EXPECT_TRUE (p.gainParam.getValueObject()->offIcon.path.isEmpty());
}

//==============================================================================
TEST_F (InternalPluginTest, RegistrationHandsEachArrayParameterToTheHostOnce)
{
    TestProcessor p ("Test Processor", 3);

    // This is a reference to the processor's own list, so the sizes checked later are current
    // without fetching it again.
    const auto& hostParams = p.getParameters();
    ASSERT_EQ (hostParams.size(), 3);

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (hostParams[i], p.getParam (i));
        EXPECT_EQ (p.getParam (i)->getParameterIndex(), i);
    }

    // The plug-in entry registers again: nothing new, nothing twice.
    p.registerParameters();
    // A parameter added twice would have made this six.
    EXPECT_EQ (p.getParameters().size(), 3);

    // A parameter appended later is registered by the next call.
    auto* late = p.getOrCreateParam (3);
    // JUCE gives a parameter its index when it is added to a processor, so -1 means that it has
    // not been handed over yet.
    EXPECT_EQ (late->getParameterIndex(), -1);
    p.registerParameters();
    ASSERT_EQ (p.getParameters().size(), 4);
    EXPECT_EQ (p.getParameters()[3], late);
    EXPECT_EQ (late->getParameterIndex(), 3);

    // Appended but never registered: the array still owns it (ASan reports a leak or a double
    // delete when ownership is wrong).
    p.getOrCreateParam (5);
    // The host's list still has the four registered ones, which shows that making a parameter does
    // not register it.
    EXPECT_EQ (p.getParameters().size(), 4);
}

TEST_F (InternalPluginTest, AGestureOpenAtDestructionEndsWithoutReachingTheGoneProcessor)
{
    struct GestureEnds : public juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override {}
        // JUCE reports the begin and the end of a gesture through this one callback, and the begin
        // is left out of the count.
        void parameterGestureChanged (int, bool starting) override   { ends += starting ? 0 : 1; }
        int ends = 0;
    };

    // The JUCE processor deletes its parameters after the base has gone; the parameter ends its
    // gesture then, and the base must no longer be among its listeners (ASan would report the
    // call into the destroyed object).
    GestureEnds listener;
    // The listener is declared before the processor and so outlives it. That is needed because the
    // last report arrives while the processor is being destroyed.
    auto p = std::make_unique<TestProcessor>();
    p->getParam (0)->addListener (&listener);
    p->getParam (0)->beginGesture();
    p.reset();

    // One end, for the gesture begun above and never ended by the test itself.
    EXPECT_EQ (listener.ends, 1);
}

namespace
{
    /** Does what JUCE's VST3 edit controller does at terminate, on the host's thread: removes
        itself as the processor's listener, then forgets the processor. Inside a host the
        plug-in's message thread is another one, and a report it is making at that moment still
        reads the processor from inside this listener. */
    class TerminatingController : public juce::AudioProcessorListener
    {
    public:
        enum class Report { value, gestureBegin, gestureEnd, display };

        /** Terminates during the first report of the given kind. */
        TerminatingController (InternalPlugin& p, Report kind) : processor (&p), awaited (kind)
        {
            // The listener is registered before the thread starts, so the removal cannot come
            // before the registration.
            p.addListener (this);

            // Plays the host's thread. It sleeps until the awaited report is in progress and then
            // removes the listener while that report is still running.
            terminator = std::thread ([this]
            {
                // Without a report the thread gives up after five seconds and leaves the processor
                // pointer set, so hasTerminated stays false and the test fails instead of hanging.
                if (! reportEntered.wait (5000))
                    return;

                auto* plugin = processor.load();
                // Signalled before the removal and not after it: removeListener is expected to
                // block until the report has ended, and the report is itself waiting for this
                // signal.
                removing.signal();
                plugin->removeListener (this);
                // Reached only after removeListener has returned. If the removal waits for the
                // report, the pointer is still set while the report reads it.
                processor.store (nullptr);
            });
        }

        ~TerminatingController() override
        {
            // Lets go of a report that might still be waiting. The join has to follow, because
            // destroying a std::thread that is still joinable ends the program, and because the
            // thread uses the members of this object.
            removing.signal();
            terminator.join();
        }

        // The pointer is written on the terminating thread and read on the test's thread, hence
        // the atomic.
        bool hasTerminated() const      { return processor.load() == nullptr; }
        bool heardAReport() const       { return entered.load(); }
        bool sawTheProcessorGo() const  { return processorGoneDuringReport.load(); }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override       { heard (Report::value); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override      { heard (Report::display); }
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override   { heard (Report::gestureBegin); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int) override     { heard (Report::gestureEnd); }

    private:
        void heard (Report kind)
        {
            // The kind is compared first, so a report of another kind does not use up the flag.
            // The exchange lets the first matching report through and turns later ones away.
            if (kind != awaited || entered.exchange (true))
                return;

            // First tells the other thread that a report is in progress, then waits until that
            // thread is about to remove the listener. From here on the two overlap.
            reportEntered.signal();
            removing.wait (5000);

            // Room for a terminate that does not wait for this report to come and forget the
            // processor before the report reads it, as the wrapper does next.
            juce::Thread::sleep (20);

            // A null here means that the removal did not wait for this report. The finding is
            // stored and checked by the test after the report, when both sides are done.
            if (processor.load() == nullptr)
                processorGoneDuringReport.store (true);
        }

        std::atomic<InternalPlugin*> processor;
        const Report awaited;
        std::atomic<bool> entered { false }, processorGoneDuringReport { false };
        // Such an event stays signalled until a wait takes it, so it does not matter which thread
        // arrives first.
        juce::WaitableEvent reportEntered, removing;
        std::thread terminator;
    };
}

// A host that terminates while the plug-in's message thread reports to it waits for that report:
// every kind of report the message thread makes, each while the host removes its listener.
TEST_F (InternalPluginTest, AHostRemovingItsListenerWaitsForTheReportItIsHandling)
{
    using Report = TerminatingController::Report;

    struct Row
    {
        const char* name;
        Report report;
        // "before" brings the processor into the state that the report needs, and "make" causes
        // the report itself. An empty "before" is skipped.
        std::function<void (TestProcessor&)> before, make;
    };

    const Row table[] =
    {
        { "a value",           Report::value,        {}, [] (TestProcessor& p) { p.getParam (0)->setValueInternal (0.7f, true, 0.0); } },
        { "a gesture's begin", Report::gestureBegin, {}, [] (TestProcessor& p) { p.getParam (0)->beginGesture(); } },
        { "a gesture's end",   Report::gestureEnd,   [] (TestProcessor& p) { p.getParam (0)->beginGesture(); },
                                                         [] (TestProcessor& p) { p.getParam (0)->endGesture(); } },
        { "a latency change",  Report::display,      {}, [] (TestProcessor& p) { p.setLatencySamples (64); } },
    };

    for (const auto& row : table)
    {
        SCOPED_TRACE (row.name);
        TestProcessor p;

        // Runs before the controller listens, so the begin that prepares the row for a gesture's
        // end is not heard.
        if (row.before)
            row.before (p);

        {
            // The inner block destroys the controller, and with it joins its thread, while the
            // processor still exists.
            TerminatingController controller (p, row.report);
            row.make (p);

            // The other thread can finish its removal only after the report has returned, so the
            // test has to allow it a moment.
            EXPECT_TRUE (tw::test::pumpUntil ([&] { return controller.hasTerminated(); }));
            EXPECT_TRUE (controller.heardAReport());
            EXPECT_FALSE (controller.sawTheProcessorGo()) << "the host forgot the processor while its report read it";
        }

        // Updates still on their way are delivered while the processor of this row is alive.
        tw::test::pumpUntilPolledUpdatesDelivered();
    }
}

//==============================================================================
TEST_F (InternalPluginTest, HostQuestionsGetTheBasesAnswers)
{
    TestProcessor p ("Auto Filter 2");

    EXPECT_EQ (p.getTailLengthSeconds(), 1.0);
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_TRUE (p.hasEditor());

    EXPECT_EQ (p.getParameterName (0), "Param0");
    EXPECT_EQ (p.getParameterName (1), "Param1");
    // An index past the end and a negative one both give an empty name instead of reading outside
    // the array.
    EXPECT_EQ (p.getParameterName (2), "");
    EXPECT_EQ (p.getParameterName (-1), "");

    // Channel indices start at 0 and the names shown for them at 1.
    EXPECT_EQ (p.getInputChannelName (0), "1");
    EXPECT_EQ (p.getOutputChannelName (1), "2");

    juce::PluginDescription d;
    // Set before the description is filled in, because the number is copied from the processor. A
    // processor that was given none reports -1, as the generator below shows.
    p.uniqueId = 37;
    p.fillInPluginDescription (d);
    EXPECT_EQ (d.name, "Auto Filter 2");
    EXPECT_EQ (d.descriptiveName, "Auto Filter 2");
    EXPECT_EQ (d.fileOrIdentifier, "Auto Filter 2");
    EXPECT_EQ (d.pluginFormatName, "custom");
    EXPECT_EQ (d.category, "Native");
    EXPECT_EQ (d.manufacturerName, "Thornwell Software");
    EXPECT_EQ (d.version, "8.2.8");
    EXPECT_EQ (d.lastFileModTime, juce::Time (0));
    EXPECT_EQ (d.uniqueId, 37);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
    EXPECT_FALSE (d.isInstrument);

    TestProcessor generator ("Generator", 0, TestProcessor::BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo(), true));
    // The same description object is filled again, so a field that this call left alone would
    // still hold the first processor's value, such as the id 37.
    generator.fillInPluginDescription (d);
    EXPECT_TRUE (d.isInstrument) << "no input channels";
    EXPECT_EQ (d.uniqueId, -1);
}

TEST_F (InternalPluginTest, OneProgramNamedAfterTheCurrentPreset)
{
    TestProcessor p;

    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0) << "a valid index";
    EXPECT_EQ (p.getProgramName (0), "Default") << "before a preset is loaded";
    EXPECT_EQ (p.getProgramName (1), "");
    EXPECT_EQ (p.getProgramName (-1), "");

    // The three keys are set from the weakest to the strongest and the earlier ones stay in place.
    // "preset_name" therefore wins over "presetName", and "name" wins over both.
    p.meta.setProperty ("presetName", "Old Key", nullptr);
    EXPECT_EQ (p.getProgramName (0), "Old Key");
    p.meta.setProperty ("preset_name", "Display Name", nullptr);
    EXPECT_EQ (p.getProgramName (0), "Display Name");
    p.meta.setProperty ("name", "Warm Glue", nullptr);
    EXPECT_EQ (p.getProgramName (0), "Warm Glue");

    // Both calls come from hosts that treat presets as programs. The index stays 0 and the name
    // still comes from the preset.
    p.setCurrentProgram (0);
    p.changeProgramName (0, "Renamed");
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Warm Glue") << "renaming and switching change nothing";
}

TEST_F (InternalPluginTest, BusesLayoutNeedsTheSameOneOrTwoChannelsInAndOut)
{
    using Set = juce::AudioChannelSet;

    struct Case { Set in, out; bool supported; };

    // The refused layouts fail for different reasons: the channel counts of in and out differ, or
    // they are the same but not one or two. Two disabled buses are equal as well and still
    // refused, since they have no channel at all.
    const Case cases[] =
    {
        { Set::mono(),                 Set::mono(),                 true  },
        { Set::stereo(),               Set::stereo(),               true  },
        { Set::mono(),                 Set::stereo(),               false },
        { Set::stereo(),               Set::mono(),                 false },
        { Set::disabled(),             Set::disabled(),             false },
        { Set::disabled(),             Set::stereo(),               false },
        { Set::create5point1(),        Set::create5point1(),        false },
        { Set::createLCR(),            Set::createLCR(),            false },
    };

    TestProcessor p;

    for (const auto& c : cases)
    {
        InternalPlugin::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        // The description is streamed in because the row has no name that a failure could show.
        EXPECT_EQ (p.isBusesLayoutSupported (layout), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }

    // Through JUCE's own negotiation, as a host asks.
    InternalPlugin::BusesLayout monoToStereo, mono;
    monoToStereo.inputBuses.add (Set::mono());
    monoToStereo.outputBuses.add (Set::stereo());
    mono.inputBuses.add (Set::mono());
    mono.outputBuses.add (Set::mono());

    // A refused layout must leave the previous one in force, which the count of two output
    // channels confirms.
    EXPECT_FALSE (p.setBusesLayout (monoToStereo));
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    EXPECT_TRUE (p.setBusesLayout (mono));
    EXPECT_EQ (p.getTotalNumInputChannels(), 1);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 1);
}

TEST_F (InternalPluginTest, SetPlayHeadKeepsTheOldOneForNull)
{
    struct StubPlayHead : public juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override   { return {}; }
    };

    // Both heads are declared before the processor, so they outlive the pointer it keeps to one of
    // them after being given null.
    StubPlayHead first, second;
    TestProcessor p;

    p.setPlayHead (&first);
    EXPECT_EQ (p.getPlayHead(), &first);
    p.setPlayHead (nullptr);
    EXPECT_EQ (p.getPlayHead(), &first);
    p.setPlayHead (&second);
    EXPECT_EQ (p.getPlayHead(), &second);
}

//==============================================================================
TEST_F (InternalPluginTest, FindPresetTreeMatchesNamesWithoutRegardToCase)
{
    TestProcessor p;
    p.meta.setProperty ("name", "Warm Glue", nullptr);

    juce::ValueTree existing ("Preset");
    existing.setProperty ("name", "Warm Glue", nullptr);
    p.presets.appendChild (existing, nullptr);

    // ValueTree's == asks whether both refer to the same node and not whether their contents are
    // alike, so this proves that the existing entry was found and no copy was made.
    EXPECT_EQ (p.findPresetTree ("warm glue"), existing) << "another spelling of the current name";
    EXPECT_EQ (p.findPresetTree ("Warm Glue"), existing);
    EXPECT_EQ (p.presets.getNumChildren(), 1);

    // A missing entry is created once, and found again in any spelling.
    auto created = p.findPresetTree ("Punchy");
    EXPECT_TRUE (created.hasType ("Preset"));
    EXPECT_EQ (created["name"].toString(), "Punchy");
    EXPECT_EQ (p.presets.getNumChildren(), 2);
    // The new entry is appended behind the existing ones.
    EXPECT_EQ (p.presets.getChild (1), created);
    EXPECT_EQ (p.findPresetTree ("Punchy"), created);
    EXPECT_EQ (p.findPresetTree ("PUNCHY"), created);
    EXPECT_EQ (p.presets.getNumChildren(), 2);

    // Of two spellings in the list (from the store, say), the exact one.
    juce::ValueTree upper ("Preset");
    upper.setProperty ("name", "PUNCHY", nullptr);
    p.presets.appendChild (upper, nullptr);
    EXPECT_EQ (p.findPresetTree ("PUNCHY"), upper);
    // No entry is spelled exactly "punchy", so the first one in the list that matches without
    // regard to case is taken. "Punchy" at index 1 comes before "PUNCHY" at index 2.
    EXPECT_EQ (p.findPresetTree ("punchy"), created);

    // Assets hang below their entries, created on first use.
    auto asset = p.getPresetAsset ("Punchy");
    EXPECT_TRUE (asset.hasType ("asset"));
    // The asset is a child of the preset's entry, so asking again finds that child and adds no
    // second one.
    EXPECT_EQ (created.getChildWithName ("asset"), asset);
    EXPECT_EQ (p.getPresetAsset ("Punchy"), asset);

    auto current = p.getCurrentAsset();
    EXPECT_EQ (p.meta.getChildWithName ("asset"), current);
    EXPECT_EQ (p.getCurrentAsset(), current);
    // The two calls above have left a single asset child, so the second call reused the first
    // one's.
    EXPECT_EQ (p.meta.getNumChildren(), 1);
}

TEST_F (InternalPluginTest, IdentifierNameKeepsOnlyIdentifierCharacters)
{
    // Letters, digits and underscores stay, while spaces and brackets are dropped. Nothing is left
    // of " - ", and the result is then the null Identifier.
    const std::pair<const char*, juce::Identifier> cases[] =
    {
        { "Auto Filter 2",  "AutoFilter2" },
        { "Compressor",     "Compressor" },
        { "LFO_1 (mod)",    "LFO_1mod" },
        { " - ",            juce::Identifier() },
    };

    for (const auto& [name, expected] : cases)
    {
        TestProcessor p (name, 0);
        EXPECT_EQ (p.getIdentifierName(), expected) << name;
    }
}

//==============================================================================
TEST_F (InternalPluginTest, DirtyMarkLivesInMetaAndState)
{
    TestProcessor p;
    ChangeCounter changes;
    p.addChangeListener (&changes);

    EXPECT_TRUE (p.isDirty()) << "a new processor has unsaved changes";

    p.setDirty (false);
    EXPECT_FALSE (p.isDirty());
    // The mark is also written into the state tree, so it goes along with whatever is made from
    // that tree.
    EXPECT_EQ (p.state["dirty"], juce::var (false));
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return changes.calls > 0; }));

    p.setDirty (true);
    EXPECT_TRUE (p.isDirty());
    EXPECT_EQ (p.state["dirty"], juce::var (true));

    // The counter is declared after the processor and is destroyed first, so the processor has to
    // forget it here.
    p.removeChangeListener (&changes);
}

TEST_F (InternalPluginTest, ResetTreesKeepsTheProcessorListening)
{
    TestProcessor p;
    ChangeCounter changes;
    p.addChangeListener (&changes);

    p.meta.setProperty ("name", "Warm Glue", nullptr);
    // The trees are exchanged for fresh ones and not just emptied. The processor has to be
    // listening to the new ones afterwards, or later changes would go unnoticed.
    p.resetTrees();
    EXPECT_EQ (p.getCurrentPresetName(), "");
    EXPECT_TRUE (p.meta.hasType ("meta"));
    EXPECT_TRUE (p.state.hasType ("state"));
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return changes.calls > 0; })) << "told of the redirection";

    // Back to zero, so the wait below is not met by the message that the reset caused.
    changes.calls = 0;
    p.meta.appendChild (juce::ValueTree ("asset"), nullptr);
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return changes.calls > 0; })) << "still listening to the new tree";

    p.removeChangeListener (&changes);
}

TEST_F (InternalPluginTest, DebugViewSwitchesTheSharedDebugFlag)
{
    TestProcessor p;
    // The flag belongs to data shared between processors, so it is given a known value first.
    p.sharedData->debug = false;
    // No component comes back. What the call does is switch the flag.
    EXPECT_EQ (p.createDebugUI(), nullptr);
    EXPECT_TRUE (p.sharedData->debug);
}

//==============================================================================
TEST_F (InternalPluginTest, PrepareStoresTheFormatAndAdaptsGesturesInTheTopLevelInstanceOnly)
{
    // The gesture mode is shared by the whole process. Switching it one way and back gives the
    // test a known start, whatever ran before it.
    MidiParam::setHostIsBitwigStudioForTesting (true);
    MidiParam::adaptGesturesToHost();
    MidiParam::setHostIsBitwigStudioForTesting (false);
    MidiParam::adaptGesturesToHost();
    ASSERT_TRUE (MidiParam::hasSynchronousGestures());

    // Naming the host alone changes nothing yet: the mode follows when adaptGesturesToHost is
    // called. What happens from here on is therefore the work of prepareToPlay.
    MidiParam::setHostIsBitwigStudioForTesting (true);

    TestProcessor nested;
    nested.prepareToPlay (48000.0, 256);
    EXPECT_EQ (nested.getSampleRate(), 48000.0);
    EXPECT_EQ (nested.getBlockSize(), 256);
    // The subclass is given the same rate and block size as the ones the base has stored.
    EXPECT_EQ (nested.preparedRate, 48000.0);
    EXPECT_EQ (nested.preparedBlockSize, 256);
    EXPECT_TRUE (MidiParam::hasSynchronousGestures()) << "a nested processor leaves the host alone";

    auto top = TestProcessor::createTopLevel();
    top->prepareToPlay (44100.0, 512);
    EXPECT_FALSE (MidiParam::hasSynchronousGestures()) << "gestures go through the message thread in Bitwig Studio";

    // An empty value takes the pretended host away, and adapting once more puts the mode right for
    // the tests that follow.
    MidiParam::setHostIsBitwigStudioForTesting (std::nullopt);
    MidiParam::adaptGesturesToHost();
}

//==============================================================================
TEST_F (InternalPluginTest, OnlyTheTopLevelInstanceLoadsItsSettingsAndOnlyOnce)
{
    TestProcessor nested;
    // Without the top-level flag the call leaves the settings empty and starts no thread.
    nested.markLoadedAndStartLoader();
    EXPECT_EQ (nested.settings.getNumProperties(), 0);
    EXPECT_FALSE (nested.loadSaveThread->isThreadRunning());

    auto top = std::make_unique<TestProcessor>();
    top->setTopLevelAndMarkLoaded();
    EXPECT_TRUE (top->isTopLevel());
    EXPECT_EQ (top->settings["loaded"], juce::var (true));
    // The count goes up inside the pass, so the test waits for the pass to end as well.
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return top->loadSettingsCalls.load() == 1 && ! top->isBusy(); }));
    // The mode can still be read after the pass is over, so it tells which kind of pass ran last.
    EXPECT_EQ (top->loadSaveThread->getMode(), InternalPlugin::PlugLoadSave::loadSettingsMode);

    top->markLoadedAndStartLoader();
    top->registerParameters();
    // Gives a second pass, if one had been started, the time to run and be counted.
    tw::test::pumpFor (50);
    EXPECT_EQ (top->loadSettingsCalls.load(), 1) << "the settings are asked for once";

    // A host's prepareToPlay and the pass applying a restored state can ask at the same time.
    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE (round);
        TestProcessor p;
        // The flag is set directly because setTopLevelAndMarkLoaded would already ask for the
        // settings, and the two calls below would have nothing left to compete for.
        p.topLevel.store (true);
        // Both threads ask at about the same time and one of them must win. Twenty rounds make it
        // more likely that the calls really overlap.
        std::thread other ([&] { p.markLoadedAndStartLoader(); });
        p.markLoadedAndStartLoader();
        other.join();
        // The wait is for more than zero and not for exactly one, so a second load shows as a
        // wrong count below and not as a time-out here.
        ASSERT_TRUE (tw::test::pumpUntil ([&] { return p.loadSettingsCalls.load() > 0 && ! p.isBusy(); }));
        tw::test::pumpFor (5);
        EXPECT_EQ (p.loadSettingsCalls.load(), 1);
        EXPECT_EQ (p.settings["loaded"], juce::var (true));
    }
}

TEST_F (InternalPluginTest, TriggersStartPassesOnTheStateTree)
{
    TestProcessor p;
    p.state.setProperty ("marker", 1, nullptr);

    // Each pass works on a copy of "state" as it was when the pass was asked for, so nothing
    // written to "state" afterwards reaches a running pass.
    p.loadTrigger.sendChangeMessage();
    // The message is delivered from the message loop, so the pass does not begin within the call.
    // isEquivalentTo compares contents, while the comparison below asks whether it is the same
    // node.
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return p.loadSaveThread->pendingTree.isEquivalentTo (p.state); }));
    EXPECT_NE (p.loadSaveThread->pendingTree, p.state) << "a copy, not the shared tree";
    EXPECT_EQ (p.loadSaveThread->getMode(), InternalPlugin::PlugLoadSave::applyStateMode);
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! p.isBusy(); }));

    p.saveTrigger.sendChangeMessage();
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return p.loadSaveThread->getMode() == InternalPlugin::PlugLoadSave::savePresetMode; }));
    EXPECT_EQ ((int) p.loadSaveThread->pendingTree["marker"], 1);

    p.state.setProperty ("marker", 2, nullptr);
    // The marker in "state" is now 2, but the copy was made when the save was asked for and still
    // has 1.
    EXPECT_EQ ((int) p.loadSaveThread->pendingTree["marker"], 1);
}

TEST_F (InternalPluginTest, BusyReflectsARunningPass)
{
    auto p = std::make_unique<TestProcessor>();
    std::atomic<bool> entered { false }, release { false };

    // Runs on the loader's thread, inside the pass, hence the atomics.
    p->onLoadSettings = [&]
    {
        entered = true;

        // Holds the pass open until the test lets it go. It also looks at the thread's exit
        // request, so the pass can end when the thread is told to stop.
        while (! release.load() && ! juce::Thread::currentThreadShouldExit())
            juce::Thread::sleep (1);
    };

    EXPECT_FALSE (p->isBusy());
    p->setTopLevelAndMarkLoaded();
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return entered.load(); }));

    EXPECT_TRUE (p->isLoading());
    EXPECT_FALSE (p->isSaving());
    EXPECT_TRUE (p->isBusy());
    // The return value says that the request was accepted, not that the pass has started: the
    // count of saves is still 0 a few lines below.
    EXPECT_TRUE (p->loadSaveThread->startPass (InternalPlugin::PlugLoadSave::savePresetMode))
        << "a request during a pass is queued behind it";
    EXPECT_EQ (p->loadSaveThread->getMode(), InternalPlugin::PlugLoadSave::loadSettingsMode)
        << "a running pass keeps its mode";
    EXPECT_EQ (p->savePresetCalls.load(), 0);

    release = true;
    // The processor counts as busy until the queued save is done as well. Otherwise this wait
    // could end between the two passes, with no save made yet.
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return ! p->isBusy(); }));
    EXPECT_EQ (p->savePresetCalls.load(), 1) << "the queued save ran after the pass";
}

//==============================================================================
TEST_F (InternalPluginTest, DestructionWithIdleThreadsTakesNoTimeOutPath)
{
    auto p = TestProcessor::createTopLevel();
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! p->isBusy(); }));
    // The search thread has run once and ended, so both threads have been used and are idle when
    // the processor goes.
    p->presetSearcher->startScan();
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! p->presetSearcher->isThreadRunning(); }));

    // The capture starts just before the destruction, so it holds no lines from the setup.
    const tw::test::ScopedLogCapture log;
    p.reset();

    // Each thread had ended when it was asked to: none was waited for past its time.
    EXPECT_FALSE (log.contains (tw::test::slowThreadLogText)) << log.getLines().joinIntoString ("\n");
}

TEST_F (InternalPluginTest, DestructionWithABusyPassLetsThePassEndAndReturnsInTime)
{
    struct Case
    {
        const char* what;
        std::function<void()> work;
    };

    // The first pass watches for the exit request and ends quickly. The second ignores it for 300
    // ms, so the destructor has to wait it out.
    const Case cases[] =
    {
        { "a pass that ends when asked to", []
          {
              while (! juce::Thread::currentThreadShouldExit())
                  juce::Thread::sleep (1);
          } },
        { "a pass that does not look at the request (a file being written, say)", []
          {
              juce::Thread::sleep (300);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Declared before the processor because the pass still writes to them while the processor
        // is being destroyed.
        std::atomic<bool> entered { false }, returned { false };
        auto p = std::make_unique<TestProcessor>();

        p->onLoadSettings = [&]
        {
            entered = true;
            c.work();
            // Reached only when the work has returned normally. A thread that was killed in the
            // middle would leave this false.
            returned = true;
        };

        p->setTopLevelAndMarkLoaded();
        ASSERT_TRUE (tw::test::pumpUntil ([&] { return entered.load(); }));

        const tw::test::ScopedLogCapture log;
        p.reset();

        // Nothing is pumped between the destruction and this check, so the pass must be over by
        // the time reset returns.
        EXPECT_TRUE (returned.load()) << "the pass ended by itself, it was not killed";
        EXPECT_FALSE (log.contains (tw::test::slowThreadLogText)) << "it ended within the time it is given";
    }
}

TEST_F (InternalPluginTest, StoppedThreadsStartNothingMore)
{
    auto p = TestProcessor::createTopLevel();
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! p->isBusy(); }));

    // Stops the threads while the processor itself stays alive, so requests made afterwards can
    // still be tried.
    p->stopBackgroundThreads();

    // The refusal is reported to the caller, unlike with the trigger and the scan below, which
    // quietly do nothing.
    EXPECT_FALSE (p->loadSaveThread->startPass (InternalPlugin::PlugLoadSave::applyStateMode, p->state));
    p->saveTrigger.sendChangeMessage();
    p->presetSearcher->startScan();
    // The trigger's message is delivered during this time, so a pass that it started would show in
    // the checks below.
    tw::test::pumpFor (30);

    EXPECT_FALSE (p->loadSaveThread->isThreadRunning());
    EXPECT_FALSE (p->presetSearcher->isThreadRunning());
    // The one load is the one that createTopLevel caused.
    EXPECT_EQ (p->loadSettingsCalls.load(), 1);
}

//==============================================================================
TEST_F (InternalPluginTest, DestructionClosesOnlyThisProcessorsWindows)
{
    auto a = TestProcessor::createTopLevel ("A");
    auto b = TestProcessor::createTopLevel ("B");
    TestProcessor nested ("Nested");

    // A SafePointer turns null when its component is deleted, which lets the test see the deletion
    // without touching freed memory.
    juce::Component::SafePointer<juce::Component> windowOfA (new juce::Component ("window of A"));
    juce::Component::SafePointer<juce::Component> windowOfB (new juce::Component ("window of B"));
    juce::Component::SafePointer<juce::Component> windowOfNested (new juce::Component ("window of nested"));
    openPluginWindows().add (*windowOfA, *a);
    openPluginWindows().add (*windowOfB, *b);
    openPluginWindows().add (*windowOfNested, nested);

    // Panels torn off onto the desktop.
    juce::Component::SafePointer<SettingsWindow> panelOfA (new SettingsWindow ("Automation", new juce::Component(), a.get()));
    juce::Component::SafePointer<SettingsWindow> panelOfB (new SettingsWindow ("Automation", new juce::Component(), b.get()));
    // These panels are held in a list separate from the plug-in windows above, and the destructor
    // has to go through both.
    SettingsWindow::detachedWindows.add (panelOfA);
    SettingsWindow::detachedWindows.add (panelOfB);

    a.reset();

    EXPECT_EQ (windowOfA, nullptr);
    EXPECT_EQ (panelOfA, nullptr);
    EXPECT_NE (windowOfB, nullptr) << "another instance's window stays";
    EXPECT_NE (windowOfNested, nullptr);
    ASSERT_NE (panelOfB, nullptr) << "another instance's panel stays";
    // The list must hold no pointer to a deleted panel, so exactly the other processor's panel is
    // left in it.
    EXPECT_EQ (SettingsWindow::detachedWindows, juce::Array<SettingsWindow*> { panelOfB.getComponent() });
    EXPECT_EQ (openPluginWindows().getNumWindowsOf (*b), 1);

    b.reset();
    EXPECT_EQ (windowOfB, nullptr);
    EXPECT_EQ (panelOfB, nullptr);
    EXPECT_TRUE (SettingsWindow::detachedWindows.isEmpty());

    // The nested processor is still alive, so nothing else deletes its window. The list drops a
    // window that is deleted from outside.
    delete windowOfNested.getComponent();   // closed by the user
    EXPECT_EQ (openPluginWindows().getNumWindowsOf (nested), 0);
}

//==============================================================================
namespace
{
    /** Temporary data folders and a fresh web double, in a process that has not asked for the
        user's record yet. */
    class InternalPluginWebTest : public tw::test::TempDataRootsTest
    {
    protected:
        void SetUp() override
        {
            TempDataRootsTest::SetUp();
            service = std::make_unique<tw::test::WebDouble>();
            ASSERT_TRUE (service->isRunning()) << service->getStartError();
            // The address has to be set before a processor is made, because a top-level one may
            // send its request as soon as it starts.
            API_Adaptor::setServiceBaseUrl (service->getBaseUrl());
            // Whether the record was asked for is remembered for the whole process, so without
            // this the first test to ask would silence the later ones.
            InternalPlugin::forgetUserInfoRequestForTesting();
            // The fixture holds the shared data itself, so a test can enter a user before the
            // first processor exists.
            shared = MySharedData::getInstance();
        }

        void TearDown() override
        {
            // Undone in the reverse order of SetUp. The default address is restored before the web
            // double goes, so no client is left pointing at a server that has stopped.
            shared.reset();
            API_Adaptor::setServiceBaseUrl (API_Adaptor::defaultServiceBaseUrl);
            service.reset();
            TempDataRootsTest::TearDown();
        }

        int userInfoRequests()      { return service->getRequests (userInfoPath).size(); }

        static constexpr const char* userInfoPath = "registration/get_user_info/";
        std::unique_ptr<tw::test::WebDouble> service;
        std::shared_ptr<MySharedData> shared;
    };
}

TEST_F (InternalPluginWebTest, ALoggedInUsersRecordIsRequestedOncePerProcess)
{
    shared->userData.setProperty ("email", "ada@example.test", nullptr);

    auto first = TestProcessor::createTopLevel();
    ASSERT_TRUE (service->waitForRequests (1, 5000, userInfoPath));

    const auto request = service->getRequests (userInfoPath)[0];
    // The e-mail is the one field that is sent.
    EXPECT_EQ (tw::test::WebDouble::fieldsOf (request), juce::StringArray ("user_email=ada@example.test"));

    // The reply comes back to the processor's own client, which takes it in.
    ASSERT_TRUE (service->waitForRequests (1, 5000, userInfoPath, true));
    // The name is not set by this test: it comes with the web double's reply, so it shows that the
    // reply was applied.
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return shared->userData["name"].toString() == "Ada"; }));
    EXPECT_EQ (first->apiAdaptor->responses.size(), 0);

    auto second = TestProcessor::createTopLevel();
    TestProcessor nested;
    // A fixed wait, because there is no event to wait for when the expected result is that nothing
    // is sent.
    tw::test::pumpFor (300);
    EXPECT_EQ (userInfoRequests(), 1) << "other processors of the process do not ask again";
}

TEST_F (InternalPluginWebTest, NoRequestWhileNobodyIsLoggedIn)
{
    // A registration that finds no user does not count as the one request of the process, so the
    // chance is still there for the processor made below.
    auto loggedOut = TestProcessor::createTopLevel();
    tw::test::pumpFor (300);
    EXPECT_EQ (userInfoRequests(), 0);

    // The first registration that sees a user asks, even after earlier ones that saw none.
    shared->userData.setProperty ("email", "ada@example.test", nullptr);
    auto loggedIn = TestProcessor::createTopLevel();
    EXPECT_TRUE (service->waitForRequests (1, 5000, userInfoPath));
}

TEST_F (InternalPluginWebTest, AKnownUserIdNeedsNoRequest)
{
    shared->userData.setProperty ("email", "ada@example.test", nullptr);
    shared->userData.setProperty ("userId", 12, nullptr);

    // Unlike a registration without a user, this one settles the matter for the process although
    // nothing was sent.
    auto p = TestProcessor::createTopLevel();
    tw::test::pumpFor (300);
    EXPECT_EQ (userInfoRequests(), 0);

    // The process has had its one chance: a record without "userId" later changes nothing.
    shared->userData.removeProperty ("userId", nullptr);
    auto q = TestProcessor::createTopLevel();
    tw::test::pumpFor (300);
    EXPECT_EQ (userInfoRequests(), 0);
}

TEST_F (InternalPluginWebTest, DestructionDoesNotWaitForTheWebService)
{
    // The reply is held back for 20 seconds, so a destructor that waited for it would return with
    // the request already answered.
    ASSERT_TRUE (service->setBehaviour (userInfoPath, "normal", { { "delay_ms", 20000 } }));
    shared->userData.setProperty ("email", "ada@example.test", nullptr);

    auto p = TestProcessor::createTopLevel();
    // The request must have reached the service first, or there would be nothing in progress for
    // the destruction to cut short.
    ASSERT_TRUE (service->waitForRequests (1, 5000, userInfoPath));

    p.reset();

    const auto requests = service->getRequests (userInfoPath);
    ASSERT_EQ (requests.size(), 1);
    // The field is still empty, so the request was unanswered at this moment, after the processor
    // had been destroyed.
    EXPECT_TRUE (requests[0]["done_ms"].isVoid()) << "the processor was gone before the service answered";
}
