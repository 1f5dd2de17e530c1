/*
 * Gives parameters a processor to live in and logs what they tell the host. ParameterHost supplies
 * nothing beyond the parameter list, its other overrides being empty or constant. HostRecorder
 * turns value and gesture callbacks into HostCall entries through one private step, which stamps
 * time and thread under a lock; readers get copies made under that lock, so calls may arrive on
 * another thread while a test looks on. It does not register itself: a test adds it as a listener
 * to the processor and removes it before it is destroyed.
 */
#pragma once

#include <mutex>
#include <vector>
#include <juce_audio_processors/juce_audio_processors.h>
#include "parameters/MidiParam.h"

namespace tw::test
{
    /** The smallest processor that gives parameters a host index: what it registers, it owns. */
    class ParameterHost : public juce::AudioProcessor
    {
    public:
        /* Empty bus properties: the processor has no audio inputs or outputs. */
        ParameterHost() : juce::AudioProcessor (BusesProperties()) {}

        MidiParam* add (MidiParam* parameter)
        {
            /* addParameter takes ownership and sets the index that later shows up in
               HostCall::index, so pass an object made with new, and once only. The returned
               pointer is good for as long as this processor lives. */
            addParameter (parameter);
            return parameter;
        }

        using juce::AudioProcessor::processBlock;

        const juce::String getName() const override                          { return "ParameterHost"; }
        void prepareToPlay (double, int) override                           {}
        void releaseResources() override                                    {}
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
        double getTailLengthSeconds() const override                        { return 0.0; }
        bool acceptsMidi() const override                                   { return false; }
        bool producesMidi() const override                                  { return false; }
        juce::AudioProcessorEditor* createEditor() override                 { return nullptr; }
        bool hasEditor() const override                                     { return false; }
        int getNumPrograms() override                                       { return 1; }
        int getCurrentProgram() override                                    { return 0; }
        void setCurrentProgram (int) override                               {}
        const juce::String getProgramName (int) override                    { return {}; }
        void changeProgramName (int, const juce::String&) override          {}
        void getStateInformation (juce::MemoryBlock&) override              {}
        void setStateInformation (const void*, int) override                {}
    };

    /** One call that reached the host. */
    struct HostCall
    {
        enum Kind { value, gestureBegin, gestureEnd };

        Kind kind;
        int index;
        /* Meaningful for the value kind only; gestures store 0. */
        float newValue;
        /* Milliseconds of a 32-bit counter that wraps after about 49 days, so compare two calls by
           unsigned difference. */
        juce::uint32 time;
        /* Also false when no MessageManager exists. */
        bool onMessageThread;
    };

    /** Stands in for the host's side of the plug-in wrapper: records every host-facing call. */
    class HostRecorder : public juce::AudioProcessorListener
    {
    public:
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float newValue) override
        {
            record (HostCall::value, index, newValue);
        }

        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
        {
            record (HostCall::gestureBegin, index, 0.0f);
        }

        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
        {
            record (HostCall::gestureEnd, index, 0.0f);
        }

        /* Pure virtual in the base class, so it has to be here; such changes leave no entry. */
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        std::vector<HostCall> getCalls() const
        {
            const std::scoped_lock sl (lock);
            return calls;
        }

        std::vector<HostCall> getCalls (int index, HostCall::Kind kind) const
        {
            /* Works on the copy from getCalls(), which takes the lock itself. Holding the lock
               here as well would deadlock, as std::mutex is not recursive. */
            std::vector<HostCall> result;

            for (const auto& c : getCalls())
                if (c.index == index && c.kind == kind)
                    result.push_back (c);

            return result;
        }

        size_t count (int index, HostCall::Kind kind) const      { return getCalls (index, kind).size(); }

        void clear()
        {
            /* Clearing a vector keeps its capacity, so room made by reserve() survives. */
            const std::scoped_lock sl (lock);
            calls.clear();
        }

        /** Makes room for this many calls, so recording them allocates nothing. */
        void reserve (size_t numCalls)
        {
            const std::scoped_lock sl (lock);
            calls.reserve (numCalls);
        }

    private:
        void record (HostCall::Kind kind, int index, float newValue)
        {
            /* Locks before reading the clock, so the order of the list is also the order of the
               times. */
            const std::scoped_lock sl (lock);
            calls.push_back ({ kind, index, newValue, juce::Time::getMillisecondCounter(),
                               juce::MessageManager::existsAndIsCurrentThread() });
        }

        mutable std::mutex lock;
        std::vector<HostCall> calls;
    };

    /** Counts the change messages of a broadcaster (what a bound control hears). */
    struct ChangeCounter : public juce::ChangeListener
    {
        /* JUCE merges change messages that are still pending, so several sends in a row may count
           as one. */
        void changeListenerCallback (juce::ChangeBroadcaster*) override  { ++calls; }
        int calls = 0;
    };
}
