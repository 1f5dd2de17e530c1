/*
 * Draws the equaliser's magnitude response with its spectrum view and lets the mouse set frequency
 * and resonance as an XY pad. A 50 ms timer compares the filter's coefficients, the pad's size and
 * the marker with what was last shown, and repaints only on a difference; paint makes the same
 * comparison for itself. The curve is fitted to the pad by a stored transform, which also places
 * the unity gain line. Filter type changes travel both ways between picker and processor as change
 * messages, and mouse edits are bracketed by parameter gestures.
 */
#include "BrickWallChart.h"
#include <cmath>
#include <utility>
#include "ChartHelpers.h"
#include "DraggingHandCursor.h"
#include "FFTGraphView.h"
#include "PadHelpers.h"
#include "engine/AutoFilterProcessor.h"
#include "parameters/MidiParam.h"
#include "ui/MonitorAreas.h"
#include "ui/StyleSheet.h"

namespace
{
    constexpr float inset = 4.0f;
    // Has to match the number of icons in addFilterIcons and the indices typeToIndex can return, 0
    // to 6.
    constexpr int numIcons = 7;
}

BrickWallChart::BrickWallChart (AutoFilterProcessor* processorToShow)
    : processor (processorToShow)
{
    if (processor != nullptr)
    {
        xParam = processor->getParam (AutoFilterProcessor::freqIndex);
        yParam = processor->getParam (AutoFilterProcessor::resIndex);
        analyserView.reset (processor->analyser.createUI());
        // Stays null when the analyser's view is of another class; the timer then leaves that view
        // alone.
        spectrumView = dynamic_cast<FFTGraphView*> (analyserView.get());
    }

    if (analyserView != nullptr)
        addAndMakeVisible (*analyserView);

    addFilterIcons (typeCombo);
    // Added without being made visible, so the picker stays hidden until the pointer enters the
    // pad.
    addChildComponent (typeCombo);
    typeCombo.addChangeListener (this);

    if (processor != nullptr)
    {
        typeCombo.setSelectedIndex (typeToIndex (processor->getFilterType()));
        processor->addChangeListener (this);
    }

    setOpaque (true);
    // Focus is needed for focusLost to arrive, which closes gestures left open without a mouse
    // release.
    setWantsKeyboardFocus (true);
    setMouseCursor (createDraggingHandCursor());
    startTimer (50);
}

BrickWallChart::~BrickWallChart()
{
    if (processor != nullptr)
        processor->removeChangeListener (this);

    stopTimer();
    typeCombo.removeChangeListener (this);
}

//==============================================================================
int BrickWallChart::typeToIndex (int type) noexcept
{
    if (type == AutoFilterProcessor::lowPass || type == AutoFilterProcessor::highPass)
        return type - 1;

    if (type >= AutoFilterProcessor::bandPass2 && type <= AutoFilterProcessor::bandShelf)
        return type - 2;

    // A type without an icon shows no selection. indexToType turns -1 into 0, which
    // changeListenerCallback ignores, so the processor keeps its type.
    return -1;
}

int BrickWallChart::indexToType (int index) noexcept
{
    if (! juce::isPositiveAndBelow (index, numIcons))
        return 0;

    // Skips type 3, which has no icon: index 1 gives 2, index 2 gives 3 + 1 = 4, index 6 gives 8.
    // This is the inverse of typeToIndex, so change both together.
    return index + 1 + (index + 1 > 2 ? 1 : 0);
}

void BrickWallChart::addFilterIcons (TW_IconComboBox& picker)
{
    auto* look = dynamic_cast<StyleSheet*> (&picker.getLookAndFeel());

    if (look == nullptr)
        return;

    // The order defines the picker indices that typeToIndex and indexToType compute with.
    for (auto* icon : { &look->lowPassIcon, &look->highPassIcon, &look->bandPassIcon, &look->bandStopIcon,
                        &look->lowShelfIcon, &look->highShelfIcon, &look->bandShelfIcon })
        picker.addIcon (*icon);
}

void BrickWallChart::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (processor == nullptr)
        return;

    if (source == &typeCombo)
    {
        // The picker also reports what the processor set it to: that is no choice of the
        // user's, and a type without an icon must not turn into a neighbour's.
        if (const auto type = indexToType (typeCombo.selectedIndex); type != 0 && type != processor->getFilterType())
            processor->setFilterType (type);
    }
    else if (source == processor)
    {
        // Any report the picker sends back for this finds the type unchanged above, so the two do
        // not keep triggering each other.
        typeCombo.setSelectedIndex (typeToIndex (processor->getFilterType()));
    }
}

//==============================================================================
bool BrickWallChart::isEqualiserOn() const
{
    // A parameter without a value object counts as switched off.
    return processor != nullptr && processor->enableParam.getValueObject() != nullptr
           && processor->enableParam.getUnnormalisedValue() != 0.0f;
}

