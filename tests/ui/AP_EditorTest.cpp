#include "support/EditorFixture.h"
#include "compressor_ui/CompressorUI.h"
#include "support/Rendering.h"
#include "engine/CompressorProcessor.h"
#include "ui/MonitorAreas.h"

namespace
{
    using tw::test::OpenEditor;
    using tw::test::PanelProcessor;
    using Display = MonitorAreas::Display;

    class AP_EditorTest : public tw::test::EditorTest
    {
    protected:
        // A ValueTree is a handle to shared, reference-counted data, so a property set on the
        // returned copy lands in the shared product settings.
        juce::ValueTree settings()      { return shared->getProductSettings(); }

        // The top edge is at 0; x places a display beside another, as in display (1920, 1000,
        // 1280), which starts where a display 1280 wide ends.
        static Display display (int width, int height, int x = 0)
        {
            return MonitorAreas::ScopedDisplays::single ({ x, 0, width, height });
        }
    };

}

//==============================================================================
TEST_F (AP_EditorTest, TheShellScalesTheLayoutAndKeepsItsProportion)
{
    PanelProcessor p;
    OpenEditor editor (p);

    EXPECT_EQ (p.getActiveEditor(), editor.editor);
    ASSERT_NE (editor->getContent(), nullptr);
    EXPECT_EQ (editor->getContent()->getName(), "Panel");
    EXPECT_EQ (editor->getContent()->getParentComponent(), &editor->layout);
    // This is the layout's own size at scale 1, for a panel of 600 by 500; the limits and scales
    // below are measured against it.
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 608, 534));

    auto* constrainer = editor->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    // The limits are two thirds and twice the natural size: 608 * 2 / 3 gives 405 and 534 * 2 / 3
    // gives 356, while doubling gives 1216 by 1068. The ratio is 608 / 534.
    EXPECT_EQ (constrainer->getMinimumWidth(), 405);
    EXPECT_EQ (constrainer->getMinimumHeight(), 356);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1216);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1068);
    EXPECT_NEAR (constrainer->getFixedAspectRatio(), 1.1386, 0.0001);
    EXPECT_TRUE (editor->isResizable());

    // The host sets a height that does not fit: the editor takes the layout's proportion.
    editor->setSize (912, 500);
    // The width wins over the height: 912 / 608 is 1.5, and 534 * 1.5 is 801, so the 500 that was
    // asked for is dropped. The layout keeps its own coordinates and only its transform changes.
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 912, 801));
    EXPECT_EQ (editor->layout.getBounds(), juce::Rectangle<int> (0, 0, 608, 534));
    EXPECT_EQ (editor->layout.getTransform(), juce::AffineTransform::scale (1.5f));

    // The star grows the layout; the editor follows at the same scale.
    editor->layout.favouritesButton.triggerClick();
    // The click is delivered through the message loop, so the new height has to be waited for. The
    // layout grows by 38 to 572, and 572 * 1.5 gives the editor's 858.
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return editor->layout.getHeight() == 572; }));
    EXPECT_EQ (editor->getHeight(), 858);
    // The constrainer has to take the new proportion as well, or the next resize would force the
    // editor back to the old one.
    EXPECT_NEAR (constrainer->getFixedAspectRatio(), 608.0 / 572.0, 0.0001);
}

// The expected sizes show a cap at 95% of the tallest display's height. On a height of 1000 that
// is 950, and 950 * 608 / 534 gives a width of 1081; on 1400 the cap is 1330, above the 1068 the
// stored width needs. With displays 800 and 1000 high, the taller one decides. A stored width of 0
// gives the natural size.
TEST_F (AP_EditorTest, TheStoredWidthComesBackWithinTheTallestDisplay)
{
    const struct { std::initializer_list<Display> displays; int storedWidth; juce::Rectangle<int> expected; } rows[] =
    {
        { { display (1920, 1400) },                        1216,  { 1216, 1068 } },
        { { display (1920, 1000) },                        1216,  { 1081, 950 } },
        { { display (1280, 800), display (1920, 1000, 1280) }, 1216, { 1081, 950 } },
        { { display (1920, 1400) },                        912,   { 912, 801 } },
        { { display (1920, 1400) },                        0,     { 608, 534 } },
        // No display at all: only the stand-in is known, so nothing is capped.
        { {},                                              1216,  { 1216, 1068 } },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.storedWidth);
        MonitorAreas::ScopedDisplays displays (row.displays);
        PanelProcessor p;
        // The size is filed under the processor's name. The height of 17 fits no row's result,
        // which shows that only the width is used and the height follows from the proportion.
        shared->setEditorSize (p.getName(), { 0, 0, row.storedWidth, 17 });

        OpenEditor editor (p);
        EXPECT_EQ (editor->getLocalBounds(), row.expected);
    }
}

