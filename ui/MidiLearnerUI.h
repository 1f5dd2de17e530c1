#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "ColorShiftingComponent.h"

class MidiParam;

/**
    A compact learn panel for one parameter: "learn" and "clear" buttons on the left, and beside
    them the parameter's name over its learn state ("Learning", "not mapped" or the first mapped
    message). It follows the parameter's change messages. No view of the product creates one yet.

    The parameter (which may be null: then the panel shows and does nothing) is held weakly.
    Message thread only.
*/
class MidiLearnerUI : public ColorShiftingComponent,
                      public juce::Button::Listener,
                      public juce::ChangeListener
{
public:
    explicit MidiLearnerUI (MidiParam* parameterToShow);
    ~MidiLearnerUI() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** learn starts learning, clear removes every mapping; then repaints. */
    void buttonClicked (juce::Button*) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    /** The text of the lower half: "Learning", "not mapped" or the first entry's message. */
    juce::String getStateText() const;

    juce::TextButton learnButton { "learn" }, clearButton { "clear" };

private:
    juce::WeakReference<MidiParam> parameter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MidiLearnerUI)
};
