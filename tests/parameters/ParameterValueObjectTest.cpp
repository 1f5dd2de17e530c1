#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include "support/MessagePump.h"
#include "parameters/ParameterValueObject.h"
#include "parameters/Quantisation.h"

namespace
{
    struct RecordingListener : public ParameterValueObject::Listener
    {
        explicit RecordingListener (std::vector<const RecordingListener*>* orderToRecord = nullptr)
            : order (orderToRecord) {}

        void valueObjectChanged (ParameterValueObject* changed) override
        {
            ++calls;
            lastValue = changed->getValue();
            lastOnMessageThread = juce::MessageManager::existsAndIsCurrentThread();

            if (order != nullptr)
                order->push_back (this);

            if (onChange)
                onChange();
        }

        std::vector<const RecordingListener*>* order;
        std::function<void()> onChange;
        std::atomic<int> calls { 0 };
        std::atomic<float> lastValue { -1.0f };
        std::atomic<bool> lastOnMessageThread { false };
    };

    struct ValueListener : public juce::Value::Listener
    {
        void valueChanged (juce::Value&) override  { ++calls; }
        int calls = 0;
    };
}

TEST (ParameterValueObject, SetValueStoresAndNotifiesOnlyRealChanges)
{
    constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<float>::infinity();

    struct Case { float start; float x; float stored; bool notifies; };
    const Case cases[] = {
        { 1.0f, 5.0e-9f, 0.0f, true },     // a magnitude of at most 1e-8 is exactly 0
        { 0.0f, 5.0e-9f, 0.0f, false },    // ... so it does not change a value of 0
        { 0.0f, -1.0e-8f, 0.0f, false },
        { 0.5f, 0.5f, 0.5f, false },
        { 0.5f, -3.0f, -3.0f, true },      // no clamping here
        { 0.5f, 2.0e-8f, 2.0e-8f, true },
        { 0.5f, nan, 0.5f, false },        // hostile input leaves the value alone
        { 0.5f, inf, 0.5f, false },
    };

    for (const auto& c : cases)
    {
        ParameterValueObject::Ptr object (new ParameterValueObject());
        object->setValue (c.start);

        RecordingListener listener;
        object->addListener (&listener);
        object->setValue (c.x);

        EXPECT_EQ (object->getValue(), c.stored) << "start " << c.start << " x " << c.x;
        EXPECT_EQ (listener.calls.load(), c.notifies ? 1 : 0) << "start " << c.start << " x " << c.x;
        object->removeListener (&listener);
    }
}

TEST (ParameterValueObject, ListenersAreCalledNewestFirstOnceEach)
{
    ParameterValueObject::Ptr object (new ParameterValueObject());
    std::vector<const RecordingListener*> order;
    RecordingListener a (&order), b (&order), c (&order);

    object->addListener (&a);
    object->addListener (&b);
    object->addListener (&a);       // already there
    object->addListener (nullptr);  // ignored
    object->setValue (0.3f);

    ASSERT_EQ (order.size(), 2u);
    EXPECT_EQ (order[0], &b);
    EXPECT_EQ (order[1], &a);

    // A listener removed during the walk is not called any more.
    order.clear();
    object->addListener (&c);
    c.onChange = [&] { object->removeListener (&a); };
    object->setValue (0.4f);

    ASSERT_EQ (order.size(), 2u);
    EXPECT_EQ (order[0], &c);
    EXPECT_EQ (order[1], &b);

    object->removeListener (&b);
    object->removeListener (&c);
}

TEST (ParameterValueObject, AWriterThatFindsAWalkRunningHandsItToTheMessageThread)
{
    ParameterValueObject::Ptr object (new ParameterValueObject());
    RecordingListener listener;
    object->addListener (&listener);

    std::thread writer;
    std::atomic<bool> writerReturned { false };
    bool writerReturnedDuringWalk = false;

    listener.onChange = [&]
    {
        if (listener.calls > 1)
            return;

        // While this walk runs on the message thread, another thread changes the value: it must
        // neither wait for this walk nor run a second walk at the same time.
        writer = std::thread ([&] { object->setValue (2.0f); writerReturned = true; });

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);

        while (! writerReturned && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        writerReturnedDuringWalk = writerReturned;
        EXPECT_EQ (listener.calls.load(), 1) << "no second walk while the first runs";
    };

    object->setValue (1.0f);
    writer.join();

    EXPECT_TRUE (writerReturnedDuringWalk);
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return listener.calls == 2; }));
    EXPECT_EQ (listener.lastValue.load(), 2.0f);
    EXPECT_TRUE (listener.lastOnMessageThread.load());

    object->removeListener (&listener);
}

