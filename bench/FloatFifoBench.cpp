// The display FIFO against a plain memcpy of the same data: the ratio is what matters, since
// the absolute figures depend on the machine.
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>
#include "dsp/FloatFifo.h"
#include "support/RatioMain.h"

namespace
{
    constexpr int blockSize = 512;

    void BM_MemcpyBaseline (benchmark::State& state)
    {
        // The ring is as long as the FIFO under test, but each pass copies through its first 512
        // floats, so the baseline has no index to keep and no wrap to handle.
        std::vector<float> src (blockSize, 0.5f), ring (4096), dst (blockSize);

        for (auto _ : state)
        {
            std::memcpy (ring.data(), src.data(), blockSize * sizeof (float));
            benchmark::ClobberMemory();
            std::memcpy (dst.data(), ring.data(), blockSize * sizeof (float));
            benchmark::DoNotOptimize (dst.data());
        }

        // Items are floats, 512 an iteration, counted alike in both benchmarks so that their rates
        // compare directly.
        state.SetItemsProcessed (state.iterations() * blockSize);
    }

    void BM_FloatFifoWriteRead (benchmark::State& state)
    {
        FloatFifo fifo;
        fifo.reset (4096);
        std::vector<float> src (blockSize, 0.5f), dst (blockSize);

        for (auto _ : state)
        {
            // Each pass asks back the 512 floats it has just written, an eighth of the 4096 asked
            // for in reset.
            fifo.write (src.data(), blockSize);
            fifo.read (dst.data(), blockSize);
            benchmark::DoNotOptimize (dst.data());
        }

        state.SetItemsProcessed (state.iterations() * blockSize);
    }
}

BENCHMARK (BM_MemcpyBaseline);
BENCHMARK (BM_FloatFifoWriteRead);

int main (int argc, char** argv)
{
    // The name has to match the baseline function registered above, since it is passed as plain
    // text.
    return tw::bench::runWithRatios (argc, argv, "BM_MemcpyBaseline");
}
