/*
 * Checks the CPU meter by setting a processor's load, calling the meter's timerCallback by hand
 * and reading both the shown level and the painted picture. A tick moves the level and painting
 * must leave it alone, so each test ticks before it paints. Expected pictures are drawn again from
 * the level and the bar's colour and compared pixel by pixel. The last test lets the processor
 * measure its own load, with a fake clock in place of the real one.
 */
#include <limits>
#include "DisplayTest.h"
#include "compressor_ui/CPU_Monitor.h"
#include "support/MessagePump.h"
#include "ui/PaintHelpers.h"
#include "ui/StyleSheet.h"

namespace
{
    using namespace tw::test;

    const auto green = juce::Colour (0xFF008000), red = juce::Colour (0xFFFF0000);

    // The meter's background made white, so the bar's colour and opacity read off plainly.
    const auto background = juce::Colours::white;

    class CPU_MonitorTest : public DisplayTest
    {
    protected:
        void TearDown() override
        {
            // The tick source is set for the class, not for one processor, so it would carry over
            // into later tests. Resetting it here covers a test that ends before its own reset.
            InternalPlugin::setTickSourceForTesting (nullptr);
            DisplayTest::TearDown();
        }

        std::unique_ptr<CPU_Monitor> makeMeter (InternalPlugin& p)
        {
            auto meter = std::make_unique<CPU_Monitor> (&p);
            // The level depends on the number of ticks, so the meter's own timer must not add any
            // to those the tests make.
            meter->stopTimer();
            meter->setColour (StyleSheet::deepBackgroundColourId, background);
            return meter;
        }

        /** How far the bar reaches along row 1 (between the outline's columns). */
        static int barWidth (const juce::Image& image)
        {
            // Holds the column after the last one that differs from the background, so it is a
            // width and stays 0 without a bar. The scan ends before the outline, so a full bar
            // gives at most 49 of 50, within the caller's tolerance of 1.
            int right = 0;

            for (int x = 1; x < image.getWidth() - 1; ++x)
                if (! isNear (image.getPixelAt (x, 1), background, 2))
                    right = x + 1;

            return right;
        }

        /** Whether the meter's inside (within its outline) shows the bar of barColour at level
            over the background and text in the colour the meter gives it (brightness 1 - level
            of the bar's colour, darkened for a light scheme), centred in the current font:
            compared with the same picture drawn from those expectations. */
        static ::testing::AssertionResult showsPercent (const juce::Image& image, const juce::String& text,
                                                         juce::Colour barColour, float level, bool lightScheme = false)
        {
            // The text darkens as the bar grows denser: brightness 0.8 at level 0.2, black at
            // level 1. In a light scheme the first becomes 0.8 * 0.3 = 0.24.
            auto textColour = barColour.withBrightness (1.0f - level);

            if (lightScheme)
                textColour = textColour.withMultipliedBrightness (0.3f);

            const auto bounds = image.getBounds();
            const auto expected = renderWith (bounds.getWidth(), bounds.getHeight(), [&] (juce::Graphics& g)
            {
                g.fillAll (background);
                g.setColour (barColour.withAlpha (level));
                g.fillRect (bounds.toFloat().withWidth ((float) bounds.getWidth() * level));
                g.setColour (textColour);
                g.drawText (text, bounds, juce::Justification::centred, true);
            });

            int differing = 0;

            // The outermost pixels are left out because the expected picture has no outline.
            for (int y = 1; y < bounds.getHeight() - 1; ++y)
                for (int x = 1; x < bounds.getWidth() - 1; ++x)
                    differing += isNear (image.getPixelAt (x, y), expected.getPixelAt (x, y), 3) ? 0 : 1;

            if (differing == 0)
                return ::testing::AssertionSuccess();

            return ::testing::AssertionFailure() << "\"" << text << "\": " << differing << " pixels differ";
        }
    };
}

