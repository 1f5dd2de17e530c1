// One JUCE message manager for the whole test process, so timers, change messages and
// callAsync behave as they do in a host.
#include <cstdlib>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>
#include "XErrors.h"
#include "plugin/ProductServices.h"

#if defined (__SANITIZE_ADDRESS__)
// JUCE 7.0.5's OpenGL context on Linux never frees the visual list it asks Xlib for, once per
// attachment, and Mesa's software driver keeps allocations of its own: leaks inside JUCE and
// Mesa that the editor's OpenGL tests would otherwise report (those tests keep the driver
// loaded, so its frames can be named).
extern "C" __attribute__ ((visibility ("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:juce::OpenGLContext::CachedImage::CachedImage\n"
           "leak:swrast_dri.so\n";
}
#endif

int main (int argc, char** argv)
{
    // The tests choose the web service's address themselves, whatever the shell says.
    ::unsetenv ("TW_SERVICE_URL");

    ::testing::InitGoogleTest (&argc, argv);
    tw::test::XErrors::installHandler();
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    installProductServices();
    return RUN_ALL_TESTS();
}
