#include <gtest/gtest.h>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include "support/AllocationCounter.h"
#include "support/MessagePump.h"
#include "ParameterHost.h"
#include "support/TempDataRoots.h"

using tw::test::ChangeCounter;
using tw::test::HostCall;

namespace
{
    using Range = juce::NormalisableRange<float>;

    // What a host wrapper would hear from a parameter it listens to directly.
    struct ParameterCallCounter : public juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float) override     { ++calls; }
        void parameterGestureChanged (int, bool) override    { ++calls; }
        std::atomic<int> calls { 0 };
    };

    class HostNotificationTest : public tw::test::TempDataRootsTest
    {
    protected:
        void SetUp() override
        {
            TempDataRootsTest::SetUp();
            startHost (false);
        }

        void TearDown() override
        {
            host.reset();
            useBitwigGestures (false);
            MidiParam::setHostIsBitwigStudioForTesting (std::nullopt);
            TempDataRootsTest::TearDown();
        }

        // A fresh processor with an empty record, in the given host's gesture mode.
        void startHost (bool bitwig)
        {
            useBitwigGestures (bitwig);
            host = std::make_unique<tw::test::ParameterHost>();
            host->addListener (&recorder);
            recorder.clear();
        }

        static void useBitwigGestures (bool bitwig)
        {
            MidiParam::setHostIsBitwigStudioForTesting (bitwig);
            MidiParam::adaptGesturesToHost();
        }

        MidiParam* addParam (const juce::String& name, Range range = { 0.0f, 1.0f })
        {
            return host->add (new MidiParam (name, range));
        }

        // The host-facing calls of one parameter, in order.
        std::vector<HostCall> callsOf (const MidiParam* p) const
        {
            std::vector<HostCall> result;

            for (const auto& c : recorder.getCalls())
                if (c.index == p->getParameterIndex())
                    result.push_back (c);

            return result;
        }

        // Gestures of one parameter as the host saw them: every end after its begin, none left open.
        void expectBalancedGestures (const MidiParam* p) const
        {
            int open = 0;

            for (const auto& c : callsOf (p))
            {
                if (c.kind == HostCall::gestureBegin)
                {
                    EXPECT_EQ (open++, 0) << p->paramID << ": begin inside a gesture";
                }
                else if (c.kind == HostCall::gestureEnd)
                {
                    EXPECT_EQ (open--, 1) << p->paramID << ": end without its begin";
                }
            }

            EXPECT_EQ (open, 0) << p->paramID << ": gesture left open";
        }

        bool waitForGestureEnds (const MidiParam* p, size_t count)
        {
            return tw::test::pumpUntil ([&] { return recorder.count (p->getParameterIndex(), HostCall::gestureEnd) >= count; });
        }

        tw::test::HostRecorder recorder;
        std::unique_ptr<tw::test::ParameterHost> host;
    };
}

TEST_F (HostNotificationTest, ABurstOfChangesReportsTheLatestValueOnceOnTheMessageThread)
{
    auto* p = addParam ("Gain", { 0.0f, 10.0f });

    for (int i = 1; i <= 100; ++i)
        p->setValueInternal ((float) i / 100.0f, true, 0.0);

    EXPECT_TRUE (recorder.getCalls().empty()) << "the host hears nothing outside the message loop";

    ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! callsOf (p).empty(); }));
    tw::test::pumpFor (30);

    auto calls = callsOf (p);
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0].kind, HostCall::value);
    EXPECT_FLOAT_EQ (calls[0].newValue, 1.0f);
    EXPECT_TRUE (calls[0].onMessageThread);

    // A value the host already has is not sent again.
    p->setValueInternal (1.0f, true, 0.0);
    p->notifyHost();
    tw::test::pumpFor (30);
    EXPECT_EQ (callsOf (p).size(), 1u);
}

