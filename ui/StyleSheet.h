#pragma once

#include <memory>
#include <juce_gui_basics/juce_gui_basics.h>

/**
    The product's look and feel, installed as JUCE's default so every widget and every own view
    draws through it and reads its palette from it.

    The palette is a set of own colour ids (ColourIds), all derived from one seed colour, a
    saturation and a contrast by setColourScheme; views read them with findColour, so a new
    scheme reaches them on their next repaint. The look also maps the palette onto JUCE's own
    widget colours, resolves every font to the two embedded faces, and owns the icons.

    Instances are made with new and never deleted by whoever made them: JUCE deletes them at
    shutdown, so a look that some window still uses never disappears under it.

    Message thread only, except Typefaces::getShared.
*/
class StyleSheet : public juce::LookAndFeel_V4,
                   public juce::DeletedAtShutdown
{
public:
    /** The palette. Numbers that are not listed are never set. */
    enum ColourIds
    {
        backgroundColourId          = 10000,    ///< window and page backgrounds
        panelColourId               = 10001,    ///< panels, cards, list rows, popup menus
        foregroundColourId          = 10002,    ///< outlines, highlighted menu items
        accentColourId              = 10005,    ///< markers, selections, LEDs
        textColourId                = 10006,    ///< all text and most thin lines
        dimTextColourId             = 10007,
        translucentTextColourId     = 10008,    ///< section titles
        accentTextColourId          = 10009,
        strongAccentTextColourId    = 10010,
        panelShadowColourId         = 10017,
        buttonColourId              = 10020,    ///< buttons, hover and focus outlines, chart frames
        schemeColourId              = 10021,    ///< decides whether the scheme is light or dark
        seedColourId                = 10022,    ///< the seed, unchanged (saved with the settings)
        linkColourId                = 10023,    ///< hyperlinks
        redColourId                 = 10024,
        greenColourId               = 10025,
        blueColourId                = 10026,
        greyColourId                = 10027,
        yellowColourId              = 10028,    ///< the channel strip's mute
        lightBlueColourId           = 10029,    ///< the channel strip's solo
        orangeRedColourId           = 10030,
        softAccentColourId          = 10031,
        boldAccentColourId          = 10032,
        whiteColourId               = 10033,
        deepBackgroundColourId      = 10034     ///< chart backgrounds, knobs, combo boxes, lists
    };

    //==============================================================================
    /**
        The two faces that every text is drawn with, loaded from the program's own data.

        At most one pair is alive in the process: every look keeps a share of it, so the fonts are
        loaded once and again only after every look is gone.
    */
    struct Typefaces
    {
        juce::Typeface::Ptr regular, italic;

        /** The live pair, or a newly loaded one when none is alive. Any thread. */
        static std::shared_ptr<Typefaces> getShared();
    };

    //==============================================================================
    /** Builds the look in its default dark sky-blue scheme. */
    StyleSheet();
    ~StyleSheet() override;

    /** Makes sure the default look and feel is a StyleSheet: creates one and installs it when the
        current default is anything else, otherwise does nothing. */
    static void installAsDefault();

    /** Derives the palette from a seed colour, a saturation (limited to 0.05..0.25 in the
        derivation) and a contrast (added to the accent's saturation), sets every palette id,
        rebuilds the icons and maps the palette onto JUCE's colour ids. Any float is accepted.
        Repaints nothing: the caller repaints what must show the new scheme. */
    void setColourScheme (juce::Colour seed, float saturation, float contrast);

    /** Sets JUCE's widget colour ids from the palette that setColourScheme last derived. */
    void applySchemeToJuceColours();

    /** Builds the icons in place, so views that point to one see the new outline and colours;
        copies keep the old. */
    void createIcons();

    //==============================================================================
    /** The italic face for a font whose style says "Italic" or "Oblique", the regular one for any
        other, whatever family the font names. */
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font&) override;

    /** A window's frames render through a WindowRenderer. */
    std::unique_ptr<juce::LowLevelGraphicsContext> createGraphicsContext (const juce::Image&, juce::Point<int> origin,
                                                                          const juce::RectangleList<int>& initialClip) override;

    /** Alert windows open silently. */
    void playAlertSound() override {}

    //==============================================================================
    // The stock JUCE widgets drawn in the look of the own views: gradient shapes in the palette,
    // a slight hue drift with the widget's place in its parent, thin outlines.

    void drawScrollbar (juce::Graphics&, juce::ScrollBar&, int x, int y, int width, int height,
                        bool isScrollbarVertical, int thumbStartPosition, int thumbSize,
                        bool isMouseOver, bool isMouseDown) override;
    int getDefaultScrollbarWidth() override;

    /** drawButtonShape with JUCE's flags and the button's toggle state; the colour JUCE passes is
        not used, the shape reads the button's own colours. */
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** A frame and text, gold while on; no tick box. */
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** The button shape, then the icon recoloured so that it stands out against the scheme's
        background, brighter while the button is on. The flags JUCE passes are replaced by the
        mouse state of the button itself. */
    void drawDrawableButton (juce::Graphics&, juce::DrawableButton&,
                             bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void fillTextEditorBackground (juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    /** A label's editor opens with a password character when the label's name says it holds a
        password (see drawLabel). */
    juce::CaretComponent* createCaretComponent (juce::Component* keyFocusOwner) override;

    void drawTreeviewPlusMinusBox (juce::Graphics&, const juce::Rectangle<float>& area,
                                   juce::Colour backgroundColour, bool isOpen, bool isMouseOver) override;

    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;

    void drawPopupMenuBackground (juce::Graphics&, int width, int height) override;
    void drawPopupMenuSectionHeader (juce::Graphics&, const juce::Rectangle<int>& area,
                                     const juce::String& sectionName) override;

    void drawComboBox (juce::Graphics&, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox&) override;

    /** The text in the label's outline, without a background. A label whose name contains
        "password" (any case) shows one "*" per character, unless the label marks its text as a
        placeholder (labelTextAsShown). */
    void drawLabel (juce::Graphics&, juce::Label&) override;

    /** The two-value styles as a track with the chosen range and two thin thumbs (a vertical one
        is laid out like a horizontal one); every other style is JUCE's. */
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPos, float minSliderPos, float maxSliderPos,
                           juce::Slider::SliderStyle, juce::Slider&) override;

    /** Nothing: the rotary controls are the own knobs, which paint themselves. */
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;

    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;
    void drawResizableFrame (juce::Graphics&, int w, int h, const juce::BorderSize<int>&) override;

    int getTabButtonBestWidth (juce::TabBarButton&, int tabDepth) override;

    void drawTableHeaderBackground (juce::Graphics&, juce::TableHeaderComponent&) override;

    /** The column's name with its first letter in upper case ("user_name" in any case reads
        "User"), and a triangle pointing up or down on the sorted column. */
    void drawTableHeaderColumn (juce::Graphics&, juce::TableHeaderComponent&, const juce::String& columnName,
                                int columnId, int width, int height, bool isMouseOver, bool isMouseDown,
                                int columnFlags) override;

    //==============================================================================
    /** The background of text and drawable buttons and of the parameter button: a rounded (or,
        with the component property "square", square) gradient shape in the component's button
        colours, lit while toggled or when the component has the property "alwaysOn" (whatever
        its value). Nothing on a component narrower or lower than 10 pixels. */
    static void drawButtonShape (juce::Graphics&, juce::Component& button,
                                 bool highlighted, bool down, bool toggled);

    //==============================================================================
    /** The arguments of the last setColourScheme, as given (saved with the user's settings). */
    float schemeContrast = 0.0f, schemeSaturation = 0.0f;

    std::shared_ptr<Typefaces> typefaces;

    /** Icons, drawn in small design units and scaled by whoever draws them. */
    juce::DrawablePath playIcon,            ///< a triangle pointing right
                       powerIcon,           ///< an open ring with a bar through its gap
                       downloadIcon,        ///< an arrow down into an open tray
                       savePresetIcon,      ///< a folder with a plus sign
                       slashedCircleIcon,   ///< a ring crossed by a diagonal
                       invertIcon,          ///< two arrows pointing opposite ways
                       desktopIcon,         ///< a square in a square frame
                       listIcon,            ///< three rows of a dash and a line
                       listOnIcon,          ///< listIcon in gold
                       menuIcon,            ///< three bars
                       packIcon,            ///< a card with two cards behind it
                       homeIcon,            ///< a house
                       keyboardIcon,        ///< three piano keys and two black keys
                       gridIcon,            ///< a rounded square cut into 3 x 3
                       plusIcon,            ///< a plus sign
                       lockIcon,            ///< a padlock
                       dollarIcon,          ///< the dollar glyph of the regular face
                       tickIcon,            ///< a tick mark
                       searchIcon,          ///< a magnifying glass
                       zoomIcon,            ///< the magnifying glass with a plus sign
                       cloudIcon,           ///< a cloud
                       userIcon,            ///< a head over shoulders
                       fadersIcon,          ///< four faders
                       randomWaveIcon,      ///< a jagged random line, new at every rebuild
                       automationIcon,      ///< a sine wave
                       coloursIcon,         ///< a square shaded red to blue
                       cogIcon,             ///< a cog wheel
                       lowPassIcon,         ///< filter curves: coloured by whoever shows them
                       highPassIcon,
                       bandPassIcon,
                       bandStopIcon,
                       lowShelfIcon,
                       highShelfIcon,
                       bandShelfIcon;

private:
    /** The palette as setColourScheme last derived it, for the JUCE ids and the icons. */
    juce::Colour seed, background, deepBackground, panel, button, foreground, accent, text,
                 translucentText, accentText, strongAccentText;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StyleSheet)
};

/** The up and down arrows of a combo box, in the square at its right end, in the box's text
    colour (faint while the box is disabled). */
void drawComboBoxArrows (juce::Graphics&, juce::Component& box);

/** s with its first character in upper case; a one-character string entirely upper case, an
    empty one unchanged. */
juce::String capitaliseFirst (juce::String s);
