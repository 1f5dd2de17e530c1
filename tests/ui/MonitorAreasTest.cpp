/*
 * Checks what MonitorAreas answers about displays and their user areas. A ScopedDisplays object
 * puts a list of made-up displays in force until its scope ends, and the static queries answer
 * from that list, so a test declares it before it asks. The last test nests two lists and compares
 * the answers after both have ended with those read before.
 */
#include <gtest/gtest.h>
#include "ui/MonitorAreas.h"

namespace
{
    using Display = MonitorAreas::Display;
    using R = juce::Rectangle<int>;
}

TEST (MonitorAreas, WithoutAnyDisplayOneFullHdDisplayIsAnswered)
{
    const MonitorAreas::ScopedDisplays none {};
    const R standIn (0, 0, 1920, 1080);

    EXPECT_FALSE (MonitorAreas::foundRealDisplay());
    EXPECT_EQ (MonitorAreas::getPrimaryUserArea(), standIn);
    EXPECT_EQ (MonitorAreas::getAllUserAreas(), juce::Array<R> { standIn });

    // A rectangle far off the area and an empty one overlap nothing, yet must still get an area.
    for (auto rect : { R (100, 100, 50, 50), R (-5000, 9000, 10, 10), R() })
        EXPECT_EQ (MonitorAreas::getUserAreaFor (rect), standIn) << rect.toString();

    juce::Component headless;
    headless.setBounds (10, 10, 300, 200);
    EXPECT_EQ (MonitorAreas::getUserAreaFor (headless), standIn);
}

TEST (MonitorAreas, TheDisplayHoldingMostOfARectangleAnswers)
{
    // A secondary display on the left, the primary one (with a task bar) on the right.
    const Display left { { -1280, 0, 1280, 1024 }, { -1280, 0, 1280, 1024 }, false };
    const Display primary { { 0, 0, 2560, 1440 }, { 0, 0, 2560, 1400 }, true };
    // The primary display is injected second, so taking the first entry for the primary one would
    // fail here.
    const MonitorAreas::ScopedDisplays displays { left, primary };

    EXPECT_TRUE (MonitorAreas::foundRealDisplay());
    EXPECT_EQ (MonitorAreas::getPrimaryUserArea(), primary.userArea);
    EXPECT_EQ (MonitorAreas::getAllUserAreas(), (juce::Array<R> { primary.userArea, left.userArea }));

    // Rows two and three differ only in x: from -300 to 100, 300 of the 400 pixels lie left of 0;
    // from -100 to 300, 300 lie right of it.
    const struct { R rect; R expected; const char* why; } rows[] =
    {
        { { 100, 100, 400, 300 },    primary.userArea, "wholly on the primary display" },
        { { -300, 100, 400, 300 },   left.userArea,    "three quarters on the left display" },
        { { -100, 100, 400, 300 },   primary.userArea, "three quarters on the primary display" },
        { { -3000, 200, 100, 100 },  left.userArea,    "beside every display: the nearest" },
        { { 5000, 200, 100, 100 },   primary.userArea, "beside every display: the nearest" },
    };

    for (const auto& row : rows)
        EXPECT_EQ (MonitorAreas::getUserAreaFor (row.rect), row.expected) << row.why;
}

TEST (MonitorAreas, InjectedDisplaysNestAndEnd)
{
    const auto realArea = MonitorAreas::getPrimaryUserArea();
    const auto realFound = MonitorAreas::foundRealDisplay();

    {
        const MonitorAreas::ScopedDisplays outer { MonitorAreas::ScopedDisplays::single ({ 0, 0, 800, 600 }) };
        EXPECT_EQ (MonitorAreas::getPrimaryUserArea(), R (0, 0, 800, 600));

        {
            // An empty list is an injection too: it hides the outer display instead of falling
            // through to it.
            const MonitorAreas::ScopedDisplays inner {};
            EXPECT_FALSE (MonitorAreas::foundRealDisplay());
        }

        EXPECT_TRUE (MonitorAreas::foundRealDisplay());
        EXPECT_EQ (MonitorAreas::getPrimaryUserArea(), R (0, 0, 800, 600));
    }

    EXPECT_EQ (MonitorAreas::getPrimaryUserArea(), realArea);
    EXPECT_EQ (MonitorAreas::foundRealDisplay(), realFound);
    EXPECT_EQ (realFound, ! juce::Desktop::getInstance().getDisplays().displays.isEmpty());
}
