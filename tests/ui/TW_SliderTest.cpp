// The parameter knob: dragging, clicking and typing as the host sees it, MIDI learn, the
// geometry and drawing of its shapes, and its popup menu.
#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <set>
#include <gtest/gtest.h>
#include "support/AllocationCounter.h"
#include "support/DefaultLook.h"
#include "support/HostRecorder.h"
#include "support/MessagePump.h"
#include "support/PaintCounter.h"
#include "support/Rendering.h"
#include "support/SharedDataTest.h"
#include "parameters/ObjectWithParamArray.h"
#include "ui/MonitorAreas.h"
#include "ui/NameAndValueLabel.h"
#include "ui/PanelTimer.h"
#include "ui/StyleSheet.h"
#include "ui/TW_Button.h"
#include "ui/TW_Slider.h"
#include "ui/WindowRenderer.h"

using tw::test::HostCall;

namespace
{
    /** A processor that also offers its parameters to the link menu, with groups. */
    class LinkOwner : public tw::test::ParameterHost,
                      public ObjectWithParamArray
    {
    public:
        int getNumParams() override             { return (int) owned.size(); }
        MidiParam* getParam (int i) override    { return juce::isPositiveAndBelow (i, (int) owned.size()) ? owned[(size_t) i] : nullptr; }

        MidiParam* addOwned (MidiParam* p)
        {
            owned.push_back (add (p));
            return p;
        }

        std::vector<MidiParam*> owned;
    };

    /** Draws a component's own picture as it is: a component with this effect paints every part
        of itself directly, where it would otherwise draw its kept pictures. */
    struct AsItIs : public juce::ImageEffectFilter
    {
        void applyEffect (juce::Image& image, juce::Graphics& g, float, float alpha) override
        {
            g.setOpacity (alpha);
            g.drawImageAt (image, 0, 0);
        }
    };

    /** A component painted as a window paints a frame: through the look's renderer, whose
        frames the moving parts of a knob are composed into directly (at 1x). */
    juce::Image renderInFrame (juce::Component& component, float scale = 1.0f)
    {
        juce::Image image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt ((float) component.getWidth() * scale)),
                           juce::jmax (1, juce::roundToInt ((float) component.getHeight() * scale)), true);
        WindowRenderer renderer (image, {}, { image.getBounds() });
        juce::Graphics g (renderer);
        g.addTransform (juce::AffineTransform::scale (scale));
        component.paintEntireComponent (g, false);
        return image;
    }

    class ControlsTest : public tw::test::SharedDataTest
    {
    protected:
        void SetUp() override
        {
            SharedDataTest::SetUp();
            look = &tw::test::installDefaultLook();
            host = std::make_unique<tw::test::ParameterHost>();
            gain = host->add (new MidiParam ("Gain", juce::NormalisableRange<float> (0.0f, 1.0f)));
            host->addListener (&recorder);
        }

        void TearDown() override
        {
            juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
            host->removeListener (&recorder);
            host.reset();
            tw::test::pumpFor (10);
            SharedDataTest::TearDown();
        }

        static juce::MouseEvent event (juce::Component& c, juce::Point<float> position, juce::Point<float> down,
                                       juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                       int clicks = 1)
        {
            const auto now = juce::Time::getCurrentTime();
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                                     juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                     &c, &c, now, down, now, clicks, position != down);
        }

        /** A press at down, a drag to to (when it differs) and a release, as the mouse makes them. */
        static void pressDragRelease (TW_Slider& knob, juce::Point<float> down, juce::Point<float> to)
        {
            knob.mouseDown (event (knob, down, down));

            if (to != down)
                knob.mouseDrag (event (knob, to, down));

            knob.mouseUp (event (knob, to, down, juce::ModifierKeys()));
        }

        /** What reached the host, a run of values counted once. */
        std::vector<HostCall::Kind> gestureKinds() const
        {
            std::vector<HostCall::Kind> kinds;

            for (const auto& c : recorder.getCalls())
                if (kinds.empty() || kinds.back() != c.kind || c.kind != HostCall::value)
                    kinds.push_back (c.kind);

            return kinds;
        }

        StyleSheet* look = nullptr;
        std::unique_ptr<tw::test::ParameterHost> host;
        MidiParam* gain = nullptr;
        tw::test::HostRecorder recorder;
    };

    /** A window whose paints are numbered; FrameNotes over a control notes the numbers of the
        paints the control was in. */
    struct Window : public juce::Component
    {
        void paint (juce::Graphics&) override   { ++frame; }
        int frame = 0;
    };

    struct FrameNotes : public juce::Component
    {
        FrameNotes (juce::Component& over, const Window& w) : window (w)
        {
            setInterceptsMouseClicks (false, false);
            over.addAndMakeVisible (this);
            setBounds (over.getLocalBounds());
        }

        void paint (juce::Graphics&) override   { frames.insert (window.frame); }

        const Window& window;
        std::set<int> frames;
    };

    /** Pumps until the window has stopped painting (its first exposure may come late). */
    void settle (const Window& window)
    {
        for (int i = 0; i < 50; ++i)
        {
            const auto before = window.frame;
            tw::test::pumpFor (3 * TW_Slider::tickMs);

            if (window.frame == before)
                break;
        }
    }
}

//==============================================================================
TEST_F (ControlsTest, MouseTurnsTheValueByShape)
{
    const auto none = juce::ModifierKeys();
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);

    struct Case
    {
        const char* what;
        int w, h, style;
        bool keepRotary;
        juce::ModifierKeys keys;
        juce::Point<float> down, to;
        float expected;
    };

    const Case cases[] = {
        { "rotary 150 right",               60, 80, 7, false, none,  { 30, 40 }, { 180, 40 }, 0.7f },
        { "rotary 150 right and 150 down",  60, 80, 7, false, none,  { 30, 40 }, { 180, 190 }, 0.2f },
        { "rotary 400 right",               60, 80, 7, false, none,  { 30, 40 }, { 430, 40 }, 1.0f },
        { "rotary fine with Shift",         60, 80, 7, false, shift, { 30, 40 }, { 180, 40 }, 0.25f },
        { "horizontal bar click",           60, 40, 7, false, none,  { 30, 20 }, { 30, 20 }, 0.5f },
        { "keep-rotary click keeps",        60, 40, 7, true,  none,  { 30, 20 }, { 30, 20 }, 0.2f },
        { "2:3 drags as a vertical bar",    40, 60, 7, false, none,  { 20, 15 }, { 20, 15 }, 0.75f },
        { "fader click",                    20, 100, 1, false, none, { 10, 25 }, { 10, 25 }, 0.75f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TW_Slider knob (gain);
        knob.style = c.style;
        knob.keepRotary = c.keepRotary;
        knob.setBounds (0, 0, c.w, c.h);
        gain->setValueInternal (0.2f, false, 0.0);

        // Linux's realtime query keeps the keyboard flags and asks X only for the buttons.
        juce::ModifierKeys::currentModifiers = c.keys;
        pressDragRelease (knob, c.down, c.to);
        juce::ModifierKeys::currentModifiers = none;

        EXPECT_NEAR (gain->getNormalisedValue(), c.expected, 1e-5f);
    }
}

TEST_F (ControlsTest, SizeDefaultAndDisabledParameter)
{
    TW_Slider knob (gain);
    knob.setBounds (0, 0, 50, 10);
    EXPECT_EQ (knob.getHeight(), 14);

    // The default is a linear proportion of the range, reached through the skew: 0.25^0.5.
    auto* skewed = host->add (new MidiParam ("Skewed", juce::NormalisableRange<float> (0.0f, 100.0f, 0.0f, 0.5f)));
    TW_Slider skewKnob (skewed);
    skewKnob.setBounds (0, 0, 60, 80);
    skewKnob.setDefaultValue (25.0);
    skewed->setValueInternal (0.9f, false, 0.0);
    recorder.clear();
    skewKnob.mouseDoubleClick (event (skewKnob, { 30, 40 }, { 30, 40 }, {}, 2));
    EXPECT_NEAR (skewed->getNormalisedValue(), 0.5f, 1e-5f);
    EXPECT_NEAR (skewed->getUnnormalisedValue(), 25.0f, 1e-3f);
    EXPECT_EQ (recorder.count (skewed->getParameterIndex(), HostCall::gestureBegin), 1u);
    EXPECT_EQ (recorder.count (skewed->getParameterIndex(), HostCall::gestureEnd), 1u);

    // A knob showing a disabled parameter still drags; it looks enabled until its next update.
    gain->setEnabled (false);
    knob.setBounds (0, 0, 60, 80);
    knob.changeListenerCallback (nullptr);
    EXPECT_FALSE (knob.isEnabled());
    gain->setValueInternal (0.2f, false, 0.0);
    knob.mouseDown (event (knob, { 30, 40 }, { 30, 40 }));
    EXPECT_TRUE (knob.isEnabled());
    knob.mouseDrag (event (knob, { 180, 40 }, { 30, 40 }));
    EXPECT_NEAR (gain->getNormalisedValue(), 0.7f, 1e-5f);
    knob.mouseUp (event (knob, { 180, 40 }, { 30, 40 }, {}));
    EXPECT_TRUE (knob.isEnabled());
    knob.changeListenerCallback (nullptr);
    EXPECT_FALSE (knob.isEnabled());
}

TEST_F (ControlsTest, HostSeesOneGesturePerPress)
{
    TW_Slider knob (gain);
    knob.setBounds (0, 0, 60, 80);
    gain->setValueInternal (0.2f, false, 0.0);
    tw::test::pumpUntilPolledUpdatesDelivered();
    recorder.clear();

    for (int press = 0; press < 2; ++press)
    {
        knob.mouseDown (event (knob, { 30, 40 }, { 30, 40 }));
        knob.mouseDrag (event (knob, { 60, 40 }, { 30, 40 }));
        tw::test::pumpUntilPolledUpdatesDelivered();
        knob.mouseDrag (event (knob, { 90, 40 }, { 30, 40 }));
        knob.mouseUp (event (knob, { 90, 40 }, { 30, 40 }, {}));
        tw::test::pumpUntilPolledUpdatesDelivered();
    }

    const auto calls = recorder.getCalls();
    ASSERT_FALSE (calls.empty());
    const auto kinds = gestureKinds();

    const std::vector<HostCall::Kind> expected { HostCall::gestureBegin, HostCall::value, HostCall::gestureEnd,
                                                 HostCall::gestureBegin, HostCall::value, HostCall::gestureEnd };
    EXPECT_EQ (kinds, expected);
    ASSERT_GE (calls.size(), 2u);
    EXPECT_NEAR (calls[calls.size() - 2].newValue, 0.6f, 1e-5f);   // the second press went on from 0.4
}

