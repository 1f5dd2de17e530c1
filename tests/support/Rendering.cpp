/*
 * Draws components or paint callbacks into images off screen and measures the pixels, so tests can
 * check a look without a display. Drawing goes through renderWith, which starts from a transparent
 * image; most colour checks rest on isNear, a per-channel comparison, while searches for a best
 * match use the summed channelDistance. The text check draws the expected text itself and compares
 * amount and place of ink with the picture. Nothing here keeps state between calls, and apart from
 * savePng the results are plain values or images.
 */
#include "Rendering.h"

namespace tw::test
{
    juce::Image renderComponent (juce::Component& component, float scale)
    {
        // Rounded to whole pixels: a width of 101 at scale 1.25 is 126.25 and gives 126.
        const auto width = juce::roundToInt ((float) component.getWidth() * scale);
        const auto height = juce::roundToInt ((float) component.getHeight() * scale);

        return renderWith (width, height, [&] (juce::Graphics& g)
        {
            // Scaling the context before painting makes the component draw its shapes and text at
            // the final resolution, instead of enlarging finished pixels.
            g.addTransform (juce::AffineTransform::scale (scale));
            // False keeps the component's own alpha in effect.
            component.paintEntireComponent (g, false);
        });
    }

    juce::Image renderWith (int width, int height, const std::function<void (juce::Graphics&)>& paint)
    {
        // At least 1 x 1, because JUCE has no valid image of size zero. The final true clears it
        // to transparent, which drawnBounds needs to tell drawn pixels from untouched ones.
        juce::Image image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true);
        juce::Graphics g (image);
        paint (g);
        return image;
    }

    bool isNear (juce::Colour actual, juce::Colour expected, int tolerance)
    {
        // The limit is inclusive and applies to each channel alone: with tolerance 8, 200 against
        // 208 is near and 209 is not. Alpha counts like the colours, so an opaque and a
        // transparent black differ.
        const auto near = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };

        return near (actual.getAlpha(), expected.getAlpha())
            && near (actual.getRed(), expected.getRed())
            && near (actual.getGreen(), expected.getGreen())
            && near (actual.getBlue(), expected.getBlue());
    }

    ::testing::AssertionResult pixelIs (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance)
    {
        // Checked first because getPixelAt gives transparent black outside the image, which would
        // pass when that is the expected colour.
        if (! image.getBounds().contains (x, y))
            return ::testing::AssertionFailure() << "(" << x << ", " << y << ") lies outside the "
                                                 << image.getWidth() << " x " << image.getHeight() << " image";

        const auto actual = image.getPixelAt (x, y);

        if (isNear (actual, expected, tolerance))
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is "
                                             << actual.toDisplayString (true) << ", expected "
                                             << expected.toDisplayString (true) << " +/- " << tolerance;
    }

    int countInk (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
    {
        // Parts of the area outside the image count as no ink; an area wholly outside gives 0.
        const auto clipped = area.getIntersection (image.getBounds());
        auto count = 0;

        for (auto y = clipped.getY(); y < clipped.getBottom(); ++y)
            for (auto x = clipped.getX(); x < clipped.getRight(); ++x)
                if (isNear (image.getPixelAt (x, y), colour, tolerance))
                    ++count;

        return count;
    }

    juce::Rectangle<int> drawnBounds (const juce::Image& image)
    {
        // Starts inside out, so that an image with nothing drawn leaves right at 0 and falls
        // through to the empty rectangle.
        auto left = image.getWidth(), top = image.getHeight(), right = 0, bottom = 0;

        for (auto y = 0; y < image.getHeight(); ++y)
        {
            for (auto x = 0; x < image.getWidth(); ++x)
            {
                // Even the faintest alpha counts, so soft shadows and smoothed edges widen the
                // bounds.
                if (image.getPixelAt (x, y).getAlpha() != 0)
                {
                    left = juce::jmin (left, x);
                    top = juce::jmin (top, y);
                    // Right and bottom are exclusive: a single pixel at (3, 5) gives left 3, right
                    // 4 and so a width of 1.
                    right = juce::jmax (right, x + 1);
                    bottom = juce::jmax (bottom, y + 1);
                }
            }
        }

        return right > left ? juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom)
                            : juce::Rectangle<int>();
    }

    bool isFullyTransparent (const juce::Image& image)
    {
        return drawnBounds (image).isEmpty();
    }

    namespace
    {
        /** The bounds of the pixels near colour. */
        juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Rectangle<int> area,
                                        juce::Colour colour, int tolerance)
        {
            // Empty stands for "none found yet"; the first hit replaces it with a 1 x 1 rectangle
            // and later ones extend that.
            juce::Rectangle<int> bounds;

            for (auto y = area.getY(); y < area.getBottom(); ++y)
                for (auto x = area.getX(); x < area.getRight(); ++x)
                    if (isNear (image.getPixelAt (x, y), colour, tolerance))
                        bounds = bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                                  : bounds.getUnion ({ x, y, 1, 1 });

            return bounds;
        }
    }

    TextInk measureTextInk (const juce::Image& image, juce::Rectangle<int> box, const juce::String& text,
                            const juce::Font& font, juce::Colour textColour, juce::Colour background,
                            juce::Justification justification, int tolerance)
    {
        const auto clipped = box.getIntersection (image.getBounds());

        // The reference is drawn at scale 1 in a box of the same size, so the picture must have
        // been rendered at scale 1 too, or the counts and bounds will not match.
        const auto expected = renderWith (box.getWidth(), box.getHeight(), [&] (juce::Graphics& g)
        {
            g.fillAll (background);
            g.setColour (textColour);
            g.setFont (font);
            g.drawText (text, juce::Rectangle<int> (box.getWidth(), box.getHeight()), justification, false);
        });

        TextInk ink;
        ink.drawn = countInk (image, clipped, textColour, tolerance);
        ink.expected = countInk (expected, expected.getBounds(), textColour, tolerance);
        // Moved into the box's own coordinates, since the reference starts at (0, 0): ink at (12,
        // 25) in a box at (10, 20) becomes (2, 5).
        ink.drawnBounds = inkBounds (image, clipped, textColour, tolerance) - box.getPosition();
        ink.expectedBounds = inkBounds (expected, expected.getBounds(), textColour, tolerance);
        return ink;
    }

    ::testing::AssertionResult showsText (const juce::Image& image, juce::Rectangle<int> box,
                                          const juce::String& text, const juce::Font& font,
                                          juce::Colour textColour, juce::Colour background,
                                          juce::Justification justification)
    {
        const auto ink = measureTextInk (image, box, text, font, textColour, background, justification);
        // Allows a tenth of the expected ink but at least 2 pixels: 200 expected accepts 180 to
        // 220, and 15 expected accepts 13 to 17.
        const auto inkClose = std::abs (ink.drawn - ink.expected) <= juce::jmax (2, ink.expected / 10);

        const auto& a = ink.drawnBounds;
        const auto& b = ink.expectedBounds;
        // The ink count alone would accept the right text in the wrong place, so each edge must
        // also lie within 2 pixels.
        const auto placedAlike = std::abs (a.getX() - b.getX()) <= 2 && std::abs (a.getY() - b.getY()) <= 2
                              && std::abs (a.getRight() - b.getRight()) <= 2
                              && std::abs (a.getBottom() - b.getBottom()) <= 2;

        // Without the first condition, a text that leaves no ink in the reference could pass
        // against an empty picture.
        if (ink.expected > 0 && inkClose && placedAlike)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "\"" << text << "\": " << ink.drawn << " pixels of ink in "
                                             << a.toString() << ", expected " << ink.expected << " in "
                                             << b.toString();
    }

    juce::File savePng (const juce::Image& image, const juce::String& name)
    {
        // Falls back to the working directory when the variable is not set.
        const auto folder = juce::File (juce::SystemStats::getEnvironmentVariable ("TW_TEST_BINARY_DIR",
                                                                                   juce::File::getCurrentWorkingDirectory().getFullPathName()));
        auto file = folder.getChildFile ("pictures").getChildFile (name + ".png");
        file.getParentDirectory().createDirectory();
        // A JUCE FileOutputStream appends to an existing file, so an old picture has to go first.
        file.deleteFile();

        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (image, out);
        return file;
    }
}

