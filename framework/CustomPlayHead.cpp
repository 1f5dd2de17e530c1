/*
 * Keeps a transport as seven 64-bit words and hands readers consistent copies of them. A writer
 * claims writerBusy through a WriterScope, edits the plain words and calls publish, which copies
 * them into publishedWords between two steps of the sequence counter. getPosition builds its
 * PositionInfo from such a copy, with the status flags deciding which optional fields are filled.
 * applySync overwrites the words from a host, while applyAdvance counts samples on from whatever
 * position they hold.
 */
#include "CustomPlayHead.h"
#include <bit>
#include <thread>

namespace
{
    constexpr double defaultBpm = 120.0;
    constexpr int defaultBeatsPerBar = 4;

    // The status word's flags; the frame rate's base rate is its high half.
    enum Status : uint64_t
    {
        playing = 1, recording = 2, looping = 4, hasSeconds = 8, hasSamples = 16,
        hasFrameRate = 32, dropFrame = 64, pullDown = 128
    };

    uint64_t packSignature (juce::AudioPlayHead::TimeSignature sig) noexcept
    {
        // Both halves pass through uint32_t first, so a negative numerator cannot spread its sign
        // bits into the denominator's half. 6/8 becomes 6 in the low half and 8 in the high half.
        return (uint64_t) (uint32_t) sig.numerator | (uint64_t) (uint32_t) sig.denominator << 32;
    }

    juce::AudioPlayHead::TimeSignature unpackSignature (uint64_t word) noexcept
    {
        return { (int) (uint32_t) word, (int) (uint32_t) (word >> 32) };
    }

    uint64_t packFrameRate (juce::AudioPlayHead::FrameRate rate) noexcept
    {
        // A base rate of 30 with drop and pull-down gives 32 + 64 + 128 = 224 in the low half and
        // 30 in the high half.
        return hasFrameRate | (rate.isDrop() ? dropFrame : Status {}) | (rate.isPullDown() ? pullDown : Status {})
             | (uint64_t) (uint32_t) rate.getBaseRate() << 32;
    }

    juce::AudioPlayHead::FrameRate unpackFrameRate (uint64_t status) noexcept
    {
        return juce::AudioPlayHead::FrameRate().withBaseRate ((int) (uint32_t) (status >> 32))
                                               .withDrop ((status & dropFrame) != 0)
                                               .withPullDown ((status & pullDown) != 0);
    }

    // Holds the writer flag for the length of a scope. With wait false it tries just once, and the
    // caller must check owned before touching the words.
    struct WriterScope
    {
        explicit WriterScope (std::atomic_flag& f, bool wait) : flag (f)
        {
            owned = ! flag.test_and_set (std::memory_order_acquire);

            while (! owned && wait)
            {
                std::this_thread::yield();
                owned = ! flag.test_and_set (std::memory_order_acquire);
            }
        }

        ~WriterScope()
        {
            // A scope that failed to get the flag must leave it set, or it would let a third
            // writer in beside the one at work.
            if (owned)
                flag.clear (std::memory_order_release);
        }

        std::atomic_flag& flag;
        bool owned = false;
    };
}

CustomPlayHead::CustomPlayHead()
{
    static_assert (playingFlag == playing, "isPlaying reads the status word's flag");

    setDouble (ppqWord, 0.0);
    setDouble (lastBarStartWord, 0.0);
    setDouble (bpmWord, defaultBpm);
    words[signatureWord] = packSignature ({ defaultBeatsPerBar, 4 });
    words[statusWord] = playing | packFrameRate (juce::AudioPlayHead::FrameRate().withBaseRate (30));

    for (auto& w : publishedWords)
        w.store (0, std::memory_order_relaxed);

    publish();
}

CustomPlayHead::~CustomPlayHead() = default;

double CustomPlayHead::getDouble (Word w) const noexcept
{
    return std::bit_cast<double> (words[w]);
}

void CustomPlayHead::setDouble (Word w, double value) noexcept
{
    words[w] = std::bit_cast<uint64_t> (value);
}

void CustomPlayHead::setStatus (uint64_t bits, bool on) noexcept
{
    // Touches the given bits alone, so the frame rate's base in the high half survives.
    words[statusWord] = on ? words[statusWord] | bits : words[statusWord] & ~bits;
}

void CustomPlayHead::publish()
{
    // The counter is odd while the words are being copied and even once they are whole: 4 goes to
    // 5, then to 6.
    const auto s = sequence.load (std::memory_order_relaxed);
    sequence.store (s + 1, std::memory_order_relaxed);
    // Keeps the word stores below from showing ahead of the odd counter; otherwise a reader could
    // accept new words mixed with old ones under an unchanged even count.
    std::atomic_thread_fence (std::memory_order_release);

    #pragma GCC unroll 8
    for (size_t i = 0; i < numWords; ++i)
        publishedWords[i].store (words[i], std::memory_order_relaxed);

    sequence.store (s + 2, std::memory_order_release);
}

std::array<uint64_t, CustomPlayHead::numWords> CustomPlayHead::readPublished() const
{
    std::array<uint64_t, numWords> result {};

    for (;;)
    {
        const auto before = sequence.load (std::memory_order_acquire);

        if ((before & 1u) != 0)
        {
            std::this_thread::yield();
            continue;
        }

        for (size_t i = 0; i < numWords; ++i)
            result[i] = publishedWords[i].load (std::memory_order_relaxed);

        // Keeps the word loads above ahead of the second look at the counter. A reader that began
        // at 4 and now finds 5 or 6 may hold a mix, so it copies again.
        std::atomic_thread_fence (std::memory_order_acquire);

        if (sequence.load (std::memory_order_relaxed) == before)
            return result;
    }
}