//==============================================================================
namespace
{
    juce::MouseWheelDetails wheelMove (float deltaY, float deltaX = 0.0f, bool reversed = false, bool smooth = false)
    {
        juce::MouseWheelDetails wheel;
        wheel.deltaX = deltaX;
        wheel.deltaY = deltaY;
        wheel.isReversed = reversed;
        wheel.isSmooth = smooth;
        wheel.isInertial = false;
        return wheel;
    }

    /** A parent that notes the wheel movements its children hand on. */
    struct WheelParent : public juce::Component
    {
        void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override     { ++received; }
        int received = 0;
    };
}

// A notch turns every shape of knob by the same share of its travel, a tenth of it with a
// modifier (as the drag's fine mode); a whole-number parameter moves to its next number either
// way; the knob shows the host's value, so an inverted parameter turns as it is drawn.
TEST_F (ControlsTest, AWheelNotchTurnsEachKindOfKnobByItsStep)
{
    const auto none = juce::ModifierKeys();
    const auto shift = juce::ModifierKeys (juce::ModifierKeys::shiftModifier);
    const auto ctrl = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier);
    const auto notch = TW_Slider::notchDelta;

    auto* mode = host->add (new MidiParam ("Mode", juce::NormalisableRange<float> (0.0f, 1.0f)));
    mode->setRange (0.0f, 4.0f);
    mode->getValueObject()->isInteger = true;

    auto* attack = host->add (new MidiParam ("Attack", juce::NormalisableRange<float> (0.0f, 1.0f)));
    attack->setRange (0.01f, 400.0f);
    attack->setSkew (0.3f);

    auto* inverted = host->add (new MidiParam ("Inverted", juce::NormalisableRange<float> (0.0f, 1.0f)));
    inverted->setInverted (true);

    struct Case
    {
        const char* what;
        MidiParam* parameter;
        int w, h, style;
        juce::ModifierKeys keys;
        juce::MouseWheelDetails wheel;
        int notches;
        float from, expected;   // host values
    };

    const Case cases[] = {
        { "knob, a notch up",                  gain,     60, 80, 7, none,  wheelMove (notch),             1, 0.5f,  0.52f },
        { "knob, a notch down",                gain,     60, 80, 7, none,  wheelMove (-notch),            1, 0.5f,  0.48f },
        { "knob, ten notches",                 gain,     60, 80, 7, none,  wheelMove (notch),            10, 0.5f,  0.7f },
        { "knob, fine with Shift",             gain,     60, 80, 7, shift, wheelMove (notch),             1, 0.5f,  0.502f },
        { "knob, fine with Ctrl",              gain,     60, 80, 7, ctrl,  wheelMove (-notch),            1, 0.5f,  0.498f },
        { "horizontal bar",                    gain,     60, 40, 7, none,  wheelMove (notch),             1, 0.5f,  0.52f },
        { "vertical bar",                      gain,     40, 70, 7, none,  wheelMove (notch),             1, 0.5f,  0.52f },
        { "fader",                             gain,     20, 100, 1, none, wheelMove (notch),             1, 0.5f,  0.52f },
        { "linear slider",                     gain,     100, 20, 0, none, wheelMove (notch),             1, 0.5f,  0.52f },
        { "a Windows notch is one notch",      gain,     60, 80, 7, none,  wheelMove (60.0f / 256.0f),    1, 0.5f,  0.52f },
        { "sideways, to the left",             gain,     60, 80, 7, none,  wheelMove (0.0f, -notch),      1, 0.5f,  0.52f },
        { "natural scrolling",                 gain,     60, 80, 7, none,  wheelMove (-notch, 0.0f, true), 1, 0.5f, 0.52f },
        { "smooth scrolling, its share",       gain,     60, 80, 7, none,  wheelMove (0.25f * notch, 0.0f, false, true), 1, 0.5f, 0.505f },
        { "stops at the top",                  gain,     60, 80, 7, none,  wheelMove (notch),             3, 0.97f, 1.0f },
        { "skewed range, along its travel",    attack,   60, 80, 7, none,  wheelMove (notch),             1, 0.5f,  0.52f },
        { "whole numbers, the next one",       mode,     60, 80, 7, none,  wheelMove (notch),             1, 0.5f,  0.75f },
        { "whole numbers, down",               mode,     60, 80, 7, none,  wheelMove (-notch),            1, 0.5f,  0.25f },
        { "whole numbers, fine: the next one", mode,     60, 80, 7, shift, wheelMove (notch),             1, 0.5f,  0.75f },
        { "whole numbers, two notches",        mode,     60, 80, 7, none,  wheelMove (notch),             2, 0.0f,  0.5f },
        { "inverted, as it is drawn",          inverted, 60, 80, 7, none,  wheelMove (notch),             1, 0.3f,  0.32f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TW_Slider knob (c.parameter);
        knob.style = c.style;
        knob.setBounds (0, 0, c.w, c.h);
        c.parameter->setValueNotifyingHost (c.from);
        ASSERT_NEAR (c.parameter->getValue(), c.from, 1e-6f);

        for (int i = 0; i < c.notches; ++i)
            knob.mouseWheelMove (event (knob, { 10, 10 }, { 10, 10 }, c.keys, 0), c.wheel);

        EXPECT_NEAR (c.parameter->getValue(), c.expected, 1e-5f);
    }

    EXPECT_EQ (mode->getUnnormalisedValue(), 2.0f) << "kept whole";
}

// A knob hands the wheel on where it takes none (while it waits for MIDI, under a disabled
// parent, which passes it to the nearest enabled ancestor as JUCE does), and so does a switch;
// either way nothing moves.
TEST_F (ControlsTest, WhereAControlTakesNoWheelItsParentGetsIt)
{
    WheelParent parent, grandParent;
    grandParent.addAndMakeVisible (parent);
    const auto notch = wheelMove (TW_Slider::notchDelta);

    TW_Slider knob (gain);
    parent.addAndMakeVisible (knob);
    knob.setBounds (0, 0, 60, 80);
    gain->setValueInternal (0.5f, false, 0.0);

    knob.mouseWheelMove (event (knob, { 10, 10 }, { 10, 10 }, {}, 0), notch);
    EXPECT_EQ (parent.received, 0) << "a knob takes the wheel";
    EXPECT_NEAR (gain->getValue(), 0.52f, 1e-5f);

    gain->startLearning();
    knob.mouseWheelMove (event (knob, { 10, 10 }, { 10, 10 }, {}, 0), notch);
    EXPECT_EQ (parent.received, 1) << "while learning";
    gain->clearMappings();   // learning off

    parent.setEnabled (false);
    knob.mouseWheelMove (event (knob, { 10, 10 }, { 10, 10 }, {}, 0), notch);
    EXPECT_EQ (grandParent.received, 1) << "under a disabled parent";
    parent.setEnabled (true);
    EXPECT_NEAR (gain->getValue(), 0.52f, 1e-5f);

    auto* toggle = host->add (new MidiParam ("Toggle", juce::NormalisableRange<float> (0.0f, 1.0f)));
    TW_Button button (toggle);
    parent.addAndMakeVisible (button);
    button.setBounds (0, 0, 30, 20);
    button.mouseWheelMove (event (button, { 5, 5 }, { 5, 5 }, {}, 0), notch);
    EXPECT_EQ (parent.received, 2) << "a switch";
    EXPECT_EQ (toggle->getValue(), 0.0f);
    EXPECT_EQ (grandParent.received, 1);
}

// The host sees a burst of notches as one gesture around its values, ended once the wheel
// rests; a press during a burst ends it and opens its own.
TEST_F (ControlsTest, HostSeesOneGesturePerWheelBurst)
{
    TW_Slider knob (gain);
    knob.setBounds (0, 0, 60, 80);
    gain->setValueInternal (0.5f, false, 0.0);
    tw::test::pumpUntilPolledUpdatesDelivered();
    recorder.clear();

    const auto index = gain->getParameterIndex();
    const auto notch = wheelMove (TW_Slider::notchDelta);
    const auto wheelOnce = [&] { knob.mouseWheelMove (event (knob, { 10, 10 }, { 10, 10 }, {}, 0), notch); };

    for (int i = 0; i < 10; ++i)
        wheelOnce();

    EXPECT_EQ (recorder.count (index, HostCall::gestureBegin), 1u);
    EXPECT_EQ (recorder.count (index, HostCall::gestureEnd), 0u) << "the wheel has not rested yet";
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return recorder.count (index, HostCall::gestureEnd) == 1u; }));
    EXPECT_NEAR (recorder.getCalls (index, HostCall::value).back().newValue, 0.7f, 1e-5f);

    // A second burst, cut short by a press.
    wheelOnce();
    wheelOnce();
    knob.mouseDown (event (knob, { 30, 40 }, { 30, 40 }));
    knob.mouseUp (event (knob, { 30, 40 }, { 30, 40 }, {}));
    tw::test::pumpUntilPolledUpdatesDelivered();

    const auto kinds = gestureKinds();

    const std::vector<HostCall::Kind> expected { HostCall::gestureBegin, HostCall::value, HostCall::gestureEnd,
                                                 HostCall::gestureBegin, HostCall::value, HostCall::gestureEnd,
                                                 HostCall::gestureBegin, HostCall::gestureEnd };
    EXPECT_EQ (kinds, expected);
    EXPECT_NEAR (gain->getValue(), 0.74f, 1e-5f);
}

TEST_F (ControlsTest, LearningGlowsAndLeftClickMovesNothing)
{
    TW_Slider knob (gain);
    knob.setBounds (0, 0, 60, 40);   // a bar: a click would jump
    EXPECT_EQ (knob.getGlow().getRadius(), 0.0f);

    // Without a glow the knob paints straight, not through an image of its own.
    EXPECT_EQ (knob.getComponentEffect(), nullptr);

    gain->startLearning();
    knob.changeListenerCallback (nullptr);
    EXPECT_EQ (knob.getGlow().getRadius(), 3.0f);
    EXPECT_EQ (knob.getGlow().getColour(), juce::Colours::green);
    EXPECT_EQ (knob.getComponentEffect(), &knob.getGlow());

    // A mapping ends the learning; learning again with it glows orange.
    gain->addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 7, 64), {}));
    gain->startLearning();
    knob.changeListenerCallback (nullptr);
    EXPECT_EQ (knob.getGlow().getColour(), juce::Colours::orange);

    gain->setValueInternal (0.2f, false, 0.0);
    tw::test::pumpUntilPolledUpdatesDelivered();
    recorder.clear();
    pressDragRelease (knob, { 50, 20 }, { 50, 20 });
    tw::test::pumpUntilPolledUpdatesDelivered();
    EXPECT_NEAR (gain->getNormalisedValue(), 0.2f, 1e-6f);
    EXPECT_EQ (recorder.count (gain->getParameterIndex(), HostCall::value), 0u);
    EXPECT_TRUE (gain->isLearning());
}

