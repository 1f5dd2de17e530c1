/*
 * Checks the tempo widget and its beat indicator through the shared transport, which the fixture,
 * the widgets and the plugin processor all reach as one object. A test sets the tempo or position
 * there, or taps and types into the widget, then calls timerCallback() by hand to carry the change
 * across. Time is a plain number that the tests advance themselves, so intervals are exact. The
 * last test differs: it builds the plugin's editor and pumps messages until the running timers
 * have done the work.
 */
#include <optional>
#include "DisplayTest.h"
#include "compressor_ui/CPU_Monitor.h"
#include "compressor_ui/MetronomeWidget.h"
#include "framework/MySharedData.h"
#include "support/FakePlayHead.h"
#include "support/MessagePump.h"
#include "ui/AP_Editor.h"
#include "ui/PaintHelpers.h"
#include "ui/StyleSheet.h"

namespace
{
    using namespace tw::test;

    // Holds its own reference to the shared data for the length of a test, so a tempo written
    // through transport() is still there when a widget is made, destroyed and made again.
    class MetronomeWidgetTest : public DisplayTest
    {
    protected:
        void SetUp() override
        {
            DisplayTest::SetUp();
            shared = MySharedData::getInstance();
            // A known starting tempo for each test; the shared transport could otherwise still
            // carry one set elsewhere.
            transport().setBpm (120.0f);
        }

        void TearDown() override
        {
            shared.reset();
            DisplayTest::TearDown();
        }

        // Refers into the object that shared owns, so it is usable only between SetUp() and
        // TearDown().
        CustomPlayHead& transport()     { return shared->playHead; }

        /** The transport as a host position leaves it. */
        void hostPosition (double ppq, int numerator, double bpm = 120.0)
        {
            // The head is a local whose address is passed on, so it is good just for the
            // syncFrom() call below. The denominator is fixed at 4, which makes one beat equal one
            // quarter note of ppq.
            FakePlayHead head = FakePlayHead::playing (bpm);
            head.info.setPpqPosition (ppq);
            head.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { numerator, 4 });
            transport().syncFrom (&head);
        }

        /** A widget on the test's clock, its timer stopped (the test ticks it). */
        std::unique_ptr<MetronomeWidget> makeWidget()
        {
            // Both timers have to stop, as the beat display runs one of its own besides the
            // widget's. The clock lambda captures the fixture, so the widget must not outlive it.
            auto widget = std::make_unique<MetronomeWidget>();
            widget->stopTimer();
            widget->beatDisplay.stopTimer();
            widget->clock = [this] { return now; };
            widget->setSize (130, 18);
            return widget;
        }

        /** The runs of drawn columns along the middle row: (first column, length). */
        static std::vector<std::pair<int, int>> drawnRuns (const juce::Image& image)
        {
            std::vector<std::pair<int, int>> runs;

            for (const auto x : columnsDiffering (image, image.getHeight() / 2, juce::Colours::transparentBlack, 0))
            {
                // Extends the last run when x directly follows it, which relies on the columns
                // arriving in ascending order. Columns 0 to 28 and 30 to 58 give (0, 29) and (30,
                // 29), since the gap at 29 starts a new run. The empty check comes first because
                // back() needs an element.
                if (! runs.empty() && runs.back().first + runs.back().second == x)
                    ++runs.back().second;
                else
                    runs.emplace_back (x, 1);
            }

            return runs;
        }

        std::shared_ptr<MySharedData> shared;
        // In milliseconds; it moves only when a test adds to it.
        double now = 1000.0;
    };
}

