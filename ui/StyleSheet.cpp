/*
 * Builds one colour palette from a seed and hands it to JUCE, together with the program's two
 * typefaces and its icons. setColourScheme is the centre: it derives the colours into members,
 * publishes them under the palette's own ids, then calls createIcons and applySchemeToJuceColours,
 * which read those same members. The members must therefore be assigned before either helper runs.
 * The constructor takes its share of the typefaces first, because one icon is cut from the regular
 * face, and then applies a dark default scheme. Rendering and font lookup are redirected by two
 * small overrides.
 */
#include "StyleSheet.h"
#include "WindowRenderer.h"
#include "resources/IconOutlines.h"
#include "TwFonts.h"
#include <juce_audio_utils/juce_audio_utils.h>

namespace
{
    // Replaces outline, fill, stroke colour and stroke width of an existing drawable, so its
    // address stays the same. The path is copied, which lets createIcons go on changing its one
    // working path afterwards. The thickness is in the path's own units and so scales with the
    // icon.
    void setIcon (juce::DrawablePath& icon, const juce::Path& path,
                  const juce::FillType& fill, const juce::FillType& strokeFill, float thickness)
    {
        icon.setPath (path);
        icon.setFill (fill);
        icon.setStrokeFill (strokeFill);
        icon.setStrokeThickness (thickness);
    }

    // The embedded font sizes are ints while JUCE takes a size_t, hence the cast. The result is
    // null when JUCE can't read the data; nothing is reported here, and getTypefaceForFont deals
    // with a null face later.
    juce::Typeface::Ptr loadTypeface (const char* data, int size)
    {
        return juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    }
}

//==============================================================================
std::shared_ptr<StyleSheet::Typefaces> StyleSheet::Typefaces::getShared()
{
    // The weak pointer finds the live pair without keeping it alive: the looks hold the only
    // lasting shares, so the fonts go with the last look instead of staying until the statics are
    // destroyed.
    static juce::SpinLock lock;
    static std::weak_ptr<Typefaces> live;

    // Held through the loading as well, so two threads that both find no live pair can't load one
    // each: the second waits, then finds the first one's pair. The price is that it spins for as
    // long as the loading takes.
    const juce::SpinLock::ScopedLockType sl (lock);

    // lock() either takes a share at once or returns null, so the pair can't die between the test
    // and the return.
    if (auto pair = live.lock())
        return pair;

    auto pair = std::make_shared<Typefaces>();
    pair->regular = loadTypeface (TwFonts::Poppins_600SemiBold_ttf, TwFonts::Poppins_600SemiBold_ttfSize);
    pair->italic = loadTypeface (TwFonts::Poppins_600SemiBold_Italic_ttf, TwFonts::Poppins_600SemiBold_Italic_ttfSize);
    // Without this the next call would find nothing alive and load the fonts again. The local
    // share keeps the pair alive until the caller has its own.
    live = pair;
    return pair;
}

//==============================================================================
StyleSheet::StyleSheet()
    : typefaces (Typefaces::getShared())
{
    // A brightness of 0.1 selects the dark branch: panels come out near brightness 0.2, buttons
    // near 0.4 and text near 0.8. The call also builds the dollar icon from typefaces->regular, so
    // the typefaces have to be set in the initialiser list, before this body runs.
    setColourScheme (juce::Colours::skyblue.withBrightness (0.1f), 1.0f, 0.0f);
    createIcons();
    setDefaultSansSerifTypeface (typefaces->regular);
}

StyleSheet::~StyleSheet() = default;

// The cast also succeeds for a class derived from StyleSheet, so a default that is already one
// keeps its current scheme and repeated calls create nothing more. JUCE's default look setter
// takes no ownership; the new object is left to the DeletedAtShutdown base.
void StyleSheet::installAsDefault()
{
    if (dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel()) == nullptr)
        juce::LookAndFeel::setDefaultLookAndFeel (new StyleSheet());
}

std::unique_ptr<juce::LowLevelGraphicsContext> StyleSheet::createGraphicsContext (const juce::Image& image, juce::Point<int> origin,
                                                                                const juce::RectangleList<int>& initialClip)
{
    return std::make_unique<WindowRenderer> (image, origin, initialClip);
}

