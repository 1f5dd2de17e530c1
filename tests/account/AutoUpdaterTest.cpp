#include <gtest/gtest.h>
#include "account/AutoUpdater.h"

TEST (AutoUpdater, IsANamedThreadThatNobodyStarts)
{
    AutoUpdater updater;
    EXPECT_EQ (updater.getThreadName(), "AutoUpdater Thread");
    EXPECT_EQ (updater.productName, "TW Compressor");
    EXPECT_FALSE (updater.isThreadRunning());
}

TEST (AutoUpdater, DeletingAStartedUpdaterStopsItWithoutKillingIt)
{
    for (int i = 0; i < 20; ++i)
    {
        auto updater = std::make_unique<AutoUpdater>();
        ASSERT_TRUE (updater->startThread());
        const auto started = juce::Time::getMillisecondCounter();
        updater.reset(); // a forced kill would print an assertion and fail the test
        EXPECT_LT (juce::Time::getMillisecondCounter() - started, 3000u);
    }
}