TEST_F (ControlsTest, RebindingFollowsTheNewParameterOnly)
{
    auto other = std::make_unique<MidiParam> ("Other", juce::NormalisableRange<float> (0.0f, 1.0f));
    TW_Slider knob (other.get());
    knob.setBounds (0, 0, 60, 40);
    knob.setKnobName ("Other");

    knob.setParameter (gain);
    other.reset();   // the knob and its label let go of it
    EXPECT_EQ (knob.getParameter(), gain);
    EXPECT_TRUE (knob.isEnabled());

    pressDragRelease (knob, { 45, 20 }, { 45, 20 });
    EXPECT_NEAR (gain->getNormalisedValue(), 0.75f, 1e-5f);

    // Host automation reaches the caption through the knob's new attachment, at the knob's
    // next repaint at the latest.
    knob.getNameLabel()->timerCallback();
    gain->setValue (0.25f);
    gain->sendValueChangedMessageToListeners (0.25f);
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return knob.getNameLabel()->getText() == "0.25"; }, 2000))
        << knob.getNameLabel()->getText();
}

//==============================================================================
TEST_F (ControlsTest, TypedValuesAreStoredAsTyped)
{
    // What the caption shows can be typed back, as can the bare number in its unit; on a skewed
    // range the value is kept as typed, not as its normalised form maps back (30 ms was kept
    // as 29.99998 ms and shown as 29 ms). Anything else leaves the value alone.
    auto* attack = host->add (new MidiParam ("Attack", juce::NormalisableRange<float> (0.01f, 400.0f)));
    attack->setSkew (0.1f);
    attack->setUnits ("ms");
    auto* release = host->add (new MidiParam ("Release", juce::NormalisableRange<float> (0.1f, 5000.0f)));
    release->setSkew (0.1f);
    release->setUnits ("ms");
    auto* threshold = host->add (new MidiParam ("Threshold", juce::NormalisableRange<float> (-48.0f, 0.0f)));
    threshold->setUnits ("dB");
    auto* ratio = host->add (new MidiParam ("Ratio", juce::NormalisableRange<float> (0.0f, 1.0f)));
    ratio->setValueSuffix (":1");

    struct Case { MidiParam* param; const char* text; float expected; const char* shown; };

    const Case cases[] = {
        { attack,    "30 ms",  30.0f,   "30 ms" },   { attack,    "30",    30.0f,  "30 ms" },
        { attack,    "0.5",    0.5f,    "0.50 ms" }, { attack,    "7.3",   7.3f,   "7.3 ms" },
        { attack,    "1000",   400.0f,  "400 ms" },  { attack,    "fast",  400.0f, "400 ms" },
        { release,   "2.5 s",  2500.0f, "2.5 s" },   { release,   "250",   250.0f, "250 ms" },
        { threshold, "-20 dB", -20.0f,  "-20 dB" },  { threshold, "-3.5",  -3.5f,  "-3.5 dB" },
        { threshold, "",       -3.5f,   "-3.5 dB" }, { threshold, "-3a",   -3.5f,  "-3.5 dB" },
        { ratio,     "4:1",    0.75f,   "4.0:1" },   { ratio,     "2",     0.5f,   "2.0:1" },
        { ratio,     "0",      0.5f,    "2.0:1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.param->getName (10)) + ": " + c.text);
        TW_Slider knob (c.param);
        juce::TextEditor editor;
        editor.setText (c.text);
        knob.editorHidden (nullptr, editor);
        EXPECT_EQ (c.param->getUnnormalisedValue(), c.expected);
        EXPECT_EQ (NameAndValueLabel::formatValue (*c.param), c.shown);
        EXPECT_EQ (c.param->getText (c.param->getValue(), 32), c.shown) << "a host shows the same";
    }
}

//==============================================================================
TEST (KnobGeometry, ShapesAndNumbers)
{
    using Shape = KnobGeometry::Shape;

    auto g = KnobGeometry::compute (60, 80, 12, 7, false, 0.5f, 0.5f, false);
    EXPECT_EQ (g.shape, Shape::fullKnob);
    EXPECT_FLOAT_EQ (g.cx, 30.0f);
    EXPECT_FLOAT_EQ (g.r, 28.0f);
    EXPECT_FLOAT_EQ (g.cy, 47.0f);
    EXPECT_EQ (g.circle, juce::Rectangle<float> (2, 19, 56, 56));

    struct Case { int w, h; bool keepRotary; Shape shape; float r; };

    const Case cases[] = {
        { 30, 40, false, Shape::fullKnob,      12.0f },
        { 28, 40, false, Shape::fullKnob,      12.0f },
        { 26, 40, true,  Shape::reducedKnob,   11.0f },
        { 26, 40, false, Shape::verticalBar,   0.0f },
        { 40, 60, false, Shape::fullKnob,      18.0f },    // exactly 2:3 draws as a knob
        { 25, 19, false, Shape::nothing,       0.0f },
        { 11, 14, false, Shape::nothing,       0.0f },
        { 90, 40, false, Shape::horizontalBar, 0.0f },
        { 90, 40, true,  Shape::fullKnob,      12.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.w) + " x " + juce::String (c.h));
        g = KnobGeometry::compute (c.w, c.h, 12, 7, c.keepRotary, 0.5f, 0.5f, false);
        EXPECT_EQ (g.shape, c.shape);

        if (c.r > 0)
            EXPECT_FLOAT_EQ (g.r, c.r);
    }

    // The arc's angles; a bar at 0 still fills 1 %; a fader's handle at 1 is centred at y = 6.
    EXPECT_FLOAT_EQ (KnobGeometry::compute (60, 80, 12, 7, false, 1.0f, 1.0f, false).angle, 11.0f * juce::MathConstants<float>::pi / 4.0f);
    EXPECT_FLOAT_EQ (KnobGeometry::compute (60, 80, 12, 7, false, 0.0f, 0.0f, false).angle, 5.0f * juce::MathConstants<float>::pi / 4.0f);
    EXPECT_FLOAT_EQ (KnobGeometry::compute (90, 40, 0, 7, false, 0.0f, 0.0f, false).valueBar.getWidth(), 0.84f);
    EXPECT_EQ (KnobGeometry::compute (90, 40, 12, 7, false, std::nanf (""), 0.0f, false).shape, Shape::horizontalBar);
    EXPECT_EQ (KnobGeometry::compute (60, 80, 12, 7, false, std::nanf (""), 0.0f, false).shape, Shape::nothing);

    const auto fader = KnobGeometry::compute (20, 100, 12, 1, false, 1.0f, 1.0f, false);
    EXPECT_EQ (fader.shape, Shape::linear);
    EXPECT_FLOAT_EQ (fader.handle.getHeight(), 10.0f);
    EXPECT_FLOAT_EQ (fader.handle.getCentreY(), 6.0f);
    EXPECT_FLOAT_EQ (KnobGeometry::compute (20, 100, 12, 1, false, 1.0f, 1.0f, true).handle.getCentreY(), 94.0f);
}

//==============================================================================
namespace
{
    /** The pixel of a ring at angle (JUCE's: 0 at twelve, clockwise) and radius from the knob's centre. */
    juce::Colour ringPixel (const juce::Image& image, const KnobGeometry& g, float angle, float radius)
    {
        return image.getPixelAt (juce::roundToInt (g.cx + radius * std::sin (angle)),
                                 juce::roundToInt (g.cy - radius * std::cos (angle)));
    }
}

TEST (KnobGeometry, TheCapCoversWhatIsLeftOutUnderIt)
{
    // The body under an opaque cap is not painted where the cap covers it completely: every pixel
    // of that square must be fully covered by the cap's circle, wherever it falls on the pixel
    // grid and at twice the pixels; large caps leave most of their area out, tiny ones nothing.
    struct Case { juce::Rectangle<float> box; bool leavesOut; };

    const Case cases[] = {
        { { 10.0f, 10.0f, 36.0f, 36.0f }, true },
        { { 10.3f, 9.7f, 36.0f, 36.0f }, true },
        { { 3.71f, 4.13f, 17.33f, 17.33f }, true },
        { { 0.5f, 0.5f, 60.6f, 60.6f }, true },
        { { 5.0f, 5.0f, 6.0f, 6.0f }, true },
        { { 5.0f, 5.0f, 4.0f, 4.0f }, false },
        { { 5.2f, 5.9f, 3.0f, 3.0f }, false },
    };

    for (const auto& c : cases)
    {
        const auto hidden = KnobGeometry::coveredBy (c.box);
        EXPECT_EQ (! hidden.isEmpty(), c.leavesOut) << c.box.toString();

        if (c.leavesOut)
            EXPECT_GT ((float) (hidden.getWidth() * hidden.getHeight()), 0.1f * c.box.getWidth() * c.box.getHeight()) << c.box.toString();

        for (const auto scale : { 1, 2 })
        {
            const auto image = tw::test::renderWith (80 * scale, 80 * scale, [&] (juce::Graphics& g)
            {
                g.addTransform (juce::AffineTransform::scale ((float) scale));
                g.setColour (juce::Colours::white);
                g.fillEllipse (c.box);
            });

            for (int y = hidden.getY() * scale; y < hidden.getBottom() * scale; ++y)
                for (int x = hidden.getX() * scale; x < hidden.getRight() * scale; ++x)
                    ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 255) << c.box.toString() << " at " << x << ", " << y;
        }
    }
}

