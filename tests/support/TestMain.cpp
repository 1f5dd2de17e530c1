// One JUCE message manager for the whole test process, so timers, change messages and
// callAsync behave as they do in a host.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include "XErrors.h"
#include "plugin/ProductServices.h"

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    tw::test::XErrors::installHandler();
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    installProductServices();
    return RUN_ALL_TESTS();
}
