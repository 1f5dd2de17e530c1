#pragma once

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include "support/MessagePump.h"
#include "framework/InternalPlugin.h"
#include "framework/PlugLoadSave.h"
#include "framework/PresetSearcher.h"

namespace tw::test
{
    /** Holds the load/save thread inside a hook (TestProcessor's onLoadExtraState, say) until
        released. Declared before the processor whose hook it is, so it outlives its passes. */
    struct PassGate
    {
        std::atomic<bool> entered { false }, release { false };

        std::function<void()> hook()
        {
            return [this]
            {
                entered = true;

                while (! release.load() && ! juce::Thread::currentThreadShouldExit())
                    juce::Thread::sleep (1);
            };
        }
    };

    /**
        The smallest processor on the base: a few plain parameters in its array (registered at the
        end of its constructor, as every processor does), a gain of one half as its process hook,
        a plain 320 x 240 component as its view, and a settings-load hook that a test can make
        slow or blocking to keep the load/save thread busy.
    */
    class TestProcessor : public InternalPlugin
    {
    public:
        using InternalPlugin::BusesProperties;

        static BusesProperties stereoBuses()
        {
            return BusesProperties().withInput ("In", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Out", juce::AudioChannelSet::stereo(), true);
        }

        explicit TestProcessor (const juce::String& processorName = "Test Processor",
                                int numParameters = 2,
                                const BusesProperties& buses = stereoBuses())
            : InternalPlugin (buses),
              name (processorName)
        {
            for (int i = 0; i < numParameters; ++i)
                params.add (new MidiParam ("Param" + juce::String (i), { 0.0f, 1.0f }));

            registerParameters();
        }

        ~TestProcessor() override
        {
            // The load/save thread may be inside loadSettings below, which uses this object.
            stopBackgroundThreads();
        }

        /** What the plug-in entry does after constructing its processor. */
        static std::unique_ptr<TestProcessor> createTopLevel (const juce::String& processorName = "Test Processor")
        {
            auto p = std::make_unique<TestProcessor> (processorName);
            p->setTopLevelAndMarkLoaded();
            p->registerParameters();
            return p;
        }

        /** Three array parameters, one of each save mode: 0 (always saved), 1 (saved with the
            session), 2 (settings only). A top-level one has finished its settings pass. */
        static std::unique_ptr<TestProcessor> createWithEverySaveMode (const juce::String& processorName, bool topLevel)
        {
            auto p = std::make_unique<TestProcessor> (processorName, 3);
            p->getParam (1)->saveMode = MidiParam::SaveMode::alsoOnRequest;
            p->getParam (2)->saveMode = MidiParam::SaveMode::settingsOnly;

            if (topLevel)
            {
                p->setTopLevelAndMarkLoaded();
                EXPECT_TRUE (p->waitUntilIdle());
            }

            return p;
        }

        /** Runs the message loop until no load/save pass is running (5 s at most). */
        bool waitUntilIdle()                            { return pumpUntil ([this] { return ! isBusy(); }); }

        const juce::String getName() const override     { return name; }

        void prepare (double sampleRate, int samplesPerBlock) override
        {
            preparedRate = sampleRate;
            preparedBlockSize = samplesPerBlock;
        }

        void process (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
        {
            buffer.applyGain (0.5f);
        }

        juce::Component* createUI() override
        {
            auto* view = new juce::Component ("Test View");
            view->setSize (320, 240);
            return view;
        }

        void loadSettings() override
        {
            ++loadSettingsCalls;

            if (onLoadSettings)
                onLoadSettings();

            if (readsSettingsFile.load())
                InternalPlugin::loadSettings();
        }

        /** Stands in for the preset writer: counts, optionally blocks, and answers whether a
            file was written (it names none). */
        bool savePresetFile (PresetSaveOutcome* = nullptr) override
        {
            ++savePresetCalls;

            if (onSavePreset)
                onSavePreset();

            return presetWriteSucceeds.load();
        }

        void requestPresetUpdate (bool) override       { ++presetUpdateRequests; }

        /** Extra state: one number, as a derived processor would keep one. */
        void saveExtraState (juce::ValueTree tree) override
        {
            tree.setProperty ("extraNumber", extraNumber.load(), nullptr);
        }

        void loadExtraState (juce::ValueTree tree) override
        {
            if (onLoadExtraState)
                onLoadExtraState();

            extraNumber = (int) tree.getProperty ("extraNumber", 0);
            ++extraStateLoads;
        }

        void saveSession (juce::ValueTree session) override
        {
            session.setProperty ("sessionNumber", sessionNumber.load(), nullptr);
        }

        void loadSession (juce::ValueTree session) override
        {
            sessionNumber = (int) session.getProperty ("sessionNumber", 0);
        }

        void setOwned (bool owned) override
        {
            ownedSetOffTheMessageThread = ownedSetOffTheMessageThread || ! juce::MessageManager::existsAndIsCurrentThread();
            ownedSet = owned;
        }

        /** Set before the load/save thread starts; runs on it, holding the processor's lock. */
        std::function<void()> onLoadSettings, onSavePreset, onLoadExtraState;
        std::atomic<int> loadSettingsCalls { 0 }, savePresetCalls { 0 }, presetUpdateRequests { 0 }, extraStateLoads { 0 };
        std::atomic<bool> presetWriteSucceeds { true }, ownedSet { false }, ownedSetOffTheMessageThread { false };

        /** Set before the settings pass starts: the pass then reads the settings file as the
            product's processors do (by default the tests' processors read nothing). */
        std::atomic<bool> readsSettingsFile { false };
        std::atomic<int> extraNumber { 0 }, sessionNumber { 0 };

        double preparedRate = 0.0;
        int preparedBlockSize = 0;

        using InternalPlugin::meta;
        using InternalPlugin::presets;
        using InternalPlugin::settings;
        using InternalPlugin::state;

    private:
        juce::String name;
    };
}
