/*
 * Feeds synthesised audio to an FFT analyser and checks the levels, positions and pixels of the
 * spectrum curve and the scrolling histogram drawn from it. The fixture owns the analyser that the
 * views read, and a fake time, now, that they see through an injected clock. Feeding a tone sets
 * now to the time of the analyser's last block, so the audio counts as fresh until a test moves
 * now on. Timers are stopped, so pictures advance by explicit tick() calls, and a tone has to be
 * fed before the tick that should show it.
 */
#include <cmath>
#include "DisplayTest.h"
#include "compressor_ui/FFTGraphView.h"
#include "core/GlobalConstants.h"
#include "engine/FFTProcessor.h"

namespace
{
    using namespace tw::test;

    constexpr double sampleRate = 48000.0;

    // Views keep a pointer to analyser, and their clock captures this, so a view must not outlive
    // the fixture; the tests hold theirs as locals.
    class FFTGraphViewTest : public DisplayTest
    {
    protected:
        void SetUp() override
        {
            DisplayTest::SetUp();
            // The rate and the 512-sample block size must match what feedTone() sends, since the
            // expected bands and bins are worked out from sampleRate.
            analyser.prepareToPlay (sampleRate, 512);
        }

        /** A window's worth and more of a sine through the analyser's hook, block by block. */
        void feedTone (float hz, float amplitude = 0.5f)
        {
            juce::AudioBuffer<float> block (2, 512);
            juce::MidiBuffer midi;

            // 20 blocks of 512 are 10240 samples, about 213 ms at 48 kHz. The phase counts samples
            // across calls, so feeding the same tone again continues the sine without a jump.
            for (int b = 0; b < 20; ++b, phase += 512)
            {
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < 512; ++i)
                        block.setSample (channel, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * hz * (double) (phase + i) / sampleRate));

                analyser.process (block, midi);
            }

            // Makes the last block zero milliseconds old for the next tick.
            now = analyser.lastBlockTime.load();
        }

        /** A view of the given size on the injected clock, its timer stopped. */
        std::unique_ptr<FFTGraphView> makeView (int w, int h)
        {
            auto view = std::make_unique<FFTGraphView> (&analyser);
            view->stopTimer();
            // Reads now on each call, so a test can move the time after the view is made.
            view->clock = [this] { return now; };
            view->setSize (w, h);
            return view;
        }

        /** The highest drawn pixel: its column and row, or (-1, -1). The first tick draws at a
            tenth of the full intensity. */
        static juce::Point<int> highestPoint (const juce::Image& image)
        {
            // Rows are scanned from the top, so this is the leftmost pixel of the highest drawn
            // row. A tenth of full intensity is an alpha of about 25 of 255, which the limit of 10
            // lets through while ignoring fainter edges.
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    if (image.getPixelAt (x, y).getAlpha() > 10)
                        return { x, y };

            return { -1, -1 };
        }

        // Transparent pixels read as equal channels, so an empty picture counts as grey too.
        static bool isGrey (const juce::Image& image)
        {
            for (int y = 0; y < image.getHeight(); ++y)
                for (int x = 0; x < image.getWidth(); ++x)
                    if (const auto c = image.getPixelAt (x, y); c.getRed() != c.getGreen() || c.getGreen() != c.getBlue())
                        return false;

            return true;
        }

        FFTProcessor analyser;
        juce::uint32 now = 0;
        juce::int64 phase = 0;
    };
}

