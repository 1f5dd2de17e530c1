#pragma once

#include <gtest/gtest.h>
#include <memory>
#include "ScopedEnvironment.h"
#include "TempDataRoots.h"

namespace tw::test
{
    /** A suite whose tests share one private home folder, made fresh for the suite and pointed
        at through the environment (ScopedEnvironment::forPrivateHome), as the tests that load the
        bundle need: the plug-in finds its data folders through the environment. */
    template <typename Base = ::testing::Test>
    class PrivateHomeSuite : public Base
    {
    protected:
        static void SetUpTestSuite()
        {
            home = createUniqueTempFolder ("tw-private-home-");
            environment = ScopedEnvironment::forPrivateHome (home);
        }

        static void TearDownTestSuite()
        {
            environment.reset();
            home.deleteRecursively();
        }

        static inline juce::File home;
        static inline std::unique_ptr<ScopedEnvironment> environment;
    };
}
