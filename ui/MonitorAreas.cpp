/*
 * Finds which display a rectangle lies on, which one is primary and what area each leaves for
 * windows. Every query ends up in forEachDisplay, which reads the list from the innermost
 * ScopedDisplays or else from JUCE; nothing is cached between calls. An empty list still yields
 * one visit, so the queries need no case of their own for it.
 */
#include "MonitorAreas.h"

namespace
{
    // The innermost living ScopedDisplays, or null to ask JUCE.
    MonitorAreas::ScopedDisplays* testDisplays = nullptr;

    const MonitorAreas::Display fallbackDisplay
    {
        { 0, 0, MonitorAreas::fallbackWidth, MonitorAreas::fallbackHeight },
        { 0, 0, MonitorAreas::fallbackWidth, MonitorAreas::fallbackHeight },
        true
    };

    /** Calls visit for every display, or for the stand-in when there is none, without copying
        the list. Returns false when it was the stand-in. */
    template <typename Visitor>
    bool forEachDisplay (Visitor&& visit)
    {
        auto any = false;

        if (testDisplays != nullptr)
        {
            for (const auto& d : testDisplays->getDisplays())
            {
                visit (d);
                any = true;
            }
        }
        else
        {
            for (const auto& d : juce::Desktop::getInstance().getDisplays().displays)
            {
                // A temporary that is gone after the call, so a visitor has to copy what it wants
                // to keep.
                visit (MonitorAreas::Display { d.totalArea, d.userArea, d.isMain });
                any = true;
            }
        }

        if (! any)
            visit (fallbackDisplay);

        return any;
    }

    // Widened before multiplying: 65536 x 65536 would overflow a 32-bit int.
    juce::int64 areaOf (juce::Rectangle<int> r)
    {
        return (juce::int64) r.getWidth() * (juce::int64) r.getHeight();
    }
}

//==============================================================================
juce::Rectangle<int> MonitorAreas::getUserAreaFor (juce::Rectangle<int> screenArea)
{
    // Most overlap wins, as in juce::Displays::getDisplayForRect. A rectangle beside every
    // display goes to the nearest one (JUCE would take whichever display it listed last).
    juce::int64 bestOverlap = 0;
    juce::Rectangle<int> best, nearest;
    auto nearestDistance = std::numeric_limits<double>::max();
    const auto centre = screenArea.toDouble().getCentre();

    forEachDisplay ([&] (const Display& d)
    {
        const auto overlap = areaOf (d.totalArea.getIntersection (screenArea));

        // Strictly greater, so on a tie the display listed first stays. An empty rectangle
        // overlaps nothing and is placed by distance.
        if (overlap > bestOverlap)
        {
            bestOverlap = overlap;
            best = d.userArea;
        }

        const auto distance = d.totalArea.toDouble().getCentre().getDistanceFrom (centre);

        if (distance < nearestDistance)
        {
            nearestDistance = distance;
            nearest = d.userArea;
        }
    });

    return bestOverlap > 0 ? best : nearest;
}

juce::Rectangle<int> MonitorAreas::getUserAreaFor (const juce::Component& component)
{
    return getUserAreaFor (component.getScreenBounds());
}

juce::Array<juce::Rectangle<int>> MonitorAreas::getAllUserAreas()
{
    juce::Array<juce::Rectangle<int>> areas;
    const auto primary = getPrimaryUserArea();
    auto primaryListed = false;

    forEachDisplay ([&] (const Display& d)
    {
        // Only the first match is held back, so a mirrored display with the same area stays
        // listed. Areas A, B, C with B primary come out as B, A, C.
        if (! primaryListed && d.userArea == primary)
            primaryListed = true;
        else
            areas.add (d.userArea);
    });

    areas.insert (0, primary);
    return areas;
}

juce::Rectangle<int> MonitorAreas::getPrimaryUserArea()
{
    std::optional<juce::Rectangle<int>> first, primary;

    forEachDisplay ([&] (const Display& d)
    {
        if (! first.has_value())
            first = d.userArea;

        if (d.isPrimary && ! primary.has_value())
            primary = d.userArea;
    });

    // Dereferencing first is valid because forEachDisplay calls its visitor at least once.
    return primary.value_or (*first);
}

bool MonitorAreas::foundRealDisplay()
{
    return forEachDisplay ([] (const Display&) {});
}

//==============================================================================
MonitorAreas::ScopedDisplays::ScopedDisplays (std::initializer_list<Display> displaysToReport)
    : displays (displaysToReport),
      previous (testDisplays)
{
    // previous already holds the outer scope, as the initialiser list runs before this body.
    JUCE_ASSERT_MESSAGE_THREAD
    testDisplays = this;
}

MonitorAreas::ScopedDisplays::~ScopedDisplays()
{
    jassert (testDisplays == this);   // they nest, the innermost goes first
    testDisplays = previous;
}