TEST_F (MetronomeWidgetTest, BuiltAndLaidOutAsTheTopBarShowsIt)
{
    auto widget = makeWidget();

    // No tick has run yet, so this text comes from construction, which already reads the
    // transport's 120.
    EXPECT_EQ (widget->tempoField.getText(), "120");
    EXPECT_TRUE (widget->tempoField.isEditableOnSingleClick());
    EXPECT_FALSE (widget->tempoField.isEditableOnDoubleClick());
    EXPECT_FALSE (widget->tempoField.doesLossOfFocusDiscardChanges());

    EXPECT_EQ (widget->tapButton.getButtonText(), "Tap");
    EXPECT_TRUE (widget->tapButton.isConnectedOnLeft());
    EXPECT_TRUE (widget->tapButton.isConnectedOnRight());
    EXPECT_EQ (widget->tapButton.findColour (juce::TextButton::buttonColourId), widget->findColour (StyleSheet::backgroundColourId));
    EXPECT_EQ (widget->tapButton.findColour (juce::TextButton::textColourOffId), widget->findColour (StyleSheet::textColourId));

    const std::vector<juce::Component*> order { &widget->tapButton, &widget->beatDisplay, &widget->tempoField };
    ASSERT_EQ (widget->getNumChildComponents(), 3);

    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (widget->getChildComponent (i), order[(size_t) i]) << i;
        EXPECT_TRUE (order[(size_t) i]->isVisible()) << i;
    }

    // The three children sit edge to edge: 25 + 30 = 55, 55 + 40 = 95, and 95 + 32 = 127, which
    // leaves 3 of the 130 pixels at the right. Each is centred in the height of 18, for example 2
    // + 14 + 2.
    EXPECT_EQ (widget->tapButton.getBounds(), juce::Rectangle<int> (25, 2, 30, 14));
    EXPECT_EQ (widget->tempoField.getBounds(), juce::Rectangle<int> (55, 3, 40, 12));
    EXPECT_EQ (widget->beatDisplay.getBounds(), juce::Rectangle<int> (95, 4, 32, 10));

    // Background, outline and the italic "BPM" at the left.
    const auto image = paintOwn (*widget);
    const auto background = widget->findColour (StyleSheet::backgroundColourId);
    EXPECT_TRUE (pixelIs (image, 0, 9, widget->findColour (StyleSheet::panelColourId)));
    EXPECT_TRUE (pixelIs (image, 129, 9, widget->findColour (StyleSheet::panelColourId)));
    EXPECT_TRUE (pixelIs (image, 1, 1, background));
    EXPECT_TRUE (pixelIs (image, 100, 9, background));
    EXPECT_TRUE (showsText (image, { 3, 0, 25, 18 }, "BPM",
                            juce::Font (juce::Font::getDefaultSansSerifFontName(), 11.0f, juce::Font::italic),
                            widget->findColour (StyleSheet::textColourId), background, juce::Justification::left));

    // Beat position 2.5 in 4/4 lights three cells for the saved picture; the display takes the
    // position over in its tick, so that precedes the rendering.
    hostPosition (2.5, 4);
    widget->beatDisplay.timerCallback();
    savePng (renderComponent (*widget, 4.0f), "metronome_widget");
}

TEST_F (MetronomeWidgetTest, TapTempoFromTheIntervalBetweenTwoTaps)
{
    // The tempo is 60000 / interval: 500 ms gives 120 and 250 ms gives 240. The last two rows put
    // a tick on either side of the 2000 ms limit, so one keeps the first tap and the other drops
    // it.
    const struct
    {
        double intervalMs;
        bool tickBetween;
        std::optional<float> tempo;     // none: the tempo stays as it was
    } rows[] = {
        { 500.0,  false, 120.0f },
        { 250.0,  false, 240.0f },
        { 100.0,  false, 300.0f },     // 600, limited
        { 1999.0, true,  (float) (60000.0 / 1999.0) },
        { 2100.0, true,  std::nullopt },   // the tick forgot the first tap: this one starts again
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.intervalMs);
        // 100 is the result of none of the measured rows, so reading it back proves the tempo was
        // left alone.
        transport().setBpm (100.0f);
        // A new widget per row starts with no pending tap. The clock runs on from row to row,
        // which is harmless as only the difference between taps counts.
        auto widget = makeWidget();
        auto& button = widget->tapButton;
        const auto buttonColour = [&] { return button.findColour (juce::TextButton::buttonColourId); };
        const auto textColour = [&] { return button.findColour (juce::TextButton::textColourOffId); };

        widget->buttonClicked (&button);
        EXPECT_TRUE (widget->isWaitingForTap());
        EXPECT_EQ (buttonColour(), juce::Colour (0xFFFFD700));
        EXPECT_EQ (textColour(), juce::Colour (0xFF000000));

        now += row.intervalMs;

        if (row.tickBetween)
            widget->timerCallback();

        widget->buttonClicked (&button);

        // The expectation is rounded to float before it is widened, so the exact comparison for
        // 60000 / 1999 holds only if the tempo took the same rounding on its way.
        EXPECT_EQ (transport().getBpm(), (double) row.tempo.value_or (100.0f));
        EXPECT_EQ (widget->isWaitingForTap(), ! row.tempo.has_value());

        if (row.tempo.has_value())
        {
            // After a measurement the button rests in the panel colour, not in the background
            // colour it was built with.
            EXPECT_EQ (buttonColour(), widget->findColour (StyleSheet::panelColourId));
            EXPECT_EQ (textColour(), widget->findColour (StyleSheet::textColourId));
        }
        else
        {
            EXPECT_EQ (buttonColour(), juce::Colour (0xFFFFD700));
        }
    }
}

