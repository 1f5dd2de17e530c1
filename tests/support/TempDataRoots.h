#pragma once

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace tw::test
{
    /** A new, uniquely named folder in the system's temporary folder. Test processes run in
        parallel, so a "first free name" picked by two of them at once would make them share (and
        delete) one folder. */
    juce::File createUniqueTempFolder (const juce::String& prefix);

    /** Every file below folder, hidden ones included, as sorted paths relative to it, one a line. */
    juce::String filesBelow (const juce::File& folder);

    /** The bytes of a file; empty when it cannot be read. */
    juce::MemoryBlock bytesOf (const juce::File& file);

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