namespace tw::test
{
    namespace
    {
        // Sums the four channels, giving 0 to 1020. This ranks candidates and is not comparable
        // with the per-channel tolerances of isNear.
        int channelDistance (juce::Colour a, juce::Colour b)
        {
            return std::abs (a.getAlpha() - b.getAlpha()) + std::abs (a.getRed() - b.getRed())
                 + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
        }
    }

    std::vector<int> rowsDiffering (const juce::Image& image, int x, juce::Colour reference, int tolerance)
    {
        std::vector<int> rows;

        // A column outside the image gives an empty list, the same as a column without
        // differences.
        if (juce::isPositiveAndBelow (x, image.getWidth()))
            for (int y = 0; y < image.getHeight(); ++y)
                if (! isNear (image.getPixelAt (x, y), reference, tolerance))
                    rows.push_back (y);

        return rows;
    }

    std::vector<int> columnsDiffering (const juce::Image& image, int y, juce::Colour reference, int tolerance)
    {
        std::vector<int> columns;

        if (juce::isPositiveAndBelow (y, image.getHeight()))
            for (int x = 0; x < image.getWidth(); ++x)
                if (! isNear (image.getPixelAt (x, y), reference, tolerance))
                    columns.push_back (x);

        return columns;
    }

    int rowNearest (const juce::Image& image, int x, juce::Colour colour, int fromRow, int toRow)
    {
        // A negative or too large toRow means down to the bottom edge; toRow itself is not
        // searched.
        if (toRow < 0 || toRow > image.getHeight())
            toRow = image.getHeight();

        fromRow = juce::jmax (0, fromRow);
        // Stays -1 when the column is outside the image or the range is empty. The strict
        // comparison below keeps the topmost row among equals.
        auto best = -1, bestDistance = std::numeric_limits<int>::max();

        if (juce::isPositiveAndBelow (x, image.getWidth()))
            for (int y = fromRow; y < toRow; ++y)
                if (const auto d = channelDistance (image.getPixelAt (x, y), colour); d < bestDistance)
                    best = y, bestDistance = d;

        return best;
    }

