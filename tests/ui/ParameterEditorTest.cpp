// The parameter editor: its range slider driven by the mouse, the learn button taking the
// monitor's selection, the map view's rows and clicks, the knob menu item that opens it, and
// the compact learn panel.
#include <cstring>
#include "support/EditorFixture.h"
#include "parameters/MidiParam.h"
#include "support/HostRecorder.h"
#include "support/Rendering.h"
#include "ui/MidiLearnerUI.h"
#include "ui/ParameterEditor.h"
#include "ui/TW_Slider.h"

namespace
{
    using namespace tw::test;

    class ParameterEditorTest : public MidiInputTest
    {
    protected:
        void SetUp() override
        {
            MidiInputTest::SetUp();

            // A level parameter of -48..0 dB, narrowed to -40..-10 and at -20.
            level = processor->getParam (0);
            level->setRange (-48.0f, 0.0f);
            level->setRange (-40.0f, -10.0f);
            level->setUnnormalisedValue (-20.0f);
        }

        void TearDown() override
        {
            editor.reset();
            MidiInputTest::TearDown();
        }

        /** The editor on the desktop, where the mouse reaches it as it reaches a window. */
        ParameterEditor& openEditor (MidiParam* p)
        {
            editor = std::make_unique<ParameterEditor> (p);
            editor->addToDesktop (0);
            editor->setVisible (true);
            return *editor;
        }

        /** A press at from, a drag in a few steps to to, and the release there. */
        static void drag (juce::Component& c, juce::Point<int> from, juce::Point<int> to)
        {
            sendMouse (c, from, true);

            for (int step = 1; step <= 4; ++step)
                sendMouse (c, from + (to - from) * step / 4, true);

            sendMouse (c, to, false);
        }

        /** Where the slider draws a value's thumb, in the slider's coordinates. */
        static juce::Point<int> thumbAt (juce::Slider& s, double value)
        {
            return { juce::roundToInt (s.getPositionOfValue (value)), s.getHeight() / 2 };
        }

        /** The current range the parameter should have for the slider's thumbs, by the panel's
            rule, on the range r. */
        static juce::Range<float> expectedRange (juce::Slider& s, juce::NormalisableRange<float> r)
        {
            const auto limited = ParameterEditor::limitRangeProportions (s.valueToProportionOfLength (s.getMinValue()),
                                                                         s.valueToProportionOfLength (s.getMaxValue()));
            return { r.convertFrom0to1 ((float) limited.lo), r.convertFrom0to1 ((float) limited.hi) };
        }

        static juce::Range<float> currentRange (MidiParam& p)
        {
            const auto ends = p.getCurrentEnds();
            return { ends.start, ends.end };
        }

        MidiParam* level = nullptr;
        std::unique_ptr<ParameterEditor> editor;
    };
}

TEST_F (ParameterEditorTest, TheRangeLimitsKeepBothEndsApart)
{
    const struct { double lo, hi, expectedLo, expectedHi; } cases[] =
    {
        { 0.3,   0.7,   0.3,  0.7 },
        { -0.2,  0.5,   0.0,  0.5 },    // below the start
        { 0.995, 1.0,   0.99, 1.0 },    // the lower thumb at the far right
        { 1.0,   1.0,   0.99, 1.0 },
        { 0.0,   0.05,  0.0,  0.1 },    // the upper thumb below 10 %
        { 0.1,   0.05,  0.1,  0.11 },   // both at the point 0.1
        { 0.6,   0.4,   0.6,  0.61 },   // crossed
        { 0.2,   1.4,   0.2,  1.0 },    // beyond the end
    };

    for (const auto& c : cases)
    {
        const auto limited = ParameterEditor::limitRangeProportions (c.lo, c.hi);
        EXPECT_NEAR (limited.lo, c.expectedLo, 1e-9) << c.lo << ", " << c.hi;
        EXPECT_NEAR (limited.hi, c.expectedHi, 1e-9) << c.lo << ", " << c.hi;
    }
}

