#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <thread>
#include "support/AllocationCounter.h"
#include "support/MessagePump.h"
#include "support/SharedDataTest.h"
#include "core/AsyncCall.h"
#include "core/PolledAsyncUpdater.h"
#include "parameters/MidiParam.h"

namespace
{
    struct CountingUpdater : public PolledAsyncUpdater
    {
        // Some tests destroy it on another thread while whileRunning runs.
        ~CountingUpdater() override     { stopAndWaitForHandler(); }

        void handleAsyncUpdate() override
        {
            EXPECT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
            ++runs;

            if (whileRunning)
                whileRunning();
        }

        std::atomic<int> runs { 0 };
        std::function<void()> whileRunning;
    };
}

TEST (PolledAsyncUpdater, TriggersFromAnotherThreadNeverAllocateWhileTheMessageThreadDelivers)
{
    if (! tw::test::ScopedAllocationCounter::isAvailable())
        GTEST_SKIP() << "allocations are counted in sanitizer builds only";

    CountingUpdater updater;
    constexpr int triggers = 1000;

    // Spread out, so that the message thread delivers between triggers: the steady state in
    // which juce::AsyncUpdater allocates on nearly every trigger.
    const auto allocations = tw::test::countAllocationsWhileMessagesFlow ([&]
    {
        for (int i = 0; i < triggers; ++i)
        {
            updater.triggerAsyncUpdate();
            std::this_thread::sleep_for (std::chrono::microseconds (100));
        }
    });

    EXPECT_EQ (allocations, 0);
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return ! updater.isUpdatePending(); }));
    EXPECT_GT (updater.runs.load(), 1) << "delivered while the triggers went on";
    EXPECT_LT (updater.runs.load(), triggers) << "triggers between two looks run the handler once";
}

TEST (PolledAsyncUpdater, CancelAndImmediateDelivery)
{
    CountingUpdater updater;

    updater.triggerAsyncUpdate();
    updater.triggerAsyncUpdate();
    EXPECT_TRUE (updater.isUpdatePending());
    updater.handleUpdateNowIfNeeded();
    EXPECT_EQ (updater.runs.load(), 1) << "at once, on the message thread";
    EXPECT_FALSE (updater.isUpdatePending());

    updater.triggerAsyncUpdate();
    updater.cancelPendingUpdate();
    tw::test::pumpFor (4 * PolledAsyncUpdater::pollIntervalMs);
    EXPECT_EQ (updater.runs.load(), 1) << "a cancelled trigger never runs";

    // On another thread it only leaves the trigger for the message thread.
    updater.triggerAsyncUpdate();
    std::thread other ([&] { updater.handleUpdateNowIfNeeded(); });
    other.join();
    EXPECT_EQ (updater.runs.load(), 1);
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return updater.runs.load() == 2; }));
}

TEST (PolledAsyncUpdater, DestructionElsewhereWaitsForTheRunningHandler)
{
    auto updater = std::make_unique<CountingUpdater>();
    std::atomic<bool> inHandler { false }, handlerFinished { false }, finishedBeforeDestruction { false };

    updater->whileRunning = [&]
    {
        inHandler = true;
        juce::Thread::sleep (50);
        handlerFinished = true;
    };

    std::thread destroyer ([&]
    {
        while (! inHandler.load())
            juce::Thread::sleep (1);

        updater.reset();
        finishedBeforeDestruction = handlerFinished.load();
    });

    updater->triggerAsyncUpdate();
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return handlerFinished.load(); }));
    destroyer.join();
    EXPECT_TRUE (finishedBeforeDestruction.load());

    // An updater destroyed with its trigger raised never runs.
    std::atomic<int> goneRuns { 0 };
    auto gone = std::make_unique<CountingUpdater>();
    gone->whileRunning = [&] { ++goneRuns; };
    gone->triggerAsyncUpdate();
    gone.reset();
    tw::test::pumpFor (4 * PolledAsyncUpdater::pollIntervalMs);
    EXPECT_EQ (goneRuns.load(), 0);
}

namespace
{
    /** Holds a handler on the message thread until another thread has begun destroying its
        owner, and leaves that destruction time to run ahead before the handler reads on. */
    struct HandlerGate
    {
        void holdTheHandler()
        {
            running.signal();
            destroying.wait (5000);
            juce::Thread::sleep (20);
        }

        /** Destroys on another thread once the handler is held, while the message thread runs. */
        void destroyElsewhereWhileTheHandlerRuns (const std::function<void()>& destroy)
        {
            std::thread destroyer ([&]
            {
                if (! running.wait (5000))
                    return;

                destroying.signal();
                destroy();
                destroyed = true;
            });

            EXPECT_TRUE (tw::test::pumpUntil ([&] { return destroyed.load(); }));
            destroyer.join();
        }

