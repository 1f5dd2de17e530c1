#pragma once

#include <array>
#include <initializer_list>
#include "MidiParam.h"

/**
    Which of a reader's parameters moved since it last asked, so that a block reads again only
    the parameters that moved: a host automating one parameter sends a change with every block,
    and reading every parameter again for it cost more than the change itself.

    moved() returns one bit per watched parameter (bit i for the i-th), every bit on the first
    call and after forget(). Ask before reading, so a change made while reading is seen next
    time. When no value object in the process changed since the last call it reads nothing but
    one count; otherwise it compares each parameter's change stamp inside one read section,
    with no count, lock or thread-local lookup per parameter. One thread at a time.
*/
class ParameterWatch
{
public:
    using Mask = juce::uint32;
    static constexpr int maxParameters = 16;

    static constexpr Mask bit (int index) noexcept      { return Mask (1) << index; }

    ParameterWatch() noexcept                           { forget(); }

    /** Watches these parameters (see add). */
    ParameterWatch (std::initializer_list<const MidiParam*> parameters) noexcept
    {
        forget();

        for (auto* p : parameters)
            add (p);
    }

    /** Watches p too, with the next bit, and reports every bit once more; p must outlive the
        watch (null never moves). At most maxParameters; set up before the first moved(). */
    void add (const MidiParam* p) noexcept
    {
        jassert (numWatched < maxParameters);

        if (numWatched < maxParameters)
            watched[(size_t) numWatched++] = p;

        forget();
    }

    Mask moved() noexcept
    {
        if (! anyChange.moved())
            return 0;

        const MidiParam::ReadSection reads { MidiParam::ReadSection::Unnested() };
        Mask movedBits = 0;

        for (int i = 0; i < numWatched; ++i)
        {
            const auto* p = watched[(size_t) i];
            const auto stamp = p != nullptr ? p->getChangeStamp (reads) : 0u;
            auto& kept = stamps[(size_t) i];

            movedBits |= stamp != kept ? bit (i) : 0u;
            kept = stamp;
        }

        return movedBits;
    }

    void forget() noexcept
    {
        anyChange.forget();
        stamps.fill (unread);
    }

private:
    std::array<const MidiParam*, maxParameters> watched {};
    /** No stamp is ever this (a parameter's binding count would have to wrap to it), so every
        parameter reads as moved at the first look after forget(). */
    static constexpr juce::uint64 unread = ~juce::uint64();

    std::array<juce::uint64, maxParameters> stamps;
    int numWatched = 0;
    ParameterValueObject::ChangeWatch anyChange;
};
