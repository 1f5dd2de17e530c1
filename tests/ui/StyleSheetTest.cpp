/*
 * Checks the look's palette, derived from a seed colour, a saturation and a contrast, then how it
 * reaches JUCE's own widget ids, and the embedded font pair. Colour tests make a private look, set
 * a scheme, read it back with findColour and compare it with reference values or a second run.
 * Tests that measure or draw text install the process-wide default look, because that is where
 * juce::Font asks for its typeface. That look outlives the test, so the test of unloading the
 * fonts skips itself when something still holds them.
 */
#include <latch>
#include <thread>
#include <gtest/gtest.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include "support/Rendering.h"
#include "ui/StyleSheet.h"

namespace
{
    // Every palette id the scheme sets.
    const int paletteIds[] = { 10000, 10001, 10002, 10005, 10006, 10007, 10008, 10009, 10010, 10017,
                               10020, 10021, 10022, 10023, 10024, 10025, 10026, 10027, 10028, 10029,
                               10030, 10031, 10032, 10033, 10034 };

    // Returns the colours by value, so a snapshot stays as it was when the look gets another
    // scheme, and two palettes can be compared whole with ==.
    std::map<int, juce::uint32> paletteOf (const juce::LookAndFeel& look)
    {
        std::map<int, juce::uint32> palette;

        for (auto id : paletteIds)
            palette[id] = look.findColour (id).getARGB();

        return palette;
    }

    std::string hex (juce::uint32 argb)
    {
        // Widening to 64 bits keeps a colour such as 0xff14181a positive. Padding matters for low
        // alphas: 0 gives "0" and then "00000000", so both sides of a comparison have eight
        // digits.
        return juce::String::toHexString ((juce::int64) argb).paddedLeft ('0', 8).toStdString();
    }

    /** Looks made here are deleted by the test (a look is only deleted at shutdown in the product). */
    std::unique_ptr<StyleSheet> makeLook()
    {
        return std::make_unique<StyleSheet>();
    }
}

TEST (StyleSheet, InstallAsDefaultCreatesOnlyOne)
{
    // Drops a look left by an earlier test, so that the first installAsDefault below has to create
    // one; without a default JUCE hands out a plain look of its own, which the dynamic_cast turns
    // into null.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    StyleSheet::installAsDefault();
    auto* first = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (first, nullptr);

    StyleSheet::installAsDefault();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), first);
}

