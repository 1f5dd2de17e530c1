#include "CompressorUI.h"
#include "ChartHelpers.h"
#include "engine/CompressorProcessor.h"
#include "core/NumberText.h"
#include "ui/StyleSheet.h"

namespace
{
    using Index = CompressorProcessor::ParameterIndex;

    const juce::String bullet = juce::String::charToString ((juce::juce_wchar) 0x2022);

    // Made once: the panel sets the switch's text at every change message of the processor,
    // which a host that automates sends a hundred times a second.
    const juce::String midSideText = "Mid " + bullet + " Side", leftRightText = "Left " + bullet + " Right";
}

CompressorUI::CompressorUI (CompressorProcessor* processorToShow)
    : processor (processorToShow),
      historyGraph (processorToShow),
      inMeter (&processorToShow->audioNode, "In", false),
      outMeter (&processorToShow->audioNode, "Out", true),
      autoReleaseButton (parameter (Index::autoReleaseIndex)),
      feedbackButton (parameter (Index::feedbackModeIndex)),
      peakButton (parameter (Index::usePeakIndex)),
      eqButton (parameter (Index::filterEnableIndex)),
      autoMakeupButton (parameter (Index::autoMakeupIndex)),
      shaperLed (processorToShow->clipLoss),
      inLabel ("in", { processorToShow->audioNode.inputRms, 0 }, { processorToShow->audioNode.inputRms, 1 }),
      outLabel ("out", { processorToShow->audioNode.outputRms, 0 }, { processorToShow->audioNode.outputRms, 1 }),
      grLabel ("GR", processorToShow->appliedGain[0], processorToShow->appliedGain[1], RMSLabel::reductionDecibels),
      ratioSlider (parameter (Index::ratioIndex)),
      thresholdSlider (parameter (Index::thresholdIndex)),
      eqChart (std::make_unique<BrickWallChart> (&processorToShow->detectorFilter))
{
    // The pad edits the compressor's linked copies of the equaliser's Freq and Res, so the host
    // hears the values and gestures on the parameters it automates.
    if (auto* freq = parameter (Index::filterFreqIndex))
        eqChart->xParam = freq;

    if (auto* res = parameter (Index::filterResIndex))
        eqChart->yParam = res;

    addParameterSliders();
    addAndMakeVisible (thresholdSlider);
    addAndMakeVisible (ratioSlider);
    addAndMakeVisible (shaperLed);
    addModeButtons();

    for (auto [label, caption] : std::initializer_list<std::pair<RMSLabel*, const char*>> { { &inLabel, "in" }, { &outLabel, "out" }, { &grLabel, "GR" } })
    {
        addAndMakeVisible (*label);
        label->setName (caption);
    }

    addRoutingButtons();
    addStereoButton();

    addAndMakeVisible (inMeter);
    inMeter.setParameter (parameter (Index::preGainIndex), false);
    addSidechainBox();
    addAndMakeVisible (outMeter);
    outMeter.setParameter (parameter (Index::postGainIndex), false);

    if (eqChart != nullptr)
        addAndMakeVisible (*eqChart);

    // These stay knobs in the narrow or tall rectangles the layout gives them.
    for (auto index : { Index::attackIndex, Index::releaseIndex, Index::mixIndex })
        if (auto* s = slider (index))
            s->keepRotary = true;

    addSwitches();
    addStageButtons();

    peakButton.setSquare();
    peakButton.setTooltip ("Peak Mode\nChoose to use Peak or RMS as the trigger");
    const juce::Colour darkRed (0xFF8B0000);
    peakButton.setColour (juce::TextButton::buttonColourId,
                          juce::Colour::fromHSV (darkRed.getHue(), 0.1f, darkRed.getBrightness(), 1.0f));
    peakButton.setColour (StyleSheet::buttonColourId, juce::Colour (0xFF808080));
    addAndMakeVisible (peakButton);

    curveGraph = std::make_unique<DynamicsCurveGraph> (processor);
    addAndMakeVisible (*curveGraph);

    processor->addChangeListener (this);
    addAndMakeVisible (historyGraph);

    addAndMakeVisible (auditionButton);
    auditionButton.setButtonText ("audition");
    auditionButton.setClickingTogglesState (true);
    auditionButton.onClick = [this] { processor->audition = auditionButton.getToggleState(); };

    // The displays repaint many times a second while audio plays, and the controls lie on them
    // (the knob row on the history, the gain sliders on the meters) or beside them: each control
    // keeps a picture of itself, so such a repaint, or a whole frame, copies it instead of
    // drawing the control again. A control draws anew when it repaints itself (a value, a
    // state, the pointer) or when its tint changes (see paint).
    for (auto* control : getBufferedControls())
        control->setBufferedToImage (true);

    updateFromProcessor();
    setSize (defaultWidth, defaultHeight);
}

