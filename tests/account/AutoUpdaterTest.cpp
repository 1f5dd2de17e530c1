#include <gtest/gtest.h>
#include "account/AutoUpdater.h"
#include "support/LogCapture.h"

TEST (AutoUpdater, IsANamedThreadThatNobodyStarts)
{
    AutoUpdater updater;
    EXPECT_EQ (updater.getThreadName(), "AutoUpdater Thread");
    EXPECT_EQ (updater.productName, "TW Compressor");
    EXPECT_FALSE (updater.isThreadRunning());
}

TEST (AutoUpdater, DeletingAStartedUpdaterStopsItWithoutKillingIt)
{
    const tw::test::ScopedLogCapture log;

    for (int i = 0; i < 20; ++i)
    {
        auto updater = std::make_unique<AutoUpdater>();
        ASSERT_TRUE (updater->startThread());
        updater.reset(); // a forced kill would print an assertion and fail the test
    }

    EXPECT_FALSE (log.contains (tw::test::slowThreadLogText)) << "each stopped when asked, without waiting out its time";
}
