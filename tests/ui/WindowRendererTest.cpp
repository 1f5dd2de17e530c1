/*
 * Checks WindowRenderer against JUCE's own drawing, byte for byte. Random pixels and images feed
 * both sides: single rows go through the row kernels and through JUCE's pixel operations, whole
 * pictures through WindowRenderer::drawImageAt and JUCE's software renderer. The remaining tests
 * cover the cases drawImageAt has to decline and the look that creates the renderer. Every random
 * generator has a fixed seed, so a failing pixel comes back at the same place on the next run.
 */
#include <cstring>
#include <memory>
#include <gtest/gtest.h>
#include "support/DefaultLook.h"
#include "ui/StyleSheet.h"
#include "ui/WindowRenderer.h"

namespace
{
    /** Premultiplied ARGB pixels of every kind a picture holds: opaque, clear, faint, and
        colours at the alpha's limit. */
    juce::PixelARGB randomPixel (juce::Random& random)
    {
        // Half of the pixels take their alpha from this list, where 0 and 255 stand twice, so each
        // of these two has at least a one in ten chance per pixel. A plain draw from 0 to 255
        // would hit them about once in 256.
        const int alphas[] = { 0, 0, 1, 26, 127, 128, 178, 254, 255, 255 };
        const auto a = random.nextBool() ? alphas[random.nextInt (10)] : random.nextInt (256);
        // Premultiplied colour may not exceed its alpha, so the draw runs from 0 to a inclusive:
        // alpha 26 gives channels from 0 to 26. Clear pixels get zero in every channel.
        const auto channel = [&] { return (juce::uint8) (a == 0 ? 0 : random.nextInt (a + 1)); };
        juce::PixelARGB p;
        p.setARGB ((juce::uint8) a, channel(), channel(), channel());
        return p;
    }

    juce::Image randomImage (juce::Image::PixelFormat format, int w, int h, juce::Random& random)
    {
        // The image is created without being cleared, so the loop below has to write every pixel
        // before anything reads it.
        juce::Image image (format, w, h, false);

        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.setPixelAt (x, y, juce::Colour (randomPixel (random)));

        return image;
    }

    /** The first pixel where the two images' bytes differ, or an empty text when none does. */
    juce::String firstDifference (const juce::Image& a, const juce::Image& b)
    {
        // Only a's size and pixel stride steer the comparison, so b must have the same format and
        // be at least as large.
        const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly), db (b, juce::Image::BitmapData::readOnly);

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (std::memcmp (da.getPixelPointer (x, y), db.getPixelPointer (x, y), (size_t) da.pixelStride) != 0)
                    return "(" + juce::String (x) + ", " + juce::String (y) + ")";

        return {};
    }
}

// JUCE's single-pixel blend builds the expected row first; then each kernel works on its own copy
// of the same destination and must match it exactly, with no rounding tolerance.
TEST (WindowRendererTest, ARowComposesEveryPixelAsJucesPixelOperations)
{
    juce::Random random (11);

    // Lengths around the four and eight pixels the kernels do at once (and the sixteen bytes an
    // RGB load takes), so that every wide part and every rest runs.
    for (int n = 0; n <= 37; ++n)
    {
        for (int round = 0; round < 200; ++round)
        {
            // At n 0 these are empty, so the kernels are also called with a length of zero.
            std::vector<juce::PixelARGB> source ((size_t) n), dest ((size_t) n);
            std::vector<juce::PixelRGB> opaque ((size_t) n);

            for (auto& p : source) p = randomPixel (random);
            for (auto& p : dest)   p = randomPixel (random);
            for (auto& p : opaque) p.setARGB (0xff, (juce::uint8) random.nextInt (256), (juce::uint8) random.nextInt (256),
                                              (juce::uint8) random.nextInt (256));

            auto blended = dest, copied = dest;

            for (size_t i = 0; i < dest.size(); ++i)
            {
                // The blend works in place. For the opaque source nothing of the old destination
                // remains, which is why a plain copy can be held against it.
                blended[i].blend (source[i]);
                copied[i].blend (opaque[i]);
            }

            auto check = [&] (const char* kernel, auto blend, auto copy)
            {
                // Exactly as long as the row, so that a read past its end shows under the sanitizer.
                const std::unique_ptr<juce::PixelARGB[]> sourceHere (new juce::PixelARGB[(size_t) n]);
                const std::unique_ptr<juce::PixelRGB[]> opaqueHere (new juce::PixelRGB[(size_t) n]);
                std::copy (source.begin(), source.end(), sourceHere.get());
                std::copy (opaque.begin(), opaque.end(), opaqueHere.get());

                // Kernels overwrite their destination, so each one starts from a fresh copy of
                // dest.
                auto blendedHere = dest, copiedHere = dest;
                blend (blendedHere.data(), sourceHere.get(), n);
                copy (copiedHere.data(), opaqueHere.get(), n);

                for (size_t i = 0; i < dest.size(); ++i)
                {
                    ASSERT_EQ (blendedHere[i].getNativeARGB(), blended[i].getNativeARGB()) << kernel << " blended, n " << n << ", pixel " << i;
                    ASSERT_EQ (copiedHere[i].getNativeARGB(), copied[i].getNativeARGB()) << kernel << " copied, n " << n << ", pixel " << i;
                }
            };

            // The functions callers use are checked as well as the listed kernels, so a wrong pick
            // between kernels would show here too.
            check ("chosen", WindowRenderer::blendRow, WindowRenderer::copyRow);

            for (const auto& kernels : WindowRenderer::getRowKernels())
                check (kernels.name, kernels.blend, kernels.copy);

            // A failed ASSERT inside the lambda leaves only the lambda. Without this test the
            // remaining rounds and lengths would go on and repeat the failure.
            if (HasFatalFailure())
                return;
        }
    }
}

