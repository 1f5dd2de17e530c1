#include <algorithm>
#include <cstring>
#include <map>
#include "DefaultSignal.h"
#include "DisplayTest.h"
#include "SignalPlayer.h"
#include "compressor_ui/CompressorUI.h"
#include "core/GlobalConstants.h"
#include "support/AllocationCounter.h"
#include "support/DefaultLook.h"
#include "support/MessagePump.h"
#include "support/Rendering.h"
#include "support/XErrors.h"
#include "ui/AP_Editor.h"
#include "ui/AP_Layout.h"
#include "ui/StyleSheet.h"
#include "ui/WindowRenderer.h"

namespace
{
    using namespace tw::test;

    /** The compressor as a host holds it: the top-level instance, prepared, its transport
        playing and the detector equaliser on, so every display has something to show. */
    class CompressorEditorTest : public DisplayTest
    {
    protected:
        void SetUp() override
        {
            DisplayTest::SetUp();
            processor.setTopLevelAndMarkLoaded();
            processor.registerParameters();
            ASSERT_TRUE (pumpUntil ([&] { return processor.areSettingsLoaded() && ! processor.isBusy(); }));
            processor.sharedData->getProductSettings().setProperty ("useGL", false, nullptr);
            host.info.setIsPlaying (true);
            host.info.setBpm (120.0);
            prepare (processor);
            processor.sharedData->playHead.syncFrom (&host);
            set (processor, CompressorProcessor::filterEnableIndex, 1.0f);
            xErrorsBefore = XErrors::count();
        }

        void TearDown() override
        {
            EXPECT_EQ (XErrors::count(), xErrorsBefore) << XErrors::describeLast();
            DisplayTest::TearDown();
        }

        /** Opened as a host opens it, on the desktop, so its timers and repaints run for real. */
        AP_Editor* open()
        {
            auto* editor = dynamic_cast<AP_Editor*> (processor.createEditorIfNeeded());

            if (editor != nullptr)
            {
                editor->setTopLeftPosition (100, 100);
                editor->addToDesktop (0);
                editor->setVisible (true);
            }

            return editor;
        }

        /** Closed as a host closes it: the processor hears of it first. */
        void close (AP_Editor* editor)
        {
            processor.editorBeingDeleted (editor);
            delete editor;
        }

        CompressorProcessor processor;
        int xErrorsBefore = 0;
    };

    /** The shell as it painted before it kept anything but its two pictures: the background
        picture drawn whole, the bar's controls and the panel (its titles, its children in their
        order, with the history's picture blended at its opacity: JUCE's own image blend), the
        veil while the processor is off, and the light drawn whole over all of it. */
    void paintTheShellDirectly (juce::Graphics& g, AP_Layout& layout, CompressorUI& panel, float scale)
    {
        const auto pictures = layout.getBackground (scale);
        const auto drawWhole = [&] (const juce::Image& picture)
        {
            g.setOpacity (1.0f);
            g.drawImageTransformed (picture, juce::AffineTransform::scale (1.0f / pictures.scale));
        };

        const auto paintChild = [&] (juce::Component& child, juce::Component& parent, const std::function<void()>& paint)
        {
            juce::Graphics::ScopedSaveState state (g);
            g.setOrigin (layout.getLocalPoint (&parent, child.getPosition()));
            g.reduceClipRegion (child.getLocalBounds());
            paint();
        };

        drawWhole (pictures.picture);

        for (auto* child : layout.getChildren())
        {
            if (! child->isVisible())
                continue;

            if (child != &panel)
            {
                paintChild (*child, layout, [&] { child->paintEntireComponent (g, false); });
                continue;
            }

            paintChild (panel, layout, [&] { panel.paint (g); });

            for (auto* item : panel.getChildren())
            {
                if (! item->isVisible())
                    continue;

                paintChild (*item, panel, [&]
                {
                    if (item != &panel.historyGraph)
                    {
                        item->paintEntireComponent (g, false);
                        return;
                    }

                    g.setOpacity (panel.historyGraph.getOpacity());
                    g.drawImageAt (panel.historyGraph.historyImage, 0, 0);
                    g.setOrigin (panel.historyGraph.zoomButton.getPosition());
                    panel.historyGraph.zoomButton.paintEntireComponent (g, false);
                });
            }
        }

        if (pictures.veiled)
        {
            const auto live = layout.liveButton->getMidiParam()->getNormalisedValue() != 0.0f;
            g.setColour (layout.findColour (StyleSheet::backgroundColourId).withAlpha ((juce::uint8) (live ? 89 : 191)));
            g.fillRect (layout.getLocalBounds().withTrimmedTop (AP_Layout::barBottom));
        }

        drawWhole (pictures.overlay);
    }