        juce::WaitableEvent running, destroying;
        std::atomic<bool> destroyed { false };
    };
}

// What a handler reads beyond the updater itself lives until the handler has finished, whichever
// thread destroys it meanwhile: a function's captures,
TEST (PolledAsyncUpdater, AnAsyncCallDestroyedElsewhereKeepsWhatItsRunningFunctionReads)
{
    HandlerGate gate;
    std::atomic<int> read { 0 };
    auto call = std::make_unique<AsyncCall> ([&gate, &read, captured = std::make_shared<int> (7)]
    {
        gate.holdTheHandler();
        read = *captured;
    });

    call->post();
    gate.destroyElsewhereWhileTheHandlerRuns ([&] { call.reset(); });
    EXPECT_EQ (read.load(), 7);
}

// and the parameter that holds the updater (its change message to a control here). A parameter
// takes the process's shared services, held here on the message thread.
namespace
{
    class PolledAsyncUpdaterOwnerTest : public tw::test::SharedDataTest {};
}

TEST_F (PolledAsyncUpdaterOwnerTest, AParameterDestroyedElsewhereStaysWholeForItsRunningHandler)
{
    HandlerGate gate;
    auto param = std::make_unique<MidiParam> ("Held", juce::NormalisableRange<float> { 0.0f, 1.0f });
    auto* raw = param.get();
    std::atomic<bool> whole { false };

    struct Control : public juce::ChangeListener
    {
        std::function<void()> onChange;
        void changeListenerCallback (juce::ChangeBroadcaster*) override     { onChange(); }
    } control;

    control.onChange = [&]
    {
        gate.holdTheHandler();
        whole = raw->getValueObject() != nullptr;
    };

    raw->addChangeListener (&control);
    std::thread ([&] { raw->sendChangeMessage(); }).join();
    gate.destroyElsewhereWhileTheHandlerRuns ([&] { param.reset(); });
    EXPECT_TRUE (whole.load()) << "the parameter was torn down under its control's handler";
}

TEST (PolledAsyncUpdater, AHandlerMayDestroyUpdatersIncludingItself)
{
    auto first = std::make_unique<CountingUpdater>();
    auto second = std::make_unique<CountingUpdater>();
    std::atomic<int> secondRuns { 0 };

    second->whileRunning = [&] { ++secondRuns; };
    first->whileRunning = [&] { second.reset(); first.reset(); };

    second->triggerAsyncUpdate();
    first->triggerAsyncUpdate();
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return first == nullptr; }));
    tw::test::pumpFor (4 * PolledAsyncUpdater::pollIntervalMs);
    EXPECT_LE (secondRuns.load(), 1);
}

