#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "core/AsyncCall.h"
#include "ColorShiftingComponent.h"

class InternalPlugin;

/**
    The row of favourite presets under the top bar: ten slots, as many shown as the width
    allows (4 to 10). A click on an empty slot stores the current preset's name in it, a click on
    the "x" at the right end of a filled slot empties it, and any other click on a filled slot
    loads its preset.

    The slots are the processor's favourites: each change is written into them at once
    (setFavorite), and the processor saves them with its settings soon after, so a host that
    crashes later loses nothing the user set. An empty favourite is an empty slot.

    Message thread only, except the slots' processor-listener reports (see PresetButton).
*/
class PresetQuickLaunch : public ColorShiftingComponent
{
public:
    /** One favourite slot. It listens to the processor to repaint when another preset is
        loaded; that report may come from any thread, the audio thread included, and there it
        only raises the flag of a pre-made AsyncCall (no allocation): the repaint runs on the
        message thread. */
    class PresetButton : public ColorShiftingComponent,
                         public juce::AudioProcessorListener
    {
    public:
        PresetButton (InternalPlugin* processor, int slot);
        ~PresetButton() override;

        /** An empty slot takes the current preset's name; a filled one is emptied by a click
            within 25 pixels of its right end, and otherwise loads its preset. Any button. */
        void mouseDown (const juce::MouseEvent&) override;

        /** Repaints when the pointer enters or leaves the "x" zone, whose mark lights up. */
        void mouseMove (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override;

        /** Takes the slot's name from the processor's favourites again. */
        void refreshName();

        /** The text the slot shows, and its colour while the current preset is p's. */
        juce::String getShownText() const;
        juce::Colour getTextColour() const;

        bool isSet() const noexcept                 { return name.isNotEmpty(); }

        /** Width of the "x" zone at the right end of a filled slot. */
        static constexpr int clearZoneWidth = 25;

        /** What an empty slot shows. */
        static constexpr const char* unsetText = " - set - ";

        InternalPlugin* const processor;
        const int slot;

        /** The preset name of the slot; empty: unset. It mirrors the processor's favourite,
            read again at every paint and click. */
        juce::String name;

    private:
        void setName (const juce::String& newName);

        bool pointerInClearZone = false;

        /** Declared last: destroyed first, so a pending repaint never runs on a half-gone slot. */
        AsyncCall repaintCall { [this] { repaint(); } };

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetButton)
    };

    explicit PresetQuickLaunch (InternalPlugin* processor);

    /** Leaves the processor with ten favourite slots (what is in them stays as it is). */
    ~PresetQuickLaunch() override;

    void paint (juce::Graphics&) override;

    /** n = clamp (width / 100, 4, 10) slots are shown, each (width - 8) / n wide. */
    void resized() override;

    static constexpr int numSlots = 10;

    InternalPlugin* const processor;

    /** Slot i is favourite i. */
    juce::OwnedArray<PresetButton> buttons;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetQuickLaunch)
};