    /** The largest difference of a colour channel between the two pictures inside area. */
    int largestDifference (const juce::Image& a, const juce::Image& b, const juce::RectangleList<int>& area)
    {
        auto largest = 0;

        for (const auto& r : area)
            for (int y = r.getY(); y < r.getBottom(); ++y)
                for (int x = r.getX(); x < r.getRight(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                const auto d = juce::jmax (std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                      std::abs (p.getBlue() - q.getBlue()));
                largest = juce::jmax (largest, d);
            }

        return largest;
    }
}

TEST_F (CompressorEditorTest, TheEditorShowsTheCompressorsPanel)
{
    auto* editor = open();
    ASSERT_NE (editor, nullptr);
    auto* panel = dynamic_cast<CompressorUI*> (editor->getContent());
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->processor, &processor);
    EXPECT_EQ (panel->getBounds().getWidth(), CompressorUI::defaultWidth);
    EXPECT_EQ (panel->getBounds().getHeight(), CompressorUI::defaultHeight);
    close (editor);
}

TEST_F (CompressorEditorTest, OpensAndClosesWhileAudioPlays)
{
    tw::offline::SignalPlayer player (processor, tw::offline::createDefaultSignal (sampleRate), sampleRate, blockSize);
    player.start();

    for (int i = 0; i < 10; ++i)
    {
        auto* editor = open();
        ASSERT_NE (editor, nullptr);
        pumpFor (60);
        close (editor);
        pumpFor (10);
    }

    player.stop();
    EXPECT_GT (player.getBlocksPlayed(), 0);
}

TEST_F (CompressorEditorTest, TheAudioThreadAllocatesNothingWhileTheEditorIsOpen)
{
    auto* editor = open();
    ASSERT_NE (editor, nullptr);

    const auto signal = tw::offline::createDefaultSignal (sampleRate);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);   // the first block settles what a prepared processor keeps

    // A second of the drum signal at real-time pace, while the editor's displays tick.
    const auto allocations = countAllocationsWhileMessagesFlow ([&]
    {
        for (int start = 0; start + blockSize <= (int) sampleRate; start += blockSize)
        {
            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, signal, ch, start, blockSize);

            processor.processBlock (block, midi);
            juce::Thread::sleep (10);
        }
    });

    EXPECT_EQ (allocations, 0);

    // The displays did see the signal.
    auto* panel = dynamic_cast<CompressorUI*> (editor->getContent());
    ASSERT_NE (panel, nullptr);
    EXPECT_TRUE (pumpUntil ([&] { return panel->inMeter.getLevelPosition (0) > 0.0f; }));
    close (editor);
}