TEST (PolledAsyncUpdater, HandlersFoundTogetherRunInTheOrderOfTheirFirstTriggers)
{
    // Steps before the message thread looks: "" triggers the updater; "now" and "cancel" lower
    // its flag (delivering it at once, or dropping it) while it stays among the raised ones, so
    // its next trigger takes a new place.
    struct Step { const char* what; int updater; };
    struct Case { const char* name; std::vector<Step> steps; std::vector<int> expected; };

    const std::vector<Case> cases {
        { "against the order of making; a second trigger keeps the first place",
          { { "", 2 }, { "", 0 }, { "", 2 }, { "", 1 } }, { 2, 0, 1 } },
        { "in the order of making", { { "", 0 }, { "", 1 }, { "", 2 }, { "", 3 } }, { 0, 1, 2, 3 } },
        { "delivered at once, then triggered again: last",
          { { "", 0 }, { "", 1 }, { "now", 0 }, { "", 0 } }, { 0, 1, 0 } },
        { "cancelled, then triggered again: last", { { "", 0 }, { "", 1 }, { "cancel", 0 }, { "", 0 } }, { 1, 0 } },
        { "cancelled and left: never", { { "", 3 }, { "", 1 }, { "cancel", 3 } }, { 1 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<int> order;
        std::vector<std::unique_ptr<CountingUpdater>> updaters;

        for (int i = 0; i < 4; ++i)
        {
            updaters.push_back (std::make_unique<CountingUpdater>());
            updaters.back()->whileRunning = [&order, i] { order.push_back (i); };
        }

        // The message thread does not look while the steps run: "now" is the only delivery
        // before it does. The triggers come from another thread, as the audio thread's would.
        for (const auto& step : c.steps)
        {
            auto& updater = *updaters[(size_t) step.updater];
            const juce::String what (step.what);

            if (what == "now")
                updater.handleUpdateNowIfNeeded();
            else if (what == "cancel")
                updater.cancelPendingUpdate();
            else
                std::thread ([&updater] { updater.triggerAsyncUpdate(); }).join();
        }

        ASSERT_TRUE (tw::test::pumpUntilPolledUpdatesDelivered());
        EXPECT_EQ (order, c.expected);
    }
}

TEST (PolledAsyncUpdater, TriggersDuringADeliveryAreNeverLost)
{
    // Each handler triggers the updaters listed for it the first times it runs: itself, one
    // found in the same look that has yet to run, or one that ran before it in that look.
    struct Case { const char* name; std::vector<std::vector<int>> triggersFrom; std::vector<int> expectedRuns; };

    const std::vector<Case> cases {
        { "a handler triggers itself", { { 0 }, {} }, { 2, 1 } },
        { "the first triggers the second, still due: one run", { { 1 }, {} }, { 1, 1 } },
        { "the second triggers the first, already run: a second run", { {}, { 0 } }, { 2, 1 } },
        { "both trigger each other and themselves", { { 0, 1 }, { 0, 1 } }, { 2, 2 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<std::unique_ptr<CountingUpdater>> updaters;

        for (size_t i = 0; i < c.triggersFrom.size(); ++i)
            updaters.push_back (std::make_unique<CountingUpdater>());

        for (size_t i = 0; i < updaters.size(); ++i)
        {
            updaters[i]->whileRunning = [&updaters, &c, i]
            {
                if (updaters[i]->runs.load() == 1)
                    for (const auto target : c.triggersFrom[i])
                        updaters[(size_t) target]->triggerAsyncUpdate();
            };
        }

        // Both raised before the message thread looks, so that one look finds them together.
        std::thread ([&] { for (auto& u : updaters) u->triggerAsyncUpdate(); }).join();
        ASSERT_TRUE (tw::test::pumpUntilPolledUpdatesDelivered());

        std::vector<int> runs;

        for (auto& u : updaters)
            runs.push_back (u->runs.load());

        EXPECT_EQ (runs, c.expectedRuns);
    }
}

TEST (PolledAsyncUpdater, UpdatersDestroyedOnAnotherThreadDuringALookNeverRun)
{
    // While the look runs the first updater's handler, another thread destroys the second (taken
    // by this look, due after the first) and the third (raised during the handler, so left for
    // the next look). Neither may run (the sanitizers see the freed memory), and what the look
    // and the list still held of them must be let go (the leak check sees it).
    auto first = std::make_unique<CountingUpdater>();
    auto second = std::make_unique<CountingUpdater>();
    auto third = std::make_unique<CountingUpdater>();
    std::atomic<int> goneRuns { 0 };
    std::atomic<bool> inHandler { false }, destroyed { false };

    second->whileRunning = [&] { ++goneRuns; };
    third->whileRunning = [&] { ++goneRuns; };
    first->whileRunning = [&]
    {
        inHandler = true;

        while (! destroyed.load())
            std::this_thread::yield();
    };

    std::thread destroyer ([&]
    {
        while (! inHandler.load())
            std::this_thread::yield();

        third->triggerAsyncUpdate();
        second.reset();
        third.reset();
        destroyed = true;
    });

    std::thread ([&] { first->triggerAsyncUpdate(); second->triggerAsyncUpdate(); }).join();
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return destroyed.load(); }));
    destroyer.join();
    EXPECT_TRUE (tw::test::pumpUntilPolledUpdatesDelivered());
    EXPECT_EQ (first->runs.load(), 1);
    EXPECT_EQ (goneRuns.load(), 0);
}

TEST (PolledAsyncUpdater, TriggersFromSeveralThreadsWhileTheMessageThreadLooksAreAllDelivered)
{
    // Two threads raise the same updaters while the message thread takes the list again and
    // again: every updater keeps being delivered, and a last round of triggers is never lost.
    constexpr int numUpdaters = 8;
    std::vector<std::unique_ptr<CountingUpdater>> updaters;

    for (int i = 0; i < numUpdaters; ++i)
        updaters.push_back (std::make_unique<CountingUpdater>());

    std::atomic<bool> stop { false };

    const auto raise = [&] (int offset)
    {
        while (! stop.load())
        {
            for (int i = 0; i < numUpdaters; ++i)
                updaters[(size_t) ((i + offset) % numUpdaters)]->triggerAsyncUpdate();

            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    };

    std::thread audio (raise, 0), other (raise, numUpdaters / 2);

    EXPECT_TRUE (tw::test::pumpUntil ([&]
    {
        for (auto& u : updaters)
            if (u->runs.load() < 20)
                return false;

        return true;
    }, 20000, 1));

    stop = true;
    audio.join();
    other.join();

    std::vector<int> before;

    for (auto& u : updaters)
        before.push_back (u->runs.load());

    std::thread ([&] { for (auto& u : updaters) u->triggerAsyncUpdate(); }).join();
    EXPECT_TRUE (tw::test::pumpUntilPolledUpdatesDelivered());

    for (size_t i = 0; i < updaters.size(); ++i)
        EXPECT_EQ (updaters[i]->runs.load(), before[i] + 1) << "updater " << i;
}
