#pragma once

#include "BlepTables.h"
#include <array>
#include <span>

/**
    One pending correction of the band-limited oscillator.
*/
struct BlepEvent
{
    /** Where the correction starts, relative to the start of the current block: it begins at the
        sample whose index plus position reaches 0, so a negative value means "that many samples
        into the block", and a fraction places the jump between two samples. The block length is
        added after each mix. */
    float position = 0.0f;

    /** Table positions per output sample, fixed when the event is made; a correction lasts
        160 / rate samples. */
    float rate = 0.0f;

    /** Height of the step correction (minus the jump of the plain wave), 0 for none. */
    float stepAmount = 0.0f;

    /** Height of the slope correction, 0 for none. */
    float rampAmount = 0.0f;
};

//==============================================================================
/**
    The pending corrections of one oscillator: a fixed number of slots, so that adding one on the
    audio thread never allocates.

    Only the thread that renders may use it. In any setting a control can reach, a few dozen
    corrections overlap at most: at high frequencies they are short (20 samples) and at low ones
    the jumps are rare. The limit only matters for values no control produces, where a correction
    that does not fit is dropped and its jump stays uncorrected.
*/
class BlepEventList
{
public:
    static constexpr int capacity = 256;

    /** Appends the event; returns false, and drops it, when the list is full or the event is not
        finite or has no rate. */
    bool add (const BlepEvent& event) noexcept;

    /** Adds every pending correction into the samples, then moves the events on by numSamples
        and drops those that have run past the end of their tables. */
    void mix (float* samples, int numSamples) noexcept;

    void clear() noexcept                                  { numEvents = 0; }

    std::span<const BlepEvent> getEvents() const noexcept  { return { events.data(), (size_t) numEvents }; }

private:
    static void mixOne (const BlepEvent& event, float* samples, int numSamples, const BlepTables& tables) noexcept;

    std::array<BlepEvent, capacity> events {};
    int numEvents = 0;
};
