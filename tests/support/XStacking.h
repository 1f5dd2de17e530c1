#pragma once

#include <memory>
#include <juce_gui_basics/juce_gui_basics.h>

namespace tw::test
{
    /**
        A window manager (openbox) on the test's display for the object's lifetime, where one is
        installed: the product's windows then meet the stacking and focus rules of a desktop, which
        a bare Xvfb does not have. isRunning() tells whether one took the screen; without one the
        test goes on against the bare display.
    */
    class ScopedWindowManager
    {
    public:
        ScopedWindowManager();
        ~ScopedWindowManager();

        bool isRunning() const noexcept         { return running; }

        /** "openbox" found on PATH, or empty. */
        static juce::String findProgram();

    private:
        std::unique_ptr<juce::ChildProcess> process;
        bool running = false;
    };

    /** What the X server says about the windows on the screen, through JUCE's own connection. */
    struct XStacking
    {
        /** The child of the root that holds the window: its frame under a window manager, the
            window itself otherwise (0 when there is no display). */
        static unsigned long topLevelOf (const juce::Component& window);

        /** The viewable children of the root whose area meets screenArea, bottom to top. */
        static juce::Array<unsigned long> windowsOver (juce::Rectangle<int> screenArea);

        /** Whether window's top-level is the top-most viewable window over all of its own area. */
        static bool isFrontMost (const juce::Component& window);

        /** Whether the X input focus is on window or inside it. */
        static bool hasInputFocus (const juce::Component& window);

        /** Whether a window manager has taken the screen (_NET_SUPPORTING_WM_CHECK on the root). */
        static bool windowManagerRuns();
    };
}
