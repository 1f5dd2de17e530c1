#pragma once

#include <juce_core/juce_core.h>

namespace tw::test
{
    /**
        The X errors the display answered since the test process started. The test main installs
        the handler that records them before anything opens a window: Xlib's own handler would
        end the process at the first one. A window test reads the count before and after, so it
        can check that its windows caused none.
    */
    struct XErrors
    {
        /** Installs the recording handler (the test main calls it). Without libX11 nothing. */
        static void installHandler();

        /** How many errors arrived so far. Any thread. */
        static int count();

        /** The last error as "request <major>.<minor>, error <code>" (empty when none). */
        static juce::String describeLast();
    };
}
