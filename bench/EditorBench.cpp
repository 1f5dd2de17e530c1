// What the open editor costs the message thread while the processor plays.
//
// An audio thread renders 48 kHz stereo blocks of 512 samples through the compressor, paced to
// real time, with a playing transport; in the automating cases it sets every parameter every
// block with setValueNotifyingHost, as JUCE's VST3 wrapper applies a host's automation. The
// editor goes onto the Xvfb desktop, so repaints take the real peer's path. The figure is the
// message thread's CPU time (CLOCK_THREAD_CPUTIME_ID: timers, paints and everything else it
// runs) as a share of the wall-clock time of the run; 100 % is one core. The cases run in
// interleaved rounds within one run and the medians are reported, each open case also as a
// ratio to its closed case. The playback cases loop the offline host's drum-like default signal
// instead of the sine, with the detector equaliser on, so every display of the panel moves; the
// silent cases feed silence with the transport stopped, so no display has anything to show.
//
// Then the frame run: while the drum signal plays, one iteration ticks every display of the panel
// once and paints the whole editor into an image of the editor's size; the figure is 60 x the
// message thread's CPU time per iteration (a display at 60 frames a second), as a share of one
// core, next to the same figure for an opaque blit of an editor-sized image (the baseline). Last,
// one full paint of the editor into an image at 1x and 2x, as a share of a 33 ms frame.
//
// The editor's content is the compressor's own panel (CompressorUI), OpenGL off.
//
// Release, under Xvfb: xvfb-run -a build-rel/bench/tw_bench_EditorBench [--seconds s] [--rounds n]
// [--only <start of a case name>]
#include <algorithm>
#include <map>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include "DefaultSignal.h"
#include "SignalPlayer.h"
#include "compressor_ui/CompressorUI.h"
#include "compressor_ui/FFTGraphView.h"
#include "core/GlobalConstants.h"
#include "engine/CompressorProcessor.h"
#include "framework/MySharedData.h"
#include "plugin/ProductServices.h"
#include "support/GuiBenchMain.h"
#include "tests/support/FakePlayHead.h"
#include "tests/support/XErrors.h"
#include "ui/AP_Editor.h"

namespace juce
{
    // JUCE's own step of its message loop (juce_events, Linux): dispatches one pending event or
    // message, waiting in poll () until one comes. It is not in a header; runDispatchLoop, which
    // would reach it, runs only once per process.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    constexpr double sampleRate = 48000.0;

    /** The measured runs wait for events as a host's message loop does. runDispatchLoopUntil
        instead looks, and sleeps 1 ms whenever nothing is pending: a thousand wake-ups a second
        that the message thread's figure counted as the editor's, closed or open. */
    void waitForAndDispatchOneMessage()
    {
        juce::dispatchNextMessageOnSystemQueue (false);
    }

    struct WakeUp : private juce::Timer
    {
        explicit WakeUp (int periodMs)     { startTimer (periodMs); }
        ~WakeUp() override                 { stopTimer(); }
        void timerCallback() override      {}
    };
    constexpr int blockSize = 512;

    double cpuSecondsOf (clockid_t clock)
    {
        timespec ts {};
        clock_gettime (clock, &ts);
        return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
    }

    double threadCpuSeconds()       { return cpuSecondsOf (CLOCK_THREAD_CPUTIME_ID); }
    double processCpuSeconds()      { return cpuSecondsOf (CLOCK_PROCESS_CPUTIME_ID); }

    /** A second of a 110 Hz sine at half scale, the same in both channels. */
    juce::AudioBuffer<float> makeSine()
    {
        juce::AudioBuffer<float> sine (2, (int) sampleRate);

        for (int i = 0; i < sine.getNumSamples(); ++i)
        {
            const auto s = (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * i / sampleRate));
            sine.setSample (0, i, s);
            sine.setSample (1, i, s);
        }