TEST (WindowRendererTest, APictureDrawnStraightIntoTheFrameIsWhatJuceDraws)
{
    juce::Random random (5);
    const auto frame = randomImage (juce::Image::ARGB, 90, 70, random);

    // A frame's clip as a window repaints it: scattered rectangles, one reaching past the frame's
    // picture, one outside it.
    juce::RectangleList<int> clip;

    // The first two overlap at x 15 to 19 and y 5 to 9, and addWithoutMerging keeps them as
    // separate entries. With the 64 by 48 picture at (0, 0) the last two miss it; drawn from (15,
    // 3) in the third case, it reaches both.
    for (auto r : { juce::Rectangle<int> (0, 0, 20, 10), { 15, 5, 30, 40 }, { 60, 50, 30, 20 }, { 70, 2, 9, 9 } })
        clip.addWithoutMerging (r);

    struct Case
    {
        const char* what;
        juce::Image::PixelFormat format;
        // The two add up: in the last case (50, 30) and (10, 10) put the picture at (60, 40), so
        // it runs past the right and bottom edges of the 90 by 70 frame.
        juce::Point<int> origin, at;
    };

    const Case cases[] =
    {
        { "a light over the frame",                   juce::Image::ARGB, {},        {} },
        { "an opaque backdrop",                       juce::Image::RGB,  {},        {} },
        { "a view's picture inside a moved origin",   juce::Image::ARGB, { 12, 7 }, { 3, -4 } },
        { "an opaque picture partly off the frame",   juce::Image::RGB,  { 50, 30 }, { 10, 10 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto picture = randomImage (c.format, 64, 48, random);

        // One function serves both renderers, so origin and position cannot drift apart. JUCE's
        // branch returns true only to share the result type.
        const auto draw = [&] (juce::LowLevelGraphicsContext& context, bool direct)
        {
            juce::Graphics g (context);
            g.setOrigin (c.origin);

            if (direct)
                return WindowRenderer::drawImageAt (g, picture, c.at.x, c.at.y);

            g.drawImageAt (picture, c.at.x, c.at.y);
            return true;
        };

        // Both sides start from the same random frame, since a translucent picture's result
        // depends on what lies below.
        auto expected = frame.createCopy(), actual = frame.createCopy();
        {
            juce::LowLevelGraphicsSoftwareRenderer juces (expected, {}, clip);
            draw (juces, false);
        }
        {
            WindowRenderer window (actual, {}, clip);
            ASSERT_TRUE (draw (window, true));
        }

        EXPECT_EQ (firstDifference (actual, expected), juce::String()) << "the first pixel that differs";
        // Two renderers that both drew nothing would pass the comparison above; this one rules
        // that out.
        EXPECT_NE (firstDifference (actual, frame), juce::String()) << "the picture was drawn at all";
    }
}

TEST (WindowRendererTest, WhatItCannotDrawExactlyIsLeftToJuce)
{
    juce::Random random (3);
    const auto picture = randomImage (juce::Image::ARGB, 16, 16, random);

    struct Case
    {
        const char* what;
        juce::Image::PixelFormat frameFormat;
        // Brings the graphics context into the state that drawImageAt must notice.
        std::function<void (juce::Graphics&)> prepare;
    };

    const Case cases[] =
    {
        { "a scaled frame",             juce::Image::ARGB, [] (juce::Graphics& g) { g.addTransform (juce::AffineTransform::scale (2.0f)); } },
        { "a clip along a curve",       juce::Image::ARGB, [] (juce::Graphics& g) { juce::Path p; p.addEllipse (0.0f, 0.0f, 20.0f, 20.0f); g.reduceClipRegion (p); } },
        { "a translucent brush",        juce::Image::ARGB, [] (juce::Graphics& g) { g.setOpacity (0.5f); } },
        { "an opaque frame",            juce::Image::RGB,  [] (juce::Graphics&) {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        juce::Image frame (c.frameFormat, 32, 32, true);
        const auto before = frame.createCopy();
        // The clip covers the whole frame, so the case's own condition is the only thing that
        // stands in the way.
        WindowRenderer window (frame, {}, juce::RectangleList<int> (frame.getBounds()));
        juce::Graphics g (window);
        c.prepare (g);

        EXPECT_FALSE (WindowRenderer::drawImageAt (g, picture, 0, 0));
        // Declining must happen before the first pixel is written; a partly drawn picture would be
        // blended again by a caller that then draws it through JUCE.
        EXPECT_EQ (firstDifference (frame, before), juce::String()) << "nothing is drawn";
    }

    // A context of JUCE's own, as a component's kept picture paints through.
    juce::Image image (juce::Image::ARGB, 32, 32, true);
    juce::Graphics g (image);
    EXPECT_FALSE (WindowRenderer::drawImageAt (g, picture, 0, 0));
}

TEST (WindowRendererTest, TheLookPaintsEveryWindowThroughIt)
{
    auto& look = tw::test::installDefaultLook();
    juce::Image frame (juce::Image::ARGB, 8, 8, true);
    // The test goes through the look's own factory method, so it fails if the look hands out
    // another kind of context.
    const auto context = look.createGraphicsContext (frame, {}, juce::RectangleList<int> (frame.getBounds()));
    EXPECT_NE (dynamic_cast<WindowRenderer*> (context.get()), nullptr);
}
