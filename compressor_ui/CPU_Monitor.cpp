#include "CPU_Monitor.h"
#include <cmath>
#include <tuple>
#include "framework/InternalPlugin.h"
#include "ui/PaintHelpers.h"
#include "ui/StyleSheet.h"

CPU_Monitor::CPU_Monitor (InternalPlugin* processorToWatch)
    : processor (processorToWatch)
{
    setSize (50, 18);
    startTimer (100);
}

CPU_Monitor::~CPU_Monitor()
{
    stopTimer();
}

void CPU_Monitor::timerCallback()
{
    const auto before = std::make_tuple (shownLevel, lastLoad, loadIsNumber);
    const auto load = processor != nullptr ? processor->cpuLoad.load (std::memory_order_relaxed) : 0.0f;

    loadIsNumber = ! std::isnan (load);

    if (loadIsNumber)
    {
        const auto level = load > shownLevel ? (double) load
                                             : (double) shownLevel * fall + (double) load * (1.0 - fall);
        shownLevel = (float) juce::jlimit (0.0, 1.0, level);
        lastLoad = load;
    }

    if (std::make_tuple (shownLevel, lastLoad, loadIsNumber) != before)
        repaint();
}

void CPU_Monitor::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::deepBackgroundColourId));

    if (! loadIsNumber)
        return;

    // The colour follows the load of the moment, so a level still sinking from a peak shows
    // green as soon as the load is low again.
    auto barColour = juce::Colour (lowColour);

    if (shownLevel > 0.5f)
        barColour = barColour.interpolatedWith (juce::Colour (highColour),
                                                juce::jlimit (0.0f, 1.0f, (lastLoad - 0.5f) * 2.0f));

    const auto bounds = getLocalBounds();
    g.setColour (barColour.withAlpha ((juce::uint8) juce::roundToInt (shownLevel * 255.0f)));
    g.fillRect (bounds.toFloat().withWidth ((float) getWidth() * shownLevel));

    auto textColour = barColour.withBrightness (1.0f - shownLevel);

    if (isLightScheme())
        textColour = textColour.withMultipliedBrightness (0.3f);

    g.setColour (textColour);
    g.drawText (juce::String ((int) ((double) shownLevel * 100.0)) + "%", bounds, juce::Justification::centred, true);

    g.setColour (findColour (StyleSheet::buttonColourId));
    g.drawRect (bounds, 1);
}
