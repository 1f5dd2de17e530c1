// The compressor's displays at their sizes in the 600 x 500 panel: one timer tick fed with what
// the audio thread produces in one tick at 48 kHz (8 history values at the default 200 a second,
// new levels for the meters and readouts), then one paint into an image of the display's size.
// Each is compared with drawing an opaque image of the same size into an image of that size, in
// the same run. The detector equaliser's views tick every 50 ms: the response pad with its
// spectrum view gets 2400 samples of audio through its analyser per tick, the waveform pad the
// 120 display values its oscillator gives in that time. The top bar's CPU meter ticks every
// 100 ms on a load that changes every tick; the tempo widget's field and beat indicator tick every
// 50 ms on a transport that moves on by a tenth of a beat. Opens no window, but needs an X display for JUCE's GUI: run it under xvfb-run -a.
#include "compressor_ui/AudioLevelIndicator.h"
#include "compressor_ui/BrickWallChart.h"
#include "compressor_ui/CPU_Monitor.h"
#include "compressor_ui/CompressorUI.h"
#include "compressor_ui/DynamicsCurveGraph.h"
#include "compressor_ui/FFTGraphView.h"
#include "compressor_ui/HistoryGraph.h"
#include "compressor_ui/MetronomeWidget.h"
#include "compressor_ui/WaveGeneratorGraph.h"
#include "engine/CompressorProcessor.h"
#include "framework/MySharedData.h"
#include "support/GuiBenchMain.h"
#include "tests/support/FakePlayHead.h"

namespace
{
    struct Size
    {
        const char* name;
        int width, height;
    };

    const Size historySize { "history_480x331", 480, 331 }, curveSize { "curve_177x135", 177, 135 },
               meterSize { "meter_40x166", 40, 166 }, readoutSize { "readout_102x15", 102, 15 },
               lampSize { "lamp_9x9", 9, 9 },
               padPanelSize { "panel_177x135", 177, 135 }, padEditorSize { "editor_313x297", 313, 297 },
               waveEditorSize { "editor_153x104", 153, 104 },
               cpuMeterSize { "top_bar_50x18", 50, 18 }, tempoSize { "top_bar_130x18", 130, 18 };

    /** One paint of the component (and its children) into a target of its size. */
    void paintInto (juce::Component& c, juce::Image& target)
    {
        juce::Graphics g (target);
        c.paintEntireComponent (g, false);
    }

    /** A processor as a session has it: prepared, its transport playing. */
    struct Session
    {
        Session()
        {
            processor.setPlayHead (&host);
            processor.sharedData->playHead.syncFrom (&host);
            processor.prepareToPlay (48000.0, 512);
        }

        tw::test::FakePlayHead host = tw::test::FakePlayHead::playing();
        CompressorProcessor processor;
        juce::Random random { 1 };

        /** The eight history values of one 40 ms tick. */
        void pushHistory()
        {
            for (int i = 0; i < 8; ++i)
            {
                const auto input = -10.0f - 30.0f * random.nextFloat();
                const auto gain = -6.0f * random.nextFloat();
                const auto output = input + gain;
                processor.inputLevelFifos[0].write (&input, 1);
                processor.gainFifos[0].write (&gain, 1);
                processor.outputLevelFifos[0].write (&output, 1);
            }
        }

        /** New levels in the channel strip: one short block of a level that changes every tick. */
        void feedStrip()
        {
            const auto level = 0.05f + 0.5f * random.nextFloat();
            juce::FloatVectorOperations::fill (block.getWritePointer (0), level, block.getNumSamples());
            juce::FloatVectorOperations::fill (block.getWritePointer (1), level * 0.8f, block.getNumSamples());
            processor.audioNode.updateInputLevels (block);
        }

        juce::AudioBuffer<float> block { 2, 16 };

        /** What reaches the equaliser's analyser in one 50 ms tick at 48 kHz: noise with a
            tone, in five blocks. */
        void feedAnalyser()
        {
            juce::MidiBuffer midi;

            for (int b = 0; b < 5; ++b)
            {
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < audio.getNumSamples(); ++i, ++sample)
                        audio.setSample (channel, i, 0.3f * std::sin ((float) sample * 0.13f) + 0.05f * (random.nextFloat() - 0.5f));

                processor.detectorFilter.analyser.process (audio, midi);
            }
        }

