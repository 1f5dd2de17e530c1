// What one control of the compressor's panel costs to draw anew for a new value, as a host that
// automates every parameter makes it do at every tick of the controls' clock: the parameter
// takes a new value, the caption shows it, and the editor paints the control's area (the shell's
// pictures, the panel and the displays under it, and the control). "NewValue" rows paint the
// control straight into the window, as it does while a host moves it at every tick;
// "NewValueKept" rows draw it into the picture the panel has it keep and copy that, as at a
// single new value. "Under" rows paint the same area with the control's picture kept, as a
// display under it makes the window do. The response curve's row moves threshold, ratio and knee
// and ticks the curve while a steady signal's point rests on it. "AutomatedFrame" gives every
// control of the panel a new value, ticks the curve and paints the region they make up, as one
// frame of the window does while a host automates every parameter ("Kept": with the pictures;
// "JuceRenderer": through JUCE's own software renderer instead of the one the look makes for a
// window's frames). Every paint renders as the window's does, through the look's renderer.
// Each row is compared with drawing an opaque image of the area's size, in the same run. Opens no
// window, but needs an X display for JUCE's GUI: run it under xvfb-run -a. The "Meters" row gives
// both level meters a new level and a tick, and paints their areas, as each frame does while a
// signal plays; the "HistoryColumns" row hands the history a tick's worth of new values (10, as
// at its default rate, as a host's automation moves them) and draws them into its picture,
// without the window's paint. The figures
// move with the machine's load; for a steady count of the work, run a row under callgrind with
// --toggle-collect on tickControl, tickCurve, tickFrame, tickMeters or tickHistory.
#include "compressor_ui/CompressorUI.h"
#include "compressor_ui/DynamicsCurveGraph.h"
#include "engine/CompressorProcessor.h"
#include "framework/MySharedData.h"
#include "support/GuiBenchMain.h"
#include "tests/support/FakePlayHead.h"
#include "ui/AP_Editor.h"
#include "ui/NameAndValueLabel.h"
#include "ui/TW_Slider.h"

namespace
{
    using Index = CompressorProcessor::ParameterIndex;

    /** The compressor with its editor, as a host opens it, at the editor's own size and 1x. */
    struct Session
    {
        Session()
        {
            processor.setPlayHead (&host);
            processor.sharedData->playHead.syncFrom (&host);
            processor.prepareToPlay (48000.0, 512);
            processor.sharedData->getProductSettings().setProperty ("useGL", false, nullptr);
            editor = std::make_unique<AP_Editor> (processor.createUI(), &processor);
            panel = findPanel (*editor);
            // As the window's own picture on a 32-bit X display (Xvfb's): ARGB.
            target = juce::Image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);

            // The first paint makes every kept picture.
            juce::Graphics g (target);
            editor->paintEntireComponent (g, false);
        }

        ~Session()
        {
            processor.editorBeingDeleted (editor.get());
            editor.reset();
            processor.releaseResources();
        }

        static CompressorUI* findPanel (juce::Component& c)
        {
            if (auto* p = dynamic_cast<CompressorUI*> (&c))
                return p;

            for (auto* child : c.getChildren())
                if (auto* p = findPanel (*child))
                    return p;

            return nullptr;
        }

        /** The area of c in the editor, as the window repaints it. */
        juce::Rectangle<int> areaOf (juce::Component& c) const
        {
            return editor->getLocalArea (&c, c.getLocalBounds());
        }

        /** What the window's paint does for a repainted region: it renders through the context
            the look makes for a window's frame, or (windowRenderer false) through JUCE's own
            software renderer, as a component's kept picture is painted. */
        void paintArea (const juce::RectangleList<int>& region, bool windowRenderer = true)
        {
            const auto context = windowRenderer ? editor->getLookAndFeel().createGraphicsContext (target, {}, region)
                                                : std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (target, juce::Point<int>(), region);
            juce::Graphics g (*context);
            editor->paintEntireComponent (g, false);
        }