TEST_F (ParameterEditorTest, TheSliderStartsOnTheCurrentRangeAndCodeChangesNothing)
{
    auto& e = openEditor (level);
    EXPECT_EQ (e.getLocalBounds(), juce::Rectangle<int> (420, 400));
    EXPECT_EQ (e.monitor.getBounds(), juce::Rectangle<int> (4, 120, 202, 200));
    EXPECT_EQ (e.mapView.getBounds(), juce::Rectangle<int> (210, 120, 202, 200));

    EXPECT_EQ (e.rangeSlider.getMinimum(), -48.0);
    EXPECT_EQ (e.rangeSlider.getMaximum(), 0.0);
    EXPECT_EQ (e.rangeSlider.getMinValue(), -40.0);
    EXPECT_EQ (e.rangeSlider.getMaxValue(), -10.0);
    EXPECT_EQ (currentRange (*level), juce::Range<float> (-40.0f, -10.0f));   // the constructor's notification

    e.rangeSlider.setMinValue (-30.0, juce::sendNotificationSync);
    e.rangeSlider.setMaxValue (-5.0, juce::sendNotificationSync);
    EXPECT_EQ (currentRange (*level), juce::Range<float> (-40.0f, -10.0f));
}

TEST_F (ParameterEditorTest, DraggingTheThumbsNarrowsTheRange)
{
    auto& e = openEditor (level);
    auto& s = e.rangeSlider;
    const auto full = level->getNormalisableRange();

    // The upper thumb down to -24 dB.
    drag (s, thumbAt (s, -10.0), thumbAt (s, -24.0));
    EXPECT_LT (s.getMaxValue(), -20.0);
    auto expected = expectedRange (s, full);
    EXPECT_NEAR (currentRange (*level).getStart(), expected.getStart(), 1e-4);
    EXPECT_NEAR (currentRange (*level).getEnd(), expected.getEnd(), 1e-4);
    EXPECT_LE (level->getUnnormalisedValue(), expected.getEnd());   // the value follows into the range

    // The lower thumb to the far right, onto the upper one: 0.99 and 1.0 of the range.
    drag (s, thumbAt (s, s.getMaxValue()), thumbAt (s, 0.0));
    drag (s, thumbAt (s, s.getMinValue()), thumbAt (s, 0.0) + juce::Point<int> (30, 0));
    EXPECT_NEAR (currentRange (*level).getStart(), full.convertFrom0to1 (0.99f), 1e-4);
    EXPECT_NEAR (currentRange (*level).getEnd(), 0.0f, 1e-4);

    // The lower thumb back to the start and the upper one below 10 %: it ends at 0.1.
    // (Pressed just left of the two thumbs, which sit on each other: the lower one moves.)
    drag (s, thumbAt (s, s.getMinValue()) - juce::Point<int> (2, 0), { -20, s.getHeight() / 2 });
    drag (s, thumbAt (s, s.getMaxValue()), thumbAt (s, -46.0));
    EXPECT_NEAR (currentRange (*level).getStart(), -48.0f, 1e-4);
    EXPECT_NEAR (currentRange (*level).getEnd(), full.convertFrom0to1 (0.1f), 1e-4);
}

TEST_F (ParameterEditorTest, ABareParameterIsMeasuredOnTheRangeItOpenedWith)
{
    // Narrowing a 0..1 parameter also makes the narrowed range its full range; the next drag
    // still means what the thumbs show on 0..1.
    auto* bare = processor->getParam (1);
    auto& e = openEditor (bare);
    auto& s = e.rangeSlider;

    drag (s, thumbAt (s, 1.0), thumbAt (s, 0.5));
    const auto first = expectedRange (s, { 0.0f, 1.0f });
    EXPECT_NEAR (currentRange (*bare).getEnd(), first.getEnd(), 1e-4);

    drag (s, thumbAt (s, 0.0), thumbAt (s, 0.25));
    const auto second = expectedRange (s, { 0.0f, 1.0f });
    EXPECT_NEAR (currentRange (*bare).getStart(), second.getStart(), 1e-4);
    EXPECT_NEAR (currentRange (*bare).getEnd(), second.getEnd(), 1e-4);
}

