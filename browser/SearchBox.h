#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    The one-line search field of the search panel.

    A label that opens its editor on a single click and keeps a hint (the text it was built with)
    standing in the field while nothing is searched. It draws its own face: a magnifier and the
    caption "Search" while the text holds "search" in any case or only blanks, otherwise the text
    with a clear mark "X" in the square at the right end; a press in that square clears the field
    and brings the hint back.

    The owner hears of every change through the label's own listener (labelTextChanged): a
    committed edit, the clearing press and the hint coming back. Message thread only.
*/
class SearchBox : public juce::Label
{
public:
    SearchBox (const juce::String& name, const juce::String& hintText);
    ~SearchBox() override;

    const juce::String& getHint() const noexcept      { return hint; }

    /** The colour of the clear mark. */
    static juce::Colour getClearMarkColour();

    /** Whether the field shows the magnifier and "Search" for this text instead of the text. */
    static bool looksEmpty (const juce::String& text);

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

protected:
    void textWasChanged() override;
    void editorShown (juce::TextEditor*) override;

private:
    /** The field's own editor text colour, which the editors it opens take. */
    void keepEditorTextColour();

    juce::String hint;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SearchBox)
};