TEST_F (MetronomeWidgetTest, ATickEndsAForgottenTapAfterTwoSeconds)
{
    auto widget = makeWidget();
    widget->buttonClicked (&widget->tapButton);

    now += 2000.0;
    widget->timerCallback();
    EXPECT_TRUE (widget->isWaitingForTap()) << "exactly 2000 ms still waits";

    // One more millisecond makes 2001 since the tap; the limit has to be exceeded, not just
    // reached.
    now += 1.0;
    widget->timerCallback();
    EXPECT_FALSE (widget->isWaitingForTap());
    EXPECT_EQ (widget->tapButton.findColour (juce::TextButton::buttonColourId), widget->findColour (StyleSheet::panelColourId));
    EXPECT_EQ (transport().getBpm(), 120.0);
}

TEST_F (MetronomeWidgetTest, TypedTempoIsLimitedAndTextWithoutANumberKeepsTheTempo)
{
    // Numbers are held to 20..300, and the field shows the whole part, so 97.6 is kept as the
    // tempo but displayed as "97". Text without a number leaves the tempo at 140 and restores the
    // field without waiting for a tick.
    const struct
    {
        float startBpm;
        const char* text;
        bool throughEditor;             // typed into the field's editor and confirmed
        float tempo;
        const char* fieldAtOnce;        // nullptr: the typed text stays until the tick
        const char* fieldAfterTick;
    } rows[] = {
        { 140.0f, "500",  false, 300.0f, nullptr, "300" },
        { 140.0f, "97.6", true,  97.6f,  nullptr, "97" },
        { 140.0f, "5",    false, 20.0f,  nullptr, "20" },
        { 140.0f, "abc",  true,  140.0f, "140",   "140" },
        { 140.0f, "",     false, 140.0f, "140",   "140" },
        { 300.0f, "500",  false, 300.0f, nullptr, "300" },   // the tempo did not change, the field must
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String ("\"") + row.text + "\"");
        transport().setBpm (row.startBpm);
        auto widget = makeWidget();
        // Brings the field to the starting tempo first, so the later text can be told apart from a
        // field that was never refreshed.
        widget->timerCallback();
        auto& field = widget->tempoField;
        ASSERT_EQ (field.getText(), juce::String ((int) row.startBpm));

        if (row.throughEditor)
        {
            // On the desktop, where the field's editor can take the keyboard focus.
            widget->addToDesktop (0);
            widget->setVisible (true);
            field.showEditor();
            auto* editor = field.getCurrentTextEditor();
            ASSERT_NE (editor, nullptr);
            editor->setText (row.text);
            // False means the editor's contents are kept, so closing it confirms the typed text as
            // Return would.
            field.hideEditor (false);
        }
        else
        {
            // Synchronous notification makes the widget handle the text inside this call, so the
            // tempo can be read straight afterwards.
            field.setText (row.text, juce::sendNotificationSync);
        }

        EXPECT_EQ (transport().getBpm(), (double) row.tempo);
        EXPECT_EQ (field.getText(), row.fieldAtOnce != nullptr ? juce::String (row.fieldAtOnce) : juce::String (row.text));

        widget->timerCallback();
        EXPECT_EQ (field.getText(), row.fieldAfterTick);
    }
}

