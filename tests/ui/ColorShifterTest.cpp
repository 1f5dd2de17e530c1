#include <gtest/gtest.h>
#include "support/DefaultLook.h"
#include "support/MessagePump.h"
#include "support/Rendering.h"
#include "support/XErrors.h"
#include "ui/ColorShifter.h"
#include "ui/StyleSheet.h"

using tw::test::pumpFor;
using tw::test::pumpUntil;
using tw::test::renderComponent;

namespace
{
    // Every id of the palette that a scheme sets.
    const int paletteIds[] = { 10000, 10001, 10002, 10005, 10006, 10007, 10008, 10009, 10010, 10017,
                               10020, 10021, 10022, 10023, 10024, 10025, 10026, 10027, 10028, 10029,
                               10030, 10031, 10032, 10033, 10034 };

    juce::Array<juce::Colour> paletteOf (const juce::LookAndFeel& look)
    {
        juce::Array<juce::Colour> colours;

        for (auto id : paletteIds)
            colours.add (look.findColour (id));

        return colours;
    }

    /** A view elsewhere in the layout that takes its colours from the scheme when it paints. */
    struct ShiftingView : public ColorShiftingComponent
    {
        void paint (juce::Graphics& g) override
        {
            shiftColours();
            g.fillAll (findColour (StyleSheet::panelColourId));
        }
    };

    bool isRainbow (juce::Colour c)     { return c.getSaturation() > 0.9f && c.getBrightness() > 0.75f; }
}

class ColorShifterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        look = &tw::test::installDefaultLook();
        xErrorsBefore = tw::test::XErrors::count();

        // The editor's layout, as big as an editor's, on the desktop so that focus and mouse
        // events are real.
        layout.setBounds (100, 100, 800, 500);
        elsewhere.setWantsKeyboardFocus (true);
        elsewhere.setBounds (20, 300, 50, 50);
        layout.addAndMakeVisible (elsewhere);
        layout.addToDesktop (0);
        layout.setVisible (true);
    }

    void TearDown() override
    {
        for (auto& editor : opened)
            delete editor.getComponent();

        layout.removeFromDesktop();
        EXPECT_EQ (tw::test::XErrors::count(), xErrorsBefore) << tw::test::XErrors::describeLast();
    }

    /** What the main menu's "Change Colors" does: a new editor from the look's scheme colour, at
        the top centre of the layout, asking for the keyboard focus (which a window that has
        none does not get). */
    ColorShifter* open (bool expectFocus = true)
    {
        auto* editor = new ColorShifter (look->findColour (StyleSheet::schemeColourId));
        opened.add (editor);
        editor->setVisible (true);
        layout.addAndMakeVisible (editor);
        editor->setBounds (layout.getWidth() / 2 - 75, 0, 150, 150);
        editor->grabKeyboardFocus();

        if (expectFocus)
        {
            EXPECT_TRUE (pumpUntil ([editor] { return editor->hasKeyboardFocus (true); }));
        }

        return editor;
    }

    /** A press and release at a point of c. */
    void click (juce::Component& c, juce::Point<int> local)
    {
        mouse (c, local, true);
        mouse (c, local, false);
    }

    /** A mouse event at a point of c, through the peer of c's window. */
    void mouse (juce::Component& c, juce::Point<int> local, bool buttonDown)
    {
        auto* peer = c.getPeer();
        ASSERT_NE (peer, nullptr);

        // JUCE reads a mouse source's screen position from the real pointer.
        juce::Desktop::setMousePosition (c.localPointToGlobal (local));
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, peer->getComponent().getLocalPoint (&c, local).toFloat(),
                                buttonDown ? juce::ModifierKeys::leftButtonModifier : juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    }

    /** The seed that the last scheme was derived from. */
    juce::Colour seed() const       { return look->findColour (StyleSheet::seedColourId); }

    StyleSheet* look = nullptr;
    juce::Component layout, elsewhere;
    juce::Array<juce::Component::SafePointer<ColorShifter>> opened;
    int xErrorsBefore = 0;
};

//==============================================================================
TEST_F (ColorShifterTest, OpeningAndClosingWithoutAMoveLeavesTheSchemeAsItWas)
{
    const auto before = paletteOf (*look);
    const auto contrast = look->schemeContrast, saturation = look->schemeSaturation;

    juce::Component::SafePointer<ColorShifter> editor (open());
    pumpFor (350);
    ASSERT_NE (editor, nullptr);

    // A press outside it: the editor is gone.
    click (elsewhere, { 10, 10 });
    EXPECT_TRUE (pumpUntil ([&] { return editor == nullptr; }));
    EXPECT_FALSE (layout.getChildren().contains (editor.getComponent()));

    EXPECT_EQ (paletteOf (*look), before);
    EXPECT_EQ (look->schemeContrast, contrast);
    EXPECT_EQ (look->schemeSaturation, saturation);
}

