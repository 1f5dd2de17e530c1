// The product's VST3 bundle as hosts meet it: loaded through JUCE's VST3 hosting in this process
// (without a display), and run by the offline host.
#ifdef TW_COMPRESSOR_VST3_PATH

#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <vector>
#include <thread>
#include <sys/stat.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
#include "OfflineHostRunner.h"
#include "engine/CompressorProcessor.h"
#include "core/GlobalConstants.h"
#include "core/SafeFiles.h"
#include "support/AllocationCounter.h"
#include "support/HostParameterTexts.h"
#include "support/HostStateBlob.h"
#include "support/MessagePump.h"
#include "support/SignalMeasure.h"
#include "support/TempDataRoots.h"

namespace tw::test
{
    namespace
    {
        constexpr double sampleRate = 48000.0;
        constexpr int blockSize = 512;

        const juce::StringArray parameterNames { "Pre", "Threshold", "Ratio", "Attack", "Release", "Knee",
                                                 "Lookahead", "Window", "Post", "AutoMakeup", "Sidechain",
                                                 "Mid Side Mode", "Stereo Link", "AutoRelease", "Feedback", "Peak",
                                                 "Soft Clip", "Saturation", "TanH Saturation", "Enabled",
                                                 "Freq", "Res", "Mix" };

        /** Loads the bundle the way a host does, in this process. The plug-in finds its data
            folders through the environment, which points at a folder of this test suite, and
            there is no display. */
        class CompressorBundleTest : public ::testing::Test
        {
        protected:
            static void SetUpTestSuite()
            {
                home = createUniqueTempFolder ("tw-compressor-host-");
                environment = ScopedEnvironment::forPrivateHome (home);
            }

            static void TearDownTestSuite()
            {
                environment.reset();
                home.deleteRecursively();
            }

            void SetUp() override
            {
                formats.addFormat (new juce::VST3PluginFormat());
                formats.getFormat (0)->findAllTypesForFile (descriptions, getCompressorBundle().getFullPathName());
                ASSERT_EQ (descriptions.size(), 1) << getCompressorBundle().getFullPathName();

                juce::String error;
                instance = formats.createPluginInstance (*descriptions.getFirst(), sampleRate, blockSize, error);
                ASSERT_NE (instance, nullptr) << error;
            }

            void TearDown() override
            {
                if (instance != nullptr)
                    instance->releaseResources();

                instance.reset();
            }

            /** Stereo main bus, the sidechain on (stereo) or off, stereo out; then prepared. */
            bool prepare (bool withSidechain)
            {
                auto layout = instance->getBusesLayout();
                layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
                layout.inputBuses.getReference (1) = withSidechain ? juce::AudioChannelSet::stereo()
                                                                   : juce::AudioChannelSet::disabled();
                layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

                if (! instance->setBusesLayout (layout))
                    return false;

                instance->prepareToPlay (sampleRate, blockSize);
                return true;
            }

            /** Runs main (and side, when the sidechain bus is on) through the plug-in in blocks of
                varying size and returns the main output. */
            juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>& side)
            {
                const auto length = main.getNumSamples();
                juce::AudioBuffer<float> output (2, length);
                juce::AudioBuffer<float> block (std::max (instance->getTotalNumInputChannels(),
                                                          instance->getTotalNumOutputChannels()), blockSize);
                juce::MidiBuffer midi;
                const int sizes[] = { blockSize, 1, 37, 300 };

                for (int position = 0, i = 0; position < length; ++i)
                {
                    const auto num = std::min (sizes[i % 4], length - position);
                    juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), block.getNumChannels(), num);
                    view.clear();

                    auto mainIn = instance->getBusBuffer (view, true, 0);

                    for (int ch = 0; ch < 2; ++ch)
                        mainIn.copyFrom (ch, 0, main, ch, position, num);

                    if (instance->getChannelCountOfBus (true, 1) == 2)
                    {
                        auto sideIn = instance->getBusBuffer (view, true, 1);

                        for (int ch = 0; ch < 2; ++ch)
                            sideIn.copyFrom (ch, 0, side, ch, position, num);
                    }

                    midi.clear();
                    instance->processBlock (view, midi);

                    const auto mainOut = instance->getBusBuffer (view, false, 0);

                    for (int ch = 0; ch < 2; ++ch)
                        output.copyFrom (ch, position, mainOut, ch, 0, num);

                    position += num;
                }