CompressorUI::~CompressorUI()
{
    processor->removeChangeListener (this);
    eqChart.reset();
}

MidiParam* CompressorUI::parameter (int index) const
{
    return processor->getParam (index);
}

//==============================================================================
void CompressorUI::addParameterSliders()
{
    const auto numParameters = processor->getParameters().size();

    for (int i = 0; i < numParameters; ++i)
        addAndMakeVisible (paramSliders.add (new TW_Slider (parameter (i))));
}

void CompressorUI::addModeButtons()
{
    struct ModeButton
    {
        juce::TextButton& button;
        const char* text;
        juce::uint32 colour;
        std::function<void()> action;
    };

    // The four don't toggle themselves: the pair that is lit is always the mode's.
    const ModeButton buttons[] =
    {
        { compressButton, "Compress", 0xFF008000, [this] { setMode (false, upButton.getToggleState()); } },
        { expandButton,   "Expand",   0xFF008080, [this] { setMode (true, upButton.getToggleState()); } },
        { upButton,       "Up",       0xFFFFA500, [this] { setMode (! compressButton.getToggleState(), true); } },
        { downButton,     "Down",     0xFFA52A2A, [this] { setMode (! compressButton.getToggleState(), false); } },
    };

    for (const auto& b : buttons)
    {
        addAndMakeVisible (b.button);
        b.button.setButtonText (b.text);
        b.button.setColour (juce::TextButton::buttonColourId, juce::Colour (b.colour));
        b.button.getProperties().set ("square", true);
        b.button.onClick = b.action;
    }

    const auto mode = (int) processor->compressorMode.load();
    compressButton.setToggleState (mode < 2, juce::dontSendNotification);
    expandButton.setToggleState (mode >= 2, juce::dontSendNotification);
    upButton.setToggleState (mode == 1 || mode == 3, juce::dontSendNotification);
    downButton.setToggleState (mode == 0 || mode == 2, juce::dontSendNotification);
}

void CompressorUI::setMode (bool expand, bool up)
{
    // Marked dirty on every click, a lit button's too: the curve is rebuilt whatever changed.
    processor->curveDirty = true;
    processor->setCompressorMode ((expand ? 2 : 0) + (up ? 1 : 0));
    updateFromProcessor();
}

void CompressorUI::addRoutingButtons()
{
    using Source = CompressorEngine::GainSource;

    struct RoutingButton
    {
        juce::TextButton& button;
        const char* text;
        int edges;
        std::atomic<Source>& field;
        Source source;
        const char* tooltip;
    };

    const RoutingButton buttons[] =
    {
        { midByMidButton,   "M", juce::Button::ConnectedOnBottom, processor->midCompBy,  Source::detectorChannel0, "Use Mid to compress Mid" },
        { midBySideButton,  "S", juce::Button::ConnectedOnBottom, processor->midCompBy,  Source::detectorChannel1, "Use Mid to compress Side" },
        { sideByMidButton,  "M", juce::Button::ConnectedOnTop,    processor->sideCompBy, Source::detectorChannel0, "Use Side to compress Mid" },
        { sideBySideButton, "S", juce::Button::ConnectedOnTop,    processor->sideCompBy, Source::detectorChannel1, "Use Side to compress Side" },
    };

    const auto midSide = processor->useMidSideMode.load();

    for (const auto& b : buttons)
    {
        addAndMakeVisible (b.button);
        b.button.setClickingTogglesState (true);
        b.button.setButtonText (b.text);
        b.button.setConnectedEdges (b.edges);
        b.button.setToggleState (b.field.load() == b.source, juce::dontSendNotification);
        b.button.setVisible (midSide);
        b.button.setTooltip (b.tooltip);

        // The row's buttons exclude each other through the field: updateFromProcessor clears
        // the other one. Neither lit leaves that signal without gain control.
        b.button.onClick = [this, &button = b.button, &field = b.field, source = b.source]
        {
            field = button.getToggleState() ? source : Source::noGain;
            updateFromProcessor();
        };
    }
}