TEST_F (CompressorEditorTest, TheHistoryComposedOverTheShellLooksAsIfBlendedAndFollowsTheShell)
{
    auto* editor = open();
    ASSERT_NE (editor, nullptr);
    auto* panel = dynamic_cast<CompressorUI*> (editor->getContent());
    ASSERT_NE (panel, nullptr);
    auto* layout = dynamic_cast<AP_Layout*> (panel->getParentComponent());
    ASSERT_NE (layout, nullptr);
    auto& history = panel->historyGraph;

    // Something in the history, so its picture differs from what lies under it.
    juce::AudioBuffer<float> block (2, blockSize);
    const auto signal = tw::offline::createDefaultSignal (sampleRate);

    for (int start = 0; start + blockSize <= signal.getNumSamples() / 4; start += blockSize)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, signal, ch, start, blockSize);

        juce::MidiBuffer midi;
        processor.processBlock (block, midi);
    }

    history.stopTimer();
    history.timerCallback();

    // Inside the shell the graph covers what lies behind it; alone it is seen through (the
    // panel's own test).
    EXPECT_TRUE (history.isOpaque());
    EXPECT_EQ (history.getOpacity(), 0.5f);

    auto& look = installDefaultLook();
    const auto area = layout->getLocalArea (&history, history.getLocalBounds());

    // The large knobs, scattered over the panel and over the history, as the host's automation
    // repaints them.
    juce::RectangleList<int> knobs;

    for (auto* knob : panel->paramSliders)
        if (knob->isVisible() && knob->getWidth() >= 50 && knob->getHeight() >= 50)
            knobs.addWithoutMerging (layout->getLocalArea (knob, knob->getLocalBounds()));

    ASSERT_GE (knobs.getNumRectangles(), 4);

    struct Step
    {
        const char* what;
        std::function<void()> change;
        float scale;
    };

    const Step steps[] =
    {
        { "as opened",                      [] {},                                                                 1.0f },
        { "at twice the pixels",            [] {},                                                                 2.0f },
        { "at a fractional scale",          [] {},                                                                 1.25f },
        { "a new scheme",                   [&] { look.setColourScheme (juce::Colour (0xff2e8b57), 0.3f, 0.1f); },  1.0f },
        { "the window moved",               [&] { editor->setTopLeftPosition (400, 250); },                        1.0f },
        { "veiled while off",               [&] { processor.enableParam.setValue (0.0f); },                        1.0f },
        { "new columns",                    [&] { processor.enableParam.setValue (1.0f);
                                                  for (int i = 0; i < 20; ++i)
                                                  {
                                                      juce::MidiBuffer midi;
                                                      processor.processBlock (block, midi);
                                                  }
                                                  history.timerCallback(); },                                      1.0f },
    };

    for (const auto& step : steps)
    {
        step.change();
        layout->sendLookAndFeelChange();
        renderComponent (*layout, step.scale);   // the controls settle their pictures and tints

        const auto render = [&] (const juce::RectangleList<int>* clip, const std::function<void (juce::Graphics&)>& paint)
        {
            return renderWith (juce::roundToInt ((float) layout->getWidth() * step.scale),
                               juce::roundToInt ((float) layout->getHeight() * step.scale), [&] (juce::Graphics& g)
            {
                g.addTransform (juce::AffineTransform::scale (step.scale));

                if (clip != nullptr)
                    g.reduceClipRegion (*clip);

                paint (g);
            });
        };

        const auto paintTheShell = [&] (juce::Graphics& g) { layout->paintEntireComponent (g, false); };
        const auto direct = render (nullptr, [&] (juce::Graphics& g) { paintTheShellDirectly (g, *layout, *panel, step.scale); });
        const auto composed = render (nullptr, paintTheShell);
        const auto inPixels = [&] (juce::Rectangle<int> r) { return (r.toFloat() * step.scale).getSmallestIntegerContainer(); };

        // All of the shell but its controls: the history where it lies bare (the light in its
        // picture), the bar, the frame, the titles and the gaps between the panel's controls. The
        // controls are left out (some keep pictures of themselves, which a direct paint draws
        // anew, and some texts change as they paint); the knobs' repaint below looks under them.
        juce::RectangleList<int> compared (inPixels (layout->getLocalBounds()));
        const auto leaveOut = [&] (juce::Component& c)
        {
            if (c.isVisible())
                compared.subtract (inPixels (layout->getLocalArea (&c, c.getLocalBounds())));
        };

        for (auto* child : layout->getChildren())
            if (child != panel)
                leaveOut (*child);

        for (auto* child : panel->getChildren())
        {
            if (child != &history)
                leaveOut (*child);

            for (auto* grandchild : child->getChildren())
                leaveOut (*grandchild);
        }

        juce::RectangleList<int> knobPixels;

        for (const auto& r : knobs)
            knobPixels.add (inPixels (r));

        auto graphShown = compared;
        graphShown.clipTo (inPixels (area));
        ASSERT_GT (graphShown.getBounds().getHeight(), area.getHeight() * step.scale / 2) << step.what;
        EXPECT_LE (largestDifference (composed, direct, compared), 3) << step.what;

        // Only the knobs repainted, as while a host automates: the same pixels as the whole paint
        // (a knob's edges, clipped otherwise at scaled pixels, move by a level).
        EXPECT_LE (largestDifference (render (&knobs, paintTheShell), composed, knobPixels), 1) << step.what;

        // A window's frame renders through the look's renderer, which draws the shell's pictures
        // and the history's straight into the frame: the same bytes as JUCE's own drawing.
        if (step.scale == 1.0f)
        {
            auto frameClip = knobs;
            frameClip.add (area);
            frameClip.add ({ 0, 0, layout->getWidth(), AP_Layout::barBottom + 6 });

            const auto paintFrame = [&] (bool window)
            {
                juce::Image frame (juce::Image::ARGB, layout->getWidth(), layout->getHeight(), true);
                const auto context = window ? look.createGraphicsContext (frame, {}, frameClip)
                                            : std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (frame, juce::Point<int>(), frameClip);
                EXPECT_EQ (dynamic_cast<WindowRenderer*> (context.get()) != nullptr, window);
                juce::Graphics g (*context);
                layout->paintEntireComponent (g, false);
                return frame;
            };

            const auto viaWindow = paintFrame (true), viaJuce = paintFrame (false);
            const juce::Image::BitmapData a (viaWindow, juce::Image::BitmapData::readOnly), b (viaJuce, juce::Image::BitmapData::readOnly);
            auto differing = 0;

            for (int y = 0; y < viaWindow.getHeight(); ++y)
                differing += std::memcmp (a.getLinePointer (y), b.getLinePointer (y), (size_t) (a.width * a.pixelStride)) != 0 ? 1 : 0;

            EXPECT_EQ (differing, 0) << step.what << ": rows that differ";
        }

        // The composed picture is not the bare background: the graph shows through.
        const auto probe = (area.getCentre().toFloat() * step.scale).toInt();
        EXPECT_NE (composed.getPixelAt (probe.x, probe.y), layout->getBackground (step.scale).picture.getPixelAt (probe.x, probe.y))
            << step.what;
    }

    close (editor);
}