juce::Typeface::Ptr StyleSheet::getTypefaceForFont (const juce::Font& font)
{
    auto face = font.isItalic() ? typefaces->italic : typefaces->regular;
    // A face that failed to load is null; the base class then picks a typeface, so text still
    // appears, in another font.
    return face != nullptr ? face : LookAndFeel_V4::getTypefaceForFont (font);
}

//==============================================================================
void StyleSheet::setColourScheme (juce::Colour newSeed, float saturation, float contrast)
{
    // Stored before the NaN replacement and the limits below, so a saturation of 1.0 reads back as
    // 1.0 although the palette is built with 0.25.
    schemeSaturation = saturation;
    schemeContrast = contrast;

    // A saturation or contrast that is not a number (a damaged settings file) would give colours
    // that depend on how the CPU compares NaN: use the defaults instead.
    if (std::isnan (saturation))  saturation = 1.0f;
    if (std::isnan (contrast))    contrast = 0.0f;

    const auto light = newSeed.getBrightness() >= 0.5f;
    // The working brightness for panels, buttons and text. The upper limit of 0.7 leaves room for
    // the steps added below: a seed at 0.9 gives h = 0.7, panels at 0.8 and buttons at exactly
    // 1.0. The lower limit keeps panels visible on a black seed, at 0.2.
    const auto h = juce::jlimit (0.1f, 0.7f, newSeed.getBrightness());

    seed = newSeed;
    setColour (seedColourId, newSeed);

    const auto limitedSaturation = juce::jlimit (0.05f, 0.25f, saturation);
    // Only the saturation changes; the brightness stays the seed's, so a reader of this id can
    // still tell a light scheme from a dark one.
    setColour (schemeColourId, newSeed.withSaturation (limitedSaturation));

    // Brighter schemes get paler surfaces: h = 0.1 allows up to 0.23, h = 0.7 only up to 0.11. The
    // requested saturation counts only when it is below that cap, so at h = 0.1 a request of 0.25
    // gives 0.23 and one of 0.1 stays 0.1.
    const auto baseSaturation = (float) juce::jmin (0.25 - 0.2 * (double) h, (double) limitedSaturation);

    // Uses the seed's own brightness, not the limited h, so a black seed gives a truly black
    // background while panel and button stay lighter.
    background = newSeed.withSaturation (baseSaturation);
    // Moves away from mid grey in both kinds of scheme: a light background at 0.8 rises to 0.88, a
    // dark one at 0.1 drops to 0.025. JUCE caps the brightness at 1.
    deepBackground = background.withMultipliedBrightness (light ? 1.1f : 0.25f);
    panel = newSeed.withBrightness (h + 0.1f).withSaturation (baseSaturation);
    button = newSeed.withBrightness (h + 0.3f).withSaturation (baseSaturation);

    // Text is almost black on a light scheme and bright on a dark one.
    const auto textBrightness = light ? juce::jlimit (0.0f, 0.5f, h - 0.66f)
                                      : juce::jlimit (0.7f, 1.0f, h + 0.7f);

    // The saturation is multiplied here, not replaced as for the surfaces: the default seed has
    // about 0.43, times 1.1 * 0.23 = 0.253 gives about 0.11. A grey seed therefore keeps a grey
    // foreground.
    foreground = newSeed.withBrightness (textBrightness)
                        .withMultipliedSaturation ((float) (1.1 * (double) baseSaturation));
    text = newSeed.withBrightness (textBrightness).withSaturation (light ? 0.05f : 0.07f);
    // 204 of 255 is 80 % opaque. The cast selects the 0..255 overload of withAlpha; a bare int
    // would be ambiguous between that one and the float overload.
    translucentText = text.withAlpha ((juce::uint8) 204);

    // The accent sits opposite the button colour on the wheel, at half brightness, pulled half
    // way to gold; the contrast only changes how saturated it is before that mix.
    accent = button.withRotatedHue (0.5f)
                   .withSaturation (juce::jlimit (0.0f, 1.0f, baseSaturation + contrast))
                   .withBrightness (0.5f)
                   .interpolatedWith (juce::Colours::gold, 0.5f);

    // The second argument is the share of the accent: this mix is half text and half accent, the
    // strong one below is three quarters accent.
    accentText = text.interpolatedWith (accent, 0.5f);
    strongAccentText = text.interpolatedWith (accent, 0.75f);

    setColour (backgroundColourId, background);
    setColour (panelColourId, panel);
    setColour (buttonColourId, button);
    setColour (foregroundColourId, foreground);
    setColour (accentColourId, accent);
    setColour (textColourId, text);
    // One fixed brightness softens the text in both directions: dark schemes have text at 0.8 or
    // more, which drops to 0.75, and light ones have it at 0.04 or less, which rises to 0.75.
    setColour (dimTextColourId, text.withBrightness (0.75f));
    setColour (translucentTextColourId, translucentText);
    setColour (accentTextColourId, accentText);
    setColour (strongAccentTextColourId, strongAccentText);
    setColour (whiteColourId, juce::Colour (0xffffffff));
    // 70 % fixed link colour and 30 % text. applySchemeToJuceColours repeats this mix for JUCE's
    // hyperlink buttons, so a change here has to be made there too.
    setColour (linkColourId, juce::Colour (0xffaaaaee).interpolatedWith (text, 0.3f));
    setColour (deepBackgroundColourId, deepBackground);

    // Fixed colours: they mean the same thing in every scheme.
    setColour (redColourId, juce::Colour (0xffff0000));
    setColour (orangeRedColourId, juce::Colour (0xffff4500));
    setColour (greenColourId, juce::Colour (0xff008000));
    setColour (blueColourId, juce::Colour (0xff0000ff));
    setColour (greyColourId, juce::Colour (0xff808080));
    setColour (yellowColourId, juce::Colour (0xffffff00));
    setColour (lightBlueColourId, juce::Colour (0xffadd8e6));

    // The soft accent moves towards the background and the bold one away from it, so the two
    // branches run in opposite directions: on a light scheme soft is brighter and bold is 55 %
    // black, on a dark one soft has a third of the brightness and bold is 55 % white.
    if (light)
    {
        setColour (softAccentColourId, accent.withMultipliedBrightness (1.5f).withSaturation (0.2f));
        setColour (boldAccentColourId, accent.interpolatedWith (juce::Colour (0xff000000), 0.55f));
    }
    else
    {
        setColour (softAccentColourId, accent.withMultipliedBrightness (0.33f).withSaturation (0.6f));
        setColour (boldAccentColourId, accent.interpolatedWith (juce::Colour (0xffffffff), 0.55f));
    }

    setColour (panelShadowColourId, panel.darker());

    // Has to stay after the derivation above: the icons read text and accent, and the JUCE mapping
    // reads most of the palette members. Called earlier, both would show the previous scheme.
    createIcons();
    applySchemeToJuceColours();
}

