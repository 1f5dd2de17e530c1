#include "AudioLevelIndicator.h"
#include "ChartHelpers.h"
#include "LevelSource.h"
#include "framework/MySharedData.h"
#include "ui/WindowRenderer.h"

AudioLevelIndicator::AudioLevelIndicator (AudioNode* nodeToShow, juce::String name, bool isOutput)
    : sharedData (MySharedData::getInstance())
{
    setName (name);
    bindTo (nodeToShow, isOutput);
    startTimer (40);
}

AudioLevelIndicator::~AudioLevelIndicator()
{
    stopTimer();
}

void AudioLevelIndicator::bindTo (AudioNode* nodeToShow, bool isOutput)
{
    reader.reset();
    node = nodeToShow;
    levels = node == nullptr ? nullptr : (isOutput ? &node->outputRms : &node->inputRms);

    if (node != nullptr)
        reader.emplace (*node);

    if (node != nullptr)
        setParameter (node->volumeParam.get(), true);

    barLevel = level = { 0.0f, 0.0f };
    shownLevel = hold = { 0.0f, 0.0f };
    repaint();
}

void AudioLevelIndicator::setMeterSource (AudioNode* nodeToShow, bool isOutput)
{
    bindTo (nodeToShow, isOutput);
}

void AudioLevelIndicator::setParameter (MidiParam* p, bool followRange)
{
    if (slider != nullptr)
        removeChildComponent (slider.get());

    slider = std::make_unique<TW_Slider> (p);
    addAndMakeVisible (*slider);
    slider->setName (getName());
    slider->updateNameLabel();
    slider->style = 1;

    // Resetting the slider brings its gain back to 0 dB, whatever the range.
    slider->setDefaultValue (0.0);

    if (followRange && p != nullptr)
    {
        const auto& range = p->getFullRange();
        minDb = juce::jmin (range.start, range.end);
        maxDb = juce::jmax (range.start, range.end);
    }

    showSliderFlag = true;
    resized();
}

void AudioLevelIndicator::showSlider()
{
    showSliderFlag = true;
    resized();
}

void AudioLevelIndicator::resized()
{
    if (slider != nullptr)
    {
        slider->setBounds (getLocalBounds());
        slider->setVisible (showSliderFlag && getWidth() >= minSliderWidth && getHeight() >= minSliderHeight);
    }

    levelGradient = makeLevelGradient();

    // Both bars full, as paint fills them, for the frames to copy their rows from.
    barPicture = juce::Image (juce::Image::ARGB, juce::jmax (1, getWidth()), juce::jmax (1, getHeight()), true);
    juce::Graphics g (barPicture);
    g.setGradientFill (levelGradient);

    for (int c = 0; c < 2; ++c)
        fillVerticalLine (g, getBarX (c), (float) getHeight(), 0.0f, getBarThickness());
}

float AudioLevelIndicator::getBarX (int channel) const noexcept
{
    const auto w = (float) getWidth();
    return channel == 0 ? w * 0.25f : w * 3.0f * 0.25f;
}

float AudioLevelIndicator::getBarThickness() const noexcept
{
    return (float) getWidth() * 0.5f - 1.0f;
}

bool AudioLevelIndicator::copyBar (juce::Graphics& g, int channel, float top) const
{
    const auto x = getBarX (channel), half = std::abs (getBarThickness()) * 0.5f;
    const auto left = (int) std::floor (x - half), right = (int) std::ceil (x + half);

    if (right <= left || top >= (float) getHeight() || barPicture.getWidth() != getWidth() || barPicture.getHeight() != getHeight())
        return false;

    // As JUCE rasterises a rectangle: its top in 256ths of a pixel, the row it falls in covered
    // by what is left of that row, the rows below it whole.
    const auto top256 = juce::roundToInt (top * 256.0f);
    const auto partRow = top256 >> 8, firstWholeRow = (top256 + 255) >> 8;
    const auto partLevel = (juce::uint32) (255 - (top256 & 255));

    // The frame's copy is the picture at full opacity, which it takes from the fill.
    g.setColour (juce::Colours::black);
    const juce::Image::BitmapData picture (barPicture, juce::Image::BitmapData::readOnly);

    return WindowRenderer::writeRows (g, juce::Rectangle<int>::leftTopRightBottom (left, partRow, right, getHeight()),
                                      [&] (juce::PixelARGB* dest, int px, int py, int n)
                                      {
                                          const auto* source = reinterpret_cast<const juce::PixelARGB*> (picture.getPixelPointer (px, py));

                                          if (py >= firstWholeRow)
                                          {
                                              WindowRenderer::blendRow (dest, source, n);
                                              return;
                                          }

                                          for (int i = 0; i < n; ++i)
                                              dest[i].blend (source[i], partLevel);
                                      });
}

juce::ColourGradient AudioLevelIndicator::makeLevelGradient() const
{
    const auto stop = [] (juce::uint32 argb, bool setBrightness)
    {
        auto c = juce::Colour (argb).withSaturation (0.9f);
        return setBrightness ? c.withBrightness (0.9f) : c;
    };

    juce::ColourGradient gradient (stop (0xFF006400, false).withAlpha (0.0f), 0.0f, (float) getHeight(),
                                   stop (0xFFFF0000, true), 0.0f, 0.0f, false);
    gradient.addColour (0.45, stop (0xFF008000, true));
    gradient.addColour (0.6,  stop (0xFFFFFF00, true));
    gradient.addColour (0.8,  stop (0xFFFFA500, true));
    return gradient;
}

