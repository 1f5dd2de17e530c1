// juce_audio_processors compiled once more, with LV2 hosting, for this program alone.
//
// The system library compiles the module without LV2 hosting: LV2 would add about 20 s of
// compile to every build and LV2 hosting code to the plug-in. This program links the system
// library too, but the linker takes the module's code from this object first (it defines
// everything the library's copy does, plus the LV2 format), so the library's copy of the module
// is never pulled in. The target defines JUCE_PLUGINHOST_LV2=1 for this and every other file.
#include <juce_audio_processors/juce_audio_processors.cpp>