namespace
{
    using Palette = std::vector<juce::Colour>;

    // Collects the scheme's colours in id order, so two palettes compare equal only if the same
    // number of colours is set and each matches in turn. It relies on the ids from the background
    // to the deep background being consecutive; ids the look doesn't specify are passed over.
    Palette paletteOf (StyleSheet& look)
    {
        Palette palette;

        for (int id = StyleSheet::backgroundColourId; id <= StyleSheet::deepBackgroundColourId; ++id)
            if (look.isColourSpecified (id))
                palette.push_back (look.findColour (id));

        return palette;
    }

    const juce::Identifier seedKey ("UISeedColor"), contrastKey ("contrast"), satKey ("sat"), useGLKey ("useGL");
}

TEST_F (AP_EditorTest, DamagedSettingsAreReadAsIfAbsent)
{
    const auto sky = juce::Colour (0xff87ceeb);

    // What the settings hold (void: absent), and what the editor opens with: the seed applied
    // (none: the scheme stays as it was), its saturation and contrast, and the editor's width.
    const struct
    {
        // The stored values run seed, contrast, saturation, while the expected ones run seed,
        // saturation, contrast, the order setColourScheme takes them in. A new row has to keep the
        // two apart: 0.1 and 0.2 on the left become 0.2f and 0.1f on the right.
        juce::var seed, contrast, saturation, width;
        std::optional<juce::Colour> expectedSeed;
        float expectedSaturation, expectedContrast;
        int expectedWidth;
    }
    // A seed is one to eight hex digits and always ends up opaque, so "0087ceeb" gives the same
    // colour as "ff87ceeb" and "7" gives 0xff000007; nine digits or a space inside void it.
    // Numbers may be stored as text. Contrast or saturation that is no finite float, such as
    // 1.0e300, counts as 0. Widths are held to the limits, 99999 to 1216 and 1 to 405, but -40 and
    // "wide" give the natural 608.
    rows[] =
    {
        { "ff87ceeb",  0.1,    0.2,          1216,   sky,                        0.2f, 0.1f, 1216 },
        { "87ceeb",    "0.1",  "0.2",        "912",  sky,                        0.2f, 0.1f, 912 },
        { "0087ceeb",  {},     {},           {},     sky,                        0.0f, 0.0f, 608 },
        { "7",         {},     {},           {},     juce::Colour (0xff000007),  0.0f, 0.0f, 608 },
        { "not a hex", "nan",  "inf",        "wide", std::nullopt,               0.0f, 0.0f, 608 },
        { "",          "abc",  {},           99999,  std::nullopt,               0.0f, 0.0f, 1216 },
        { "1ff87ceeb", {},     {},           -40,    std::nullopt,               0.0f, 0.0f, 608 },
        { "ff 87ceeb", {},     {},           1,      std::nullopt,               0.0f, 0.0f, 405 },
        { "ff87ceeb",  "nan",  1.0e300,      {},     sky,                        0.0f, 0.0f, 608 },
        { "ff87ceeb",  -1.0e300, juce::var (juce::Array<juce::var> { 1, 2 }), {}, sky, 0.0f, 0.0f, 608 },
    };

    // This display is high enough that the cap by height, 1368, never comes into play, so the
    // widths show the reading of the setting alone.
    MonitorAreas::ScopedDisplays displays ({ display (2560, 1440) });

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.seed.toString() + ", " + row.contrast.toString() + ", " + row.saturation.toString() + ", " + row.width.toString());

        // The palette the row should give, from the default scheme.
        tw::test::installDefaultLook();

        if (row.expectedSeed.has_value())
            look->setColourScheme (*row.expectedSeed, row.expectedSaturation, row.expectedContrast);

        const auto expectedPalette = paletteOf (*look);
        // Resets the scheme a second time. Otherwise the editor would open with the expected
        // palette already in place, and a row would pass even if the editor ignored the settings.
        tw::test::installDefaultLook();

        auto p = PanelProcessor::createTopLevel();
        auto tree = settings();
        tree.removeAllProperties (nullptr);

        // A void value is not written at all, so the editor meets a missing property rather than
        // an empty one.
        for (const auto& [key, value] : { std::pair (seedKey, row.seed), std::pair (contrastKey, row.contrast), std::pair (satKey, row.saturation) })
            if (! value.isVoid())
                tree.setProperty (key, value, nullptr);

        // Clearing the tree removed this switch too. It is set to false so that these top-level
        // editors open without OpenGL.
        tree.setProperty (useGLKey, false, nullptr);
        // The stored width as the row has it, whatever its type.
        shared->setEditorSize (p->getName(), { 0, 0, 1, 1 });

        // setEditorSize takes a rectangle of whole numbers and can't store text, so a record of 1
        // by 1 serves as a marker. The loop finds it by that size and puts the row's raw value in
        // its width.
        for (auto child : shared->userData)
            if (child.getProperty ("width") == juce::var (1) && child.getProperty ("height") == juce::var (1))
                child.setProperty ("width", row.width, nullptr);

        OpenEditor editor (*p);
        EXPECT_EQ (paletteOf (*look), expectedPalette);
        EXPECT_TRUE (look->findColour (StyleSheet::seedColourId).isOpaque());
        EXPECT_EQ (editor->getWidth(), row.expectedWidth);
    }
}

