#include <gtest/gtest.h>
#include <limits>
#include <thread>
#include "framework/CustomPlayHead.h"
#include "support/FakePlayHead.h"

using PositionInfo = juce::AudioPlayHead::PositionInfo;

TEST (CustomPlayHead, StartsAt120BpmFourFourPlaying)
{
    CustomPlayHead head;
    const auto pos = head.getPosition();
    ASSERT_TRUE (pos.hasValue());
    EXPECT_EQ (head.getBpm(), 120.0);
    EXPECT_EQ (head.getBeatsPerBar(), 4);
    EXPECT_TRUE (pos->getIsPlaying());
    EXPECT_FALSE (pos->getIsRecording());
    EXPECT_EQ (*pos->getPpqPosition(), 0.0);
    EXPECT_EQ (pos->getFrameRate()->getBaseRate(), 30);
    EXPECT_FALSE (pos->getTimeInSamples().hasValue());
}

TEST (CustomPlayHead, SyncFromCopiesWhatTheHostGivesAndKeepsTheRest)
{
    CustomPlayHead head;
    tw::test::FakePlayHead host;

    head.setBpm (95.0f);
    host.info.setIsPlaying (true);
    host.info.setPpqPosition (8.0);
    head.syncFrom (&host);
    EXPECT_EQ (head.getBpm(), 95.0) << "a host without bpm leaves the widget's tempo in force";
    EXPECT_EQ (head.getBeatsPerBar(), 4) << "a host without a signature keeps 4/4";

    host.info.setBpm (140.0);
    host.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 8 });
    host.info.setPpqPositionOfLastBarStart (7.0);
    host.info.setTimeInSamples (48000);
    head.syncFrom (&host);
    EXPECT_EQ (head.getBpm(), 140.0);
    EXPECT_EQ (head.getBeatsPerBar(), 7);
    EXPECT_EQ (*head.getPosition()->getTimeInSamples(), 48000);

    // No ppq from the host: the position stays, the bar start falls back to 0.
    host.info.setPpqPosition ({});
    host.info.setPpqPositionOfLastBarStart ({});
    host.info.setTimeSignature ({});
    head.syncFrom (&host);
    const auto pos = head.getPosition();
    EXPECT_EQ (*pos->getPpqPosition(), 8.0);
    EXPECT_EQ (*pos->getPpqPositionOfLastBarStart(), 0.0);
    EXPECT_EQ (head.getBeatsPerBar(), 7) << "the last signature the host gave stays";

    // No host, or a host without a position: nothing changes.
    head.syncFrom (nullptr);
    host.hasPosition = false;
    head.syncFrom (&host);
    EXPECT_EQ (head.getBpm(), 140.0);
}

TEST (CustomPlayHead, SyncFromGivesBackEveryFieldItKeepsExactly)
{
    // Each field the play head keeps comes back as the host gave it, extreme values and every
    // frame-rate variant included; what the host leaves out reads as absent (the signature
    // stays); fields the play head does not keep (loop points, bar count) read as absent.
    using FrameRate = juce::AudioPlayHead::FrameRate;

    struct Case
    {
        const char* name;
        juce::Optional<FrameRate> frameRate;
        juce::Optional<double> seconds;
        juce::Optional<int64_t> samples;
        bool playing, recording, looping;
    };

    const Case cases[] {
        { "29.97 drop, all flags", FrameRate().withBaseRate (30).withDrop().withPullDown(), -1.0e300, std::numeric_limits<int64_t>::min(), true, true, true },
        { "23.976, recording only", FrameRate().withBaseRate (24).withPullDown(), 0.0, std::numeric_limits<int64_t>::max(), false, true, false },
        { "an unusual base, looping", FrameRate().withBaseRate (std::numeric_limits<int>::max()).withDrop(), 1.5, -1, false, false, true },
        { "nothing optional", {}, {}, {}, false, false, false },
    };

    CustomPlayHead head;
    tw::test::FakePlayHead host;
    host.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 16 });
    head.syncFrom (&host);

    for (const auto& c : cases)
    {
        host.info = {};
        host.info.setFrameRate (c.frameRate);
        host.info.setTimeInSeconds (c.seconds);
        host.info.setTimeInSamples (c.samples);
        host.info.setIsPlaying (c.playing);
        host.info.setIsRecording (c.recording);
        host.info.setIsLooping (c.looping);
        host.info.setBpm (87.25);
        host.info.setPpqPosition (-3.5);
        host.info.setPpqPositionOfLastBarStart (-7.0);
        host.info.setLoopPoints (juce::AudioPlayHead::LoopPoints { 1.0, 2.0 });
        host.info.setBarCount (12);
        head.syncFrom (&host);

        auto expected = host.info;
        expected.setTimeSignature (juce::AudioPlayHead::TimeSignature { 7, 16 });
        expected.setLoopPoints ({});
        expected.setBarCount ({});

        const auto pos = head.getPosition();
        EXPECT_TRUE (*pos == expected) << c.name;
        EXPECT_EQ (head.isPlaying(), c.playing) << c.name;
        EXPECT_EQ (head.getBpm(), 87.25) << c.name;
        EXPECT_EQ (head.getBeatsPerBar(), 7) << c.name;
    }
}