TEST_F (FFTGraphViewTest, ToneShowsItsPeakInTheColumnOfItsMelBand)
{
    struct Case { int width, bands; };
    // Each width pairs with the band count the view should choose for it.
    const Case cases[] = { { 300, 128 }, { 500, 256 }, { 1200, 512 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        constexpr int height = 300;
        auto view = makeView (c.width, height);
        EXPECT_EQ (view->getNumBands(), c.bands);

        feedTone (1000.0f);
        view->tick();
        const auto image = renderComponent (*view);
        savePng (image, "spectrum_" + juce::String (c.width));

        // The band whose lower edge (where its triangle peaks) lies nearest 1 kHz, across the
        // picture drawn at (2, 2, w - 4, h - 4), moved right by the tick's drift.
        const auto band = std::round ((hzToMel (1000.0f) - FFTProcessor::melLow) / (FFTProcessor::melHigh - FFTProcessor::melLow) * (float) c.bands);
        const auto expected = 2.0f + band * (float) (c.width - 4) / (float) c.bands + (float) view->getDrift().x;

        const auto peak = highestPoint (image);
        EXPECT_NEAR ((float) peak.x, expected, 2.0f);
        // Also fails for the (-1, -1) of an empty picture.
        EXPECT_GT (peak.y, 0);
    }
}

TEST_F (FFTGraphViewTest, IntensityClimbsWhileAudioArrivesAndTheTrailGreysWhenItStops)
{
    auto view = makeView (300, 200);
    feedTone (1000.0f);
    const auto last = now;

    // The level gains 10 a tick and reaches 100 at tick 10; ticks 11 and 12 check that it stays
    // there.
    for (int tick = 1; tick <= 12; ++tick)
    {
        view->tick();
        EXPECT_TRUE (view->active);
        EXPECT_FLOAT_EQ (view->level, juce::jmin (100.0f, 10.0f * (float) tick)) << "tick " << tick;
    }

    // A block exactly 100 ms old still counts as arriving audio; at 101 ms, below, it no longer
    // does.
    now = last + 100;
    view->tick();
    EXPECT_TRUE (view->active);
    EXPECT_FLOAT_EQ (view->level, 100.0f);
    EXPECT_FALSE (isGrey (view->image));

    // The ticks come at 101, 151 and 201 ms, and the level goes 95, 90, 85: it falls by 5 per
    // tick, whatever time has passed. The colour goes at the first of them.
    for (int tick = 1; tick <= 3; ++tick)
    {
        now = last + 101 + 50 * (juce::uint32) (tick - 1);
        view->tick();
        EXPECT_FALSE (view->active);
        EXPECT_FLOAT_EQ (view->level, 100.0f - 5.0f * (float) tick);
        EXPECT_TRUE (isGrey (view->image)) << "tick " << tick;
    }

    EXPECT_TRUE (isGrey (renderComponent (*view)));
}

TEST_F (FFTGraphViewTest, WithoutSignalTheOldPictureOnlyDriftsPerTick)
{
    struct Case { int width, height, right, up; };
    const Case cases[] = { { 1200, 400, 6, 5 }, { 300, 200, 2, 3 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        auto view = makeView (c.width, c.height);
        feedTone (1000.0f);
        view->tick();
        view->tick();

        // Only the signal flag changes; the clock still stands at the last block, so this is
        // silence and not stopped audio.
        analyser.signalPresent = false;
        const auto before = renderComponent (*view);
        // Must be copied before the tick, which alters the view's picture in place.
        auto expected = view->image.createCopy();
        view->tick();
        const auto after = renderComponent (*view);

        // The picture faded by JUCE's own pixel operation and moved by the drift, to the level.
        expected.multiplyAllAlphas (FFTGraphView::fade);
        const auto drift = view->getDrift();
        // An upward drift is negative, so with (2, -3) row 3 lands on row 0 and column 0 on column
        // 2. The strip uncovered at the left and bottom keeps its faded pixels, as the move only
        // copies.
        expected.moveImageSection (drift.x, 0, 0, -drift.y, expected.getWidth() - drift.x, expected.getHeight() + drift.y);
        EXPECT_TRUE (sameImage (view->image, expected));

        EXPECT_TRUE (sameImage (after, renderComponent (*view))) << "a paint changes nothing";
        EXPECT_EQ (measureShift (after, before, 12, true), c.right);
        EXPECT_EQ (measureShift (before, after, 12, false), c.up);
        EXPECT_EQ (view->spectrumPath.getBounds().getWidth(), 0.0f) << "nothing new drawn";
    }
}

TEST_F (FFTGraphViewTest, TheCurvesOutlineCoversWhatJucesRoundJointedStrokeWould)
{
    // The view draws its curve with an outline of its own (round joints in fewer chords); it
    // must cover the pixels that PathStrokeType (1.2, curved, butt) covers, on the curves the
    // view really makes: smooth tone peaks, jagged noise, the flat line of a band-less signal,
    // at each band count.
    struct Case { const char* signal; int width; };
    const Case cases[] = { { "tone", 300 }, { "noise", 300 }, { "noise", 171 }, { "noise", 500 },
                           { "noise", 1200 }, { "chord", 500 }, { "flat", 300 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.signal) + " " + juce::String (c.width));
        auto view = makeView (c.width, 200);
        const juce::String signal (c.signal);
        // The fixed seed, renewed for each case, gives the same noise on every run.
        juce::Random random (7);

        if (signal == "tone")
        {
            feedTone (1000.0f);
        }
        else if (signal == "chord")
        {
            for (const auto hz : { 80.0f, 440.0f, 3000.0f })
                feedTone (hz, 0.3f);
        }
        else
        {
            juce::AudioBuffer<float> block (2, 512);
            juce::MidiBuffer midi;

            for (int b = 0; b < 20; ++b)
            {
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < 512; ++i)
                        block.setSample (channel, i, signal == "noise" ? random.nextFloat() - 0.5f : 0.0f);

                analyser.process (block, midi);
            }

            // Set by hand after the last block, because without a signal the view makes no curve,
            // and the flat case feeds nothing but zeros.
            analyser.signalPresent = true;
        }

        // Called directly instead of through tick(), so that only the geometry is compared,
        // without fade, drift or level.
        view->updateSpectrumPath();
        ASSERT_FALSE (view->spectrumOutline.isEmpty());

        const auto w = view->image.getWidth(), h = view->image.getHeight();
        const auto ours = renderWith (w, h, [&] (juce::Graphics& g)
        {
            g.setColour (juce::Colours::white);
            g.fillPath (view->spectrumOutline);
        });

        const auto juces = renderWith (w, h, [&] (juce::Graphics& g)
        {
            g.setColour (juce::Colours::white);
            g.strokePath (view->spectrumPath, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved, juce::PathStrokeType::butt));
        });

        // Two limits work together: largest catches a single badly covered spot such as a missing
        // joint, and differing catches small deviations spread along the whole curve. If the
        // stroke covers 400 pixels, at most 99 may differ.
        auto largest = 0, differing = 0, covered = 0;

        for (int y = 0; y < h; ++y)
        {
            for (int x = 0; x < w; ++x)
            {
                const auto a = (int) ours.getPixelAt (x, y).getAlpha(), b = (int) juces.getPixelAt (x, y).getAlpha();
                largest = juce::jmax (largest, std::abs (a - b));
                differing += a != b ? 1 : 0;
                covered += b > 0 ? 1 : 0;
            }
        }

        EXPECT_GT (covered, 100) << "the curve crosses the picture";
        EXPECT_LE (largest, 4) << "levels of 255 at the worst pixel";
        EXPECT_LT (differing, covered / 4) << "pixels that differ at all, against the stroke's";
    }
}

