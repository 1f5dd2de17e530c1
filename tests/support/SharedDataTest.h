#pragma once

#include <memory>
#include "support/TempDataRoots.h"
#include "framework/MySharedData.h"
#include "framework/PresetFiles.h"

namespace tw::test
{
    /** Fresh data folders and one shared services object held for the whole test, as in a
        running plug-in, rather than one per processor that happens to be the only one alive. */
    class SharedDataTest : public TempDataRootsTest
    {
    protected:
        void SetUp() override
        {
            TempDataRootsTest::SetUp();
            shared = MySharedData::getInstance();
        }

        void TearDown() override
        {
            shared.reset();
            TempDataRootsTest::TearDown();
        }

        std::shared_ptr<MySharedData> shared;
    };

    /** The text of a preset file written by hand, not by the product's writer: the header, an
        empty line and a root Preset with the name, any further attributes and the state. */
    inline juce::String handWrittenPresetText (const juce::String& name, const juce::MemoryBlock& state,
                                               const juce::String& extraAttributes = {})
    {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Preset name=\"" + name + "\" " + extraAttributes
                 + " state=\"" + PresetFiles::encodeState (state) + "\"/>\r\n";
    }
}