TEST_F (ControlsTest, KnobDrawing)
{
    const MonitorAreas::ScopedDisplays display { MonitorAreas::ScopedDisplays::single ({ 0, 0, 1920, 1080 }) };

    // Too small for any shape.
    for (auto size : { juce::Point<int> (25, 19), juce::Point<int> (11, 14) })
    {
        TW_Slider knob (gain);
        knob.setSize (size.x, size.y);
        EXPECT_TRUE (tw::test::isFullyTransparent (tw::test::renderComponent (knob))) << size.toString();
    }

    TW_Slider knob (gain);
    knob.setBounds (100, 300, 60, 80);
    const auto g = KnobGeometry::compute (60, 80, 0, 7, false, 0.5f, 0.5f, false);

    // The value arc ends where the value is.
    gain->setValueInternal (0.0f, false, 0.0);
    const auto atZero = tw::test::renderComponent (knob);
    gain->setValueInternal (1.0f, false, 0.0);
    const auto atOne = tw::test::renderComponent (knob);
    const auto nearEnd = KnobGeometry::angleOf (0.97f), arcRadius = 22.7f;
    EXPECT_GT (ringPixel (atOne, g, nearEnd, arcRadius).getBrightness(),
               ringPixel (atZero, g, nearEnd, arcRadius).getBrightness() + 0.1f);

    // The automator's modulation: lightColour at alpha 191 over the track, between base and value.
    gain->setValueInternal (0.6f, false, 0.0);
    const auto still = tw::test::renderComponent (knob);
    auto* automator = gain->getOrCreateAutomator();
    automator->setRunning (true);
    automator->setBaseValue (0.2f);
    ASSERT_TRUE (gain->isAutomatorRunning());
    const auto moving = tw::test::renderComponent (knob);
    const auto between = KnobGeometry::angleOf (0.4f), outside = KnobGeometry::angleOf (0.8f), trackRadius = 26.5f;
    EXPECT_TRUE (tw::test::isNear (ringPixel (moving, g, between, trackRadius),
                                   ringPixel (still, g, between, trackRadius).overlaidWith (knob.lightColour.withAlpha ((juce::uint8) 191)), 6));
    EXPECT_TRUE (tw::test::isNear (ringPixel (moving, g, outside, trackRadius), ringPixel (still, g, outside, trackRadius), 2));
    automator->setRunning (false);

    // The pending value marks the same ring between value and pending.
    gain->pendingValue = 0.9f;
    const auto pending = tw::test::renderComponent (knob);
    gain->pendingValue = -1.0f;
    EXPECT_FALSE (tw::test::isNear (ringPixel (pending, g, KnobGeometry::angleOf (0.75f), trackRadius),
                                    ringPixel (still, g, KnobGeometry::angleOf (0.75f), trackRadius), 10));

    // A narrowed range shows yellow over its part of the arc only.
    const auto full = tw::test::renderComponent (knob);
    gain->getValueObject()->setCurrentRange (0.5f, 1.0f);
    const auto narrowed = tw::test::renderComponent (knob);
    gain->getValueObject()->resetCurrentRange();
    EXPECT_TRUE (tw::test::isNear (ringPixel (narrowed, g, KnobGeometry::angleOf (0.3f), arcRadius), ringPixel (full, g, KnobGeometry::angleOf (0.3f), arcRadius), 2));
    const auto inRange = ringPixel (narrowed, g, KnobGeometry::angleOf (0.55f), arcRadius);
    const auto plain = ringPixel (full, g, KnobGeometry::angleOf (0.55f), arcRadius);
    EXPECT_GT ((int) inRange.getRed() + inRange.getGreen() - 2 * inRange.getBlue(), (int) plain.getRed() + plain.getGreen() - 2 * plain.getBlue() + 20);

    // The highlight follows the knob's place on the display.
    EXPECT_LT (knob.monitorOffset (3.0f, 2.0f).x, 0.0f);
    knob.setTopLeftPosition (1800, 300);
    EXPECT_NEAR (knob.monitorOffset (3.0f, 2.0f).x, 3.0f * (1830.0f - 960.0f) / 960.0f, 1e-4f);
    const auto right = tw::test::renderComponent (knob);
    knob.setTopLeftPosition (100, 300);
    EXPECT_NE (tw::test::drawnBounds (right), juce::Rectangle<int>());
    tw::test::savePng (right, "knob_right");
    tw::test::savePng (moving, "knob_modulated");
}

TEST_F (ControlsTest, KnobRepaintsOnlyForWhatItShowsAndAtMostOncePerTick)
{
    TW_Slider knob (gain);
    knob.setBounds (100, 100, 60, 80);
    knob.setKnobName ("Gain");
    knob.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    knob.setVisible (true);
    tw::test::PaintCounter counter (knob);
    auto* label = knob.getNameLabel();

    auto hostSends = [&] (float v)
    {
        gain->setValue (v);
        gain->sendValueChangedMessageToListeners (v);
    };

    hostSends (0.3f);
    tw::test::pumpFor (3 * TW_Slider::tickMs);

    // The window's first exposure may come late on a loaded display server, and the caption
    // takes its text with the knob's paint: wait until the knob has stopped painting before
    // anything is read or counted.
    for (int settle = 0; settle < 50; ++settle)
    {
        const auto before = counter.paints;
        tw::test::pumpFor (3 * TW_Slider::tickMs);

        if (counter.paints == before && counter.paints > 0)
            break;
    }

    const auto shown = label->getText();
    EXPECT_EQ (shown, NameAndValueLabel::formatValue (*gain));

    // A host that sends the value the knob shows, block after block: nothing to draw.
    counter.paints = 0;

    for (int i = 0; i < 20; ++i)
    {
        hostSends (0.3f);
        tw::test::pumpFor (2);
    }

    tw::test::pumpFor (3 * TW_Slider::tickMs);
    EXPECT_EQ (counter.paints, 0);
    EXPECT_EQ (label->getText(), shown);

    // A new value every few milliseconds: a repaint per tick at most, the caption with the knob,
    // and the last value shown in the end.
    counter.paints = 0;
    const auto start = juce::Time::getMillisecondCounter();

    for (int i = 0; i < 40; ++i)
    {
        hostSends (0.01f * (float) i);
        tw::test::pumpFor (2);
    }

    tw::test::pumpFor (3 * TW_Slider::tickMs);
    const auto elapsed = (int) (juce::Time::getMillisecondCounter() - start);
    EXPECT_GT (counter.paints, 0);
    EXPECT_LE (counter.paints, 2 + elapsed / TW_Slider::tickMs) << elapsed << " ms";
    EXPECT_EQ (label->getText(), NameAndValueLabel::formatValue (*gain));
    knob.removeFromDesktop();
}

TEST_F (ControlsTest, ControlsThatAHostMovesRepaintInTheSameFramesAndSwitchesOnlyWhenTheyFlip)
{
    auto* ratio = host->add (new MidiParam ("Ratio", juce::NormalisableRange<float> (0.0f, 1.0f)));
    auto* bypass = host->add (new MidiParam ("Bypass", juce::NormalisableRange<float> (0.0f, 1.0f)));

    auto hostSends = [] (MidiParam* p, float v)
    {
        p->setValue (v);
        p->sendValueChangedMessageToListeners (v);
    };

    // Controls made at different moments, as when a panel adds some later.
    Window window;
    window.setBounds (100, 100, 300, 120);
    TW_Slider gainKnob (gain);
    tw::test::pumpFor (15);
    TW_Slider ratioKnob (ratio);
    tw::test::pumpFor (15);
    TW_Button bypassButton (bypass);

    gainKnob.setBounds (0, 0, 60, 80);
    ratioKnob.setBounds (100, 0, 60, 80);
    bypassButton.setBounds (200, 0, 60, 20);

    for (auto* c : std::initializer_list<juce::Component*> { &gainKnob, &ratioKnob, &bypassButton })
        window.addAndMakeVisible (c);

    FrameNotes gainNotes (gainKnob, window), ratioNotes (ratioKnob, window), bypassNotes (bypassButton, window);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    settle (window);

    // The host moves everything every block: the knobs repaint in the same frames, and the switch,
    // flipped every block, in some of them.
    for (auto* notes : { &gainNotes, &ratioNotes, &bypassNotes })
        notes->frames.clear();

    const auto start = juce::Time::getMillisecondCounter();

    for (int i = 0; i < 30; ++i)
    {
        hostSends (gain, 0.02f * (float) i + 0.1f);
        hostSends (ratio, 0.9f - 0.02f * (float) i);
        hostSends (bypass, i % 2 == 0 ? 1.0f : 0.0f);   // off before: the first block flips it too
        tw::test::pumpFor (10);

        // The first block after a pause shows at once, as each control hears of it (a loaded
        // display server may paint in between); the blocks after it wait for the ticks.
        if (i == 0)
            for (auto* notes : { &gainNotes, &ratioNotes, &bypassNotes })
                notes->frames.clear();
    }

    tw::test::pumpFor (3 * TW_Slider::tickMs);
    const auto elapsed = (int) (juce::Time::getMillisecondCounter() - start);

    // A control whose last picture is older than two ticks shows the first block at once, and
    // that paint may land after the clearing above when the display is slow; the knobs' shared
    // clock governs from the first frame both knobs painted in.
    const auto firstCommon = std::find_if (gainNotes.frames.begin(), gainNotes.frames.end(),
                                           [&] (int f) { return ratioNotes.frames.count (f) > 0; });
    ASSERT_NE (firstCommon, gainNotes.frames.end())
        << ::testing::PrintToString (gainNotes.frames) << " " << ::testing::PrintToString (ratioNotes.frames);
    const auto from = *firstCommon;

    for (auto* notes : { &gainNotes, &ratioNotes, &bypassNotes })
        notes->frames.erase (notes->frames.begin(), notes->frames.lower_bound (from));

    EXPECT_FALSE (gainNotes.frames.empty());
    EXPECT_EQ (gainNotes.frames, ratioNotes.frames);
    EXPECT_FALSE (bypassNotes.frames.empty());
    EXPECT_TRUE (std::includes (gainNotes.frames.begin(), gainNotes.frames.end(),
                                bypassNotes.frames.begin(), bypassNotes.frames.end()))
        << ::testing::PrintToString (gainNotes.frames) << " " << ::testing::PrintToString (bypassNotes.frames);
    EXPECT_LE ((int) bypassNotes.frames.size(), 2 + elapsed / TW_Slider::tickMs) << elapsed << " ms";

    // Values that leave the switch on repaint nothing; the flip to off repaints it.
    hostSends (bypass, 1.0f);
    tw::test::pumpFor (3 * TW_Slider::tickMs);
    bypassNotes.frames.clear();

    for (int i = 0; i < 10; ++i)
    {
        hostSends (bypass, 0.5f + 0.05f * (float) i);
        tw::test::pumpFor (5);
    }

    tw::test::pumpFor (3 * TW_Slider::tickMs);
    EXPECT_TRUE (bypassNotes.frames.empty());

    hostSends (bypass, 0.0f);
    tw::test::pumpFor (3 * TW_Slider::tickMs);
    EXPECT_FALSE (bypassNotes.frames.empty());

    window.removeFromDesktop();
}