TEST_F (FFTGraphViewTest, HistogramAddsOneRowPerTickAndLightsTheTonesBin)
{
    FFTHistogram histogram (&analyser);
    histogram.stopTimer();
    histogram.clock = [this] { return now; };
    constexpr int w = 500, h = 100;
    histogram.setSize (w, h);

    // Counts the rows holding at least one bright pixel; the break keeps a row with several from
    // counting twice.
    const auto litRows = [&] (const juce::Image& image)
    {
        int rows = 0;

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getAlpha() > 0 && brightnessAt (image, x, y) > 0.5f)
                {
                    ++rows;
                    break;
                }

        return rows;
    };

    feedTone (1000.0f);
    histogram.tick();
    const auto first = histogram.image.createCopy();
    EXPECT_EQ (litRows (first), 1);

    // The brightest column of the new row is 1 kHz's bin of the displayed ones.
    auto brightest = 0;

    // New rows enter at the bottom, so the search runs along row h - 1; of equally bright columns
    // the leftmost wins.
    for (int x = 1; x < w; ++x)
        if (brightnessAt (first, x, h - 1) > brightnessAt (first, brightest, h - 1))
            brightest = x;

    // Bins are sampleRate / FFT size apart, which puts 1 kHz at this fractional bin; the displayed
    // bins are then stretched over the w columns.
    const auto bin = 1000.0 * analyser.getFFTSize() / sampleRate;
    EXPECT_NEAR ((double) brightest, bin / analyser.getDisplayBins() * w, 2.0);

    renderComponent (histogram);
    renderComponent (histogram);
    EXPECT_TRUE (sameImage (first, histogram.image)) << "paints move nothing";

    // No new audio is needed: the clock has not moved, so the tick adds a second row from the same
    // spectrum and pushes the first up by one.
    histogram.tick();
    EXPECT_EQ (litRows (histogram.image), 2);
    EXPECT_EQ (measureShift (first, histogram.image, 3, false), 1);
}
