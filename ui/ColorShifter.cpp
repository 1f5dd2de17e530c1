/*
 * Edits a colour scheme live. The constructor seeds the sliders from the given colour and the
 * current look. After that every slider move, drag or button click ends in applyScheme, which
 * reads the sliders afresh, hands their values to the look and has the whole window restyle. The
 * object ends itself, either through a press outside it, which leads to close, or through a timer
 * tick that finds no parent, so it has to be created with new.
 */
#include "ColorShifter.h"
#include "PaintHelpers.h"
#include "StyleSheet.h"

namespace
{
    constexpr int margin = 4;

    // The rainbow runs along the bottom of the hue slider's track.
    constexpr int rainbowInset = 10, rainbowFromBottom = 14, rainbowHeight = 4;

    constexpr int captionOffset = 2, captionHeight = 12;
    constexpr float captionFontHeight = 12.0f;

    // The range goes in before the value because a slider clamps its value to the range in force.
    void setUpSlider (juce::Slider& slider, double minimum, double maximum, double value)
    {
        slider.setSliderStyle (juce::Slider::LinearHorizontal);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider.setRange (minimum, maximum);
        slider.setValue (value, juce::dontSendNotification);
    }
}

ColorShifter::ColorShifter (juce::Colour seed)
{
    // Drags on the sliders reach mouseDrag too.
    addMouseListener (this, true);

    auto& look = getLookAndFeel();
    const auto background = look.findColour (StyleSheet::backgroundColourId);
    const auto panel = look.findColour (StyleSheet::panelColourId);

    schemeButton.setClickingTogglesState (true);
    schemeButton.addListener (this);
    addAndMakeVisible (schemeButton);

    if (background.getBrightness() < 0.5f)
    {
        schemeButton.setToggleState (false, juce::dontSendNotification);
        schemeButton.setButtonText ("Dark");
    }
    else
    {
        schemeButton.setToggleState (true, juce::dontSendNotification);
    }

    setUpSlider (hueSlider, 0.0, 1.0, seed.getHue());
    // Contrast is read back as the saturation gap between panel and background: 0.30 against 0.20
    // starts the slider at 0.10, and a negative gap is clamped to 0.
    setUpSlider (contrastSlider, 0.0, maxContrast, panel.getSaturation() - background.getSaturation());
    setUpSlider (saturationSlider, 0.0, maxSaturation, seed.getSaturation());

    // The range first: setting the skew from a mid-point needs the range it lies in.
    setUpSlider (brightnessSlider, minBrightness, maxBrightness, minBrightness);
    // 0.25 lies a third of the way through 0.05 to 0.65, but the skew puts it at half the track,
    // giving dark values more room.
    brightnessSlider.setSkewFactorFromMidPoint (midBrightness);
    brightnessSlider.setValue (seed.getBrightness(), juce::dontSendNotification);

    for (auto* slider : { &hueSlider, &contrastSlider, &saturationSlider, &brightnessSlider })
    {
        slider->addListener (this);
        addAndMakeVisible (slider);
    }

    setWantsKeyboardFocus (true);
    setFocusContainerType (FocusContainerType::focusContainer);
    juce::Desktop::getInstance().addGlobalMouseListener (&outsidePresses);
    // The popup needs a parent before the first tick, or timerCallback deletes it.
    startTimer (tickMs);
}

ColorShifter::~ColorShifter()
{
    // The desktop holds a plain pointer to this member, so it must be unregistered before the
    // member is destroyed.
    juce::Desktop::getInstance().removeGlobalMouseListener (&outsidePresses);
    stopTimer();
    removeMouseListener (this);
}

//==============================================================================
void ColorShifter::applyScheme()
{
    // Always fully saturated: the saturation slider acts through the scheme instead.
    const auto newSeed = juce::Colour::fromHSV ((float) hueSlider.getValue(), 1.0f,
                                                (float) brightnessSlider.getValue(), 1.0f);
    repaint();

    // Under any other kind of look the sliders change no scheme.
    if (auto* look = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
        look->setColourScheme (newSeed, (float) saturationSlider.getValue(), (float) contrastSlider.getValue());

    // Starts at the top of the window rather than here, so views outside the popup restyle too.
    getTopLevelComponent()->sendLookAndFeelChange();
}

void ColorShifter::mouseDrag (const juce::MouseEvent&)             { applyScheme(); }
void ColorShifter::buttonClicked (juce::Button*)                   { applyScheme(); }
void ColorShifter::sliderValueChanged (juce::Slider*)              { applyScheme(); }

//==============================================================================
void ColorShifter::resized()
{
    const auto w = getWidth();
    // Three equal rows, each top truncated separately so that rounding does not add up: a height
    // of 100 gives a = 30.67, tops at 4, 34 and 65, and rows 30 high.
    const auto a = (float) (getHeight() - 2 * margin) / 3.0f;

    hueSlider.setBounds (margin, margin, w - 2 * margin, (int) a);
    saturationSlider.setBounds (margin, (int) ((float) margin + a), w - 2 * margin, (int) a);
    brightnessSlider.setBounds (margin, (int) ((float) margin + 2.0f * a), w - 2 * margin, (int) a);
    // Hidden, yet its value still goes into every applyScheme call.
    contrastSlider.setVisible (false);
    repaint();
}

void ColorShifter::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::panelColourId));

    // Red at both ends closes the colour wheel; the stops between are a tenth of a turn apart, so
    // i = 5 puts cyan in the middle.
    juce::ColourGradient rainbow (juce::Colours::red, 0.0f, 0.0f, juce::Colours::red, (float) getWidth(), 0.0f, false);

    for (int i = 1; i <= 9; ++i)
        rainbow.addColour (i / 10.0, juce::Colours::red.withRotatedHue ((float) i / 10.0f));

    // Children paint after their parent, so the hue slider's thumb lies over this strip.
    const auto hue = hueSlider.getBounds();
    g.setGradientFill (rainbow);
    g.fillRect (hue.getX() + rainbowInset, hue.getBottom() - rainbowFromBottom, hue.getWidth() - 2 * rainbowInset, rainbowHeight);

    g.setColour (findColour (StyleSheet::textColourId));
    g.setFont (juce::Font (captionFontHeight, juce::Font::italic));

    const std::pair<juce::Slider*, const char*> captions[] =
    {
        { &saturationSlider, "Saturation" },
        { &brightnessSlider, "Brightness" },
        { &hueSlider, "Color" }
    };

    for (const auto& [slider, caption] : captions)
        g.drawText (caption, slider->getX(), slider->getY() + captionOffset, slider->getWidth(), captionHeight,
                    juce::Justification::centred, true);

    drawHoverBackground (g, *this);
}

//==============================================================================
void ColorShifter::timerCallback()
{
    // The editor it lived in has gone.
    if (getParentComponent() == nullptr)
        delete this;
}

void ColorShifter::OutsidePresses::mouseDown (const juce::MouseEvent& e)
{
    // Presses on the popup's own sliders arrive here too and must not close it.
    if (e.eventComponent == &editor || editor.isParentOf (e.eventComponent))
        return;

    // Later, once the press has reached everything it goes to.
    juce::MessageManager::callAsync ([safe = juce::Component::SafePointer<ColorShifter> (&editor)]
    {
        // Several presses may queue a call each; after the first has deleted the popup, the safe
        // pointer is null for the rest.
        if (auto* shifter = safe.getComponent())
            shifter->close();
    });
}

// The object is gone on return, so callers must not touch it afterwards.
void ColorShifter::close()
{
    if (auto* parent = getParentComponent())
        parent->removeChildComponent (this);

    delete this;
}