namespace
{
    /** Stands in for a view's kept picture and keeps what the window shows of the view: only the
        areas the view (or a child of it) asked to repaint are painted again, as a window's frame
        keeps whatever no repaint reached. */
    struct ShownPicture : public juce::CachedComponentImage
    {
        static ShownPicture& installOn (juce::Component& c)
        {
            auto* picture = new ShownPicture (c);
            c.setCachedComponentImage (picture);
            return *picture;
        }

        void paint (juce::Graphics& g) override
        {
            if (image.getWidth() != owner.getWidth() || image.getHeight() != owner.getHeight())
            {
                image = juce::Image (juce::Image::ARGB, owner.getWidth(), owner.getHeight(), true);
                stale = owner.getLocalBounds();
            }

            // A repaint asked for during the paint is for the next frame, as a window's is.
            if (const auto toPaint = std::exchange (stale, {}); ! toPaint.isEmpty())
            {
                for (const auto& r : toPaint)
                    image.clear (r);

                juce::Graphics pg (image);
                pg.reduceClipRegion (toPaint);
                owner.paintEntireComponent (pg, true);
            }

            g.drawImageAt (image, 0, 0);
        }

        bool invalidateAll() override                               { stale = owner.getLocalBounds(); return true; }
        bool invalidate (const juce::Rectangle<int>& r) override   { stale.add (r.getIntersection (owner.getLocalBounds())); return true; }
        void releaseResources() override                            { image = {}; }

        juce::Image image;
        juce::RectangleList<int> stale;

    private:
        explicit ShownPicture (juce::Component& c) : owner (c) {}
        juce::Component& owner;
    };

    /** The panel's displays and switches whose pictures follow a preset. */
    std::vector<std::pair<juce::String, juce::Component*>> presetViews (CompressorUI& panel)
    {
        return { { "equaliser pad", panel.eqChart.get() }, { "transfer curve", panel.curveGraph.get() },
                 { "AutoRelease", &panel.autoReleaseButton }, { "Feedback", &panel.feedbackButton },
                 { "Peak", &panel.peakButton }, { "equaliser switch", &panel.eqButton },
                 { "AutoMakeup", &panel.autoMakeupButton }, { "Compress", &panel.compressButton },
                 { "Expand", &panel.expandButton }, { "Up", &panel.upButton }, { "Down", &panel.downButton },
                 { "stereo", &panel.stereoModeButton } };
    }

    /** The curve's and the pad's own clocks are stopped: the test ticks them itself. A new
        curve's trail opens over the curve and fades: ticked until it has faded away. */
    void holdTheDisplaysClocks (CompressorUI& panel)
    {
        panel.eqChart->stopTimer();
        panel.curveGraph->stopTimer();

        for (int i = 0; i <= DynamicsCurveGraph::trailSettleTicks; ++i)
            panel.curveGraph->timerCallback();
    }
}