TEST_F (HostNotificationTest, AParameterDeletedBeforeItsReportIsNotTouched)
{
    for (const bool bitwig : { false, true })
    {
        startHost (bitwig);

        auto* p = addParam ("Gain");
        const auto index = p->getParameterIndex();
        p->beginGesture();
        p->setValueInternal (0.7f, true, 0.0);
        p->endGesture();
        p->setValueInternal (0.2f, true, 0.0);   // reported after the gesture, still pending

        host.reset();
        tw::test::pumpFor (150);

        EXPECT_EQ (recorder.count (index, HostCall::value), bitwig ? 0u : 1u) << "bitwig " << bitwig;
        EXPECT_EQ (recorder.count (index, HostCall::gestureBegin), recorder.count (index, HostCall::gestureEnd));
    }
}

TEST_F (HostNotificationTest, AnUnregisteredParameterTellsItsControlsButNeverTheHost)
{
    for (const bool bitwig : { false, true })
    {
        useBitwigGestures (bitwig);

        MidiParam p ("Loose", { 0.0f, 1.0f });
        ASSERT_EQ (p.getParameterIndex(), -1);

        ParameterCallCounter hostSide;
        ChangeCounter controls;
        p.addListener (&hostSide);
        p.addChangeListener (&controls);

        p.beginGesture();
        p.setValueInternal (0.6f, true, 0.0);
        p.endGesture();
        p.notifyHost();

        EXPECT_TRUE (tw::test::pumpUntil ([&] { return controls.calls > 0; }));
        tw::test::pumpFor (150);
        EXPECT_EQ (hostSide.calls.load(), 0) << "bitwig " << bitwig;

        p.removeChangeListener (&controls);
        p.removeListener (&hostSide);
    }
}

TEST_F (HostNotificationTest, HostAutomationIsNotEchoedButLinkedParametersReportIt)
{
    auto* freq = addParam ("Freq", { 0.0f, 10.0f });
    auto* linked = host->add (new MidiParam ("FreqCopy", freq));
    auto* steps = addParam ("Steps", { 0.0f, 10.0f });
    steps->getValueObject()->isInteger = true;

    // The host writes on its own thread; 0.57 on the whole-number parameter is stored as 0.5.
    std::thread ([&] { freq->setValue (0.3f); steps->setValue (0.57f); }).join();

    ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! callsOf (linked).empty(); }));
    tw::test::pumpFor (30);

    EXPECT_TRUE (callsOf (freq).empty()) << "the host's own value is not sent back";
    EXPECT_TRUE (callsOf (steps).empty()) << "nor its quantised form";
    ASSERT_EQ (callsOf (linked).size(), 1u);
    EXPECT_FLOAT_EQ (callsOf (linked)[0].newValue, 0.3f);

    // A change made by a control reaches the host through every linked, registered parameter.
    freq->setValueInternal (0.8f, true, 0.0);
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return callsOf (freq).size() == 1 && callsOf (linked).size() == 2; }));
    EXPECT_FLOAT_EQ (callsOf (freq)[0].newValue, 0.8f);
    EXPECT_FLOAT_EQ (callsOf (linked)[1].newValue, 0.8f);
}

