#include "BlepEventList.h"
#include <cmath>

namespace
{
    /** The last table position that still adds something: both tables end at 0, so a correction
        is over once it reaches this position. */
    constexpr auto lastTablePosition = (float) (BlepTables::size - 1);

    float interpolate (const std::array<float, BlepTables::size>& table, int index, float fraction) noexcept
    {
        return table[(size_t) index] + fraction * (table[(size_t) index + 1] - table[(size_t) index]);
    }
}

bool BlepEventList::add (const BlepEvent& event) noexcept
{
    const auto usable = std::isfinite (event.position) && std::isfinite (event.rate) && event.rate > 0.0f
                     && std::isfinite (event.stepAmount) && std::isfinite (event.rampAmount);

    if (! usable || numEvents >= capacity)
        return false;

    events[(size_t) numEvents++] = event;
    return true;
}

void BlepEventList::mixOne (const BlepEvent& event, float* samples, int numSamples, const BlepTables& tables) noexcept
{
    // The first sample at or after the event's start; positions far outside the block are
    // clamped before the conversion so that nothing overflows.
    const auto start = std::ceil (juce::jlimit (-1.0e9f, 1.0e9f, -event.position));

    if (start >= (float) numSamples)
        return;

    for (auto e = juce::jmax (0, (int) start); e < numSamples; ++e)
    {
        const auto f = juce::jmax (0.0f, ((float) e + event.position) * event.rate);

        if (f >= lastTablePosition)
            break;

        const auto index = (int) f;
        const auto fraction = f - (float) index;

        if (event.stepAmount != 0.0f)
            samples[e] += interpolate (tables.step, index, fraction) * event.stepAmount;

        // The slope correction runs at the event's own rate, like the step: the removal below
        // goes by that rate, so any other rate would cut the correction short or leave it
        // unfinished, a step in the output either way.
        if (event.rampAmount != 0.0f)
            samples[e] += interpolate (tables.ramp, index, fraction) * event.rampAmount;
    }
}

void BlepEventList::mix (float* samples, int numSamples) noexcept
{
    if (numSamples <= 0 || numEvents == 0)
        return;

    const auto& tables = BlepTables::get();
    int kept = 0;

    for (int i = 0; i < numEvents; ++i)
    {
        auto event = events[(size_t) i];

        if (samples != nullptr)
            mixOne (event, samples, numSamples, tables);

        event.position += (float) numSamples;

        if (event.position * event.rate < lastTablePosition)
            events[(size_t) kept++] = event;
    }

    numEvents = kept;
}