TEST_F (ControlsTest, DisplaysAndControlsOfThePanelRepaintInTheDisplaysFrames)
{
    // Displays tick at 40 and 50 ms, made at different moments, while a host moves a knob every
    // few milliseconds. Everything the 50 ms display and the knob show reaches the window in
    // frames that the 40 ms display, which repaints at every tick, paints in anyway.
    struct Display : public juce::Component,
                     public PanelTimer
    {
        explicit Display (int periodMs)   { startTimer (periodMs); }
        ~Display() override               { stopTimer(); }
        void timerCallback() override     { repaint(); }
    };

    Window window;
    window.setBounds (100, 100, 300, 120);
    Display history (40);
    tw::test::pumpFor (15);
    Display readout (50);
    tw::test::pumpFor (7);
    TW_Slider knob (gain);

    // Side by side: a frame paints a display's notes only when that display repainted.
    history.setBounds (0, 0, 90, 120);
    knob.setBounds (100, 0, 60, 80);
    readout.setBounds (200, 0, 60, 20);

    for (auto* c : std::initializer_list<juce::Component*> { &history, &readout, &knob })
        window.addAndMakeVisible (c);

    FrameNotes historyNotes (history, window), readoutNotes (readout, window), knobNotes (knob, window);
    window.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    window.setVisible (true);
    tw::test::pumpFor (200);

    auto hostSends = [this] (int i)
    {
        const auto v = 0.1f + 0.001f * (float) i;
        gain->setValue (v);
        gain->sendValueChangedMessageToListeners (v);
    };

    int block = 0;

    // The first value after a pause shows at once; the ones after it at the ticks.
    for (; block < 10; ++block)
    {
        hostSends (block);
        tw::test::pumpFor (10);
    }

    for (auto* notes : { &historyNotes, &readoutNotes, &knobNotes })
        notes->frames.clear();

    for (; block < 60; ++block)
    {
        hostSends (block);
        tw::test::pumpFor (10);
    }

    EXPECT_FALSE (readoutNotes.frames.empty());
    EXPECT_FALSE (knobNotes.frames.empty());

    for (auto* notes : { &readoutNotes, &knobNotes })
        EXPECT_TRUE (std::includes (historyNotes.frames.begin(), historyNotes.frames.end(),
                                    notes->frames.begin(), notes->frames.end()))
            << ::testing::PrintToString (historyNotes.frames) << " " << ::testing::PrintToString (notes->frames);

    window.removeFromDesktop();
}

TEST_F (ControlsTest, EnablementSetByThePanelHoldsAndRepaintsAtMostOncePerTick)
{
    TW_Slider knob (gain);
    knob.setBounds (100, 100, 60, 80);
    knob.setKnobName ("Gain");

    auto hostSends = [this] (float v)
    {
        gain->setValue (v);
        gain->sendValueChangedMessageToListeners (v);
        tw::test::pumpUntilPolledUpdatesDelivered();
    };

    // The panel disables the knob (as it does Release while AutoRelease is on); the host's
    // values for it leave it disabled.
    knob.setEnabled (false);

    for (int i = 0; i < 5; ++i)
        hostSends (0.1f * (float) i);

    EXPECT_FALSE (knob.isEnabled());

    // A change of the parameter's own enable flag still reaches the knob, either way.
    gain->setEnabled (false);
    hostSends (0.6f);
    EXPECT_FALSE (knob.isEnabled());
    knob.setEnabled (true);
    hostSends (0.7f);
    EXPECT_TRUE (knob.isEnabled());
    gain->setEnabled (true);
    knob.setEnabled (false);
    hostSends (0.8f);
    EXPECT_TRUE (knob.isEnabled());

    // A host that flips the switch the panel enables the knob by, block after block: the knob
    // (and its caption with it) repaints at most once per tick.
    knob.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    knob.setVisible (true);
    tw::test::PaintCounter counter (knob);

    for (int settling = 0; settling < 50; ++settling)
    {
        const auto before = counter.paints;
        tw::test::pumpFor (3 * TW_Slider::tickMs);

        if (counter.paints == before && counter.paints > 0)
            break;
    }

    counter.paints = 0;
    const auto start = juce::Time::getMillisecondCounter();

    for (int i = 0; i < 100; ++i)
    {
        knob.setEnabled (i % 2 == 0);
        tw::test::pumpFor (3);
    }

    tw::test::pumpFor (3 * TW_Slider::tickMs);
    const auto elapsed = (int) (juce::Time::getMillisecondCounter() - start);
    EXPECT_GT (counter.paints, 0);
    EXPECT_LE (counter.paints, 2 + elapsed / TW_Slider::tickMs) << elapsed << " ms";
    knob.removeFromDesktop();
}

TEST_F (ControlsTest, KnobPaintsAsANewKnobAfterEveryChange)
{
    // The parts that stay still are kept as pictures: a knob that has painted before must paint
    // exactly what a knob painting for the first time paints, whatever changed in between.
    const MonitorAreas::ScopedDisplays display { MonitorAreas::ScopedDisplays::single ({ 0, 0, 1920, 1080 }) };

    struct Case
    {
        const char* what;
        std::function<void (TW_Slider&)> change;
        float scale;
        std::function<void (TW_Slider&)> alsoOnTheNewKnob = {};   // a change of the knob itself
    };

    // The knob inside a panel inside the component that is painted, as in an editor.
    juce::Component holder, panel;
    holder.setBounds (0, 0, 600, 420);
    holder.addAndMakeVisible (panel);
    panel.setBounds (0, 0, 400, 300);

    auto place = [&] (TW_Slider& k, juce::Rectangle<int> bounds)
    {
        panel.addAndMakeVisible (k);
        k.setBounds (bounds);
        k.setKnobName ("Gain");
    };

    const Case cases[] = {
        { "a value",               [&] (TW_Slider&) { gain->setValueInternal (0.8f, false, 0.0); },            1.0f },
        { "disabled",              [] (TW_Slider& k) { k.setEnabled (false); },                                 1.0f },
        { "another scheme",        [&] (TW_Slider&) { look->setColourScheme (juce::Colours::orange.withBrightness (0.6f), 0.5f, 0.3f); }, 1.0f },
        { "another size",          [] (TW_Slider& k) { k.setSize (90, 100); },                                  1.0f },
        { "a small knob",          [] (TW_Slider& k) { k.setSize (30, 30); },                                   1.0f },
        { "another place",         [] (TW_Slider& k) { k.setTopLeftPosition (300, 200); },                      1.0f },
        { "twice the pixels",      [] (TW_Slider&) {},                                                          2.0f },
        { "a fractional scale",    [] (TW_Slider&) {},                                                          1.37f },
        { "a transformed parent",  [&] (TW_Slider&) { panel.setTransform (juce::AffineTransform::scale (1.2731f).translated (3.0f, 7.0f)); }, 1.0f },

        // The knob's own colours are shifted from its parent's, and kept while those stay.
        { "the parent's own colour", [&] (TW_Slider&) { panel.setColour (StyleSheet::buttonColourId, juce::Colours::darkred); }, 1.0f },
        { "the parent's own text colour", [&] (TW_Slider&) { panel.setColour (StyleSheet::textColourId, juce::Colours::yellow); }, 1.0f },
        { "another colour shift",  [] (TW_Slider& k) { k.setColourShift (0.15f, 0.6f); },                      1.0f,
                                   [] (TW_Slider& k) { k.setColourShift (0.15f, 0.6f); } },

        // The caption keeps its laid-out text while text, font and size stay.
        { "another name",          [] (TW_Slider& k) { k.setKnobName ("Release"); },                           1.0f,
                                   [] (TW_Slider& k) { k.setKnobName ("Release"); } },
        { "the caption's font",    [] (TW_Slider& k) { k.getNameLabel()->setFont (juce::Font (9.0f)); },        1.0f,
                                   [] (TW_Slider& k) { k.getNameLabel()->setFont (juce::Font (9.0f)); } },
        { "a wider knob",          [] (TW_Slider& k) { k.setSize (84, 80); },                                  1.0f },
    };

    // Painted into a picture (the kept pictures' and the paths' way), and as a window paints its
    // frames (the moving parts composed from the rings kept for the knob's geometry).
    for (const auto inFrame : { false, true })
    {
        const auto render = [inFrame] (juce::Component& c, float scale = 1.0f)
        {
            return inFrame ? renderInFrame (c, scale) : tw::test::renderComponent (c, scale);
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (inFrame ? "in a window's frame" : "into a picture");
            gain->setValueInternal (0.3f, false, 0.0);
            look->setColourScheme (juce::Colours::steelblue.withBrightness (0.1f), 1.0f, 0.0f);
            panel.setTransform ({});
            panel.removeColour (StyleSheet::buttonColourId);
            panel.removeColour (StyleSheet::textColourId);

            TW_Slider knob (gain);
            place (knob, { 20, 30, 60, 80 });
            render (holder);
            render (holder, c.scale);

            c.change (knob);
            tw::test::pumpFor (3 * TW_Slider::tickMs);   // the caption follows a new value at the knob's tick
            const auto again = render (holder, c.scale);

            TW_Slider fresh (gain);
            panel.removeChildComponent (&knob);
            place (fresh, knob.getBounds());
            fresh.setEnabled (knob.isEnabled());

            if (c.alsoOnTheNewKnob != nullptr)
                c.alsoOnTheNewKnob (fresh);

            const auto first = render (holder, c.scale);

            EXPECT_FALSE (tw::test::isFullyTransparent (first)) << c.what;
            EXPECT_EQ (tw::test::drawnBounds (again), tw::test::drawnBounds (first)) << c.what;
            auto differing = 0;

            for (int y = 0; y < first.getHeight(); ++y)
                for (int x = 0; x < first.getWidth(); ++x)
                    differing += again.getPixelAt (x, y) != first.getPixelAt (x, y) ? 1 : 0;

            EXPECT_EQ (differing, 0) << c.what;
        }
    }

    look->setColourScheme (juce::Colours::steelblue.withBrightness (0.1f), 1.0f, 0.0f);
}