TEST_F (HostNotificationTest, AControlMovedInsideAHostChangeReachesTheHostFromEitherThread)
{
    // A listener of the automated value moves another control while the host's change is being
    // told: that change is the control's own, while the rest of the host's change stays the
    // host's. The host sets values on its audio thread and, through its edit controller, on the
    // message thread.
    struct MovesAnother : public ParameterValueObject::Listener
    {
        void valueObjectChanged (ParameterValueObject*) override
        {
            if (std::exchange (pending, false))
                other->setValueInternal (0.7f, true, 0.0);
        }

        MidiParam* other = nullptr;
        bool pending = true;
    };

    for (const bool fromMessageThread : { true, false })
    {
        startHost (false);
        auto* freq = addParam ("Freq", { 0.0f, 10.0f });
        auto* linked = host->add (new MidiParam ("FreqCopy", freq));
        auto* mix = addParam ("Mix");

        MovesAnother mover;
        mover.other = mix;
        freq->getValueObject()->addListener (&mover);

        // The message thread writes the parameters' state copies at once, any other thread
        // leaves them to the message thread.
        std::optional<bool> freqMirroredAtOnce, mixMirroredAtOnce;
        auto setByHost = [&]
        {
            freq->setValue (0.3f);
            freqMirroredAtOnce = (float) freq->paramState["value"] == 0.3f;
            mixMirroredAtOnce = (float) mix->paramState["value"] == 0.7f;
        };

        if (fromMessageThread)
            setByHost();
        else
            std::thread (setByHost).join();

        EXPECT_EQ (freqMirroredAtOnce, fromMessageThread);
        EXPECT_EQ (mixMirroredAtOnce, fromMessageThread);

        // The host reads back what it set, at once.
        EXPECT_FLOAT_EQ (freq->getValue(), 0.3f);

        ASSERT_TRUE (tw::test::pumpUntil ([&] { return ! callsOf (linked).empty() && ! callsOf (mix).empty(); }));
        ASSERT_TRUE (tw::test::pumpUntilPolledUpdatesDelivered());

        EXPECT_TRUE (callsOf (freq).empty()) << "the host's own value is not sent back";
        ASSERT_EQ (callsOf (linked).size(), 1u);
        EXPECT_FLOAT_EQ (callsOf (linked)[0].newValue, 0.3f);
        ASSERT_EQ (callsOf (mix).size(), 1u);
        EXPECT_FLOAT_EQ (callsOf (mix)[0].newValue, 0.7f);
        EXPECT_FLOAT_EQ ((float) freq->paramState["value"], 0.3f);
        EXPECT_FLOAT_EQ ((float) mix->paramState["value"], 0.7f);

        // The host's mark ends with its change: the next change on that thread is a control's.
        freq->setValueInternal (0.8f, true, 0.0);
        ASSERT_TRUE (tw::test::pumpUntil ([&] { return callsOf (freq).size() == 1; })) << fromMessageThread;
        EXPECT_FLOAT_EQ (callsOf (freq)[0].newValue, 0.8f);

        freq->getValueObject()->removeListener (&mover);
    }
}

TEST_F (HostNotificationTest, SynchronousGesturesAreBalancedAndHoldTheirChanges)
{
    auto* p = addParam ("Gain");
    auto* linked = host->add (new MidiParam ("GainCopy", p));

    p->endGesture();                           // nothing open: nothing sent
    p->beginGesture();
    p->beginGesture();                         // already open
    EXPECT_EQ (callsOf (p).size(), 1u) << "the begin reaches the host at once";
    p->setValueInternal (0.5f, true, 0.0);
    p->endGesture();
    p->endGesture();

    // The linked copy's report goes through the message thread's poller: waited for, not timed.
    ASSERT_TRUE (tw::test::pumpUntilPolledUpdatesDelivered());

    const auto calls = callsOf (p);
    ASSERT_EQ (calls.size(), 3u);
    EXPECT_EQ (calls[0].kind, HostCall::gestureBegin);
    EXPECT_EQ (calls[1].kind, HostCall::value);
    EXPECT_EQ (calls[2].kind, HostCall::gestureEnd);
    EXPECT_EQ (recorder.count (linked->getParameterIndex(), HostCall::gestureBegin), 0u);
    EXPECT_EQ (recorder.count (linked->getParameterIndex(), HostCall::value), 1u);
}