void StyleSheet::applySchemeToJuceColours()
{
    // Alpha 0: the widget parts given this colour are not painted, and what lies behind them shows
    // through.
    const auto transparent = juce::Colour (0x00000000);
    const auto link = juce::Colour (0xffaaaaee).interpolatedWith (text, 0.3f);

    // Built anew on each call, because the values are computed from the current members. Variants
    // stay tied to the palette: tree rows turn the panel's hue by 0.02 either way, and a text
    // button that is on has twice the opacity of one that is off, 168 against 84 of 255. A JUCE id
    // that is not listed keeps the colour it already had.
    const std::pair<int, juce::Colour> mapping[] =
    {
        { juce::ResizableWindow::backgroundColourId,                      button },
        { juce::DocumentWindow::textColourId,                             text },
        { juce::AlertWindow::backgroundColourId,                          background },
        { juce::AlertWindow::textColourId,                                text },
        { juce::AlertWindow::outlineColourId,                             button },
        { juce::ProgressBar::backgroundColourId,                          background },
        { juce::TextEditor::backgroundColourId,                           background },
        { juce::TextEditor::textColourId,                                 text },
        { juce::TextEditor::highlightColourId,                            text.withAlpha ((juce::uint8) 102) },
        { juce::TextEditor::highlightedTextColourId,                      text },
        { juce::CaretComponent::caretColourId,                            text },
        { juce::TextEditor::outlineColourId,                              button },
        { juce::TextEditor::focusedOutlineColourId,                       foreground },
        { juce::Label::backgroundColourId,                                background },
        { juce::Label::textColourId,                                      text },
        { juce::Label::outlineColourId,                                   transparent },
        { juce::ListBox::backgroundColourId,                              deepBackground },
        { juce::ListBox::outlineColourId,                                 foreground },
        { juce::ListBox::textColourId,                                    text },
        { juce::TreeView::backgroundColourId,                             panel },
        { juce::TreeView::selectedItemBackgroundColourId,                 button },
        { juce::TreeView::oddItemsColourId,                               panel.withRotatedHue (0.02f) },
        { juce::TreeView::evenItemsColourId,                              panel.withRotatedHue (-0.02f) },
        { juce::DirectoryContentsDisplayComponent::highlightColourId,     panel },
        { juce::DirectoryContentsDisplayComponent::textColourId,          text.withBrightness (0.8f) },
        { juce::FileChooserDialogBox::titleTextColourId,                  text },
        { juce::FileSearchPathListComponent::backgroundColourId,          button },
        { juce::ScrollBar::backgroundColourId,                            transparent },
        { juce::ScrollBar::thumbColourId,                                 button },
        { juce::ScrollBar::trackColourId,                                 transparent },
        { juce::ComboBox::textColourId,                                   text.withBrightness (0.8f) },
        { juce::ComboBox::backgroundColourId,                             deepBackground },
        { juce::ComboBox::outlineColourId,                                foreground },
        { juce::ComboBox::buttonColourId,                                 foreground },
        { juce::ComboBox::arrowColourId,                                  button },
        { juce::PopupMenu::backgroundColourId,                            transparent },
        { juce::PopupMenu::textColourId,                                  text },
        { juce::PopupMenu::headerTextColourId,                            text.brighter() },
        { juce::PopupMenu::highlightedTextColourId,                       text.brighter() },
        { juce::PopupMenu::highlightedBackgroundColourId,                 foreground.withAlpha ((juce::uint8) 128) },
        { juce::TabbedComponent::backgroundColourId,                      transparent },
        { juce::TabbedComponent::outlineColourId,                         transparent },
        { juce::TabbedButtonBar::tabOutlineColourId,                      panel },
        { juce::TabbedButtonBar::tabTextColourId,                         text },
        { juce::TabbedButtonBar::frontOutlineColourId,                    panel.withMultipliedBrightness (1.3f) },
        { juce::TabbedButtonBar::frontTextColourId,                       accent },
        { juce::Slider::thumbColourId,                                    background.withBrightness (0.8f) },
        { juce::Slider::trackColourId,                                    background.withBrightness (0.66f) },
        { juce::Slider::rotarySliderFillColourId,                         panel.brighter() },
        { juce::Slider::rotarySliderOutlineColourId,                      panel.brighter() },
        { juce::Slider::textBoxTextColourId,                              text.darker().withAlpha ((juce::uint8) 217) },
        { juce::Slider::textBoxBackgroundColourId,                        background.darker().withAlpha ((juce::uint8) 217) },
        { juce::Slider::textBoxHighlightColourId,                         text.darker().withAlpha ((juce::uint8) 217) },
        { juce::Slider::textBoxOutlineColourId,                           button.darker().withAlpha ((juce::uint8) 217) },
        { juce::TextButton::buttonColourId,                               button.withAlpha ((juce::uint8) 84) },
        { juce::TextButton::buttonOnColourId,                             button.withAlpha ((juce::uint8) 168) },
        { juce::TextButton::textColourOffId,                              text },
        { juce::TextButton::textColourOnId,                               text },
        { juce::MidiKeyboardComponent::whiteNoteColourId,                 button.withBrightness (0.75f) },
        { juce::MidiKeyboardComponent::blackNoteColourId,                 button.withBrightness (0.1f) },
        { juce::MidiKeyboardComponent::keySeparatorLineColourId,          deepBackground.withAlpha ((juce::uint8) 128) },
        { juce::MidiKeyboardComponent::mouseOverKeyOverlayColourId,       accent.withAlpha ((juce::uint8) 168) },
        { juce::MidiKeyboardComponent::keyDownOverlayColourId,            accent },
        { juce::MidiKeyboardComponent::shadowColourId,                    deepBackground.withAlpha ((juce::uint8) 128) },
        { juce::KeyboardComponentBase::upDownButtonBackgroundColourId,    panel },
        { juce::KeyboardComponentBase::upDownButtonArrowColourId,         text },
        { juce::TooltipWindow::backgroundColourId,                        background },
        { juce::TooltipWindow::textColourId,                              text },
        { juce::TooltipWindow::outlineColourId,                           text },
        { juce::HyperlinkButton::textColourId,                            link },
    };

    // These set the look's own colours; a component that was given its own colour for an id still
    // uses that one.
    for (const auto& [id, colour] : mapping)
        setColour (id, colour);
}

