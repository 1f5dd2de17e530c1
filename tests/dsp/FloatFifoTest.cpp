#include <gtest/gtest.h>
#include <algorithm>
#include <numeric>
#include <thread>
#include "dsp/FloatFifo.h"

namespace
{
    void writeSequence (FloatFifo& fifo, float first, int n)
    {
        std::vector<float> values ((size_t) n);
        std::iota (values.begin(), values.end(), first);
        fifo.write (values.data(), n);
    }
}

TEST (FloatFifo, NewQueueHoldsAtMostCapacityMinusOne)
{
    FloatFifo fifo;
    EXPECT_EQ (fifo.getCapacity(), 512);
    EXPECT_EQ (fifo.getNumReady(), 0);

    fifo.reset (1000);

    for (int i = 0; i < 1000; ++i)
    {
        const auto v = (float) i;
        fifo.write (&v, 1);
    }

    ASSERT_EQ (fifo.getNumReady(), 999) << "the 1000th write is dropped";

    std::vector<float> out (999);
    fifo.read (out.data(), 999);

    for (int i = 0; i < 999; ++i)
        ASSERT_EQ (out[(size_t) i], (float) i);
}

TEST (FloatFifo, PushStoresAValueAsAOneValueWriteDoesThroughWrapsAndAFullQueue)
{
    // Twin queues of seven slots, one pushed and one written a value at a time, through a
    // sequence that fills the queue (the seventh value is dropped), drains part of it and wraps
    // the write position past the end of the storage several times.
    FloatFifo pushed, written;
    pushed.reset (7);
    written.reset (7);

    struct Step { int values, reads; };
    float next = 1.0f;

    for (const auto& step : { Step { 7, 0 }, Step { 3, 4 }, Step { 5, 2 }, Step { 9, 6 }, Step { 1, 1 }, Step { 6, 5 } })
    {
        for (int i = 0; i < step.values; ++i, next += 1.0f)
        {
            pushed.push (next);
            written.write (&next, 1);
        }

        ASSERT_EQ (pushed.getNumReady(), written.getNumReady());
        ASSERT_LE (pushed.getNumReady(), 6);
        ASSERT_GE (pushed.getNumReady(), step.reads);

        std::vector<float> fromPushed ((size_t) step.reads, -1.0f), fromWritten ((size_t) step.reads, -2.0f);
        pushed.read (fromPushed.data(), step.reads);
        written.read (fromWritten.data(), step.reads);
        EXPECT_EQ (fromPushed, fromWritten) << "after " << next - 1.0f << " values";
    }

    // What is left comes out in order, the same from both.
    std::vector<float> restPushed (6, 0.0f), restWritten (6, 0.0f);
    const auto ready = pushed.getNumReady();
    pushed.read (restPushed.data(), ready);
    written.read (restWritten.data(), ready);
    EXPECT_EQ (restPushed, restWritten);
    EXPECT_TRUE (std::is_sorted (restPushed.begin(), restPushed.begin() + ready));
}

TEST (FloatFifo, PartialFitStoresTheFirstValues)
{
    FloatFifo fifo;
    fifo.reset (10);
    writeSequence (fifo, 100.0f, 5); // 4 free slots left, one of which always stays empty
    writeSequence (fifo, 1.0f, 10);
    ASSERT_EQ (fifo.getNumReady(), 9);

    float out[9] {};
    fifo.read (out, 20); // more than ready: reads what there is
    EXPECT_EQ (out[5], 1.0f);
    EXPECT_EQ (out[6], 2.0f);
    EXPECT_EQ (out[7], 3.0f);
    EXPECT_EQ (out[8], 4.0f);
    EXPECT_EQ (fifo.getNumReady(), 0);
}

