#include "CPU_Monitor.h"
#include <cmath>
#include "framework/InternalPlugin.h"
#include "ui/PaintHelpers.h"
#include "ui/StyleSheet.h"

CPU_Monitor::CPU_Monitor (InternalPlugin* processorToWatch)
    : processor (processorToWatch)
{
    if (processor != nullptr)
        reader.emplace (processor->audioNode);

    setSize (50, 18);
    startTimer (100);
}

CPU_Monitor::~CPU_Monitor()
{
    stopTimer();
}

void CPU_Monitor::timerCallback()
{
    const auto load = processor != nullptr ? processor->cpuLoad.load (std::memory_order_relaxed) : 0.0f;

    loadIsNumber = ! std::isnan (load);

    if (loadIsNumber)
    {
        const auto level = load > shownLevel ? (double) load
                                             : (double) shownLevel * fall + (double) load * (1.0 - fall);
        shownLevel = (float) juce::jlimit (0.0, 1.0, level);
        lastLoad = load;
    }

    // The load wanders a little from block to block: the meter repaints when its figure, its
    // colour or its number state changes, or the bar by a visible step, not for every wobble.
    const Drawn now { shownLevel, lastLoad, loadIsNumber };

    if (now.isNumber != drawn.isNumber || percentOf (now.level) != percentOf (drawn.level)
         || barColourOf (now) != barColourOf (drawn) || std::abs (now.level - drawn.level) >= visibleStep)
    {
        drawn = now;
        repaint();
    }
}

int CPU_Monitor::percentOf (float level) noexcept
{
    return (int) ((double) level * 100.0);
}

juce::Colour CPU_Monitor::barColourOf (const Drawn& state)
{
    // The colour follows the load of the moment, so a level still sinking from a peak shows
    // green as soon as the load is low again.
    auto barColour = juce::Colour (lowColour);

    if (state.level > 0.5f)
        barColour = barColour.interpolatedWith (juce::Colour (highColour),
                                                juce::jlimit (0.0f, 1.0f, (state.load - 0.5f) * 2.0f));

    return barColour;
}

void CPU_Monitor::paint (juce::Graphics& g)
{
    g.fillAll (findColour (StyleSheet::deepBackgroundColourId));

    if (! drawn.isNumber)
        return;

    const auto level = drawn.level;
    const auto barColour = barColourOf (drawn);
    const auto bounds = getLocalBounds();
    g.setColour (barColour.withAlpha ((juce::uint8) juce::roundToInt (level * 255.0f)));
    g.fillRect (bounds.toFloat().withWidth ((float) getWidth() * level));

    auto textColour = barColour.withBrightness (1.0f - level);

    if (isLightScheme())
        textColour = textColour.withMultipliedBrightness (0.3f);

    g.setColour (textColour);
    g.drawText (juce::String (percentOf (level)) + "%", bounds, juce::Justification::centred, true);

    g.setColour (findColour (StyleSheet::buttonColourId));
    g.drawRect (bounds, 1);
}
