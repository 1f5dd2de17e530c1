#pragma once

#include <juce_core/juce_core.h>

class ObjectWithParamArray;

/**
    What the knob and the parameter button share: the processor whose parameters their link menu
    offers. Without virtual operations.
*/
class ParamLinkableComponent
{
public:
    explicit ParamLinkableComponent (const juce::String& name) : linkName (name) {}

    /** Not owned. When set, the link menu lists this owner's parameters and the knob takes its
        parameter's name at every update. */
    ObjectWithParamArray* paramOwner = nullptr;

    juce::String linkName;
};
