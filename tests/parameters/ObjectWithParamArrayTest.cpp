/*
 * Tests ObjectWithParamArray as its users see it: lookup by index, creation on demand, names of
 * index groups, a walk on a second thread during growth, and the transfer of ownership to a JUCE
 * processor. Parameters go in through params.add or getOrCreateParam and are read back through
 * getParam and getValueObject, which answer an index outside the list with nullptr. Where a
 * processor is involved, a parameter is added to it first and handOver is called afterwards.
 */
#include <gtest/gtest.h>
#include <atomic>
#include <thread>
#include "support/TempDataRoots.h"
#include "ParameterHost.h"
#include "parameters/MidiParam.h"
#include "parameters/ObjectWithParamArray.h"

namespace
{
    class ObjectWithParamArrayTest : public tw::test::TempDataRootsTest {};
}

TEST_F (ObjectWithParamArrayTest, ParametersAreAddressedByIndex)
{
    ObjectWithParamArray array;
    EXPECT_EQ (array.getArrayName(), "gah");
    EXPECT_EQ (array.getNumParams(), 0);

    auto* gain = array.params.add (new MidiParam ("Gain", { -24.0f, 24.0f }));
    EXPECT_EQ (array.getParam (0), gain);
    EXPECT_EQ (array.getValueObject (0), gain->getValueObject());

    // With one parameter in the list, 1 is the first index past the end.
    for (const int outside : { -1, 1, 5000 })
    {
        EXPECT_EQ (array.getParam (outside), nullptr) << outside;
        EXPECT_EQ (array.getValueObject (outside), nullptr) << outside;
    }

    // The value object that the parameter uses now, also after it was relinked.
    gain->linkTo (nullptr, false);
    EXPECT_EQ (array.getValueObject (0), gain->getValueObject());
}

TEST_F (ObjectWithParamArrayTest, GetOrCreateParamFillsTheGapWithPlainParameters)
{
    ObjectWithParamArray array;
    array.params.add (new MidiParam ("Gain", { -24.0f, 24.0f }));

    // Index 3 in a list of one creates indices 1, 2 and 3, so the size becomes 4 and the returned
    // pointer is the last of them.
    auto* third = array.getOrCreateParam (3);
    ASSERT_EQ (array.getNumParams(), 4);
    EXPECT_EQ (third, array.getParam (3));

    for (int i = 1; i <= 3; ++i)
    {
        auto* p = array.getParam (i);
        EXPECT_EQ (p->getName (10), "Parameter" + juce::String (i));
        EXPECT_EQ (p->getNormalisableRange().start, 0.0f);
        EXPECT_EQ (p->getNormalisableRange().end, 1.0f);
    }

    EXPECT_EQ (array.getOrCreateParam (3), third);
    EXPECT_EQ (array.getOrCreateParam (0), array.getParam (0));
    EXPECT_EQ (array.getNumParams(), 4) << "nothing created for indices that exist";

    EXPECT_EQ (array.getOrCreateParam (-1), nullptr);
    // The capacity is itself the first index that cannot exist; it gives nullptr and leaves the
    // list as it was.
    EXPECT_EQ (array.getOrCreateParam (ObjectWithParamArray::ParameterList::capacity), nullptr);
    EXPECT_EQ (array.getNumParams(), 4);

    ObjectWithParamArray empty;
    EXPECT_EQ (empty.getOrCreateParam (0)->getName (10), "Parameter0");
}

TEST_F (ObjectWithParamArrayTest, GroupNamesForIndices)
{
    ObjectWithParamArray array;

    for (const int index : { -1, 0, 4, 100 })
        EXPECT_EQ (array.groups.getNameForIndex (index), "") << index;

    array.groups.add ({ 0, 5, "Detector" });
    array.groups.add ({ 3, 8, "Output" });

    // Both ends of a group belong to it: 8 is still "Output", 9 has no name. Where groups overlap,
    // the one added later wins, so 3 and 4 give "Output" although "Detector" runs to 5.
    struct Case { int index; const char* name; };
    for (const auto& c : { Case { 0, "Detector" }, Case { 1, "Detector" }, Case { 3, "Output" }, Case { 4, "Output" },
                           Case { 8, "Output" }, Case { 9, "" }, Case { -1, "" } })
        EXPECT_EQ (array.groups.getNameForIndex (c.index), c.name) << c.index;
}

TEST_F (ObjectWithParamArrayTest, TheAudioThreadCanWalkTheArrayWhileItGrows)
{
    ObjectWithParamArray array;
    array.params.add (new MidiParam ("Gain", { 0.0f, 1.0f }));

    // Stands in for the per-block walk over all parameters.
    std::atomic<bool> stop { false };
    std::atomic<long> visited { 0 };
    std::thread audio ([&]
    {
        while (! stop)
        {
            for (auto* p : array.params)
            {
                EXPECT_NE (p, nullptr);
                visited += p->getValue() >= 0.0f ? 1 : 0;
            }
        }
    });

    // Make sure the walker is running before the array grows, whatever the machine's load.
    while (visited.load() == 0)
        std::this_thread::yield();

    // The parameter menus create parameters on the message thread, well past the first blocks.
    for (int i = 1; i < 300; ++i)
        ASSERT_NE (array.getOrCreateParam (i), nullptr);

    // Taken after the last parameter was created. Waiting for the count to pass it shows that the
    // walker still gets through the grown list.
    const auto visitedWhileGrowing = visited.load();

    while (visited.load() == visitedWhileGrowing)
        std::this_thread::yield();

    // Has to come before the join, which would otherwise wait for a loop that does not end.
    stop = true;
    audio.join();

    EXPECT_EQ (array.getNumParams(), 300);
    EXPECT_GT (visited.load(), 0);
}

TEST_F (ObjectWithParamArrayTest, ParametersHandedToAProcessorAreDeletedOnlyByIt)
{
    // Registered parameters belong to the JUCE processor; the array still lists them. ASan reports
    // a double delete or a leak when the two disagree about who deletes what.
    auto host = std::make_unique<tw::test::ParameterHost>();

    {
        // The array dies at the end of this scope while the host lives on, so what was handed over
        // must survive it.
        ObjectWithParamArray array;
        for (int i = 0; i < 3; ++i)
            array.params.add (new MidiParam ("P" + juce::String (i), { 0.0f, 1.0f }));

        host->add (array.params[0]);
        host->add (array.params[1]);
        // The argument is a count from the front: 2 covers indices 0 and 1, and the third
        // parameter stays with the array for now.
        array.params.handOver (2);
        EXPECT_EQ (array.params.getNumHandedOver(), 2);

        array.params.handOver (1);
        EXPECT_EQ (array.params.getNumHandedOver(), 2) << "ownership never comes back";
        EXPECT_EQ (array.getParam (1), host->getParameters()[1]) << "still listed";

        host->add (array.params[2]);
        array.params.handOver (10);
        EXPECT_EQ (array.params.getNumHandedOver(), 3) << "no more than the array holds";
    }

    EXPECT_EQ (host->getParameters().size(), 3);
    host.reset();
}
