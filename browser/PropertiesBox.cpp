/*
 * Paints the details of one search result, as a preset or as a clip, and keeps the author's card
 * in step with it. setItem stores the tree, sends the card the author and hides both pictures. The
 * next paint reads the tree afresh, picks the view by viewKind and, in the clip view, gives the
 * pictures their source and bounds and shows them. The layout rests on two methods that must
 * agree: resized puts the card below two thirds of the height, and paintPack places its captions
 * around that split.
 */
#include <cmath>
#include "PropertiesBox.h"
#include "core/CheckedNumbers.h"
#include "ui/StyleSheet.h"

namespace
{
    constexpr float titleFontHeight = 22.0f, commentsFontHeight = 14.0f, welcomeFontHeight = 16.0f;
    constexpr float captionFontHeight = 11.0f, packNameFontHeight = 12.0f;
    constexpr int maxTextLines = 10;
    // 0x80 is about half of 255, so a chip stays fainter than its word, which has the same colour;
    // 0xb2 is 178, about 70 percent.
    constexpr juce::uint8 chipAlpha = 0x80, captionAlpha = 0xb2;

    // Rows start at 38, 50, 62, 74 and 86. The fifth row's box, 15 high from 85, ends at 100,
    // where paintPreset starts the comments.
    constexpr int chipGap = 5, chipRowStep = 12, chipsTop = 38;

    /** The tags as words: split at blanks and line breaks, a phrase in double quotes kept
        whole. The quotes only group: a chip shows lo fi, not "lo fi", and a pair of quotes
        around nothing is no tag. */
    juce::StringArray tagWordsOf (const juce::String& tags)
    {
        juce::StringArray tokens, words;
        tokens.addTokens (tags, " \n\r\t", "\"");

        // addTokens leaves the quotes in a token and gives an empty token between two neighbouring
        // blanks, so both are dealt with here: warm "lo fi" "" becomes the words warm and lo fi.
        for (const auto& token : tokens)
            if (const auto word = token.removeCharacters ("\"").trim(); word.isNotEmpty())
                words.add (word);

        return words;
    }

    int chipWidthOf (const juce::Font& font, const juce::String& word)
    {
        // Rounded up, since a box narrower than its word would make drawText shorten it: 40.2
        // gives 41.
        return (int) std::ceil (font.getStringWidthFloat (word));
    }

    /** Where the first chip starts: the row of chips centred while it fits, else at the left
        margin (the rest then wraps). */
    int chipsStartX (const juce::Array<int>& widths, int w)
    {
        int startX = 10, sum = 0;

        for (auto width : widths)
        {
            // Each chip counts 10 more than its width. With w = 200 and widths 40 and 50, sum
            // reaches 110 and startX is 100 - 55 = 45; a third chip of 80 makes 200, over the
            // limit of 180, and the row starts at 10.
            sum += width + 10;

            if (sum > w - 20)
                return 10;

            startX = w / 2 - sum / 2;
        }

        return startX;
    }
}

//==============================================================================
PropertiesBox::PropertiesBox (juce::ValueTree itemToShow) : authorCard (new UserInfoBox())
{
    addAndMakeVisible (*authorCard);
    // Needs the card, which is why the initialiser list creates it.
    setItem (itemToShow);

    thumbnail.showHoverOutline = true;
    // Added hidden, as is the pack image: only paintPack shows them, once the item has something
    // to load.
    addChildComponent (thumbnail);

    packImage.fillMode = ImageBox::fillAndCrop;
    addChildComponent (packImage);
}

PropertiesBox::~PropertiesBox() = default;

// The first name present decides: a "userId" that is no number gives -1, and "user_id" is then not
// tried.
int PropertiesBox::getAuthorId (const juce::ValueTree& result)
{
    // The result's own "id" names the preset or clip, not its author. An author that is no
    // number (or none an int holds) is nobody.
    for (const auto* name : { "userId", "user_id" })
        if (result.hasProperty (name))
            return toIntChecked (result[name], -1);

    return -1;
}

void PropertiesBox::setItem (juce::ValueTree itemToShow)
{
    item = itemToShow;

    if (! item.isValid())
        return;

    const auto authorId = getAuthorId (item);

    // 0 is a valid user id; only a negative one means nobody.
    if (authorId >= 0)
        authorCard->requestUserInfo (authorId);
    else
        authorCard->setUserInfo (juce::ValueTree ("user"));   // nobody: no picture, no one's fields

    // Undoes the hiding that paint does for the welcome text. The pictures are hidden so that a
    // clip without "thumb_link" or "pack_id" does not keep those of the item before it.
    authorCard->setVisible (true);
    thumbnail.setVisible (false);
    packImage.setVisible (false);
    repaint();
}

//==============================================================================
void PropertiesBox::resized()
{
    const auto w = getWidth(), h = getHeight();
    // The 20 pixels above the card hold paintPack's "artist" caption. At h = 300 the caption
    // starts at 200 and the card runs from 220 to 292.
    const auto y = (2 * h) / 3 + 20;
    authorCard->setBounds (4, y, (int) ((float) w - 8.0f), h - y - 8);
}

void PropertiesBox::paint (juce::Graphics& g)
{
    shiftColours();
    paintBackground (g);

    // A valid tree without properties counts as nothing to show and gets the welcome text too.
    if (item.isValid() && item.getNumProperties() > 0)
    {
        if (viewKind == 0)
            paintPack (g);
        else
            paintPreset (g);

        return;
    }

    authorCard->setVisible (false);
    g.setColour (findOwnOrLookColour (*this, StyleSheet::textColourId));
    g.setFont (juce::Font (welcomeFontHeight));
    g.drawFittedText (welcomeText, 10, 45, getWidth() - 20, getHeight(), juce::Justification::centredTop, maxTextLines, 0.0f);
}