void CompressorUI::addStereoButton()
{
    addAndMakeVisible (stereoModeButton);
    stereoModeButton.setClickingTogglesState (true);
    stereoModeButton.getProperties().set ("square", true);
    stereoModeButton.onClick = [this]
    {
        processor->useMidSideMode = stereoModeButton.getToggleState();
        updateFromProcessor();
    };
    stereoModeButton.setToggleState (processor->useMidSideMode.load(), juce::dontSendNotification);
    stereoModeButton.getProperties().set ("alwaysOn", true);

    if (auto* link = slider (Index::stereoLinkIndex))
        link->setVisible (! processor->useMidSideMode.load());
}

void CompressorUI::addSidechainBox()
{
    addAndMakeVisible (sidechainBox);

    if (auto* p = parameter (Index::sidechainIndex))
    {
        // The parameter's own names, which hosts show too.
        for (int i = 0; i < 2; ++i)
            sidechainBox.addItem (p->getTextFormat().format ((float) i), i + 1);

        sidechainShown = p->getValue() != 0.0f;
        sidechainBox.setSelectedId (sidechainShown ? 2 : 1, juce::dontSendNotification);
    }

    sidechainBox.onChange = [this] { chooseSidechain(); };
}

void CompressorUI::chooseSidechain()
{
    auto* p = parameter (Index::sidechainIndex);

    if (p == nullptr)
        return;

    // As the knobs and switches write: reported to the host inside a gesture, so it records the
    // user's choice.
    sidechainShown = sidechainBox.getSelectedItemIndex() != 0;
    p->beginGesture();
    p->setValueInternal (sidechainShown ? 1.0f : 0.0f, true, 0.0);
    p->endGesture();
}

void CompressorUI::addSwitches()
{
    struct Switch
    {
        TW_Button& button;
        bool square;
        const char* tooltip;
        juce::uint32 colour, frameColour;
    };

    const Switch switches[] =
    {
        { eqButton,          false, "Enable EQ in the detector", 0x00000000, 0xFF9ACD32 },
        { autoReleaseButton, true,  "Auto Release Mode\nAutomatically scale release time (avoids pumping)", 0xFF0000FF, 0xFF0000FF },
        { autoMakeupButton,  true,  "Auto Makeup \nAutomatically adjust output gain", 0xFF800080, 0xFF800080 },
        { feedbackButton,    true,  "Enable Feedback Mode\nUse detection feedback", 0xFF008000, 0xFF008000 },
    };

    for (const auto& s : switches)
    {
        addAndMakeVisible (s.button);

        if (s.square)
            s.button.setSquare();

        s.button.setTooltip (s.tooltip);
        s.button.setColour (juce::TextButton::buttonColourId, juce::Colour (s.colour));
        s.button.setColour (StyleSheet::buttonColourId, juce::Colour (s.frameColour));
    }
}

void CompressorUI::addStageButtons()
{
    struct Stage
    {
        juce::TextButton& button;
        const char* text;
        int index;
        const char* tooltip;
    };

    const Stage stages[] =
    {
        { softButton, "Soft", Index::softClipIndex,       "Soft Clip\nClip the output to avoid distortion" },
        { tradButton, "Trad", Index::saturationIndex,     "Saturate\nEnable Traditional saturation" },
        { tapeButton, "Tape", Index::tanhSaturationIndex, "Saturate\nEnable tape saturation" },
    };

    for (const auto& s : stages)
    {
        addAndMakeVisible (s.button);
        s.button.setButtonText (s.text);
        s.button.setConnectedEdges (juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
        s.button.setTooltip (s.tooltip);
        s.button.setColour (juce::TextButton::buttonColourId, juce::Colours::gold);
        s.button.setColour (StyleSheet::buttonColourId, juce::Colours::gold);
        s.button.setClickingTogglesState (true);

        if (auto* p = parameter (s.index))
            s.button.setToggleState (p->isEnabled(), juce::dontSendNotification);

        s.button.onClick = [this, &button = s.button, index = s.index] { switchStage (button, index); };
    }
}

void CompressorUI::switchStage (juce::Button& button, int parameterIndex)
{
    auto* p = parameter (parameterIndex);

    if (p == nullptr)
        return;

    const auto on = button.getToggleState();
    p->setEnabled (on);

    // A stage switched on at no amount would stay silent, so it starts at the top; an amount
    // from a preset or from automation is kept, and switching off leaves it for the next time.
    if (on && p->getNormalisedValue() == 0.0f)
    {
        p->beginGesture();
        p->setValueInternal (1.0f, true, 0.0);
        p->endGesture();
    }
}

//==============================================================================
void CompressorUI::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateFromProcessor();
}

