#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class InternalPlugin;

/**
    The account window's content for one processor, 640 x 422.

    For now an empty panel of that size: the account window issue completes this class.
*/
class AccountUI : public juce::Component
{
public:
    explicit AccountUI (InternalPlugin* processorToServe) : processor (processorToServe)
    {
        setSize (640, 422);
    }

    InternalPlugin* const processor;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AccountUI)
};
