/*
 * Tests the compressor panel together with a real processor: one side is changed, by a click, a
 * host value, a restored state or a direct write, and the test checks that the other side follows.
 * Clicks and many updates arrive through the message loop, so the tests pump that loop until a
 * condition holds instead of reading the result at once. The fixture owns one processor and one
 * panel, and a test can rebuild the panel to see how it opens on a processor already in some
 * state. The later tests check layout in pixels, painting, the gain reduction readout and a knob's
 * caption under automation.
 */
#include <set>
#include "DisplayTest.h"
#include "compressor_ui/AutomationControl.h"
#include "compressor_ui/ChartHelpers.h"
#include "compressor_ui/CompressorUI.h"
#include "support/DefaultLook.h"
#include "support/HostRecorder.h"
#include "support/MessagePump.h"
#include "ui/NameAndValueLabel.h"
#include "ui/StyleSheet.h"

namespace
{
    using namespace tw::test;
    using Index = CompressorProcessor::ParameterIndex;
    using Source = CompressorEngine::GainSource;

    // Made from the character's code, so the expected button texts do not depend on the encoding
    // of this source file.
    const juce::String bullet = juce::String::charToString ((juce::juce_wchar) 0x2022);

    // Holds a processor and a panel that points to it, so the processor has to outlive the panel
    // at every step of setup, rebuild and teardown.
    class CompressorUITest : public DisplayTest
    {
    protected:
        void SetUp() override
        {
            // The base runs first here and last in TearDown, so the panel exists only within what
            // the base sets up. The processor is prepared before the panel is built on it.
            DisplayTest::SetUp();
            prepare (processor);
            makePanel();
        }

        void TearDown() override
        {
            ui.reset();
            DisplayTest::TearDown();
        }

        void makePanel()
        {
            // The old panel goes before the new one is built. Assignment alone would construct the
            // new panel first, and for that time two panels would be attached to one processor.
            ui.reset();
            ui = std::make_unique<CompressorUI> (&processor);

            // The curve's timer would rebuild the curve and clear the flag the clicks set.
            ui->curveGraph->stopTimer();
        }

        /** A click as the user makes it: through the button, delivered by the message loop. */
        static void click (juce::Button& button)
        {
            // The click is posted and not carried out at once, so the old state is noted and the
            // loop runs until it changes. A button whose toggle state stays the same uses up the
            // limit without failing; the short pump after it lets the consequences of the click
            // arrive. Callers still have to check the result themselves.
            const auto before = button.getToggleState();
            button.triggerClick();
            pumpUntil ([&] { return button.getToggleState() != before; }, 200);
            pumpFor (20);
        }

        MidiParam& param (int index)     { return *processor.getParam (index); }

        // Declared before the panel, so it is destroyed after it even if TearDown has not released
        // the panel.
        CompressorProcessor processor;
        std::unique_ptr<CompressorUI> ui;
    };
}

//==============================================================================
TEST_F (CompressorUITest, ModeButtonsAreTwoRadioPairsDrivenByTheMode)
{
    // A mode combines two choices: 2 is added for Expand and 1 for Up. Each click changes one
    // choice and keeps the other, so Compress takes mode 3 (expand, up) to 1 (compress, up), and
    // Expand takes 0 to 2. The last row clicks a button that is already lit, which must leave mode
    // 0 as it is.
    struct Row { int startMode; const char* button; int mode; };
    const Row rows[] = { { 3, "Compress", 1 }, { 1, "Down", 0 }, { 0, "Expand", 2 }, { 2, "Up", 3 }, { 0, "Compress", 0 } };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.startMode) + " + " + row.button);
        processor.setCompressorMode (row.startMode);
        // The mode was written straight to the processor, so the panel is brought into line before
        // the click; the click then starts from the buttons that belong to startMode.
        ui->updateFromProcessor();
        // Cleared after both calls above, so the flag awaited below comes from the click and not
        // from setting up the row.
        processor.curveDirty = false;

        auto& button = juce::String (row.button) == "Compress" ? ui->compressButton
                     : juce::String (row.button) == "Expand"   ? ui->expandButton
                     : juce::String (row.button) == "Up"       ? ui->upButton : ui->downButton;
        // Not the fixture's click(), which waits for a change of toggle state: in the last row the
        // lit button stays lit, and the curve flag is the sign that the click was handled.
        button.triggerClick();

        // Every click marks the curve, a lit button's too.
        ASSERT_TRUE (pumpUntil ([&] { return processor.curveDirty.load(); }));
        EXPECT_EQ ((int) processor.compressorMode.load(), row.mode);

        EXPECT_EQ (ui->compressButton.getToggleState(), row.mode < 2);
        EXPECT_EQ (ui->expandButton.getToggleState(), row.mode >= 2);
        EXPECT_EQ (ui->upButton.getToggleState(), row.mode % 2 == 1);
        EXPECT_EQ (ui->downButton.getToggleState(), row.mode % 2 == 0);
    }
}