void CompressorUI::updateFromProcessor()
{
    const auto switchedOn = [this] (int index)
    {
        auto* p = parameter (index);
        auto* values = p != nullptr ? p->getValueObject() : nullptr;
        return values != nullptr && values->getValue() != 0.0f;
    };

    if (auto* release = slider (Index::releaseIndex))
        release->setEnabled (! switchedOn (Index::autoReleaseIndex));

    const auto equaliserOn = switchedOn (Index::filterEnableIndex);

    for (auto index : { Index::filterFreqIndex, Index::filterResIndex })
        if (auto* s = slider (index))
            s->setEnabled (equaliserOn);

    const auto mode = (unsigned int) processor->compressorMode.load();
    compressButton.setToggleState (mode < 2, juce::dontSendNotification);
    expandButton.setToggleState (mode >= 2, juce::dontSendNotification);
    upButton.setToggleState (mode == 1 || mode == 3, juce::dontSendNotification);
    downButton.setToggleState (mode != 1 && mode != 3, juce::dontSendNotification);

    const auto midSide = processor->useMidSideMode.load();
    const auto labelsWereShown = midByMidButton.isVisible();
    stereoModeButton.setToggleState (midSide, juce::dontSendNotification);

    for (auto* b : { &midByMidButton, &midBySideButton, &sideByMidButton, &sideBySideButton })
        b->setVisible (midSide);

    const auto mid = processor->midCompBy.load(), side = processor->sideCompBy.load();
    midByMidButton.setToggleState (mid == CompressorEngine::detectorChannel0, juce::dontSendNotification);
    midBySideButton.setToggleState (mid == CompressorEngine::detectorChannel1, juce::dontSendNotification);
    sideByMidButton.setToggleState (side == CompressorEngine::detectorChannel0, juce::dontSendNotification);
    sideBySideButton.setToggleState (side == CompressorEngine::detectorChannel1, juce::dontSendNotification);

    if (auto* link = slider (Index::stereoLinkIndex))
        link->setVisible (! midSide);

    stereoModeButton.setButtonText (midSide ? midSideText : leftRightText);

    // Controls whose state lives in parameters set elsewhere (automation, a preset).
    if (auto* p = parameter (Index::sidechainIndex); p != nullptr && (p->getValue() != 0.0f) != sidechainShown)
    {
        sidechainShown = ! sidechainShown;
        sidechainBox.setSelectedId (sidechainShown ? 2 : 1, juce::dontSendNotification);
    }

    for (auto [button, index] : std::initializer_list<std::pair<juce::Button*, int>> { { &softButton, Index::softClipIndex },
                                  { &tradButton, Index::saturationIndex }, { &tapeButton, Index::tanhSaturationIndex } })
        if (auto* p = parameter (index))
            button->setToggleState (p->isEnabled(), juce::dontSendNotification);

    auditionButton.setToggleState (processor->audition.load(), juce::dontSendNotification);

    // The processor sends a change message after every parameter change, so this runs at the
    // host's automation rate: every child above repaints itself when its state changes, and the
    // panel itself paints only the routing rows' labels besides the fixed titles.
    if (labelsWereShown != midSide)
        repaint();
}

//==============================================================================
void CompressorUI::resized()
{
    const auto w = getWidth(), h = getHeight();

    if (w < 150 || h < 100)
        return;

    if (w < 300 || h < 300)
        layoutCompact();
    else
        layoutFull();
}