TEST_F (ControlsTest, KeptPicturesPaintWhatTheDirectPaintPaints)
{
    // The parts kept as pictures (shadow, cap, the fader's track) and the track ring mixed from
    // two pictures by the value, against the same knob painted directly: with a component effect
    // (as the learner's glow has) the knob paints every part itself. At the holder's origin, so
    // that the effect's image and the holder's lie on the same pixels: a path's edges at other
    // offsets can fall differently on the pixels whatever is kept.
    const MonitorAreas::ScopedDisplays display { MonitorAreas::ScopedDisplays::single ({ 0, 0, 1920, 1080 }) };

    struct Case
    {
        const char* what;
        juce::Rectangle<int> bounds;
        int style;
    };

    const Case cases[] = {
        { "a knob",               { 0, 0, 85, 90 },  7 },
        { "a small full knob",    { 0, 0, 60, 50 },  7 },
        { "a reduced knob",       { 0, 0, 30, 30 },  7 },
        { "a fader",              { 0, 0, 40, 166 }, 1 },
        { "a horizontal slider",  { 0, 0, 120, 24 }, 2 },
        { "a horizontal bar",     { 0, 0, 120, 30 }, 7 },
        { "a vertical bar",       { 0, 0, 26, 140 }, 7 },
    };

    // On an opaque backdrop, as in an editor: on a transparent one, the colours of pixels that
    // are nearly transparent (the shadow's rim) would weigh as much as any other.
    struct Backdrop : public juce::Component
    {
        void paint (juce::Graphics& g) override     { g.fillAll (juce::Colour (0xff2a3038)); }
    };

    Backdrop holder;
    holder.setBounds (0, 0, 300, 200);
    AsItIs asItIs;

    for (const auto& c : cases)
    {
        for (const auto value : { 0.0f, 0.37f, 0.81f, 1.0f })
        {
            for (const auto scale : { 1.0f, 2.0f })
            {
                gain->setValueInternal (value, false, 0.0);
                TW_Slider knob (gain);
                knob.style = c.style;
                holder.addAndMakeVisible (knob);
                knob.setBounds (c.bounds);
                knob.setKnobName ("Gain");

                tw::test::renderComponent (holder, scale);   // the pictures of an earlier value stay
                gain->setValueInternal (value * 0.5f + 0.1f, false, 0.0);
                tw::test::renderComponent (holder, scale);
                gain->setValueInternal (value, false, 0.0);
                const auto kept = tw::test::renderComponent (holder, scale);

                knob.setComponentEffect (&asItIs);
                const auto direct = tw::test::renderComponent (holder, scale);
                knob.setComponentEffect (nullptr);
                holder.removeChildComponent (&knob);

                ASSERT_FALSE (tw::test::isFullyTransparent (direct)) << c.what;
                EXPECT_LE (tw::test::largestDifference (kept, direct), 2) << c.what << " at " << value << ", " << scale << "x";
            }
        }
    }
}

TEST_F (ControlsTest, AKnobInAWindowsFramePaintsWhatItsPathsPaint)
{
    // In a window's frame at 1x a knob composes its moving parts (value arc, body and swept
    // part, pointer) from rings kept for its geometry, where into a picture it fills their
    // paths. The two must look the same over sizes, values from nothing to the whole travel,
    // scales and colours: at 1x, where the frame composes, every pixel within an eighth of the
    // full scale and only a few tens of the big knob's several hundred edge pixels more than
    // four levels apart (the edge table samples the paths' polygons, the frame works out
    // areas); a scaled frame fills the paths itself, pixel for pixel.
    const MonitorAreas::ScopedDisplays display { MonitorAreas::ScopedDisplays::single ({ 0, 0, 1920, 1080 }) };

    struct Backdrop : public juce::Component
    {
        void paint (juce::Graphics& g) override     { g.fillAll (juce::Colour (0xff2a3038)); }
    };

    const juce::Rectangle<int> sizes[] = {
        { 13, 7, 85, 90 },   // the threshold's
        { 5, 12, 60, 50 },   // the mix's
        { 9, 3, 48, 56 },    // a small full knob
        { 20, 21, 30, 30 },  // a reduced knob: only its pointer moves
    };

    enum class State { enabled, disabled, hover };

    Backdrop holder;
    holder.setBounds (0, 0, 110, 100);
    holder.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    holder.setVisible (true);
    auto* peer = holder.getPeer();
    ASSERT_NE (peer, nullptr);

    const auto moveMouse = [&] (juce::Point<float> where)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, where, {},
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    };

    for (const auto& bounds : sizes)
    {
        TW_Slider knob (gain);
        holder.addAndMakeVisible (knob);
        knob.setBounds (bounds);
        knob.setKnobName ("Gain");

        for (const auto state : { State::enabled, State::disabled, State::hover })
        {
            knob.setEnabled (state != State::disabled);
            moveMouse (state == State::hover ? bounds.getCentre().toFloat() : juce::Point<float> (-50.0f, -50.0f));
            ASSERT_EQ (knob.isMouseOverOrDragging (true), state == State::hover);

            for (const auto value : { 0.0f, 0.0015f, 0.5f, 0.9985f, 1.0f })
            {
                for (const auto scale : { 1.0f, 2.0f, 1.37f })
                {
                    SCOPED_TRACE (bounds.toString() + " at " + juce::String (value) + ", " + juce::String (scale) + "x, state "
                                  + juce::String ((int) state));
                    gain->setValueInternal (value, false, 0.0);
                    const auto paths = tw::test::renderComponent (holder, scale);
                    const auto frame = renderInFrame (holder, scale);

                    auto largest = 0, overFour = 0;

                    for (int y = 0; y < paths.getHeight(); ++y)
                    {
                        for (int x = 0; x < paths.getWidth(); ++x)
                        {
                            const auto p = paths.getPixelAt (x, y), q = frame.getPixelAt (x, y);
                            const auto d = juce::jmax (std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                                       std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()));
                            largest = juce::jmax (largest, d);
                            overFour += d > 4 ? 1 : 0;
                        }
                    }

                    if (scale == 1.0f)
                    {
                        EXPECT_LE (largest, 32);
                        EXPECT_LE (overFour, 40);
                    }
                    else
                    {
                        EXPECT_EQ (largest, 0) << "a scaled frame fills the paths";
                    }
                }
            }
        }

        holder.removeChildComponent (&knob);
    }

    holder.removeFromDesktop();
}

TEST_F (ControlsTest, ABarsKeptBorderFollowsHoverAndFocus)
{
    // The bar's border is kept as a picture; hover and focus light it. After each change the
    // kept bar paints what the bar painting every part itself paints (with a component effect,
    // as under the learner's glow), and the change shows. Hover and focus are what JUCE's mouse
    // sources and focus say, so the bar goes on the (virtual) desktop and gets real events.
    const MonitorAreas::ScopedDisplays display { MonitorAreas::ScopedDisplays::single ({ 0, 0, 1920, 1080 }) };

    for (const auto bounds : { juce::Rectangle<int> (100, 100, 120, 30), juce::Rectangle<int> (100, 100, 26, 140) })
    {
        TW_Slider bar (gain);
        bar.style = 7;
        bar.setWantsKeyboardFocus (true);
        bar.setBounds (bounds);
        bar.addToDesktop (juce::ComponentPeer::windowIsTemporary);
        bar.setVisible (true);
        auto* peer = bar.getPeer();
        ASSERT_NE (peer, nullptr);
        AsItIs asItIs;

        const auto moveMouse = [&] (bool over)
        {
            peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse,
                                    over ? juce::Point<float> (5.0f, 5.0f) : juce::Point<float> (-50.0f, -50.0f), {},
                                    juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                    juce::Time::currentTimeMillis());
        };

        const struct { const char* name; bool hover, focused; } rows[] =
        {
            { "neither",         false, false },
            { "hover",           true,  false },
            { "hover and focus", true,  true },
            { "focus",           false, true },
            { "neither again",   false, false },
        };

        juce::Image previous;

        for (const auto scale : { 1.0f, 2.0f })
        {
            for (const auto& row : rows)
            {
                SCOPED_TRACE (juce::String (row.name) + " at " + juce::String (scale) + "x, " + bounds.toString());
                moveMouse (row.hover);

                if (row.focused)
                    ASSERT_TRUE (tw::test::pumpUntil ([&] { bar.grabKeyboardFocus(); return bar.hasKeyboardFocus (true); }));
                else
                    bar.giveAwayKeyboardFocus();

                ASSERT_EQ (bar.isMouseOverOrDragging (true), row.hover);

                const auto kept = tw::test::renderComponent (bar, scale);
                bar.setComponentEffect (&asItIs);
                const auto direct = tw::test::renderComponent (bar, scale);
                bar.setComponentEffect (nullptr);

                EXPECT_LE (tw::test::largestDifference (kept, direct), 2);

                if (previous.isValid() && previous.getBounds() == kept.getBounds())
                    EXPECT_GT (tw::test::largestDifference (kept, previous), 8) << "the change shows";

                previous = kept;
            }
        }

        bar.removeFromDesktop();
    }
}

TEST_F (ControlsTest, AKnobAHostMovesAtEveryTickPaintsWithoutItsPictureUntilItRests)
{
    // The panel has its knobs keep a picture of themselves; one that a host moves at every tick
    // of the controls' clock would draw it anew and copy it at every frame. Such a knob paints
    // straight into the window and keeps its picture again when it rests. Either way the knob
    // must look the same: within the two levels that blending in another order can move a pixel.
    const MonitorAreas::ScopedDisplays display { MonitorAreas::ScopedDisplays::single ({ 0, 0, 1920, 1080 }) };

    struct Backdrop : public juce::Component
    {
        void paint (juce::Graphics& g) override     { g.fillAll (juce::Colour (0xff2a3038)); }
    };

    Backdrop holder;
    holder.setBounds (0, 0, 200, 100);
    TW_Slider kept (gain), plain (gain);

    for (auto* knob : { &kept, &plain })
    {
        holder.addAndMakeVisible (*knob);
        knob->setKnobName ("Gain");
    }

    kept.setBounds (0, 0, 85, 90);
    plain.setBounds (100, 0, 85, 90);
    kept.setBufferedToImage (true);

    const auto pumpTicks = [] (int ticks)
    {
        const auto until = RepaintTick::Client::getTickCount() + ticks;
        EXPECT_TRUE (tw::test::pumpUntil ([until] { return RepaintTick::Client::getTickCount() >= until; }, 5000, 1));
    };

    // One new value per tick, as a host that automates every block brings several.
    const auto hostMoves = [&] (int ticks)
    {
        for (int tick = 0; tick < ticks; ++tick)
        {
            const auto v = 0.2f + 0.05f * (float) tick;
            gain->setValue (v);
            gain->sendValueChangedMessageToListeners (v);
            tw::test::pumpUntilPolledUpdatesDelivered();
            pumpTicks (1);
        }
    };

    const auto largestDifference = [] (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
    {
        auto difference = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                for (auto [p, q] : { std::pair (a.getPixelAt (x, y).getRed(), b.getPixelAt (x, y).getRed()),
                                     std::pair (a.getPixelAt (x, y).getGreen(), b.getPixelAt (x, y).getGreen()),
                                     std::pair (a.getPixelAt (x, y).getBlue(), b.getPixelAt (x, y).getBlue()) })
                    difference = std::max (difference, std::abs ((int) p - (int) q));

        return difference;
    };

    // A single new value is drawn into the picture, which stays.
    hostMoves (1);
    pumpTicks (3);
    EXPECT_NE (kept.getCachedComponentImage(), nullptr);

    hostMoves (6);
    EXPECT_EQ (kept.getCachedComponentImage(), nullptr);
    const auto whileMoving = std::array { tw::test::renderComponent (holder, 1.0f), tw::test::renderComponent (holder, 2.0f) };

    pumpTicks (2);
    EXPECT_NE (kept.getCachedComponentImage(), nullptr);
    EXPECT_EQ (plain.getCachedComponentImage(), nullptr);   // a knob without a picture gets none

    for (size_t i = 0; i < whileMoving.size(); ++i)
    {
        const auto scale = (float) (i + 1);
        const auto rested = tw::test::renderComponent (holder, scale);
        const auto area = (kept.getBounds().toFloat() * scale).toNearestInt();
        EXPECT_FALSE (tw::test::pixelIs (rested, area.getCentreX(), area.getCentreY(), juce::Colour (0xff2a3038), 8));
        EXPECT_LE (largestDifference (rested, whileMoving[i], area), 2) << scale << "x";
    }
}

TEST_F (ControlsTest, KnobColoursAndBars)
{
    TW_Slider knob (gain);
    knob.setBounds (0, 0, 60, 80);
    tw::test::renderComponent (knob);
    const auto dark = knob.darkColour, mid = knob.midColour, light = knob.lightColour;
    EXPECT_EQ (dark.getAlpha(), 255);

    knob.setEnabled (false);
    tw::test::renderComponent (knob);
    EXPECT_EQ (knob.darkColour, dark.withAlpha ((juce::uint8) 128));
    EXPECT_EQ (knob.lightColour, light.withAlpha ((juce::uint8) 128));
    knob.setEnabled (true);

    gain->addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 7, 64), {}));
    gain->addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 8, 64), {}));
    gain->startLearning();
    ASSERT_TRUE (gain->isLearning());
    tw::test::renderComponent (knob);
    EXPECT_EQ (knob.midColour, mid.interpolatedWith (juce::Colours::orange, 0.3f));
    EXPECT_EQ (knob.lightColour, light.interpolatedWith (juce::Colours::orange, 0.3f));
    gain->clearMappings();

    // 90 x 40: a bar over the deep background, even at 0 a sliver; keep-rotary: a knob.
    knob.setSize (90, 40);
    gain->setValueInternal (0.0f, false, 0.0);
    const auto bar = tw::test::renderComponent (knob);
    EXPECT_TRUE (tw::test::pixelIs (bar, 40, 20, knob.findColour (StyleSheet::deepBackgroundColourId), 2));
    EXPECT_FALSE (tw::test::isNear (bar.getPixelAt (3, 20), knob.findColour (StyleSheet::deepBackgroundColourId), 4));
    knob.keepRotary = true;
    const auto rotary = tw::test::renderComponent (knob);
    EXPECT_EQ (rotary.getPixelAt (1, 20).getAlpha(), 0);
    tw::test::savePng (bar, "knob_bar");
}