// The look starts with a saturation of 0.2 and a contrast of 0.1, so zeros afterwards prove that
// the missing settings were read as 0 and the look's earlier values were not kept.
TEST_F (AP_EditorTest, ASeedWithoutContrastAndSaturationUsesZeroForBoth)
{
    auto p = PanelProcessor::createTopLevel();
    look->setColourScheme (juce::Colours::orange, 0.2f, 0.1f);
    settings().setProperty (seedKey, "ff87ceeb", nullptr);
    settings().setProperty (useGLKey, false, nullptr);

    OpenEditor editor (*p);
    EXPECT_EQ (look->findColour (StyleSheet::seedColourId), juce::Colour (0xff87ceeb));
    EXPECT_EQ (look->schemeContrast, 0.0f);
    EXPECT_EQ (look->schemeSaturation, 0.0f);
}

TEST_F (AP_EditorTest, TheSchemeComesBackInTheNextEditorThroughTheUserFile)
{
    const auto sharedFile = MySharedData::getUserFile();
    Palette changed;

    {
        auto p = PanelProcessor::createTopLevel();
        OpenEditor editor (*p);
        look->setColourScheme (juce::Colour (0xff2e8b57), 0.15f, 0.05f);
        changed = paletteOf (*look);
        editor->setSize (912, 801);
        // The editor writes its scheme and size to the settings as it closes, so the save has to
        // come after this; saved earlier, the file would lack them.
        editor.close();
        ASSERT_TRUE (shared->saveUserData());
    }

    // A new process: the user record is read again from the file, and every editor starts from
    // the default scheme before its own is applied.
    shared.reset();
    ASSERT_TRUE (sharedFile.existsAsFile());
    shared = MySharedData::getInstance();
    look = &tw::test::installDefaultLook();
    // Guards the check below: if the default palette equalled the changed one, the test would pass
    // without anything being restored.
    ASSERT_NE (paletteOf (*look), changed);

    auto p = PanelProcessor::createTopLevel();
    OpenEditor editor (*p);
    EXPECT_EQ (paletteOf (*look), changed);
    EXPECT_EQ (editor->getLocalBounds(), juce::Rectangle<int> (912, 801));
}