TEST (ParameterValueObject, EachListenerSeesTheOriginOfTheChangeItIsToldOf)
{
    using Origin = ParameterValueObject::ChangeOrigin;

    // Records the origin each call saw; inner, when set, changes the value again from inside
    // the first walk, as a listener that moves a linked control does.
    struct OriginListener : public ParameterValueObject::Listener
    {
        void valueObjectChanged (ParameterValueObject* changed) override
        {
            seen.push_back (changed->getChangeOrigin());

            if (std::exchange (inner, nullptr) != nullptr)
                changed->setValue (changed->getValue() + 1.0f, *innerOrigin);
        }

        std::vector<const Origin*> seen;
        const Origin* inner = nullptr;
        const Origin* innerOrigin = nullptr;
    };

    ParameterValueObject::Ptr object (new ParameterValueObject());
    OriginListener first, second;
    object->addListener (&first);
    object->addListener (&second);      // called first

    const Origin outer { &first, true, true }, nested { &second, false, true };

    // The nested walk tells both listeners of its own origin; the outer walk's remaining
    // listener is then told of the outer origin again, and a change without one has none.
    second.inner = &nested;
    second.innerOrigin = &nested;
    object->setValue (1.0f, outer);
    object->setValue (5.0f);

    const std::vector<const Origin*> secondExpected { &outer, &nested, nullptr };
    const std::vector<const Origin*> firstExpected { &nested, &outer, nullptr };
    EXPECT_EQ (second.seen, secondExpected);
    EXPECT_EQ (first.seen, firstExpected);
    EXPECT_EQ (object->getChangeOrigin(), nullptr) << "no origin outlives its walk";
    EXPECT_EQ (object->getValue(), 5.0f);

    // A change made while another thread walks is handed to the message thread (the writer
    // returns without waiting), whose walk knows nothing of the writer's origin, gone by then.
    first.seen.clear();
    second.seen.clear();

    RecordingListener blocker;
    blocker.onChange = [&]
    {
        if (blocker.calls == 1)
            std::thread ([&]
            {
                const Origin fromWriter { &first, true, false };
                object->setValue (7.0f, fromWriter);
            }).join();
    };

    object->addListener (&blocker);
    object->setValue (6.0f);
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return blocker.calls == 2; }));

    const std::vector<const Origin*> handedOver { nullptr, nullptr };
    EXPECT_EQ (first.seen, handedOver);
    EXPECT_EQ (second.seen, handedOver);
    EXPECT_EQ (object->getValue(), 7.0f);

    object->removeListener (&blocker);
    object->removeListener (&second);
    object->removeListener (&first);
}

TEST (ParameterValueObject, ConcurrentWritersAlwaysLeaveListenersWithTheFinalValue)
{
    ParameterValueObject::Ptr object (new ParameterValueObject());
    RecordingListener listener;
    object->addListener (&listener);

    // The audio thread writes last; its final write may meet a walk of the message thread and be
    // handed over, and must still reach the listener.
    std::atomic<bool> audioDone { false };
    std::thread audio ([&]
    {
        for (int i = 0; i < 20000; ++i)
            object->setValue ((float) (i % 100));

        object->setValue (-1.0f);
        audioDone = true;
    });

    for (int i = 0; ! audioDone; ++i)
    {
        object->setValue (100.0f + (float) (i % 7));

        if (i % 100 == 0)
            tw::test::pumpFor (1);
    }

    audio.join();

    EXPECT_TRUE (tw::test::pumpUntil ([&] { return listener.lastValue == object->getValue(); }));
    EXPECT_GT (listener.calls.load(), 0);
    object->removeListener (&listener);
}

