#pragma once

// What the compressor's signal-path and detector tests share: a prepared processor, parameters
// set the way a host sets them, and signals run through process block by block.

#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include "engine/CompressorProcessor.h"
#include "framework/MySharedData.h"
#include "support/FakePlayHead.h"
#include "support/TempDataRoots.h"

namespace tw::test
{
    class CompressorTest : public TempDataRootsTest
    {
    public:
        static constexpr double sampleRate = 48000.0;
        static constexpr int blockSize = 512;

        /** Long enough for the make-up gain's opening ramp (half a second) to have finished. */
        static constexpr int settleSamples = 28800;

        /** Gives the processor a host play head (the detector equaliser, like any processor,
            silences a block without one) and prepares it. */
        void prepare (CompressorProcessor& p, int length = blockSize)
        {
            p.setPlayHead (&host);
            p.prepareToPlay (sampleRate, length);
        }

        /** What a host does to set a parameter: the listeners hear of it at once. */
        static void set (CompressorProcessor& p, int index, float rangeValue)
        {
            auto* param = p.getParam (index);
            ASSERT_NE (param, nullptr);
            param->setValueNotifyingHost (param->getNormalisableRange().convertTo0to1 (rangeValue));
        }

        static void enableStage (CompressorProcessor& p, int index, float percent)
        {
            p.getParam (index)->setEnabled (true);
            set (p, index, percent);
        }

        /** Settings that make the static curve easy to read: no knee, and a detector that
            settles within a few milliseconds. */
        static void setHardKnee (CompressorProcessor& p)
        {
            set (p, CompressorProcessor::kneeIndex, 0.0f);
            set (p, CompressorProcessor::windowIndex, 64.0f);
        }

        /** Runs the whole buffer through process, in place, in blocks of the given length;
            beforeBlock (start) may change settings between blocks. */
        static void run (CompressorProcessor& p, juce::AudioBuffer<float>& buffer, int length = blockSize,
                         const std::function<void (int)>& beforeBlock = {})
        {
            juce::MidiBuffer midi;

            for (int start = 0; start < buffer.getNumSamples(); start += length)
            {
                if (beforeBlock)
                    beforeBlock (start);

                juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                                std::min (length, buffer.getNumSamples() - start));
                p.process (block, midi);
            }
        }

        /** A buffer whose every sample of channel c is value (c, i). */
        static juce::AudioBuffer<float> makeSignal (int numChannels, int numSamples,
                                                    const std::function<float (int, int)>& value)
        {
            juce::AudioBuffer<float> buffer (numChannels, numSamples);

            for (int channel = 0; channel < numChannels; ++channel)
                for (int i = 0; i < numSamples; ++i)
                    buffer.setSample (channel, i, value (channel, i));

            return buffer;
        }

        static juce::AudioBuffer<float> makeConstant (int numChannels, int numSamples, float value)
        {
            return makeSignal (numChannels, numSamples, [value] (int, int) { return value; });
        }

        static float dbToGain (float db)        { return std::pow (10.0f, db / 20.0f); }
        static float gainToDb (float gain)      { return 20.0f * std::log10 (gain); }

        /** Makes the shared transport report that it is playing (or stopped). */
        static void setPlaying (CompressorProcessor& p, bool playing)
        {
            FakePlayHead host;
            host.info.setIsPlaying (playing);
            host.info.setBpm (120.0);
            p.sharedData->playHead.syncFrom (&host);
        }

        FakePlayHead host;
    };
}