void CompressorUI::layoutFull()
{
    // Single-precision arithmetic and truncation as the reference sizes were worked out; later
    // rows build on the bounds earlier children got.
    const auto W = getWidth(), H = getHeight();
    const auto place = [this] (int index, int x, int y, int width, int height)
    {
        if (auto* s = slider (index))
            s->setBounds (x, y, width, height);
    };

    inMeter.setBounds (10, 4, 40, H / 3);
    const auto c = (float) (inMeter.getBottom() + 50 + 4);
    compressButton.setBounds (0, (int) c, 56, 15);
    expandButton.setBounds (0, (int) (c + 15.0f), 56, 15);
    const auto d = (int) (c + 30.0f + 4.0f);
    downButton.setBounds (0, d, 28, 15);
    upButton.setBounds (28, d, 28, 15);

    outMeter.setBounds ((int) ((float) W - 60.0f + 10.0f + 4.0f), 4, 40, H / 3);
    autoMakeupButton.setBounds ((int) ((float) W - 60.0f + 4.0f), outMeter.getBottom() + 4, 56, 25);
    place (Index::mixIndex, autoMakeupButton.getX(), autoMakeupButton.getBottom() + 4, 60, 50);

    historyGraph.setBounds (60, 0, W - 120, (int) ((float) H * 0.67f - 4.0f));
    historyGraph.toBack();
    historyGraph.setOpacity (0.5f);   // drawn so rather than through setAlpha: a layer per repaint

    // The knob row lies on the history's lower part.
    const auto& hg = historyGraph;
    const auto ky = hg.getBottom() - 110, kb = hg.getBottom() - 110 + 90;
    const auto x0 = (float) (hg.getWidth() / 2 + hg.getX()) - 178.5f;
    const auto x1 = (float) (hg.getWidth() / 2 + hg.getX()) + 8.5f;
    place (Index::thresholdIndex, (int) x0, ky, 85, 90);
    place (Index::kneeIndex, (int) (x0 + 4.0f), kb, 77, 15);
    place (Index::ratioIndex, (int) (x0 + 85.0f), ky, 85, 90);
    place (Index::windowIndex, (int) (x0 + 85.0f + 4.0f), kb, 77, 15);
    place (Index::attackIndex, (int) x1, ky, 85, 90);
    place (Index::lookaheadIndex, (int) (x1 + 4.0f), kb, 77, 15);
    place (Index::releaseIndex, (int) (x1 + 85.0f), ky, 85, 90);
    autoReleaseButton.setBounds ((int) (x1 + 85.0f + 8.0f), kb, 69, 17);

    // The left column: input, stereo and options.
    const auto rowY = (int) ((float) H * 0.67f + 15.0f);
    const auto col = (float) (W / 6);
    const auto cw = (int) col;
    sidechainBox.setBounds (0, rowY, cw, 15);
    auditionButton.setBounds (0, sidechainBox.getBottom(), cw, 15);
    stereoModeButton.setBounds (0, auditionButton.getBottom() + 15 + 8, cw, 15);

    const auto ra = stereoModeButton.getBottom() + 4;
    const auto t1 = (int) (col / 3.0f), t2 = (int) ((col + col) / 3.0f);
    place (Index::stereoLinkIndex, 0, ra, cw, 15);
    midByMidButton.setBounds (t1, ra, t1, 15);
    midBySideButton.setBounds (t2, ra, t1, 15);
    sideByMidButton.setBounds (t1, ra + 15, t1, 15);
    sideBySideButton.setBounds (t2, ra + 15, t1, 15);

    const auto rc = sideBySideButton.getBottom() + 4 + 12;
    peakButton.setBounds (0, rc, (int) (col * 0.5f), 15);
    feedbackButton.setBounds ((int) (col * 0.5f), rc, (int) (col * 0.5f), 15);

    // The two charts with their axis strips, then the limiter column.
    const auto gw = (int) ((float) (W / 3) - 8.0f - 15.0f);
    const auto gh = (int) ((float) H - ((float) H * 0.67f + 15.0f) - 15.0f);

    if (eqChart != nullptr)
    {
        eqChart->setBounds ((W / 6 + 15) + 4, rowY, gw, gh);
        const auto eq = eqChart->getBounds();
        eqButton.setBounds (eq.getX() + 4 + 1, eq.getY() + 4 + 1, 15, 15);
        eqButton.toFront (false);
        place (Index::filterResIndex, eq.getX() - 15, eq.getY(), 14, eq.getHeight());
        place (Index::filterFreqIndex, eq.getX(), eq.getBottom() + 1, eq.getWidth(), 14);
    }

    curveGraph->setBounds (((2 * W) / 4 + 15) + 2, rowY, gw, gh);
    const auto cg = curveGraph->getBounds();
    thresholdSlider.setBounds (cg.getX() - 15, cg.getY(), 14, cg.getHeight());
    ratioSlider.setBounds (cg.getX(), cg.getBottom() + 1, cg.getWidth(), 14);

    const auto lx = (float) (cg.getRight() + 4);
    const auto lw = (int) (((float) W - lx) / 3.0f);
    softButton.setBounds ((int) lx, rowY, lw, 20);
    tradButton.setBounds (softButton.getRight(), rowY, lw, 20);
    tapeButton.setBounds (tradButton.getRight(), rowY, lw, 20);
    shaperLed.setBounds (W - 12, softButton.getY() - 13, 9, 9);

    int i = 0;

    for (auto* label : { &inLabel, &outLabel, &grLabel })
        label->setBounds ((int) lx, H - 80 + 20 * i++, (int) ((float) W - lx), 15);
}

