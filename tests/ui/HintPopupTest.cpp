/*
 * Exercises a HintPopup by handing it sliders and buttons and checking the text, bounds, repaints
 * and pixels that result. A test sets the popup's fields directly, calls showValueOf or
 * showTipFor, and reads valueText or tipText back. Showing a value also starts a fade, which
 * advances only while the message loop is pumped, so a test can look at the starting state before
 * it pumps. The fixture records the desktop window and X error counts first, so later checks
 * compare against that baseline and not against zero.
 */
#include <vector>
#include <gtest/gtest.h>
#include "support/DefaultLook.h"
#include "support/MessagePump.h"
#include "support/Rendering.h"
#include "support/RepaintRecorder.h"
#include "support/XErrors.h"
#include "ui/HintPopup.h"
#include "ui/StyleSheet.h"

using tw::test::pumpUntil;

namespace
{
    /** A popup whose idea of the foreground is the test's. */
    struct Popup : public HintPopup
    {
        // Replaces the real foreground check, so a result does not depend on which application has
        // the focus while the tests run. It starts out true, and a case that needs another
        // application in front clears it.
        bool isInForeground() const override    { return foreground; }
        bool foreground = true;
    };

    struct TipButton : public juce::TextButton
    {
        explicit TipButton (const juce::String& tip)    { setTooltip (tip); }
    };

    /** A window on the desktop with a slider at (40, 30, 200, 24) in it. */
    struct SliderWindow : public juce::Component
    {
        SliderWindow()
        {
            addAndMakeVisible (slider);
            // No interval is given, so a value such as 1.234 stays unrounded in the slider and the
            // rounding seen in the text is the popup's. The slider clamps to 0 to 10, so a test
            // value has to lie in that range.
            slider.setRange (0.0, 10.0);
            setBounds (100, 80, 600, 300);
            slider.setBounds (40, 30, 200, 24);
            // On the desktop the slider has a real screen position, which a popup without a parent
            // is placed by.
            addToDesktop (0);
            setVisible (true);
        }

        juce::Slider slider;
    };

    class HintPopupTest : public ::testing::Test
    {
    protected:
        // The baselines belong to each test, because windows or errors left from before it must
        // not count against it.
        void SetUp() override
        {
            tw::test::installDefaultLook();
            xErrorsBefore = tw::test::XErrors::count();
            desktopWindowsBefore = juce::Desktop::getInstance().getNumComponents();
        }

        void TearDown() override
        {
            EXPECT_EQ (tw::test::XErrors::count(), xErrorsBefore) << tw::test::XErrors::describeLast();
        }

        /** Waits for the popup's fade and its snapshot to be gone. */
        void waitForTheFadeToEnd (HintPopup& popup, int expectedDesktopWindows)
        {
            EXPECT_TRUE (pumpUntil ([&] { return ! popup.isFading()
                                                  && juce::Desktop::getInstance().getNumComponents() == expectedDesktopWindows; },
                                    HintPopup::fadeMs + 10000));
        }

        int xErrorsBefore = 0, desktopWindowsBefore = 0;
    };
}

//==============================================================================
TEST_F (HintPopupTest, AValueIsNamedWithoutTheControlsWordsAndSizedByItsCharacters)
{
    struct Case { const char* name; double value; const char* text; };

    // Text is rounded to two decimals: 0.126 gives 0.13 and 1.234 gives 1.23. In "Loop tweak" both
    // words go and only the space between them stays, hence the leading space in " : 2.00".
    const Case cases[] =
    {
        // The removed word leaves the space before it behind.
        { "Drive knob",           0.5,    "Drive : 0.50" },
        { "Gain",                 1.234,  "Gain: 1.23" },
        { "Rate slider",          10.0,   "Rate : 10.00" },
        { "Loop tweak",           2.0,    " : 2.00" },
        { "Scratch turntable",    0.0,    "Scratch : 0.00" },
        { "Filter I Cutoff",      0.126,  "Filter Cutoff: 0.13" },
        { "Bus II",               3.0,    "Bus : 3.00" },
        { "Knob sliders",         4.0,    "Knob s: 4.00" },       // case-sensitive, inside words too
        { "Pegel \xc3\xbc" "ber", 7.0,    "Pegel \xc3\xbc" "ber: 7.00" },
    };

    SliderWindow window;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new popup for each name, so no text, bounds or running fade carries over from the case
        // before. It is destroyed while still fading, which the window count after the loop relies
        // on.
        Popup popup;
        popup.showsValues = true;
        window.slider.setName (juce::String::fromUTF8 (c.name));
        window.slider.setValue (c.value, juce::dontSendNotification);

        popup.showValueOf (&window.slider);

        const auto expected = juce::String::fromUTF8 (c.text);
        EXPECT_EQ (popup.valueText, expected);

        // Characters, not bytes; just below the slider, on the screen.
        const auto slider = window.slider.getScreenBounds();
        // "Gain: 1.23" has 10 characters, so the width is 15 * 10 + 20 = 170. "Pegel über: 7.00"
        // has 16 and gives 260; counting its 17 bytes would give 275.
        EXPECT_EQ (popup.getBounds(), juce::Rectangle<int> (slider.getX(), slider.getBottom() + 4,
                                                            15 * expected.length() + 20, 50));
        EXPECT_TRUE (popup.isOnDesktop());
        EXPECT_TRUE (popup.isFading());
    }

    // Each popup took its snapshot with it: only the window is left.
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopWindowsBefore + 1);
}