TEST_F (HostNotificationTest, InBitwigAGestureEndsAfterItsLastChangeAndEveryEndHasItsBegin)
{
    useBitwigGestures (true);

    // Gestures that begin and end within one turn of the message loop, the second one
    // inside the first one's 100 ms, must come out as one begin and one delayed end.
    auto* p = addParam ("Gain");
    auto* linked = host->add (new MidiParam ("GainCopy", p));

    const auto firstChange = juce::Time::getMillisecondCounter();
    p->beginGesture();
    p->setValueInternal (0.2f, true, 0.0);
    p->endGesture();
    EXPECT_TRUE (recorder.getCalls().empty()) << "nothing reaches the host directly";

    ASSERT_TRUE (tw::test::pumpUntil ([&] { return recorder.count (p->getParameterIndex(), HostCall::gestureBegin) == 1; }));
    tw::test::pumpFor (40);

    // On a loaded machine the message loop may only get here after the 100 ms have passed.
    if (juce::Time::getMillisecondCounter() - firstChange < 90)
        EXPECT_EQ (recorder.count (p->getParameterIndex(), HostCall::gestureEnd), 0u) << "still within 100 ms";
    else
        GTEST_SKIP() << "the message loop came back too late to see the gesture still open";

    const auto lastChange = juce::Time::getMillisecondCounter();
    p->beginGesture();
    p->setValueInternal (0.4f, true, 0.0);
    p->endGesture();

    ASSERT_TRUE (waitForGestureEnds (p, 1));
    ASSERT_TRUE (waitForGestureEnds (linked, 1));
    tw::test::pumpFor (150);

    for (const auto* param : { p, linked })
    {
        const auto calls = callsOf (param);
        ASSERT_EQ (calls.size(), 4u) << param->paramID;
        EXPECT_EQ (calls[0].kind, HostCall::gestureBegin);
        EXPECT_FLOAT_EQ (calls[1].newValue, 0.2f);
        EXPECT_FLOAT_EQ (calls[2].newValue, 0.4f);
        EXPECT_EQ (calls[3].kind, HostCall::gestureEnd);
        EXPECT_GE (calls[3].time - lastChange, 100u) << "the end waits 100 ms after the last change";
        EXPECT_TRUE (calls[0].onMessageThread && calls[3].onMessageThread);
    }
}

TEST_F (HostNotificationTest, InBitwigAMidiGestureOnTheAudioThreadStillBeginsBeforeItEnds)
{
    useBitwigGestures (true);
    auto* p = addParam ("Gain");

    // Begin, change and end all happen before the message thread looks.
    std::thread ([&] { p->setValueFromMidi (0.6f, 0.0); }).join();

    ASSERT_TRUE (waitForGestureEnds (p, 1));
    const auto calls = callsOf (p);
    ASSERT_EQ (calls.size(), 3u);
    EXPECT_EQ (calls[0].kind, HostCall::gestureBegin);
    EXPECT_FLOAT_EQ (calls[1].newValue, 0.6f);
    EXPECT_EQ (calls[2].kind, HostCall::gestureEnd);
}

TEST_F (HostNotificationTest, AudioAndMessageThreadsChangeParametersTogether)
{
    for (const bool bitwig : { false, true })
    {
        startHost (bitwig);

        auto* automated = addParam ("Automated", { 0.0f, 100.0f });
        auto* linked = host->add (new MidiParam ("AutomatedCopy", automated));
        auto* midi = addParam ("Midi");
        auto* knob = addParam ("Knob");

        // The audio thread: host automation and learnt MIDI, block after block.
        std::atomic<bool> audioDone { false };
        std::thread audio ([&]
        {
            for (int i = 0; i < 3000; ++i)
            {
                automated->setValue ((float) (i % 100) / 100.0f);
                midi->setValueFromMidi ((float) (i % 127) / 127.0f, 0.0);
            }

            automated->setValue (0.42f);
            midi->setValueFromMidi (0.25f, 0.0);
            audioDone = true;
        });

        // Meanwhile the user drags a knob.
        for (int i = 0; ! audioDone; ++i)
        {
            knob->beginGesture();
            knob->setValueInternal ((float) (i % 10) / 10.0f, true, 0.0);
            knob->endGesture();
            tw::test::pumpFor (1);
        }

        audio.join();
        knob->beginGesture();
        knob->setValueInternal (0.9f, true, 0.0);
        knob->endGesture();

        auto lastReported = [this] (const MidiParam* p)
        {
            const auto values = recorder.getCalls (p->getParameterIndex(), HostCall::value);
            return values.empty() ? -1.0f : values.back().newValue;
        };

        EXPECT_TRUE (tw::test::pumpUntil ([&]
        {
            return lastReported (linked) == linked->getValue() && lastReported (midi) == 0.25f
                && lastReported (knob) == 0.9f
                && recorder.count (midi->getParameterIndex(), HostCall::gestureBegin) == recorder.count (midi->getParameterIndex(), HostCall::gestureEnd)
                && recorder.count (knob->getParameterIndex(), HostCall::gestureBegin) == recorder.count (knob->getParameterIndex(), HostCall::gestureEnd);
        })) << "bitwig " << bitwig;

        EXPECT_FLOAT_EQ (linked->getValue(), 0.42f);
        EXPECT_TRUE (callsOf (automated).empty()) << "host automation is never echoed";

        for (const auto& c : recorder.getCalls())
        {
            if (c.kind == HostCall::value)
            {
                EXPECT_TRUE (c.onMessageThread);
            }
        }

        for (const auto* p : { midi, knob })
            expectBalancedGestures (p);
    }
}