//==============================================================================
TEST_F (ControlsTest, LabelShowsTheValueForASecond)
{
    TW_Slider knob (gain);
    knob.setBounds (0, 0, 60, 80);
    knob.setKnobName ("Gain");
    auto* label = knob.getNameLabel();
    ASSERT_NE (label, nullptr);
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (0, 7, 60, 12));   // just above the circle
    label->timerCallback();
    EXPECT_EQ (label->getText(), "Gain");

    for (int i = 0; i < 3; ++i)
    {
        gain->setValueInternal (0.1f * (float) (i + 1), true, 0.0);
        tw::test::pumpFor (400);
        EXPECT_NE (label->getText(), "Gain") << i;
    }

    tw::test::pumpFor (450);
    EXPECT_NE (label->getText(), "Gain");
    EXPECT_TRUE (tw::test::pumpUntil ([&] { return label->getText() == "Gain"; }, 2000));

    // While the user types, changes leave the text alone and the name waits. The editor needs
    // a knob on the screen to take the keyboard focus.
    knob.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    knob.setVisible (true);
    label->showEditor();
    ASSERT_TRUE (label->isBeingEdited());
    label->getCurrentTextEditor()->setText ("12");
    gain->setValueInternal (0.9f, true, 0.0);
    tw::test::pumpUntilPolledUpdatesDelivered();
    label->timerCallback();
    ASSERT_TRUE (label->isBeingEdited());
    EXPECT_EQ (label->getCurrentTextEditor()->getText(), "12");
    label->hideEditor (true);

    // Ctrl-click types a value: the editor opens on the value, and its text comes back as one.
    gain->setValueInternal (1.0f, false, 0.0);
    knob.mouseDown (event (knob, { 30, 40 }, { 30, 40 },
                           juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier)));
    ASSERT_TRUE (label->isBeingEdited());
    EXPECT_EQ (label->getCurrentTextEditor()->getText(), "1");
    label->getCurrentTextEditor()->setText ("0.25");
    label->hideEditor (false);
    EXPECT_NEAR (gain->getUnnormalisedValue(), 0.25f, 1e-6f);
    knob.removeFromDesktop();
}

TEST_F (ControlsTest, TurnedCaptionPaintsWhatTheTextDrawingPaints)
{
    // The tall strips' turned caption fills outlines it keeps, instead of drawing its text through
    // the renderer (which reads and hints every outline again for turned text). Against the text
    // drawn directly with the same font, place and turn, at 1x, 2x and a fractional scale, for the
    // first paint of a text and for a repaint from the kept outlines after the text changed.
    struct Case { int w, h; float scale; };
    const Case cases[] = { { 24, 166, 1.0f }, { 24, 166, 2.0f }, { 13, 90, 1.37f }, { 40, 120, 1.0f } };

    TW_Slider knob (gain);
    NameAndValueLabel label (&knob, "caption", "Gain");
    label.setColour (juce::Label::textColourId, juce::Colour (0xffd8e0f0));

    for (const auto& c : cases)
    {
        label.setSize (c.w, c.h);
        ASSERT_TRUE (label.isVerticalLayout());

        for (const auto* text : { "Gain", "-12.5 dB", "Gain", "0.75 :1" })
        {
            SCOPED_TRACE (juce::String (c.w) + "x" + juce::String (c.h) + " at " + juce::String (c.scale) + ": " + text);
            label.setText (text, juce::dontSendNotification);

            tw::test::renderComponent (label, c.scale);   // the outlines of this text are kept now
            const auto kept = tw::test::renderComponent (label, c.scale);

            const auto fh = juce::jmin (15.0f, (float) c.w);
            const auto direct = tw::test::renderWith (kept.getWidth(), kept.getHeight(), [&] (juce::Graphics& g)
            {
                g.addTransform (juce::AffineTransform::scale (c.scale));
                g.setColour (label.findColour (juce::Label::textColourId));
                g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi,
                                                                 (float) (c.w / 2), (float) c.h - fh * 0.5f));
                g.setFont (juce::Font (fh));
                g.drawText (text, juce::Rectangle<float> ((float) (int) ((float) c.w * 0.5f - fh * 0.5f), (float) (int) ((float) c.h - fh),
                                                          (float) c.h - 3.0f, (float) (int) fh),
                            juce::Justification::centred, false);
            });

            ASSERT_FALSE (tw::test::isFullyTransparent (direct));
            auto largest = 0;

            for (int y = 0; y < kept.getHeight(); ++y)
            {
                for (int x = 0; x < kept.getWidth(); ++x)
                {
                    const auto a = kept.getPixelAt (x, y), b = direct.getPixelAt (x, y);
                    largest = juce::jmax (largest, std::abs (a.getAlpha() - b.getAlpha()), std::abs (a.getRed() - b.getRed()),
                                          juce::jmax (std::abs (a.getGreen() - b.getGreen()), std::abs (a.getBlue() - b.getBlue())));
                }
            }

            EXPECT_EQ (largest, 0);
        }
    }
}

TEST_F (ControlsTest, UprightCaptionPaintsWhatTheLooksLabelDrawingPaints)
{
    // The upright caption keeps its laid-out text from paint to paint. After each change of what
    // the layout depends on, its first paint (which lays out anew) and its next one (drawn from
    // what it kept) must both be the look's drawing of a plain label set up the same way: the
    // steps run in order, so a layout kept across one of these changes shows the text, box or
    // font of the step before. At 1x, 2x and a fractional scale.
    struct Step { const char* what; std::function<void (juce::Label&)> change; };
    const Step steps[] = {
        { "first paint",        [] (juce::Label&) {} },
        { "value text",         [] (juce::Label& l) { l.setText ("-12.5 dB", juce::dontSendNotification); } },
        { "another value",      [] (juce::Label& l) { l.setText ("-12.6 dB", juce::dontSendNotification); } },
        { "wider and taller",   [] (juce::Label& l) { l.setSize (90, 22); } },
        { "moved only",         [] (juce::Label& l) { l.setTopLeftPosition (5, 7); } },
        { "bigger font",        [] (juce::Label& l) { l.setFont (juce::Font (15.0f)); } },
        { "bold",               [] (juce::Label& l) { l.setFont (juce::Font (15.0f, juce::Font::bold)); } },
        { "left",               [] (juce::Label& l) { l.setJustificationType (juce::Justification::centredLeft); } },
        { "narrow: squeezed",   [] (juce::Label& l) { l.setSize (40, 22); } },
        { "no squeezing",       [] (juce::Label& l) { l.setMinimumHorizontalScale (1.0f); } },
        { "name again",         [] (juce::Label& l) { l.setText ("Gain", juce::dontSendNotification); } },
        { "disabled",           [] (juce::Label& l) { l.setEnabled (false); } },
    };

    for (const auto scale : { 1.0f, 2.0f, 1.37f })
    {
        TW_Slider knob (gain);
        NameAndValueLabel caption (&knob, "caption", "Gain");
        juce::Label reference ("reference", "Gain");
        caption.stopTimer();

        for (auto* label : { static_cast<juce::Label*> (&caption), &reference })
        {
            label->setText ("Gain", juce::dontSendNotification);
            label->setColour (juce::Label::textColourId, juce::Colour (0xffd8e0f0));
            label->setColour (juce::Label::outlineColourId, juce::Colour());
            label->setFont (caption.getFont());
            label->setJustificationType (juce::Justification::centred);
            label->setBounds (0, 0, 60, 12);
        }

        for (const auto& step : steps)
        {
            SCOPED_TRACE (juce::String (step.what) + " at " + juce::String (scale));
            step.change (caption);
            step.change (reference);
            ASSERT_FALSE (caption.isVerticalLayout());

            const auto expected = tw::test::renderComponent (reference, scale);
            ASSERT_FALSE (tw::test::isFullyTransparent (expected));
            EXPECT_TRUE (tw::test::sameImage (tw::test::renderComponent (caption, scale), expected));
            EXPECT_TRUE (tw::test::sameImage (tw::test::renderComponent (caption, scale), expected));
        }
    }
}