// showsValues is left at its default for the first half, so this also pins that default to off.
TEST_F (HintPopupTest, WithoutShowingValuesNothingChanges)
{
    SliderWindow window;
    window.slider.setName ("Drive knob");
    window.slider.setValue (0.5);

    Popup popup;
    // These bounds match nothing showValueOf would compute, so a popup that was moved or resized
    // would be noticed.
    popup.setBounds (5, 6, 70, 80);
    popup.tipText = "Drive the input";
    // Installed after the setup above, so the recorded area holds only what showValueOf asks for.
    auto& repaints = tw::test::RepaintRecorder::installOn (popup);

    popup.showValueOf (&window.slider);

    EXPECT_TRUE (popup.valueText.isEmpty());
    EXPECT_EQ (popup.getBounds(), juce::Rectangle<int> (5, 6, 70, 80));
    EXPECT_FALSE (popup.isVisible());
    EXPECT_FALSE (popup.isOnDesktop());
    EXPECT_FALSE (popup.isFading());
    EXPECT_TRUE (repaints.area.isEmpty());

    // Showing values, a null slider is no slider.
    popup.showsValues = true;
    popup.showValueOf (nullptr);
    EXPECT_TRUE (popup.valueText.isEmpty());
    EXPECT_FALSE (popup.isFading());
}

