#pragma once

#include <memory>
#include <juce_audio_processors/juce_audio_processors.h>
#include "core/AsyncCall.h"
#include "ColorShiftingComponent.h"

class InternalPlugin;
class MySharedData;

/**
    The preset selector of the editor's top bar: a small box showing the current preset's name
    (between two "*" while it has unsaved changes) that pops up a menu of every preset, one
    submenu per pack. Choosing an entry loads that preset.

    Entry ids are 1 + the preset's index in the processor's preset name list, so the result of
    the menu is the index loadPresetByIndex wants, whatever order the packs put the entries in.
    Presets lying directly in the preset folder are listed under "No Pack" beside the packs, or
    as plain entries when there is no pack folder at all.

    The box follows the processor through its change messages (the unsaved mark, the preset
    list) and its processor-listener reports (a preset was loaded). Those reports may come from
    any thread, the audio thread included: off the message thread they only raise the flag of a
    pre-made AsyncCall, which never allocates, and the refresh runs on the message thread.

    The compressor sends a change message for every parameter change, and a latency report for
    many of them: while a host automates, that is about a hundred a second, and each refresh
    lists the preset folders on disk. So a refresh follows the last one by at least
    refreshIntervalMs (the reports in between give one refresh at the end of the interval),
    a report of a latency change alone refreshes nothing, and such a refresh rebuilds the menu
    (which lists the folders on disk) only when the preset list has changed. A press refreshes
    text and menu before it shows the menu.

    Everything else: message thread only.
*/
class PresetsComboBox : public ColorShiftingComponent,
                        public juce::AudioProcessorListener,
                        public juce::ChangeListener
{
public:
    /** Registers with the processor (as a processor listener, and as a change listener when it
        is one of the framework's processors), then refreshes. */
    explicit PresetsComboBox (juce::AudioProcessor* processor);
    ~PresetsComboBox() override;

    /** Rebuilds text and menu from the processor; repaints when the text has changed. */
    void refreshPresetList()                            { refresh (true); }

    /** The preset menu as it is now, built from the processor's lists: one submenu per pack
        with files (in the order of getPackNames), then "No Pack" for the presets lying in the
        preset folder itself; without any pack, those presets as plain entries. A file whose name
        is not in the preset name list gets no entry. */
    juce::PopupMenu createPresetMenu();

    /** How a press shows the menu: below the box, at least as wide, one column, items as high as
        the box (12 to 24 pixels). */
    juce::PopupMenu::Options createMenuOptions();

    /** The menu's result handler: 0 (dismissed) or less does nothing; otherwise loads the
        preset at index result - 1 and repaints. Nothing when the box has gone. */
    static void presetChosen (int result, PresetsComboBox* box);

    /** The text the box shows; empty when the processor has no current preset. */
    const juce::String& getText() const noexcept        { return text; }

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** Keeps the height at most half the width. */
    void resized() override;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}

    /** Any thread: see the class description. */
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;

    /** Refreshes, at once unless the last refresh is less than refreshIntervalMs ago (change
        messages arrive on the message thread). */
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** The shortest time between two refreshes for reports and change messages. */
    static constexpr int refreshIntervalMs = 100;

    /** The menu as last built, whole: by refreshPresetList, a press, or a refresh for a change
        message or report that found a changed preset list. */
    juce::PopupMenu menu;

    juce::AudioProcessor* const processor;

    /** The shown text, without the placeholder a box with no preset paints. */
    juce::String text;

    std::shared_ptr<MySharedData> sharedData;

    /** What the box paints when there is no current preset, in italic. */
    static constexpr const char* placeholderText = " presets ";

    /** The label of the submenu (or the absence of one) of presets outside every pack. */
    static constexpr const char* noPackLabel = "No Pack";

private:
    /** The text, and the menu when wholeMenu is set or the preset list differs from the one the
        menu was built from. */
    void refresh (bool wholeMenu);

    /** Refreshes now, or at the end of the interval that began with the last refresh. */
    void refreshSoon();

    /** Runs a refresh that waits for the end of its interval. */
    struct LaterRefresh : public juce::Timer
    {
        explicit LaterRefresh (PresetsComboBox& b) : box (b) {}
        void timerCallback() override       { stopTimer(); box.refresh (false); }
        PresetsComboBox& box;
    };

    InternalPlugin* const plugin;
    juce::uint32 lastRefreshMs = 0;

    /** The preset list the menu was built from. */
    juce::StringArray menuNames;

    /** Declared last: destroyed first, so a pending refresh never runs on a half-gone box. */
    LaterRefresh laterRefresh { *this };
    AsyncCall refreshCall { [this] { refreshSoon(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetsComboBox)
};

/**
    One entry of the preset menu: the preset's name (and its version in debug mode) on a dark
    row whose tint drifts a little with its place on the screen; a store preset that is owned or
    free is tinted green. It listens to its preset's record for as long as it lives.
*/
class PresetMenuItem : public juce::PopupMenu::CustomComponent,
                       public juce::ValueTree::Listener
{
public:
    PresetMenuItem (juce::ValueTree presetTree, const juce::String& presetName);
    ~PresetMenuItem() override;

    /** 170 x 20. */
    void getIdealSize (int& idealWidth, int& idealHeight) override;
    void paint (juce::Graphics&) override;

    /** The text the row shows: the record's name and, in debug mode, " : " and its version. */
    juce::String getLabel() const;

    /** The row's colour before it is darkened for the fill. */
    juce::Colour getTextColour() const;

    const juce::ValueTree& getPresetTree() const noexcept   { return tree; }

    juce::ValueTree tree;
    std::shared_ptr<MySharedData> sharedData;

private:
    /** The name the menu was built with, for a record that lost its own. */
    juce::String fallbackName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetMenuItem)
};