//==============================================================================
void StyleSheet::createIcons()
{
    using Outlines = IconOutlines;

    const juce::Colour white (0xffffffff), grey (0xff808080), green (0xff008000),
                       gold (0xffffd700), lightBlue (0xffadd8e6), lightGrey (0xffd3d3d3),
                       transparent (0x00000000);

    // One working path for all of them: an icon that extends the one before adds to it without
    // clearing it.
    juce::Path path;

    // The add functions append to the path, so each unrelated icon below has to start with clear()
    // or it would also contain the outline before it.
    Outlines::addPlayTriangle (path);
    setIcon (playIcon, path, green, juce::Colour (0xff006400), 3.0f);

    path.clear();
    Outlines::addPowerSymbol (path);
    setIcon (powerIcon, path, transparent, gold, 2.0f);

    path.clear();
    Outlines::addDownloadArrow (path);
    setIcon (downloadIcon, path, white, transparent, 1.0f);

    path.clear();
    Outlines::addFolder (path);
    // Appended to the folder, so both shapes form one path and share one fill and stroke.
    Outlines::addPlusSign (path, { 7.0f, 6.0f, 10.0f, 10.0f }, 2.0f);
    setIcon (savePresetIcon, path, white, transparent, 1.5f);

    path.clear();
    Outlines::addSlashedCircle (path);
    setIcon (slashedCircleIcon, path, juce::Colour (0xffff0000), transparent, 3.0f);

    path.clear();
    Outlines::addOppositeArrows (path);
    // Set by hand because no stroke colour is given: the 1 unit stroke keeps the one the drawable
    // already has. The fill runs from light grey at y = 0 to dark grey at y = 20, in the path's
    // coordinates.
    invertIcon.setPath (path);
    invertIcon.setFill (juce::ColourGradient::vertical (juce::Colours::grey.withBrightness (0.8f), 0.0f,
                                                        juce::Colours::grey.withBrightness (0.2f), 20.0f));
    invertIcon.setStrokeThickness (1.0f);

    path.clear();
    Outlines::addFramedSquare (path);
    // Takes the scheme's text colour, as plusIcon takes its accent; this is why a new scheme has
    // to rebuild the icons and not just set colour ids.
    setIcon (desktopIcon, path, text, transparent, 1.0f);

    path.clear();
    Outlines::addListRows (path);
    setIcon (listIcon, path, grey, transparent, 4.0f);
    // Same path as listIcon, not cleared in between, so the two states differ in colour only and
    // an icon can be swapped for the other without a shift.
    setIcon (listOnIcon, path, gold, transparent, 4.0f);

    path.clear();
    Outlines::addMenuBars (path);
    setIcon (menuIcon, path, lightBlue, lightBlue, 1.5f);

    path.clear();
    Outlines::addCardStack (path);
    setIcon (packIcon, path, grey, grey.withAlpha (0.33f), 2.0f);

    path.clear();
    Outlines::addHouse (path);
    setIcon (homeIcon, path, lightBlue, lightBlue.withAlpha (0.3f), 2.0f);

    path.clear();
    Outlines::addPianoKeys (path);
    setIcon (keyboardIcon, path, juce::Colour (0xff90ee90), transparent, 1.0f);

    path.clear();
    Outlines::addGrid (path);
    setIcon (gridIcon, path, lightGrey, transparent, 1.0f);

    path.clear();
    Outlines::addPlusSign (path, { 0.0f, 0.0f, 20.0f, 20.0f }, 4.0f);
    // Fill only: a thickness of 0 draws no stroke, and the stroke colour is fully transparent as
    // well.
    setIcon (plusIcon, path, accent, accent.withAlpha ((juce::uint8) 0), 0.0f);

    path.clear();
    Outlines::addPadlock (path);
    setIcon (lockIcon, path, gold, gold.withAlpha (0.5f), 2.0f);

    // The glyph comes from the regular face itself rather than through the default look, which
    // need not be this one yet while it is being built.
    path.clear();
    Outlines::addGlyph (path, juce::Font (typefaces->regular).withHeight (25.0f), "$");
    // No thickness is set for this icon or the tick, so both keep the one their drawable started
    // with.
    dollarIcon.setPath (path);
    dollarIcon.setFill (green);
    dollarIcon.setStrokeFill (green);

    path.clear();
    Outlines::addTick (path);
    tickIcon.setPath (path);
    tickIcon.setFill (green);
    tickIcon.setStrokeFill (green);

    path.clear();
    Outlines::addMagnifyingGlass (path);
    setIcon (searchIcon, path, white, transparent, 1.0f);

    // The path still holds the magnifying glass of searchIcon. An icon inserted between the two,
    // or a clear() here, would leave only the plus sign.
    Outlines::addPlusSign (path, { 2.75f, 2.75f, 4.5f, 4.5f }, 1.2f);
    setIcon (zoomIcon, path, white, transparent, 1.0f);

    path.clear();
    Outlines::addCloud (path);
    const juce::Colour beige (0xfff5f5dc);
    setIcon (cloudIcon, path, beige, beige.withAlpha (0.6f), 2.0f);

    path.clear();
    Outlines::addUser (path);
    setIcon (userIcon, path, lightGrey, grey.withAlpha (0.5f), 1.0f);

    path.clear();
    Outlines::addFaders (path);
    setIcon (fadersIcon, path, lightGrey, transparent, 2.0f);

    path.clear();
    // Each rebuild draws new numbers, so the line changes with every scheme change. JUCE's system
    // generator is shared and not thread-safe, one more reason to stay on the message thread.
    Outlines::addRandomWave (path, juce::Random::getSystemRandom());
    randomWaveIcon.setPath (path);

    path.clear();
    Outlines::addSineWave (path);
    setIcon (automationIcon, path, white, transparent, 1.0f);

    path.clear();
    Outlines::addSquare (path);
    // A linear gradient along the diagonal from (0, 0) to (10, 10), in the path's coordinates;
    // fill and stroke share it, so the edge shades with the area.
    const juce::ColourGradient redToBlue (juce::Colour (0xffff0000), 0.0f, 0.0f,
                                          juce::Colour (0xff0000ff), 10.0f, 10.0f, false);
    setIcon (coloursIcon, path, redToBlue, redToBlue, 2.0f);

    path.clear();
    Outlines::addCog (path);
    setIcon (cogIcon, path, grey, grey.withAlpha (0.6f), 1.2f);

    // The filter curves get no colours here: the icon pickers that show them colour them.
    path.clear();
    Outlines::addLowPassCurve (path);
    lowPassIcon.setPath (path);
    // The flip maps y to 20 - y, and the half turn about the origin then negates both coordinates:
    // (5, 3) becomes (5, 17), then (-5, -17). Together they mirror the curve left to right and
    // keep it upright, but it ends up at negative x, so whoever draws it has to go by the path's
    // bounds and not assume an origin at 0.
    path.applyTransform (juce::AffineTransform::verticalFlip (20.0f).rotated (juce::MathConstants<float>::pi));
    highPassIcon.setPath (path);

    path.clear();
    Outlines::addBandPassCurve (path);
    bandPassIcon.setPath (path);
    // Upside down only: y becomes 30 - y, so 10 turns into 20 while x stays, and the pass band's
    // hump becomes the stop band's dip.
    path.applyTransform (juce::AffineTransform::verticalFlip (30.0f));
    bandStopIcon.setPath (path);

    path.clear();
    Outlines::addLowShelfCurve (path);
    lowShelfIcon.setPath (path);
    // Here a flip without the half turn is used: y becomes 20 - y, so 4 turns into 16, and each
    // point keeps its x. lowShelfIcon holds its own copy of the path and is not affected.
    path.applyTransform (juce::AffineTransform::verticalFlip (20.0f));
    highShelfIcon.setPath (path);

    path.clear();
    Outlines::addBandShelfCurve (path);
    bandShelfIcon.setPath (path);
}
