#pragma once

#include <algorithm>

/** Calls chunk (start, length) for consecutive pieces of at most maxChunk samples that together
    cover numSamples: how every stage whose buffers are sized for a prepared length takes a
    longer block. Nothing happens for an empty block or a chunk length below 1. */
template <typename ChunkFunction>
void forEachChunk (int numSamples, int maxChunk, ChunkFunction&& chunk)
{
    if (maxChunk <= 0)
        return;

    for (int start = 0; start < numSamples; start += maxChunk)
        chunk (start, std::min (maxChunk, numSamples - start));
}