TEST (CustomPlayHead, AdvanceMovesByTheBlock)
{
    CustomPlayHead head;
    head.advance (480, 48000.0f);
    const auto pos = head.getPosition();
    EXPECT_NEAR (*pos->getPpqPosition(), 0.02, 1.0e-12);
    EXPECT_EQ (*pos->getTimeInSamples(), 480);
    EXPECT_DOUBLE_EQ (*pos->getTimeInSeconds(), 0.01);
    EXPECT_TRUE (pos->getIsPlaying());
}

TEST (CustomPlayHead, AdvanceNeitherDriftsNorStallsOverHours)
{
    // An hour of 1000-sample blocks at 44.1 kHz: a single-precision sample count stalls after
    // six minutes, and a per-block sum of increments drifts.
    CustomPlayHead head;
    constexpr int block = 1000;
    constexpr double rate = 44100.0;
    const int64_t blocks = (int64_t) (3600 * rate) / block;

    for (int64_t i = 0; i < blocks; ++i)
        head.advance (block, (float) rate);

    const auto pos = head.getPosition();
    const auto samples = blocks * block;
    EXPECT_EQ (*pos->getTimeInSamples(), samples);
    EXPECT_NEAR (*pos->getPpqPosition(), (double) samples / rate * 2.0, 1.0e-9); // 120 bpm = 2 quarters a second
    EXPECT_NEAR (*pos->getTimeInSeconds(), (double) samples / rate, 1.0e-9);

    // A tempo change continues from where the transport stands.
    const auto before = *pos->getPpqPosition();
    head.setBpm (60.0f);
    head.advance (44100, (float) rate);
    EXPECT_NEAR (*head.getPosition()->getPpqPosition(), before + 1.0, 1.0e-9);
}

TEST (CustomPlayHead, ReadersNeverSeeATornUpdate)
{
    // The writer keeps ppq, bar start and samples in a fixed relation; a reader that mixed two
    // updates would see the relation broken.
    CustomPlayHead head;
    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 };

    std::thread writer ([&]
    {
        tw::test::FakePlayHead host;

        for (int i = 0; i < 200000; ++i)
        {
            host.info.setPpqPosition ((double) i);
            host.info.setPpqPositionOfLastBarStart ((double) i * 2.0);
            host.info.setTimeInSamples ((int64_t) i * 3);
            host.info.setBpm (60.0 + (i % 100));
            head.syncFrom (&host);
        }

        done = true;
    });

    while (! done)
    {
        const auto pos = head.getPosition();
        const auto ppq = pos->getPpqPosition().orFallback (0.0);

        if (pos->getPpqPositionOfLastBarStart().orFallback (0.0) != ppq * 2.0
            || pos->getTimeInSamples().orFallback (0) != (int64_t) ppq * 3
            || (ppq > 0.0 && pos->getBpm().orFallback (0.0) != 60.0 + ((int) ppq % 100)))
            ++torn;
    }

    writer.join();
    EXPECT_EQ (torn.load(), 0);
}