TEST_F (MetronomeWidgetTest, TypedTempoReachesTheTransportAndTheHostsTempoComesBack)
{
    auto widget = makeWidget();
    widget->tempoField.setText ("140", juce::sendNotificationSync);
    EXPECT_EQ (transport().getBpm(), 140.0);

    CompressorProcessor p;
    p.setTopLevelAndMarkLoaded();
    ASSERT_TRUE (pumpUntil ([&] { return ! p.isBusy(); }));
    // Without the same shared object, the tempo read below would belong to another transport and
    // say nothing about the processor.
    ASSERT_EQ (p.sharedData.get(), shared.get());

    host = FakePlayHead::playing (90.0);
    prepare (p);
    juce::AudioBuffer<float> block (p.getTotalNumInputChannels(), blockSize);
    block.clear();
    juce::MidiBuffer midi;
    // Processing a block is what replaces the typed 140 with the host's 90; the field follows at
    // the next tick.
    p.processBlock (block, midi);

    EXPECT_EQ (transport().getBpm(), 90.0);
    widget->timerCallback();
    EXPECT_EQ (widget->tempoField.getText(), "90");
}

TEST_F (MetronomeWidgetTest, BeatCellsRunUpToTheCurrentBeat)
{
    // Cells lit are the whole beats modulo the numerator, plus one: 5.5 in 4 gives 5 % 4 + 1 = 2,
    // and 8.0 starts again at 1. A position before zero, or a numerator of zero or less, lights
    // none.
    const struct
    {
        double ppq;
        int numerator;
        int cells;
    } rows[] = {
        { 5.5, 4, 2 },
        { 7.9, 4, 4 },
        { 8.0, 4, 1 },
        { 4.0, 3, 2 },
        { -1.5, 4, 0 },
        { 3.0e9, 4, 1 },    // beyond int: the beat is still worked out
        { 1.0, 0, 0 },      // a host's numerator of 0 divided by nothing
        { 2.0, -3, 0 },
    };

    MetronomeDisplay display;
    display.stopTimer();
    // 120 divides evenly by the numerators 4 and 3, giving pitches of 30 and 40 with no remainder
    // to place.
    display.setSize (120, 10);

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.ppq) + " in " + juce::String (row.numerator));
        hostPosition (row.ppq, row.numerator);
        display.timerCallback();

        const auto image = paintOwn (display);
        const auto runs = drawnRuns (image);
        // Must stop the test on a mismatch, because the loop below indexes runs up to row.cells.
        ASSERT_EQ ((int) runs.size(), row.cells);

        // Pitch width / numerator, each cell one pixel narrower and the full height.
        const auto pitch = 120 / juce::jmax (1, row.numerator);

        for (int i = 0; i < row.cells; ++i)
        {
            EXPECT_EQ (runs[(size_t) i].first, i * pitch) << "cell " << i;
            EXPECT_EQ (runs[(size_t) i].second, pitch - 1) << "cell " << i;
            EXPECT_EQ (rowsDiffering (image, i * pitch + 5, juce::Colours::transparentBlack, 0).size(), 10u);
        }
    }

    // A tempo of exactly 0 blanks the indicator.
    hostPosition (5.5, 4, 0.0);
    display.timerCallback();
    EXPECT_TRUE (isFullyTransparent (paintOwn (display)));
}

