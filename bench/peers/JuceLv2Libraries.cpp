// The LV2 libraries JUCE hosts with (lilv, serd, sord, sratom), which the module's own
// juce_audio_processors_lv2_libs.cpp compiles only while JUCE_PLUGINHOST_LV2 is on: see
// JuceProcessorsWithLv2.cpp.
#include <juce_audio_processors/juce_audio_processors_lv2_libs.cpp>
