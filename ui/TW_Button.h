#pragma once

#include <memory>
#include <juce_gui_basics/juce_gui_basics.h>
#include "parameters/MidiGlowEffect.h"
#include "ColorShiftingComponent.h"
#include "ParamLinkableComponent.h"
#include "RepaintTick.h"

class MidiParam;

/**
    The on/off control bound to one MidiParam: a toggle, or a momentary switch when the
    parameter's button mode says so. It draws the parameter's icon (or its name), glows while the
    parameter learns MIDI or an automator moves it, and opens the learn menu on a right click.

    Presses go to the host as the knob's drags do: a gesture around a reported value.
    Message thread only; the parameter's changes reach it through its change messages alone. A host that automates the parameter changes it every block: the button repaints only
    when what it shows changes (on or off, the glow, the colour, the name), at most once per tick
    of the controls' clock and together with the knobs.
*/
class TW_Button : public ColorShiftingComponent,
                  public juce::ChangeListener,
                  public juce::SettableTooltipClient,
                  public juce::KeyListener,
                  public ParamLinkableComponent
{
public:
    /** Binds to parameter (not owned). Without one, getMidiParam makes one that the button owns. */
    explicit TW_Button (MidiParam* parameter);
    ~TW_Button() override;

    /** The bound parameter; a "button" parameter over 0..1, owned by the button, when none is. */
    MidiParam* getMidiParam();

    void setSquare();

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override {}

    bool keyPressed (const juce::KeyPress&, juce::Component*) override     { return false; }
    bool keyStateChanged (bool, juce::Component*) override                 { return false; }
    using juce::Component::keyPressed;
    using juce::Component::keyStateChanged;

    const MidiGlowEffect& getGlow() const noexcept     { return glow; }

    /** The colour the name is drawn in, as the last paint chose it. */
    juce::Colour lastTextColour;

private:
    void bindTo (MidiParam* p);

    /** Everything the parameter's changes can alter in the button's picture. */
    struct Shown
    {
        const void* values = nullptr;
        bool on = false;
        float glowRadius = 0.0f;
        juce::Colour glowColour, colour;
        juce::String name;

        bool operator== (const Shown&) const = default;
    };

    Shown whatIsShown() const;

    /** Repaints at the clock's pace when what the button shows has changed since the last request. */
    void showChanges();

    std::unique_ptr<MidiParam> ownedParameter;   // declared first: dies last
    MidiParam* parameter = nullptr;
    MidiGlowEffect glow { 2.0f, juce::Colours::transparentBlack };
    Shown requested;
    TickedRepaint repaints { [this] { repaint(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TW_Button)
};