TEST (FloatFifo, ReadIntoWrapsAroundTheDisplayArray)
{
    FloatFifo fifo;
    fifo.reset (1000);
    juce::Array<float> display;
    display.insertMultiple (0, -1.0f, 500);

    writeSequence (fifo, 0.0f, 20);
    EXPECT_EQ (fifo.readInto (display, 490), 20);

    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ (display[490 + i], (float) i);
        EXPECT_EQ (display[i], (float) (10 + i));
    }

    EXPECT_EQ (display[10], -1.0f);
    EXPECT_EQ (fifo.readInto (display, -1), 0);
}

TEST (FloatFifo, ReadIntoDiscardsTheOldestWhenMoreAreReady)
{
    FloatFifo fifo;
    fifo.reset (1000);
    juce::Array<float> display;
    display.insertMultiple (0, 0.0f, 500);

    writeSequence (fifo, 0.0f, 700);
    EXPECT_EQ (fifo.readInto (display, 0), 500);
    EXPECT_EQ (display[0], 200.0f);
    EXPECT_EQ (display[499], 699.0f);
}

TEST (FloatFifo, ReadLatestTakesTheNewestAndEmptiesTheQueue)
{
    FloatFifo fifo;
    fifo.reset (9);
    const float values[] = { 1, 2, 3, 4, 5 };
    fifo.write (values, 5);

    float out[4] {};
    fifo.readLatest (out, 4);
    EXPECT_EQ (std::vector<float> (out, out + 4), (std::vector<float> { 2, 3, 4, 5 }));
    EXPECT_EQ (fifo.getNumReady(), 0);

    // Wrapping: newest values straddle the end of the storage.
    fifo.write (values, 5);
    fifo.readLatest (out, 4);
    EXPECT_EQ (std::vector<float> (out, out + 4), (std::vector<float> { 2, 3, 4, 5 }));

    // Fewer queued than asked for: older slots (zeros after a reset) fill in.
    FloatFifo small;
    small.reset (9);
    small.write (values, 2);
    small.readLatest (out, 4);
    EXPECT_EQ (std::vector<float> (out, out + 4), (std::vector<float> { 0, 0, 1, 2 }));
}

TEST (FloatFifo, ResetNeverShrinksStorageAndClears)
{
    FloatFifo fifo;
    fifo.reset (2000);
    writeSequence (fifo, 1.0f, 100);
    fifo.reset (16);
    EXPECT_EQ (fifo.getCapacity(), 16);
    EXPECT_EQ (fifo.getNumReady(), 0);

    float out[4] { 9, 9, 9, 9 };
    fifo.readLatest (out, 4);
    EXPECT_EQ (std::vector<float> (out, out + 4), (std::vector<float> { 0, 0, 0, 0 }));
}

TEST (FloatFifo, OneWriterOneReaderKeepOrderWithoutLoss)
{
    // The reader drains fast enough that nothing is dropped: every value must arrive once, in order.
    FloatFifo fifo;
    fifo.reset (4096);
    constexpr int total = 2'000'000;
    std::atomic<bool> writerDone { false };
    std::atomic<int> written { 0 };

    std::thread writer ([&]
    {
        float block[64];
        int next = 0;

        while (next < total)
        {
            const auto n = std::min (64, total - next);

            // Only write what fits, so the test checks ordering rather than dropping.
            while (fifo.getCapacity() - 1 - fifo.getNumReady() < n)
                std::this_thread::yield();

            for (int i = 0; i < n; ++i)
                block[i] = (float) ((next + i) % 1000000);

            fifo.write (block, n);
            next += n;
            written = next;
        }

        writerDone = true;
    });

    int expected = 0;
    float buffer[256];

    while (expected < total)
    {
        const auto ready = fifo.getNumReady();

        if (ready == 0)
        {
            if (writerDone && written == expected)
                break;

            std::this_thread::yield();
            continue;
        }

        const auto n = std::min (ready, 256);
        fifo.read (buffer, n);

        for (int i = 0; i < n; ++i, ++expected)
            ASSERT_EQ (buffer[i], (float) (expected % 1000000)) << "at " << expected;
    }

    writer.join();
    EXPECT_EQ (expected, total);
}