    int measureShift (const juce::Image& before, const juce::Image& after, int maxShift, bool horizontal)
    {
        const auto w = juce::jmin (before.getWidth(), after.getWidth());
        const auto h = juce::jmin (before.getHeight(), after.getHeight());
        const auto length = horizontal ? w : h;
        // Keeps at least one row or column of overlap at the largest shift.
        maxShift = juce::jlimit (0, juce::jmax (0, length - 1), maxShift);

        // Maps the pixels once for the many reads below. getPixelColour does not clip as
        // getPixelAt does, so the loops must stay within the common width and height.
        const juce::Image::BitmapData from (before, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData to (after, juce::Image::BitmapData::readOnly);

        auto best = 0;
        auto bestMean = std::numeric_limits<double>::max();

        // Tests movement to the left or upwards only: a line in row 50 before and in row 40 after
        // gives 10.
        for (int shift = 0; shift <= maxShift; ++shift)
        {
            double total = 0.0;
            long count = 0;

            for (int y = 0; y < (horizontal ? h : h - shift); ++y)
                for (int x = 0; x < (horizontal ? w - shift : w); ++x)
                {
                    const auto moved = horizontal ? from.getPixelColour (x + shift, y) : from.getPixelColour (x, y + shift);
                    total += channelDistance (moved, to.getPixelColour (x, y));
                    ++count;
                }

            // Compares means, because a larger shift overlaps fewer pixels and would win on
            // totals. The small margin keeps the smallest shift on a tie, so two plain images of
            // one colour give 0.
            if (count > 0 && total / (double) count < bestMean - 1.0e-9)
                best = shift, bestMean = total / (double) count;
        }

        return best;
    }

    bool sameImage (const juce::Image& a, const juce::Image& b)
    {
        // Different sizes settle it at once; otherwise every pixel must match exactly, alpha
        // included.
        if (a.getBounds() != b.getBounds())
            return false;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    }

    int largestDifference (const juce::Image& a, const juce::Image& b)
    {
        // The sizes must agree. The assertion acts in debug builds only, and the loops below
        // follow the size of a.
        jassert (a.getBounds() == b.getBounds());
        auto largest = 0;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);

                // Takes the worst single channel, not a sum: (10, 20, 30) against (12, 25, 30)
                // gives 5. The result is thus the smallest tolerance at which isNear would accept
                // every pixel.
                for (const auto [u, v] : { std::pair (p.getRed(), q.getRed()), std::pair (p.getGreen(), q.getGreen()),
                                           std::pair (p.getBlue(), q.getBlue()), std::pair (p.getAlpha(), q.getAlpha()) })
                    largest = std::max (largest, std::abs ((int) u - (int) v));
            }

        return largest;
    }

    float brightnessAt (const juce::Image& image, int x, int y)   { return image.getPixelAt (x, y).getBrightness(); }
    float hueAt (const juce::Image& image, int x, int y)          { return image.getPixelAt (x, y).getHue(); }

    float meanBrightness (const juce::Image& image, juce::Rectangle<int> area)
    {
        const auto clipped = area.getIntersection (image.getBounds());
        double total = 0.0;

        for (auto y = clipped.getY(); y < clipped.getBottom(); ++y)
            for (auto x = clipped.getX(); x < clipped.getRight(); ++x)
                total += image.getPixelAt (x, y).getBrightness();

        // An area with nothing inside the image gives 0, the same as black, and avoids dividing by
        // zero.
        return clipped.isEmpty() ? 0.0f : (float) (total / (double) (clipped.getWidth() * clipped.getHeight()));
    }

    float alphaOver (const juce::Image& image, int x, int y, juce::Colour colour, juce::Colour background)
    {
        const auto pixel = image.getPixelAt (x, y);
        const int drawn[] = { colour.getRed(), colour.getGreen(), colour.getBlue() };
        const int under[] = { background.getRed(), background.getGreen(), background.getBlue() };
        const int seen[] = { pixel.getRed(), pixel.getGreen(), pixel.getBlue() };

        // Uses the channel where the two colours lie furthest apart, as rounding to whole levels
        // distorts the quotient least there.
        auto channel = 0;

        for (int c = 1; c < 3; ++c)
            if (std::abs (drawn[c] - under[c]) > std::abs (drawn[channel] - under[channel]))
                channel = c;

        const auto span = drawn[channel] - under[channel];
        // Solves seen = under + alpha * (drawn - under): with 200 drawn over 100, a seen value of
        // 150 gives 0.5. Equal colours leave alpha undetermined and return 0. The result is not
        // clamped, so a pixel outside the span gives a value below 0 or above 1.
        return span == 0 ? 0.0f : (float) (seen[channel] - under[channel]) / (float) span;
    }
}
