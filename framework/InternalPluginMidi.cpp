#include "InternalPlugin.h"

// MIDI learn, program-change stepping and the automators are not part of the product yet: the
// block's MIDI reaches this point (a copy, on the audio thread) and nothing is done with it.
void InternalPlugin::processMidiAndAutomation (int, juce::MidiBuffer&) {}
