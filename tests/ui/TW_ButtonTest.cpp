// The parameter button: presses as the host sees them, the learn menu, the glow and the drawing.
#include <gtest/gtest.h>
#include "support/DefaultLook.h"
#include "support/HostRecorder.h"
#include "support/MessagePump.h"
#include "support/Rendering.h"
#include "support/SharedDataTest.h"
#include "ui/PaintHelpers.h"
#include "ui/StyleSheet.h"
#include "ui/TW_Button.h"

using tw::test::HostCall;

namespace
{
    // Fixture with a real MidiParam in a host whose calls are recorded. A test drives the button's
    // mouse handlers directly, then asks hostCalls what reached the host. TearDown undoes SetUp in
    // reverse order.
    class TW_ButtonTest : public tw::test::SharedDataTest
    {
    protected:
        void SetUp() override
        {
            SharedDataTest::SetUp();
            tw::test::installDefaultLook();
            host = std::make_unique<tw::test::ParameterHost>();
            param = host->add (new MidiParam ("Bypass", juce::NormalisableRange<float> (0.0f, 1.0f)));
            host->addListener (&recorder);
        }

        void TearDown() override
        {
            juce::PopupMenu::dismissAllActiveMenus();
            // The current modifiers are global to the process, so a right button left set would
            // reach the next test.
            juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
            // Lets the messages of the dismissed menus run while the parameter still exists; the
            // listener and the host go after that.
            tw::test::pumpFor (20);
            host->removeListener (&recorder);
            host.reset();
            SharedDataTest::TearDown();
        }

        // One timestamp and one position serve for both the event and its mouse-down, so the
        // handlers see a single click without a drag. The modifiers go into the event alone;
        // ModifierKeys::currentModifiers stays untouched.
        static juce::MouseEvent event (juce::Component& c, juce::ModifierKeys mods)
        {
            const auto now = juce::Time::getCurrentTime();
            return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f }, mods,
                                     juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                                     &c, &c, now, { 5.0f, 5.0f }, now, 1, false);
        }

        /** The host's calls for the parameter since the last clear, once the reports are out. */
        std::vector<HostCall> hostCalls()
        {
            // The host's reports go out from a poll, so without this wait the list could still be
            // empty. Clearing at the end means a bare hostCalls() throws away what set-up caused.
            tw::test::pumpUntilPolledUpdatesDelivered();
            std::vector<HostCall> result;

            for (const auto& c : recorder.getCalls())
                if (c.index == param->getParameterIndex())
                    result.push_back (c);

            recorder.clear();
            return result;
        }

        // Calls the handler itself rather than going through JUCE's mouse dispatch, so the button
        // has to look at its own enabled state.
        void press (TW_Button& b)       { b.mouseDown (event (b, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier))); }
        void release (TW_Button& b)     { b.mouseUp (event (b, {})); }

        std::unique_ptr<tw::test::ParameterHost> host;
        MidiParam* param = nullptr;
        tw::test::HostRecorder recorder;
    };

    std::vector<std::pair<HostCall::Kind, float>> kinds (const std::vector<HostCall>& calls)
    {
        std::vector<std::pair<HostCall::Kind, float>> result;

        // A gesture call carries no value worth comparing, so its number is fixed at 0 and the
        // lists can be compared with plain ==. A press that turns the parameter on becomes (begin,
        // 0), (value, 1), (end, 0).
        for (const auto& c : calls)
            result.emplace_back (c.kind, c.kind == HostCall::value ? c.newValue : 0.0f);

        return result;
    }
}

TEST_F (TW_ButtonTest, TogglePressesReachTheHost)
{
    param->buttonMode = MidiParam::ButtonMode::toggle;
    TW_Button button (param);
    button.setBounds (0, 0, 40, 20);
    hostCalls();

    const std::vector<std::pair<HostCall::Kind, float>> on { { HostCall::gestureBegin, 0.0f }, { HostCall::value, 1.0f }, { HostCall::gestureEnd, 0.0f } };
    const std::vector<std::pair<HostCall::Kind, float>> off { { HostCall::gestureBegin, 0.0f }, { HostCall::value, 0.0f }, { HostCall::gestureEnd, 0.0f } };

    press (button);
    release (button);
    // Read before hostCalls pumps messages, so the press itself must have set the value; the
    // host's report may come later.
    EXPECT_EQ (param->getValue(), 1.0f);
    EXPECT_EQ (kinds (hostCalls()), on);

    press (button);
    release (button);
    EXPECT_EQ (param->getValue(), 0.0f);
    EXPECT_EQ (kinds (hostCalls()), off);
}

TEST_F (TW_ButtonTest, MomentaryHoldsWhilePressed)
{
    param->buttonMode = MidiParam::ButtonMode::momentary;
    TW_Button button (param);
    button.setBounds (0, 0, 40, 20);
    hostCalls();

    press (button);
    EXPECT_EQ (param->getValue(), 1.0f);
    // The report is polled, so a release straight after the press could overwrite 1 with 0 before
    // the host had been told of the 1.
    tw::test::pumpUntilPolledUpdatesDelivered();   // the user holds it for a moment
    release (button);
    EXPECT_EQ (param->getValue(), 0.0f);
    const std::vector<std::pair<HostCall::Kind, float>> held { { HostCall::gestureBegin, 0.0f }, { HostCall::value, 1.0f },
                                                              { HostCall::value, 0.0f }, { HostCall::gestureEnd, 0.0f } };
    EXPECT_EQ (kinds (hostCalls()), held);

    // A release that finds 0 only ends the gesture.
    param->beginGesture();
    // Throws away the gestureBegin, so the list below holds just what the release caused. The
    // parameter is still at 0, hence no value call before the end.
    hostCalls();
    release (button);
    const std::vector<std::pair<HostCall::Kind, float>> endOnly { { HostCall::gestureEnd, 0.0f } };
    EXPECT_EQ (kinds (hostCalls()), endOnly);
}

