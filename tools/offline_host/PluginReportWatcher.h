#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tw::offline
{
    /**
        When a hosted plug-in last reported anything to the host (a parameter's value, a change
        of its own), heard from any thread.

        A plug-in may apply a restored state or new settings on a thread of its own and report
        the values as they land; there is no "done" report that every plug-in sends. So a host
        that must know the plug-in has settled waits until the reports have stopped for a while.
    */
    class PluginReportWatcher : public juce::AudioProcessorListener
    {
    public:
        /** Listens to the plug-in for the rest of its life: JUCE calls listeners without holding
            its lock, so a report from the plug-in's own thread may still be on its way after
            removeListener. Declare the watcher before the instance, so it outlives it. */
        void watch (juce::AudioProcessor& plugin)   { plugin.addListener (this); }

        /** Counts as a report: the time to wait for starts now. */
        void heard() noexcept   { lastReport = juce::Time::getMillisecondCounter(); }

        /** Calls step and runs the message loop for a few milliseconds, over and over, until
            nothing has been reported for quietMs, or limitMs have passed. */
        template <typename Step>
        void waitUntilQuiet (int quietMs, int limitMs, Step&& step)
        {
            const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;

            for (auto now = juce::Time::getMillisecondCounter();
                 now < deadline && now - lastReport.load() < (juce::uint32) quietMs;
                 now = juce::Time::getMillisecondCounter())
            {
                step();
                juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
            }
        }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override   { heard(); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override  { heard(); }

    private:
        std::atomic<juce::uint32> lastReport { 0 };
    };

    /** "name version (maker)", as a hosted plug-in describes itself. */
    inline juce::String describePlugin (const juce::AudioPluginInstance& plugin)
    {
        const auto description = plugin.getPluginDescription();
        return description.name + " " + description.version + " (" + description.manufacturerName + ")";
    }
}
