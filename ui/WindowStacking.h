#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    How a window the product opens from another one is put on the screen: in front of every window
    of the process, always-on-top ones included, and (where it is meant to be used at once) with
    the keyboard focus. The message windows, the panels in their Screens, a torn-off panel and the
    questions and file choosers those panels ask through go through here, so the rule is kept in
    one place.

    On X11 two things keep a new window behind its opener otherwise. JUCE's toFront only asks the
    window manager to raise a window, which it does not do for a window it does not manage (the
    product's panels and messages are such windows, so that no manager puts a frame around them),
    and without a window manager nobody raises anything. And a window manager stacks the windows
    it manages among themselves, beneath the ones it does not manage: a dialog it manages cannot
    come up over a panel it does not. So while one of the process's windows is always on top, a new
    window becomes always on top too; while one is unmanaged, the new window is unmanaged too; and
    the window is raised on the server itself.

    Message thread.
*/
namespace WindowStacking
{
    /** Puts window, which is on the desktop, in front of every other window as described above,
        and with takeFocus gives it the keyboard focus. Nothing when it is not on the desktop or
        there is no display. */
    void bringToFront (juce::Component& window, bool takeFocus);

    /** The same for the window of the component that is modal now (a question or a file chooser
        just opened), if it is on the desktop. */
    void bringModalToFront();

    /** Whether a window opening now has to be unmanaged to come up in front: another visible
        window of the process is. */
    bool mustBeUnmanaged (const juce::Component& window);

    /** A question (JUCE's AlertWindow) that follows the rule above: JUCE keeps a top-level
        window's kind in its getDesktopWindowStyleFlags, and makes its native window anew from
        them whenever its hierarchy changes, so the kind is chosen there, once, as it opens.
        Answered, it gives the keyboard back to the window of the component that asked. */
    class FrontAlertWindow : public juce::AlertWindow
    {
    public:
        FrontAlertWindow (const juce::String& title, const juce::String& message,
                          juce::MessageBoxIconType icon, juce::Component* associatedComponent);
        ~FrontAlertWindow() override;

        int getDesktopWindowStyleFlags() const override;

    private:
        bool unmanaged = false;
        juce::Component::SafePointer<juce::Component> opener;
    };

    /** Asks every other window of the process that lies under screenArea to repaint that part of
        itself: what a window that shrinks or goes away uncovers is painted at once. */
    void repaintWindowsBeneath (const juce::Component& window, juce::Rectangle<int> screenArea);
}