        juce::AudioBuffer<float> audio { 2, 480 };
        juce::int64 sample = 0;
    };

    void BM_Blit (benchmark::State& state, Size size)
    {
        juce::Image source (juce::Image::ARGB, size.width, size.height, true);
        source.clear (source.getBounds(), juce::Colours::darkslateblue);
        juce::Image target (juce::Image::ARGB, size.width, size.height, true);

        for (auto _ : state)
        {
            juce::Graphics g (target);
            g.drawImageAt (source, 0, 0);
            benchmark::DoNotOptimize (target.getPixelData());
        }
    }

    /** Each iteration: one tick (what the audio thread gave, then the display's timer
        callback), then one paint of the display into an image of its size. */
    void tickAndPaint (benchmark::State& state, juce::Component& display, Size size, const std::function<void()>& tick)
    {
        display.setSize (size.width, size.height);
        juce::Image target (juce::Image::ARGB, size.width, size.height, true);

        for (auto _ : state)
        {
            tick();
            paintInto (display, target);
        }
    }

    void BM_History (benchmark::State& state)
    {
        Session session;
        HistoryGraph graph (&session.processor);
        graph.stopTimer();
        graph.setSize (historySize.width, historySize.height);
        graph.timerCallback();   // the opening values

        tickAndPaint (state, graph, historySize, [&]
        {
            session.pushHistory();
            graph.timerCallback();
        });
    }

    void BM_Curve (benchmark::State& state)
    {
        Session session;
        DynamicsCurveGraph graph (&session.processor);
        graph.stopTimer();
        auto& p = session.processor;

        tickAndPaint (state, graph, curveSize, [&]
        {
            // A moving operating point and envelope, as a playing signal gives them.
            const auto level = 0.02f + 0.5f * session.random.nextFloat();
            p.detInLevel = level;
            p.postGainReductionLevel = level * 0.7f;
            p.envDisplay[0] = level;
            graph.timerCallback();
        });
    }

    void BM_Meter (benchmark::State& state)
    {
        Session session;
        AudioLevelIndicator meter (&session.processor.audioNode, "In", false);
        tickAndPaint (state, meter, meterSize, [&] { session.feedStrip(); meter.timerCallback(); });
    }

    void BM_Readout (benchmark::State& state)
    {
        Session session;
        auto& strip = session.processor.audioNode;
        CompressorUI::RMSLabel readout ("in", { strip.inputRms, 0 }, { strip.inputRms, 1 });
        tickAndPaint (state, readout, readoutSize, [&] { session.feedStrip(); readout.timerCallback(); });
    }

    void BM_Lamp (benchmark::State& state)
    {
        Session session;
        CompressorUI::ShaperLED lamp (session.processor.clipLoss);

        tickAndPaint (state, lamp, lampSize, [&]
        {
            session.processor.clipLoss = session.random.nextFloat();
            lamp.timerCallback();
        });
    }

    void BM_ResponsePad (benchmark::State& state, Size size)
    {
        Session session;
        BrickWallChart chart (&session.processor.detectorFilter);
        chart.stopTimer();
        auto* spectrum = dynamic_cast<FFTGraphView*> (chart.analyserView.get());

        if (spectrum != nullptr)
            spectrum->stopTimer();

        tickAndPaint (state, chart, size, [&]
        {
            session.feedAnalyser();

            if (spectrum != nullptr)
                spectrum->tick();

            chart.timerCallback();
        });
    }

    void BM_WavePad (benchmark::State& state, Size size)
    {
        Session session;
        auto& lfo = session.processor.detectorFilter.lfo;
        WaveGeneratorGraph graph (&lfo.oscillator);
        graph.stopTimer();
        graph.xParam = lfo.getParam (0);
        graph.yParam = lfo.getParam (1);
        lfo.oscillator.setFrequency (0.0005f);

        tickAndPaint (state, graph, size, [&]
        {
            lfo.oscillator.advance (2400);
            graph.advanceTrace();
        });
    }

    void BM_CpuMeter (benchmark::State& state)
    {
        Session session;
        CPU_Monitor meter (&session.processor);
        meter.stopTimer();

        tickAndPaint (state, meter, cpuMeterSize, [&]
        {
            session.processor.cpuLoad = session.random.nextFloat();
            meter.timerCallback();
        });
    }

    void BM_Tempo (benchmark::State& state)
    {
        Session session;
        MetronomeWidget widget;
        widget.stopTimer();
        widget.beatDisplay.stopTimer();
        double ppq = 0.0;

        tickAndPaint (state, widget, tempoSize, [&]
        {
            session.host.info.setPpqPosition (ppq += 0.1);
            session.processor.sharedData->playHead.syncFrom (&session.host);
            widget.timerCallback();
            widget.beatDisplay.timerCallback();
        });
    }

    void registerAll()
    {
        for (const auto& size : { historySize, curveSize, meterSize, readoutSize, lampSize, padPanelSize, padEditorSize, waveEditorSize,
                                  cpuMeterSize, tempoSize })
            benchmark::RegisterBenchmark ((std::string ("BM_Blit/") + size.name).c_str(),
                                          [size] (benchmark::State& s) { BM_Blit (s, size); });

        benchmark::RegisterBenchmark ((std::string ("BM_HistoryGraph/") + historySize.name).c_str(), BM_History);
        benchmark::RegisterBenchmark ((std::string ("BM_DynamicsCurveGraph/") + curveSize.name).c_str(), BM_Curve);
        benchmark::RegisterBenchmark ((std::string ("BM_AudioLevelIndicator/") + meterSize.name).c_str(), BM_Meter);
        benchmark::RegisterBenchmark ((std::string ("BM_RMSLabel/") + readoutSize.name).c_str(), BM_Readout);
        benchmark::RegisterBenchmark ((std::string ("BM_ShaperLED/") + lampSize.name).c_str(), BM_Lamp);

        for (const auto& size : { padPanelSize, padEditorSize })
            benchmark::RegisterBenchmark ((std::string ("BM_BrickWallChart/") + size.name).c_str(),
                                          [size] (benchmark::State& s) { BM_ResponsePad (s, size); });

        benchmark::RegisterBenchmark ((std::string ("BM_WaveGeneratorGraph/") + waveEditorSize.name).c_str(),
                                      [] (benchmark::State& s) { BM_WavePad (s, waveEditorSize); });

        benchmark::RegisterBenchmark ((std::string ("BM_CPU_Monitor/") + cpuMeterSize.name).c_str(), BM_CpuMeter);
        benchmark::RegisterBenchmark ((std::string ("BM_MetronomeWidget/") + tempoSize.name).c_str(), BM_Tempo);
    }
}

int main (int argc, char** argv)
{
    return tw::bench::runGuiBenchmarks (argc, argv, "BM_Blit", registerAll);
}