TEST_F (HintPopupTest, ATipIsTakenOnlyFromAForegroundComponentThatHasOne)
{
    TipButton withTip ("Turns the detector equaliser on"), withoutTip ({});
    juce::Label notAClient;

    struct Case { const char* name; juce::Component* component; bool foreground; const char* tip; };

    // Only the first row may replace the text. The others start from "old tip" and must keep it,
    // which tells a tip that was ignored from one that was cleared.
    const Case cases[] =
    {
        { "a tooltip",                 &withTip,    true,  "Turns the detector equaliser on" },
        { "another application above", &withTip,    false, "old tip" },
        { "an empty tooltip",          &withoutTip, true,  "old tip" },
        { "no tooltip client",         &notAClient, true,  "old tip" },
        { "no component",              nullptr,     true,  "old tip" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Popup popup;
        popup.foreground = c.foreground;
        popup.tipText = "old tip";
        popup.setBounds (0, 0, 200, 40);
        // JUCE drops repaint requests of an invisible component, so the popup has to be visible
        // for the recorder to see them. Becoming visible causes a repaint itself, so the recorder
        // comes afterwards.
        popup.setVisible (true);
        auto& repaints = tw::test::RepaintRecorder::installOn (popup);

        popup.showTipFor (c.component);

        EXPECT_EQ (popup.tipText, c.tip);
        // The repaint is expected in every row, also where the tip stays as it was.
        EXPECT_TRUE (repaints.area.containsRectangle (popup.getLocalBounds()));
    }
}

// The popup is sized for the value it shows, so that is the text it paints; the next tip taken
// is painted again.
TEST_F (HintPopupTest, ThePaintShowsTheTextShownLast)
{
    // Paints the text as a plain tip in a popup that never showed a value. The width is passed in
    // because it decides where the text wraps; the height of 50 is that of a value popup.
    auto pictureOf = [] (const juce::String& text, int width)
    {
        Popup reference;
        reference.tipText = text;
        reference.setSize (width, 50);
        return tw::test::renderComponent (reference);
    };

    juce::Component holder;
    holder.setBounds (0, 0, 400, 300);
    juce::Slider slider;
    holder.addAndMakeVisible (slider);
    slider.setBounds (10, 10, 100, 20);
    slider.setName ("Ratio");
    slider.setRange (1.0, 20.0);
    slider.setValue (4.0);

    Popup popup;
    holder.addChildComponent (popup);
    popup.showsValues = true;
    // A tip is already present, so the value has to take precedence over it in the paint.
    popup.tipText = "A tip";

    popup.showValueOf (&slider);
    ASSERT_EQ (popup.valueText, "Ratio: 4.00");
    EXPECT_TRUE (tw::test::sameImage (tw::test::renderComponent (popup), pictureOf ("Ratio: 4.00", popup.getWidth())));

    TipButton button ("Ratio of the compression");
    popup.showTipFor (&button);
    EXPECT_TRUE (tw::test::sameImage (tw::test::renderComponent (popup), pictureOf ("Ratio of the compression", popup.getWidth())));

    // Two lines when the width runs out, the first baseline at 20.
    Popup narrow;
    narrow.tipText = "Ratio of the compression";
    narrow.setSize (90, 50);
    const auto picture = tw::test::renderComponent (narrow);
    const auto background = narrow.findColour (StyleSheet::backgroundColourId);
    EXPECT_TRUE (tw::test::pixelIs (picture, 1, 1, background));

    // Rows holding a pixel clearly different from the background; the tolerance of 40 passes over
    // faint edges of the glyphs.
    std::vector<int> rowsWithInk;

    for (int y = 0; y < picture.getHeight(); ++y)
        if (! tw::test::columnsDiffering (picture, y, background, 40).empty())
            rowsWithInk.push_back (y);

    ASSERT_FALSE (rowsWithInk.empty());
    EXPECT_LE (rowsWithInk.front(), 20);
    // Descenders of the first line reach a little below its baseline at 20, so only ink beyond row
    // 24 counts as a second line.
    EXPECT_GT (rowsWithInk.back(), 24);

    for (int y = 0; y < picture.getHeight(); ++y)
        for (auto x : tw::test::columnsDiffering (picture, y, background, 40))
            EXPECT_GE (x, 9) << "ink left of x 10 in row " << y;
}

TEST_F (HintPopupTest, AValueFadesOutAsASnapshotThatShrinksAndEveryValueShowsAgain)
{
    SliderWindow window;
    window.slider.setName ("Threshold");
    window.slider.setValue (3.0);

    // In a view of the caller's, it is placed in that view's coordinates and fades there.
    Popup popup;
    window.addChildComponent (popup);
    popup.showsValues = true;

    // The second round starts from what the first left behind, a popup at half size and fully
    // transparent, so showing a value has to restore both.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        popup.showValueOf (&window.slider);

        // The slider ends at 30 + 24 = 54, and 4 more gives 58. "Threshold: 3.00" has 15
        // characters, so the width is 245.
        EXPECT_EQ (popup.getBounds(), juce::Rectangle<int> (40, 58, 15 * 15 + 20, 50));
        EXPECT_FALSE (popup.isOnDesktop());
        ASSERT_TRUE (popup.isFading());

        // The snapshot stands in for the popup, which hides at once; it starts fully visible,
        // also after an earlier fade left the popup transparent.
        EXPECT_FALSE (popup.isVisible());
        // The slider, the popup and the snapshot; the snapshot is then found as the child that is
        // neither of the other two.
        ASSERT_EQ (window.getNumChildComponents(), 3);
        juce::Component* snapshot = nullptr;

        for (auto* child : window.getChildren())
            if (child != &popup && child != &window.slider)
                snapshot = child;

        ASSERT_NE (snapshot, nullptr);
        EXPECT_FLOAT_EQ (snapshot->getAlpha(), 1.0f);
        EXPECT_EQ (snapshot->getBounds(), popup.getBounds());

        // It ends at half the size around the same centre, transparent, and goes.
        const auto start = popup.getBounds();
        EXPECT_TRUE (pumpUntil ([&] { return ! popup.isFading(); }, HintPopup::fadeMs + 10000));
        EXPECT_EQ (window.getNumChildComponents(), 2);
        // From (40, 58, 245, 50) integer division gives (101, 70, 122, 25).
        EXPECT_EQ (popup.getBounds(), juce::Rectangle<int> (start.getX() + start.getWidth() / 4, start.getY() + start.getHeight() / 4,
                                                            start.getWidth() / 2, start.getHeight() / 2));
        EXPECT_FLOAT_EQ (popup.getAlpha(), 0.0f);
    }
}
