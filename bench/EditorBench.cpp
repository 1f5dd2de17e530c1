// What the open editor costs the message thread while the processor plays.
//
// An audio thread renders 48 kHz stereo blocks of 512 samples through the compressor, paced to
// real time, with a playing transport; in the automating cases it sets every parameter every
// block with setValueNotifyingHost, as JUCE's VST3 wrapper applies a host's automation. The
// editor goes onto the Xvfb desktop, so repaints take the real peer's path. The figure is the
// message thread's CPU time (CLOCK_THREAD_CPUTIME_ID: timers, paints and everything else it
// runs) as a share of the wall-clock time of the run; 100 % is one core. The cases run in
// interleaved rounds within one run and the medians are reported, each open case also as a
// ratio to its closed case. Then one full paint of the editor into an image at 1x and 2x, as a
// share of a 33 ms frame.
//
// Until the compressor's own panel replaces it, the editor's content is a bench panel with one
// knob per compressor parameter (60 x 80) and a button per switch.
//
// Release, under Xvfb: xvfb-run -a build-rel/bench/tw_bench_EditorBench [--seconds s] [--rounds n]
// [--only <start of a case name>]
#include <algorithm>
#include <map>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include "core/GlobalConstants.h"
#include "engine/CompressorProcessor.h"
#include "framework/MySharedData.h"
#include "plugin/ProductServices.h"
#include "tests/support/FakePlayHead.h"
#include "tests/support/XErrors.h"
#include "ui/AP_Editor.h"
#include "ui/ColorShiftingComponent.h"
#include "ui/TW_Button.h"
#include "ui/TW_Slider.h"

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    double cpuSecondsOf (clockid_t clock)
    {
        timespec ts {};
        clock_gettime (clock, &ts);
        return (double) ts.tv_sec + (double) ts.tv_nsec * 1.0e-9;
    }

    double threadCpuSeconds()       { return cpuSecondsOf (CLOCK_THREAD_CPUTIME_ID); }
    double processCpuSeconds()      { return cpuSecondsOf (CLOCK_PROCESS_CPUTIME_ID); }

    //==============================================================================
    /** One knob per parameter of the array (a button for a switch), in rows of ten. */
    struct BenchPanel : public ColorShiftingComponent
    {
        explicit BenchPanel (CompressorProcessor& processor)
        {
            for (int i = 0; i < processor.getNumParams(); ++i)
            {
                auto* param = processor.getParam (i);

                if (param->buttonMode == MidiParam::ButtonMode::toggle)
                    controls.add (new TW_Button (param));
                else
                    controls.add (new TW_Slider (param));

                addAndMakeVisible (controls.getLast());
            }

            setSize (600, 80 * ((controls.size() + 9) / 10) + 20);
        }

        void resized() override
        {
            for (int i = 0; i < controls.size(); ++i)
            {
                const auto x = 10 + 58 * (i % 10), y = 10 + 80 * (i / 10);

                if (dynamic_cast<TW_Button*> (controls[i]) != nullptr)
                    controls[i]->setBounds (x + 5, y + 30, 50, 20);
                else
                    controls[i]->setBounds (x, y, 60, 80);
            }
        }

        void paint (juce::Graphics&) override    { shiftColours(); }

        juce::OwnedArray<juce::Component> controls;
    };

    //==============================================================================
    /** The host's audio thread: blocks paced to real time, optionally automating everything. */
    class Player : public juce::Thread
    {
    public:
        explicit Player (CompressorProcessor& p) : juce::Thread ("bench audio"), processor (p) {}
        ~Player() override     { stop(); }

        void start (bool automateEverything)
        {
            automate = automateEverything;
            cpuSeconds = 0.0;
            startThread (juce::Thread::Priority::highest);
        }

        void stop()
        {
            signalThreadShouldExit();
            waitForThreadToExit (-1);
        }

        void run() override
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            juce::Random random (7);
            const auto& parameters = processor.getParameters();
            const auto blockMs = 1000.0 * blockSize / sampleRate;
            const auto cpuStart = threadCpuSeconds();
            auto next = juce::Time::getMillisecondCounterHiRes();
            double phase = 0.0;

            while (! threadShouldExit())
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto s = (float) (0.5 * std::sin (phase));
                    phase += 2.0 * juce::MathConstants<double>::pi * 110.0 / sampleRate;
                    buffer.setSample (0, i, s);
                    buffer.setSample (1, i, s);
                }

                if (automate)
                    for (auto* parameter : parameters)
                        parameter->setValueNotifyingHost (random.nextFloat());

                processor.processBlock (buffer, midi);
                midi.clear();

                next += blockMs;
                const auto wait = next - juce::Time::getMillisecondCounterHiRes();

                if (wait > 0.0)
                    juce::Thread::sleep ((int) wait);
            }

            cpuSeconds = threadCpuSeconds() - cpuStart;
        }

        CompressorProcessor& processor;
        std::atomic<bool> automate { false };
        std::atomic<double> cpuSeconds { 0.0 };
    };

    //==============================================================================
    struct Case
    {
        const char* name;
        bool open, automate, moving, openGL;
        const char* closedCase;   // the case it is compared with
    };

    const Case cases[] =
    {
        { "closed, idle",                     false, false, false, false, nullptr },
        { "closed, host automating",          false, true,  false, false, nullptr },
        { "open, idle",                       true,  false, false, false, "closed, idle" },
        { "open, host automating",            true,  true,  false, false, "closed, host automating" },
        { "open, window moved every 100 ms",  true,  false, true,  false, "closed, idle" },
        { "open, OpenGL (llvmpipe), idle",    true,  false, false, true,  "closed, idle" },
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

        tw::test::FakePlayHead host = tw::test::FakePlayHead::playing();
        CompressorProcessor processor;
    };

    /** The prepared processor is the host's instance, so its editor reads "useGL". */
    std::unique_ptr<AP_Editor> openEditor (CompressorProcessor& processor, bool openGL)
    {
        processor.sharedData->getProductSettings().setProperty ("useGL", openGL, nullptr);
        auto editor = std::make_unique<AP_Editor> (new BenchPanel (processor), &processor);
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

        Player player (session.processor);
        player.start (c.automate);

        // Settle first: the window's first paints, the first timer ticks.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (500);

        const auto wallStart = juce::Time::getMillisecondCounterHiRes();
        const auto messageStart = threadCpuSeconds();
        const auto processStart = processCpuSeconds();
        auto nextMove = wallStart + 100.0;
        auto moved = 0;

        while (juce::Time::getMillisecondCounterHiRes() - wallStart < seconds * 1000.0)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

            if (c.moving && editor != nullptr && juce::Time::getMillisecondCounterHiRes() >= nextMove)
            {
                editor->setTopLeftPosition (100 + (++moved % 2), 100);
                nextMove += 100.0;
            }
        }

        const auto wall = (juce::Time::getMillisecondCounterHiRes() - wallStart) / 1000.0;
        const auto message = threadCpuSeconds() - messageStart;
        const auto process = processCpuSeconds() - processStart;
        player.stop();

        Figures figures;
        figures.message = 100.0 * message / wall;
        figures.audio = 100.0 * player.cpuSeconds.load() / wall;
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
        AP_Editor editor (new BenchPanel (session.processor), &session.processor);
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

        for (const auto scale : { 1.0f, 2.0f })
        {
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

    const auto root = juce::File::createTempFile ("tw-bench");
    root.getChildFile ("share").createDirectory();
    root.getChildFile ("config").createDirectory();
    AppFolders::setRootsForTesting (root.getChildFile ("share"), root.getChildFile ("config"));

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        installProductServices();
        result = runBench (seconds, rounds, only);
    }

    AppFolders::setRootsForTesting ({}, {});
    root.deleteRecursively();
    return result;
}
