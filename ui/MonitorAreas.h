#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    What the editor knows about the displays: every view that depends on where it sits on the
    screen (the colour shift, the knobs' highlight, the editor's scale and size cap) asks here
    instead of asking juce::Displays or Component::getParentMonitorArea.

    Without any display (a host that scans plug-ins headless, a test without an X server) JUCE
    finds no displays, and getParentMonitorArea then reads through a null pointer. Here the
    answer is one 1920 x 1080 display at (0, 0) instead, and foundRealDisplay() says so.

    Nothing here allocates except getAllUserAreas, so views may ask from every paint.
    Message thread only.
*/
struct MonitorAreas
{
    /** One display, in logical pixels. */
    struct Display
    {
        juce::Rectangle<int> totalArea;   ///< the whole display
        juce::Rectangle<int> userArea;    ///< without task bars and menu bars
        bool isPrimary = false;
    };

    /** The user area of the display that holds most of screenArea; when the rectangle touches no
        display, of the one whose centre is nearest to the rectangle's centre. */
    static juce::Rectangle<int> getUserAreaFor (juce::Rectangle<int> screenArea);

    /** The user area of the display that holds most of the component's screen bounds. */
    static juce::Rectangle<int> getUserAreaFor (const juce::Component& component);

    /** The user areas of all displays, the primary one first. */
    static juce::Array<juce::Rectangle<int>> getAllUserAreas();

    /** The primary display's user area (the first display's when none is marked primary). */
    static juce::Rectangle<int> getPrimaryUserArea();

    /** False when no display was found and the 1920 x 1080 stand-in is answered. */
    static bool foundRealDisplay();

    /** The stand-in answered when there is no display. */
    static constexpr int fallbackWidth = 1920, fallbackHeight = 1080;

    //==============================================================================
    /**
        For tests: while it lives, the functions above answer these displays instead of JUCE's,
        so figures that depend on the screen do not depend on the machine. An empty list behaves
        as a machine without any display.
    */
    class ScopedDisplays
    {
    public:
        explicit ScopedDisplays (std::initializer_list<Display> displaysToReport);
        ~ScopedDisplays();

        /** One display whose total and user areas are both area. */
        static Display single (juce::Rectangle<int> area)    { return { area, area, true }; }

        const juce::Array<Display>& getDisplays() const noexcept     { return displays; }

    private:
        juce::Array<Display> displays;
        ScopedDisplays* previous;

        JUCE_DECLARE_NON_COPYABLE (ScopedDisplays)
    };
};
