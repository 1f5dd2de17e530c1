#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tw::test
{
    /** Stands in for a component's kept picture to learn what the component asks to have
        repainted: JUCE hands every repaint of a visible component to its picture first. Owned by
        the component once installed (the component must be visible for repaints to arrive). */
    struct RepaintRecorder : public juce::CachedComponentImage
    {
        static RepaintRecorder& installOn (juce::Component& component)
        {
            auto* recorder = new RepaintRecorder (component);
            component.setCachedComponentImage (recorder);
            return *recorder;
        }

        void paint (juce::Graphics&) override                         {}
        bool invalidateAll() override                                  { area.add (owner.getLocalBounds()); return true; }
        bool invalidate (const juce::Rectangle<int>& r) override      { area.add (r); return true; }
        void releaseResources() override                               {}

        juce::RectangleList<int> area;

    private:
        explicit RepaintRecorder (juce::Component& c) : owner (c) {}
        juce::Component& owner;
    };

    /** The pixels that differ between before and after and lie outside area: what a repaint of
        area would have left stale on the screen. */
    inline int countChangedOutside (const juce::Image& before, const juce::Image& after, const juce::RectangleList<int>& area)
    {
        auto stale = 0;

        for (int y = 0; y < after.getHeight(); ++y)
            for (int x = 0; x < after.getWidth(); ++x)
                if (before.getPixelAt (x, y) != after.getPixelAt (x, y) && ! area.containsPoint ({ x, y }))
                    ++stale;

        return stale;
    }
}