// Where the keyboard focus is plays no part: a host may never give the plug-in's window the
// focus, or take it away while a slider is held.
TEST_F (ColorShifterTest, ItStaysOpenUntilAPressOutsideItWhereverTheFocusIs)
{
    enum class Focus { onTheEditor, elsewhereInTheWindow, notInTheWindow };

    for (const auto focus : { Focus::onTheEditor, Focus::elsewhereInTheWindow, Focus::notInTheWindow })
    {
        SCOPED_TRACE ((int) focus);
        juce::Component::SafePointer<ColorShifter> editor (open());

        if (focus == Focus::elsewhereInTheWindow)
            elsewhere.grabKeyboardFocus();
        else if (focus == Focus::notInTheWindow)
            layout.getPeer()->handleFocusLoss();

        pumpFor (350);
        ASSERT_NE (editor, nullptr) << "open";

        // A press and a drag on a slider, with the focus lost in between.
        auto& slider = editor->saturationSlider;
        const auto target = juce::Point<int> (slider.getWidth() / 4, slider.getHeight() / 2);
        mouse (slider, target, true);

        if (focus != Focus::onTheEditor)
            layout.getPeer()->handleFocusLoss();

        mouse (slider, target.translated (5, 0), true);
        mouse (slider, target.translated (5, 0), false);
        pumpFor (350);

        ASSERT_NE (editor, nullptr) << "still open after using a slider";
        EXPECT_NEAR (look->schemeSaturation, (float) slider.getValue(), 1.0e-6f) << "the slider moved the scheme";

        click (elsewhere, { 10, 10 });
        EXPECT_TRUE (pumpUntil ([&] { return editor == nullptr; }));
        layout.getPeer()->handleFocusGain();
    }
}

TEST_F (ColorShifterTest, ItOpensEveryTime)
{
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (i);

        // Opened from the menu while the window has not got the focus back from it.
        layout.getPeer()->handleFocusLoss();
        juce::Component::SafePointer<ColorShifter> editor (open (false));
        pumpFor (250);
        ASSERT_NE (editor, nullptr);
        EXPECT_TRUE (editor->isShowing());

        click (elsewhere, { 10, 10 });
        EXPECT_TRUE (pumpUntil ([&] { return editor == nullptr; }));
        layout.getPeer()->handleFocusGain();
    }
}

TEST_F (ColorShifterTest, ItGoesWithTheEditor)
{
    juce::Component::SafePointer<ColorShifter> editor (open());
    layout.removeChildComponent (editor.getComponent());   // what the editor's layout does as it is deleted
    EXPECT_TRUE (pumpUntil ([&] { return editor == nullptr; }));
}

TEST_F (ColorShifterTest, TheSlidersStartFromTheSeedWithinTheirRanges)
{
    const struct { const char* name; juce::Colour seed; float hue, saturation, brightness; } rows[] =
    {
        { "within the ranges", juce::Colour::fromHSV (0.6f, 0.2f, 0.3f, 1.0f), 0.6f, 0.2f, 0.3f },
        { "bright and saturated", juce::Colour::fromHSV (0.1f, 0.8f, 0.9f, 1.0f), 0.1f, 0.33f, 0.65f },
        { "nearly black", juce::Colour::fromHSV (0.3f, 0.0f, 0.02f, 1.0f), 0.0f, 0.0f, 0.05f },
    };

    const auto expectedContrast = juce::jlimit (0.0f, 0.25f, look->findColour (StyleSheet::panelColourId).getSaturation()
                                                             - look->findColour (StyleSheet::backgroundColourId).getSaturation());

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ColorShifter editor (row.seed);

        EXPECT_NEAR (editor.hueSlider.getValue(), row.hue, 0.01);
        EXPECT_NEAR (editor.saturationSlider.getValue(), row.saturation, 0.01);
        EXPECT_NEAR (editor.brightnessSlider.getValue(), row.brightness, 0.01);
        EXPECT_NEAR (editor.contrastSlider.getValue(), expectedContrast, 1.0e-6);
    }

    // 0.25 sits in the middle of the brightness track.
    ColorShifter editor (rows[0].seed);
    EXPECT_NEAR (editor.brightnessSlider.valueToProportionOfLength (0.25), 0.5, 1.0e-6);
    EXPECT_NEAR (editor.brightnessSlider.proportionOfLengthToValue (0.0), 0.05, 1.0e-6);
    EXPECT_NEAR (editor.brightnessSlider.proportionOfLengthToValue (1.0), 0.65, 1.0e-6);
}

