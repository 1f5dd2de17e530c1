#pragma once

#include <array>
#include <bit>
#include <atomic>
#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

/**
    The one tempo and position source of the process (it lives in MySharedData, so every
    instance, automator and view sees the same transport).

    Once per block the top-level processor either copies the host's position (syncFrom) or,
    in the stand-alone application, moves the transport on by itself (advance). Between host
    positions the state stays as it was: 120 bpm and 4/4 until a host says otherwise.

    Threading: audio threads write, the message thread reads (beat display) and sets the tempo.
    Readers go through a sequence lock over atomic words, so they never see a position from the
    middle of an update and never block the writer. Writers are serialised by a flag that the
    audio thread only ever tries: a block whose update finds another writer busy skips it (the
    host's next absolute position repairs it; advance carries the skipped samples over), so the
    audio thread never waits.
*/
class CustomPlayHead : public juce::AudioPlayHead,
                       public juce::ChangeBroadcaster
{
public:
    CustomPlayHead();
    ~CustomPlayHead() override;

    /** A consistent copy of the transport; always has a value. */
    juce::Optional<PositionInfo> getPosition() const override;

    /** The tempo, 120 when no tempo is known. */
    double getBpm() const noexcept          { return std::bit_cast<double> (publishedWords[bpmWord].load (std::memory_order_relaxed)); }

    /** Whether the transport plays. */
    bool isPlaying() const noexcept         { return (publishedWords[statusWord].load (std::memory_order_relaxed) & playingFlag) != 0; }

    /** The numerator of the time signature, 4 when none is known. */
    int getBeatsPerBar() const;

    /** Sets the tempo (the tempo widget clamps it to 20..300 first). Message thread. */
    void setBpm (float bpm);

    /** Copies the host's position; a null host or a host without a position changes nothing.
        Audio thread. */
    void syncFrom (juce::AudioPlayHead* host);

    /** Moves the transport on by one block in the stand-alone application. Audio thread.
        Positions are kept in double precision and whole samples, so hours of audio neither drift
        nor stall. */
    void advance (int numSamples, float sampleRate);

private:
    // The transport is kept as the seven words it is published in, not as a PositionInfo: the
    // host's position changes with every block while it plays, and copying a whole PositionInfo
    // into words and out again cost several times what the fields the play head keeps do.
    // getPosition() builds the PositionInfo from the words, with the same answers as before.
    enum Word : size_t
    {
        ppqWord, lastBarStartWord, bpmWord, secondsWord, samplesWord,
        signatureWord,   // numerator in the low half, denominator in the high half
        statusWord,      // flags (the .cpp's Status), the frame rate's base in the high half
        numWords
    };

    // The status word's flag for a playing transport (the .cpp's Status holds the others).
    static constexpr uint64_t playingFlag = 1;

    // Writer-side state: only touched while holding writerBusy.
    std::array<uint64_t, numWords> words {};
    double blockStartPpq = 0.0;

    // While advancing on its own, ppq is computed from the samples counted since the last change
    // of tempo, rate or host position, not summed block by block, so it cannot drift.
    struct AdvanceAnchor
    {
        bool valid = false;
        double ppq = 0.0, bpm = 0.0, sampleRate = 0.0;
        int64_t samples = 0;
    } anchor;
    std::atomic<int64_t> pendingAdvanceSamples { 0 };

    std::atomic_flag writerBusy = ATOMIC_FLAG_INIT;

    // The words as last published, under a sequence lock. The tempo and the play state, which
    // audio threads ask for every block, are one load each, outside the lock.
    std::array<std::atomic<uint64_t>, numWords> publishedWords;
    std::atomic<uint32_t> sequence { 0 };

    double getDouble (Word w) const noexcept;
    void setDouble (Word w, double value) noexcept;
    void setStatus (uint64_t bits, bool on) noexcept;
    void publish();
    std::array<uint64_t, numWords> readPublished() const;
    void applySync (const PositionInfo& host);
    void applyAdvance (int64_t numSamples, double sampleRate);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomPlayHead)
};
