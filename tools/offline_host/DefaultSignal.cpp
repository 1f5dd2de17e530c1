/*
 * Synthesises a repeatable stereo test signal by adding layers into one cleared buffer: first a
 * bed over the whole length, then alternating kicks and snares. One seeded random generator is
 * passed through the bed and the snares in turn, so the order of calls and loops is part of the
 * result: changing it changes the samples.
 */
#include "DefaultSignal.h"

namespace tw::offline
{
    namespace
    {
        constexpr double lengthSeconds = 3.0;
        constexpr double hitSpacingSeconds = 0.25;
        constexpr double hitLengthSeconds = 0.2;
        constexpr double twoPi = juce::MathConstants<double>::twoPi;

        // Maps nextFloat's range of 0 up to 1 onto -1 up to 1; 0.25 becomes -0.5.
        float noise (juce::Random& random)
        {
            return random.nextFloat() * 2.0f - 1.0f;
        }

        void addBed (juce::AudioBuffer<float>& buffer, double sampleRate, juce::Random& random)
        {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            {
                auto* out = buffer.getWritePointer (ch);

                for (int i = 0; i < buffer.getNumSamples(); ++i)
                {
                    const auto t = i / sampleRate;
                    // The second tone is shifted by 0.5 radians on the right channel, so the two
                    // sides differ even without the noise.
                    out[i] += (float) (0.025 * std::sin (twoPi * 110.0 * t)
                                       + 0.018 * std::sin (twoPi * 164.8 * t + 0.5 * ch))
                              + 0.003f * noise (random);
                }
            }
        }

        /** A kick: a sine whose pitch falls from 150 Hz to 50 Hz, with a fast exponential decay. */
        void addKick (juce::AudioBuffer<float>& buffer, int start, int length, double sampleRate)
        {
            double phase = 0.0;

            for (int i = 0; i < length; ++i)
            {
                const auto t = i / sampleRate;
                const auto frequency = 50.0 + 100.0 * std::exp (-t / 0.03);
                const auto sample = (float) (0.75 * std::exp (-t / 0.06) * std::sin (phase));
                // The phase is summed step by step because the frequency changes with each sample;
                // computing sin (twoPi * frequency * t) directly would give a wrong pitch during
                // the fall.
                phase += twoPi * frequency / sampleRate;

                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    buffer.addSample (ch, start + i, sample);
            }
        }

        /** A snare: a noise burst (different on each side) over a 190 Hz tone. */
        void addSnare (juce::AudioBuffer<float>& buffer, int start, int length, double sampleRate, juce::Random& random)
        {
            for (int i = 0; i < length; ++i)
            {
                const auto t = i / sampleRate;
                const auto envelope = 0.55 * std::exp (-t / 0.045);
                const auto tone = 0.3 * std::sin (twoPi * 190.0 * t);

                // Noise is drawn inside the channel loop, which makes the sides differ, while the
                // tone is shared. The sum stays within 0.55 * (0.3 + 0.7) = 0.55.
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    buffer.addSample (ch, start + i, (float) (envelope * (tone + 0.7 * noise (random))));
            }
        }
    }

    juce::AudioBuffer<float> createDefaultSignal (double sampleRate)
    {
        juce::AudioBuffer<float> buffer (2, juce::roundToInt (lengthSeconds * sampleRate));
        // A new AudioBuffer holds undefined samples, and everything below adds to what is there.
        buffer.clear();

        juce::Random random (0x5eed);
        addBed (buffer, sampleRate, random);

        const auto spacing = juce::roundToInt (hitSpacingSeconds * sampleRate);
        const auto hitLength = juce::roundToInt (hitLengthSeconds * sampleRate);

        // Only hits that fit completely are added, which keeps the writes in range. At 48000 Hz
        // the buffer has 144000 samples, the spacing is 12000 and a hit lasts 9600, so hits start
        // at 12000 to 132000: eleven, beginning and ending with a kick.
        for (int hit = 0, start = spacing; start + hitLength <= buffer.getNumSamples(); ++hit, start += spacing)
        {
            if (hit % 2 == 0)
                addKick (buffer, start, hitLength, sampleRate);
            else
                addSnare (buffer, start, hitLength, sampleRate, random);
        }

        return buffer;
    }

    juce::String describeDefaultSignal()
    {
        // The length follows the constant, but the 250 ms is plain text and must be edited
        // together with hitSpacingSeconds.
        return "embedded default, " + juce::String (lengthSeconds, 1)
               + " s of drum-like hits every 250 ms over a quieter sustained bed";
    }
}