// Within a pair at most one button is lit: clicking the unlit one selects its detector, and
// clicking the lit one turns the gain off, which leaves both unlit.
TEST_F (CompressorUITest, RoutingRowsStoreTheDetectorOrNoGain)
{
    struct Row
    {
        // A reference, since an atomic cannot be copied and the test has to write and read the
        // processor's own field. The buttons are references into the panel, so the rows are valid
        // only as long as that panel is.
        std::atomic<Source>& field;
        Source before;
        juce::TextButton& clicked;
        Source after;
        juce::TextButton& other;
    };

    // In order: the lit button is switched off, the choice moves from channel 0 to channel 1, a
    // choice is made from no gain, and the side pair moves from channel 1 to channel 0.
    const Row rows[] =
    {
        { processor.midCompBy,  Source::detectorChannel0, ui->midByMidButton,   Source::noGain,           ui->midBySideButton },
        { processor.midCompBy,  Source::detectorChannel0, ui->midBySideButton,  Source::detectorChannel1, ui->midByMidButton },
        { processor.midCompBy,  Source::noGain,           ui->midBySideButton,  Source::detectorChannel1, ui->midByMidButton },
        { processor.sideCompBy, Source::detectorChannel1, ui->sideByMidButton,  Source::detectorChannel0, ui->sideBySideButton },
    };

    // The routing buttons show only in mid/side mode. The first updateFromProcessor in the loop
    // makes the panel take this over, and the visibility check depends on it.
    processor.useMidSideMode = true;

    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String ((int) row.before) + " then " + row.clicked.getButtonText());
        row.field = row.before;
        ui->updateFromProcessor();
        ASSERT_TRUE (row.clicked.isVisible());

        click (row.clicked);
        EXPECT_TRUE (pumpUntil ([&] { return row.field.load() == row.after; }));
        EXPECT_EQ (row.clicked.getToggleState(), row.after != Source::noGain);
        EXPECT_FALSE (row.other.getToggleState());
    }
}

// The routing buttons and the stereo link slider replace each other as the mode changes. Going
// back to left/right only hides the routing; the stored choices have to survive.
TEST_F (CompressorUITest, StereoSwitchShowsTheRoutingRowsOrStereoLink)
{
    auto& link = *ui->paramSliders[Index::stereoLinkIndex];
    const std::array<juce::TextButton*, 4> routing { &ui->midByMidButton, &ui->midBySideButton, &ui->sideByMidButton, &ui->sideBySideButton };

    EXPECT_EQ (ui->stereoModeButton.getButtonText(), "Left " + bullet + " Right");
    EXPECT_TRUE (link.isVisible());

    click (ui->stereoModeButton);
    ASSERT_TRUE (processor.useMidSideMode.load());
    EXPECT_EQ (ui->stereoModeButton.getButtonText(), "Mid " + bullet + " Side");
    EXPECT_FALSE (link.isVisible());

    for (auto* b : routing)
        EXPECT_TRUE (b->isVisible());

    // The two routings get different values, so the checks at the end would notice if leaving
    // mid/side mode reset them or mixed them up.
    processor.midCompBy = Source::detectorChannel1;
    processor.sideCompBy = Source::noGain;
    click (ui->stereoModeButton);
    ASSERT_FALSE (processor.useMidSideMode.load());
    EXPECT_EQ (ui->stereoModeButton.getButtonText(), "Left " + bullet + " Right");
    EXPECT_TRUE (link.isVisible());

    for (auto* b : routing)
        EXPECT_FALSE (b->isVisible());

    EXPECT_EQ (processor.midCompBy.load(), Source::detectorChannel1);
    EXPECT_EQ (processor.sideCompBy.load(), Source::noGain);
}

TEST_F (CompressorUITest, StageSwitchesKeepAnAmountThatIsSet)
{
    // Each stage goes through the same steps: on from zero gives the full amount, then an amount
    // of 0.4 of the range is set, and switching off and on again must bring back that amount and
    // not the full one.
    for (auto [button, index] : std::initializer_list<std::pair<juce::TextButton*, int>> { { &ui->softButton, Index::softClipIndex },
                                  { &ui->tradButton, Index::saturationIndex }, { &ui->tapeButton, Index::tanhSaturationIndex } })
    {
        SCOPED_TRACE (button->getButtonText());
        auto& p = param (index);
        ASSERT_FALSE (p.isEnabled());
        ASSERT_EQ (p.getUnnormalisedValue(), 0.0f);

        // Switched on at no amount the stage would be silent: it starts at the top.
        click (*button);
        EXPECT_TRUE (p.isEnabled());
        EXPECT_FLOAT_EQ (p.getNormalisedValue(), 1.0f);

        // The stages may have different ranges, so 0.4 is converted to the parameter's own units
        // before it is set.
        set (processor, index, p.getNormalisableRange().convertFrom0to1 (0.4f));
        // Read back instead of reusing the number passed in, so any rounding in the parameter does
        // not count as a change later.
        const auto amount = p.getUnnormalisedValue();

        click (*button);
        EXPECT_FALSE (p.isEnabled());
        EXPECT_FLOAT_EQ (p.getUnnormalisedValue(), amount);

        click (*button);
        EXPECT_TRUE (p.isEnabled());
        EXPECT_FLOAT_EQ (p.getUnnormalisedValue(), amount);
    }
}

