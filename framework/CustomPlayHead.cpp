#include "CustomPlayHead.h"
#include <cstring>

namespace
{
    constexpr double defaultBpm = 120.0;
    constexpr int defaultBeatsPerBar = 4;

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
            if (owned)
                flag.clear (std::memory_order_release);
        }

        std::atomic_flag& flag;
        bool owned = false;
    };
}

CustomPlayHead::CustomPlayHead()
{
    position.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
    position.setFrameRate (juce::AudioPlayHead::FrameRate().withBaseRate (30));
    position.setPpqPosition (0.0);
    position.setPpqPositionOfLastBarStart (0.0);
    position.setBpm (defaultBpm);
    position.setIsPlaying (true);
    position.setIsRecording (false);
    position.setIsLooping (false);

    for (auto& w : publishedWords)
        w.store (0, std::memory_order_relaxed);

    publish();
}

CustomPlayHead::~CustomPlayHead() = default;

void CustomPlayHead::publish()
{
    std::array<uint64_t, numWords> words {};
    std::memcpy (words.data(), &position, sizeof (PositionInfo));

    const auto s = sequence.load (std::memory_order_relaxed);
    sequence.store (s + 1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);

    for (size_t i = 0; i < numWords; ++i)
        publishedWords[i].store (words[i], std::memory_order_relaxed);

    publishedBpm.store (position.getBpm().orFallback (defaultBpm), std::memory_order_relaxed);
    publishedPlaying.store (position.getIsPlaying(), std::memory_order_relaxed);
    sequence.store (s + 2, std::memory_order_release);
}

juce::AudioPlayHead::PositionInfo CustomPlayHead::readPublished() const
{
    std::array<uint64_t, numWords> words {};

    for (;;)
    {
        const auto before = sequence.load (std::memory_order_acquire);

        if ((before & 1u) != 0)
        {
            std::this_thread::yield();
            continue;
        }

        for (size_t i = 0; i < numWords; ++i)
            words[i] = publishedWords[i].load (std::memory_order_relaxed);

        std::atomic_thread_fence (std::memory_order_acquire);

        if (sequence.load (std::memory_order_relaxed) == before)
            break;
    }

    PositionInfo result;
    std::memcpy (&result, words.data(), sizeof (PositionInfo));
    return result;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> CustomPlayHead::getPosition() const
{
    return readPublished();
}

double CustomPlayHead::getBpm() const
{
    return publishedBpm.load (std::memory_order_relaxed);
}

bool CustomPlayHead::isPlaying() const noexcept
{
    return publishedPlaying.load (std::memory_order_relaxed);
}

int CustomPlayHead::getBeatsPerBar() const
{
    if (const auto sig = readPublished().getTimeSignature())
        return sig->numerator;

    return defaultBeatsPerBar;
}

void CustomPlayHead::setBpm (float bpm)
{
    // Message thread: it may wait for an audio writer, whose update is a few dozen copies.
    WriterScope scope (writerBusy, true);
    position.setBpm ((double) bpm);
    publish();
}

void CustomPlayHead::applySync (const PositionInfo& host)
{
    if (const auto sig = host.getTimeSignature())
        position.setTimeSignature (*sig);

    position.setBpm (host.getBpm().orFallback (position.getBpm().orFallback (defaultBpm)));

    position.setIsPlaying (host.getIsPlaying());
    position.setIsLooping (host.getIsLooping());
    position.setIsRecording (host.getIsRecording());

    position.setPpqPosition (host.getPpqPosition().orFallback (blockStartPpq));
    blockStartPpq = *position.getPpqPosition();

    position.setPpqPositionOfLastBarStart (host.getPpqPositionOfLastBarStart().orFallback (0.0));

    position.setFrameRate (host.getFrameRate());
    position.setTimeInSeconds (host.getTimeInSeconds());
    position.setTimeInSamples (host.getTimeInSamples());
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
    anchor.valid = false;
    pendingAdvanceSamples.store (0, std::memory_order_relaxed);
    publish();
}

void CustomPlayHead::applyAdvance (int64_t numSamples, double sampleRate)
{
    position.setIsPlaying (true);

    const auto samples = position.getTimeInSamples().orFallback (0) + numSamples;
    position.setTimeInSamples (samples);

    blockStartPpq = position.getPpqPosition().orFallback (0.0);
    const auto bpm = position.getBpm().orFallback (defaultBpm);
    position.setBpm (bpm);

    if (! anchor.valid || anchor.bpm != bpm || anchor.sampleRate != sampleRate)
        anchor = { true, blockStartPpq, bpm, sampleRate, 0 };

    anchor.samples += numSamples;
    position.setPpqPosition (anchor.ppq + (double) anchor.samples * bpm / (60.0 * sampleRate));

    position.setTimeInSeconds ((double) samples / sampleRate);
}

void CustomPlayHead::advance (int numSamples, float sampleRate)
{
    if (! (sampleRate > 0.0f) || numSamples < 0)
        return;

    WriterScope scope (writerBusy, false);

    if (! scope.owned)
    {
        // Cannot touch the state now; the samples are added by the next block that can.
        pendingAdvanceSamples.fetch_add (numSamples, std::memory_order_relaxed);
        return;
    }

    const auto total = pendingAdvanceSamples.exchange (0, std::memory_order_relaxed) + numSamples;
    applyAdvance (total, (double) sampleRate);
    publish();
}