void CompressorUI::layoutCompact()
{
    const auto W = getWidth(), H = getHeight();

    // No wider than 2.5 : 1: the panel narrows itself, and the resize that follows lays it out.
    if ((double) W > (double) H * 2.5)
    {
        setBounds (getX(), getY(), (int) ((double) H * 2.5), H);
        return;
    }

    inMeter.setBounds (0, 0, 20, H);
    const auto x0 = inMeter.getRight() + 4, h2 = H / 2;

    const std::pair<int, juce::Rectangle<int>> knobs[] =
    {
        { Index::thresholdIndex, { x0, 0, 45, h2 } },
        { Index::ratioIndex,     { x0 + 45, 0, 45, h2 } },
        { Index::attackIndex,    { x0, h2, 45, h2 } },
        { Index::releaseIndex,   { x0 + 45, h2, 45, h2 } },
    };

    for (const auto& [index, bounds] : knobs)
        if (auto* s = slider (index))
            s->setBounds (bounds);

    const auto hx = (slider (Index::releaseIndex) != nullptr ? slider (Index::releaseIndex)->getRight() : x0 + 90) + 4;
    historyGraph.setBounds (hx, 4, W - hx - 20 - 4, H);
    outMeter.setBounds (historyGraph.getRight() + 4, 0, 20, H);
}

//==============================================================================
juce::Array<juce::Component*> CompressorUI::getBufferedControls()
{
    juce::Array<juce::Component*> controls;

    for (auto* s : paramSliders)
        controls.add (s);

    for (auto* meter : { &inMeter, &outMeter })
        if (auto* s = meter->getSlider())
            controls.add (s);

    for (juce::Component* c : { (juce::Component*) &ratioSlider, (juce::Component*) &thresholdSlider,
                                (juce::Component*) &sidechainBox })
        controls.add (c);

    for (juce::Component* b : { &autoReleaseButton, &feedbackButton, &peakButton, &eqButton, &autoMakeupButton })
        controls.add (b);

    for (juce::Component* b : { &softButton, &tradButton, &tapeButton, &compressButton, &expandButton, &upButton,
                                &downButton, &midByMidButton, &midBySideButton, &sideByMidButton, &sideBySideButton,
                                &stereoModeButton, &auditionButton })
        controls.add (b);

    return controls;
}

void CompressorUI::redrawBufferedControlsWhenTheTintChanged()
{
    // Every view shifts its colours by its place on the display, from its parent's shifted
    // colours: a window moved, or a new scheme, gives the controls new tints their pictures do
    // not have yet.
    // On a window or not (a snapshot); not isShowing, which asks the X server whether the
    // window is minimised, a round trip on every paint.
    const auto position = getPeer() != nullptr ? getScreenPosition() : juce::Point<int>();
    const std::array<juce::uint32, 3> colours { findColour (StyleSheet::buttonColourId).getARGB(),
                                                findColour (StyleSheet::panelColourId).getARGB(),
                                                findColour (StyleSheet::textColourId).getARGB() };

    if (position == tintPosition && colours == tintColours)
        return;

    tintPosition = position;
    tintColours = colours;

    for (auto* control : getBufferedControls())
        if (auto* picture = control->getCachedComponentImage())
            picture->invalidateAll();

    // Controls outside the area being painted now draw anew when they are painted next.
    repaint();
}