TEST_F (CompressorUITest, SidechainBoxWritesParameter10AsTheHostHearsIt)
{
    auto& sidechain = param (Index::sidechainIndex);
    HostRecorder host;
    processor.addListener (&host);

    EXPECT_EQ (ui->sidechainBox.getText(), "Main (1 & 2)");
    // Item ids are one above the parameter's value: id 1 is value 0 and id 2 is value 1. A combo
    // box keeps id 0 for no selection.
    ui->sidechainBox.setSelectedId (2);
    ASSERT_TRUE (pumpUntil ([&] { return sidechain.getValue() == 1.0f; }));
    // Late updates are let through before the recorder is detached, so a value sent back a second
    // time would be counted. Detaching also has to happen before the local recorder goes out of
    // scope, since the processor lives on.
    pumpUntilPolledUpdatesDelivered();
    processor.removeListener (&host);

    // Begin, the value, end: the host records the user's choice.
    std::vector<HostCall> calls;

    // The recorder hears the whole processor, so calls for other parameters are left out before
    // counting.
    for (const auto& c : host.getCalls())
        if (c.index == sidechain.getParameterIndex())
            calls.push_back (c);

    ASSERT_EQ (calls.size(), 3u);
    EXPECT_EQ (calls[0].kind, HostCall::gestureBegin);
    EXPECT_EQ (calls[1].kind, HostCall::value);
    EXPECT_EQ (calls[1].newValue, 1.0f);
    EXPECT_EQ (calls[2].kind, HostCall::gestureEnd);
}

TEST_F (CompressorUITest, SidechainBoxFollowsTheHostAndAppliedStates)
{
    auto& sidechain = param (Index::sidechainIndex);
    set (processor, Index::sidechainIndex, 1.0f);
    EXPECT_TRUE (pumpUntil ([&] { return ui->sidechainBox.getSelectedId() == 2; }));

    // The state is taken while the value is 1, then the value moves to 0. Without that move the
    // restore would change nothing and the box would pass without following it.
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    set (processor, Index::sidechainIndex, 0.0f);
    EXPECT_TRUE (pumpUntil ([&] { return ui->sidechainBox.getSelectedId() == 1; }));

    processor.setStateInformation (state.getData(), (int) state.getSize());
    // Restoring may go on after the call returns, so the test waits for the value as well as for
    // the processor to finish before it looks at the box.
    EXPECT_TRUE (pumpUntil ([&] { return sidechain.getValue() == 1.0f && ! processor.isBusy(); }));
    EXPECT_TRUE (pumpUntil ([&] { return ui->sidechainBox.getSelectedId() == 2; }));
}

TEST_F (CompressorUITest, ReleaseAndTheEqualisersKnobsFollowTheirSwitches)
{
    auto& release = *ui->paramSliders[Index::releaseIndex];
    auto& freq = *ui->paramSliders[Index::filterFreqIndex];
    auto& res = *ui->paramSliders[Index::filterResIndex];

    // Off, on and off again covers both directions. The two switches work opposite ways: auto
    // release on disables its knob, while the equaliser on enables its two knobs.
    for (const auto autoRelease : { 0.0f, 1.0f, 0.0f })
    {
        set (processor, Index::autoReleaseIndex, autoRelease);
        EXPECT_TRUE (pumpUntil ([&] { return release.isEnabled() == (autoRelease == 0.0f); })) << autoRelease;
    }

    for (const auto equaliser : { 0.0f, 1.0f, 0.0f })
    {
        set (processor, Index::filterEnableIndex, equaliser);
        EXPECT_TRUE (pumpUntil ([&] { return freq.isEnabled() == (equaliser != 0.0f) && res.isEnabled() == (equaliser != 0.0f); })) << equaliser;
    }

    // With the switches off, values the host sends for the knobs themselves leave them disabled:
    // not enabled by the knob and disabled again by the panel with every value.
    struct Flips : public juce::ComponentListener
    {
        // Counts changes in both directions, so a knob enabled and at once disabled again adds 2,
        // although its final state looks untouched.
        void componentEnablementChanged (juce::Component&) override   { ++count; }
        int count = 0;
    } flips;

    // The loop above left the equaliser off, so only the release knob still has to be disabled.
    // The wait comes before the listeners are added; otherwise this change would be counted as a
    // flip.
    set (processor, Index::autoReleaseIndex, 1.0f);
    ASSERT_TRUE (pumpUntil ([&] { return ! release.isEnabled(); }));

    for (auto* knob : { &release, &freq, &res })
        knob->addComponentListener (&flips);

    // Ten rounds with normalised values from 0.05 to 0.5, a new one each time so that there is a
    // change to deliver. Pumping within the loop hands the values over round by round rather than
    // only the last.
    for (int i = 0; i < 10; ++i)
    {
        for (auto index : { Index::releaseIndex, Index::filterFreqIndex, Index::filterResIndex })
            param (index).setValueNotifyingHost (0.05f * (float) (i + 1));

        pumpUntilPolledUpdatesDelivered();
    }

    pumpFor (50);
    EXPECT_EQ (flips.count, 0);
    EXPECT_FALSE (release.isEnabled());
    EXPECT_FALSE (freq.isEnabled());
    EXPECT_FALSE (res.isEnabled());

    // The counter is a local object and the knobs outlive it, so it must be taken off them before
    // the test ends.
    for (auto* knob : { &release, &freq, &res })
        knob->removeComponentListener (&flips);
}

