// The learn glow as a control shows it: a small component painted through the effect into an
// image, and the pixels measured.
#include <gtest/gtest.h>
#include "support/Rendering.h"
#include "parameters/MidiGlowEffect.h"

namespace
{
    /** A white square in the middle of a transparent 40 x 40 component. */
    struct Square : public juce::Component
    {
        Square()                                { setBounds (0, 0, size, size); }
        void paint (juce::Graphics& g) override { g.setColour (juce::Colours::white); g.fillRect (square); }

        static constexpr int size = 40;
        static inline const juce::Rectangle<int> square { 15, 15, 10, 10 };
    };

    juce::Image paintThrough (MidiGlowEffect* effect, float scale = 1.0f)
    {
        Square c;
        c.setComponentEffect (effect);
        return tw::test::renderComponent (c, scale);
    }

    /** Pixels right of the square, along its middle row, that glow above the tint. */
    int glowReach (const juce::Image& image, int scale, int tintAlpha)
    {
        const auto y = (Square::square.getCentreY()) * scale;
        int reach = 0;

        for (auto x = Square::square.getRight() * scale; x < image.getWidth(); ++x, ++reach)
            if (image.getPixelAt (x, y).getAlpha() <= tintAlpha + 3)
                break;

        return reach;
    }
}

TEST (MidiGlowEffectTest, ATransparentColourLeavesTheControlAsItIs)
{
    const auto plain = paintThrough (nullptr);
    MidiGlowEffect effect;     // as every learner starts: radius 2, transparent black

    const auto throughEffect = paintThrough (&effect);

    for (int y = 0; y < Square::size; ++y)
        for (int x = 0; x < Square::size; ++x)
            ASSERT_EQ (throughEffect.getPixelAt (x, y), plain.getPixelAt (x, y)) << x << ", " << y;
}

TEST (MidiGlowEffectTest, AGlowAroundTheDrawingAndATintOfAtMostAFifthOverEverything)
{
    struct Case { juce::Colour colour; int tintAlpha; };

    // An opaque colour tints at 0.2 (51 of 255); a fainter one at its own alpha.
    const Case cases[] = { { juce::Colour (0xffff0000), 51 }, { juce::Colour (0x19ff0000), 25 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.colour.toDisplayString (true));
        MidiGlowEffect effect (3.0f, c.colour);
        const auto image = paintThrough (&effect);

        // Far from the square: only the tint.
        for (const auto corner : { juce::Point<int> (0, 0), juce::Point<int> (39, 39), juce::Point<int> (39, 0) })
            EXPECT_TRUE (tw::test::pixelIs (image, corner.x, corner.y, juce::Colours::red.withAlpha ((juce::uint8) c.tintAlpha), 2));

        // The square itself, under the tint.
        const auto inside = juce::Colours::white.interpolatedWith (juce::Colours::red, (float) c.tintAlpha / 255.0f);
        EXPECT_TRUE (tw::test::pixelIs (image, 20, 20, inside, 2));

        // Around it the glow in the colour, fading outwards down to the tint within the blur's reach.
        const auto y = Square::square.getCentreY();
        auto previous = 256;

        for (int x = Square::square.getRight(); x < Square::square.getRight() + 6; ++x)
        {
            const auto pixel = image.getPixelAt (x, y);
            EXPECT_LE (pixel.getAlpha(), previous) << x;
            EXPECT_GE (pixel.getAlpha(), c.tintAlpha - 1) << x;
            EXPECT_GE (pixel.getRed(), 250) << x;
            EXPECT_LE (pixel.getGreen(), 2) << x;
            previous = pixel.getAlpha();
        }

        EXPECT_GT (image.getPixelAt (Square::square.getRight(), y).getAlpha(), c.tintAlpha + 20);
        EXPECT_GE (glowReach (image, 1, c.tintAlpha), 2);
        EXPECT_LE (glowReach (image, 1, c.tintAlpha), 4);
    }
}

// On a display scaled by two the blur reaches twice as many physical pixels, so the glow looks
// the same.
TEST (MidiGlowEffectTest, TheBlurFollowsTheDisplayScale)
{
    MidiGlowEffect effect (3.0f, juce::Colours::red);
    const auto single = paintThrough (&effect, 1.0f);
    const auto doubled = paintThrough (&effect, 2.0f);

    const auto reach1 = glowReach (single, 1, 51);
    const auto reach2 = glowReach (doubled, 2, 51);
    EXPECT_GE (reach1, 2);
    EXPECT_NEAR (reach2, 2 * reach1, 1);
}
