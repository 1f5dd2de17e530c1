#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace tw::test
{
    /** Replaces an editor's text as the user does: select all, delete, then one key per
        character. */
    inline void typeInto (juce::TextEditor& editor, const juce::String& text)
    {
        editor.keyPressed (juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0));
        editor.keyPressed (juce::KeyPress (juce::KeyPress::backspaceKey));

        for (auto c : text)
            editor.keyPressed (juce::KeyPress ((int) c, {}, c));
    }
}