TEST_F (CPU_MonitorTest, ShownLevelRisesAtOnceAndSinksPerTickNotPerPaint)
{
    const auto nan = std::numeric_limits<float>::quiet_NaN();

    struct Step
    {
        float load, level;
        juce::StringArray texts;     // any of them (float precision); none: only the background
    };

    // A higher load is shown at once; a lower one closes a twentieth of the gap per tick: 0.9 -
    // 0.05 * (0.9 - 0.1) = 0.86, then 0.86 - 0.05 * 0.76 = 0.822. Loads outside 0 to 1 are
    // limited. NaN keeps the level but shows nothing, and the next tick goes on from 0.5 to 0.495.
    // The percentage is cut off, not rounded, so 0.786 reads 78%.
    const std::vector<std::vector<Step>> sequences = {
        { { 0.9f, 0.9f, { "89%", "90%" } }, { 0.1f, 0.86f, { "85%" } }, { 0.1f, 0.822f, { "82%" } }, { 0.1f, 0.786f, { "78%" } } },
        { { 0.2f, 0.2f, { "20%" } } },
        { { 1.7f, 1.0f, { "100%" } } },
        { { 0.5f, 0.5f, { "50%" } }, { nan, 0.5f, {} }, { 0.4f, 0.495f, { "49%" } } },
        { { -0.3f, 0.0f, { "0%" } } },
    };

    for (const auto& sequence : sequences)
    {
        CompressorProcessor p;
        auto meter = makeMeter (p);

        for (size_t i = 0; i < sequence.size(); ++i)
        {
            const auto& step = sequence[i];
            SCOPED_TRACE ("load " + juce::String (step.load) + ", step " + juce::String ((int) i));

            p.cpuLoad = step.load;
            meter->timerCallback();
            EXPECT_NEAR (meter->getShownLevel(), step.level, 0.001f);

            const auto image = paintOwn (*meter);

            // Repeated paints without a tick must give the same picture, or the meter would sink
            // faster whenever its window is redrawn.
            for (int paint = 0; paint < 3; ++paint)
                EXPECT_TRUE (sameImage (paintOwn (*meter), image)) << "paint " << paint;

            EXPECT_NEAR (meter->getShownLevel(), step.level, 0.001f);

            if (step.texts.isEmpty())
            {
                // 50 x 18 is the whole meter, so the outline has to be missing as well.
                EXPECT_EQ (countInk (image, image.getBounds(), background, 0), 50 * 18) << "only the background";
                continue;
            }

            // Red needs both the load and the shown level above one half, and its share comes from
            // the load: 0.9 gives (0.9 - 0.5) * 2 = 0.8. At exactly 0.5 the bar is still green.
            const auto barColour = std::isfinite (step.load) && step.load > 0.5f && step.level > 0.5f
                                     ? green.interpolatedWith (red, juce::jlimit (0.0f, 1.0f, (step.load - 0.5f) * 2.0f))
                                     : green;

            EXPECT_NEAR (barWidth (image), 50.0f * step.level, 1.0f);

            if (step.level > 0.0f)
                EXPECT_NEAR (alphaOver (image, 2, 1, barColour, background), step.level, 0.01f);

            bool shown = false;

            for (const auto& text : step.texts)
                shown = shown || showsPercent (image, text, barColour, meter->getShownLevel());

            EXPECT_TRUE (shown) << step.texts.joinIntoString (" or ") << ": "
                                << showsPercent (image, step.texts[0], barColour, meter->getShownLevel()).message();

            // The outline.
            EXPECT_TRUE (pixelIs (image, 0, 9, meter->findColour (StyleSheet::buttonColourId)));
            EXPECT_TRUE (pixelIs (image, 49, 9, meter->findColour (StyleSheet::buttonColourId)));
        }
    }
}

TEST_F (CPU_MonitorTest, BarTurnsTowardRedWithTheLoadOfTheMomentAboveOneHalf)
{
    CompressorProcessor p;
    auto meter = makeMeter (p);

    // One meter goes through these in order, and 0.86 holds only because 0.9 was shown before it.
    // A load of 1.2 would give a red share of 1.4, which is limited to 1.
    const struct
    {
        float load, level;
        juce::Colour bar;
    } steps[] = {
        { 0.9f, 0.9f,  green.interpolatedWith (red, 0.8f) },
        { 0.1f, 0.86f, green },                                   // still above one half: pure green
        { 0.9f, 0.9f,  green.interpolatedWith (red, 0.8f) },
        { 1.2f, 1.0f,  red },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.load);
        p.cpuLoad = step.load;
        meter->timerCallback();
        ASSERT_NEAR (meter->getShownLevel(), step.level, 0.001f);

        const auto image = paintOwn (*meter);
        EXPECT_TRUE (pixelIs (image, 2, 1, background.overlaidWith (step.bar.withAlpha (meter->getShownLevel())), 2));
    }
}

TEST_F (CPU_MonitorTest, ALightSchemeDarkensTheText)
{
    CompressorProcessor p;
    auto meter = makeMeter (p);
    auto& look = dynamic_cast<StyleSheet&> (juce::LookAndFeel::getDefaultLookAndFeel());
    // Changes the look that components share by default, hence installDefaultLook at the end. The
    // meter's background stays as makeMeter set it, because a component's own colour comes before
    // the look's.
    look.setColourScheme (juce::Colours::white, 1.0f, 0.0f);
    ASSERT_TRUE (isLightScheme());

    p.cpuLoad = 0.2f;
    meter->timerCallback();
    const auto image = paintOwn (*meter);
    EXPECT_TRUE (showsPercent (image, "20%", green, 0.2f, true));

    installDefaultLook();
}

namespace
{
    std::atomic<juce::int64> fakeTicks { 0 }, fakeTickStep { 0 };

    // Returns the time after the step, so two successive readings differ by exactly one step.
    juce::int64 advanceFakeClock()
    {
        return fakeTicks += fakeTickStep.load();
    }
}

TEST_F (CPU_MonitorTest, ShowsTheShareOfRealTimeThatTheProcessorsBlocksTake)
{
    CompressorProcessor p;
    ASSERT_TRUE (pumpUntil ([&] { return ! p.isBusy(); })) << "a block while a state is applied measures nothing";
    prepare (p);
    auto meter = makeMeter (p);

    // The clock moves on by half a block's duration (rounded up to a whole tick) each time it is
    // read, and a block reads it when it starts and when it ends.
    fakeTickStep = (juce::int64) std::ceil (0.5 * blockSize / sampleRate * (double) juce::Time::getHighResolutionTicksPerSecond());
    // The fake clock is in place just for this one block. Start and end readings lie one step
    // apart, so a block lasting 10 ms, for example, appears to take 5 ms, a load of 0.5.
    InternalPlugin::setTickSourceForTesting (advanceFakeClock);

    juce::AudioBuffer<float> block (p.getTotalNumInputChannels(), blockSize);
    block.clear();
    juce::MidiBuffer midi;
    p.processBlock (block, midi);
    InternalPlugin::setTickSourceForTesting (nullptr);

    meter->timerCallback();
    // One tick is enough, since a rising level is taken over at once.
    EXPECT_NEAR (meter->getShownLevel(), 0.5f, 0.001f);
    EXPECT_TRUE (showsPercent (paintOwn (*meter), "50%", green, 0.5f));

    savePng (renderComponent (*meter, 4.0f), "cpu_monitor_50");
}