// The preset is saved first, then the processor is set to different values and a new panel is
// opened on those. What the panel shows at the end can therefore only come from the restored
// state.
TEST_F (CompressorUITest, AnAppliedPresetReachesTheOpenPanel)
{
    // The preset: expansion upwards, mid/side with crossed routing, the tape stage on.
    processor.setCompressorMode (3);
    processor.useMidSideMode = true;
    processor.midCompBy = Source::detectorChannel1;
    processor.sideCompBy = Source::detectorChannel0;
    enableStage (processor, Index::tanhSaturationIndex, 30.0f);
    juce::MemoryBlock preset;
    processor.getStateInformation (preset);

    processor.setCompressorMode (0);
    processor.useMidSideMode = false;
    processor.midCompBy = Source::detectorChannel0;
    processor.sideCompBy = Source::noGain;
    param (Index::tanhSaturationIndex).setEnabled (false);
    makePanel();
    ASSERT_FALSE (ui->midByMidButton.isVisible());
    ASSERT_FALSE (ui->tapeButton.getToggleState());

    processor.setStateInformation (preset.getData(), (int) preset.getSize());
    // Mid/side mode shows that the state has arrived, and the busy flag that it is complete. The
    // next line waits for the panel through one button; the checks after it do not wait, so they
    // rely on the panel updating its controls in the same pass.
    ASSERT_TRUE (pumpUntil ([&] { return processor.useMidSideMode.load() && ! processor.isBusy(); }));
    ASSERT_TRUE (pumpUntil ([&] { return ui->midBySideButton.isVisible(); }));

    // Mode 3 lights Expand and Up. Mid reduced by channel 1 lights midBySide, and side reduced by
    // channel 0 lights sideByMid.
    EXPECT_TRUE (ui->expandButton.getToggleState());
    EXPECT_TRUE (ui->upButton.getToggleState());
    EXPECT_FALSE (ui->compressButton.getToggleState());
    EXPECT_FALSE (ui->downButton.getToggleState());
    EXPECT_TRUE (ui->midBySideButton.getToggleState());
    EXPECT_FALSE (ui->midByMidButton.getToggleState());
    EXPECT_TRUE (ui->sideByMidButton.getToggleState());
    EXPECT_FALSE (ui->sideBySideButton.getToggleState());
    EXPECT_EQ (ui->stereoModeButton.getButtonText(), "Mid " + bullet + " Side");
    EXPECT_TRUE (ui->tapeButton.getToggleState());
}

TEST_F (CompressorUITest, AuditionShowsAndWritesTheProcessorsFlag)
{
    EXPECT_FALSE (ui->auditionButton.getToggleState());
    click (ui->auditionButton);
    EXPECT_TRUE (processor.audition.load());

    // A panel opened while the processor outputs the detector signal says so.
    makePanel();
    EXPECT_TRUE (ui->auditionButton.getToggleState());
    click (ui->auditionButton);
    EXPECT_FALSE (processor.audition.load());
}

TEST_F (CompressorUITest, ControlsAreBoundToTheirParameters)
{
    // There is one slider for each parameter, at the parameter's own index. The other tests pick
    // sliders by parameter index and depend on this order.
    ASSERT_EQ (ui->paramSliders.size(), (int) Index::numParameters);

    for (int i = 0; i < ui->paramSliders.size(); ++i)
        EXPECT_EQ (ui->paramSliders[i]->getParameter(), processor.getParam (i)) << i;

    EXPECT_EQ (ui->ratioSlider.getParameter(), processor.getParam (Index::ratioIndex));
    EXPECT_EQ (ui->thresholdSlider.getParameter(), processor.getParam (Index::thresholdIndex));
    EXPECT_TRUE (NameAndValueLabel::formatValue (param (Index::ratioIndex)).trimEnd().endsWith (":1"));
    EXPECT_EQ (ui->eqChart->xParam, processor.getParam (Index::filterFreqIndex));
    EXPECT_EQ (ui->eqChart->yParam, processor.getParam (Index::filterResIndex));
    EXPECT_EQ (ui->inMeter.getSlider()->getParameter(), processor.getParam (Index::preGainIndex));
    EXPECT_EQ (ui->outMeter.getSlider()->getParameter(), processor.getParam (Index::postGainIndex));

    // The meters keep the strip's -80..6 dB range whatever the gains' ranges are.
    EXPECT_EQ (ui->inMeter.minDb, -80.0f);
    EXPECT_EQ (ui->outMeter.maxDb, 6.0f);

    // Attack, Release and Mix stay knobs in their rectangles, full size and compact.
    for (const auto size : { juce::Point<int> (600, 500), juce::Point<int> (250, 100) })
    {
        // The first size gives the full layout, the second the compact one. keepRotary is a
        // property of the slider and must not change with the layout.
        ui->setSize (size.x, size.y);

        for (int i = 0; i < ui->paramSliders.size(); ++i)
        {
            auto& s = *ui->paramSliders[i];
            const auto fixed = i == Index::attackIndex || i == Index::releaseIndex || i == Index::mixIndex;
            EXPECT_EQ (s.keepRotary, fixed) << i;

            // A slider without a place in the layout has empty bounds and no shape to compute, so
            // it is skipped.
            if (fixed && ! s.getBounds().isEmpty())
            {
                const auto g = KnobGeometry::compute (s.getWidth(), s.getHeight(), 0, s.style, s.keepRotary, 0.5f, 0.5f, false);
                EXPECT_TRUE (g.shape == KnobGeometry::Shape::fullKnob || g.shape == KnobGeometry::Shape::reducedKnob) << i;
            }
        }
    }
}

