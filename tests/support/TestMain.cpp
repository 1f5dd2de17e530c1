// One JUCE message manager for the whole test process, so timers, change messages and
// callAsync behave as they do in a host.
#include <dlfcn.h>
#include <cstdio>
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace
{
    /** Xlib's own handler ends the process on any X error, and JUCE installs its handler only in
        a standalone application. Under Xvfb without a window manager, putting a window on the
        desktop or giving it the focus can raise such an error; a test that opens windows
        should see what it checks, not a vanished process. */
    void installXErrorHandler()
    {
        auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);

        if (x11 == nullptr)
            return;

        using Handler = int (*) (void*, void*);
        using SetHandler = Handler (*) (Handler);

        if (auto setHandler = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler")))
            setHandler ([] (void*, void*) { std::fputs ("X error ignored\n", stderr); return 0; });
    }
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    installXErrorHandler();
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    return RUN_ALL_TESTS();
}
