#include "InternalPlugin.h"

// Preset files are not part of the product yet: a load only records which preset was asked for.
void InternalPlugin::loadPreset (juce::String name)
{
    requestedPresetName = name;
}