//==============================================================================
TEST_F (CompressorUITest, LayoutPlacesEveryChild)
{
    using R = juce::Rectangle<int>;
    // The return type is written out because a deduced one would be a value, and a component
    // cannot be copied.
    const auto sliderAt = [this] (int i) -> juce::Component& { return *ui->paramSliders[i]; };

    struct Row { juce::Component& child; R bounds; };
    // Expected bounds at 600 x 500, with sliders named by parameter index. Bounds are compared
    // whether or not a child is visible, which is why slider 12 and the first routing row can
    // share the line at y 422. The routing columns are thirds of a sixth of the width: 100 / 3
    // gives 33, and 200 / 3 gives 66.
    const Row full[] =
    {
        { ui->inMeter, { 10, 4, 40, 166 } }, { ui->outMeter, { 554, 4, 40, 166 } },
        { ui->compressButton, { 0, 224, 56, 15 } }, { ui->expandButton, { 0, 239, 56, 15 } },
        { ui->downButton, { 0, 258, 28, 15 } }, { ui->upButton, { 28, 258, 28, 15 } },
        { ui->autoMakeupButton, { 544, 174, 56, 25 } }, { sliderAt (22), { 544, 203, 60, 50 } },
        { ui->historyGraph, { 60, 0, 480, 331 } },
        { sliderAt (1), { 121, 221, 85, 90 } }, { sliderAt (2), { 206, 221, 85, 90 } },
        { sliderAt (3), { 308, 221, 85, 90 } }, { sliderAt (4), { 393, 221, 85, 90 } },
        { sliderAt (5), { 125, 311, 77, 15 } }, { sliderAt (7), { 210, 311, 77, 15 } }, { sliderAt (6), { 312, 311, 77, 15 } },
        { ui->autoReleaseButton, { 401, 311, 69, 17 } },
        { ui->sidechainBox, { 0, 350, 100, 15 } }, { ui->auditionButton, { 0, 365, 100, 15 } },
        { ui->stereoModeButton, { 0, 403, 100, 15 } },
        { sliderAt (12), { 0, 422, 100, 15 } }, { ui->midByMidButton, { 33, 422, 33, 15 } }, { ui->midBySideButton, { 66, 422, 33, 15 } },
        { ui->sideByMidButton, { 33, 437, 33, 15 } }, { ui->sideBySideButton, { 66, 437, 33, 15 } },
        { ui->peakButton, { 0, 468, 50, 15 } }, { ui->feedbackButton, { 50, 468, 50, 15 } },
        { *ui->eqChart, { 119, 350, 177, 135 } }, { ui->eqButton, { 124, 355, 15, 15 } },
        { sliderAt (21), { 104, 350, 14, 135 } }, { sliderAt (20), { 119, 486, 177, 14 } },
        { *ui->curveGraph, { 317, 350, 177, 135 } }, { ui->thresholdSlider, { 302, 350, 14, 135 } }, { ui->ratioSlider, { 317, 486, 177, 14 } },
        { ui->softButton, { 498, 350, 34, 20 } }, { ui->tradButton, { 532, 350, 34, 20 } }, { ui->tapeButton, { 566, 350, 34, 20 } },
        { ui->shaperLed, { 588, 337, 9, 9 } },
        { ui->inLabel, { 498, 420, 102, 15 } }, { ui->outLabel, { 498, 440, 102, 15 } }, { ui->grLabel, { 498, 460, 102, 15 } },
    };

    // No test code has set a size yet, so this checks the size the panel gives itself, on which
    // the table depends.
    ASSERT_EQ (ui->getBounds(), R (0, 0, 600, 500));

    for (const auto& row : full)
        EXPECT_EQ (row.child.getBounds(), row.bounds) << row.child.getName() << " " << row.bounds.toString();

    // Parameters edited elsewhere (the meters, the switches, the box) get no knob.
    for (auto i : { 0, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19 })
        EXPECT_TRUE (sliderAt (i).getBounds().isEmpty()) << i;

    // 300 x 300: a sixth is 50 wide, so the routing columns are 16 pixels at 16 and 33.
    ui->setSize (300, 300);
    // The vertical place is set to zero on purpose, since only the rounding of the columns is
    // checked here.
    EXPECT_EQ (ui->midByMidButton.getBounds().withY (0), R (16, 0, 16, 15));
    EXPECT_EQ (ui->midBySideButton.getBounds().withY (0), R (33, 0, 16, 15));
    EXPECT_EQ (ui->sideBySideButton.getBounds().withY (0), R (33, 0, 16, 15));

    // Compact below 300: the meters, four knobs and the history; nothing else moves.
    const auto peakBefore = ui->peakButton.getBounds();
    // From the left: a meter of 20, a gap of 4, two knob columns of 45 at 24 and 69 ending at 114,
    // and a gap of 4 before the history at 118. That is 108 wide and ends at 226, so after another
    // gap the second meter fills 230 to 250. Each knob is half the panel's height.
    ui->setSize (250, 100);
    EXPECT_EQ (ui->inMeter.getBounds(), R (0, 0, 20, 100));
    EXPECT_EQ (sliderAt (1).getBounds(), R (24, 0, 45, 50));
    EXPECT_EQ (sliderAt (2).getBounds(), R (69, 0, 45, 50));
    EXPECT_EQ (sliderAt (3).getBounds(), R (24, 50, 45, 50));
    EXPECT_EQ (sliderAt (4).getBounds(), R (69, 50, 45, 50));
    EXPECT_EQ (ui->historyGraph.getBounds(), R (118, 4, 250 - 118 - 24, 100));
    EXPECT_EQ (ui->outMeter.getBounds(), R (ui->historyGraph.getRight() + 4, 0, 20, 100));
    EXPECT_EQ (ui->peakButton.getBounds(), peakBefore);

    // Wider than 2.5 : 1, the panel narrows itself first.
    ui->setSize (290, 110);
    // 2.5 x 110 is 275, so the requested 290 is cut to 275. The children are laid out in the
    // narrowed panel: the knobs are 55 high and the output meter ends at 275, not at 290.
    EXPECT_EQ (ui->getBounds(), R (0, 0, 275, 110));
    EXPECT_EQ (sliderAt (1).getBounds(), R (24, 0, 45, 55));
    EXPECT_EQ (ui->outMeter.getRight(), 275);

    // Too small for anything: nothing moves.
    std::vector<R> before;

    for (auto* child : ui->getChildren())
        before.push_back (child->getBounds());

    ui->setSize (149, 400);

    // Children are matched by their place in the child list, so this also needs the resize to
    // leave their order alone.
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ (ui->getChildComponent ((int) i)->getBounds(), before[i]) << i;
}

