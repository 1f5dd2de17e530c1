/*
 * Checks a list of pending waveform corrections against the tables it reads. One test mixes a
 * single event over consecutive blocks and compares the joined output with a separate table
 * lookup; the other offers events the list must refuse, then fills it to capacity.
 */
#include <gtest/gtest.h>
#include <cmath>
#include "dsp/BlepEventList.h"

namespace
{
    // Interpolates linearly between neighbouring entries. The position must not be negative; from
    // the last entry on the result is 0, which also keeps i + 1 inside the table.
    float tableAt (const std::array<float, BlepTables::size>& table, float position)
    {
        if (position >= (float) (BlepTables::size - 1))
            return 0.0f;

        const auto i = (int) position;
        const auto fraction = position - (float) i;
        return table[(size_t) i] + fraction * (table[(size_t) i + 1] - table[(size_t) i]);
    }
}

TEST (BlepEventList, CorrectionStartsBetweenSamplesAndRunsAcrossBlocks)
{
    // A jump 2.25 samples into the block: samples 0..2 are before it, sample 3 is 0.75 samples
    // after it; at 4 table positions per sample the correction lasts 40 samples, over three
    // blocks of 16.
    const auto& tables = BlepTables::get();
    BlepEventList list;
    ASSERT_TRUE (list.add ({ -2.25f, 4.0f, 2.0f, -0.5f }));

    std::vector<float> mixed;

    for (int block = 0; block < 3; ++block)
    {
        std::vector<float> samples (16, 0.0f);
        list.mix (samples.data(), 16);
        mixed.insert (mixed.end(), samples.begin(), samples.end());
        // After 32 samples the event is 29.75 samples old, at table position 119; after 48 it is
        // at 183, past the end.
        EXPECT_EQ (list.getEvents().size(), block < 2 ? 1u : 0u) << "the event ends when its tables do";
    }

    for (int e = 0; e < 48; ++e)
    {
        const auto since = (float) e - 2.25f;
        const auto expected = since < 0.0f ? 0.0f
                                           : 2.0f * tableAt (tables.step, since * 4.0f) - 0.5f * tableAt (tables.ramp, since * 4.0f);
        ASSERT_NEAR (mixed[(size_t) e], expected, 1.0e-6f) << e;
    }

    // Here 3 - 2.25 = 0.75 samples, times 4, hits entry 3 exactly, so no interpolation is
    // involved.
    EXPECT_NEAR (mixed[3], 2.0f * tableAt (tables.step, 3.0f) - 0.5f * tableAt (tables.ramp, 3.0f), 1.0e-6f);
}

TEST (BlepEventList, RefusesWhatItCannotHold)
{
    BlepEventList list;
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    // One field is bad in each; at a rate of 0 an event would never reach its tables' end.
    for (const auto bad : { BlepEvent { nan, 8.0f, 2.0f, 0.0f }, BlepEvent { 0.0f, 0.0f, 2.0f, 0.0f },
                            BlepEvent { 0.0f, -1.0f, 2.0f, 0.0f }, BlepEvent { 0.0f, 8.0f, std::numeric_limits<float>::infinity(), 0.0f } })
        EXPECT_FALSE (list.add (bad));

    // Reaching full capacity also shows that the refused events took no slots.
    for (int i = 0; i < BlepEventList::capacity; ++i)
        ASSERT_TRUE (list.add ({ -(float) i, 8.0f, 1.0f, 0.0f }));

    EXPECT_FALSE (list.add ({ 0.0f, 8.0f, 1.0f, 0.0f })) << "a full list drops the newcomer";
    EXPECT_EQ ((int) list.getEvents().size(), BlepEventList::capacity);

    list.clear();
    EXPECT_TRUE (list.getEvents().empty());
}