void CompressorUI::drawTitle (juce::Graphics& g, const char* text, juce::Rectangle<int> area, size_t index)
{
    // Most repaints are a display's area: the titles they miss are not drawn at all.
    if (! g.clipRegionIntersects (area))
        return;

    if (titlePictures.size() <= index)
        titlePictures.resize (index + 1, { nullptr, {}, {} });

    auto& title = titlePictures[index];

    if (title.text != text || title.area != area || title.picture.isNull())
    {
        // Painted on the device's pixel grid at the title's own place, as it would be painted
        // directly.
        title = { text, area, juce::Image (juce::Image::ARGB, juce::jmax (1, juce::roundToInt ((float) area.getWidth() * titleScale)),
                                           juce::jmax (1, juce::roundToInt ((float) area.getHeight() * titleScale)), true) };
        juce::Graphics pg (title.picture);
        pg.addTransform (juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY()).scaled (titleScale));
        drawSectionHeader (pg, *this, text, area.toFloat());
    }

    if (titleScale == 1.0f)
        g.drawImageAt (title.picture, area.getX(), area.getY());
    else
        g.drawImageTransformed (title.picture, juce::AffineTransform::scale (1.0f / titleScale)
                                                   .translated ((float) area.getX(), (float) area.getY()));
}

void CompressorUI::paint (juce::Graphics& g)
{
    shiftColours();
    redrawBufferedControlsWhenTheTintChanged();

    const auto W = getWidth(), H = getHeight();

    if (H < 300 || W < 300)
        return;

    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const std::array<juce::uint32, 4> colours { findColour (StyleSheet::buttonColourId).getARGB(),
                                                findColour (StyleSheet::panelColourId).getARGB(),
                                                findColour (StyleSheet::translucentTextColourId).getARGB(),
                                                findColour (StyleSheet::textColourId).getARGB() };

    if (colours != titleColours || scale != titleScale)
    {
        titleColours = colours;
        titleScale = scale;
        titlePictures.clear();
    }

    const auto ty = (eqChart != nullptr ? eqChart->getY() : sidechainBox.getY()) - 14;
    size_t index = 0;
    const auto title = [&] (const char* text, int x, int y, int width)
    {
        drawTitle (g, text, { x, y, width, 12 }, index++);
    };

    const auto mode = compressButton.getBounds(), stereo = stereoModeButton.getBounds();
    const auto cg = curveGraph->getBounds();
    title ("Mode", mode.getX(), mode.getY() - 12, mode.getWidth());
    title ("Input", 0, ty, stereo.getWidth());

    if (eqChart != nullptr)
        title ("Filter", eqChart->getX() - 15, ty, eqChart->getWidth() + 15);

    title ("Response", cg.getX() - 15, ty, cg.getWidth() + 15);
    title ("Limiter", cg.getRight() + 4, ty, W - (cg.getRight() + 4));
    title ("Stereo", stereo.getX(), stereo.getY() - 12, stereo.getWidth());
    title ("Options", peakButton.getX(), peakButton.getY() - 12, stereo.getWidth());

    if (midByMidButton.isVisible())
    {
        const auto w = midByMidButton.getWidth();
        g.setColour (findColour (StyleSheet::textColourId));
        g.drawText ("M -> ", midByMidButton.getX() - w, midByMidButton.getY(), w, 15, juce::Justification::centred, true);
        g.drawText ("S  -> ", sideByMidButton.getX() - w, sideByMidButton.getY(), w, 15, juce::Justification::centred, true);
    }
}

//==============================================================================
CompressorUI::RMSLabel::RMSLabel (juce::String caption, LevelSource leftSource, LevelSource rightSource, Decibels decibels)
    : left (leftSource), right (rightSource), toDecibels (decibels)
{
    setName (caption);

    for (size_t i = 0; i < 2; ++i)
    {
        figures[i].level = i == 0 ? left.read() : right.read();
        figures[i].text = decimalText (toDecibels (figures[i].level), 1);
    }

    startTimer (50);
}

CompressorUI::RMSLabel::~RMSLabel()
{
    stopTimer();
}

juce::String CompressorUI::RMSLabel::formatLevel (float level)
{
    return decimalText (displayDecibels (level), 1);
}

float CompressorUI::RMSLabel::reductionDecibels (float gain) noexcept
{
    // Less than the shown decimal is no reduction: "0.0", never "-0.0".
    const auto reduction = -displayDecibels (gain);
    return std::abs (reduction) < 0.05f ? 0.0f : reduction;
}

juce::Rectangle<int> CompressorUI::RMSLabel::getFigureArea (int index) const
{
    const auto q = (float) (getWidth() / 4);
    return juce::Rectangle<float> ((float) (index + 1) * q, 0.0f, q, (float) getHeight()).toNearestInt();
}

