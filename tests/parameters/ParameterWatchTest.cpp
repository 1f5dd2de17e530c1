/*
 * Checks that a ParameterWatch reports changes as a bit mask, one bit for each position in its
 * list, and that asking clears what it reports. One watch and one set of parameters serve the
 * whole test, so every step starts from the state the steps before it left behind.
 */
#include <gtest/gtest.h>
#include <functional>
#include "support/MessagePump.h"
#include "support/TempDataRoots.h"
#include "parameters/ParameterWatch.h"

namespace
{
    class ParameterWatchTest : public tw::test::TempDataRootsTest {};
}

// A block reads again only the parameters whose bits moved: every change that can move what a
// watched parameter reads as sets its bit and no other, and a change elsewhere sets none.
TEST_F (ParameterWatchTest, EachChangeMovesOnlyTheBitOfTheParameterItMoves)
{
    MidiParam first ("First", { 0.0f, 10.0f }), second ("Second", { 0.0f, 1.0f }), elsewhere ("Elsewhere", { 0.0f, 1.0f });
    // Built on second, so a change made through this copy has to show up as second's bit.
    MidiParam linkedToSecond ("Linked", &second);
    MidiParam other ("Other", { 0.0f, 10.0f });

    // Bits follow list positions: first is 0b001 and second is 0b100. The null entry keeps its
    // place as 0b010, which is set when everything is to be read but by no single change.
    ParameterWatch watch { &first, nullptr, &second };
    EXPECT_EQ (watch.moved(), 0b111u) << "the first look reads every parameter";
    EXPECT_EQ (watch.moved(), 0u);

    struct Case
    {
        const char* name;
        std::function<void()> change;
        ParameterWatch::Mask moves;
    };

    // The order of the rows matters. The repeated 0.5 is no change only because the row before set
    // it, and other moves first's bit only after the row that links first to it.
    const Case cases[] = {
        { "a host's value",                 [&] { first.setValue (0.5f); },                     0b001 },
        { "the same value again",           [&] { first.setValue (0.5f); },                     0 },
        { "a typed value",                  [&] { second.setTypedValue (0.25f); },              0b100 },
        { "a change through a linked copy", [&] { linkedToSecond.setUnnormalisedValue (0.75f); }, 0b100 },
        { "switched off",                   [&] { second.setEnabled (false); },                 0b100 },
        { "a gesture",                      [&] { first.beginGesture(); },                      0b001 },
        { "a narrower range",               [&] { first.setRange (2.0f, 8.0f); },               0b001 },
        { "units",                          [&] { first.setUnits ("ms"); },                     0b001 },
        { "bound to another value object",  [&] { first.linkTo (&other, false); },              0b001 },
        { "a change through the object now shared", [&] { other.setUnnormalisedValue (3.0f); }, 0b001 },
        { "unlinked",                       [&] { second.linkTo (nullptr, false); },            0b100 },
        { "a parameter not watched",        [&] { elsewhere.setValue (0.5f); },                 0 },
        { "a watched change, then one elsewhere", [&] { first.setValue (0.1f); elsewhere.setValue (0.75f); }, 0b001 },
        { "a change elsewhere, then a watched one", [&] { elsewhere.setValue (0.25f); second.setValue (0.5f); }, 0b100 },
        { "counted outside any object",     [] { ParameterValueObject::countChange(); },        0 },
    };

    for (const auto& c : cases)
    {
        c.change();
        EXPECT_EQ (watch.moved(), c.moves) << c.name;
        // The second look has to find nothing, or bits left over from this row would blur the next
        // one.
        EXPECT_EQ (watch.moved(), 0u) << c.name << ", asked again";
    }

    // Ends the gesture the table began. The look after it discards any bit this sets, so the full
    // mask below comes from forget alone.
    first.endGesture();
    watch.moved();

    // A watch that forgets reads every parameter again, once.
    watch.forget();
    EXPECT_EQ (watch.moved(), 0b111u);
    EXPECT_EQ (watch.moved(), 0u);
    tw::test::pumpUntilPolledUpdatesDelivered();
}
