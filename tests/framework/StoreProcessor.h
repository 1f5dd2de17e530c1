#pragma once

#include "support/MessagePump.h"
#include "support/TestProcessor.h"
#include "support/WebDouble.h"
#include "framework/MySharedData.h"
#include "web/API_Adaptor.h"

namespace tw::test
{
    /**
        The test processor under the product's own name ("Compressor", the name the store files
        its presets under), with the base's real store operations: the preset update request,
        the ownership flag, the preset writer.
    */
    class StoreProcessor : public TestProcessor
    {
    public:
        StoreProcessor() : TestProcessor ("Compressor", 2) {}

        // The background threads call the overrides below: they stop before this part goes.
        ~StoreProcessor() override                      { stopBackgroundThreads(); }

        static std::unique_ptr<StoreProcessor> createTopLevel()
        {
            auto p = std::make_unique<StoreProcessor>();
            p->setTopLevelAndMarkLoaded();
            p->registerParameters();
            EXPECT_TRUE (p->waitUntilIdle());
            return p;
        }

        void requestPresetUpdate (bool wait) override  { InternalPlugin::requestPresetUpdate (wait); }
        void setOwned (bool owned) override            { InternalPlugin::setOwned (owned); }
        bool savePresetFile (PresetSaveOutcome* outcome = nullptr) override { return InternalPlugin::savePresetFile (outcome); }

        /** Replaces the current asset record's properties with these. */
        void setAsset (const juce::NamedValueSet& properties)
        {
            auto asset = getCurrentAsset();
            const juce::ScopedLock sl (stateLock);
            asset.removeAllProperties (nullptr);

            for (const auto& p : properties)
                asset.setProperty (p.name, p.value, nullptr);
        }

        using InternalPlugin::requestedPresetName;
    };

    /** A tree's properties as "name=value" pairs, sorted, joined by spaces: a record compares
        as one line whatever order its keys were written in. */
    inline juce::String propertiesOf (const juce::ValueTree& tree)
    {
        juce::StringArray pairs;

        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto name = tree.getPropertyName (i);
            pairs.add (name.toString() + "=" + tree[name].toString());
        }

        pairs.sort (false);
        return pairs.joinIntoString (" ");
    }

    /** Records the property changes of one tree (not of its children) that its listeners hear. */
    struct PropertyChangeCounter : public juce::ValueTree::Listener
    {
        explicit PropertyChangeCounter (juce::ValueTree t) : tree (t)    { tree.addListener (this); }
        ~PropertyChangeCounter() override                                  { tree.removeListener (this); }

        void valueTreePropertyChanged (juce::ValueTree& changed, const juce::Identifier& property) override
        {
            if (changed == tree)
                changes.add (property.toString());
        }

        juce::ValueTree tree;
        juce::StringArray changes;
    };

    /** A fixture with the local web double, fresh data folders and one shared services object
        held for the whole test, as in a running plug-in. */
    class StoreTest : public WebDoubleTest
    {
    protected:
        void SetUp() override
        {
            WebDoubleTest::SetUp();
            shared = MySharedData::getInstance();
        }

        void TearDown() override
        {
            shared.reset();
            WebDoubleTest::TearDown();
        }

        void logInAs (const juce::String& email)
        {
            shared->userData.setProperty ("email", email, nullptr);
        }

        /** The requests of a path, each as its fields "name=value" joined by "&". */
        juce::StringArray requestsOf (const juce::String& path)
        {
            juce::StringArray lines;

            for (const auto& request : service->getRequests (path))
                lines.add (WebDouble::fieldsOf (request).joinIntoString ("&"));

            return lines;
        }

        std::shared_ptr<MySharedData> shared;
    };
}
