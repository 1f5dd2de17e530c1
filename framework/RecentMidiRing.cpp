#include "RecentMidiRing.h"

namespace
{
    // Word layout: bits 0-23 the message bytes, 24-31 their count, 32-63 the sequence number.
    constexpr int sequenceShift = 32;
    constexpr int countShift = 24;

    juce::uint64 pack (juce::uint64 sequence, const juce::uint8* bytes, int numBytes) noexcept
    {
        juce::uint64 word = (sequence & 0xffffffffu) << sequenceShift;
        word |= (juce::uint64) numBytes << countShift;

        for (int i = 0; i < numBytes; ++i)
            word |= (juce::uint64) bytes[i] << (8 * i);

        return word;
    }

    juce::uint32 sequenceOf (juce::uint64 word) noexcept   { return (juce::uint32) (word >> sequenceShift); }

    juce::MidiMessage unpack (juce::uint64 word)
    {
        const auto numBytes = (int) ((word >> countShift) & 0xff);
        const juce::uint8 bytes[3] = { (juce::uint8) word, (juce::uint8) (word >> 8), (juce::uint8) (word >> 16) };
        return juce::MidiMessage (bytes, numBytes);
    }

    /** The bytes of a message as an entry keeps them; 0 when the message is not kept. */
    int shortForm (const juce::uint8* data, int numBytes, juce::uint8 (&out)[3]) noexcept
    {
        if (data == nullptr || numBytes <= 0 || data[0] < 0x80)
            return 0;

        if (data[0] == 0xf0)
        {
            out[0] = 0xf0;
            out[1] = 0xf7;
            return 2;
        }

        if (numBytes > 3)
            return 0;

        if (data[0] < 0xf0 && numBytes != juce::MidiMessage::getMessageLengthFromFirstByte (data[0]))
            return 0;

        for (int i = 0; i < numBytes; ++i)
            out[i] = data[i];

        return numBytes;
    }
}

void RecentMidiRing::store (juce::uint64 sequence, const juce::uint8* bytes, int numBytes) noexcept
{
    slots[(size_t) (sequence % (juce::uint64) capacity)].store (pack (sequence, bytes, numBytes),
                                                                std::memory_order_release);
}

void RecentMidiRing::push (const juce::MidiMessage& message) noexcept
{
    push (message.getRawData(), message.getRawDataSize());
}

void RecentMidiRing::push (const juce::uint8* data, int numBytes) noexcept
{
    juce::uint8 bytes[3] {};
    const auto kept = shortForm (data, numBytes, bytes);

    if (kept == 0)
        return;

    if (writerBusy.test_and_set (std::memory_order_acquire))
        return;

    const auto sequence = numWritten.load (std::memory_order_relaxed);
    store (sequence, bytes, kept);
    numWritten.store (sequence + 1, std::memory_order_release);

    writerBusy.clear (std::memory_order_release);
}

juce::Array<juce::MidiMessage> RecentMidiRing::getRecent() const
{
    std::array<juce::uint64, (size_t) capacity> words {};
    int consistent = 0;

    // A retry is only needed when the writer lapped a slot while we read it, which takes a burst
    // of at least twenty messages in that instant; give up after a few and show what was whole.
    for (int attempt = 0; attempt < 64; ++attempt)
    {
        const auto end = numWritten.load (std::memory_order_acquire);
        const auto available = (int) std::min (end, (juce::uint64) capacity);
        consistent = 0;

        // Newest first, so that a lapped slot only costs the older entries.
        for (int k = 0; k < available; ++k)
        {
            const auto sequence = end - 1 - (juce::uint64) k;
            const auto word = slots[(size_t) (sequence % (juce::uint64) capacity)].load (std::memory_order_acquire);

            if (sequenceOf (word) != (juce::uint32) sequence)
                break;

            words[(size_t) (capacity - 1 - k)] = word;
            ++consistent;
        }

        if (consistent == available)
            break;
    }

    juce::Array<juce::MidiMessage> result;
    result.ensureStorageAllocated (consistent);

    for (int i = capacity - consistent; i < capacity; ++i)
        result.add (unpack (words[(size_t) i]));

    return result;
}
