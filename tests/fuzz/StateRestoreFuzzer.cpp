// libFuzzer target for the host's restore call: every input is handed to a compressor's
// setStateInformation as a host would hand it a saved session, and the pass it starts is applied.
// A crash, a sanitizer report, a JUCE assertion, a pass that never ends, a parameter outside its
// range, non-finite audio or a host save that does not read back as a state of the compressor
// ends the run with the input saved.

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <streambuf>
#include <string>
#include "engine/CompressorProcessor.h"
#include "core/SafeFiles.h"
#include "tests/support/FakePlayHead.h"
#include "core/GlobalConstants.h"
#include "FuzzSupport.h"
#include "plugin/ProductServices.h"

namespace
{
    [[noreturn]] void finding (const char* what)
    {
        tw::fuzz::finding (juce::String ("state restore: ") + what);
    }

    /** Runs the message loop until condition holds; a pass that takes ten seconds is a hang. */
    template <typename Condition>
    void pumpUntil (Condition&& condition)
    {
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + 10000.0;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounterHiRes() >= deadline)
                finding ("the restore's pass did not end");

            juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
        }
    }

    /** The restore's change message and the parameters' reports are posted before the marker. */
    void pumpPastMarker()
    {
        auto marker = std::make_shared<std::atomic<bool>> (false);
        juce::MessageManager::callAsync ([marker] { marker->store (true); });
        pumpUntil ([&] { return marker->load(); });
    }

    /** The processor's data folders in a folder of the run's own, removed afterwards. */
    struct PrivateDataRoots
    {
        PrivateDataRoots()
        {
            root.getChildFile ("share").createDirectory();
            root.getChildFile ("config").createDirectory();
            AppFolders::setRootsForTesting (root.getChildFile ("share"), root.getChildFile ("config"));
        }

        ~PrivateDataRoots()
        {
            AppFolders::setRootsForTesting ({}, {});
            root.deleteRecursively();
        }

        const juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                    .getChildFile ("tw-state-fuzzer-" + juce::Uuid().toDashedString());
    };


    struct Fixture
    {
        Fixture()
        {
            processor = std::make_unique<CompressorProcessor>();
            processor->setPlayHead (&host);
            processor->prepareToPlay (48000.0, 512);
            waitForPasses();
        }

        ~Fixture()
        {
            processor.reset();
        }

        void waitForPasses()
        {
            pumpPastMarker();
            pumpUntil ([this] { return ! processor->isBusy(); });
            pumpPastMarker();
        }

        void checkParameters()
        {
            for (int i = 0; i < processor->getNumParams(); ++i)
            {
                auto* param = processor->getParam (i);
                const auto value = param->getUnnormalisedValue();
                const auto& full = param->getFullRange();
                const auto tolerance = 1.0e-4f * std::max (1.0f, std::abs (full.end - full.start));

                if (! std::isfinite (value) || value < full.start - tolerance || value > full.end + tolerance)
                    finding (("parameter " + param->paramID + " outside its range").toRawUTF8());
            }
        }

        void checkAudio()
        {
            const auto numChannels = std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
            juce::AudioBuffer<float> buffer (numChannels, 512);
            juce::MidiBuffer midi;

            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (ch, i, random.nextFloat() - 0.5f);

            processor->processBlock (buffer, midi);

            for (int ch = 0; ch < processor->getTotalNumOutputChannels(); ++ch)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        finding ("non-finite output");

            if (processor->getLatencySamples() < 0 || processor->getLatencySamples() > 480)
                finding ("impossible latency");
        }

        /** Whatever was restored, a host save is a state that the next session reads. */
        void checkSaveReadsBack()
        {
            juce::MemoryBlock saved;
            processor->getStateInformation (saved);
            juce::String error;
            const auto tree = parseStateBlob (saved.getData(), saved.getSize(), error);

            if (const auto problem = processor->checkStateTree (tree); problem.isNotEmpty())
                finding (("a host save does not read back: " + error + " " + problem).toRawUTF8());
        }

        PrivateDataRoots roots;
        juce::ScopedJuceInitialiser_GUI juce;
        tw::test::FakePlayHead host = tw::test::FakePlayHead::playing();
        std::unique_ptr<CompressorProcessor> processor;
        juce::Random random { 1 };
    };
}

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

/** With TW_FUZZ_SEEDS=<folder>, writes the compressor's current state, in the binary and the
    older XML form, into that folder first: a corpus that starts from valid states reaches the
    parameters' readers at once. */
extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The processor as the plug-in builds it: with its look and the layers' services.
    installProductServices();

    const auto* folder = std::getenv ("TW_FUZZ_SEEDS");

    if (folder == nullptr)
        return 0;

    PrivateDataRoots roots;
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File seeds (juce::File::getCurrentWorkingDirectory().getChildFile (folder));
    seeds.createDirectory();

    CompressorProcessor processor;
    const auto state = processor.getState (true);

    juce::MemoryBlock binary, xml;
    processor.getStateInformation (binary);

    if (auto element = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*element, xml);

    seeds.getChildFile ("compressor-state.bin").replaceWithData (binary.getData(), binary.getSize());
    seeds.getChildFile ("compressor-state-xml.bin").replaceWithData (xml.getData(), xml.getSize());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static Fixture fixture;

    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    fixture.processor->setStateInformation (data, (int) size);
    fixture.waitForPasses();
    fixture.checkParameters();
    fixture.checkAudio();
    fixture.checkSaveReadsBack();
    return 0;
}
