// JUCE's X11 layer (the server connection and its Xlib calls) is declared only with these headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "XStacking.h"

namespace tw::test
{
    namespace
    {
        ::Display* display()
        {
            // Opened by JUCE as the first window goes up; the window manager may start before that.
            return juce::XWindowSystem::getInstance()->getDisplay();
        }

        ::Window parentOf (::Display* d, ::Window w, ::Window& root)
        {
            ::Window parent = 0;
            ::Window* children = nullptr;
            unsigned int count = 0;

            // A failed query gives 0, which the callers' loops take as the end of the way up. The
            // child list is not needed here, but the call allocates it and it has to be freed.
            if (juce::X11Symbols::getInstance()->xQueryTree (d, w, &root, &parent, &children, &count) == 0)
                return 0;

            if (children != nullptr)
                juce::X11Symbols::getInstance()->xFree (children);

            return parent;
        }

        ::Window topLevelOfHandle (::Display* d, ::Window w)
        {
            ::Window root = 0;

            // Climbs until the next step would be the root. For a window inside a frame, the first
            // pass moves to the frame; the second finds the root as its parent and returns the
            // frame. Without a frame the window itself comes back.
            for (auto current = w; current != 0;)
            {
                const auto parent = parentOf (d, current, root);

                if (parent == 0 || parent == root)
                    return current;

                current = parent;
            }

            return 0;
        }
    }

    //==============================================================================
    juce::String ScopedWindowManager::findProgram()
    {
        // The first match in PATH order wins. Empty entries, as in "/usr/bin::/bin", are skipped,
        // and createFileWithoutCheckingPath() accepts relative ones without JUCE's assertion.
        for (const auto& folder : juce::StringArray::fromTokens (juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin"), ":", {}))
            if (const auto candidate = juce::File::createFileWithoutCheckingPath (folder).getChildFile ("openbox");
                folder.isNotEmpty() && candidate.existsAsFile())
                return candidate.getFullPathName();

        return {};
    }

    ScopedWindowManager::ScopedWindowManager()
    {
        const auto program = findProgram();

        // A window manager that is already there is left in charge: nothing is started and running
        // stays false, as it speaks only of a process started here.
        if (program.isEmpty() || display() == nullptr || XStacking::windowManagerRuns())
            return;

        process = std::make_unique<juce::ChildProcess>();

        if (! process->start (juce::StringArray { program, "--sm-disable" }, 0))
        {
            process.reset();
            return;
        }

        const auto deadline = juce::Time::getMillisecondCounter() + 20000;

        // Ends when the screen is taken, when the process exits, or after 20 seconds. The X lock
        // is held only inside each check, not during the sleep.
        while (! XStacking::windowManagerRuns() && process->isRunning() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep (20);

        // Asked afresh, because the loop can also end by exit or timeout. The process object is
        // kept even if this is false, so the destructor still ends it.
        running = XStacking::windowManagerRuns();
    }

    ScopedWindowManager::~ScopedWindowManager()
    {
        // Null when nothing was started, so a window manager from elsewhere is not touched.
        if (process != nullptr)
        {
            process->kill();
            process->waitForProcessToFinish (10000);
        }
    }

    //==============================================================================
    bool XStacking::windowManagerRuns()
    {
        auto* d = display();

        if (d == nullptr)
            return false;

        // JUCE uses the same connection, so the lock keeps its calls from mixing with these.
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        auto* x11 = juce::X11Symbols::getInstance();
        // False creates the atom if it does not exist yet, so the lookup below always has a real
        // atom to ask for.
        const auto check = x11->xInternAtom (d, "_NET_SUPPORTING_WM_CHECK", False);
        const auto root = x11->xRootWindow (d, x11->xDefaultScreen (d));

        juce::XWindowSystemUtilities::GetXProperty property (d, root, check, 0, 1, false, XA_WINDOW);
        // The property must hold exactly one 32-bit item, a window id; a root without the property
        // fails here.
        return property.success && property.numItems == 1 && property.actualFormat == 32;
    }

    unsigned long XStacking::topLevelOf (const juce::Component& window)
    {
        auto* d = display();
        auto* peer = window.getPeer();

        // A component that is not on the desktop has no peer, and so no X window to look for.
        if (d == nullptr || peer == nullptr)
            return 0;

        juce::XWindowSystemUtilities::ScopedXLock xLock;
        return topLevelOfHandle (d, (::Window) (juce::pointer_sized_uint) peer->getNativeHandle());
    }

    juce::Array<unsigned long> XStacking::windowsOver (juce::Rectangle<int> screenArea)
    {
        juce::Array<unsigned long> over;
        auto* d = display();

        if (d == nullptr)
            return over;

        juce::XWindowSystemUtilities::ScopedXLock xLock;
        auto* x11 = juce::X11Symbols::getInstance();
        // Sends the requests still in the buffer and waits until the server has handled them, so
        // windows just shown, moved or raised are seen in their new state.
        x11->xSync (d, False);

        const auto root = x11->xRootWindow (d, x11->xDefaultScreen (d));
        ::Window rootReturn = 0, parent = 0;
        ::Window* children = nullptr;
        unsigned int count = 0;

        // The server lists children from bottom to top, and the result keeps that order;
        // isFrontMost() relies on it.
        if (x11->xQueryTree (d, root, &rootReturn, &parent, &children, &count) == 0)
            return over;

        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes;

            // A window may go away between the listing and this call, so a failure just skips it.
            // IsViewable also leaves out windows that are not mapped.
            if (x11->xGetWindowAttributes (d, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
                continue;

            // Root children's positions are screen positions, in physical pixels (the tests run at 1x).
            const juce::Rectangle<int> area (attributes.x, attributes.y,
                                             attributes.width + 2 * attributes.border_width,
                                             attributes.height + 2 * attributes.border_width);

            // The border counts on both sides: a width of 200 with a border of 1 covers 202
            // pixels. Areas that only share an edge do not intersect.
            if (area.intersects (screenArea))
                over.add (children[i]);
        }

        if (children != nullptr)
            x11->xFree (children);

        return over;
    }

    bool XStacking::isFrontMost (const juce::Component& window)
    {
        const auto top = topLevelOf (window);
        const auto over = windowsOver (window.getScreenBounds());
        // The last entry is the highest window, so another top-level above this one makes the
        // answer false even if it covers a single pixel. The test against 0 rules out a window
        // without a peer or display.
        return top != 0 && ! over.isEmpty() && over.getLast() == top;
    }

    bool XStacking::hasInputFocus (const juce::Component& window)
    {
        auto* d = display();
        auto* peer = window.getPeer();

        if (d == nullptr || peer == nullptr)
            return false;

        juce::XWindowSystemUtilities::ScopedXLock xLock;
        ::Window focused = 0;
        int revert = 0;
        juce::X11Symbols::getInstance()->xGetInputFocus (d, &focused, &revert);

        // Neither value is a window that could be looked up: 0 means no focus, and PointerRoot
        // means that it follows the pointer.
        if (focused == 0 || focused == PointerRoot)
            return false;

        const auto handle = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
        ::Window root = 0;

        // Goes upwards from the focused window, so focus on a child of the handle counts, while
        // focus on a frame around it does not. The root has no parent, which ends the loop.
        for (auto current = focused; current != 0; current = parentOf (d, current, root))
            if (current == handle)
                return true;

        return false;
    }
}