TEST_F (CompressorUITest, HistoryLiesBehindEverythingAtHalfOpacity)
{
    // Index 0 is the rearmost child. The equaliser's switch lies inside the chart's rectangle, so
    // it has to come later than the chart to be seen and clicked.
    EXPECT_EQ (ui->getIndexOfChildComponent (&ui->historyGraph), 0);
    EXPECT_GT (ui->getIndexOfChildComponent (&ui->eqButton), ui->getIndexOfChildComponent (ui->eqChart.get()));

    // Seen through: what the panel shows where only the history lies is its picture at half
    // the alpha, and the graph no longer claims to cover what lies behind it.
    EXPECT_FALSE (ui->historyGraph.isOpaque());
    const auto own = renderComponent (ui->historyGraph);
    const auto panel = renderComponent (*ui);

    for (const auto probe : { juce::Point<int> (200, 60), juce::Point<int> (300, 150), juce::Point<int> (450, 30) })
    {
        // Probes are given in panel coordinates and the history starts at x 60, so the point (200,
        // 60) is (140, 60) in the graph.
        const auto inGraph = probe - ui->historyGraph.getPosition();
        // A visible child over the probe would add its own pixels and make the comparison below
        // meaningless, so the test stops there if the layout has moved one.
        for (auto* child : ui->getChildren())
            if (child != &ui->historyGraph && child->isVisible())
                ASSERT_FALSE (child->getBounds().contains (probe)) << probe.toString();

        const auto full = ui->historyGraph.historyImage.getPixelAt (inGraph.x, inGraph.y);
        // The stored picture must be fully opaque for the half alpha to come from the panel's
        // transparency alone. The tolerance of 3 below allows for rounding when the colour is
        // blended.
        ASSERT_EQ (full.getAlpha(), 255);
        EXPECT_TRUE (isNear (own.getPixelAt (inGraph.x, inGraph.y), full.withMultipliedAlpha (0.5f), 3)) << probe.toString();
        EXPECT_TRUE (isNear (panel.getPixelAt (probe.x, probe.y), full.withMultipliedAlpha (0.5f), 3)) << probe.toString();
    }
}

TEST_F (CompressorUITest, PaintsTheSectionTitlesAndRoutingLabels)
{
    // Counts fully opaque pixels. Text edges and see-through areas do not count, so a high number
    // means that a solid title strip was painted.
    const auto opaquePixels = [] (const juce::Image& image, juce::Rectangle<int> area)
    {
        int n = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += image.getPixelAt (x, y).getAlpha() == 255 ? 1 : 0;

        return n;
    };

    // These strips follow from the chart bounds: 15 further left, 14 higher and 15 wider, so the
    // chart at 119, 350 with width 177 gives 104, 336 and 192. The shrunk case below uses the same
    // offsets. More than half of the 2304 pixels, 1152, must be opaque.
    const juce::Rectangle<int> filter (104, 336, 192, 12), response (302, 336, 192, 12);
    auto picture = paintOwn (*ui);
    EXPECT_GT (opaquePixels (picture, filter), 192 * 12 / 2);
    EXPECT_GT (opaquePixels (picture, response), 192 * 12 / 2);

    // Shrunk, the titles stay over their charts.
    ui->setSize (450, 400);
    const auto eq = ui->eqChart->getBounds(), cg = ui->curveGraph->getBounds();
    // Makes sure the charts really moved; if they had not, titles left at their old fixed place
    // would pass as well.
    ASSERT_NE (eq.getY(), 350);
    picture = paintOwn (*ui);
    EXPECT_GT (opaquePixels (picture, { eq.getX() - 15, eq.getY() - 14, eq.getWidth() + 15, 12 }), eq.getWidth() * 12 / 2);
    EXPECT_GT (opaquePixels (picture, { cg.getX() - 15, cg.getY() - 14, cg.getWidth() + 15, 12 }), cg.getWidth() * 12 / 2);

    // Below 300 x 300 the panel draws nothing, though children keep full-layout places.
    for (const auto size : { juce::Point<int> (299, 400), juce::Point<int> (400, 299) })
    {
        // Each size has just one side a pixel below 300, so either side alone has to be enough to
        // stop the painting.
        ui->setSize (size.x, size.y);
        EXPECT_TRUE (isFullyTransparent (paintOwn (*ui))) << size.toString();
    }

    // The row labels, only while the routing rows show.
    ui->setSize (600, 500);
    // The strip to the left of the routing buttons, which start at x 33, over both rows of 15
    // pixels. The first count must be zero because the processor is still in left/right mode.
    const juce::Rectangle<int> labels (0, 422, 33, 30);
    EXPECT_EQ (opaquePixels (paintOwn (*ui), labels), 0);

    processor.useMidSideMode = true;
    ui->updateFromProcessor();
    picture = paintOwn (*ui);
    EXPECT_GT (countInk (picture, labels, ui->findColour (StyleSheet::textColourId), 60), 10);
}