TEST_F (ColorShifterTest, TheSchemeButtonSaysWhatTheLookIs)
{
    const struct { const char* name; juce::Colour seed; const char* text; bool on; } rows[] =
    {
        { "dark", juce::Colours::steelblue.withBrightness (0.1f), "Dark", false },
        { "light", juce::Colours::steelblue.withBrightness (0.95f), "Light", true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        look->setColourScheme (row.seed, 0.1f, 0.0f);
        ColorShifter editor (row.seed);

        EXPECT_EQ (editor.schemeButton.getButtonText(), row.text);
        EXPECT_EQ (editor.schemeButton.getToggleState(), row.on);
        EXPECT_TRUE (editor.schemeButton.getBounds().isEmpty()) << "built but not placed";
    }
}

// However the scheme is applied, its seed has the sliders' hue and brightness and is fully
// saturated: the saturation slider acts through the scheme instead.
TEST_F (ColorShifterTest, EveryWayOfApplyingBuildsAFullySaturatedSeed)
{
    const auto brightSeed = juce::Colour::fromHSV (0.6f, 0.2f, 0.9f, 1.0f);

    const struct { const char* name; std::function<void (ColorShifter&)> act; } rows[] =
    {
        { "saturation to 0", [] (ColorShifter& e) { e.saturationSlider.setValue (0.0, juce::sendNotificationSync); } },
        { "saturation to 0.33", [] (ColorShifter& e) { e.saturationSlider.setValue (0.33, juce::sendNotificationSync); } },
        { "a drag on the editor's margin", [this] (ColorShifter& e)
            {
                mouse (e, { 2, 75 }, true);
                mouse (e, { 2, 80 }, true);
                mouse (e, { 2, 80 }, false);
            } },
        { "a drag across a slider, which leaves its value", [this] (ColorShifter& e)
            {
                auto& slider = e.saturationSlider;
                const juce::Point<int> where (slider.getWidth() / 3, slider.getHeight() / 2);
                mouse (slider, where, true);

                // The press moved the slider and applied the scheme: start again from the old one.
                tw::test::installDefaultLook();
                mouse (slider, where.translated (0, 3), true);
                mouse (slider, where.translated (0, 3), false);
            } },
        { "the scheme button", [] (ColorShifter& e)
            {
                e.schemeButton.triggerClick();   // delivered as a message
            } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        tw::test::installDefaultLook();
        ASSERT_LT (seed().getSaturation(), 0.99f);

        auto* editor = open();
        editor->brightnessSlider.setValue (brightSeed.getBrightness(), juce::dontSendNotification);
        editor->hueSlider.setValue (brightSeed.getHue(), juce::dontSendNotification);
        row.act (*editor);

        EXPECT_TRUE (pumpUntil ([this] { return seed().getSaturation() > 0.999f; }));
        EXPECT_NEAR (seed().getHue(), 0.6f, 0.01f);
        EXPECT_NEAR (seed().getBrightness(), 0.65f, 0.01f) << "the clamped brightness";
        EXPECT_NEAR (look->schemeSaturation, (float) editor->saturationSlider.getValue(), 1.0e-6f);
        EXPECT_NEAR (look->schemeContrast, (float) editor->contrastSlider.getValue(), 1.0e-6f);
    }
}

TEST_F (ColorShifterTest, TheEditorsLayoutAndPicture)
{
    auto* editor = open();
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (325, 0, 150, 150));
    EXPECT_EQ (editor->hueSlider.getBounds(), juce::Rectangle<int> (4, 4, 142, 47));
    EXPECT_EQ (editor->saturationSlider.getBounds(), juce::Rectangle<int> (4, 51, 142, 47));
    EXPECT_EQ (editor->brightnessSlider.getBounds(), juce::Rectangle<int> (4, 98, 142, 47));
    EXPECT_FALSE (editor->contrastSlider.isVisible());

    const auto image = renderComponent (*editor);

    // The rainbow: (14, 37, 122, 4), running once around the colour wheel from the left.
    for (int x = 14; x < 136; x += 11)
        for (int y = 37; y < 41; ++y)
            EXPECT_TRUE (isRainbow (image.getPixelAt (x, y))) << x << ", " << y;

    for (const auto& outside : { juce::Point<int> (13, 38), juce::Point<int> (136, 38), juce::Point<int> (75, 36), juce::Point<int> (75, 41) })
        EXPECT_FALSE (isRainbow (image.getPixelAt (outside.x, outside.y))) << outside.toString();

    EXPECT_LT (image.getPixelAt (30, 38).getHue(), image.getPixelAt (75, 38).getHue());
    EXPECT_LT (image.getPixelAt (75, 38).getHue(), image.getPixelAt (120, 38).getHue());

    const struct { const char* caption; int y; } captions[] = { { "Color", 6 }, { "Saturation", 53 }, { "Brightness", 100 } };

    for (const auto& caption : captions)
        EXPECT_TRUE (tw::test::showsText (image, { 4, caption.y, 142, 12 }, caption.caption,
                                          juce::Font (12.0f, juce::Font::italic), look->findColour (StyleSheet::textColourId),
                                          look->findColour (StyleSheet::panelColourId), juce::Justification::centred));
}

TEST_F (ColorShifterTest, AMoveReachesEveryViewOfTheLayout)
{
    ShiftingView view;
    view.setBounds (100, 300, 50, 50);
    layout.addAndMakeVisible (view);

    const auto shownPanel = [&]
    {
        const auto colour = renderComponent (view).getPixelAt (25, 25);
        EXPECT_TRUE (tw::test::isNear (colour, view.shiftColour (look->findColour (StyleSheet::panelColourId), 0.0f, 1.0f), 1));
        return colour;
    };

    const auto before = shownPanel();

    auto* editor = open();
    editor->hueSlider.setValue (std::fmod (editor->hueSlider.getValue() + 0.4, 1.0), juce::sendNotificationSync);

    EXPECT_NE (shownPanel(), before);
}
