/*
 * Keeps a hint in an editable label and paints its own face over the label's. A press prepares the
 * text before the release opens the editor, textWasChanged puts the hint back whenever the text
 * becomes empty, and paint asks looksEmpty whether to show the caption or the text with its clear
 * mark. The square that paint gives the mark and the one mouseDown tests must stay the same.
 */
#include "SearchBox.h"
#include "ui/PaintHelpers.h"
#include "ui/StyleSheet.h"

SearchBox::SearchBox (const juce::String& name, const juce::String& hintText)
    : juce::Label (name, hintText),
      hint (hintText)
{
    setJustificationType (juce::Justification::centred);
    // Only a single click opens the editor, and the last false means that losing the focus commits
    // the edit instead of discarding it.
    setEditable (true, false, false);
    setColour (juce::Label::textColourId, findColour (StyleSheet::textColourId));
    setText (hint, juce::dontSendNotification);
}

SearchBox::~SearchBox() = default;

juce::Colour SearchBox::getClearMarkColour()
{
    return juce::Colours::darkred.interpolatedWith (juce::Colour (0xff555555), 0.66f);
}

bool SearchBox::looksEmpty (const juce::String& text)
{
    // The hint is known by its wording, not compared with the member: one without "search" in it
    // would be painted like typed text, with a clear mark. The trim covers the blank that
    // mouseDown sets.
    return text.containsIgnoreCase ("Search") || text.trim().isEmpty();
}

void SearchBox::mouseDown (const juce::MouseEvent& e)
{
    juce::Label::mouseDown (e);

    // The editor that the release opens starts from the text: a blank, not the hint to type over.
    if (getText() == hint)
        setText (" ", juce::dontSendNotification);

    // The square of side getHeight() at the right end: at 200 by 24, from x = 177 on. Setting an
    // empty text runs textWasChanged, which restores the hint.
    if (e.x > getWidth() - getHeight())
        setText ({}, juce::sendNotification);
}

void SearchBox::textWasChanged()
{
    // The nested setText calls this method again, which then finds the hint and stops. A single
    // blank is not empty and stays.
    if (getText().isEmpty())
        setText (hint, juce::sendNotification);
}

void SearchBox::keepEditorTextColour()
{
    // Called from paint as well, to follow a change of look; setting an unchanged colour triggers
    // no new repaint.
    setColour (juce::TextEditor::textColourId, findColour (StyleSheet::textColourId));
}

void SearchBox::editorShown (juce::TextEditor* newEditor)
{
    // An editor may open before the field was ever painted.
    keepEditorTextColour();
    newEditor->setColour (juce::TextEditor::backgroundColourId, findColour (StyleSheet::backgroundColourId));
    newEditor->setColour (juce::TextEditor::textColourId, findColour (juce::TextEditor::textColourId));

    // Called last, so listeners told of the editor find it already coloured.
    juce::Label::editorShown (newEditor);
}

void SearchBox::paint (juce::Graphics& g)
{
    keepEditorTextColour();

    const auto w = getWidth(), h = getHeight();
    const auto textColour = findColour (StyleSheet::backgroundColourId).withBrightness (0.8f);
    const auto labelFont = getLookAndFeel().getLabelFont (*this);
    g.setFont (labelFont);

    // The plain label text, which the face below hides unless the face colour lets it through.
    if (! isBeingEdited())
    {
        const auto edges = getBorderSize();
        g.setColour (textColour.withMultipliedAlpha (isEnabled() ? 1.0f : 0.5f));
        g.drawFittedText (getText(), edges.getLeft(), edges.getTop(), w - 2 * edges.getRight(), h - 2 * edges.getBottom(),
                          juce::Justification::centred, juce::jmax (1, (int) ((float) h / labelFont.getHeight())),
                          getMinimumHorizontalScale());
    }

    g.setColour (findColour (StyleSheet::deepBackgroundColourId));
    g.fillRect (1, 1, w - 2, h - 2);

    g.setColour (textColour);
    const juce::Rectangle<int> textArea (4, 2, w - 8, h - 4);

    if (looksEmpty (getText()))
    {
        // The icon belongs to StyleSheet; under another look only the caption is drawn.
        if (auto* look = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
        {
            auto magnifier = look->searchIcon.getPath();
            // At 200 by 24 the side is 14 and the icon starts at x = 181, y = 5.
            const auto side = (float) (h - 10);
            magnifier.applyTransform (magnifier.getTransformToScaleToFit ({ (float) w - side - 5.0f, 5.0f, side, side }, true));
            g.strokePath (magnifier, juce::PathStrokeType (1.3f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
        }

        g.drawText ("Search", textArea, juce::Justification::centredLeft, false);
    }
    else
    {
        g.drawText (getText(), textArea, juce::Justification::centredLeft, false);

        g.setColour (getClearMarkColour());
        g.setFont (juce::Font ((float) (h - 4), juce::Font::plain));
        g.drawText ("X", juce::Rectangle<int> (w - h, 0, h, h), juce::Justification::centred, false);
    }

    // Comes last because the opaque parts of the face would cover it.
    drawHoverBackground (g, *this);
}