juce::Optional<juce::AudioPlayHead::PositionInfo> CustomPlayHead::getPosition() const
{
    const auto published = readPublished();
    const auto number = [&] (Word w) { return std::bit_cast<double> (published[w]); };
    const auto status = published[statusWord];

    PositionInfo result;
    result.setTimeSignature (unpackSignature (published[signatureWord]));

    if ((status & hasFrameRate) != 0)
        result.setFrameRate (unpackFrameRate (status));

    result.setPpqPosition (number (ppqWord));
    result.setPpqPositionOfLastBarStart (number (lastBarStartWord));
    result.setBpm (number (bpmWord));
    result.setIsPlaying ((status & playing) != 0);
    result.setIsRecording ((status & recording) != 0);
    result.setIsLooping ((status & looping) != 0);

    if ((status & hasSeconds) != 0)
        result.setTimeInSeconds (number (secondsWord));

    if ((status & hasSamples) != 0)
        result.setTimeInSamples ((int64_t) published[samplesWord]);

    return result;
}

int CustomPlayHead::getBeatsPerBar() const
{
    return unpackSignature (publishedWords[signatureWord].load (std::memory_order_relaxed)).numerator;
}

void CustomPlayHead::setBpm (float bpm)
{
    // Message thread: it may wait for an audio writer, whose update is a few dozen copies.
    WriterScope scope (writerBusy, true);
    // The anchor needs no reset here: the next applyAdvance sees that its bpm differs and counts
    // on from the current ppq, so the position does not jump.
    setDouble (bpmWord, (double) bpm);
    publish();
}

// Once a block, from syncFrom alone: inline there.
inline void CustomPlayHead::applySync (const PositionInfo& host)
{
    if (const auto sig = host.getTimeSignature())
        words[signatureWord] = packSignature (*sig);

    setDouble (bpmWord, host.getBpm().orFallback (getDouble (bpmWord)));

    const auto ppq = host.getPpqPosition().orFallback (blockStartPpq);
    setDouble (ppqWord, ppq);
    blockStartPpq = ppq;

    setDouble (lastBarStartWord, host.getPpqPositionOfLastBarStart().orFallback (0.0));

    // What the host does not give reads as not known, as the host has it.
    const auto frameRate = host.getFrameRate();
    const auto seconds = host.getTimeInSeconds();
    const auto samples = host.getTimeInSamples();

    words[statusWord] = (host.getIsPlaying() ? playing : Status {}) | (host.getIsRecording() ? recording : Status {})
                      | (host.getIsLooping() ? looping : Status {})
                      | (frameRate.hasValue() ? packFrameRate (*frameRate) : uint64_t {})
                      | (seconds.hasValue() ? hasSeconds : Status {}) | (samples.hasValue() ? hasSamples : Status {});

    // Without a value the old word stays behind, but getPosition skips it while its flag is clear.
    if (seconds.hasValue())
        setDouble (secondsWord, *seconds);

    if (samples.hasValue())
        words[samplesWord] = (uint64_t) *samples;
}

void CustomPlayHead::syncFrom (juce::AudioPlayHead* host)
{
    if (host == nullptr)
        return;

    const auto hostPosition = host->getPosition();

    if (! hostPosition.hasValue())
        return;

    WriterScope scope (writerBusy, false);

    if (! scope.owned)
        return; // another writer is mid-update; the host's next position is absolute anyway

    applySync (*hostPosition);
    // The next advance must count from the host's ppq. Samples still pending belong to the
    // position just replaced and would otherwise be added on top of it.
    anchor.valid = false;
    pendingAdvanceSamples.store (0, std::memory_order_relaxed);
    publish();
}

void CustomPlayHead::applyAdvance (int64_t numSamples, double sampleRate)
{
    // Has to run before setStatus raises hasSamples: while that flag is clear, samplesWord may
    // hold an outdated count, so counting starts from 0.
    const auto samples = ((words[statusWord] & hasSamples) != 0 ? (int64_t) words[samplesWord] : 0) + numSamples;
    words[samplesWord] = (uint64_t) samples;
    setStatus (playing | hasSamples | hasSeconds, true);

    blockStartPpq = getDouble (ppqWord);
    const auto bpm = getDouble (bpmWord);

    if (! anchor.valid || anchor.bpm != bpm || anchor.sampleRate != sampleRate)
        anchor = { true, blockStartPpq, bpm, sampleRate, 0 };

    anchor.samples += numSamples;
    // At 120 bpm and 48000 Hz, 24000 samples since the anchor give 24000 * 120 / (60 * 48000) = 1
    // quarter note past anchor.ppq.
    setDouble (ppqWord, anchor.ppq + (double) anchor.samples * bpm / (60.0 * sampleRate));
    setDouble (secondsWord, (double) samples / sampleRate);
}

void CustomPlayHead::advance (int numSamples, float sampleRate)
{
    // Written as a negated comparison so that a rate that is not a number is turned away along
    // with zero and negative ones.
    if (! (sampleRate > 0.0f) || numSamples < 0)
        return;

    WriterScope scope (writerBusy, false);

    if (! scope.owned)
    {
        // Cannot touch the state now; the samples are added by the next block that can.
        pendingAdvanceSamples.fetch_add (numSamples, std::memory_order_relaxed);
        return;
    }

    // Taking the count and zeroing it in one step means no skipped block is added twice. After one
    // skipped block of 512, the next block of 512 advances by 1024.
    const auto total = pendingAdvanceSamples.exchange (0, std::memory_order_relaxed) + numSamples;
    applyAdvance (total, (double) sampleRate);
    publish();
}
