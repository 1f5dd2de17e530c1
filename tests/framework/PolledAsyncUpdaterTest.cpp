#include <gtest/gtest.h>
#include <thread>
#include "support/AllocationCounter.h"
#include "support/MessagePump.h"
#include "core/PolledAsyncUpdater.h"

namespace
{
    struct CountingUpdater : public PolledAsyncUpdater
    {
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
    std::vector<int> order;
    std::vector<std::unique_ptr<CountingUpdater>> updaters;

    for (int i = 0; i < 3; ++i)
    {
        updaters.push_back (std::make_unique<CountingUpdater>());
        updaters.back()->whileRunning = [&order, i] { order.push_back (i); };
    }

    // Against the order in which they were made, from another thread, before the message
    // thread looks; the second trigger of 2 keeps its first place.
    std::thread other ([&]
    {
        for (const int i : { 2, 0, 2, 1 })
            updaters[(size_t) i]->triggerAsyncUpdate();
    });

    other.join();
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return order.size() == 3; }));
    EXPECT_EQ (order, (std::vector<int> { 2, 0, 1 }));
}