// The expected values were worked out by tests/ui/palette_reference.py, which re-does JUCE's 8-bit
// colour arithmetic in Python and follows the derivation step by step.
TEST (StyleSheet, PaletteOfThreeSeeds)
{
    struct Case
    {
        const char* name;
        std::optional<juce::Colour> seed;     // none: the scheme the constructor sets
        // For a case without a seed these are not passed to the look, yet they are still compared
        // with its fields at the end, so they must equal what the constructor uses: 1 and 0.
        float saturation, contrast;
        std::map<int, juce::uint32> expected;
    };

    // Two relations help when a table has to change: 10008 is 10006 with alpha 0xcc (204, or 0.8
    // of 255), and in the apricot case 10022 is the seed itself, 0xffe8a87c.
    const Case cases[] =
    {
        { "the look's own dark sky blue", std::nullopt, 1.0f, 0.0f,
          { { 10000, 0xff14181a }, { 10001, 0xff283034 }, { 10002, 0xffb6c4cc }, { 10005, 0xffbfa231 },
            { 10006, 0xffbec7cc }, { 10007, 0xffb2bbbf }, { 10008, 0xccbec7cc }, { 10009, 0xffbeb47e },
            { 10010, 0xffbeab58 }, { 10017, 0xff1c2225 }, { 10020, 0xff4f5e66 }, { 10021, 0xff14181a },
            { 10022, 0xff0f161a }, { 10023, 0xffafb2e3 }, { 10024, 0xffff0000 }, { 10025, 0xff008000 },
            { 10026, 0xff0000ff }, { 10027, 0xff808080 }, { 10028, 0xffffff00 }, { 10029, 0xffadd8e6 },
            { 10030, 0xffff4500 }, { 10031, 0xff3f3719 }, { 10032, 0xffe2d4a1 }, { 10033, 0xffffffff },
            { 10034, 0xff050606 } } },

        { "the compressor's dark steel blue", juce::Colours::steelblue.withBrightness (0.1f), 1.0f, 0.0f,
          { { 10000, 0xff14171a }, { 10001, 0xff282e34 }, { 10002, 0xffacbccc }, { 10005, 0xffbfa431 },
            { 10006, 0xffbec5cc }, { 10007, 0xffb2b9bf }, { 10008, 0xccbec5cc }, { 10009, 0xffbeb47e },
            { 10010, 0xffbeac58 }, { 10017, 0xff1c2025 }, { 10020, 0xff4f5a66 }, { 10021, 0xff14171a },
            { 10022, 0xff0a121a }, { 10023, 0xffafb2e3 }, { 10024, 0xffff0000 }, { 10025, 0xff008000 },
            { 10026, 0xff0000ff }, { 10027, 0xff808080 }, { 10028, 0xffffff00 }, { 10029, 0xffadd8e6 },
            { 10030, 0xffff4500 }, { 10031, 0xff3f3819 }, { 10032, 0xffe2d5a1 }, { 10033, 0xffffffff },
            { 10034, 0xff050606 } } },

        { "a light apricot, saturation 0.5, contrast 0.3", juce::Colour (0xffe8a87c), 0.5f, 0.3f,
          { { 10000, 0xffe8d9ce }, { 10001, 0xffccbfb6 }, { 10002, 0xff0a0a09 }, { 10005, 0xffa5a140 },
            { 10006, 0xff0a0a0a }, { 10007, 0xffbfbfbf }, { 10008, 0xcc0a0a0a }, { 10009, 0xff575525 },
            { 10010, 0xff7d7a32 }, { 10017, 0xff918882 }, { 10020, 0xffffeee3 }, { 10021, 0xffe8c6ae },
            { 10022, 0xffe8a87c }, { 10023, 0xff7a7aaa }, { 10024, 0xffff0000 }, { 10025, 0xff008000 },
            { 10026, 0xff0000ff }, { 10027, 0xff808080 }, { 10028, 0xffffff00 }, { 10029, 0xffadd8e6 },
            { 10030, 0xffff4500 }, { 10031, 0xfff8f6c6 }, { 10032, 0xff4a481d }, { 10033, 0xffffffff },
            { 10034, 0xffffefe2 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto look = makeLook();

        if (c.seed.has_value())
            look->setColourScheme (*c.seed, c.saturation, c.contrast);

        const auto palette = paletteOf (*look);

        for (const auto& [id, argb] : c.expected)
            EXPECT_EQ (hex (palette.at (id)), hex (argb)) << "colour " << id;

        EXPECT_EQ (look->schemeSaturation, c.saturation);
        EXPECT_EQ (look->schemeContrast, c.contrast);
    }
}

// Covers the second stage, where palette colours are handed on to JUCE's widget ids, some with a
// change. Alpha is the top byte, so 102 appears as 0x66 and 217 as 0xd9. Brightness x 1.3 on
// 0xff283034 multiplies the channels: 40, 48 and 52 become 52, 62 and 68, which is 0xff343e44.
TEST (StyleSheet, JuceWidgetColoursFollowThePalette)
{
    auto look = makeLook();

    // From the same reference script, for the look's own scheme.
    const std::pair<int, juce::uint32> rows[] =
    {
        { juce::ResizableWindow::backgroundColourId,              0xff4f5e66 },   // 10020
        { juce::TextEditor::highlightColourId,                    0x66bec7cc },   // 10006, alpha 102
        { juce::TreeView::oddItemsColourId,                       0xff282f34 },   // 10001, hue + 0.02
        { juce::TreeView::evenItemsColourId,                      0xff283134 },   // 10001, hue - 0.02
        { juce::PopupMenu::headerTextColourId,                    0xffd0d7da },   // 10006 brighter
        { juce::PopupMenu::highlightedBackgroundColourId,         0x80b6c4cc },   // 10002, alpha 128
        { juce::PopupMenu::backgroundColourId,                    0x00000000 },
        { juce::Slider::textBoxTextColourId,                      0xd9878e91 },   // 10006 darker, alpha 217
        { juce::Slider::rotarySliderFillColourId,                 0xff656b6e },   // 10001 brighter
        { juce::ComboBox::textColourId,                           0xffbec7cc },   // 10006 at brightness 0.8
        { juce::ComboBox::backgroundColourId,                     0xff050606 },   // 10034
        { juce::TabbedButtonBar::frontOutlineColourId,            0xff343e44 },   // 10001, brightness x 1.3
        { juce::MidiKeyboardComponent::blackNoteColourId,         0xff14171a },   // 10020 at brightness 0.1
        { juce::HyperlinkButton::textColourId,                    0xffafb2e3 },   // 10023
    };

    for (const auto& [id, argb] : rows)
        EXPECT_EQ (hex (look->findColour (id).getARGB()), hex (argb)) << "JUCE colour id 0x" << hex ((juce::uint32) id);

    // An id the scheme does not map keeps LookAndFeel_V4's dark value.
    EXPECT_EQ (look->findColour (juce::ToggleButton::tickColourId),
               juce::LookAndFeel_V4().findColour (juce::ToggleButton::tickColourId));
}

// One look goes through all the blocks, so a block has to set its own scheme before it reads a
// colour; otherwise it would see the previous block's.
TEST (StyleSheet, SchemeEdgeCases)
{
    auto look = makeLook();
    const auto steel = juce::Colours::steelblue.withBrightness (0.1f);

    // Also leaves the look on the given scheme: reads of schemeSaturation, schemeContrast or the
    // icons after a call see the latest arguments, so their place between calls matters.
    const auto paletteFor = [&] (juce::Colour seed, float saturation, float contrast)
    {
        look->setColourScheme (seed, saturation, contrast);
        return paletteOf (*look);
    };

    const auto colour = [&] (int id) { return look->findColour (id); };

    {
        SCOPED_TRACE ("a largest channel of 128 is light, 127 dark");
        // The two seeds sit on either side of half brightness: 128 / 255 is 0.502 and 127 / 255 is
        // 0.498. One step in a channel flips the text from dark to bright and the deep background
        // from lighter to darker than the background.
        look->setColourScheme (juce::Colour (0xff800000), 1.0f, 0.0f);
        EXPECT_LE (colour (StyleSheet::textColourId).getBrightness(), 0.04f) << "dark text";
        EXPECT_GT (colour (StyleSheet::deepBackgroundColourId).getBrightness(),
                   colour (StyleSheet::backgroundColourId).getBrightness());

        look->setColourScheme (juce::Colour (0xff7f0000), 1.0f, 0.0f);
        EXPECT_GE (colour (StyleSheet::textColourId).getBrightness(), 0.7f) << "bright text";
        EXPECT_LT (colour (StyleSheet::deepBackgroundColourId).getBrightness(),
                   colour (StyleSheet::backgroundColourId).getBrightness());
    }

    {
        SCOPED_TRACE ("saturation is used within 0.05..0.25 and kept as given");
        const struct { float given, usedAs; } rows[] = { { 0.0f, 0.05f }, { -3.0f, 0.05f }, { 1.0f, 0.25f }, { 7.5f, 0.25f } };

        for (const auto& row : rows)
        {
            const auto palette = paletteFor (steel, row.given, 0.0f);
            // Must come before the next line, whose paletteFor call overwrites schemeSaturation
            // with the limited value.
            EXPECT_EQ (look->schemeSaturation, row.given);
            EXPECT_EQ (palette, paletteFor (steel, row.usedAs, 0.0f)) << "saturation " << row.given;
        }
    }

    {
        SCOPED_TRACE ("the base saturation is at most 0.25 - 0.2 h");
        // With saturation 1 limited to 0.25 the h term decides: 0.25 - 0.2 x 0.7 is 0.11 for the
        // bright red, and 0.25 - 0.2 x 0.1 is 0.23 for the dark one, whose brightness is 25 / 255.
        const struct { juce::Colour seed; float base; } rows[] =
        {
            { juce::Colour (0xffff0000), 0.11f },   // brightness 1, h limited to 0.7
            { juce::Colour (0xff190000), 0.23f },   // brightness 0.098, h limited to 0.1
        };

        for (const auto& row : rows)
        {
            look->setColourScheme (row.seed, 1.0f, 0.0f);
            // 10020 is bright enough in both for 8-bit channels to show the saturation to 0.01.
            EXPECT_NEAR (colour (StyleSheet::buttonColourId).getSaturation(), row.base, 0.01f);
        }
    }

    {
        SCOPED_TRACE ("a grey seed has hue 0: what gets a saturation of its own turns red");
        look->setColourScheme (juce::Colour (0xff404040), 1.0f, 0.0f);

        for (auto id : { 10000, 10001, 10020, 10021 })
        {
            // At hue 0 red carries the brightness while green and blue both drop by the
            // saturation, so red above two equal channels proves both the hue and a saturation
            // above 0.
            const auto c = colour (id);
            EXPECT_GT (c.getRed(), c.getGreen()) << id;
            EXPECT_EQ (c.getGreen(), c.getBlue()) << id;
        }

        EXPECT_EQ (hex (colour (StyleSheet::foregroundColourId).getARGB()), hex (0xfff3f3f3)) << "only multiplied: stays grey";
        EXPECT_EQ (hex (colour (StyleSheet::textColourId).getARGB()), hex (0xfff3e2e2)) << "faintly red";
    }

    {
        SCOPED_TRACE ("a black seed");
        look->setColourScheme (juce::Colour (0xff000000), 1.0f, 0.0f);

        for (auto id : { 10000, 10021, 10034 })
            EXPECT_EQ (hex (colour (id).getARGB()), hex (0xff000000)) << id;
    }

    {
        SCOPED_TRACE ("contrast limits the accent's saturation to 0..1 before the gold mix");
        // Grey at half brightness, then half way to gold, whatever the seed.
        EXPECT_EQ (hex (paletteFor (steel, 1.0f, -0.2296f).at (10005)), hex (0xffbfab40));
        // Saturation has already reached 0 above, so a lower contrast changes nothing and the
        // seed's hue no longer counts. Averaging grey 0x808080 with gold 0xffd700 gives (128 +
        // 255) / 2 = 191, (128 + 215) / 2 = 171 and 128 / 2 = 64: 0xffbfab40.
        EXPECT_EQ (hex (paletteFor (steel, 1.0f, -1.0f).at (10005)), hex (0xffbfab40));
        EXPECT_EQ (hex (paletteFor (juce::Colour (0xffe8a87c), 1.0f, -5.0f).at (10005)), hex (0xffbfab40));
        // Fully saturated orange (opposite the steel blue) half way to gold.
        EXPECT_EQ (hex (paletteFor (steel, 1.0f, 0.8f).at (10005)), hex (0xffbf8c00));
        // The upper limit: contrast 5 gives the same accent as 0.8. Blue is 0 because neither the
        // saturated orange nor gold has any.
        EXPECT_EQ (hex (paletteFor (steel, 1.0f, 5.0f).at (10005)), hex (0xffbf8c00));
        EXPECT_EQ (look->schemeContrast, 5.0f);
    }

    {
        SCOPED_TRACE ("the fixed colours are the same for every seed");
        const std::map<int, juce::uint32> fixed { { 10024, 0xffff0000 }, { 10025, 0xff008000 }, { 10026, 0xff0000ff },
                                                  { 10027, 0xff808080 }, { 10028, 0xffffff00 }, { 10029, 0xffadd8e6 },
                                                  { 10030, 0xffff4500 }, { 10033, 0xffffffff } };

        for (auto seed : { juce::Colour (0xff000000), juce::Colour (0xffffffff), steel, juce::Colour (0xff12e456) })
        {
            const auto palette = paletteFor (seed, 0.3f, 0.7f);

            for (const auto& [id, argb] : fixed)
                EXPECT_EQ (hex (palette.at (id)), hex (argb)) << id << " for seed " << seed.toDisplayString (true);
        }
    }

    {
        SCOPED_TRACE ("the same arguments give the same palette and rebuild the icons");
        const auto first = paletteFor (juce::Colour (0xff3a7d22), 0.2f, 0.1f);
        // auto copies the path, so the rebuild caused by the next line cannot alter it. The shapes
        // must then differ: equal arguments still have to rebuild the icon instead of returning
        // early.
        const auto wave = look->randomWaveIcon.getPath();
        EXPECT_EQ (first, paletteFor (juce::Colour (0xff3a7d22), 0.2f, 0.1f));
        EXPECT_FALSE (look->randomWaveIcon.getPath() == wave);
    }

    {
        SCOPED_TRACE ("a saturation or contrast that is not a number is used as the default");
        // Every < or > comparison with NaN is false, so a limit built from them would let it
        // through unchanged. Saturation 1 and contrast 0 are the defaults expected in its place.
        const auto nan = std::numeric_limits<float>::quiet_NaN();
        EXPECT_EQ (paletteFor (steel, nan, nan), paletteFor (steel, 1.0f, 0.0f));
    }
}

// Applying the mapping once more must be harmless: a step that read back a colour it had itself
// changed, such as a brightness x 1.3, would drift further with another call.
TEST (StyleSheet, MappingOntoJuceAgainChangesNothing)
{
    auto look = makeLook();
    look->setColourScheme (juce::Colour (0xff8844cc), 0.15f, 0.2f);

    const int juceIds[] = { juce::ResizableWindow::backgroundColourId, juce::TextEditor::highlightColourId,
                            juce::TreeView::oddItemsColourId, juce::ComboBox::arrowColourId,
                            juce::Slider::textBoxOutlineColourId, juce::HyperlinkButton::textColourId };

    const auto before = paletteOf (*look);
    std::vector<juce::Colour> juceBefore;

    for (auto id : juceIds)
        juceBefore.push_back (look->findColour (id));

    look->applySchemeToJuceColours();

    EXPECT_EQ (paletteOf (*look), before);

    for (size_t i = 0; i < std::size (juceIds); ++i)
        EXPECT_EQ (look->findColour (juceIds[i]), juceBefore[i]);
}

//==============================================================================
TEST (StyleSheet, BothFacesComeFromTheEmbeddedFonts)
{
    const auto faces = StyleSheet::Typefaces::getShared();
    ASSERT_NE (faces->regular, nullptr);
    ASSERT_NE (faces->italic, nullptr);

    // FreeType reports the typographic names; the files' own records are vouched for by the
    // checksums in resources/fonts/README.md.
    EXPECT_EQ (faces->regular->getName(), "Poppins");
    EXPECT_EQ (faces->regular->getStyle(), "SemiBold");
    EXPECT_EQ (faces->italic->getName(), "Poppins");
    EXPECT_EQ (faces->italic->getStyle(), "SemiBold Italic");

    // Both have glyphs: an outline for a letter.
    juce::Path outline;
    EXPECT_TRUE (faces->regular->getOutlineForGlyph ((int) 'g', outline));
    EXPECT_FALSE (outline.isEmpty());
}

// Needs the look installed as the default, not a private one: a juce::Font made from a name has
// its typeface resolved by the default look when it is measured.
TEST (StyleSheet, EveryFontMeasuresWithTheEmbeddedFaces)
{
    StyleSheet::installAsDefault();
    auto& look = dynamic_cast<StyleSheet&> (juce::LookAndFeel::getDefaultLookAndFeel());
    const auto faces = look.typefaces;

    const juce::String text ("Hamburgefonstiv 0123");
    // Built straight on the faces, without a lookup by name, these fonts give the widths the rows
    // are judged by. Height and text must match those of the rows.
    const auto regularWidth = juce::Font (faces->regular).withHeight (20.0f).getStringWidthFloat (text);
    const auto italicWidth = juce::Font (faces->italic).withHeight (20.0f).getStringWidthFloat (text);
    ASSERT_NE (regularWidth, italicWidth) << "the two faces must be told apart by their advances";

    // Family and weight have no say; the slant alone picks the face. Bold therefore gives the
    // regular face, while "Oblique" and "Bold Italic" both give the italic one.
    const struct { juce::Font font; bool italic; } rows[] =
    {
        { juce::Font (20.0f), false },
        { juce::Font ("No Such Family", 20.0f, juce::Font::plain), false },
        { juce::Font ("DejaVu Sans", 20.0f, juce::Font::bold), false },
        { juce::Font ("DejaVu Sans", 20.0f, juce::Font::italic), true },
        { juce::Font ("Any Family", "Oblique", 20.0f), true },
        { juce::Font ("Any Family", "Bold Italic", 20.0f), true },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE ((row.font.getTypefaceName() + " " + row.font.getTypefaceStyle()).toStdString());
        EXPECT_FLOAT_EQ (row.font.getStringWidthFloat (text), row.italic ? italicWidth : regularWidth);
        EXPECT_EQ (look.getTypefaceForFont (row.font), row.italic ? faces->italic : faces->regular);
    }
}

TEST (StyleSheet, LooksShareOneFontPairLoadedAgainWhenAllAreGone)
{
    {
        // The shared_ptr from getShared dies at the end of this statement. If the weak_ptr is
        // still alive afterwards, something else owns the fonts, such as the default look from an
        // earlier test, and the count below could not reach zero.
        std::weak_ptr<StyleSheet::Typefaces> held = StyleSheet::Typefaces::getShared();

        if (! held.expired())
            GTEST_SKIP() << "a look made earlier in this process keeps the fonts: run this test on its own";
    }

    auto a = makeLook(), b = makeLook(), c = makeLook();
    EXPECT_EQ (a->typefaces, b->typefaces);
    EXPECT_EQ (b->typefaces, c->typefaces);
    EXPECT_EQ (StyleSheet::Typefaces::getShared(), a->typefaces);

    std::weak_ptr<StyleSheet::Typefaces> pair = a->typefaces;
    a.reset();
    b.reset();
    EXPECT_FALSE (pair.expired()) << "one look still holds the fonts";

    c.reset();
    EXPECT_TRUE (pair.expired()) << "the fonts go with the last look";

    const auto reloaded = StyleSheet::Typefaces::getShared();
    ASSERT_NE (reloaded->regular, nullptr);
    EXPECT_EQ (reloaded->regular->getName(), "Poppins");
}

TEST (StyleSheet, TwoThreadsAskingAtOnceGetTheSamePair)
{
    // Repetition gives a race more chances to show. first and second go at the end of a round, so
    // unless a look holds the fonts, the next round has both threads asking for a pair that must
    // be loaded anew.
    for (int round = 0; round < 20; ++round)
    {
        std::shared_ptr<StyleSheet::Typefaces> first, second;
        std::latch start (2);

        std::thread t1 ([&] { start.arrive_and_wait(); first = StyleSheet::Typefaces::getShared(); });
        std::thread t2 ([&] { start.arrive_and_wait(); second = StyleSheet::Typefaces::getShared(); });
        // After both joins the writes to first and second are visible here, so they can be read
        // without a lock.
        t1.join();
        t2.join();

        ASSERT_NE (first, nullptr);
        ASSERT_EQ (first, second) << "round " << round;
        ASSERT_NE (first->regular, nullptr);
    }
}

TEST (StyleSheet, JuceWidgetsDrawTheirTextInTheEmbeddedFace)
{
    StyleSheet::installAsDefault();
    auto& look = dynamic_cast<StyleSheet&> (juce::LookAndFeel::getDefaultLookAndFeel());

    juce::Label label ({}, "Compressor 4:1");
    label.setFont (juce::Font ("DejaVu Sans", 20.0f, juce::Font::plain));
    label.setBounds (0, 0, 220, 40);

    const auto image = tw::test::renderComponent (label);
    // The label draws its text inside its border, so the expected text has to be laid out in the
    // same smaller area.
    const auto textArea = label.getBorderSize().subtractedFrom (label.getLocalBounds());
    const auto textColour = look.findColour (juce::Label::textColourId);
    const auto background = look.findColour (juce::Label::backgroundColourId);

    EXPECT_TRUE (tw::test::showsText (image, textArea, label.getText(), juce::Font (look.typefaces->regular).withHeight (20.0f),
                                      textColour, background, label.getJustificationType()));

    // The check can tell the faces apart: the system's DejaVu Sans does not match.
    const juce::Font dejaVu (juce::Typeface::createSystemTypefaceFor (juce::Font ("DejaVu Sans", 20.0f, juce::Font::plain)));
    // Without DejaVu Sans installed JUCE would supply a substitute, and the mismatch below would
    // then prove nothing about the font asked for.
    ASSERT_EQ (dejaVu.getTypefaceName(), "DejaVu Sans");
    EXPECT_FALSE (tw::test::showsText (image, textArea, label.getText(), dejaVu.withHeight (20.0f),
                                       textColour, background, label.getJustificationType()));
}