// The seed in the settings differs from the look's, which tells the two directions apart: opening
// must not apply the stored seed, and closing must overwrite it with the look's own.
TEST_F (AP_EditorTest, AnEditorOfAnInnerProcessorLeavesTheSchemeAloneButWritesItOnClose)
{
    PanelProcessor p;   // not the host's instance
    settings().setProperty (seedKey, "ff87ceeb", nullptr);
    const auto before = paletteOf (*look);

    {
        OpenEditor editor (p);
        EXPECT_EQ (paletteOf (*look), before);
        EXPECT_FALSE (editor->openGLContext.isAttached());
    }

    // The seed is stored as the hex text of its ARGB value, the form the editor reads back when it
    // opens.
    EXPECT_EQ (settings()[seedKey].toString(), juce::String::toHexString ((int) look->findColour (StyleSheet::seedColourId).getARGB()));
    EXPECT_EQ ((float) settings()[contrastKey], look->schemeContrast);
    EXPECT_EQ ((float) settings()[satKey], look->schemeSaturation);
    EXPECT_FALSE ((bool) settings()[useGLKey]);
    EXPECT_EQ (shared->getEditorSize (p.getName()), juce::Rectangle<int> (608, 534));
}

// The scales agree with the narrowest display's width divided by 1280 and held to at most 1: 1024
// / 1280 is 0.8 and 640 / 1280 is 0.5, while 2560 stays at 1.
TEST_F (AP_EditorTest, TheGlobalScaleFitsTheNarrowestDisplay)
{
    const struct { std::initializer_list<Display> displays; float scale; } rows[] =
    {
        { { display (1920, 1080), display (1024, 768, 1920) }, 0.8f },
        { { display (2560, 1440) },                            1.0f },
        { { display (1280, 1024) },                            1.0f },
        { { display (640, 480) },                              0.5f },
    };

    for (const auto& row : rows)
    {
        MonitorAreas::ScopedDisplays displays (row.displays);
        PanelProcessor p;
        OpenEditor editor (p);
        EXPECT_FLOAT_EQ (juce::Desktop::getInstance().getGlobalScaleFactor(), row.scale);
    }
}

// The editor notices moves on a timer, and its first look at the position counts as one. Each
// pause of 350 ms gives further ticks time to run, so a repaint without a move would raise the
// count. A move by a single pixel is enough to be seen.
TEST_F (AP_EditorTest, MovingTheWindowRepaintsOnceAndStandingStillNever)
{
    PanelProcessor p;
    OpenEditor editor (p);
    editor->setTopLeftPosition (40, 30);
    editor->addToDesktop (0);
    editor->setVisible (true);

    // The first tick sees the window where it opened.
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return editor->getRepaintsForMoves() == 1; }));
    tw::test::pumpFor (350);
    EXPECT_EQ (editor->getRepaintsForMoves(), 1);

    editor->setTopLeftPosition (41, 30);
    ASSERT_TRUE (tw::test::pumpUntil ([&] { return editor->getRepaintsForMoves() == 2; }));
    tw::test::pumpFor (350);
    EXPECT_EQ (editor->getRepaintsForMoves(), 2);
}

TEST_F (AP_EditorTest, InLiveModeAPressAnywhereSwitchesTheProcessorOnUntilRelease)
{
    PanelProcessor p;
    OpenEditor editor (p);
    editor->addToDesktop (0);
    editor->setVisible (true);
    tw::test::pumpFor (20);

    auto* panel = dynamic_cast<tw::test::TestPanel*> (editor->getContent());
    ASSERT_NE (panel, nullptr);
    auto& knob = panel->control;
    const auto centre = knob.getLocalBounds().getCentre();

    // The press goes to a control inside the panel, not to the editor, so the editor has to notice
    // presses on its descendants. The second pass shows that without live mode the same press
    // leaves the processor off.
    for (const bool live : { true, false })
    {
        SCOPED_TRACE (live ? "live" : "not live");
        p.liveParam.setValue (live ? 1.0f : 0.0f);
        p.enableParam.setValue (0.0f);

        sendMouse (knob, centre, true);
        EXPECT_EQ (p.enableParam.getValue(), live ? 1.0f : 0.0f);
        sendMouse (knob, centre, false);
        EXPECT_EQ (p.enableParam.getValue(), 0.0f);
    }
}

