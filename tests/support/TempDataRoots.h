#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace tw::test
{
    /** Points the shared and the user data roots at a fresh temporary folder for the length of
        one test, so no test ever reads or writes the real home folders. The folder is deleted
        afterwards. */
    class TempDataRootsTest : public ::testing::Test
    {
    protected:
        void SetUp() override;
        void TearDown() override;

        juce::File tempRoot;
        juce::File sharedRoot;   // stands in for the common application-data folder
        juce::File userRoot;     // stands in for the roaming application-data folder
    };
}