TEST_F (ParameterEditorTest, TheLearnButtonTakesOnlyNotesAndControllers)
{
    auto& e = openEditor (level);

    const struct { juce::MidiMessage selected; juce::String type; } cases[] =
    {
        { juce::MidiMessage(),                                     {} },          // nothing selected yet
        { juce::MidiMessage::programChange (1, 4),                 {} },
        { juce::MidiMessage::pitchWheel (1, 100),                  {} },
        { juce::MidiMessage::aftertouchChange (1, 60, 20),         {} },
        { juce::MidiMessage::controllerEvent (2, 11, 64),          "Control" },
        { juce::MidiMessage::noteOn (1, 61, (juce::uint8) 90),     "NoteOn" },
        { juce::MidiMessage::noteOff (1, 62),                      "NoteOn" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.selected.getDescription().toStdString());
        level->clearMappings();
        e.monitor.selectedMessage = c.selected;
        e.learnButton.onClick();

        const auto mappings = level->getMappings();
        ASSERT_EQ (mappings.size(), c.type.isEmpty() ? 0 : 1);

        if (c.type.isNotEmpty())
        {
            EXPECT_EQ (MidiMapEntry (mappings[0].message).getTypeName(), c.type);
            EXPECT_TRUE (mappings[0].message.getRawDataSize() == c.selected.getRawDataSize()
                         && std::memcmp (mappings[0].message.getRawData(), c.selected.getRawData(), 3) == 0);
        }
    }
}

TEST_F (ParameterEditorTest, AControllerPlayedAndClickedInTheMonitorIsLearnt)
{
    auto& e = openEditor (level);

    play ({ juce::MidiMessage::controllerEvent (1, 74, 80), juce::MidiMessage::noteOn (1, 40, (juce::uint8) 90) });

    // Through the window's mouse: the monitor's second row (the controller), then "learn".
    renderComponent (e.monitor);
    sendMouse (e.monitor, { 30, 25 }, true);
    sendMouse (e.monitor, { 30, 25 }, false);
    EXPECT_TRUE (e.monitor.selectedMessage.isControllerOfType (74));

    sendMouse (e.learnButton, { 20, 10 }, true);
    sendMouse (e.learnButton, { 20, 10 }, false);
    ASSERT_TRUE (pumpUntil ([this] { return level->hasMappings(); }));

    const auto mappings = level->getMappings();
    ASSERT_EQ (mappings.size(), 1);
    EXPECT_TRUE (mappings[0].message.isControllerOfType (74));

    // The parameter now follows that controller: at its top, the top of its current range.
    play ({ juce::MidiMessage::controllerEvent (1, 74, 127) });
    EXPECT_NEAR (level->getUnnormalisedValue(), -10.0f, 1e-4);
}

TEST_F (ParameterEditorTest, TheMapViewListsTheEntriesAndAClickSwitchesOneToFine)
{
    auto& e = openEditor (level);

    for (int cc = 1; cc <= 3; ++cc)
        level->addMapping (MidiMapEntry (juce::MidiMessage::controllerEvent (1, cc, 64)));

    auto& view = e.mapView;
    const auto white = juce::Colour (ParameterEditor::MidiMapUI::coarseColour);
    const auto green = juce::Colour (ParameterEditor::MidiMapUI::fineColour);
    const auto rowBox = [] (int row) { return juce::Rectangle<int> (4, 2 + 22 * row, 190, 20); };

    auto image = renderComponent (view);

    for (int row = 0; row < 3; ++row)
    {
        EXPECT_GT (countInk (image, rowBox (row), white, 30), 10) << row;
        EXPECT_EQ (countInk (image, rowBox (row), green, 30), 0) << row;
    }

    EXPECT_EQ (countInk (image, rowBox (3), white, 30), 0);

    // A click on the second row: its entry turns fine, the others stay coarse.
    sendMouse (view, { 50, 2 + 22 + 10 }, true);
    sendMouse (view, { 50, 2 + 22 + 10 }, false);
    auto mappings = level->getMappings();
    EXPECT_FALSE (mappings[0].fine);
    EXPECT_TRUE (mappings[1].fine);
    EXPECT_FALSE (mappings[2].fine);

    image = renderComponent (view);
    EXPECT_GT (countInk (image, rowBox (1), green, 30), 10);
    EXPECT_EQ (countInk (image, rowBox (0), green, 30), 0);

    // Again: back to coarse. Below the last row: nothing.
    view.mouseDown (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { 50.0f, 30.0f }, {},
                                      1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &view, &view, juce::Time::getCurrentTime(),
                                      { 50.0f, 30.0f }, juce::Time::getCurrentTime(), 1, false));
    EXPECT_FALSE (level->getMappings()[1].fine);

    sendMouse (view, { 50, 2 + 22 * 3 + 5 }, true);
    sendMouse (view, { 50, 2 + 22 * 3 + 5 }, false);
    mappings = level->getMappings();

    for (const auto& m : mappings)
        EXPECT_FALSE (m.fine);
}