// Both the scale and the scheme change between the passes, so a title picture kept from an earlier
// pass would show the wrong size or the wrong colours. The third pass returns to the scale of the
// first with a new scheme, which catches a picture looked up by scale alone.
TEST_F (CompressorUITest, TitlesKeptAsPicturesLookAsDrawnDirectlyAndFollowTheScheme)
{
    const juce::Rectangle<int> filter (104, 336, 192, 12), response (302, 336, 192, 12);
    const auto W = ui->getWidth(), H = ui->getHeight();

    for (const auto& [what, scale, seed] : { std::tuple<const char*, float, juce::uint32> { "as built", 1.0f, 0u },
                                              { "twice the pixels", 2.0f, 0u },
                                              { "a new scheme", 1.0f, 0xff2e8b57u },
                                              { "a new scheme at twice the pixels", 2.0f, 0xff8b2e57u } })
    {
        // A seed of 0 leaves the current scheme in place.
        if (seed != 0)
            installDefaultLook().setColourScheme (juce::Colour (seed), 0.3f, 0.1f);

        const auto size = [&] (int n) { return juce::roundToInt ((float) n * scale); };
        const auto panel = renderWith (size (W), size (H), [&] (juce::Graphics& g)
        {
            // The image has more pixels while the panel keeps its logical size, as on a high
            // density display. A title stored at single scale would look blurred here and differ
            // from the direct drawing.
            g.addTransform (juce::AffineTransform::scale (scale));
            ui->paint (g);
        });

        // The same titles drawn directly, in the colours the panel's paint just shifted.
        const auto direct = renderWith (size (W), size (H), [&] (juce::Graphics& g)
        {
            g.addTransform (juce::AffineTransform::scale (scale));
            drawSectionHeader (g, *ui, "Filter", filter.toFloat());
            drawSectionHeader (g, *ui, "Response", response.toFloat());
        });

        for (const auto area : { filter, response })
        {
            // At scale 2 the filter strip becomes 208, 672, 384 x 24. Every pixel is compared,
            // with one step of tolerance for rounding.
            const auto scaled = (area.toFloat() * scale).getSmallestIntegerContainer();

            for (int y = scaled.getY(); y < scaled.getBottom(); ++y)
                for (int x = scaled.getX(); x < scaled.getRight(); ++x)
                    ASSERT_TRUE (pixelIs (panel, x, y, direct.getPixelAt (x, y), 1)) << what;
        }
    }
}

//==============================================================================
TEST_F (CompressorUITest, GainReductionReadoutShowsTheReductionApplied)
{
    // 4:1 with a hard knee at the default -15 dB, RMS detection over a window of whole periods
    // of the tone, the detector equaliser off: a steady tone at -5 dB RMS, 10 dB over the
    // threshold, is reduced by three quarters of that, 7.5 dB, on both channels.
    set (processor, Index::ratioIndex, 0.75f);
    setHardKnee (processor);
    set (processor, Index::filterEnableIndex, 0.0f);

    auto& readout = ui->grLabel;
    // Fixed colours and the label's size in the full layout, so the picture can be compared with
    // text drawn in white on black in the known boxes.
    readout.setColour (StyleSheet::textColourId, juce::Colours::white);
    readout.setColour (StyleSheet::backgroundColourId, juce::Colours::black);
    readout.setSize (102, 15);

    const auto expectShown = [&] (float reductionDb, float tolerance)
    {
        // Called directly, so the readout takes the latest reduction at once and the test does not
        // depend on when its timer fires.
        readout.timerCallback();
        const auto image = renderComponent (readout);
        const juce::Font font (8.0f);
        const juce::Rectangle<int> boxes[] = { { 25, 0, 25, 15 }, { 52, 0, 23, 15 } };

        for (int i = 0; i < 2; ++i)
        {
            const auto& text = readout.getFigureText (i);
            EXPECT_NEAR (text.getFloatValue(), reductionDb, tolerance) << "channel " << i << ": " << text;
            // This also rules out a minus sign or a unit, so the reduction is shown as a plain
            // positive number.
            EXPECT_TRUE (text.containsOnly ("0123456789.")) << text;
            EXPECT_TRUE (showsText (image, boxes[i], text, font, juce::Colours::white, juce::Colours::black,
                                    i == 0 ? juce::Justification::centredLeft : juce::Justification::centredRight));
        }
    };

    auto silence = makeConstant (2, 24000, 0.0f);
    run (processor, silence);
    expectShown (0.0f, 0.0f);
    EXPECT_EQ (readout.getFigureText (0), "0.0");

    // A sine's RMS is its peak divided by the square root of 2, so the peak is raised by that
    // factor: about 0.562 x 1.414 = 0.795, which stays below full scale.
    const auto amplitude = dbToGain (-5.0f) * std::sqrt (2.0f);
    auto tone = makeSignal (2, 48000, [amplitude] (int, int i)
    {
        // 48000 / 750 makes one period exactly 64 samples, which is what lets a detection window
        // hold whole periods and read a steady level.
        return amplitude * std::sin (juce::MathConstants<float>::twoPi * 750.0f * (float) i / 48000.0f);
    });

    run (processor, tone);
    expectShown (7.5f, 0.2f);

    // Silence again: no reduction once the release has let go.
    run (processor, silence);
    expectShown (0.0f, 0.0f);
}