        tw::test::FakePlayHead host = tw::test::FakePlayHead::playing();
        CompressorProcessor processor;
        std::unique_ptr<AP_Editor> editor;
        CompressorUI* panel = nullptr;
        juce::Image target;
        juce::Random random { 3 };
    };

    struct Control
    {
        const char* name;
        std::function<TW_Slider& (CompressorUI&)> find;
    };

    const Control controls[] =
    {
        { "knob_threshold",  [] (CompressorUI& p) -> TW_Slider& { return *p.paramSliders[Index::thresholdIndex]; } },
        { "knob_mix",        [] (CompressorUI& p) -> TW_Slider& { return *p.paramSliders[Index::mixIndex]; } },
        { "bar_knee",        [] (CompressorUI& p) -> TW_Slider& { return *p.paramSliders[Index::kneeIndex]; } },
        { "bar_res",         [] (CompressorUI& p) -> TW_Slider& { return *p.paramSliders[Index::filterResIndex]; } },
        { "bar_ratio",       [] (CompressorUI& p) -> TW_Slider& { return p.ratioSlider; } },
        { "fader_in",        [] (CompressorUI& p) -> TW_Slider& { return *p.inMeter.getSlider(); } },
    };

    juce::String rowName (const char* name, juce::Rectangle<int> area)
    {
        return juce::String (name) + "_" + juce::String (area.getWidth()) + "x" + juce::String (area.getHeight());
    }

    void BM_Blit (benchmark::State& state, juce::Rectangle<int> area)
    {
        juce::Image source (juce::Image::RGB, area.getWidth(), area.getHeight(), true);
        source.clear (source.getBounds(), juce::Colours::darkslateblue);
        juce::Image target (juce::Image::ARGB, area.getWidth(), area.getHeight(), true);

        for (auto _ : state)
        {
            juce::Graphics g (target);
            g.drawImageAt (source, 0, 0);
            benchmark::DoNotOptimize (target.getPixelData());
        }
    }

    /** One tick of a control: a new value for its parameter, shown as the control's tick shows
        it, then the window's paint of its area. Or (moving false) the same area painted for a
        display under the control, the control's picture kept. Not inlined, so that a profiler
        or callgrind (--toggle-collect) can count exactly this. */
    [[gnu::noinline]] void tickControl (Session& session, TW_Slider& knob, juce::Rectangle<int> area, bool moving)
    {
        if (moving)
        {
            knob.getParameter()->setValueInternal (session.random.nextFloat(), false, 0.0);

            if (auto* caption = knob.getNameLabel())
                caption->valueText();

            knob.repaint();
        }

        session.paintArea (area);
    }

    /** keptPicture: the control draws into the picture the panel has it keep, as at a single new
        value; otherwise it paints straight into the window, as it does from the second tick in a
        row that brings a new value. */
    void BM_NewValue (benchmark::State& state, const Control& control, bool moving, bool keptPicture)
    {
        Session session;
        auto& knob = control.find (*session.panel);
        const auto area = session.areaOf (knob);
        knob.setBufferedToImage (keptPicture);

        for (auto _ : state)
            tickControl (session, knob, area, moving);
    }

    /** One tick of the curve: threshold, ratio and knee move, the curve's tick, its paint. */
    [[gnu::noinline]] void tickCurve (Session& session, DynamicsCurveGraph& graph, juce::Rectangle<int> area)
    {
        auto& p = session.processor;

        for (auto index : { Index::thresholdIndex, Index::ratioIndex, Index::kneeIndex })
            p.getParam (index)->setValueInternal (session.random.nextFloat(), false, 0.0);

        p.curveDirty = true;
        graph.timerCallback();
        session.paintArea (area);
    }

    void BM_Curve (benchmark::State& state)
    {
        Session session;
        auto& graph = *session.panel->curveGraph;
        graph.stopTimer();
        const auto area = session.areaOf (graph);

        // A steady signal, as the sine of the editor's benchmark gives: the trail comes to rest.
        session.processor.detInLevel = 0.3f;
        session.processor.postGainReductionLevel = 0.2f;
        session.processor.envDisplay[0] = 0.3f;

        for (int i = 0; i <= DynamicsCurveGraph::trailSettleTicks; ++i)
            graph.timerCallback();

        for (auto _ : state)
            tickCurve (session, graph, area);
    }

    /** One frame of a host automating every parameter: every control of the panel takes a new
        value and the curve ticks, then the window paints the region they make up, as one
        repaint of the window does. */
    [[gnu::noinline]] void tickFrame (Session& session, const juce::Array<TW_Slider*>& knobs, const juce::RectangleList<int>& region,
                                      bool windowRenderer)
    {
        for (auto* knob : knobs)
        {
            knob->getParameter()->setValueInternal (session.random.nextFloat(), false, 0.0);

            if (auto* caption = knob->getNameLabel())
                caption->valueText();

            knob->repaint();
        }

        session.processor.curveDirty = true;
        session.panel->curveGraph->timerCallback();
        session.paintArea (region, windowRenderer);
    }

    void BM_AutomatedFrame (benchmark::State& state, bool keptPictures, bool windowRenderer = true)
    {
        Session session;
        auto& panel = *session.panel;
        panel.curveGraph->stopTimer();
        juce::Array<TW_Slider*> knobs;

        for (auto* knob : panel.paramSliders)
            if (knob->isVisible() && ! knob->getBounds().isEmpty())
                knobs.add (knob);

        for (auto* knob : { &panel.ratioSlider, &panel.thresholdSlider, panel.inMeter.getSlider(), panel.outMeter.getSlider() })
            if (knob != nullptr && knob->isVisible())
                knobs.add (knob);

        juce::RectangleList<int> region (session.areaOf (*panel.curveGraph));

        for (auto* knob : knobs)
        {
            knob->setBufferedToImage (keptPictures);
            region.add (session.areaOf (*knob));
        }

        for (auto _ : state)
            tickFrame (session, knobs, region, windowRenderer);
    }

    /** One tick of both level meters at new levels, and the window's paint of their areas. */
    [[gnu::noinline]] void tickMeters (Session& session, const juce::RectangleList<int>& region)
    {
        auto& node = session.processor.audioNode;
        juce::AudioBuffer<float> block (2, 64);

        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (block.getWritePointer (c), 0.05f + 0.9f * session.random.nextFloat(), 64);

        node.updateInputLevels (block);
        node.updateOutputLevels (block);

        session.panel->inMeter.timerCallback();
        session.panel->outMeter.timerCallback();
        session.paintArea (region);
    }

    void BM_Meters (benchmark::State& state)
    {
        Session session;
        auto& panel = *session.panel;
        juce::RectangleList<int> region (session.areaOf (panel.inMeter));
        region.add (session.areaOf (panel.outMeter));

        for (auto _ : state)
            tickMeters (session, region);
    }

    /** One tick of the history with a tick's worth of new values, as a host's automation makes
        them: the sine's steady input level, a gain that jumps with every block (two values) and
        the output that follows it. They scroll in and are drawn into its picture. */
    [[gnu::noinline]] void tickHistory (Session& session, int numValues)
    {
        auto& p = session.processor;
        std::array<float, 64> input {}, output {}, gain {};

        for (int i = 0; i < numValues; ++i)
        {
            if (i % 2 == 0)
                gain[(size_t) i] = -24.0f * session.random.nextFloat();
            else
                gain[(size_t) i] = gain[(size_t) i - 1];

            input[(size_t) i] = -12.0f + 0.2f * session.random.nextFloat();
            output[(size_t) i] = input[(size_t) i] + gain[(size_t) i];
        }

        p.inputLevelFifos[0].write (input.data(), numValues);
        p.outputLevelFifos[0].write (output.data(), numValues);
        p.gainFifos[0].write (gain.data(), numValues);
        session.panel->historyGraph.timerCallback();
    }

    void BM_HistoryColumns (benchmark::State& state)
    {
        Session session;
        auto& history = session.panel->historyGraph;
        history.stopTimer();

        // Whatever the set-up queued is thrown away: every tick measured scrolls by a tick's worth.
        juce::Array<float> sink;
        sink.resize (CompressorProcessor::historyCapacity);
        auto& p = session.processor;

        for (auto* fifo : { &p.inputLevelFifos[0], &p.outputLevelFifos[0], &p.gainFifos[0] })
            fifo->readInto (sink, 0);

        for (auto _ : state)
            tickHistory (session, 10);
    }

    void registerAll()
    {
        // The areas, from an editor laid out as the rows will have it.
        Session layout;

        for (const auto& control : controls)
        {
            const auto area = layout.areaOf (control.find (*layout.panel));
            const auto name = rowName (control.name, area).toStdString();
            benchmark::RegisterBenchmark (("BM_Blit/" + name).c_str(), [area] (benchmark::State& s) { BM_Blit (s, area); });
            benchmark::RegisterBenchmark (("BM_NewValue/" + name).c_str(), [&control] (benchmark::State& s) { BM_NewValue (s, control, true, false); });
            benchmark::RegisterBenchmark (("BM_NewValueKept/" + name).c_str(), [&control] (benchmark::State& s) { BM_NewValue (s, control, true, true); });
            benchmark::RegisterBenchmark (("BM_Under/" + name).c_str(), [&control] (benchmark::State& s) { BM_NewValue (s, control, false, true); });
        }

        const auto editorArea = layout.editor->getLocalBounds();
        benchmark::RegisterBenchmark ("BM_Blit/frame", [editorArea] (benchmark::State& s) { BM_Blit (s, editorArea); });
        benchmark::RegisterBenchmark ("BM_AutomatedFrame/frame", [] (benchmark::State& s) { BM_AutomatedFrame (s, false); });
        benchmark::RegisterBenchmark ("BM_AutomatedFrameKept/frame", [] (benchmark::State& s) { BM_AutomatedFrame (s, true); });
        benchmark::RegisterBenchmark ("BM_AutomatedFrameJuceRenderer/frame", [] (benchmark::State& s) { BM_AutomatedFrame (s, false, false); });

        const auto curveArea = layout.areaOf (*layout.panel->curveGraph);
        const auto curveName = rowName ("curve", curveArea).toStdString();
        benchmark::RegisterBenchmark (("BM_Blit/" + curveName).c_str(), [curveArea] (benchmark::State& s) { BM_Blit (s, curveArea); });
        benchmark::RegisterBenchmark (("BM_NewCurve/" + curveName).c_str(), BM_Curve);

        // Against a blit of one meter's area, and of the history's.
        const auto meterName = rowName ("meter", layout.areaOf (layout.panel->inMeter)).toStdString();
        const auto meterArea = layout.areaOf (layout.panel->inMeter);
        benchmark::RegisterBenchmark (("BM_Blit/" + meterName).c_str(), [meterArea] (benchmark::State& s) { BM_Blit (s, meterArea); });
        benchmark::RegisterBenchmark (("BM_Meters/" + meterName).c_str(), BM_Meters);

        const auto historyArea = layout.areaOf (layout.panel->historyGraph);
        const auto historyName = rowName ("history", historyArea).toStdString();
        benchmark::RegisterBenchmark (("BM_Blit/" + historyName).c_str(), [historyArea] (benchmark::State& s) { BM_Blit (s, historyArea); });
        benchmark::RegisterBenchmark (("BM_HistoryColumns/" + historyName).c_str(), BM_HistoryColumns);
    }
}

int main (int argc, char** argv)
{
    return tw::bench::runGuiBenchmarks (argc, argv, "BM_Blit", registerAll);
}