TEST (ParameterValueObject, QuantisationSwitchesRangeSetAndClamps)
{
    ParameterValueObject::Ptr object (new ParameterValueObject());
    object->setModeRange (0, { 0.0f, 10.0f });
    object->setModeRange (1, { 0.25f, 4.0f });
    object->setModeRange (2, { 0.0f, 24.0f });
    object->setUnits ("ms");
    object->setValue (7.0f);

    // The whole-number requests of the menus only set the integer flag.
    for (const int q : { 6, 9 })
    {
        object->isInteger = false;
        object->setQIndex (q);
        EXPECT_TRUE (object->isInteger);
        EXPECT_EQ (object->QIndex, 0);
        EXPECT_EQ (object->activeMode, 0);
        EXPECT_EQ (object->units, "ms");
        EXPECT_EQ (object->getUnitsCode(), ParameterUnits::milliseconds);
        EXPECT_EQ (object->getValue(), 7.0f);
    }

    RecordingListener listener;
    object->addListener (&listener);

    object->setQIndex (3);
    EXPECT_TRUE (object->isBeatMode());
    EXPECT_EQ (object->units, "meas");
    EXPECT_EQ (object->getUnitsCode(), ParameterUnits::measures);
    EXPECT_EQ (object->getValue(), 4.0f) << "clamped into the beat set's current range";
    EXPECT_EQ (listener.calls.load(), 1);
    EXPECT_EQ (object->quantise (1.2f), (float) quantiseBeatValue (1.2, 3));

    object->setQIndex (0);
    EXPECT_EQ (object->activeMode, 0);
    EXPECT_EQ (object->units, "ms") << "the plain units come back";
    EXPECT_EQ (object->getUnitsCode(), ParameterUnits::milliseconds);

    object->setQIndex (3);
    object->setPitchRoot (2);
    object->setPitchQIndex (2741);
    EXPECT_TRUE (object->isPitchMode());
    EXPECT_EQ (object->units, "semis");
    EXPECT_EQ (object->getUnitsCode(), ParameterUnits::semitones);
    EXPECT_EQ (object->QIndex, 0);
    EXPECT_EQ (object->quantise (0.0f), 1.0f) << "major scale on D: C sharp";

    object->setValue (30.0f);
    object->setPitchQIndex (1);
    EXPECT_EQ (object->activeMode, 0);
    EXPECT_EQ (object->units, "ms");
    EXPECT_EQ (object->getUnitsCode(), ParameterUnits::milliseconds);
    EXPECT_EQ (object->getValue(), 10.0f);
    EXPECT_EQ (object->quantise (3.7f), 3.7f);

    // The code the audio thread reads follows the text; units are written one way only.
    const std::pair<const char*, ParameterUnits> codes[] = {
        { "Hz", ParameterUnits::hertz }, { "sec", ParameterUnits::seconds }, { "dB", ParameterUnits::decibels },
        { "hz", ParameterUnits::other }, { "furlongs", ParameterUnits::other }, { "", ParameterUnits::other },
    };

    for (const auto& [text, code] : codes)
    {
        object->setUnits (text);
        EXPECT_EQ (object->getUnitsCode(), code) << text;
    }

    object->removeListener (&listener);
}

TEST (ParameterValueObject, RangeSetsAndDefaults)
{
    ParameterValueObject::Ptr object (new ParameterValueObject());

    object->setModeRange (3, { 5.0f, 6.0f });
    for (const auto* set : { &object->unquantisedRange, &object->beatRange, &object->pitchRange })
    {
        EXPECT_FALSE (set->enabled);
        EXPECT_EQ (set->fullRange.start, 0.0f);
        EXPECT_EQ (set->fullRange.end, 1.0f);
    }

    object->setModeRange (2, { -12.0f, 12.0f });
    EXPECT_TRUE (object->pitchRange.enabled);
    EXPECT_TRUE (object->pitchRange.rootSelectable);
    EXPECT_EQ (object->pitchRange.units, "semis");
    EXPECT_EQ (object->activeMode, 0) << "configuring a set does not activate it";
    EXPECT_EQ (object->units, "");

    object->setFullRange (20.0f, 200.0f);
    object->setCurrentRange (50.0f, 100.0f);
    object->setSkew (0.5f);
    EXPECT_EQ (object->getFullRange().start, 20.0f);
    EXPECT_EQ (object->getFullRange().end, 200.0f);
    EXPECT_EQ (object->getFullRange().skew, 0.5f);
    EXPECT_EQ (object->getCurrentRange().start, 50.0f);
    object->resetCurrentRange();
    EXPECT_EQ (object->getCurrentRange().start, 20.0f);
    EXPECT_EQ (object->getCurrentRange().end, 200.0f);

    // The default belongs to the set the quantisation indices choose, not to the active one.
    object->unquantisedRange.defaultValue = 0.1f;
    object->beatRange.defaultValue = 0.2f;
    object->pitchRange.defaultValue = 0.3f;

    struct Case { int q; int p; float expected; };
    for (const auto& c : { Case { 0, 1, 0.1f }, Case { 3, 1, 0.2f }, Case { 0, 2741, 0.3f }, Case { 3, 2741, 0.2f } })
    {
        object->QIndex = c.q;
        object->pitch_QIndex = c.p;
        EXPECT_EQ (object->activeMode, 0);
        EXPECT_EQ (object->getDefaultValue(), c.expected) << c.q << " " << c.p;
    }
}