TEST_F (ParameterEditorTest, ThePanelOutlivingItsParameterDoesNothing)
{
    auto host = std::make_unique<ParameterHost>();
    auto* p = host->add (new MidiParam ("Gone", juce::NormalisableRange<float> (0.0f, 1.0f)));
    auto& e = openEditor (p);
    e.monitor.selectedMessage = juce::MidiMessage::controllerEvent (1, 3, 3);
    host.reset();

    e.learnButton.onClick();
    renderComponent (e);
    drag (e.rangeSlider, thumbAt (e.rangeSlider, 1.0), thumbAt (e.rangeSlider, 0.5));
    EXPECT_EQ (e.getParameter(), nullptr);
}

TEST_F (ParameterEditorTest, TheKnobMenuOpensTheEditorInAParameterWindow)
{
    auto knob = std::make_unique<TW_Slider> (level);

    // The item sits in the "Midi Learn" submenu.
    bool found = false;
    const auto menu = knob->createMenu();

    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        found = found || (it.getItem().itemID == TW_Slider::editorId && it.getItem().text == "Parameter Editor...");

    EXPECT_TRUE (found);

    // Without a processor the window would outlive the parameter: nothing opens.
    const auto windows = juce::Desktop::getInstance().getNumComponents();
    knob->handleMenuResult (TW_Slider::editorId);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windows);

    knob->paramOwner = processor.get();
    knob->handleMenuResult (TW_Slider::editorId);

    auto* window = findWindow ("Parameter", *processor);
    ASSERT_NE (window, nullptr);
    auto* opened = dynamic_cast<ParameterEditor*> (window->getContent());
    ASSERT_NE (opened, nullptr);
    EXPECT_EQ (opened->getParameter(), level);

    // It closes with the processor.
    knob.reset();
    processor.reset();
    pumpFor (20);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windows);
}

TEST_F (ParameterEditorTest, TheCompactPanelShowsTheLearnState)
{
    MidiLearnerUI panel (level);
    panel.setSize (200, 40);
    EXPECT_EQ (panel.learnButton.getBounds(), juce::Rectangle<int> (0, 0, 40, 20));
    EXPECT_EQ (panel.clearButton.getBounds(), juce::Rectangle<int> (0, 20, 40, 20));

    EXPECT_EQ (panel.getStateText(), "not mapped");
    panel.buttonClicked (&panel.learnButton);
    EXPECT_EQ (panel.getStateText(), "Learning");

    const auto cc = juce::MidiMessage::controllerEvent (1, 21, 64);
    level->addMapping (MidiMapEntry (cc));
    EXPECT_EQ (panel.getStateText(), cc.getDescription());
    EXPECT_FALSE (isFullyTransparent (renderComponent (panel)));

    panel.buttonClicked (&panel.clearButton);
    EXPECT_EQ (panel.getStateText(), "not mapped");

    // The " Waiting for Midi " message fades away by itself.
    EXPECT_TRUE (pumpUntil ([this] { return juce::Desktop::getInstance().getNumComponents() == desktopWindowsBefore; }));

    // Without a parameter it draws nothing and its buttons do nothing.
    MidiLearnerUI empty (nullptr);
    empty.setSize (200, 40);
    empty.buttonClicked (&empty.learnButton);
    EXPECT_EQ (empty.getStateText(), juce::String());
    EXPECT_EQ (drawnBounds (renderWith (200, 40, [&] (juce::Graphics& g) { empty.paint (g); })), juce::Rectangle<int>());
}
