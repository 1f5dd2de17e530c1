/*
 * Checks from the audio alone whether a compressor took its settings. measureCurve renders a tone
 * that steps between levels, compares input and output energy segment by segment and fills a
 * CurveMeasurement; check() and checkShaping() then hold its figures against fixed bands.
 * Reductions are counted from the gain at rest, so that figure has to be worked out first. The
 * segment table, the nominal threshold and ratio and the bands belong together and have to change
 * together. measureLargestReduction compares levels on a signal of the caller's and takes the gain
 * at rest from the caller.
 */
#include "SettingsCheck.h"
#include "LevelReport.h"

namespace tw::peers
{
    namespace
    {
        constexpr double toneHz = 1000.0;
        constexpr double steadySeconds = 0.15;

        // The tone's peak level and length per segment: at rest long enough for any fade-in
        // after prepare to be over, then loud, quiet and moderate.
        struct Segment { float peakDb; double seconds; };
        // At 48 kHz the segments start at samples 0, 48000, 67200 and 86400, and the tone is
        // 105600 samples long.
        constexpr Segment segments[] = { { -40.0f, 1.0 }, { 8.0f, 0.4 }, { -40.0f, 0.4 }, { -4.0f, 0.4 } };
        constexpr int restSegment = 0, loudSegment = 1, releaseSegment = 2, moderateSegment = 3;

        // 20 * log10 (sqrt (2)): a sine's RMS lies this far below its peak.
        constexpr float sineRmsBelowPeakDb = 3.0103f;
        constexpr float nominalThresholdDb = -15.0f, nominalRatio = 2.0f;

        // The bands a setting passes with. The ratio and threshold leave room for a knee and for
        // detectors that see the peak or the RMS; the times for the averaging of RMS detectors
        // (up to 10 ms) on top of the 1 ms attack. The release bound is far below what any of
        // these plug-ins does at its default release (80 ms and more).
        constexpr float ratioLow = 1.7f, ratioHigh = 2.4f;
        constexpr float thresholdToleranceDb = 2.5f;
        constexpr float attackLimitMs = 15.0f, releaseLimitMs = 80.0f;

        // Shaping at 50 % flattens a loud tone's peaks by far more than this; a compressor's gain
        // alone changes them by a few hundredths of a dB.
        constexpr float shapedCrestFactorBelowDb = sineRmsBelowPeakDb - 0.5f;

        struct SegmentBounds { int start, length; };

        SegmentBounds boundsOf (int segment, double sampleRate)
        {
            // Adds up lengths already rounded one by one, so each segment starts exactly where the
            // one before it ends.
            auto start = 0;

            for (int i = 0; i < segment; ++i)
                start += juce::roundToInt (segments[i].seconds * sampleRate);

            return { start, juce::roundToInt (segments[segment].seconds * sampleRate) };
        }

        juce::AudioBuffer<float> createTone (double sampleRate)
        {
            const auto last = boundsOf ((int) std::size (segments) - 1, sampleRate);
            juce::AudioBuffer<float> tone (2, last.start + last.length);

            for (int segment = 0; segment < (int) std::size (segments); ++segment)
            {
                const auto bounds = boundsOf (segment, sampleRate);
                const auto gain = juce::Decibels::decibelsToGain (segments[segment].peakDb, -200.0f);

                for (int i = bounds.start; i < bounds.start + bounds.length; ++i)
                {
                    // The phase runs from the start of the tone, not of the segment, so a step
                    // changes the level without a jump in phase.
                    const auto sample = gain * (float) std::sin (juce::MathConstants<double>::twoPi * toneHz * i / sampleRate);

                    for (int channel = 0; channel < 2; ++channel)
                        tone.setSample (channel, i, sample);
                }
            }

            return tone;
        }

        /** Sum of squares over both channels of [start, start + num). */
        double energy (const juce::AudioBuffer<float>& buffer, int start, int num)
        {
            double sum = 0.0;

            for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
                for (int i = start; i < start + num; ++i)
                    sum += juce::square ((double) buffer.getSample (channel, i));

            return sum;
        }

