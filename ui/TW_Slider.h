#pragma once

#include <array>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <juce_gui_basics/juce_gui_basics.h>
#include "parameters/MidiGlowEffect.h"
#include "ColorShiftingComponent.h"
#include "ParamLinkableComponent.h"
#include "RepaintTick.h"

class KnobSectors;
class MidiParam;
class NameAndValueLabel;
class ParameterValueObject;
class ObjectWithParamArray;

/**
    Where a knob of a given size draws and drags, as numbers; no colours. The paint and the mouse
    handling both read it, and tests check it without painting.
*/
struct KnobGeometry
{
    enum class Shape
    {
        nothing,        ///< too small to draw, or the value is not a number
        linear,         ///< any style other than the automatic one
        horizontalBar,
        verticalBar,
        fullKnob,
        reducedKnob
    };

    Shape shape = Shape::nothing;

    // Rotary knobs.
    float cx = 0, cy = 0, r = 0;
    juce::Rectangle<float> circle;     ///< left, top, d, d
    float angle = 0;                   ///< of the host value

    // Bars: the value's rectangle; linear sliders: track and handle.
    juce::Rectangle<float> valueBar, track, handle;

    /** The travel of a rotary knob: from half past seven, three quarters of a turn. */
    static constexpr float startAngle = juce::MathConstants<float>::pi * 1.25f;
    static constexpr float travel     = juce::MathConstants<float>::pi * 1.5f;

    static float angleOf (float normalised) noexcept      { return normalised * travel + startAngle; }

    /** Whole pixels that a circle filled in box covers completely: a square inside it, a pixel
        in from its edge (empty for a small circle). What the knob's opaque cap covers there is
        left out of the fills under it. */
    static juce::Rectangle<int> coveredBy (juce::Rectangle<float> box);

    /** w, h: the knob's size; labelHeight: its name label's (0 without one); p: the host value,
        n: the value object's normalised value; inverted: the parameter's inverted flag. */
    static KnobGeometry compute (int w, int h, int labelHeight, int style, bool keepRotary,
                                 float p, float n, bool inverted);
};