void CompressorUI::RMSLabel::timerCallback()
{
    // What is drawn is the text: a level that changes below the shown decimal needs no repaint,
    // and a figure that changed repaints only its own box. A level that wobbles across the
    // rounding edge of the last decimal (a steady tone measured block by block) keeps its figure
    // until it has moved by a whole step of it. An unchanged level (silence) is not even
    // formatted.
    for (size_t i = 0; i < 2; ++i)
    {
        const auto now = i == 0 ? left.read() : right.read();
        auto& figure = figures[i];

        if (now == figure.level || std::abs (toDecibels (now) - toDecibels (figure.level)) < 0.1f)
            continue;

        auto text = decimalText (toDecibels (now), 1);

        if (text == figure.text)
            continue;

        figure.level = now;
        figure.text = std::move (text);
        repaint (getFigureArea ((int) i));
    }
}

void CompressorUI::RMSLabel::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    const auto q = (float) (w / 4);
    const auto box = [h] (float x, float width) { return juce::Rectangle<float> (x, 0.0f, width, (float) h).toNearestInt(); };

    g.fillAll (findColour (StyleSheet::panelColourId));
    g.setColour (findColour (StyleSheet::backgroundColourId));
    g.fillRect (juce::Rectangle<float> (q - 4.0f, 0.0f, 2.0f * q + 8.0f, (float) h));

    g.setFont (8.0f);
    g.setColour (findColour (StyleSheet::buttonColourId));
    captionText.text = getName();
    drawText (g, captionText, juce::Rectangle<float> (4.0f, 0.0f, q, (float) h).toNearestInt(), juce::Justification::centredLeft);

    if (h - 4 > 4)
        g.fillRect (w / 2, 4, 1, h - 8);

    unitText.text = "dB";
    drawText (g, unitText, box (3.0f * q, q - 4.0f), juce::Justification::centredRight);

    g.setColour (findColour (StyleSheet::textColourId));
    drawText (g, figures[0], box (q, q), juce::Justification::centredLeft);
    drawText (g, figures[1], box (2.0f * q, q), juce::Justification::centredRight);
}

void CompressorUI::RMSLabel::drawText (juce::Graphics& g, KeptText& kept, juce::Rectangle<int> box, juce::Justification justification)
{
    // Text is the dear part: what the repainted area misses is not laid out or drawn at all.
    if (kept.text.isEmpty() || ! g.clipRegionIntersects (box))
        return;

    // What Graphics::drawText lays out, with ellipses where the box is too narrow.
    const auto font = g.getCurrentFont();

    if (kept.text != kept.laidOutText || box != kept.laidOutBox || font != kept.laidOutFont)
    {
        const auto area = box.toFloat();
        kept.laidOutText = kept.text;
        kept.laidOutFont = font;
        kept.laidOutBox = box;
        kept.glyphs.clear();
        kept.glyphs.addCurtailedLineOfText (font, kept.text, 0.0f, 0.0f, area.getWidth(), true);
        kept.glyphs.justifyGlyphs (0, kept.glyphs.getNumGlyphs(), area.getX(), area.getY(), area.getWidth(),
                                   area.getHeight(), justification);

        // The glyphs' boxes, with two pixels to spare for an outline that overhangs its advance.
        kept.inkArea = kept.glyphs.getBoundingBox (0, -1, true).getSmallestIntegerContainer().expanded (2);
    }

    if (g.clipRegionIntersects (kept.inkArea))
        kept.glyphs.draw (g);
}

//==============================================================================
CompressorUI::ShaperLED::ShaperLED (LevelSource source)
    : value (source)
{
    startTimer (50);
}

CompressorUI::ShaperLED::~ShaperLED()
{
    stopTimer();
}

void CompressorUI::ShaperLED::timerCallback()
{
    auto now = value.read();

    if (! std::isfinite (now))
        now = 0.0f;

    if (now != shown)
    {
        shown = now;
        repaint();
    }
}

void CompressorUI::ShaperLED::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto lit = findColour (StyleSheet::accentColourId).interpolatedWith (juce::Colour (0xFF90EE90), 0.33f);

    g.setColour (lit.withBrightness (juce::jlimit (0.0f, 1.0f, shown)));
    g.fillEllipse (0.0f, 0.0f, w, h);

    g.setColour (findColour (StyleSheet::textColourId).withAlpha (0.5f));
    g.drawEllipse (1.0f, 1.0f, w - 2.0f, h - 2.0f, 1.2f);
}
