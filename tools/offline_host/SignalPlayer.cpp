/*
 * Plays a looped signal through a processor on a thread of its own, at the pace of real time.
 * start resets the counters and launches run, which fills a block, calls the hook, processes and
 * sleeps until the next block is due; stop ends it.
 */
#include "SignalPlayer.h"
#include <ctime>

namespace tw::offline
{
    namespace
    {
        // Counts only the calling thread's CPU time, so run has to call it itself.
        double threadCpuSeconds()
        {
            timespec ts {};
            clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
            return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
        }
    }

    SignalPlayer::SignalPlayer (juce::AudioProcessor& processorToPlay, juce::AudioBuffer<float> signalToLoop,
                                double rate, int length)
        : juce::Thread ("signal player"),
          processor (processorToPlay),
          signal (std::move (signalToLoop)),
          sampleRate (rate),
          blockSize (juce::jmax (1, length))
    {
    }

    SignalPlayer::~SignalPlayer()
    {
        // The thread uses the members, so it must have ended before they are destroyed.
        stop();
    }

    void SignalPlayer::start (std::function<void (int)> beforeBlock)
    {
        // The hook is not guarded by a lock: it may be replaced only while no thread is running.
        stop();
        hook = std::move (beforeBlock);
        blocksPlayed = 0;
        cpuSeconds = 0.0;
        startThread (juce::Thread::Priority::highest);
    }

    void SignalPlayer::stop()
    {
        // The loop checks for the exit between blocks and never sleeps longer than one block.
        signalThreadShouldExit();
        waitForThreadToExit (-1);
    }

    void SignalPlayer::run()
    {
        const auto channels = juce::jmax (2, processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
        juce::AudioBuffer<float> buffer (channels, blockSize);
        juce::MidiBuffer midi;
        const auto length = signal.getNumSamples();
        const auto blockMs = 1000.0 * blockSize / sampleRate;
        const auto cpuStart = threadCpuSeconds();
        auto next = juce::Time::getMillisecondCounterHiRes();
        int position = 0;

        while (! threadShouldExit())
        {
            buffer.clear();
            const auto blockStart = position;

            // Wraps as often as needed: with 1000 samples and blocks of 512, the second block
            // takes 488 and then 24 from the start. An empty signal plays as silence.
            for (int done = 0; length > 0 && done < blockSize;)
            {
                const auto n = juce::jmin (blockSize - done, length - position);

                for (int ch = 0; ch < juce::jmin (2, channels); ++ch)
                    buffer.copyFrom (ch, done, signal, juce::jmin (ch, signal.getNumChannels() - 1), position, n);

                done += n;
                position = (position + n) % length;
            }

            if (hook)
                hook (blockStart);

            processor.processBlock (buffer, midi);
            midi.clear();
            ++blocksPlayed;

            // Adding to the due time, not to the current time, keeps sleep's rounding from piling
            // up; late blocks follow without a pause.
            next += blockMs;
            const auto ahead = next - juce::Time::getMillisecondCounterHiRes();

            if (ahead > 0.0)
                juce::Thread::sleep ((int) ahead);
        }

        cpuSeconds = threadCpuSeconds() - cpuStart;
    }
}