void BrickWallChart::timerCallback()
{
    const auto on = isEqualiserOn();

    // Switched off, the last picture stands, the spectrum's trail included.
    if (spectrumView != nullptr && on != spectrumView->isTimerRunning())
    {
        // Reached only when the state changes. Calling startTimer at each tick would reset the
        // view's own 50 ms countdown and could keep it from firing.
        if (on)
            spectrumView->startTimer (50);
        else
            spectrumView->stopTimer();
    }

    // The spectrum view repaints itself: the pad repaints only when its own drawing moved (the
    // response, swept by the LFO or set by the host, or the marker). Switched off, the pad still
    // shows the settings: a preset or the host changes them either way.
    const juce::Point<float> marker (xParam != nullptr ? xParam->getNormalisedValue() : -1.0f,
                                     yParam != nullptr ? yParam->getNormalisedValue() : -1.0f);

    // The refresh stands first so that it runs at each tick, even when the marker alone would have
    // decided the repaint.
    if (refreshResponsePath() || marker != shownMarker)
    {
        shownMarker = marker;
        repaint();
    }
}

void BrickWallChart::resized()
{
    const auto w = getWidth(), h = getHeight();

    if (analyserView != nullptr)
        analyserView->setBounds (3, 3, w - 6, h - 6);

    typeCombo.setBounds (w - 42, 2, 40, 20);
}

//==============================================================================
bool BrickWallChart::refreshResponsePath()
{
    std::array<double, 8> key {};

    if (processor != nullptr && xParam != nullptr)
    {
        const auto target = processor->getEqualiser().getTargetFilter();
        const auto c = target.getCoefficients();
        // The size belongs to the key because the finished path is in pixels: a resize needs a new
        // path even for the same filter.
        key = { c.b0, c.b1, c.b2, c.a1, c.a2, target.getParamById (Dsp::idSampleRate), (double) getWidth(), (double) getHeight() };
    }

    // The key is empty before the first call, so that call builds the path even if everything in
    // it is zero.
    if (responseKey.has_value() && *responseKey == key)
        return false;

    responseKey = key;
    updateResponsePath();
    return true;
}

void BrickWallChart::updateResponsePath()
{
    responsePath.clear();

    if (processor == nullptr || xParam == nullptr)
        return;

    // One design for the whole curve: the settings as the audio thread last published them.
    const auto target = processor->getEqualiser().getTargetFilter();
    const auto coefficients = target.getCoefficients();
    const auto sampleRate = target.getParamById (Dsp::idSampleRate);
    const auto& range = xParam->getNormalisableRange();
    // One point per pixel of the spectrum view's width, which is 3 pixels narrower on each side. A
    // 306 pixel wide pad gives 300 points, and a pad under 7 pixels none.
    const auto count = getWidth() < 7 ? 0 : getWidth() - 6;

    for (int i = 0; i < count; ++i)
    {
        const auto u = (float) i / (float) count;
        // Uses the frequency parameter's own range, so the curve has the same horizontal scale as
        // the normalised marker position.
        const auto hz = range.snapToLegalValue (range.convertFrom0to1 (u));
        // The response takes frequency as a fraction of the sample rate: 1000 Hz at 48000 Hz is
        // about 0.021.
        const auto response = coefficients.response ((double) hz / sampleRate);
        const auto magnitude = (float) std::hypot (response.real(), response.imag());

        // A NaN would spoil the bounds the fit is computed from, so the whole curve is dropped and
        // only the two axis points below remain.
        if (std::isnan (magnitude))
        {
            responsePath.clear();
            break;
        }

        if (i == 0)
            responsePath.startNewSubPath (u, magnitude);
        else
            responsePath.lineTo (u, magnitude);
    }

    // The axes always reach magnitudes 0.5 to 1.5 and the right edge.
    responsePath.startNewSubPath (1.0f, 0.5f);
    // A sub-path of a single point widens the bounds without drawing a line. A flat response at 1
    // thus lies halfway between 0.5 and 1.5.
    responsePath.startNewSubPath (1.0f, 1.5f);

    // From here on the path is in pixels. getResponseTransform measures the untransformed path, so
    // later users must read responseTransform instead of calling it again.
    responsePath.applyTransform (getResponseTransform());
}

juce::AffineTransform BrickWallChart::getResponseTransform()
{
    const auto bounds = responsePath.getBounds();
    const auto w = (float) getWidth(), h = (float) getHeight();
    // The lower limit prevents a division by zero when only the two axis points are left, both at
    // x = 1.
    const auto sx = (w - 2.0f * inset) / juce::jmax (0.001f, bounds.getWidth());
    const auto sy = (h - 2.0f * inset) / juce::jmax (0.001f, bounds.getHeight());

    // Moves the lowest magnitude to zero, flips y so that gain points up, then shifts by the
    // inset. In a pad 208 pixels high, 0.5 to 1.5 fills rows 204 to 4, and unity falls on 104.
    responseTransform = juce::AffineTransform::translation (-bounds.getX(), -bounds.getY())
                            .scaled (sx, -sy)
                            .translated (inset, h - inset);
    return responseTransform;
}