TEST_F (TW_ButtonTest, RightClickAndDisabled)
{
    TW_Button button (param);
    button.setBounds (200, 200, 40, 20);
    hostCalls();

    juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    // An open popup menu is a window on the desktop, so it shows up as a higher component count
    // than the one taken here.
    const auto before = juce::Desktop::getInstance().getNumComponents();
    button.mouseDown (event (button, juce::ModifierKeys::currentModifiers));
    EXPECT_GT (juce::Desktop::getInstance().getNumComponents(), before);   // the learn menu
    button.mouseUp (event (button, juce::ModifierKeys::currentModifiers));
    juce::ModifierKeys::currentModifiers = juce::ModifierKeys();
    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_EQ (param->getValue(), 0.0f);
    EXPECT_TRUE (hostCalls().empty());

    button.setEnabled (false);
    press (button);
    EXPECT_EQ (param->getValue(), 0.0f);
    release (button);   // still ends whatever was open: nothing here
    EXPECT_TRUE (hostCalls().empty());
}

TEST_F (TW_ButtonTest, GlowFollowsLearningAndAutomation)
{
    TW_Button button (param);
    EXPECT_EQ (button.getGlow().getRadius(), 0.0f);

    param->startLearning();
    // Called by hand so that the glow is updated at once, without waiting for the change message;
    // null shows that the source is not needed.
    button.changeListenerCallback (nullptr);
    EXPECT_EQ (button.getGlow().getRadius(), 3.0f);
    EXPECT_EQ (button.getGlow().getColour(), juce::Colours::green);
    EXPECT_EQ (button.getComponentEffect(), &button.getGlow());
    param->addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, 7, 64), {}));
    param->startLearning();
    button.changeListenerCallback (nullptr);
    EXPECT_EQ (button.getGlow().getColour(), juce::Colours::orange);

    param->clearMappings();
    // Learning has a glow colour of its own, so it must be over before the automation colour is
    // looked at.
    ASSERT_FALSE (param->isLearning());
    param->getOrCreateAutomator()->setRunning (true);
    button.changeListenerCallback (nullptr);
    EXPECT_EQ (button.getGlow().getColour(),
               button.findColour (StyleSheet::foregroundColourId, false).interpolatedWith (juce::Colours::blue, 0.5f));
    param->getOrCreateAutomator()->setRunning (false);
    button.changeListenerCallback (nullptr);
    EXPECT_EQ (button.getGlow().getRadius(), 0.0f);

    // Without a glow the button paints straight, not through an image of its own.
    EXPECT_EQ (button.getComponentEffect(), nullptr);
}

TEST_F (TW_ButtonTest, Drawing)
{
    ASSERT_FALSE (isLightScheme());
    TW_Button button (param);
    button.setBounds (0, 0, 60, 24);

    // No icon, white: the name at the text colour's brightness, without saturation, on or off.
    for (const auto value : { 0.0f, 1.0f })
    {
        param->setValueInternal (value, false, 0.0);
        const auto image = tw::test::renderComponent (button);
        EXPECT_FLOAT_EQ (button.lastTextColour.getSaturation(), 0.0f);
        EXPECT_NEAR (button.lastTextColour.getBrightness(), button.findColour (StyleSheet::textColourId).getBrightness(), 1e-3f);
        EXPECT_GT (tw::test::countInk (image, image.getBounds(), button.lastTextColour, 8), 5) << value;
    }

    // Nine pixels are too low for the name: the button then draws nothing at all. The height goes
    // back to 24 afterwards for the icon checks.
    button.setSize (60, 9);
    EXPECT_TRUE (tw::test::isFullyTransparent (tw::test::renderComponent (button)));
    button.setSize (60, 24);

    // Icons: the on-icon while on; the off-state tint while off.
    auto& values = *param->getValueObject();
    // A square and an ellipse three times as wide fill the button differently, so the two states
    // can be told apart by one pixel.
    values.offIcon.path.addRectangle (0.0f, 0.0f, 10.0f, 10.0f);
    values.offIcon.strokeFill = juce::Colours::white;
    values.onIcon.path.addEllipse (0.0f, 0.0f, 30.0f, 10.0f);
    values.onIcon.strokeFill = juce::Colours::white;

    param->setValueInternal (0.0f, false, 0.0);
    const auto off = tw::test::renderComponent (button);
    param->setValueInternal (1.0f, false, 0.0);
    const auto on = tw::test::renderComponent (button);
    EXPECT_NE (off.getPixelAt (30, 4), on.getPixelAt (30, 4));   // where only the rectangle's edge lies
    tw::test::savePng (on, "button_on");

    param->setValueInternal (0.0f, false, 0.0);
    param->altColour = true;
    const auto tinted = tw::test::renderComponent (button);
    // 60 / 2 - 7 puts this at (23, 5). The same point is compared in both off-state images, so
    // altColour is the sole difference.
    const auto edge = juce::Point<int> (button.getWidth() / 2 - 7, 5);
    EXPECT_FALSE (tw::test::isNear (tinted.getPixelAt (edge.x, edge.y), off.getPixelAt (edge.x, edge.y), 6));
}

TEST_F (TW_ButtonTest, WithoutAParameterItMakesAndOwnsOne)
{
    TW_Button button (nullptr);
    auto* made = button.getMidiParam();
    ASSERT_NE (made, nullptr);
    // The argument is the longest name wanted; "button" has six letters and fits uncut.
    EXPECT_EQ (made->getName (10), "button");
    EXPECT_EQ (button.getMidiParam(), made);
}