void PropertiesBox::paintBackground (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    // The hue turns further on a larger panel: 300 by 450 gives 750 / 15000 = 0.05 of the colour
    // circle from corner to corner.
    const auto k = (w + h) / 15000.0f;

    auto fillFrom = findOwnOrLookColour (*this, StyleSheet::panelColourId);
    auto outlineFrom = findOwnOrLookColour (*this, StyleSheet::foregroundColourId);
    const auto fillTo = fillFrom.withRotatedHue (k);
    const auto outlineTo = outlineFrom.withRotatedHue (k);

    // true includes the children, so the panel stays lit while the pointer is over the card. The
    // end colours are already taken, so only the top left end of each gradient brightens.
    if (isMouseOverOrDragging (true))
    {
        fillFrom = fillFrom.withMultipliedBrightness (1.3f);
        outlineFrom = outlineFrom.withMultipliedBrightness (1.3f);
    }

    g.setGradientFill ({ fillFrom, 0.0f, 0.0f, fillTo, w, h, false });
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 4.0f);

    g.setGradientFill ({ outlineFrom, 0.0f, 0.0f, outlineTo, w, h, false });
    g.drawRoundedRectangle (1.0f, 1.0f, w - 2.0f, h - 2.0f, 4.0f, 1.0f);
}

void PropertiesBox::paintPreset (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();
    const auto text = findOwnOrLookColour (*this, StyleSheet::textColourId);
    const juce::Font font (titleFontHeight);

    g.setColour (text);
    g.setFont (font);

    auto title = item["preset_name"].toString();

    if (title.isEmpty())
        title = item["name"].toString();

    g.drawText (title, 10, 8, w - 20, 20, juce::Justification::centred, true);

    // Measured in the same font the chips are drawn with; another font for either would make the
    // boxes misfit.
    const auto words = tagWordsOf (item["tags"].toString());
    juce::Array<int> widths;

    for (const auto& word : words)
        widths.add (chipWidthOf (font, word));

    auto x = chipsStartX (widths, w);
    auto y = chipsTop;

    for (int i = 0; i < words.size(); ++i)
    {
        const auto width = widths[i];

        // With w = 200 and widths 40, 50 and 80 from x = 10, the third chip would start at 110 and
        // reach 190, the limit, so it moves to x = 10, y = 50.
        if (x + width >= w - 10)
        {
            x = 10;
            y += chipRowStep;
        }

        g.setColour (text.withAlpha (chipAlpha));
        g.fillRoundedRectangle ((float) (x - 1), (float) (y - 1), (float) (width + 2), 15.0f, 2.0f);
        g.setColour (text);
        g.drawText (words[i], x, y, width, 12, juce::Justification::centred, true);
        x += width + chipGap;
    }

    // A store entry that was never given comments carries the field's placeholder.
    const auto comments = item["comments"].toString();
    g.setFont (juce::Font (commentsFontHeight));

    if (comments != "comments")
        g.drawFittedText (comments, 10, 100, w - 20, h, juce::Justification::centredTop, maxTextLines, 0.0f);
}

juce::String PropertiesBox::getPackImageLink (int packId)
{
    // toString (true) keeps the query part, without which the link would not say which pack.
    return juce::URL (API_Adaptor::getServiceBaseUrl() + "pack/get_pack_image/")
               .withParameter ("pack_id", juce::String (packId))
               .toString (true);
}

void PropertiesBox::paintPack (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto text = findOwnOrLookColour (*this, StyleSheet::textColourId);
    const auto caption = text.withAlpha (captionAlpha);
    const auto left = juce::Justification::left;

    g.setColour (text);
    g.setFont (juce::Font (titleFontHeight));
    g.drawText (item["title"].toString(), juce::Rectangle<float> (10.0f, 10.0f, w - 20.0f, 20.0f), left, true);

    // Done while painting, so after a resize the pictures get their new bounds with the next
    // repaint, not from resized.
    if (item.hasProperty ("thumb_link"))
    {
        thumbnail.setImageSource (item["thumb_link"].toString());
        thumbnail.setBounds (10, 30, (int) (w - 20.0f), 30);
        thumbnail.setVisible (true);
    }

    const juce::Font captionFont (captionFontHeight, juce::Font::italic);
    g.setFont (captionFont);
    g.setColour (caption);
    g.drawText ("pack", juce::Rectangle<float> (10.0f, (float) (int) (h / 3.0f), w - 20.0f, 20.0f), left, true);

    // At h = 300 the "pack" caption starts at 100 and the picture below it at 122.
    const auto t = h / 3.0f + 22.0f;

    if (item.hasProperty ("pack_id"))
    {
        packImage.setImageSource (getPackImageLink (item["pack_id"]));
        packImage.setBounds (10, (int) t, (int) (w - 20.0f), 80);
        packImage.setVisible (true);

        g.setFont (juce::Font (packNameFontHeight));
        g.drawText (item["pack"].toString(), 60, (int) t, (int) (w - 40.0f - 30.0f), 25, left, true);
    }

    // The pack's name was drawn in another font, so the caption font has to be set again.
    g.setFont (captionFont);
    g.setColour (caption);
    g.drawText ("artist", juce::Rectangle<float> (10.0f, (float) (int) (2.0f * h / 3.0f), w - 20.0f, 20.0f), left, true);
}