BrickWallChart::Marks BrickWallChart::makeMarks()
{
    Marks marks;

    // Unity gain, through the 4-pixel fit (drawChartPanel's 8-pixel one agrees at the centre).
    juce::Point<float> unity (0.0f, 1.0f);
    // Only y matters here; the line is drawn across the pad, so x may be any value.
    responseTransform.transformPoint (unity.x, unity.y);
    marks.unityRow = (int) unity.y;

    if (xParam != nullptr && yParam != nullptr)
        marks.marker = { xParam->getNormalisedValue(), yParam->getNormalisedValue() };
    else
        marks.marker = { -1.0f, -1.0f };

    marks.colours = { findColour (StyleSheet::panelColourId).getARGB(), findColour (StyleSheet::accentColourId).getARGB(),
                      findColour (StyleSheet::buttonColourId).getARGB() };
    marks.screenBounds = getScreenBounds();
    marks.monitorCentreX = MonitorAreas::getUserAreaFor (marks.screenBounds).getCentreX();
    return marks;
}

void BrickWallChart::drawMarks (juce::Graphics& g, const Marks& marks)
{
    const auto w = getWidth();

    // A strong peak squeezes unity towards the bottom, while a row at the very top or above it is
    // left out.
    if (marks.unityRow > 2)
    {
        g.setColour (juce::Colour (marks.colours[0]).withAlpha ((juce::uint8) 0xB2));
        g.drawHorizontalLine (marks.unityRow, inset, (float) w - 8.0f);
    }

    // Uses the values captured in marks rather than reading the parameters again, so the drawing
    // agrees with what paint compared.
    if (xParam != nullptr && yParam != nullptr)
        drawXYPadMarker (g, *this, marks.marker.x, marks.marker.y);

    drawChartFrame (g, *this, juce::Colours::transparentBlack);
}

void BrickWallChart::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();

    if (w < 20 || h < 20)
        return;

    // A paint can come before the tick that would have seen a new design or marker (another
    // view's repaint reaching into the pad): it draws them, but maybe only a part of the pad,
    // and the tick then finds nothing new. The whole pad follows in the next frame.
    const auto wholePad = g.getClipBounds().contains (getLocalBounds());
    auto moved = refreshResponsePath();
    shiftColours();

    // Taken after refreshResponsePath, because the unity row comes from the transform that call
    // may have replaced.
    const auto marks = makeMarks();

    // The exchange stands left of the || so that shownMarker is updated even when the response has
    // already moved.
    if (xParam != nullptr && yParam != nullptr)
        moved = std::exchange (shownMarker, marks.marker) != marks.marker || moved;

    if (moved && ! wholePad)
        repaint();

    if (! (marks == drawnMarks))
    {
        drawnMarks = marks;
        // The version changes only with the marks, and goes to panelPicture together with the
        // path.
        ++marksVersion;
    }

    // The callback captures the local marks by reference, so it is valid only until paint returns.
    panelPicture.draw (g, *this, responsePath, [this, &marks] (juce::Graphics& pg) { drawMarks (pg, marks); }, marksVersion);
}

//==============================================================================
void BrickWallChart::mouseEnter (const juce::MouseEvent& e)
{
    ColorShiftingComponent::mouseEnter (e);
    fadeInPadPicker (animator, typeCombo, 250);
}

void BrickWallChart::mouseExit (const juce::MouseEvent& e)
{
    ColorShiftingComponent::mouseExit (e);
    // Moving onto the picker, a child component, also counts as leaving the pad. A plain fade-out
    // would take the picker away just as the user reaches for it.
    fadeOutPadPickerUnlessHovered (animator, *this, typeCombo, 1000);
}

void BrickWallChart::mouseDown (const juce::MouseEvent& e)
{
    // One gesture per parameter from the press to the release (or the loss of focus).
    endGestures();
    gesturesOpen = true;
    beginPadGestures (xParam, yParam);
    // The press already sets both values, so the marker jumps to the pointer. The gestures are
    // opened first so that this change falls inside them.
    setPadValues (xParam, yParam, e.position, *this);

    if (fadeOnPress)
        animator.fadeOut (&typeCombo, 500);
}

void BrickWallChart::mouseDrag (const juce::MouseEvent& e)
{
    setPadValues (xParam, yParam, e.position, *this);
}

void BrickWallChart::mouseUp (const juce::MouseEvent&)
{
    if (fadeOnPress)
        animator.fadeIn (&typeCombo, 500);

    endGestures();
}

void BrickWallChart::focusLost (FocusChangeType)
{
    endGestures();
}

void BrickWallChart::endGestures()
{
    // The flag is cleared as it is read, so a release after a loss of focus does not end the
    // gestures twice.
    if (std::exchange (gesturesOpen, false))
        endPadGestures (xParam, yParam);
}