//==============================================================================
/**
    The knob bound to one MidiParam: it paints a knob, a bar or a fader depending on its shape,
    turns drags into values inside host change gestures, resets to the default on a double click,
    takes typed values through its label (a Ctrl-click opens it on the value's text; a typed text
    is read as hosts read it and stored as typed), shows its name and value above itself, glows while
    its parameter waits for a MIDI controller and offers a popup menu.

    It follows its parameter through the parameter's change messages alone: they come for every
    value, from any thread, through the shared poll, without the audio thread allocating.
    Message thread only.
*/
class TW_Slider : public ColorShiftingComponent,
                  public juce::ChangeListener,
                  public ParamLinkableComponent,
                  public juce::SettableTooltipClient,
                  public juce::Label::Listener
{
public:
    /** Binds to param (not owned); without one the knob makes and owns a placeholder "none"
        over 0..1. */
    explicit TW_Slider (MidiParam* param = nullptr);
    ~TW_Slider() override;

    //==============================================================================
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

    /** A notch of the wheel turns the value by wheelStep of the knob's travel (wheelStep / 10
        with Shift, Ctrl or Alt held, as the drag's fine mode), up or to the right raising it; a
        parameter whose value would not move by that (a whole number, a quantised value) goes on
        to the next value it takes. A burst of notches is one host gesture. A knob that takes no
        wheel (see takesWheel) hands it to its parent, as any other component does. */
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    void setVisible (bool shouldBeVisible) override;
    void lookAndFeelChanged() override;
    /** Shown at the clock's next tick when it comes in a burst, as the value is: a host that
        automates a switch the panel enables this knob by (AutoRelease for Release) flips it
        with nearly every block. */
    void enablementChanged() override          { repaints.request(); }
    void paint (juce::Graphics&) override;
    void focusLost (FocusChangeType) override;
    void resized() override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** The shortest time between two repaints for changes of the parameter: a host that
        automates every block moves it about a hundred times a second (and the parameter announces
        each of them), far more often than anyone sees it. A change that comes sooner is shown at
        the next tick of the controls' shared clock (RepaintTick), as are the automator's moves. */
    static constexpr int tickMs = RepaintTick::periodMs;

    void labelTextChanged (juce::Label*) override {}
    void editorShown (juce::Label*, juce::TextEditor&) override;
    void editorHidden (juce::Label*, juce::TextEditor&) override;

    //==============================================================================
    void updateNameLabel();
    void setKnobName (juce::String name);

    /** value in range units; stored as a linear proportion of the active full range. */
    void setDefaultValue (double value);
    float getRangeEnd() const;
    MidiParam* getParameter() const noexcept           { return param; }
    juce::String getUnits() const;
    juce::String getValueSuffix() const;
    void setSkew (double skew);
    void setParameter (MidiParam* other);
    void setValueObject (ParameterValueObject* object);
    void hideNameLabel();

    NameAndValueLabel* getNameLabel() const noexcept   { return nameLabel.get(); }
    const MidiGlowEffect& getGlow() const noexcept     { return glow; }

    /** Where the highlight of a knob at this place on its display moves: (kx, ky) at the
        display's right and bottom edges, 0 at its centre. */
    juce::Point<float> monitorOffset (float kx, float ky) const;

    /** What receives a choice of the knob's menu: nothing once the knob is gone. */
    static juce::ModalComponentManager::Callback* createMenuCallback (TW_Slider* knob);

    /** The knob's popup menu as it would be shown (built fresh on each call). */
    juce::PopupMenu createMenu();

    /** Carries out a choice of the knob's menu. */
    void handleMenuResult (int result);

    /** Opens a ParameterEditor for the parameter in a "Parameter" window that belongs to the
        processor whose editor holds the knob (or that owns its parameters); nothing without
        one, since the window must close with the parameter's processor. */
    void openParameterEditor();

    /** A notch's share of the knob's travel: 50 notches from end to end, as 6 pixels of a drag. */
    static constexpr float wheelStep = 0.02f;

    /** What JUCE reports for one notch of a mouse wheel on Linux (on Windows a notch is 0.234):
        any movement of half of it or more counts as whole notches, a smaller one (smooth
        scrolling) as its share of one. */
    static constexpr float notchDelta = 50.0f / 256.0f;

    /** A burst of wheel movements ends, and its host gesture with it, once the wheel has rested
        this long (or at a press, or when the knob goes). */
    static constexpr int wheelRestMs = 400;

    /** The knob turns with the wheel while it has a value object, its parameter is not waiting
        for MIDI (a press only repeats the request then), and its parent is enabled. */
    bool takesWheel() const;

    /** 7: automatic (knob or bar by shape); any other value the linear slider, 1 a vertical fader. */
    int style = 7;

    /** An elongated knob stays rotary in drawing, dragging and label placement. */
    bool keepRotary = false;

    /** Ids of the menu's items that nothing else uses. */
    enum MenuIds
    {
        invertId        = 11,
        editorId        = 12,    ///< "Parameter Editor...", in the "Midi Learn" submenu
        learnFirstId    = 221,   ///< "Add Midi Trigger" / "Clear Shortcuts" of the learner
        learnLastId     = 222,
        linkBaseId      = 30000,
        pitchBaseId     = 40000,
        beatBaseId      = 50000,
        rootBaseId      = 60000
    };

    /** The beat list (scale false, current: QIndex) or the scale list (scale true, current:
        pitch_QIndex) of the quantisation submenus. */
    static juce::PopupMenu addQuantizationItems (int current, bool scale);

    /** The "Parameter" submenu: the owner's parameters, by group, with those that share the
        bound parameter's value ticked; empty without an owner. */
    static juce::PopupMenu createParameterLinkMenu (ObjectWithParamArray* owner, MidiParam* bound);

    /** The colours the last paint computed. */
    juce::Colour darkColour, midColour, lightColour;

private:
    void update();
    void setValueFromMouse (const juce::MouseEvent& e);

    /** Moves the value by the notches gathered so far (step: the share of the travel per notch). */
    void turnByWheel (float step);

    /** The host gesture around a burst of wheel movements, on the parameter it was opened on. */
    class WheelBurst : private juce::Timer
    {
    public:
        ~WheelBurst() override          { end(); }

        /** Opens the gesture on p unless one is open, and restarts the rest time. */
        void moved (MidiParam& p);
        void end();

        /** Notches gathered and not yet turned into a move; gone with the burst. */
        float notches = 0.0f;

    private:
        void timerCallback() override   { end(); }

        MidiParam* gestureParameter = nullptr;
    };
    void showMenu();
    bool hasValueObject() const;
    bool isBarShaped() const;

    /** Repaints for the parameter's current state and shows a new value in the caption. */
    void showValue();

    /** At every tick with nothing else to show: repaints while the parameter's automator runs. */
    void followAutomator();

    /** The picture of itself that the panel has the knob keep (setBufferedToImage) is copied when
        a display under the knob repaints, but while a host moves the knob at every tick it is
        drawn anew at every frame, cleared, painted and copied into the window for nothing: from
        the second tick in a row that shows a new value the knob paints straight into the
        window, and at the first tick without one it keeps its picture again. */
    void followMoves (bool moved);
    bool movedAtLastTick = false, pictureSetAside = false;

    void paintColours (bool hover);
    void paintRotary (juce::Graphics&, const KnobGeometry&, float p, float n);

    /** The pointer: a short piece of the ring between half and all of the cap's radius. */
    void paintPointer (juce::Graphics&, juce::Rectangle<float> cap, float angle, float halfWidth, juce::Colour, bool inFrame);
    void paintBar (juce::Graphics&, const KnobGeometry&, float p, float n, bool vertical);
    void paintLinear (juce::Graphics&, const KnobGeometry&);

    /** What a cached layer was painted from: sizes, places, colours, the pixel scale and phase. */
    using LayerKey = std::array<juce::uint32, 16>;

    /** A part of a knob's drawing that does not move with the value (shadow, cap), painted once
        into an image on the device's pixel grid and drawn from it while its key stays the same.
        A host that automates every parameter has each knob repainted about 30 times a second;
        these parts were most of the cost of each repaint. */
    struct CachedLayer
    {
        juce::Image image;
        LayerKey key {};
        juce::Rectangle<int> pixels;   ///< the image's place, in device pixels from the knob's origin
    };

    /** Draws the layer covering area (in the knob's coordinates), painting it first with paintLayer
        when the key has changed. */
    void drawCachedLayer (juce::Graphics&, CachedLayer&, const LayerKey&, juce::Rectangle<float> area,
                          const std::function<void (juce::Graphics&)>& paintLayer) const;

    /** Paints the layer anew when its key, the scale or the phase changed; false when it is empty. */
    bool prepareLayer (CachedLayer&, const LayerKey&, juce::Rectangle<float> area,
                       const std::function<void (juce::Graphics&)>& paintLayer, float scale, juce::Point<float> phase) const;

    static void drawLayerImage (juce::Graphics&, const juce::Image&, juce::Rectangle<int> pixels,
                                float scale, juce::Point<float> phase);

    /** A part whose colours move linearly with the value between two fixed drawings: kept as the
        drawings at 0 and 1, and mixed pixel by pixel for the value shown. */
    struct BlendedLayers
    {
        CachedLayer from, to;
        juce::Image blend;

        // What the blend was mixed from: a knob repainted for what lies under it mixes nothing.
        juce::Image mixedFrom, mixedTo;
        juce::uint32 mixedWeight = ~0u;

        // Where a window's frame takes the mix straight: the columns of each row that either
        // drawing covers (the first to the last, and the widest gap between them), found for
        // the drawings in rowsOf.
        std::vector<std::pair<juce::Range<int>, juce::Range<int>>> rows;
        juce::Image rowsOf;
    };

    /** Mixes the layers straight into a window's frame at 1x, where g is one (see
        WindowRenderer::blendMixedRow); false otherwise. */
    static bool mixIntoFrame (juce::Graphics&, BlendedLayers&, juce::uint32 weight);

    /** Draws paintAt (g, proportion) as the mix of paintAt at 0 and at 1, kept as layers under
        the key (painted directly while the learner's glow paints the knob). paintAt must draw
        colours that are linear in its proportion, in the same shape at every proportion. */
    void drawBlendedLayers (juce::Graphics&, BlendedLayers&, const LayerKey&, juce::Rectangle<float> area,
                            const std::function<void (juce::Graphics&, float)>& paintAt, float proportion);

    /** Where the knob's origin falls inside a device pixel at this pixel scale, assuming the
        top-level component starts on a whole pixel (as a window and a snapshot do). A layer
        painted with the same phase lands on exactly the pixels a direct paint would cover. */
    juce::Point<float> pixelPhase (float scale) const;

    std::unique_ptr<MidiParam> placeholder;   // declared first: dies last
    MidiGlowEffect glow;
    MidiParam* param = nullptr;
    float dragStartValue = 0.0f;
    WheelBurst wheelBurst;

    /** The text box's text when it opened (the value's text, or a host's). */
    juce::String textBeforeTyping;
    std::unique_ptr<NameAndValueLabel> nameLabel;
    TickedRepaint repaints { [this] { showValue(); }, [this] { followAutomator(); } };
    float shownValue = std::numeric_limits<float>::quiet_NaN(), shownNormalised = shownValue;

    /** The enabled state the knob last gave itself (from its parameter's enable flag, or by a
        press). update() applies the flag when it differs from this, and otherwise leaves the
        enabled state to whoever set it since: the panel that owns the knob disables Release
        while AutoRelease is on, and a knob that set itself from the flag on every value would
        undo that, flipping twice with each value the host sends. */
    std::optional<bool> followedEnabled;
    CachedLayer shadowLayer, capLayer, trackLayer, borderLayer;
    BlendedLayers ringLayers;

    /** The rings and discs the moving parts of a rotary knob are cut from, kept for its
        geometry, for painting straight into a window's frame at 1x (SectorFill): a host that
        automates the knob moves it at every frame, and every fill of a path builds an edge
        table anew. Made at the first such paint. */
    std::unique_ptr<KnobSectors> movingMasks;

    void prepareMovingMasks (const KnobGeometry&, juce::Rectangle<float> box, juce::Rectangle<float> body,
                             juce::Rectangle<float> cap, bool full);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TW_Slider)
};