                return output;
            }

            juce::AudioPluginFormatManager formats;
            juce::OwnedArray<juce::PluginDescription> descriptions;
            std::unique_ptr<juce::AudioPluginInstance> instance;

            static inline juce::File home;
            static inline std::unique_ptr<ScopedEnvironment> environment;
        };

        /** A different sine on each channel, at its own level. */
        juce::AudioBuffer<float> twoSines (float leftDb, float rightDb, double seconds)
        {
            auto left = makeSine (997.0, leftDb, seconds, 1);
            auto right = makeSine (441.0, rightDb, seconds, 1);
            juce::AudioBuffer<float> both (2, left.getNumSamples());
            both.copyFrom (0, 0, left, 0, 0, left.getNumSamples());
            both.copyFrom (1, 0, right, 0, 0, right.getNumSamples());
            return both;
        }

        juce::String fromVst3String (const Steinberg::Vst::String128 text)
        {
            return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
        }
    }

    //==============================================================================
    TEST_F (CompressorBundleTest, DescribesItselfAsTheProduct)
    {
        const auto& description = *descriptions.getFirst();

        EXPECT_EQ (description.name, "TW Compressor");
        EXPECT_EQ (description.manufacturerName, "Thornwell Software");
        EXPECT_EQ (description.version, "8.2.8");
        EXPECT_EQ (description.category, "Fx|Filter");
        EXPECT_FALSE (description.isInstrument);
        EXPECT_EQ (instance->getName(), "TW Compressor");

        ASSERT_EQ (instance->getBusCount (true), 2);
        EXPECT_EQ (instance->getBus (true, 0)->getName(), "In");
        EXPECT_EQ (instance->getBus (true, 1)->getName(), "Sidechain");
        EXPECT_EQ (instance->getBus (false, 0)->getName(), "Out");
    }

    TEST_F (CompressorBundleTest, ShowsItsParametersToTheHostInOrder)
    {
        const auto& parameters = instance->getParameters();
        ASSERT_GT (parameters.size(), parameterNames.size());

        for (int i = 0; i < parameterNames.size(); ++i)
            EXPECT_EQ (parameters[i]->getName (100), parameterNames[i]) << "parameter " << i;

        // What the VST3 wrapper adds after them: its bypass switch, and one parameter per MIDI
        // controller and channel, which carry controller messages to MIDI learn.
        EXPECT_EQ (instance->getBypassParameter(), parameters[parameterNames.size()]);
        EXPECT_EQ (parameters[parameterNames.size()]->getName (100), "Bypass");

        for (int i = parameterNames.size() + 1; i < parameters.size(); ++i)
            ASSERT_TRUE (parameters[i]->getName (100).startsWith ("MIDI CC ")) << parameters[i]->getName (100);

        // Values as the plug-in shows them (HostTextsAreThePanelsAndReadBack has them all).
        EXPECT_EQ (parameters[1]->getCurrentValueAsText(), "-15 dB");
        EXPECT_EQ (parameters[3]->getCurrentValueAsText(), "1 ms");
        EXPECT_EQ (parameters[22]->getCurrentValueAsText(), "100 %");

        // Switches have two states and the mid/side mode five; the rest are continuous.
        const auto continuous = juce::AudioProcessor::getDefaultNumParameterSteps();

        for (int i = 0; i < parameterNames.size(); ++i)
        {
            const auto steps = juce::Array<int> { 9, 10, 13, 14, 15, 19 }.contains (i) ? 2 : (i == 11 ? 5 : continuous);
            EXPECT_EQ (parameters[i]->getNumSteps(), steps) << parameterNames[i];
            EXPECT_EQ (parameters[i]->isDiscrete(), steps != continuous) << parameterNames[i];
        }
    }

    // What a host shows and reads back for every parameter, through the VST3 interface: the
    // panel's own texts, with units, the ratio as a ratio and the switches as switches.
    TEST_F (CompressorBundleTest, HostTextsAreThePanelsAndReadBack)
    {
        const auto& parameters = instance->getParameters();
        const auto& rows = compressorHostTexts();
        ASSERT_GE (parameters.size(), (int) rows.size());

        for (size_t i = 0; i < rows.size(); ++i)
            expectHostTexts (*parameters[(int) i], rows[i]);
    }

    // A host's "reset to default" puts each parameter back where a new instance starts.
    TEST_F (CompressorBundleTest, EveryDefaultIsTheInitialValue)
    {
        ASSERT_TRUE (prepare (false));
        const auto& parameters = instance->getParameters();

        std::vector<juce::String> initial;

        for (int i = 0; i < parameterNames.size(); ++i)
            initial.push_back (parameters[i]->getCurrentValueAsText());

        // Everything away from its default (a switch all the way: a whole-number value is cut
        // toward zero, so 0.9 is still off), but the lookahead: a latency change reaches this
        // host from the plug-in's own message thread, which JUCE's host asserts on.
        for (int i = 0; i < parameterNames.size(); ++i)
            if (i != CompressorProcessor::lookaheadIndex)
                parameters[i]->setValueNotifyingHost (parameters[i]->getDefaultValue() < 0.5f ? (parameters[i]->isDiscrete() ? 1.0f : 0.9f)
                                                                                               : (parameters[i]->isDiscrete() ? 0.0f : 0.1f));

        render (twoSines (-40.0f, -40.0f, 0.02), {});

        for (int i = 0; i < parameterNames.size(); ++i)
            if (i != CompressorProcessor::lookaheadIndex)
                EXPECT_NE (parameters[i]->getCurrentValueAsText(), initial[(size_t) i]) << parameterNames[i];

        for (int i = 0; i < parameterNames.size(); ++i)
            parameters[i]->setValueNotifyingHost (parameters[i]->getDefaultValue());

        render (twoSines (-40.0f, -40.0f, 0.02), {});

        for (int i = 0; i < parameterNames.size(); ++i)
            EXPECT_EQ (parameters[i]->getCurrentValueAsText(), initial[(size_t) i]) << parameterNames[i];

        // The ones that had a default of the range's bottom before, among others.
        for (const auto& [index, text] : { std::pair { 1, "-15 dB" }, std::pair { 2, "2.0:1" }, std::pair { 3, "1 ms" },
                                           std::pair { 4, "10 ms" }, std::pair { 7, "256 Samp" } })
            EXPECT_EQ (initial[(size_t) index], text) << parameterNames[index];
    }

    TEST_F (CompressorBundleTest, HasOneProgramNamedAfterThePreset)
    {
        // JUCE's host lists programs only for plug-ins with a program parameter (two programs or
        // more), so ask the plug-in's component itself, as other hosts do.
        auto* component = static_cast<Steinberg::Vst::IComponent*> (instance->getPlatformSpecificData());
        ASSERT_NE (component, nullptr);

        Steinberg::Vst::IUnitInfo* units = nullptr;
        ASSERT_EQ (component->queryInterface (Steinberg::Vst::IUnitInfo_iid, (void**) &units), Steinberg::kResultOk);
        ASSERT_NE (units, nullptr);

        EXPECT_EQ (units->getProgramListCount(), 1);

        Steinberg::Vst::ProgramListInfo list {};
        ASSERT_EQ (units->getProgramListInfo (0, list), Steinberg::kResultTrue);
        EXPECT_EQ (list.programCount, 1);

        Steinberg::Vst::String128 name {};
        ASSERT_EQ (units->getProgramName (list.id, 0, name), Steinberg::kResultTrue);
        EXPECT_EQ (fromVst3String (name), "Default");

        units->release();
    }

    TEST_F (CompressorBundleTest, ProcessesStereoWithAndWithoutTheSidechain)
    {
        // Well below the threshold and with a quiet sidechain, each channel comes out at its
        // input's level from the first block on: an insert at rest passes its input at unity.
        const auto main = twoSines (-40.0f, -30.0f, 0.5);
        const auto side = twoSines (-60.0f, -60.0f, 0.5);

        for (const auto withSidechain : { false, true })
        {
            SCOPED_TRACE (withSidechain ? "with sidechain" : "without sidechain");
            ASSERT_TRUE (prepare (withSidechain));
            EXPECT_EQ (instance->getTotalNumInputChannels(), withSidechain ? 4 : 2);
            EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);

            const auto output = render (main, side);
            ASSERT_TRUE (allFinite (output));

            for (int ch = 0; ch < 2; ++ch)
            {
                EXPECT_NEAR (rmsDb (output, ch, 0, blockSize), rmsDb (main, ch, 0, blockSize), 0.01f) << "first block, channel " << ch;
                EXPECT_NEAR (rmsDb (output, ch, 0, main.getNumSamples()), rmsDb (main, ch, 0, main.getNumSamples()), 0.01f) << "channel " << ch;
            }

            instance->releaseResources();
        }
    }

    // "Sidechain (3 & 4)" with the threshold at its bottom: a loud key ducks the track, while the
    // sidechain bus switched off and a silent key both leave it as it came in.
    TEST_F (CompressorBundleTest, WithoutAKeyTheSidechainLeavesTheTrackAlone)
    {
        const auto main = twoSines (-12.0f, -12.0f, 1.0);
        const auto silentKey = twoSines (-200.0f, -200.0f, 1.0), loudKey = twoSines (-6.0f, -6.0f, 1.0);
        const auto half = main.getNumSamples() / 2;

        struct Case { const char* name; bool busOn; const juce::AudioBuffer<float>* key; float minDuckingDb, maxDuckingDb; };

        for (const auto& c : { Case { "sidechain bus off", false, &silentKey, -0.01f, 0.01f },
                               Case { "silent key", true, &silentKey, -0.01f, 0.01f },
                               Case { "loud key", true, &loudKey, 10.0f, 60.0f } })
        {
            SCOPED_TRACE (c.name);
            ASSERT_TRUE (prepare (c.busOn));

            auto& parameters = instance->getParameters();
            parameters[CompressorProcessor::sidechainIndex]->setValueNotifyingHost (1.0f);
            parameters[CompressorProcessor::thresholdIndex]->setValueNotifyingHost (0.0f);   // -48 dB

            const auto output = render (main, *c.key);
            ASSERT_TRUE (allFinite (output));

            for (int ch = 0; ch < 2; ++ch)
            {
                const auto ducking = rmsDb (main, ch, half, half) - rmsDb (output, ch, half, half);
                EXPECT_GE (ducking, c.minDuckingDb) << "channel " << ch;
                EXPECT_LE (ducking, c.maxDuckingDb) << "channel " << ch;
            }

            instance->releaseResources();
        }
    }

    // Only the layouts the signal path serves: one stereo pair in and out, with the stereo
    // sidechain or without it.
    // The plug-in reads the "user" file and the properties file while the host creates it: what
    // stands there may make it refuse the file, never hang or crash the host. The file is moved
    // aside and the plug-in loads and plays.
    TEST_F (CompressorBundleTest, LoadsAndPlaysWhateverStandsWhereItsFilesBelong)
    {
        const auto settings = home.getChildFile ("config/Application Support/Thornwell Software/Settings");

        auto fifo = [] (const juce::File& f) { ASSERT_EQ (::mkfifo (f.getFullPathName().toRawUTF8(), 0600), 0); };
        auto text = [] (const juce::String& t) { return [t] (const juce::File& f) { ASSERT_TRUE (f.replaceWithText (t)); }; };

        juce::MemoryOutputStream deep;

        for (int i = 0; i < 100000; ++i)
            deep << "<a>";

        struct Case { const char* name; const char* file; std::function<void (const juce::File&)> make; };

        const Case cases[] =
        {
            { "FIFO for the user file",             "user",                 fifo },
            { "FIFO for the properties file",       "Compressor.settings",  fifo },
            { "recursive entity",                   "Compressor.settings",
              text ("<!DOCTYPE PROPERTIES [<!ENTITY r \"x&r;\">]><PROPERTIES><VALUE name=\"k\" val=\"&r;\"/></PROPERTIES>") },
            { "100000 levels",                      "Compressor.settings",  text ("<PROPERTIES>" + deep.toString()) },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);

            // The plug-in's shared files are read again once no instance is left.
            instance.reset();
            ASSERT_TRUE (settings.createDirectory().wasOk());
            const auto file = settings.getChildFile (c.file);
            file.deleteFile();
            c.make (file);

            juce::String error;
            instance = formats.createPluginInstance (*descriptions.getFirst(), sampleRate, blockSize, error);
            ASSERT_NE (instance, nullptr) << error;
            ASSERT_TRUE (prepare (false));

            // Silent only while its load/save thread reads the settings.
            const auto input = twoSines (-20.0f, -20.0f, 0.1);
            auto plays = false;

            for (int round = 0; round < 300 && ! plays; ++round)
            {
                const auto output = render (input, {});
                plays = output.getRMSLevel (0, 0, output.getNumSamples()) > 0.01f;
                juce::Thread::sleep (5);
            }

            EXPECT_TRUE (plays);

            const auto aside = settings.findChildFiles (juce::File::findFilesAndDirectories, false, juce::String (c.file) + ".damaged-*");
            EXPECT_EQ (aside.size(), 1) << "moved aside, not deleted";

            for (const auto& f : aside)
                f.deleteFile();

            instance->releaseResources();
        }
    }

    TEST_F (CompressorBundleTest, AcceptsOnlyTheLayoutsItServes)
    {
        using Set = juce::AudioChannelSet;

        struct Case { const char* name; Set main, side, out; bool accepted; };

        for (const auto& c : { Case { "stereo, stereo sidechain", Set::stereo(), Set::stereo(), Set::stereo(), true },
                               Case { "stereo, no sidechain", Set::stereo(), Set::disabled(), Set::stereo(), true },
                               Case { "stereo, mono sidechain", Set::stereo(), Set::mono(), Set::stereo(), false },
                               Case { "mono", Set::mono(), Set::stereo(), Set::mono(), false },
                               Case { "quad", Set::quadraphonic(), Set::stereo(), Set::quadraphonic(), false },
                               Case { "stereo in, quad out", Set::stereo(), Set::stereo(), Set::quadraphonic(), false },
                               Case { "quad in, stereo out", Set::quadraphonic(), Set::disabled(), Set::stereo(), false } })
        {
            SCOPED_TRACE (c.name);
            auto layout = instance->getBusesLayout();
            layout.inputBuses.getReference (0) = c.main;
            layout.inputBuses.getReference (1) = c.side;
            layout.outputBuses.getReference (0) = c.out;

            EXPECT_EQ (instance->setBusesLayout (layout), c.accepted);
        }
    }

    //==============================================================================
    // Host state through JUCE's VST3 hosting. The plug-in reads a restored state's parameters
    // before the restore returns (JUCE's edit controller reads every parameter right then) and
    // applies the rest on its load/save thread. The settings leave the lookahead alone: a latency
    // change would be reported to this host from the plug-in's own message thread, which JUCE's
    // host asserts on.
    namespace
    {
        struct HostSetting { int index; float normalised; };

        // Threshold, Ratio, Window, Stereo Link, Feedback, the equaliser's Enabled (kept with the
        // session), Freq and Mix.
        const HostSetting hostSettings[] = { { 1, 0.25f }, { 2, 0.8f }, { 7, 0.1f }, { 12, 0.5f }, { 14, 1.0f },
                                             { 19, 0.0f }, { 20, 0.3f }, { 22, 0.6f } };
    }

    class CompressorBundleStateTest : public CompressorBundleTest
    {
    protected:
        std::unique_ptr<juce::AudioPluginInstance> createSecondInstance()
        {
            juce::String error;
            auto second = formats.createPluginInstance (*descriptions.getFirst(), sampleRate, blockSize, error);
            EXPECT_NE (second, nullptr) << error;
            return second;
        }

        static bool prepareStereo (juce::AudioPluginInstance& plugin)
        {
            auto layout = plugin.getBusesLayout();
            layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
            layout.inputBuses.getReference (1) = juce::AudioChannelSet::disabled();
            layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

            if (! plugin.setBusesLayout (layout))
                return false;

            plugin.prepareToPlay (sampleRate, blockSize);
            return true;
        }

        /** Feeds the plug-in a quiet steady input until it answers with sound: it is silent only
            while its load/save thread applies a restored state (at most 2500 blocks). */
        static bool waitUntilApplied (juce::AudioPluginInstance& plugin)
        {
            juce::AudioBuffer<float> block (std::max (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels()), blockSize);
            juce::MidiBuffer midi;

            for (int round = 0; round < 2500; ++round)
            {
                block.clear();

                for (int ch = 0; ch < 2; ++ch)
                    juce::FloatVectorOperations::fill (block.getWritePointer (ch), 1.0e-4f, blockSize);

                midi.clear();
                plugin.processBlock (block, midi);

                if (block.getMagnitude (0, 0, blockSize) > 0.0f)
                    return true;

                juce::Thread::sleep (2);
            }

            return false;
        }

        /** The host sets the values, hands them over with a block, and saves. */
        juce::MemoryBlock setAndSave (const std::vector<HostSetting>& settings)
        {
            for (const auto& s : settings)
                instance->getParameters()[s.index]->setValueNotifyingHost (s.normalised);

            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;
            instance->processBlock (block, midi);

            juce::MemoryBlock saved;
            instance->getStateInformation (saved);
            return saved;
        }

        static bool holdsSettings (juce::AudioPluginInstance& plugin, const std::vector<HostSetting>& settings)
        {
            const auto& parameters = plugin.getParameters();

            return std::all_of (settings.begin(), settings.end(), [&] (const HostSetting& s)
            {
                return std::abs (parameters[s.index]->getValue() - s.normalised) < 1.0e-4f;
            });
        }

        static void expectSettings (juce::AudioPluginInstance& plugin, const std::vector<HostSetting>& settings)
        {
            const auto& parameters = plugin.getParameters();

            for (const auto& s : settings)
                EXPECT_NEAR (parameters[s.index]->getValue(), s.normalised, 1.0e-4f) << parameterNames[s.index];
        }
    };

    TEST_F (CompressorBundleStateTest, AHostSaveRestoresIntoASecondInstance)
    {
        ASSERT_TRUE (prepareStereo (*instance));
        const std::vector<HostSetting> settings (std::begin (hostSettings), std::end (hostSettings));
        const auto saved = setAndSave (settings);
        ASSERT_GT (componentBytes (saved).getSize(), 0u);

        auto second = createSecondInstance();
        ASSERT_NE (second, nullptr);
        ASSERT_TRUE (prepareStereo (*second));
        ASSERT_FALSE (holdsSettings (*second, settings)) << "a fresh instance starts elsewhere";

        // The host reads the values back as soon as the restore returns.
        second->setStateInformation (saved.getData(), (int) saved.getSize());
        expectSettings (*second, settings);

        // Saved again, the second instance gives the same state back.
        juce::MemoryBlock savedAgain;
        second->getStateInformation (savedAgain);
        const auto before = componentBytes (saved), after = componentBytes (savedAgain);
        const auto first = parseValueTree (before.getData(), before.getSize());
        const auto again = parseValueTree (after.getData(), after.getSize());
        ASSERT_TRUE (first.isValid());
        ASSERT_TRUE (again.isValid());

        for (const auto* property : { "compressorMode", "midCompBy", "sideCompBy", "useMidSideMode" })
            EXPECT_EQ (again[property], first[property]) << property;

        second->releaseResources();
    }

    TEST_F (CompressorBundleStateTest, AnOlderXmlStateRestoresThroughTheHost)
    {
        ASSERT_TRUE (prepareStereo (*instance));

        // The older form as a host of the past saved it, every value as text; the compressor's
        // extra state is reachable only through the state itself.
        const auto xml = juce::parseXML (R"(<?xml version="1.0" encoding="UTF-8"?>
            <Compressor name="Old Session" product_version="8.28" compressorMode="2" midCompBy="1" sideCompBy="0" useMidSideMode="1">
              <Threshold value="-36.0"/>
              <Ratio value="0.75"/>
              <Window value="1000.0"/>
              <Attack value="-5.0"/>
              <Mix value="40.0"/>
            </Compressor>)");
        ASSERT_NE (xml, nullptr);

        juce::MemoryBlock legacy;
        juce::AudioProcessor::copyXmlToBinary (*xml, legacy);
        ASSERT_EQ (std::memcmp (legacy.getData(), "VC2!", 4), 0);

        const auto blob = hostBlobOf (legacy);
        instance->setStateInformation (blob.getData(), (int) blob.getSize());

        // Threshold -36 dB of -48..0, Ratio 0.75, Window at its end, an impossible attack at its
        // start, Mix 40 %.
        const std::vector<HostSetting> expected { { 1, 0.25f }, { 2, 0.75f }, { 7, 1.0f }, { 3, 0.0f }, { 22, 0.4f } };
        expectSettings (*instance, expected);

        juce::MemoryBlock saved;
        instance->getStateInformation (saved);
        const auto component = componentBytes (saved);
        const auto state = parseValueTree (component.getData(), component.getSize());
        ASSERT_TRUE (state.isValid());
        EXPECT_EQ (state.getType().toString(), "Compressor");
        EXPECT_EQ ((int) state["compressorMode"], 2);
        EXPECT_EQ ((int) state["midCompBy"], 1);
        EXPECT_EQ ((int) state["sideCompBy"], 0);
        EXPECT_TRUE ((bool) state["useMidSideMode"]);
    }

    namespace
    {
        /** A state made by the processor itself, as a session or preset would hold it. */
        juce::MemoryBlock stateOf (const std::function<void (CompressorProcessor&)>& configure)
        {
            CompressorProcessor source;
            configure (source);

            juce::MemoryBlock state;
            source.getStateInformation (state);
            return state;
        }

        void hostSets (CompressorProcessor& p, int index, float rangeValue)
        {
            auto* param = p.getParam (index);
            param->setValueNotifyingHost (param->getNormalisableRange().convertTo0to1 (rangeValue));
        }

        /** The component's part of a JUCE host's state blob, as a tree. */
        juce::ValueTree savedTree (juce::AudioPluginInstance& plugin)
        {
            juce::MemoryBlock saved;
            plugin.getStateInformation (saved);
            const auto component = componentBytes (saved);
            return parseValueTree (component.getData(), component.getSize());
        }
    }

    // A session saved with an output shaping stage switched off at 60 % reopens with it off, and
    // one saved with it on reopens with it on: reading a state used to switch all three on.
    TEST_F (CompressorBundleStateTest, ShapingStagesReopenSwitchedAsTheyWereSaved)
    {
        ASSERT_TRUE (prepareStereo (*instance));

        // A tone the compressor leaves alone (ratio 0), which each stage at 60 % makes louder.
        const auto tone = twoSines (-6.0f, -6.0f, 0.1);

        for (const auto index : { (int) CompressorProcessor::softClipIndex, (int) CompressorProcessor::saturationIndex,
                                  (int) CompressorProcessor::tanhSaturationIndex })
        {
            for (const auto enabled : { false, true })
            {
                SCOPED_TRACE (parameterNames[index] + (enabled ? " on" : " off"));

                const auto state = stateOf ([&] (CompressorProcessor& p)
                {
                    hostSets (p, CompressorProcessor::ratioIndex, 0.0f);
                    hostSets (p, index, 60.0f);
                    p.getParam (index)->setEnabled (enabled);
                });

                auto plugin = createSecondInstance();
                ASSERT_NE (plugin, nullptr);
                ASSERT_TRUE (prepareStereo (*plugin));

                const auto blob = hostBlobOf (state);
                plugin->setStateInformation (blob.getData(), (int) blob.getSize());
                const std::vector<HostSetting> restored { { CompressorProcessor::ratioIndex, 0.0f }, { index, 0.6f } };
                ASSERT_TRUE (holdsSettings (*plugin, restored)) << "read back as the restore returns";
                ASSERT_TRUE (waitUntilApplied (*plugin));

                // What the host saves again, and what it hears.
                const auto saved = savedTree (*plugin);
                const auto child = saved.getChildWithName (parameterNames[index].removeCharacters (" "));
                ASSERT_TRUE (child.isValid());
                EXPECT_EQ ((bool) child["enabled"], enabled);

                instance.swap (plugin);
                const auto output = render (tone, {});
                instance.swap (plugin);
                plugin->releaseResources();

                const auto raisedDb = peakDb (output, 0, 0, output.getNumSamples()) - peakDb (tone, 0, 0, tone.getNumSamples());

                if (enabled)
                    EXPECT_GT (raisedDb, 0.5f);
                else
                    EXPECT_NEAR (raisedDb, 0.0f, 0.01f);
            }
        }
    }

    // An insert at rest gives its input back: with Mix at 0 %, bypassed by the host, and at its
    // default settings on a signal below the threshold, from the first block after it is
    // prepared or reset by the host. (The plug-in's own switch is no host's to set: the host
    // bypasses it instead.)
    TEST_F (CompressorBundleStateTest, GivesItsInputBackAtRest)
    {
        const auto input = twoSines (-20.0f, -12.0f, 0.2);
        const auto below = twoSines (-40.0f, -36.0f, 0.2);

        enum class Rest { defaults, mixAtZero, hostBypass, afterHostReset };

        for (const auto rest : { Rest::defaults, Rest::mixAtZero, Rest::hostBypass, Rest::afterHostReset })
        {
            SCOPED_TRACE ((int) rest);
            auto plugin = createSecondInstance();
            ASSERT_NE (plugin, nullptr);
            ASSERT_TRUE (prepareStereo (*plugin));
            instance.swap (plugin);

            if (rest == Rest::mixAtZero)
            {
                instance->getParameters()[CompressorProcessor::mixIndex]->setValueNotifyingHost (0.0f);
                render (input, {});
                instance->releaseResources();
                instance->prepareToPlay (sampleRate, blockSize);
            }

            if (rest == Rest::afterHostReset)
            {
                render (input, {});
                instance->reset();
            }

            const auto& signal = rest == Rest::defaults || rest == Rest::afterHostReset ? below : input;
            juce::AudioBuffer<float> output;

            if (rest == Rest::hostBypass)
            {
                output.makeCopyOf (signal);
                juce::MidiBuffer midi;

                for (int start = 0; start < output.getNumSamples(); start += blockSize)
                {
                    juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), 2, start, std::min (blockSize, output.getNumSamples() - start));
                    instance->processBlockBypassed (block, midi);
                }
            }
            else
            {
                output = render (signal, {});
            }

            instance.swap (plugin);

            for (int ch = 0; ch < 2; ++ch)
            {
                EXPECT_NEAR (rmsDb (output, ch, 0, blockSize), rmsDb (signal, ch, 0, blockSize), 0.01f) << "first block, channel " << ch;
                EXPECT_NEAR (rmsDb (output, ch, 0, signal.getNumSamples()), rmsDb (signal, ch, 0, signal.getNumSamples()), 0.01f) << "channel " << ch;
            }

            plugin->releaseResources();
        }
    }

    // A state whose mode is none of the four is read as the nearest one, not as a compressor
    // that does nothing.
    TEST_F (CompressorBundleStateTest, AModeOutsideTheFourIsReadAsTheNearest)
    {
        ASSERT_TRUE (prepareStereo (*instance));

        for (const auto [stored, expected] : { std::pair { 9, 3 }, std::pair { -4, 0 } })
        {
            SCOPED_TRACE (stored);
            const auto bytesMade = stateOf ([] (CompressorProcessor& p) { hostSets (p, CompressorProcessor::ratioIndex, 0.9f); });
            auto state = parseValueTree (bytesMade.getData(), bytesMade.getSize());
            ASSERT_TRUE (state.isValid());
            state.setProperty ("compressorMode", stored, nullptr);

            juce::MemoryOutputStream bytes;
            state.writeToStream (bytes);
            const auto blob = hostBlobOf (bytes.getMemoryBlock());
            instance->setStateInformation (blob.getData(), (int) blob.getSize());
            ASSERT_TRUE (holdsSettings (*instance, { { CompressorProcessor::ratioIndex, 0.9f } })) << "read back as the restore returns";

            // Until the load/save thread has applied the state (its pass may not even have
            // started yet), a save reports the restored tree.
            int savedMode = -1;

            for (int i = 0; i < 1000 && (savedMode = (int) savedTree (*instance)["compressorMode"]) != expected; ++i)
                juce::Thread::sleep (5);

            EXPECT_EQ (savedMode, expected);
            ASSERT_TRUE (waitUntilApplied (*instance));

            // And it works on the sound: a loud tone is taken down (mode 0) or raised (mode 3).
            const auto tone = twoSines (-3.0f, -3.0f, 0.3);
            const auto output = render (tone, {});
            const auto changeDb = rmsDb (output, 0, 9600, 4800) - rmsDb (tone, 0, 9600, 4800);
            EXPECT_GT (std::abs (changeDb), 3.0f);
            EXPECT_EQ (changeDb > 0.0f, expected == 3);
        }
    }

    // A parameter's automator comes with a host state, moves its parameter in the host's blocks
    // while the host sees the base value, and goes back into the next host save whole.
    TEST_F (CompressorBundleStateTest, AnAutomatorInAHostStateMovesItsParameterAndIsSavedAgain)
    {
        ASSERT_TRUE (prepareStereo (*instance));

        const auto component = stateOf ([] (CompressorProcessor& p)
        {
            auto* a = p.getParam (CompressorProcessor::preGainIndex)->getOrCreateAutomator();
            a->setRunning (true);
            a->setBaseValue (0.5f);
            a->rangeValue->setValue (100.0f);
            a->freqValue->setQIndex (0);
            a->freqValue->setValue (4.0f);
            a->skewValue->setValue (20.0f);
        });

        const auto blob = hostBlobOf (component);
        instance->setStateInformation (blob.getData(), (int) blob.getSize());
        auto* preGain = instance->getParameters()[CompressorProcessor::preGainIndex];
        EXPECT_FLOAT_EQ (preGain->getValue(), 0.5f) << "the host sees the base value";
        ASSERT_TRUE (waitUntilApplied (*instance));

        // A quiet tone, below the threshold at any PreGain: the output level is the PreGain's.
        const auto tone = twoSines (-45.0f, -45.0f, 1.6);
        const auto output = render (tone, {});

        std::vector<float> levels;
        constexpr int window = 480;

        for (int start = 4800; start + window <= output.getNumSamples(); start += window)
            levels.push_back (rmsDb (output, 0, start, window) - rmsDb (tone, 0, start, window));

        const auto [low, high] = std::minmax_element (levels.begin(), levels.end());
        EXPECT_NEAR (*high - *low, 20.0f, 1.0f) << "PreGain swings over its whole 0..20 dB";

        const auto middle = 0.5f * (*high + *low);
        std::vector<double> rises;

        for (size_t k = 1; k < levels.size(); ++k)
            if (levels[k - 1] < middle && levels[k] >= middle)
                rises.push_back ((double) k + (middle - levels[k - 1]) / (levels[k] - levels[k - 1]));

        ASSERT_GE (rises.size(), 3u);
        const auto hz = (double) (rises.size() - 1) / ((rises.back() - rises.front()) * window / sampleRate);
        EXPECT_NEAR (hz, 4.0, 0.1);
        EXPECT_FLOAT_EQ (preGain->getValue(), 0.5f) << "still the base value";

        const auto saved = savedTree (*instance);
        const auto node = saved.getChildWithName ("PreGain");
        const auto automator = node.getChildWithName ("Automator");
        ASSERT_TRUE (automator.isValid()) << saved.toXmlString();
        EXPECT_DOUBLE_EQ ((double) node["value"], 0.5);
        EXPECT_TRUE ((bool) automator["enabled"]);
        EXPECT_DOUBLE_EQ ((double) automator["automatorDepth"], 100.0);
        EXPECT_DOUBLE_EQ ((double) automator["automatorRate"], 4.0);
        EXPECT_EQ (automator["automatorRateUnits"].toString(), "Hz");
        EXPECT_DOUBLE_EQ ((double) automator["automatorSkew"], 20.0);
        EXPECT_NEAR ((double) automator["skew"], 0.2, 1.0e-6);

        instance->releaseResources();
    }

    //==============================================================================
    // A host's threads at once: the audio thread automates while the message thread restores and
    // saves. The lookahead is left alone (see above): its latency report would reach this host
    // from the plug-in's own message thread.
    namespace
    {
        bool isLookahead (int index)        { return index == CompressorProcessor::lookaheadIndex; }

        /** One legal value per parameter, from a seed: 0 or 1 for a switch, else a quarter step
            (whole numbers for "Mid Side Mode", exact for every range), and a different one for
            each of two seeds that differ by one. */
        std::vector<float> legalValues (const juce::AudioPluginInstance& plugin, int seed)
        {
            std::vector<float> values;

            for (int i = 0; i < parameterNames.size(); ++i)
            {
                const auto* parameter = plugin.getParameters()[i];
                const auto isSwitch = parameter->isBoolean() || parameter->getNumSteps() == 2;
                values.push_back (isSwitch ? (float) ((seed + i) % 2) : (float) ((seed + i) % 5) / 4.0f);
            }

            return values;
        }

        void setFromTheHost (juce::AudioPluginInstance& plugin, const std::vector<float>& values)
        {
            for (int i = 0; i < (int) values.size(); ++i)
                if (! isLookahead (i))
                    plugin.getParameters()[i]->setValueNotifyingHost (values[(size_t) i]);
        }

        /** Every parameter's "value" and the extra state's properties of a component state. */
        juce::NamedValueSet savedValuesOf (const juce::MemoryBlock& componentBytes)
        {
            const auto tree = parseValueTree (componentBytes.getData(), componentBytes.getSize());
            juce::NamedValueSet values;

            for (const auto& child : tree)
                if (child.hasProperty ("value"))
                    values.set (child.getType(), child["value"]);

            for (const auto* property : { "compressorMode", "midCompBy", "sideCompBy", "useMidSideMode" })
                values.set (property, tree[property]);

            return values;
        }

        /** What differs between two sets of saved values: "name: a / b", one per difference. */
        juce::String differencesOf (const juce::NamedValueSet& a, const juce::NamedValueSet& b)
        {
            juce::StringArray lines;

            for (const auto& [set, other] : { std::pair { &a, &b }, std::pair { &b, &a } })
                for (const auto& v : *set)
                    if (! other->contains (v.name) || (*other)[v.name] != v.value)
                        lines.addIfNotAlreadyThere (v.name.toString() + ": " + a[v.name].toString() + " / " + b[v.name].toString());

            return lines.joinIntoString ("\n");
        }
    }

    namespace
    {
        juce::MemoryBlock xmlFormBlob (const juce::String& text, juce::uint32 length = 0)
        {
            juce::MemoryOutputStream out;
            out.write ("VC2!", 4);
            out.writeInt ((int) (length != 0 ? length : (juce::uint32) text.getNumBytesAsUTF8()));
            out << text;
            return out.getMemoryBlock();
        }

        juce::MemoryBlock binaryBlob (const juce::ValueTree& tree)
        {
            juce::MemoryOutputStream out;
            tree.writeToStream (out);
            return out.getMemoryBlock();
        }

        /** s n times (juce::String finds its own end on every append). */
        juce::String repeated (const juce::String& s, int n)
        {
            juce::MemoryOutputStream out;

            for (int i = 0; i < n; ++i)
                out << s;

            return out.toString();
        }
    }

    // Whatever a session hands back, the plug-in keeps playing what it played, and the next host
    // save still holds the user's sound: a state that does not read, or is not this compressor's,
    // is refused whole. Each blob comes right after a good state; what the host then saves,
    // restored into a fresh instance, gives every parameter of the good state.
    TEST_F (CompressorBundleStateTest, ARefusedOrForeignStateNeverBecomesTheSavedState)
    {
        ASSERT_TRUE (prepareStereo (*instance));
        const auto good = setAndSave ({ std::begin (hostSettings), std::end (hostSettings) });
        const auto goodComponent = componentBytes (good);
        ASSERT_GT (goodComponent.getSize(), 0u);

        const auto numProductParameters = parameterNames.size();
        std::vector<float> goodValues;

        for (int i = 0; i < numProductParameters; ++i)
            goodValues.push_back (instance->getParameters()[i]->getValue());

        const auto threshold = juce::String ("<Threshold value=\"-40.0\"/>");
        juce::ValueTree foreign ("Other"), noParameters ("Compressor"), onlyEnable ("Compressor");
        foreign.appendChild (juce::ValueTree ("Threshold").setProperty ("value", -40.0, nullptr), nullptr);
        noParameters.setProperty ("name", "Empty", nullptr);
        onlyEnable.appendChild (juce::ValueTree ("intPlugEnabled").setProperty ("value", 0.0, nullptr), nullptr);

        juce::MemoryBlock noise (4000);
        juce::Random random (17);

        for (size_t i = 0; i < noise.getSize(); ++i)
            noise[i] = (char) random.nextInt (256);

        const std::pair<const char*, juce::MemoryBlock> blobs[] =
        {
            { "XML that does not parse",                    xmlFormBlob ("<Compressor" + threshold) },
            { "tags hidden in a comment, 1000 levels deep", xmlFormBlob ("<Compressor><!--" + repeated ("</a>", 1000) + "-->"
                                                                         + repeated ("<a>", 1000) + repeated ("</a>", 1000) + threshold + "</Compressor>") },
            { "a recursive entity",                         xmlFormBlob ("<!DOCTYPE Compressor [<!ENTITY r \"x&r;\">]><Compressor name=\"&r;\">" + threshold + "</Compressor>") },
            { "a reference beyond Unicode",                 xmlFormBlob ("<Compressor name=\"&#x110000;\">" + threshold + "</Compressor>") },
            { "an attribute name JUCE asserts on",          xmlFormBlob ("<Compressor 9lives=\"1\">" + threshold + "</Compressor>") },
            { "XML header with the top bit set",            xmlFormBlob ("<Compressor>" + threshold + "</Compressor>", 0x80000010u) },
            { "XML header of length 0",                     juce::MemoryBlock ("VC2!\0\0\0\0<Compressor/>", 21) },
            { "XML of another plug-in",                     xmlFormBlob ("<Other>" + threshold + "</Other>") },
            { "another plug-in's binary state",             binaryBlob (foreign) },
            { "a state without parameters",                 binaryBlob (noParameters) },
            { "a state with only the enable switch",        binaryBlob (onlyEnable) },
            { "half a state",                               juce::MemoryBlock (goodComponent.getData(), goodComponent.getSize() / 2) },
            { "noise",                                      noise },
        };

        for (const auto& [name, blob] : blobs)
        {
            SCOPED_TRACE (name);

            instance->setStateInformation (good.getData(), (int) good.getSize());
            instance->setStateInformation (hostBlobOf (blob).getData(), (int) hostBlobOf (blob).getSize());

            for (int i = 0; i < numProductParameters; ++i)
                EXPECT_NEAR (instance->getParameters()[i]->getValue(), goodValues[(size_t) i], 1.0e-4f) << parameterNames[i] << ", playing";

            EXPECT_TRUE (waitUntilApplied (*instance)) << "it still plays";

            juce::MemoryBlock saved;
            instance->getStateInformation (saved);

            auto fresh = createSecondInstance();
            ASSERT_NE (fresh, nullptr);
            ASSERT_TRUE (prepareStereo (*fresh));
            fresh->setStateInformation (saved.getData(), (int) saved.getSize());

            for (int i = 0; i < numProductParameters; ++i)
                EXPECT_NEAR (fresh->getParameters()[i]->getValue(), goodValues[(size_t) i], 1.0e-4f) << parameterNames[i] << ", reopened";

            fresh->releaseResources();
        }
    }

    //==============================================================================
    // JUCE's VST3 wrapper ends every state it saves with a trailer of its own: 8 zero bytes, a
    // private section (a value tree holding its Bypass), the section's size in 64 bits and
    // "JUCEPrivateData"; a restore reads the section back and hands the plug-in what precedes.
    namespace
    {
        constexpr auto juceTrailerMarker = "JUCEPrivateData";
        constexpr size_t juceTrailerMarkerLength = 15;

        struct JuceTrailer
        {
            bool found = false;
            size_t ownBytes = 0;   // the plug-in's own part, in front of the trailer
            juce::ValueTree privateSection;
        };

        /** The trailer as the wrapper writes it, or found == false when the bytes end otherwise. */
        JuceTrailer readJuceTrailer (const juce::MemoryBlock& component)
        {
            const auto* bytes = static_cast<const char*> (component.getData());
            const auto total = component.getSize();
            constexpr auto fixedBytes = juceTrailerMarkerLength + 2 * sizeof (juce::uint64);

            if (total < fixedBytes || std::memcmp (bytes + total - juceTrailerMarkerLength, juceTrailerMarker, juceTrailerMarkerLength) != 0)
                return {};

            juce::uint64 sectionSize = 0, zero = 0;
            std::memcpy (&sectionSize, bytes + total - juceTrailerMarkerLength - sizeof (juce::uint64), sizeof (sectionSize));
            sectionSize = juce::ByteOrder::swapIfBigEndian (sectionSize);

            if (sectionSize > total - fixedBytes)
                return {};

            const auto ownBytes = (size_t) (total - fixedBytes - sectionSize);
            std::memcpy (&zero, bytes + ownBytes, sizeof (zero));

            if (zero != 0)
                return {};

            return { true, ownBytes, parseValueTree (bytes + ownBytes + sizeof (zero), (size_t) sectionSize) };
        }

        juce::MemoryBlock withTrailerSize (juce::MemoryBlock component, juce::uint64 claimed)
        {
            const auto littleEndian = juce::ByteOrder::swapIfBigEndian (claimed);
            component.copyFrom (&littleEndian, component.getSize() - juceTrailerMarkerLength - sizeof (littleEndian),
                                sizeof (littleEndian));
            return component;
        }

        juce::MemoryBlock withoutLastBytes (const juce::MemoryBlock& component, size_t count)
        {
            return { component.getData(), component.getSize() - count };
        }
    }

    // A trailer whose size claims more than the state holds (a crafted session or preset), or a
    // state cut inside its trailer, holds no private section: the wrapper reads nothing outside
    // the state (AddressSanitizer watches: JUCE 7.0.5 read the section from in front of the
    // state), it leaves the bypass alone, the plug-in restores what its own part holds or
    // refuses it whole, and the next save is well-formed and reopens as the plug-in plays.
    TEST_F (CompressorBundleStateTest, AJuceTrailerThatClaimsMoreThanTheStateHoldsIsNoPrivateSection)
    {
        ASSERT_TRUE (prepareStereo (*instance));
        auto* bypass = instance->getBypassParameter();
        ASSERT_NE (bypass, nullptr);
        const auto numProductParameters = parameterNames.size();

        const auto productValues = [numProductParameters] (juce::AudioPluginInstance& plugin)
        {
            std::vector<float> values;

            for (int i = 0; i < numProductParameters; ++i)
                values.push_back (plugin.getParameters()[i]->getValue());

            return values;
        };

        const auto holds = [numProductParameters] (const std::vector<float>& values, const std::vector<float>& expected)
        {
            for (int i = 0; i < numProductParameters; ++i)
                if (std::abs (values[(size_t) i] - expected[(size_t) i]) > 1.0e-4f)
                    return false;

            return true;
        };

        // The state a session brings, not bypassed, and the one the plug-in plays before, bypassed.
        const auto broughtBlob = setAndSave ({ std::begin (hostSettings), std::end (hostSettings) });
        const auto brought = componentBytes (broughtBlob);
        const auto broughtValues = productValues (*instance);
        ASSERT_TRUE (readJuceTrailer (brought).found);
        ASSERT_LT (bypass->getValue(), 0.5f);

        juce::MemoryBlock playingBlob;
        std::vector<float> playingValues;

        {
            auto other = createSecondInstance();
            ASSERT_NE (other, nullptr);
            ASSERT_TRUE (prepareStereo (*other));
            other->getBypassParameter()->setValueNotifyingHost (1.0f);
            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;
            other->processBlock (block, midi);
            other->getStateInformation (playingBlob);
            playingValues = productValues (*other);
            other->releaseResources();
        }

        ASSERT_FALSE (holds (playingValues, broughtValues)) << "the two states differ";

        const auto size = (juce::uint64) brought.getSize();

        struct Case
        {
            const char* name;
            juce::MemoryBlock component;
            bool privateSectionRead;
        };

        const Case cases[] =
        {
            { "the trailer as saved",                      brought,                                            true },
            { "a size of 2^63",                            withTrailerSize (brought, juce::uint64 (1) << 63), false },
            { "a size of 2^32",                            withTrailerSize (brought, juce::uint64 (1) << 32), false },
            { "a size one more than the state's",          withTrailerSize (brought, size + 1),                false },
            { "cut inside the marker",                     withoutLastBytes (brought, 7),                      false },
            { "cut inside the size",                       withoutLastBytes (brought, juceTrailerMarkerLength + 3), false },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);

            instance->setStateInformation (playingBlob.getData(), (int) playingBlob.getSize());
            ASSERT_TRUE (holds (productValues (*instance), playingValues));
            ASSERT_GE (bypass->getValue(), 0.5f);

            const auto blob = hostBlobOf (c.component);
            instance->setStateInformation (blob.getData(), (int) blob.getSize());

            const auto values = productValues (*instance);
            EXPECT_TRUE (holds (values, broughtValues) || holds (values, playingValues)) << "restored whole or refused whole";
            EXPECT_EQ (bypass->getValue() >= 0.5f, ! c.privateSectionRead) << "the bypass comes only from a private section";

            juce::MemoryBlock saved;
            instance->getStateInformation (saved);
            const auto component = componentBytes (saved);
            const auto trailer = readJuceTrailer (component);
            ASSERT_TRUE (trailer.found) << "the next save ends in a whole trailer";
            EXPECT_EQ (parseValueTree (component.getData(), trailer.ownBytes).getType().toString(), "Compressor");
            EXPECT_EQ (trailer.privateSection.getType().toString(), juceTrailerMarker);
            EXPECT_EQ ((bool) trailer.privateSection["Bypass"], bypass->getValue() >= 0.5f);

            auto fresh = createSecondInstance();
            ASSERT_NE (fresh, nullptr);
            ASSERT_TRUE (prepareStereo (*fresh));
            fresh->setStateInformation (saved.getData(), (int) saved.getSize());
            EXPECT_TRUE (holds (productValues (*fresh), values)) << "it reopens as it plays";
            EXPECT_EQ (fresh->getBypassParameter()->getValue() >= 0.5f, bypass->getValue() >= 0.5f);
            fresh->releaseResources();
        }
    }

    TEST_F (CompressorBundleStateTest, EveryParameterReadsBackARestoredStateAtOnce)
    {
        ASSERT_TRUE (prepareStereo (*instance));
        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;

        // Two states whose every parameter differs.
        std::vector<float> values[2];
        juce::MemoryBlock saved[2];

        for (int k = 0; k < 2; ++k)
        {
            values[k] = legalValues (*instance, k);
            setFromTheHost (*instance, values[k]);
            instance->processBlock (block, midi);   // the host hands the changes over with a block
            instance->getStateInformation (saved[k]);
        }

        // A restore hands work to the plug-in's own threads (its message thread reports and
        // starts the load/save thread's pass, which applies the rest of the state); the next
        // restore and save come while they are at it. Between rounds the host plays from none
        // to several blocks of varying length, so over the rounds the restore meets those
        // threads at every point of that work, on a fast build as on a slow one.
        for (int round = 0; round < 400; ++round)
        {
            SCOPED_TRACE ("restore " + std::to_string (round));
            const auto k = (size_t) (round % 2);
            instance->setStateInformation (saved[k].getData(), (int) saved[k].getSize());

            for (int i = 0; i < parameterNames.size(); ++i)
            {
                if (! isLookahead (i))
                    EXPECT_NEAR (instance->getParameters()[i]->getValue(), values[k][(size_t) i], 1.0e-4f) << parameterNames[i];
            }

            // Saved again at once, the plug-in gives the same values back.
            juce::MemoryBlock again;
            instance->getStateInformation (again);
            EXPECT_EQ (differencesOf (savedValuesOf (componentBytes (again)), savedValuesOf (componentBytes (saved[k]))), "")
                << "saved again / restored";

            if (::testing::Test::HasFailure())
                break;

            for (int played = 0; played < round % 5; ++played)
            {
                juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, 1 + (round * 37 + played * 101) % blockSize);
                view.clear();
                instance->processBlock (view, midi);
            }
        }

        instance->releaseResources();
    }

    // A preset file the product saved is what the host sees once the plug-in has loaded it: a
    // fresh instance loads its "Default" preset by itself, and every parameter comes with it.
    TEST_F (CompressorBundleStateTest, EveryParameterOfASavedPresetReachesTheHost)
    {
        const auto values = legalValues (*instance, 1);

        {
            // This process writes where the plug-in reads: the same roots as its environment.
            AppFolders::setRootsForTesting (home.getChildFile ("share"), home.getChildFile ("config"));

            struct SavingCompressor : public CompressorProcessor
            {
                using InternalPlugin::meta;
            } source;

            for (int i = 0; i < parameterNames.size(); ++i)
                if (! isLookahead (i))
                    source.getParameters()[i]->setValueNotifyingHost (values[(size_t) i]);

            {
                const juce::ScopedLock sl (source.stateLock);
                source.meta.setProperty ("name", "Default", nullptr);
            }

            ASSERT_TRUE (source.savePresetFile());
        }

        ASSERT_TRUE (AppFolders::get().presetsFolder.getChildFile ("Compressor/User/Default.fx").existsAsFile());
        AppFolders::setRootsForTesting ({}, {});

        std::vector<HostSetting> expected;

        for (int i = 0; i < parameterNames.size(); ++i)
            if (! isLookahead (i))
                expected.push_back ({ i, values[(size_t) i] });

        ASSERT_TRUE (prepareStereo (*instance));
        ASSERT_FALSE (holdsSettings (*instance, expected)) << "a fresh instance starts elsewhere";

        // The first block asks the plug-in's message thread for the preset.

        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;

        for (int round = 0; round < 2500 && ! holdsSettings (*instance, expected); ++round)
        {
            block.clear();
            midi.clear();
            instance->processBlock (block, midi);
            juce::Thread::sleep (2);
        }

        expectSettings (*instance, expected);

        // Saved by the host now, the state is that preset's.
        juce::MemoryBlock saved;
        instance->getStateInformation (saved);
        const auto component = componentBytes (saved);
        EXPECT_EQ (parseValueTree (component.getData(), component.getSize())["name"].toString(), "Default");

        instance->releaseResources();
    }

    // Program changes a host sends in its blocks step through the preset list on the plug-in's
    // message thread, one preset per message within ten programs of the last one; the first
    // only sets the reference. Nothing here opens the editor, which used to be the only thing
    // that read the list.
    class CompressorBundleProgramChangeTest : public CompressorBundleStateTest {};

    TEST_F (CompressorBundleProgramChangeTest, ProgramChangesInABlockStepThePresetList)
    {
        struct Preset { const char* name; float thresholdDb; };
        const Preset presets[] = { { "Default", -10.0f }, { "P1", -20.0f }, { "P2", -30.0f }, { "P3", -40.0f } };
        std::map<juce::String, float> thresholdOf;

        {
            AppFolders::setRootsForTesting (home.getChildFile ("share"), home.getChildFile ("config"));

            struct SavingCompressor : public CompressorProcessor
            {
                using InternalPlugin::meta;
            } source;

            auto* threshold = source.getParam (CompressorProcessor::thresholdIndex);

            for (const auto& p : presets)
            {
                thresholdOf[p.name] = threshold->getNormalisableRange().convertTo0to1 (p.thresholdDb);
                threshold->setValueNotifyingHost (thresholdOf[p.name]);

                {
                    const juce::ScopedLock sl (source.stateLock);
                    source.meta.setProperty ("name", p.name, nullptr);
                }

                ASSERT_TRUE (source.savePresetFile()) << p.name;
            }
        }

        AppFolders::setRootsForTesting ({}, {});
        ASSERT_TRUE (prepareStereo (*instance));

        auto* hostThreshold = instance->getParameters()[CompressorProcessor::thresholdIndex];

        auto presetName = [this]
        {
            juce::MemoryBlock saved;
            instance->getStateInformation (saved);
            const auto component = componentBytes (saved);
            return parseValueTree (component.getData(), component.getSize())["name"].toString();
        };

        // One block with the programs, then empty blocks until the host sees the preset's
        // threshold (at most 2500 blocks).
        auto play = [&] (std::initializer_list<int> programs, const juce::String& expected)
        {
            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;
            int position = 0;

            for (auto program : programs)
                midi.addEvent (juce::MidiMessage::programChange (1, program), position++);

            for (int round = 0; round < 2500; ++round)
            {
                block.clear();
                instance->processBlock (block, midi);
                midi.clear();

                if (std::abs (hostThreshold->getValue() - thresholdOf[expected]) < 1.0e-4f && presetName() == expected)
                    return true;

                juce::Thread::sleep (2);
            }

            ADD_FAILURE() << "still at " << presetName() << " after programs ending with " << *(programs.end() - 1);
            return false;
        };

        // The first block asks for "Default"; the first program change only sets the reference.
        ASSERT_TRUE (play ({ 10 }, "Default"));

        // Two programs in one block: two steps, whatever the size of the jump.
        ASSERT_TRUE (play ({ 11, 15 }, "P2"));

        // One back.
        ASSERT_TRUE (play ({ 14 }, "P1"));

        // Fifteen away: no step, but the new reference; the same program again: no step; one
        // below it: one step back.
        ASSERT_TRUE (play ({ 29, 29 }, "P1"));
        ASSERT_TRUE (play ({ 28 }, "Default"));

        instance->releaseResources();
    }

    // A VST3 host sends notes as events but controllers (and the pitch wheel and channel
    // pressure) only as changes of the parameters the plug-in names for them (IMidiMapping): the
    // wrapper's "MIDI CC" parameters turn those back into MIDI, and that is the only way a
    // mapping learnt for a controller can move its parameter in such a host.
    TEST_F (CompressorBundleStateTest, LearntControllersMoveTheirParametersThroughTheHost)
    {
        struct Case
        {
            int parameterIndex;
            juce::MidiMessage learnt, played;
            float expected;
        };

        const Case cases[] = {
            { CompressorProcessor::thresholdIndex, juce::MidiMessage::controllerEvent (1, 7, 0),
              juce::MidiMessage::controllerEvent (1, 7, 100), 100.0f / 127.0f },
            { CompressorProcessor::ratioIndex, juce::MidiMessage::controllerEvent (16, 74, 0),
              juce::MidiMessage::controllerEvent (16, 74, 20), 20.0f / 127.0f },
        };

        // The maps live in the per-plug-in settings file, which an instance reads as it starts.
        // It goes again afterwards: with a settings file in place, an instance no longer starts
        // as on its first run, which the other tests of this suite expect.
        AppFolders::setRootsForTesting (home.getChildFile ("share"), home.getChildFile ("config"));
        const auto settingsFolder = AppFolders::get().midiMapsFolder;
        AppFolders::setRootsForTesting ({}, {});
        const auto removeSettings = juce::ScopeGuard { [&] { settingsFolder.deleteRecursively(); } };

        {
            AppFolders::setRootsForTesting (home.getChildFile ("share"), home.getChildFile ("config"));
            const auto restoreRoots = juce::ScopeGuard { [] { AppFolders::setRootsForTesting ({}, {}); } };
            CompressorProcessor source;
            source.setTopLevelAndMarkLoaded();
            ASSERT_TRUE (pumpUntil ([&] { return source.areSettingsLoaded() && ! source.isBusy(); }));

            for (const auto& c : cases)
                source.getParam (c.parameterIndex)->addMapping (MidiMapEntry (c.learnt));

            ASSERT_TRUE (source.saveSettingsNow());
        }

        auto learnt = createSecondInstance();
        ASSERT_NE (learnt, nullptr);
        ASSERT_TRUE (prepareStereo (*learnt));

        for (const auto& c : cases)
        {
            auto* hostParameter = learnt->getParameters()[c.parameterIndex];
            const auto before = hostParameter->getValue();
            ASSERT_GT (std::abs (before - c.expected), 0.01f) << parameterNames[c.parameterIndex];

            // The file is read on the load/save thread: play the message until it is heard.
            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;
            bool moved = false;

            for (int round = 0; round < 2500 && ! moved; ++round)
            {
                block.clear();
                midi.clear();
                midi.addEvent (c.played, 17);
                learnt->processBlock (block, midi);
                moved = std::abs (hostParameter->getValue() - c.expected) < 1.0e-4f;

                if (! moved)
                    juce::Thread::sleep (2);
            }

            EXPECT_TRUE (moved) << parameterNames[c.parameterIndex] << " stayed at " << hostParameter->getValue()
                                << " (was " << before << ", expected " << c.expected << ")";
        }

        learnt->releaseResources();
    }

    // Run under AddressSanitizer and ThreadSanitizer: the faults it looks for are a tree freed
    // under the audio thread, and values that a restore leaves stale.
    TEST_F (CompressorBundleStateTest, AutomationOnTheAudioThreadWhileTheHostRestoresAndSaves)
    {
        ASSERT_TRUE (prepareStereo (*instance));

        const auto savedValues = legalValues (*instance, 0);
        setFromTheHost (*instance, savedValues);

        juce::AudioBuffer<float> block (2, blockSize);
        juce::MidiBuffer midi;
        instance->processBlock (block, midi);

        juce::MemoryBlock saved;
        instance->getStateInformation (saved);

        std::atomic<bool> stop { false };
        std::atomic<int> blocks { 0 }, nonFinite { 0 };

        std::thread audio ([&]
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer events;

            for (int round = 0; ! stop.load(); ++round)
            {
                setFromTheHost (*instance, legalValues (*instance, round));

                const auto length = round % 2 == 0 ? 64 : blockSize;
                juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), 2, length);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < length; ++i)
                        view.setSample (ch, i, 0.5f * std::sin (0.01f * (float) (round * length + i)));

                events.clear();
                instance->processBlock (view, events);

                if (! allFinite (view))
                    ++nonFinite;

                ++blocks;
            }
        });

        for (int round = 0; round < 150; ++round)
        {
            instance->setStateInformation (saved.getData(), (int) saved.getSize());

            juce::MemoryBlock savedNow;
            instance->getStateInformation (savedNow);
            EXPECT_GT (componentBytes (savedNow).getSize(), 0u);

            pumpFor (5);
        }

        stop = true;
        audio.join();

        EXPECT_GT (blocks.load(), 0);
        EXPECT_EQ (nonFinite.load(), 0);

        // With the audio thread quiet, a restore reads back whole.
        instance->setStateInformation (saved.getData(), (int) saved.getSize());

        for (int i = 0; i < parameterNames.size(); ++i)
        {
            if (! isLookahead (i))
                EXPECT_NEAR (instance->getParameters()[i]->getValue(), savedValues[(size_t) i], 1.0e-4f) << parameterNames[i];
        }

        instance->releaseResources();
    }

    TEST_F (CompressorBundleStateTest, AutomationAllocatesNothingOfThePlugInsOwnOnTheAudioThread)
    {
        if (! ScopedAllocationCounter::isAvailable())
            GTEST_SKIP() << "allocations are counted in sanitizer builds only";

        ASSERT_TRUE (prepareStereo (*instance));

        // JUCE's VST3 wrapper copies each bus's channel list on every block, automated or not:
        // the blocks without automation measure that, and the plug-in adds nothing to it.
        constexpr int blocksPerRun = 200;
        int plain = -1, automated = -1;

        countAllocationsWhileMessagesFlow ([&]
        {
            juce::AudioBuffer<float> block (2, blockSize);
            juce::MidiBuffer midi;

            auto run = [&] (bool automate)
            {
                int count = 0;

                for (int round = 0; round < blocksPerRun; ++round)
                {
                    if (automate)
                        setFromTheHost (*instance, legalValues (*instance, round));

                    block.clear();
                    midi.clear();

                    const ScopedAllocationCounter counter;
                    instance->processBlock (block, midi);
                    count += counter.getCount();
                }

                return count;
            };

            run (true);   // the first blocks settle what JUCE sizes once
            run (false);
            plain = run (false);
            automated = run (true);
        });

        EXPECT_EQ (automated, plain);
        instance->releaseResources();
    }

    //==============================================================================
    // Through the offline host: a VST3 host reads the latency when it activates the plug-in,
    // after the parameter change has reached it.
    TEST (CompressorBundleOfflineHost, ReportsTheLookaheadAsLatencyAndRendersTheDefault)
    {
        struct Case { const char* lookahead; int latency; };

        for (const auto& c : { Case { "5", 240 }, Case { "0", 0 } })
        {
            SCOPED_TRACE (juce::String ("Lookahead ") + c.lookahead + " ms");
            const auto run = runOfflineHost ({ "--plugin", getCompressorBundle().getFullPathName(),
                                               "--set", juce::String ("Lookahead=") + c.lookahead });

            ASSERT_EQ (run.exitCode, 0) << run.output;
            EXPECT_TRUE (run.output.contains ("Plug-in:   TW Compressor 8.2.8 (Thornwell Software)")) << run.output;
            EXPECT_TRUE (run.output.contains ("Set:       Lookahead = " + juce::String (c.lookahead) + " ms")) << run.output;
            EXPECT_TRUE (run.output.contains (", latency " + juce::String (c.latency) + " samples (compensated)")) << run.output;

            for (const auto* side : { "Output L:", "Output R:" })
                EXPECT_TRUE (std::isfinite (run.figure (side, "RMS"))) << run.output;
        }
    }

    //==============================================================================
    // Automatic make-up, rendered by the offline host from presets. A -5 dBFS tone follows two
    // seconds of silence (or of a -60 dBFS tone): in the first 300 ms its peaks must not come out
    // more than 1 dB above the level it settles at, nor its first 100 ms more than 1 dB above or
    // below it, and it settles at the tone's own level. Before, the make-up compared the output
    // with the input from a lookahead earlier and had no ceiling (+14 dB above the tone with
    // lookahead, enough for the overload guard to mute it), it kept what it had given a quiet
    // passage for a second into the loud one (+23 dB in mode 2), then for tens of milliseconds
    // (3.7 dB in mode 2 without lookahead), and after an upward compressor it held the onset
    // down by what it had taken off the quiet passage. One case a test: under ThreadSanitizer a
    // render takes the better part of a minute.
    struct MakeupOnset
    {
        int mode;
        float lookaheadMs, beforeDb;
    };

    class CompressorBundleOfflineHostMakeup : public TempDataRootsTest,
                                              public testing::WithParamInterface<MakeupOnset> {};

    TEST_P (CompressorBundleOfflineHostMakeup, OnsetsComeOutAtTheLevelTheySettleAt)
    {
        constexpr float allowedDb = 1.0f;
        const auto c = GetParam();

        constexpr double rate = 48000.0;
        constexpr float toneDb = -5.0f;
        const auto onset = juce::roundToInt (2.0 * rate);

        auto input = makeSine (997.0, toneDb, 4.0);
        input.applyGain (0, onset, juce::Decibels::decibelsToGain (c.beforeDb - toneDb, -200.0f));

        juce::MemoryBlock state;

        {
            CompressorProcessor source;
            source.setCompressorMode (c.mode);

            for (const auto& [index, value] : { std::pair { (int) CompressorProcessor::autoMakeupIndex, 1.0f },
                                                std::pair { (int) CompressorProcessor::lookaheadIndex, c.lookaheadMs } })
            {
                auto* p = source.getParam (index);
                p->setValueNotifyingHost (p->getNormalisableRange().convertTo0to1 (value));
            }

            source.getStateInformation (state);
        }

        juce::XmlElement preset ("Preset");
        preset.setAttribute ("name", "Makeup");
        preset.setAttribute ("state", juce::String::toHexString (state.getData(), (int) state.getSize(), 0));
        ASSERT_TRUE (preset.writeTo (tempRoot.getChildFile ("makeup.fx")));
        writeWav (tempRoot.getChildFile ("in.wav"), input);

        const auto run = runOfflineHost ({ "--plugin", getCompressorBundle().getFullPathName(),
                                           "--preset", tempRoot.getChildFile ("makeup.fx").getFullPathName(),
                                           "--in", tempRoot.getChildFile ("in.wav").getFullPathName(),
                                           "--out", tempRoot.getChildFile ("out.wav").getFullPathName() });
        ASSERT_EQ (run.exitCode, 0) << run.output;

        const auto output = readWav (tempRoot.getChildFile ("out.wav"));
        ASSERT_EQ (output.getNumSamples(), input.getNumSamples());

        for (int ch = 0; ch < 2; ++ch)
        {
            // Settled a second after the onset, and before the end of the file, where the
            // lookahead hears the tone stop and lets go early.
            const auto settle = juce::roundToInt (3.0 * rate), settleLength = juce::roundToInt (0.5 * rate);
            const auto settled = peakDb (output, ch, settle, settleLength);

            EXPECT_LE (peakDb (output, ch, onset, juce::roundToInt (0.3 * rate)), settled + allowedDb) << "channel " << ch;
            EXPECT_NEAR (rmsDb (output, ch, onset, juce::roundToInt (0.1 * rate)), rmsDb (output, ch, settle, settleLength), allowedDb)
                << "channel " << ch << ", first 100 ms";
            EXPECT_NEAR (settled, toneDb, 0.05f) << "channel " << ch;
        }
    }

    constexpr float silenceBefore = -300.0f;

    INSTANTIATE_TEST_SUITE_P (ModesAndLookahead, CompressorBundleOfflineHostMakeup, testing::Values (
        MakeupOnset { 0, 0.0f, silenceBefore }, MakeupOnset { 0, 10.0f, silenceBefore }, MakeupOnset { 1, 0.0f, silenceBefore },
        MakeupOnset { 1, 10.0f, silenceBefore }, MakeupOnset { 2, 0.0f, silenceBefore }, MakeupOnset { 2, 10.0f, silenceBefore },
        MakeupOnset { 3, 0.0f, silenceBefore }, MakeupOnset { 3, 10.0f, silenceBefore },
        MakeupOnset { 0, 10.0f, -60.0f }, MakeupOnset { 1, 0.0f, -60.0f }, MakeupOnset { 1, 10.0f, -60.0f },
        MakeupOnset { 2, 0.0f, -60.0f }, MakeupOnset { 2, 10.0f, -60.0f }, MakeupOnset { 3, 0.0f, -60.0f }),
        [] (const testing::TestParamInfo<MakeupOnset>& info)
        {
            return "Mode" + std::to_string (info.param.mode) + "Lookahead" + std::to_string ((int) info.param.lookaheadMs)
                   + (info.param.beforeDb < -200.0f ? "AfterSilence" : "AfterAQuietTone");
        });

    //==============================================================================
    // A setting that jumps while the host plays, and the host's bypass, must not click: the
    // output may step from one sample to the next by at most 6 dB more than the steady signal
    // on either side of the jump steps by itself (a 100 Hz sine, the hardest case: its own
    // steps are small). Before, a jump of Threshold, Ratio or Knee stepped the gain at once (up
    // to 37 dB above the steady signal's step), the input gain ramped over one block (13 dB in
    // blocks of 16), a new lookahead moved the dry share of the mix at once (41 dB), and the
    // bypass switched between processed and dry signal from one sample to the next (37 dB).
    class CompressorBundleOfflineHostJumps : public TempDataRootsTest {};

    TEST_F (CompressorBundleOfflineHostJumps, SettingsAndTheBypassMoveWithoutAClick)
    {
        struct Case
        {
            const char* name;
            float sineDb;                     // peak of the 100 Hz sine
            std::vector<const char*> before;  // --set, before the render
            const char* jump;                 // "Name=value", at a peak of the sine after one second
            const char* blockSize;
            float levelMovesDb;               // the jump's least effect on the level
        };

        const Case cases[] = {
            { "threshold down",    -6.0f,  {},                                    "Threshold=-45",  "512", 10.0f },
            { "threshold up",      -6.0f,  { "Threshold=-45" },                   "Threshold=0",    "512", 10.0f },
            { "ratio up",          -6.0f,  { "Threshold=-40", "Ratio=1" },        "Ratio=20",       "512", 20.0f },
            { "ratio down",        -6.0f,  { "Threshold=-40", "Ratio=20" },       "Ratio=1.5",      "64",  15.0f },
            { "knee opens",        -6.0f,  { "Threshold=-9", "Ratio=20", "Knee=0" }, "Knee=1",      "512", 3.0f },
            { "input gain up",     -30.0f, { "Threshold=0" },                     "Pre=20",         "16",  15.0f },
            { "input gain down",   -30.0f, { "Threshold=0", "Pre=20" },           "Pre=0",          "16",  15.0f },
            { "output gain up",    -30.0f, { "Threshold=0" },                     "Post=24",        "16",  15.0f },
            { "lookahead on",      -6.0f,  { "Threshold=-30" },                   "Lookahead=5",    "512", 0.0f },
            { "lookahead, half dry", -6.0f, { "Threshold=-30", "Mix=50" },        "Lookahead=5",    "512", 0.0f },
            { "lookahead shorter", -6.0f,  { "Threshold=-30", "Lookahead=10" },   "Lookahead=2.5",  "64",  0.0f },
            { "bypass on",         -6.0f,  { "Threshold=-40", "Ratio=10", "Lookahead=5" }, "Bypass=On",  "512", 20.0f },
            { "bypass off",        -6.0f,  { "Threshold=-40", "Ratio=10", "Lookahead=5", "Bypass=On" }, "Bypass=Off", "64", 20.0f },
        };

        constexpr double rate = 48000.0;
        const auto at = [rate] (double seconds) { return juce::roundToInt (seconds * rate); };
        const auto jumpAt = at (1.0025);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            writeWav (tempRoot.getChildFile ("in.wav"), makeSine (100.0, c.sineDb, 2.0));

            juce::StringArray arguments { "--plugin", getCompressorBundle().getFullPathName(),
                                          "--in", tempRoot.getChildFile ("in.wav").getFullPathName(),
                                          "--out", tempRoot.getChildFile ("out.wav").getFullPathName(),
                                          "--block", c.blockSize, "--at", juce::String ("1.0025:") + c.jump };

            for (const auto* setting : c.before)
                arguments.addArray ({ "--set", setting });

            const auto run = runOfflineHost (arguments);
            ASSERT_EQ (run.exitCode, 0) << run.output;
            const auto output = readWav (tempRoot.getChildFile ("out.wav"));
            ASSERT_EQ (output.getNumSamples(), at (2.0));

            for (int ch = 0; ch < 2; ++ch)
            {
                // The steady stretches leave the compressor and the make-up's half-second ramp
                // time to settle on either side.
                const auto before = largestStepDb (output, ch, at (0.4), at (0.55));
                const auto after = largestStepDb (output, ch, at (1.6), at (0.35));
                const auto around = largestStepDb (output, ch, jumpAt - at (0.01), at (0.6));

                EXPECT_LE (around, std::max (before, after) + 6.0f)
                    << "channel " << ch << ": steady " << before << " dB before, " << after << " dB after";

                // The jump has landed: it moved the level as far as it must.
                const auto moved = std::abs (rmsDb (output, ch, at (1.6), at (0.35)) - rmsDb (output, ch, at (0.4), at (0.55)));
                EXPECT_GE (moved, c.levelMovesDb) << "channel " << ch;
            }
        }
    }

    // The product applies a restored state on its own thread: the render must start from the
    // preset, and a setting given after the preset must not be undone by it.
    class CompressorBundleOfflineHostPreset : public TempDataRootsTest {};

    TEST_F (CompressorBundleOfflineHostPreset, ThePresetSetsTheSoundAndALaterSettingWins)
    {
        juce::MemoryBlock state;

        {
            CompressorProcessor source;
            auto* threshold = source.getParam (CompressorProcessor::thresholdIndex);
            threshold->setValueNotifyingHost (threshold->getNormalisableRange().convertTo0to1 (-40.0f));
            source.getStateInformation (state);
        }

        juce::XmlElement preset ("Preset");
        preset.setAttribute ("name", "Deep");
        preset.setAttribute ("state", juce::String::toHexString (state.getData(), (int) state.getSize(), 0));
        const auto presetFile = tempRoot.getChildFile ("Deep.fx");
        ASSERT_TRUE (preset.writeTo (presetFile));

        auto largestReduction = [] (const juce::StringArray& extra)
        {
            juce::StringArray arguments { "--plugin", getCompressorBundle().getFullPathName() };
            arguments.addArray (extra);
            const auto run = runOfflineHost (arguments);
            EXPECT_EQ (run.exitCode, 0) << run.output;
            return run.figure ("Largest gain reduction:");
        };

        const auto byDefault = largestReduction ({});
        const auto byPreset = largestReduction ({ "--preset", presetFile.getFullPathName() });
        const auto overridden = largestReduction ({ "--preset", presetFile.getFullPathName(), "--set", "Threshold=0" });
        const auto settingAlone = largestReduction ({ "--set", "Threshold=0" });

        // The embedded signal peaks near -3 dBFS: a threshold of -40 dB compresses it far more
        // than the default -15 dB.
        EXPECT_GT (byPreset, byDefault + 6.0f);
        EXPECT_NEAR (overridden, settingAlone, 0.05f);
        EXPECT_LT (settingAlone, byDefault - 2.0f);
    }
}

#endif