TEST_F (MetronomeWidgetTest, EachCellTurnsFurtherInHueAndDarkerAndALightSchemeOutlinesThem)
{
    MetronomeDisplay display;
    display.stopTimer();
    display.setSize (120, 10);
    // 3.2 in 4/4 is the fourth beat, so all four cells are lit and can be compared in one picture.
    hostPosition (3.2, 4);
    display.timerCallback();

    // The first cell already carries one step.
    auto expected = display.findColour (StyleSheet::accentColourId);
    std::vector<juce::Colour> cells;

    for (int i = 0; i < 4; ++i)
        cells.push_back (expected = expected.withRotatedHue (0.02f).withMultipliedBrightness (0.95f));

    const auto dark = paintOwn (display);

    for (int i = 0; i < 4; ++i)
    {
        // Column 14 is the middle of a 29-pixel cell; the corner tested next is where an outline
        // would show.
        EXPECT_TRUE (pixelIs (dark, i * 30 + 14, 5, cells[(size_t) i], 1)) << "cell " << i;
        EXPECT_TRUE (pixelIs (dark, i * 30, 0, cells[(size_t) i], 1)) << "no outline, cell " << i;
    }

    auto& look = dynamic_cast<StyleSheet&> (juce::LookAndFeel::getDefaultLookAndFeel());
    // Changes the look shared by every component using the default, hence installDefaultLook() at
    // the end. The accent is looked up again below, as it can change with the scheme.
    look.setColourScheme (juce::Colours::white, 1.0f, 0.0f);
    ASSERT_TRUE (isLightScheme());

    auto lightExpected = display.findColour (StyleSheet::accentColourId).withRotatedHue (0.02f).withMultipliedBrightness (0.95f);
    const auto light = paintOwn (display);
    EXPECT_TRUE (pixelIs (light, 14, 5, lightExpected, 1));
    // Columns 0 and 28 are the first and last of the cell: the outline has half the brightness of
    // the fill, which column 14 still shows.
    EXPECT_TRUE (pixelIs (light, 0, 5, lightExpected.withMultipliedBrightness (0.5f), 1));
    EXPECT_TRUE (pixelIs (light, 28, 5, lightExpected.withMultipliedBrightness (0.5f), 1));

    installDefaultLook();
}

TEST_F (MetronomeWidgetTest, TheEditorsTopBarShowsTheMeterAndKeepsTheTempoWidgetHiddenButRunning)
{
    CompressorProcessor p;
    auto* editor = dynamic_cast<AP_Editor*> (p.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    auto& bar = editor->layout;

    std::vector<CPU_Monitor*> meters;
    std::vector<MetronomeWidget*> tempoWidgets;

    for (auto* child : bar.getChildren())
    {
        if (auto* meter = dynamic_cast<CPU_Monitor*> (child))
            meters.push_back (meter);

        if (auto* tempo = dynamic_cast<MetronomeWidget*> (child))
            tempoWidgets.push_back (tempo);
    }

    // Exactly one of each, checked before front() is called, which needs a filled vector.
    ASSERT_EQ (meters.size(), 1u);
    ASSERT_EQ (tempoWidgets.size(), 1u);

    auto& meter = *meters.front();
    EXPECT_TRUE (meter.isVisible());
    // Placed from the right edge: 76 - 50 leaves 26 pixels free beside the meter.
    EXPECT_EQ (meter.getBounds(), juce::Rectangle<int> (bar.getWidth() - 76, 4, 50, 18));
    EXPECT_EQ (meter.processor, &p);

    // Both through their real timers.
    p.cpuLoad = 0.3f;
    EXPECT_TRUE (pumpUntil ([&] { return std::abs (meter.getShownLevel() - 0.3f) < 1.0e-6f; }));
    savePng (renderComponent (meter, 4.0f), "top_bar_cpu_monitor");

    auto& tempo = *tempoWidgets.front();
    EXPECT_FALSE (tempo.isVisible());
    transport().setBpm (90.0f);
    // The hidden widget's text can change here only if its timer keeps running while it is
    // invisible.
    EXPECT_TRUE (pumpUntil ([&] { return tempo.tempoField.getText() == "90"; }));

    // The processor has to forget its active editor before the deletion, and the editor has to be
    // gone before p is destroyed at the end of the scope.
    p.editorBeingDeleted (editor);
    delete editor;
}
