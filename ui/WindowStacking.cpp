// JUCE's X11 layer (the server connection and its Xlib calls) is declared only with these headers.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "WindowStacking.h"
#include "MonitorAreas.h"

namespace
{
    bool isOtherVisibleWindow (const juce::Component* c, const juce::Component& window)
    {
        return c != nullptr && c != &window && c->isVisible() && c->getPeer() != nullptr;
    }

    /** Raises the window on the X server: JUCE's toFront asks the window manager only. */
    void raiseOnServer (juce::ComponentPeer& peer)
    {
       #if JUCE_LINUX || JUCE_BSD
        auto* system = juce::XWindowSystem::getInstanceWithoutCreating();

        if (system == nullptr || system->getDisplay() == nullptr)
            return;

        const auto handle = (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();

        if (handle == 0)
            return;

        // For a window nobody manages this raises it above all its siblings; for a managed one
        // the window manager hears it as a request to raise.
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        auto* x11 = juce::X11Symbols::getInstance();
        x11->xMapRaised (system->getDisplay(), handle);
        x11->xFlush (system->getDisplay());
       #else
        juce::ignoreUnused (peer);
       #endif
    }

    bool isUnmanaged (const juce::Component& c)
    {
        auto* peer = c.getPeer();
        return peer != nullptr && (peer->getStyleFlags() & juce::ComponentPeer::windowIsTemporary) != 0;
    }

    template <typename Predicate>
    bool anyOtherWindow (const juce::Component& window, Predicate&& predicate)
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (const auto* other = desktop.getComponent (i); isOtherVisibleWindow (other, window) && predicate (*other))
                return true;

        return false;
    }
}

bool WindowStacking::mustBeUnmanaged (const juce::Component& window)
{
    return anyOtherWindow (window, isUnmanaged);
}

void WindowStacking::bringToFront (juce::Component& window, bool takeFocus)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! window.isOnDesktop() || ! MonitorAreas::foundRealDisplay())
        return;

    // Both need a new native window on Linux: JUCE makes one as the flag changes.
    if (! window.isAlwaysOnTop() && anyOtherWindow (window, [] (const juce::Component& c) { return c.isAlwaysOnTop(); }))
        window.setAlwaysOnTop (true);

    // A top-level window (a JUCE dialog) keeps its own kind: it makes its native window anew from
    // its own flags (FrontAlertWindow chooses them).
    if (auto* peer = window.getPeer(); peer != nullptr && ! isUnmanaged (window)
                                        && dynamic_cast<juce::TopLevelWindow*> (&window) == nullptr
                                        && mustBeUnmanaged (window))
        window.addToDesktop (peer->getStyleFlags() | juce::ComponentPeer::windowIsTemporary, nullptr);

    window.setVisible (true);

    if (auto* peer = window.getPeer())
        raiseOnServer (*peer);

    window.toFront (takeFocus);
}

void WindowStacking::bringModalToFront()
{
    if (auto* modal = juce::Component::getCurrentlyModalComponent())
        if (auto* top = modal->getTopLevelComponent(); top != nullptr && top->isOnDesktop())
            bringToFront (*top, true);
}

void WindowStacking::repaintWindowsBeneath (const juce::Component& window, juce::Rectangle<int> screenArea)
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* other = desktop.getComponent (i);

        if (! isOtherVisibleWindow (other, window))
            continue;

        const auto local = other->getLocalArea (nullptr, screenArea).getIntersection (other->getLocalBounds());

        if (! local.isEmpty())
            other->repaint (local);
    }
}

//==============================================================================
WindowStacking::FrontAlertWindow::FrontAlertWindow (const juce::String& title, const juce::String& message,
                                                    juce::MessageBoxIconType icon, juce::Component* associatedComponent)
    : juce::AlertWindow (title, message, icon, associatedComponent),
      opener (associatedComponent != nullptr ? associatedComponent->getTopLevelComponent() : nullptr)
{
    unmanaged = MonitorAreas::foundRealDisplay() && mustBeUnmanaged (*this);

    if (unmanaged)
        TopLevelWindow::addToDesktop();
}

WindowStacking::FrontAlertWindow::~FrontAlertWindow()
{
    // Otherwise the keyboard goes wherever the server or the window manager sends it as the
    // question's window goes, rarely to the always-on-top window the user was working in.
    if (auto* window = opener.getComponent(); window != nullptr && window->isOnDesktop() && window->isShowing()
                                               && hasKeyboardFocus (true))
        window->toFront (true);
}

int WindowStacking::FrontAlertWindow::getDesktopWindowStyleFlags() const
{
    const auto flags = juce::AlertWindow::getDesktopWindowStyleFlags();
    return unmanaged ? flags | juce::ComponentPeer::windowIsTemporary : flags;
}