TEST_F (HostNotificationTest, ChangesOnTheAudioThreadNeverAllocate)
{
    if (! tw::test::ScopedAllocationCounter::isAvailable())
        GTEST_SKIP() << "allocations are counted in sanitizer builds only";

    for (const bool bitwig : { false, true })
    {
        SCOPED_TRACE (bitwig ? "Bitwig Studio" : "other hosts");
        startHost (bitwig);

        auto* automated = addParam ("Automated", { 0.0f, 100.0f });
        auto* linked = host->add (new MidiParam ("AutomatedCopy", automated));
        auto* midi = addParam ("Midi");
        auto* toggle = addParam ("Toggle");
        toggle->buttonMode = MidiParam::ButtonMode::toggle;

        // The host's side records the gestures that reach it at once; its own storage is not
        // what this test measures.
        recorder.reserve (50000);

        // A control listening, as the editor's knobs do.
        struct Control : public juce::ChangeListener
        {
            void changeListenerCallback (juce::ChangeBroadcaster*) override     { ++changes; }
            int changes = 0;
        } control;

        automated->addChangeListener (&control);
        midi->addChangeListener (&control);

        // Host automation, learnt MIDI with its gestures and a control's change, over and over,
        // while the message thread delivers the reports as they come: the steady state of a
        // session.
        const auto allocations = tw::test::countAllocationsWhileMessagesFlow ([&]
        {
            for (int i = 0; i < 2000; ++i)
            {
                automated->setValue ((float) (i % 100) / 100.0f);
                midi->setValueFromMidi ((float) (i % 127) / 127.0f, 0.0);
                toggle->setValueFromMidi ((i % 2) == 0 ? 1.0f : 0.0f, 0.0);
                linked->setValueInternal ((float) (i % 50) / 50.0f, true, 0.0);

                if (i % 20 == 0)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }

            automated->setValue (0.42f);
            midi->setValueFromMidi (0.25f, 0.0);
        });

        EXPECT_EQ (allocations, 0);
        EXPECT_TRUE (tw::test::pumpUntil ([&] { return control.changes > 0; })) << "the control still hears of the changes";
        automated->removeChangeListener (&control);
        midi->removeChangeListener (&control);

        // What was held back still reaches the host: the latest values, on the message thread.
        auto lastReported = [this] (const MidiParam* p)
        {
            const auto values = recorder.getCalls (p->getParameterIndex(), HostCall::value);
            return values.empty() ? -1.0f : values.back().newValue;
        };

        EXPECT_TRUE (tw::test::pumpUntil ([&]
        {
            return lastReported (linked) == 0.42f && lastReported (midi) == 0.25f
                && recorder.count (midi->getParameterIndex(), HostCall::gestureEnd) >= 1;
        }));

        expectBalancedGestures (midi);
        expectBalancedGestures (toggle);
    }
}