// The audio thread keeps what it read from the parameters until a watch says that something
// moved: every change that can move what a parameter reads as must move it, and a setter that
// changes nothing must not.
TEST (ParameterValueObject, EveryChangeAReadCanSeeMovesTheChangeWatch)
{
    ParameterValueObject::Ptr object (new ParameterValueObject());
    object->setModeRange (0, { 0.0f, 10.0f });
    object->setModeRange (1, { 0.0f, 4.0f });
    object->setModeRange (2, { -12.0f, 12.0f });

    ParameterValueObject::ChangeWatch watch;
    EXPECT_TRUE (watch.moved()) << "the first look reads everything";
    EXPECT_FALSE (watch.moved());

    struct Case
    {
        const char* name;
        std::function<void (ParameterValueObject&)> change;
        bool moves;
    };

    const Case cases[] = {
        { "a new value",          [] (auto& o) { o.setValue (3.0f); }, true },
        { "the same value",       [] (auto& o) { o.setValue (3.0f); }, false },
        { "a refused value",      [] (auto& o) { o.setValue (std::numeric_limits<float>::quiet_NaN()); }, false },
        { "switched off",         [] (auto& o) { o.enabled.set (false); }, true },
        { "switched off again",   [] (auto& o) { o.enabled.set (false); }, false },
        { "a gesture",            [] (auto& o) { o.gesture.set (true); }, true },
        { "a full range",         [] (auto& o) { o.setFullRange (1.0f, 9.0f); }, true },
        { "a current range",      [] (auto& o) { o.setCurrentRange (2.0f, 8.0f); }, true },
        { "the current range reset", [] (auto& o) { o.resetCurrentRange(); }, true },
        { "a skew",               [] (auto& o) { o.setSkew (0.5f); }, true },
        { "units",                [] (auto& o) { o.setUnits ("ms"); }, true },
        { "the same units",       [] (auto& o) { o.setUnits ("ms"); }, false },
        { "a set configured",     [] (auto& o) { o.setModeRange (0, { 0.0f, 20.0f }); }, true },
        { "beat quantisation",    [] (auto& o) { o.setQIndex (3); }, true },
        { "whole numbers",        [] (auto& o) { o.setQIndex (6); }, true },
        { "pitch quantisation",   [] (auto& o) { o.setPitchQIndex (2741); }, true },
        { "a scale's root",       [] (auto& o) { o.setPitchRoot (5); }, true },
        { "outside, counted",     [] (auto&) { ParameterValueObject::countChange(); }, true },
    };

    // A change of this object also moves its own count, which a change counted outside it
    // leaves alone: a reader of one parameter keeps what it read while others move.
    for (const auto& c : cases)
    {
        const auto ownBefore = object->getOwnChangeCount();
        c.change (*object);
        EXPECT_EQ (watch.moved(), c.moves) << c.name;
        EXPECT_FALSE (watch.moved()) << c.name << ", asked again";
        EXPECT_EQ (object->getOwnChangeCount() != ownBefore, c.moves && std::string (c.name) != "outside, counted") << c.name;
    }

    // A watch that forgets reads again, once.
    watch.forget();
    EXPECT_TRUE (watch.moved());
    EXPECT_FALSE (watch.moved());
    tw::test::pumpUntilPolledUpdatesDelivered();
}

TEST (ParameterValueObject, FlagsSetOnAnyThreadReachTheirValueListeners)
{
    ParameterValueObject::Ptr object (new ParameterValueObject());
    ValueListener listener;
    object->gesture.getValue().addListener (&listener);

    EXPECT_FALSE (object->gesture.set (false)) << "unchanged";
    EXPECT_TRUE (object->enabled.get());

    std::thread ([&] { EXPECT_TRUE (object->gesture.set (true)); }).join();
    EXPECT_TRUE (object->gesture.get());
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return listener.calls == 1; }));
    EXPECT_TRUE ((bool) object->gesture.getValue().getValue());

    // An on-off pair before the message thread looks leaves the Value as it was, but its
    // listeners still hear of it and the count tells them what happened.
    const auto before = object->gesture.getChangeCount();
    std::thread ([&] { object->gesture.set (false); object->gesture.set (true); }).join();
    EXPECT_EQ (object->gesture.getChangeCount(), before + 2);
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return listener.calls == 2; }));
    EXPECT_TRUE ((bool) object->gesture.getValue().getValue());

    object->gesture.getValue().removeListener (&listener);
}