TEST_F (ControlsTest, LabelLayouts)
{
    TW_Slider knob (gain);
    NameAndValueLabel label (&knob, "caption", "Gain");
    label.setText ("Gain", juce::dontSendNotification);
    label.setColour (juce::Label::textColourId, juce::Colours::white);

    label.setSize (10, 40);
    EXPECT_TRUE (label.isVerticalLayout());
    const auto upright = tw::test::drawnBounds (tw::test::renderComponent (label));
    EXPECT_GT (upright.getHeight(), upright.getWidth());

    knob.keepRotary = true;
    EXPECT_FALSE (label.isVerticalLayout());
    label.setSize (9, 40);
    EXPECT_TRUE (tw::test::isFullyTransparent (tw::test::renderComponent (label)));

    // Password masking, as the look's own label drawing does it.
    knob.keepRotary = false;
    NameAndValueLabel secret (&knob, "userPassword", "x"), stars (&knob, "plain", "x");

    for (auto* l : { &secret, &stars })
    {
        l->setColour (juce::Label::textColourId, juce::Colours::white);
        l->setSize (80, 20);
        l->stopTimer();
    }

    secret.setText ("secret", juce::dontSendNotification);
    stars.setText ("******", juce::dontSendNotification);
    const auto a = tw::test::renderComponent (secret), b = tw::test::renderComponent (stars);
    EXPECT_EQ (tw::test::countInk (a, a.getBounds(), juce::Colours::white, 60), tw::test::countInk (b, b.getBounds(), juce::Colours::white, 60));
    EXPECT_GT (tw::test::countInk (a, a.getBounds(), juce::Colours::white, 60), 0);
}

//==============================================================================
namespace
{
    struct MenuEntry { juce::String text; int id; bool ticked; const juce::PopupMenu* subMenu; };

    std::vector<MenuEntry> entries (const juce::PopupMenu& menu)
    {
        std::vector<MenuEntry> result;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();

            if (! item.isSeparator && ! item.isSectionHeader)
                result.push_back ({ item.text, item.itemID, item.isTicked, item.subMenu.get() });
        }

        return result;
    }

    std::vector<juce::String> texts (const juce::PopupMenu& menu)
    {
        std::vector<juce::String> result;

        for (const auto& e : entries (menu))
            result.push_back (e.text);

        return result;
    }

    const juce::PopupMenu* subMenu (const juce::PopupMenu& menu, const juce::String& title)
    {
        for (const auto& e : entries (menu))
            if (e.text == title)
                return e.subMenu;

        return nullptr;
    }

    /** Every id of the menu and its submenus. */
    void collectIds (const juce::PopupMenu& menu, std::vector<int>& ids)
    {
        for (const auto& e : entries (menu))
        {
            if (e.subMenu != nullptr)
                collectIds (*e.subMenu, ids);
            else
                ids.push_back (e.id);
        }
    }
}

TEST_F (ControlsTest, MenuByParameterState)
{
    TW_Slider knob (gain);
    auto& values = *gain->getValueObject();

    EXPECT_EQ (texts (knob.createMenu()), (std::vector<juce::String> { "Midi Learn", "Invert" }));

    values.setModeRange (1, { 0.0f, 4.0f });
    EXPECT_EQ (texts (knob.createMenu()), (std::vector<juce::String> { "Midi Learn", "Quantization", "Invert" }));
    values.setModeRange (2, { -24.0f, 24.0f });
    const auto menu = knob.createMenu();
    EXPECT_EQ (texts (menu), (std::vector<juce::String> { "Midi Learn", "Beat Quantization", "Pitch Quantization", "Base Key", "Invert" }));

    // Beat list skips 50001; scale masks tick only their own item.
    std::vector<int> beatIds;
    collectIds (*subMenu (menu, "Beat Quantization"), beatIds);
    EXPECT_EQ (beatIds, (std::vector<int> { 50000, 50002, 50003, 50004, 50005, 50006 }));

    for (const auto& [mask, name] : { std::pair<int, juce::String> { 1257, "min blue" }, { 669, "maj blue" } })
    {
        const auto scales = entries (TW_Slider::addQuantizationItems (mask, true));
        EXPECT_EQ (scales.size(), 18u);

        for (const auto& e : scales)
            EXPECT_EQ (e.ticked, e.text == name) << e.text;
    }

    EXPECT_EQ (entries (TW_Slider::addQuantizationItems (0, true))[13].id, 42773);   // locrian

    // Base key: straight into the value object, without a change message.
    tw::test::ChangeCounter changes;
    gain->addChangeListener (&changes);
    tw::test::pumpUntilPolledUpdatesDelivered();
    changes.calls = 0;
    knob.handleMenuResult (TW_Slider::rootBaseId + 6);
    tw::test::pumpFor (30);
    EXPECT_EQ (values.pitchRange.root, 6);
    EXPECT_EQ (changes.calls, 0);
    gain->removeChangeListener (&changes);
    EXPECT_TRUE (entries (*subMenu (knob.createMenu(), "Base Key"))[6].ticked);

    // The inverted item, by the knob's name.
    knob.setName ("crossfade");
    EXPECT_EQ (texts (knob.createMenu()).back(), "Hamster Style (inverted)");
    knob.setName ("Crossfader");
    EXPECT_EQ (texts (knob.createMenu()).back(), "Invert");
    knob.handleMenuResult (TW_Slider::invertId);
    EXPECT_TRUE (gain->isOrientationInverted());
    EXPECT_TRUE (entries (knob.createMenu()).back().ticked);

    // Quantisation and learning results.
    knob.handleMenuResult (TW_Slider::beatBaseId + 3);
    EXPECT_EQ (values.QIndex, 3);
    knob.handleMenuResult (TW_Slider::pitchBaseId + 2741);
    EXPECT_EQ (values.pitch_QIndex, 2741);
    knob.handleMenuResult (TW_Slider::learnFirstId);
    EXPECT_TRUE (gain->isLearning());
    knob.handleMenuResult (TW_Slider::learnLastId);
    EXPECT_FALSE (gain->isLearning());
}

TEST_F (ControlsTest, MenuMappingsHaveIdsOfTheirOwn)
{
    TW_Slider knob (gain);

    for (int cc = 0; cc < 10; ++cc)
        gain->addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 20 + cc, 64), {}));

    std::vector<int> ids;
    collectIds (knob.createMenu(), ids);
    EXPECT_EQ (ids.size(), 14u);   // two learn items, ten mappings, the editor, invert
    EXPECT_EQ (std::set<int> (ids.begin(), ids.end()).size(), ids.size());

    const auto valueBefore = gain->getNormalisedValue();

    for (int i = 0; i < 10; ++i)
        knob.handleMenuResult (MidiLearner::firstMappingItemId + i);

    EXPECT_FALSE (gain->isInverted());
    EXPECT_FALSE (gain->isLearning());
    EXPECT_EQ (gain->getNormalisedValue(), valueBefore);
    EXPECT_EQ (gain->getValueObject()->QIndex, 0);

    // A result that arrives after the knob is gone does nothing.
    auto other = std::make_unique<TW_Slider> (gain);
    std::unique_ptr<juce::ModalComponentManager::Callback> callback (TW_Slider::createMenuCallback (other.get()));
    other.reset();
    callback->modalStateFinished (TW_Slider::invertId);
    EXPECT_FALSE (gain->isInverted());
}

TEST_F (ControlsTest, LinkMenuListsTheOwnersGroups)
{
    LinkOwner owner;
    auto* a = owner.addOwned (new MidiParam ("Attack", juce::NormalisableRange<float> (0.0f, 1.0f)));
    owner.addOwned (new MidiParam ("Release", juce::NormalisableRange<float> (0.0f, 1.0f)));
    auto* mod = owner.addOwned (new MidiParam ("ModDepth", juce::NormalisableRange<float> (0.0f, 1.0f)));
    owner.groups.add ({ 0, 1, "Envelope" });
    owner.groups.add ({ 2, 2, "Modulation" });

    TW_Slider knob (a);
    EXPECT_EQ (texts (knob.createMenu()).front(), "Midi Learn");   // no owner, no "Parameter"

    knob.paramOwner = &owner;
    const auto menu = knob.createMenu();
    ASSERT_EQ (texts (menu).front(), "Parameter");

    std::vector<juce::String> headers;

    for (juce::PopupMenu::MenuItemIterator it (*subMenu (menu, "Parameter")); it.next();)
        if (it.getItem().isSectionHeader)
            headers.push_back (it.getItem().text);

    EXPECT_EQ (headers, (std::vector<juce::String> { "Envelope", "Modulation" }));
    const auto links = entries (*subMenu (menu, "Parameter"));
    ASSERT_EQ (links.size(), 3u);
    EXPECT_EQ (links[0].id, TW_Slider::linkBaseId);
    EXPECT_TRUE (links[0].ticked);
    EXPECT_FALSE (links[1].ticked);

    // Linking takes the target's name, except for a "Mod" parameter, which keeps its own.
    TW_Slider modKnob (mod);
    modKnob.paramOwner = &owner;
    modKnob.handleMenuResult (TW_Slider::linkBaseId + 1);
    EXPECT_EQ (mod->getName (10), "ModDepth");
    EXPECT_EQ (mod->getValueObject(), owner.owned[1]->getValueObject());

    knob.handleMenuResult (TW_Slider::linkBaseId + 1);
    EXPECT_EQ (a->getName (10), "Release");
    EXPECT_EQ (knob.getName(), "Release");
    EXPECT_TRUE (entries (*subMenu (knob.createMenu(), "Parameter"))[2].ticked);
}

//==============================================================================
TEST_F (ControlsTest, HostAutomationOnTheAudioThreadAllocatesNothing)
{
    if (! tw::test::ScopedAllocationCounter::isAvailable())
        GTEST_SKIP() << "no allocation counting in this build";

    host->removeListener (&recorder);
    std::vector<MidiParam*> params { gain };

    for (int i = 0; i < 3; ++i)
        params.push_back (host->add (new MidiParam ("P" + juce::String (i), juce::NormalisableRange<float> (0.0f, 10.0f))));

    std::vector<std::unique_ptr<TW_Slider>> knobs;

    for (auto* p : params)
    {
        knobs.push_back (std::make_unique<TW_Slider> (p));
        knobs.back()->setBounds (0, 0, 60, 80);
        knobs.back()->setKnobName (p->getName (10));   // with its label and the label's attachment
    }

    tw::test::pumpUntilPolledUpdatesDelivered();

    const auto allocations = tw::test::countAllocationsWhileMessagesFlow ([&]
    {
        for (int step = 0; step < 200; ++step)
            for (auto* p : params)
            {
                const auto v = (float) (step % 50) / 50.0f;
                p->setValue (v);
                p->sendValueChangedMessageToListeners (v);
            }
    });

    EXPECT_EQ (allocations, 0);

    // and the controls caught up with the last value on the message thread
    tw::test::pumpUntilPolledUpdatesDelivered();
    EXPECT_NE (knobs[1]->getNameLabel()->getText(), params[1]->getName (10));
}