        /** The drop of the output's level below the input's over [start, start + num). */
        float dropDb (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output, int start, int num)
        {
            // Energies are squared amplitudes, hence 10 and not 20: half the amplitude is a
            // quarter of the energy, a drop of 6.02 dB. The floor keeps a silent output from
            // dividing by zero.
            return (float) (10.0 * std::log10 (energy (input, start, num) / std::max (energy (output, start, num), 1.0e-30)));
        }

        /** Milliseconds from the start of a segment until the reduction over one-period windows
            first satisfies reached; -1 when it never does within the segment. */
        template <typename Predicate>
        float timeUntil (const juce::AudioBuffer<float>& input, const juce::AudioBuffer<float>& output,
                         SegmentBounds segment, float gainAtRestDb, double sampleRate, Predicate reached)
        {
            // 48 samples at 48 kHz. Over a whole period a sine's energy does not depend on where
            // in the period the window starts.
            const auto window = juce::roundToInt (sampleRate / toneHz);

            // Windows follow each other without overlap, and a rest shorter than a window is not
            // looked at. The time counts to the end of the window, so at 48 kHz the shortest
            // result is 1 ms.
            for (int offset = 0; offset + window <= segment.length; offset += window)
                if (reached (dropDb (input, output, segment.start + offset, window) + gainAtRestDb))
                    return (float) ((offset + window) * 1000.0 / sampleRate);

            return -1.0f;
        }
    }

    CurveMeasurement measureCurve (PeerPlugin& plugin, double sampleRate)
    {
        const auto input = createTone (sampleRate);
        const auto output = plugin.render (input);
        const auto steadyLength = juce::roundToInt (steadySeconds * sampleRate);

        const auto steadyDrop = [&] (int segment)
        {
            // Takes the last 150 ms of a segment, when the gain has had time to arrive: in the
            // loud one at 48 kHz, 7200 samples starting 12000 after the step.
            const auto bounds = boundsOf (segment, sampleRate);
            return dropDb (input, output, bounds.start + bounds.length - steadyLength, steadyLength);
        };

        CurveMeasurement m;
        // A plug-in with 2 dB of gain shows a drop of -2 dB at rest, so this becomes 2 dB, and
        // adding it to the later drops takes that gain out of them.
        m.gainAtRestDb = -steadyDrop (restSegment);
        m.highReductionDb = steadyDrop (loudSegment) + m.gainAtRestDb;
        m.lowReductionDb = steadyDrop (moderateSegment) + m.gainAtRestDb;

        const auto inputStep = segments[loudSegment].peakDb - segments[moderateSegment].peakDb;
        // A step of 12 dB with reductions of 11.5 and 5.5 dB leaves 6 dB at the output, a ratio of
        // 2. The floor keeps a limiter, whose output hardly rises, from dividing by zero or less.
        m.ratio = inputStep / std::max (inputStep - (m.highReductionDb - m.lowReductionDb), 1.0e-3f);

        // Above the knee a 2:1 curve takes off half of the level above the threshold.
        const auto levelAboveThreshold = m.highReductionDb / (1.0f - 1.0f / nominalRatio);
        // A reduction of 11.5 dB means 23 dB above the threshold: 8 - 23 = -15 dB for a peak
        // detector, or -18.01 dB for one that sees the RMS.
        m.thresholdFromPeakDb = segments[loudSegment].peakDb - levelAboveThreshold;
        m.thresholdFromRmsDb = segments[loudSegment].peakDb - sineRmsBelowPeakDb - levelAboveThreshold;

        // The attack target moves with the measured reduction, while the release target is fixed
        // at 1 dB.
        const auto halfReduction = 0.5f * m.highReductionDb;
        m.attackMs = timeUntil (input, output, boundsOf (loudSegment, sampleRate), m.gainAtRestDb, sampleRate,
                                [=] (float reduction) { return reduction >= halfReduction; });
        m.releaseMs = timeUntil (input, output, boundsOf (releaseSegment, sampleRate), m.gainAtRestDb, sampleRate,
                                 [] (float reduction) { return reduction < 1.0f; });

        const auto loud = boundsOf (loudSegment, sampleRate);
        const auto steadyStart = loud.start + loud.length - steadyLength;
        auto peak = 0.0f;

        for (int channel = 0; channel < 2; ++channel)
            peak = std::max (peak, output.getMagnitude (channel, steadyStart, steadyLength));

        // energy() sums both channels, hence twice the length.
        const auto rms = std::sqrt (energy (output, steadyStart, steadyLength) / (2.0 * steadyLength));
        m.crestFactorDb = (float) (20.0 * std::log10 (std::max ((double) peak, 1.0e-30) / std::max (rms, 1.0e-30)));

        m.nonFiniteSamples = offline::countNonFiniteSamples (output);
        return m;
    }