float AudioLevelIndicator::positionOf (float level) const noexcept
{
    if (maxDb <= minDb)
        return 0.0f;

    return juce::jlimit (0.0f, 1.0f, (displayDecibels (level) - minDb) / (maxDb - minDb));
}

void AudioLevelIndicator::timerCallback()
{
    if (isEnabled())
    {
        for (size_t c = 0; c < 2; ++c)
        {
            const auto f = levels != nullptr ? positionOf ((*levels)[(int) c]) : 0.0f;
            level[c] = f;
            hold[c] = f > hold[c] ? f : hold[c] * holdDecay + f * (1.0f - holdDecay);

            // The mark lands on the level instead of creeping towards it for ever (through
            // the denormals, in silence).
            if (hold[c] - f < 1.0e-6f)
                hold[c] = f;
        }
    }
    else
    {
        level = { 0.0f, 0.0f };
    }

    // What is drawn moves when a bar's top or a hold mark moves by a quarter of a pixel, or a
    // bar empties or fills from nothing: a steady level's wobble repaints nothing.
    const auto minStep = 0.25f / juce::jmax (1.0f, (float) getHeight());
    auto moved = false;

    for (size_t c = 0; c < 2; ++c)
        moved = moved || std::abs (level[c] - barLevel[c]) >= minStep || std::abs (hold[c] - shownLevel[c]) >= minStep
                      || ((level[c] == 0.0f) != (barLevel[c] == 0.0f)) || ((hold[c] == 0.0f) != (shownLevel[c] == 0.0f));

    if (! moved)
        return;

    // Only the rows between a bar's old and new top change, and those of a mark's old and new
    // place: the gradient and the columns stay where they are, so the rest of the meter would
    // be painted with the same pixels again. A pixel to spare for the anti-aliased edges.
    const auto h = (float) getHeight();
    const auto repaintRows = [this] (float top, float bottom)
    {
        const auto y = (int) std::floor (top) - 1;
        repaint (0, y, getWidth(), (int) std::ceil (bottom) + 1 - y);
    };

    for (size_t c = 0; c < 2; ++c)
    {
        const auto barTop = (1.0f - level[c]) * h, shownBarTop = (1.0f - barLevel[c]) * h;
        const auto holdTop = (1.0f - hold[c]) * h, shownHoldTop = (1.0f - shownLevel[c]) * h;

        if (barTop != shownBarTop)
            repaintRows (juce::jmin (barTop, shownBarTop), juce::jmax (barTop, shownBarTop));

        if (holdTop != shownHoldTop)
            repaintRows (juce::jmin (holdTop, shownHoldTop), juce::jmax (holdTop, shownHoldTop) + holdHeight);
    }

    barLevel = level;
    shownLevel = hold;
}

void AudioLevelIndicator::paint (juce::Graphics& g)
{
    // Bars and marks as rectangles: the meters repaint in every frame while a host moves their
    // faders, and a line drawn as a path built an edge table of the whole clip for each. In a
    // window's frame at 1x, a bar is copied from the picture of the full bars instead: a gradient
    // filled pixel by pixel, and its colour table made anew for every fill, were what a meter's
    // repaint spent most on. A row the bar covers whole is the same in the picture as in a fill
    // (the gradient by height, the sides' coverage by column); in the partly covered top row
    // the pixels at the sides may differ by a level, as the two coverages are applied one after
    // the other.
    const auto w = (float) getWidth(), h = (float) getHeight();
    const bool enabled = isEnabled();

    for (int c = 0; c < 2; ++c)
    {
        const auto x = getBarX (c);

        if (const auto f = enabled ? barLevel[(size_t) c] : 0.0f; f > 0.0f)
        {
            const auto top = (1.0f - f) * h;

            if (! copyBar (g, c, top))
            {
                g.setGradientFill (levelGradient);
                fillVerticalLine (g, x, h, top, getBarThickness());
            }
        }

        const auto hold = shownLevel[(size_t) c];
        const auto top = (1.0f - hold) * h;
        g.setColour (levelGradient.getColourAtPosition (hold).withBrightness (juce::jlimit (0.0f, 1.0f, 1.5f * hold)));
        fillVerticalLine (g, x, top, top + holdHeight, w * 0.5f);
    }
}

void drawSegmentedLevel (juce::Graphics& g, int width, int height, float level)
{
    if (width <= 0 || height <= 0)
        return;

    const auto n = juce::jlimit (4, 12, height / width);
    const auto pitch = (float) height / (float) n;

    for (int i = 0; i < n; ++i)
    {
        const auto lit = juce::jlimit (0.0f, 1.0f, level * (float) n - (float) i);
        g.setColour (juce::Colour (0xFFFFFF00).withMultipliedBrightness (lit));
        g.fillEllipse ((float) width * 0.5f - pitch * 0.5f + 0.5f, (float) height - (float) (i + 1) * pitch + 0.5f,
                       pitch - 1.0f, pitch - 1.0f);
    }
}