        return sine;
    }

    //==============================================================================
    struct Case
    {
        const char* name;
        bool open, automate, moving, openGL, drums;
        const char* closedCase;   // the case it is compared with
        bool stopped = false;     // the host's transport stands: the history stands still
        bool silent = false;      // and the host feeds silence: no display has anything to show
    };

    const Case cases[] =
    {
        { "closed, idle",                     false, false, false, false, false, nullptr },
        { "closed, host automating",          false, true,  false, false, false, nullptr },
        { "closed, playing drums, EQ on",     false, false, false, false, true,  nullptr },
        { "open, idle",                       true,  false, false, false, false, "closed, idle" },
        { "open, host automating",            true,  true,  false, false, false, "closed, host automating" },
        { "open, playing drums, EQ on",       true,  false, false, false, true,  "closed, playing drums, EQ on" },
        { "open, window moved every 100 ms",  true,  false, true,  false, false, "closed, idle" },
        { "open, OpenGL (llvmpipe), idle",    true,  false, false, true,  false, "closed, idle" },
        { "closed, transport stopped",        false, false, false, false, false, nullptr, true },
        { "open, transport stopped",          true,  false, false, false, false, "closed, transport stopped", true },
        { "closed, stopped and silent",       false, false, false, false, false, nullptr, true, true },
        { "open, stopped and silent",         true,  false, false, false, false, "closed, stopped and silent", true, true },
    };

    struct Figures
    {
        double message = 0.0, audio = 0.0, other = 0.0;   // shares of one core, in %
    };

    struct Session
    {
        Session()
        {
            processor.setPlayHead (&host);
            processor.sharedData->playHead.syncFrom (&host);
            processor.prepareToPlay (sampleRate, blockSize);
        }

        ~Session()
        {
            processor.releaseResources();
        }

        void setPlaying (bool playing)
        {
            host.info.setIsPlaying (playing);
            processor.sharedData->playHead.syncFrom (&host);
        }

        /** The detector equaliser on or off, as a host would set it. */
        void setEqualiser (bool on)
        {
            processor.getParam (CompressorProcessor::filterEnableIndex)->setValueNotifyingHost (on ? 1.0f : 0.0f);
        }

        tw::test::FakePlayHead host = tw::test::FakePlayHead::playing();
        CompressorProcessor processor;
        const juce::AudioBuffer<float> sine = makeSine(), drums = tw::offline::createDefaultSignal (sampleRate);
        const juce::AudioBuffer<float> silence { 2, sine.getNumSamples() };
    };

    /** The prepared processor is the host's instance, so its editor reads "useGL". */
    std::unique_ptr<AP_Editor> openEditor (CompressorProcessor& processor, bool openGL)
    {
        processor.sharedData->getProductSettings().setProperty ("useGL", openGL, nullptr);
        auto editor = std::make_unique<AP_Editor> (processor.createUI(), &processor);
        editor->setTopLeftPosition (100, 100);
        editor->addToDesktop (0);
        editor->setVisible (true);
        return editor;
    }

    Figures runCase (Session& session, const Case& c, double seconds)
    {
        std::unique_ptr<AP_Editor> editor;

        if (c.open)
            editor = openEditor (session.processor, c.openGL);

        session.setEqualiser (c.drums);
        session.setPlaying (! c.stopped);
        juce::Random random (7);
        const auto& parameters = session.processor.getParameters();
        tw::offline::SignalPlayer player (session.processor, c.drums ? session.drums : (c.silent ? session.silence : session.sine), sampleRate, blockSize);

        if (c.automate)
            player.start ([&] (int)
            {
                // As JUCE's VST3 wrapper applies a host's automation: every parameter, every block.
                for (auto* parameter : parameters)
                    parameter->setValueNotifyingHost (random.nextFloat());
            });
        else
            player.start();

        // Settle first: the window's first paints, the first timer ticks.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (500);

        const auto wallStart = juce::Time::getMillisecondCounterHiRes();
        const auto messageStart = threadCpuSeconds();
        const auto processStart = processCpuSeconds();
        auto nextMove = wallStart + 100.0;
        auto moved = 0;

        {
            // Wakes the loop at least this often, so that it sees the end and the next move in time.
            WakeUp wakeUp (20);

            while (juce::Time::getMillisecondCounterHiRes() - wallStart < seconds * 1000.0)
            {
                waitForAndDispatchOneMessage();

                if (c.moving && editor != nullptr && juce::Time::getMillisecondCounterHiRes() >= nextMove)
                {
                    editor->setTopLeftPosition (100 + (++moved % 2), 100);
                    nextMove += 100.0;
                }
            }
        }

        const auto wall = (juce::Time::getMillisecondCounterHiRes() - wallStart) / 1000.0;
        const auto message = threadCpuSeconds() - messageStart;
        const auto process = processCpuSeconds() - processStart;
        player.stop();

        Figures figures;
        figures.message = 100.0 * message / wall;
        figures.audio = 100.0 * player.getCpuSeconds() / wall;
        figures.other = juce::jmax (0.0, 100.0 * (process - message) / wall - figures.audio);

        if (editor != nullptr)
        {
            session.processor.editorBeingDeleted (editor.get());
            editor.reset();
        }

        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
        return figures;
    }

    double median (std::vector<double> values)
    {
        std::sort (values.begin(), values.end());
        return values.empty() ? 0.0 : values[values.size() / 2];
    }

    /** The median time of one full paint of the editor into an image at the scale, in ms. */
    double paintMs (Session& session, float scale)
    {
        session.processor.sharedData->getProductSettings().setProperty ("useGL", false, nullptr);
        AP_Editor editor (session.processor.createUI(), &session.processor);
        juce::Image image (juce::Image::ARGB, juce::roundToInt ((float) editor.getWidth() * scale),
                           juce::roundToInt ((float) editor.getHeight() * scale), true);
        std::vector<double> times;

        for (int i = 0; i < 30; ++i)
        {
            const auto start = juce::Time::getMillisecondCounterHiRes();
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (scale));
            editor.paintEntireComponent (g, false);
            times.push_back (juce::Time::getMillisecondCounterHiRes() - start);
        }

        session.processor.editorBeingDeleted (&editor);
        return median (times);
    }

    /** The panel's displays, each ticked once, as their own timers would. */
    void tickDisplays (CompressorUI& panel)
    {
        panel.historyGraph.timerCallback();
        panel.curveGraph->timerCallback();
        panel.inMeter.timerCallback();
        panel.outMeter.timerCallback();
        panel.inLabel.timerCallback();
        panel.outLabel.timerCallback();
        panel.grLabel.timerCallback();
        panel.shaperLed.timerCallback();

        if (panel.eqChart != nullptr)
            panel.eqChart->timerCallback();
    }

    struct FrameFigures
    {
        double frameMs = 0.0, tickMs = 0.0, blitMs = 0.0;
    };

    /** The frame run: the median message-thread CPU time of one iteration (every display ticked,
        the whole editor painted into an editor-sized image), and of an opaque blit of an
        editor-sized image, while the drum signal plays with the equaliser on. */
    FrameFigures frameRun (Session& session, int iterations)
    {
        session.processor.sharedData->getProductSettings().setProperty ("useGL", false, nullptr);
        session.setEqualiser (true);
        AP_Editor editor (session.processor.createUI(), &session.processor);
        auto* panel = dynamic_cast<CompressorUI*> (editor.getContent());

        juce::Image target (juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true);
        juce::Image opaque (juce::Image::RGB, editor.getWidth(), editor.getHeight(), true);
        juce::Graphics (opaque).fillAll (juce::Colours::darkslategrey);

        tw::offline::SignalPlayer player (session.processor, session.drums, sampleRate, blockSize);
        player.start();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);

        std::vector<double> frames, ticks, blits;
        auto next = juce::Time::getMillisecondCounterHiRes();

        for (int i = 0; i < iterations; ++i)
        {
            auto start = threadCpuSeconds();

            if (panel != nullptr)
                tickDisplays (*panel);

            ticks.push_back (1000.0 * (threadCpuSeconds() - start));

            {
                juce::Graphics g (target);
                editor.paintEntireComponent (g, false);
            }

            frames.push_back (1000.0 * (threadCpuSeconds() - start));

            start = threadCpuSeconds();
            {
                juce::Graphics g (target);
                g.drawImageAt (opaque, 0, 0);
            }
            blits.push_back (1000.0 * (threadCpuSeconds() - start));

            // 60 frames a second, so every tick finds what the audio thread made meanwhile.
            next += 1000.0 / 60.0;
            const auto ahead = next - juce::Time::getMillisecondCounterHiRes();

            if (ahead > 0.0)
                juce::Thread::sleep ((int) ahead);
        }

        player.stop();
        session.processor.editorBeingDeleted (&editor);
        return { median (frames), median (ticks), median (blits) };
    }

    int runBench (double seconds, int rounds, const juce::String& only)
    {
        tw::test::XErrors::installHandler();
        Session session;
        std::map<juce::String, std::vector<Figures>> results;

        std::printf ("%d rounds of %.1f s per case, interleaved\n", rounds, seconds);

        for (int round = 0; round < rounds; ++round)
            for (const auto& c : cases)
            {
                if (only.isNotEmpty() && ! juce::String (c.name).startsWith (only))
                    continue;

                results[c.name].push_back (runCase (session, c, seconds));
                const auto& f = results[c.name].back();
                std::printf ("  round %d  %-34s message %6.2f %%  audio %6.2f %%  other %6.2f %%\n",
                             round + 1, c.name, f.message, f.audio, f.other);
                std::fflush (stdout);
            }

        const auto medianOf = [&] (const char* name, double Figures::* field)
        {
            std::vector<double> values;

            for (const auto& f : results[name])
                values.push_back (f.*field);

            return median (values);
        };

        std::printf ("\nMedians (share of one core):\n");
        std::printf ("  %-34s %10s %10s %10s %12s %10s\n", "case", "message", "audio", "other", "vs closed", "ratio");

        for (const auto& c : cases)
        {
            if (results.count (c.name) == 0)
                continue;

            const auto message = medianOf (c.name, &Figures::message);
            std::printf ("  %-34s %9.2f%% %9.2f%% %9.2f%%", c.name, message,
                         medianOf (c.name, &Figures::audio), medianOf (c.name, &Figures::other));

            if (c.closedCase != nullptr && results.count (c.closedCase) != 0)
            {
                const auto closed = medianOf (c.closedCase, &Figures::message);
                std::printf ("  %+9.2f pt %9.2f x", message - closed, closed > 0.0 ? message / closed : 0.0);
            }

            std::printf ("\n");
        }

        if (only.isEmpty() || only.startsWith ("frame"))
        {
            const auto f = frameRun (session, juce::roundToInt (seconds * 60.0));
            std::printf ("\nFrame run (every display ticked, the whole editor painted, 60 a second): %.3f ms per frame "
                         "(the ticks %.3f ms), %.1f %% of one core; an opaque blit of the editor's size %.3f ms, %.2f %%; "
                         "ratio %.1f\n", f.frameMs, f.tickMs, 6.0 * f.frameMs, f.blitMs, 6.0 * f.blitMs,
                         f.blitMs > 0.0 ? f.frameMs / f.blitMs : 0.0);
        }

        for (const auto scale : { 1.0f, 2.0f })
        {
            if (only.isNotEmpty() && ! only.startsWith ("paint"))
                break;

            const auto ms = paintMs (session, scale);
            std::printf ("\nOne full paint at %.0fx: %.2f ms, %.1f %% of a 33 ms frame", scale, ms, 100.0 * ms / 33.0);
        }

        std::printf ("\n");
        return 0;
    }
}

int main (int argc, char** argv)
{
    double seconds = 5.0;
    int rounds = 3;
    juce::String only;   // --only "open, host": just the cases whose names start so (for a profiler)

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option (argv[i]);

        if (option == "--seconds")
            seconds = juce::jmax (0.5, juce::String (argv[i + 1]).getDoubleValue());
        else if (option == "--rounds")
            rounds = juce::jmax (1, juce::String (argv[i + 1]).getIntValue());
        else if (option == "--only")
            only = argv[i + 1];
    }

    return tw::bench::runInGuiBenchEnvironment ([&] { return runBench (seconds, rounds, only); });
}