//==============================================================================
TEST_F (AP_EditorTest, TheCompressorsEditorStartsFromTheDarkSteelBlueScheme)
{
    // Whatever look is the default, and whatever scheme it had: the compressor's own.
    juce::LookAndFeel_V4 foreign;
    juce::LookAndFeel::setDefaultLookAndFeel (&foreign);

    {
        CompressorProcessor p;
        look->setColourScheme (juce::Colours::orange, 0.2f, 0.1f);
        // Sets the foreign look once more after the processor is made and the orange scheme
        // applied, so that it is certainly the default at the moment the editor opens.
        juce::LookAndFeel::setDefaultLookAndFeel (&foreign);

        OpenEditor editor (p);
        auto* current = dynamic_cast<StyleSheet*> (&juce::LookAndFeel::getDefaultLookAndFeel());
        ASSERT_NE (current, nullptr);
        EXPECT_EQ (current->findColour (StyleSheet::seedColourId), juce::Colours::steelblue.withBrightness (0.1f));
        EXPECT_EQ (current->schemeSaturation, 1.0f);
        EXPECT_EQ (current->schemeContrast, 0.0f);
        EXPECT_NE (dynamic_cast<CompressorUI*> (editor->getContent()), nullptr);
    }

    // The foreign look is a local of this test, so another default has to be installed before it
    // goes out of scope. The fixture's pointer is moved to the new look too.
    look = &tw::test::installDefaultLook();
}

// What was set aside while no editor was open (here a damaged user file at start-up) reaches the
// user once: the first editor on the screen shows it, naming the file and where it went.
TEST_F (AP_EditorTest, TheFirstEditorOnTheScreenShowsWhatWasSetAsideOnce)
{
    const auto alerts = []
    {
        // Alerts are found among the windows on the desktop, so the list covers whichever editor
        // or processor caused them.
        juce::Array<juce::AlertWindow*> found;
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
                found.add (alert);

        return found;
    };

    // The product starts again on a damaged user file.
    shared.reset();
    // The file is damaged while no shared record exists, since it is read when getInstance makes
    // the next one.
    const auto userFile = MySharedData::getUserFile();
    ASSERT_TRUE (userFile.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (userFile.replaceWithText ("not a user record"));
    shared = MySharedData::getInstance();

    const auto aside = userFile.getParentDirectory().findChildFiles (juce::File::findFiles, false, "user.damaged-*");
    // Exactly one file must have been set aside; its path is looked for in the alert's text below.
    ASSERT_EQ (aside.size(), 1);

    PanelProcessor p;

    {
        // An editor the host never shows leaves the message for one that is seen.
        OpenEditor hidden (p);
        // The alert comes with a delay, so its absence means something only after a wait.
        tw::test::pumpFor (300);
        EXPECT_TRUE (alerts().isEmpty());
    }

    {
        OpenEditor first (p);
        first->addToDesktop (0);
        first->setVisible (true);

        ASSERT_TRUE (tw::test::pumpUntil ([&] { return alerts().size() == 1; }));
        const auto text = alerts()[0]->getDescription();
        EXPECT_TRUE (text.contains (userFile.getFullPathName())) << text;
        EXPECT_TRUE (text.contains (aside[0].getFullPathName())) << text;

        // Dismisses the alert as a user would. The window goes away through the message loop,
        // hence the wait before the editor closes.
        alerts()[0]->exitModalState (0);
        ASSERT_TRUE (tw::test::pumpUntil ([&] { return alerts().isEmpty(); }));
    }

    // Uses another processor, so the message must be remembered as shown for the whole product and
    // not for one processor.
    PanelProcessor other;
    OpenEditor second (other);
    second->addToDesktop (0);
    second->setVisible (true);
    tw::test::pumpFor (400);
    EXPECT_TRUE (alerts().isEmpty()) << "shown once";
}
