#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "PropertiesBox.h"
#include "SearchLayout.h"
#include "ui/ColorShiftingComponent.h"

class InternalPlugin;

/**
    The preset browser window's content for one processor, 450 x 700: one search panel, which
    searches, shows the results and loads what the user opens, and a "Load" button with a
    details box for the focused result. A 100 ms timer keeps the details box on the focused
    result (by identity) and enables the button; the layout keeps both hidden.

    The band above the search shows the account's credit balance, so the user sees what there
    is to spend before buying.

    The processor is held weakly: once it is gone, ticks and clicks do nothing (the window
    itself closes with it). Message thread only.
*/
class PresetBrowserLayout : public ColorShiftingComponent,
                            public juce::Button::Listener,
                            public juce::DeletedAtShutdown,
                            public juce::Timer
{
public:
    explicit PresetBrowserLayout (InternalPlugin* processorToBrowse);
    ~PresetBrowserLayout() override;

    /** The focused result: the table's focused row, or its empty holder when none is. */
    juce::ValueTree getFocusedResult() const;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void buttonClicked (juce::Button*) override;
    void buttonStateChanged (juce::Button*) override {}

    void timerCallback() override;

    static constexpr int timerMs = 100;

    /** What the band above the search says of the account: "Balance: 25 credits" while the
        logged-in user's record holds a balance, else nothing. The timer keeps it current. */
    juce::String getBalanceText() const;

    //==============================================================================
    juce::WeakReference<InternalPlugin> plugin;
    juce::ValueTree preset { "preset" };
    juce::TextButton loadButton;
    SearchLayout searchLayout;
    PropertiesBox propertiesBox;

private:
    juce::String balanceShown;

    /** Loads the focused preset by its name; true when it had one. */
    bool loadFocusedPreset (const juce::ValueTree& item);

    /** Opens the focused clip's file, or downloads it when it is not on disk. */
    void openFocusedClip (const juce::ValueTree& item);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBrowserLayout)
};