TEST_F (CompressorUITest, EverySwitchLooksAsItsParameterIs)
{
    // Each switch of the panel drawn off and on: lit means on, whatever its colour.
    TW_Button* switches[] = { &ui->autoReleaseButton, &ui->feedbackButton, &ui->peakButton, &ui->eqButton, &ui->autoMakeupButton };

    for (auto* button : switches)
    {
        auto* p = button->getMidiParam();
        SCOPED_TRACE (p->paramID);

        // Both pictures are taken from the same button, with the parameter set directly. The
        // default is put back afterwards, so one switch does not affect the drawing of the next.
        p->setValueNotifyingHost (0.0f);
        const auto off = renderComponent (*button);
        p->setValueNotifyingHost (1.0f);
        const auto on = renderComponent (*button);
        p->setValueNotifyingHost (p->getDefaultValue());

        // The face along its top edge, away from the name drawn over it: off, a plain grey
        // whatever the switch's colour; on, its colour, brighter.
        const juce::Rectangle<int> face (3, 3, button->getWidth() - 6, juce::jmax (1, button->getHeight() / 5));
        const auto saturation = [face] (const juce::Image& image)
        {
            auto sum = 0.0f;

            for (int y = face.getY(); y < face.getBottom(); ++y)
                for (int x = face.getX(); x < face.getRight(); ++x)
                    sum += image.getPixelAt (x, y).getSaturation();

            return sum / (float) (face.getWidth() * face.getHeight());
        };

        // (The equaliser's switch is a small icon that covers its face: its drawing tints.)
        if (p->getValueObject()->offIcon.path.isEmpty())
        {
            EXPECT_LT (saturation (off), 0.05f) << "off shows no colour";
            EXPECT_GT (saturation (on), 0.25f) << "on shows its colour";
        }

        // Checked for switches with and without an icon, as both have to look brighter when on.
        EXPECT_GT (meanBrightness (on, face), meanBrightness (off, face) + 0.2f);
        savePng (off, "switch_off_" + p->paramID.removeCharacters (" "));
        savePng (on, "switch_on_" + p->paramID.removeCharacters (" "));
    }
}

// The automation window's automator moves a parameter around a base value that the hand, the
// host and a restore set: the knob's caption shows each of those values.
TEST_F (CompressorUITest, AnAutomatedKnobsCaptionFollowsItsValue)
{
    ui->setSize (600, 500);
    auto& knob = *ui->paramSliders[Index::thresholdIndex];
    auto* threshold = processor.getParam (Index::thresholdIndex);

    AutomationControl automation;
    automation.setProcessor (&processor);
    automation.list.setAutomation (Index::thresholdIndex, true);
    // The automator has to be running already, or the caption would only be tested on a parameter
    // that stands still.
    ASSERT_TRUE (threshold->isAutomatorRunning());

    const auto captionShows = [&] (const juce::String& text)
    {
        return pumpUntil ([&] { return knob.getNameLabel()->getText() == text; }, 2000);
    };

    // A drag.
    const auto centre = knob.getLocalBounds().getCentre().toFloat();
    // The mouse calls are made directly on the knob: pressed in the centre, dragged 30 pixels to
    // the right and released there.
    knob.mouseDown (mouseAt (knob, centre));
    knob.mouseDrag (mouseAt (knob, centre + juce::Point<float> (30.0f, 0.0f), centre));
    knob.mouseUp (mouseAt (knob, centre + juce::Point<float> (30.0f, 0.0f), centre));
    // The expected text comes from the parameter itself, since the exact value depends on the
    // drag's sensitivity. The next line makes sure that the drag moved it away from the default.
    const auto dragged = threshold->getText (threshold->getValue(), 128);
    EXPECT_NE (dragged, "-15 dB");
    EXPECT_TRUE (captionShows (dragged)) << knob.getNameLabel()->getText();

    // A typed value.
    juce::TextEditor editor;
    editor.setText ("-20 dB");
    // Stands in for closing the caption's editor after typing. The number is accepted with its
    // unit, and further down as a bare \"-40\" that the caption completes to \"-40 dB\".
    knob.editorHidden (nullptr, editor);
    EXPECT_TRUE (captionShows ("-20 dB")) << knob.getNameLabel()->getText();

    // A restored state (the automator still runs in it).
    juce::MemoryBlock state;
    // Saved at -20 dB and followed by a move to -40 dB, so the caption returns to -20 dB only if
    // the restore reaches it. The restore must also leave the automator running.
    processor.getStateInformation (state);
    editor.setText ("-40");
    knob.editorHidden (nullptr, editor);
    EXPECT_TRUE (captionShows ("-40 dB")) << knob.getNameLabel()->getText();

    processor.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (pumpUntil ([&] { return ! processor.isBusy(); }));
    EXPECT_TRUE (threshold->isAutomatorRunning());
    EXPECT_TRUE (captionShows ("-20 dB")) << knob.getNameLabel()->getText();
}