    juce::Result CurveMeasurement::check() const
    {
        juce::StringArray faults;

        if (nonFiniteSamples > 0)
            faults.add (juce::String (nonFiniteSamples) + " output samples are NaN or infinite");

        // The test is negated so that a NaN, which fails both comparisons, counts as a fault.
        if (! (ratio >= ratioLow && ratio <= ratioHigh))
            faults.add ("ratio " + juce::String (ratio, 2) + ":1 is outside " + juce::String (ratioLow, 1) + " to "
                        + juce::String (ratioHigh, 1));

        // The estimate nearer to the nominal threshold decides, as nothing here tells which level
        // the detector follows.
        if (std::min (std::abs (thresholdFromPeakDb - nominalThresholdDb), std::abs (thresholdFromRmsDb - nominalThresholdDb))
            > thresholdToleranceDb)
            faults.add ("the threshold (" + juce::String (thresholdFromPeakDb, 1) + " dB from the peak, "
                        + juce::String (thresholdFromRmsDb, 1) + " dB from the RMS) is not within "
                        + juce::String (thresholdToleranceDb, 1) + " dB of " + juce::String (nominalThresholdDb, 0) + " dB");

        // A time of -1, for a target never reached, fails the lower bound.
        if (! (attackMs >= 0.0f && attackMs <= attackLimitMs))
            faults.add ("the attack to half the reduction takes " + juce::String (attackMs, 0) + " ms (at most "
                        + juce::String (attackLimitMs, 0) + ")");

        if (! (releaseMs >= 0.0f && releaseMs <= releaseLimitMs))
            faults.add ("the release to 1 dB takes " + juce::String (releaseMs, 0) + " ms (at most "
                        + juce::String (releaseLimitMs, 0) + ")");

        return faults.isEmpty() ? juce::Result::ok() : juce::Result::fail (faults.joinIntoString ("; "));
    }

    juce::Result CurveMeasurement::checkShaping() const
    {
        if (nonFiniteSamples > 0)
            return juce::Result::fail (juce::String (nonFiniteSamples) + " output samples are NaN or infinite");

        // The limit is 2.51 dB, half a dB below a sine's crest factor. A NaN fails as well.
        if (! (crestFactorDb < shapedCrestFactorBelowDb))
            return juce::Result::fail ("the output's crest factor at +8 dBFS is " + juce::String (crestFactorDb, 2)
                                       + " dB: no shaping flattened its peaks");

        return juce::Result::ok();
    }

    juce::String CurveMeasurement::describe() const
    {
        // The levels in this text are written out and have to be kept in step with the segment
        // table.
        return "gain at rest " + juce::String (gainAtRestDb, 2) + " dB; reduction " + juce::String (highReductionDb, 2) + " dB at +8 dBFS, " + juce::String (lowReductionDb, 2)
               + " dB at -4 dBFS; ratio " + juce::String (ratio, 2) + ":1; threshold " + juce::String (thresholdFromPeakDb, 1)
               + " dB (peak) / " + juce::String (thresholdFromRmsDb, 1) + " dB (RMS); attack to half "
               + juce::String (attackMs, 0) + " ms; release to 1 dB " + juce::String (releaseMs, 0) + " ms; crest factor "
               + juce::String (crestFactorDb, 2) + " dB";
    }

    float measureLargestReduction (PeerPlugin& plugin, const juce::AudioBuffer<float>& signal, double sampleRate,
                                   float gainAtRestDb)
    {
        const auto output = plugin.render (signal);
        const auto window = juce::roundToInt (offline::gainReductionWindowSeconds * sampleRate);
        // The search sees the plug-in's own gain as well, so the gain at rest is added back, as
        // measureCurve does.
        return offline::findLargestGainReduction (signal, output, window).reductionDb + gainAtRestDb;
    }
}
