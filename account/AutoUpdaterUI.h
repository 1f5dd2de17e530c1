#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class AutoUpdater;

/**
    The updates screen over the shared update checker: the maker's products, their downloads
    and installers.

    For now an empty panel: the updates screen issue completes this class.
*/
class AutoUpdaterUI : public juce::Component
{
public:
    explicit AutoUpdaterUI (AutoUpdater& updaterToShow) : updater (updaterToShow)
    {
        setSize (640, 422);
    }

    AutoUpdater& updater;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AutoUpdaterUI)
};