TEST_F (CompressorEditorTest, EveryDisplayShowsALoadedPresetOrARestoredStateInTheNextFrame)
{
    // The factory presets, installed as the main job installs them.
    const auto core = AppFolders::get().presetsFolder.getChildFile ("Compressor/Core");
    ASSERT_TRUE (core.createDirectory().wasOk());

    for (const auto& entry : juce::RangedDirectoryIterator (juce::File (juce::SystemStats::getEnvironmentVariable ("TW_TEST_SOURCE_DIR", {}))
                                                                .getChildFile ("resources/presets/Core"), false, "*.fx"))
        ASSERT_TRUE (entry.getFile().copyFileTo (core.getChildFile (entry.getFile().getFileName())));

    auto* editor = open();
    ASSERT_NE (editor, nullptr);
    auto* panel = dynamic_cast<CompressorUI*> (editor->getContent());
    ASSERT_NE (panel, nullptr);
    auto* peer = editor->getPeer();
    ASSERT_NE (peer, nullptr);

    std::map<juce::Component*, ShownPicture*> shown;

    for (const auto& [name, view] : presetViews (*panel))
        shown[view] = &ShownPicture::installOn (*view);

    holdTheDisplaysClocks (*panel);
    peer->performAnyPendingRepaintsNow();

    processor.loadPreset ("Drum Bus Glue");
    ASSERT_TRUE (pumpUntil ([&] { return ! processor.isBusy(); }));
    juce::MemoryBlock drumBusGlue;
    processor.getStateInformation (drumBusGlue);

    struct Step
    {
        const char* what;
        std::function<void()> change;
    };

    const Step steps[] =
    {
        // "<" from the first preset, and ">" back: the equaliser on at 120 Hz, then off at 8 kHz.
        { "Vocal Leveller", [&] { processor.previousPreset(); } },
        { "Bass Leveller", [&] { processor.nextPreset(); } },
        { "Noise Gate", [&] { processor.loadPreset ("Noise Gate"); } },
        { "Vintage Feedback", [&] { processor.loadPreset ("Vintage Feedback"); } },
        { "Mid-Side Glue", [&] { processor.loadPreset ("Mid-Side Glue"); } },
        { "the host restores Drum Bus Glue", [&] { processor.setStateInformation (drumBusGlue.getData(), (int) drumBusGlue.getSize()); } },
        { "Peak Catcher", [&] { processor.loadPreset ("Peak Catcher"); } },
    };

    processor.loadPreset ("Bass Leveller");
    ASSERT_TRUE (pumpUntil ([&] { return ! processor.isBusy(); }));
    pumpFor (100);

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.what);
        step.change();
        ASSERT_TRUE (pumpUntil ([&] { return ! processor.isBusy(); }));
        pumpFor (100);

        // Something else (a knob over the view, a caption beside it) repaints a corner of each
        // view before the view's own clock ticks; then the clock ticks, and the frame after
        // that is the one compared.
        for (const auto& [name, view] : presetViews (*panel))
            view->repaint (0, 0, 6, 6);

        peer->performAnyPendingRepaintsNow();
        panel->eqChart->timerCallback();
        panel->curveGraph->timerCallback();
        pumpFor (100);
        peer->performAnyPendingRepaintsNow();

        const auto views = presetViews (*panel);
        std::vector<juce::Image> frame;

        for (const auto& [name, view] : views)
            frame.push_back (shown[view]->image.createCopy());

        // A new editor opened on the same state, where the old one stands. Its views take their
        // tints from where the window stands, which a loaded display server reports late: the
        // new editor is the reference, so it is given the time to settle.
        std::unique_ptr<juce::AudioProcessorEditor> fresh (processor.createEditor());
        fresh->setTopLeftPosition (editor->getPosition());
        fresh->addToDesktop (0);
        fresh->setVisible (true);
        auto* freshPanel = dynamic_cast<CompressorUI*> (dynamic_cast<AP_Editor&> (*fresh).getContent());
        ASSERT_NE (freshPanel, nullptr);
        holdTheDisplaysClocks (*freshPanel);
        const auto freshViews = presetViews (*freshPanel);

        // Translucent edges composed over a cleared picture round a few levels apart from ones
        // drawn at once; a picture of other settings differs by a hundred and more.
        constexpr int rounding = 8;
        const auto differences = [&]
        {
            std::vector<int> d;

            for (size_t i = 0; i < views.size(); ++i)
            {
                const auto expected = renderComponent (*freshViews[i].second);
                d.push_back (expected.getBounds() == frame[i].getBounds() ? largestDifference (frame[i], expected) : 255);
            }

            return d;
        };

        pumpUntil ([&] { const auto d = differences(); return std::all_of (d.begin(), d.end(), [] (int x) { return x <= rounding; }); });
        const auto d = differences();

        for (size_t i = 0; i < views.size(); ++i)
        {
            EXPECT_LE (d[i], rounding) << views[i].first;

            if (d[i] > rounding)
            {
                savePng (frame[i], juce::String (step.what) + " " + views[i].first + " shown");
                savePng (renderComponent (*freshViews[i].second), juce::String (step.what) + " " + views[i].first + " fresh");
            }
        }

        fresh->removeFromDesktop();
    }

    close (editor);
}
