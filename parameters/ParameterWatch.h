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
    one count, and when exactly one did that none of these parameters read (a host automating
    another parameter, once per block) only its own list besides; otherwise it compares each
    parameter's change stamp inside one read section, with no count, lock or thread-local
    lookup per parameter. One thread at a time.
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
        const auto lastChange = ParameterValueObject::getLastChange();
        const auto count = ParameterValueObject::countOf (lastChange);

        if (known && count == seen)
            return 0;

        // Exactly one change since the last look, by an object that was none of ours then: a
        // parameter bound to another object since would have counted a change of its own.
        const auto onlyAnotherMoved = known && count == seen + 1 && ! mayRead (ParameterValueObject::sourceOf (lastChange));
        seen = count;
        known = true;

        return onlyAnotherMoved ? 0 : compareStamps();
    }

    void forget() noexcept
    {
        known = false;
        stamps.fill (unread);
    }

private:
    std::array<const MidiParam*, maxParameters> watched {};
    /** No stamp is ever this (a parameter's binding count would have to wrap to it), so every
        parameter reads as moved at the first look after forget(). */
    static constexpr juce::uint64 unread = ~juce::uint64();

    std::array<juce::uint64, maxParameters> stamps;

    /** The serial numbers of the objects the parameters read at the last comparison, and a bit
        per serial modulo 64 of them, so a change elsewhere is mostly told apart by one test. */
    std::array<juce::uint32, maxParameters> serials {};
    juce::uint64 serialBits = 0;

    int numWatched = 0;
    juce::uint32 seen = 0;
    bool known = false;

    static constexpr juce::uint64 serialBit (juce::uint32 serial) noexcept  { return juce::uint64 (1) << (serial & 63u); }

    /** Whether an object with this serial was one the parameters read (0: any object). */
    bool mayRead (juce::uint32 serial) const noexcept
    {
        if (serial == 0)
            return true;

        if ((serialBits & serialBit (serial)) == 0)
            return false;

        for (int i = 0; i < numWatched; ++i)
            if (serials[(size_t) i] == serial)
                return true;

        return false;
    }

    Mask compareStamps() noexcept
    {
        const MidiParam::ReadSection reads { MidiParam::ReadSection::Unnested() };
        Mask movedBits = 0;
        serialBits = 0;

        for (int i = 0; i < numWatched; ++i)
        {
            const auto* p = watched[(size_t) i];
            const auto stamp = p != nullptr ? p->getChangeStamp (reads) : 0u;
            const auto serial = p != nullptr ? p->getValueObjectSerial (reads) : 0u;
            auto& kept = stamps[(size_t) i];

            movedBits |= stamp != kept ? bit (i) : 0u;
            kept = stamp;
            serials[(size_t) i] = serial;
            serialBits |= serial != 0 ? serialBit (serial) : 0u;
        }

        return movedBits;
    }
};
