#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>
#include <optional>

namespace tw::peers
{
    /** One parameter to set: its name as the plug-in reports it, and its plain value as text, as
        the plug-in itself parses it.

        The name may list alternatives, "AutoRelease|Auto#2": the first that the plug-in has is
        used, and "#n" picks the n-th parameter of a name that several parameters share (the
        product's host names have changed between versions). */
    struct Setting
    {
        juce::String name;
        juce::String value;

        juce::String describe() const   { return name + " = " + value; }

        /** Calls visit (name, occurrence) for each alternative of the name, in order, until it
            returns true. */
        template <typename Visit>
        void forEachAlternative (Visit&& visit) const
        {
            for (const auto& alternative : juce::StringArray::fromTokens (name, "|", {}))
            {
                const auto hash = alternative.lastIndexOfChar ('#');

                if (visit (hash > 0 ? alternative.substring (0, hash) : alternative,
                           hash > 0 ? alternative.substring (hash + 1).getIntValue() : 1))
                    return;
            }
        }

        /** True when a value the plug-in shows matches this one: a number within 0.5 % (a switch
            may show itself as on or off), otherwise the same text. */
        bool matches (const juce::String& shown) const;
    };

    /** A property to set in a plug-in's state tree: in the top tree, or in its child of the given
        name (a parameter's saved state). */
    struct StateProperty
    {
        juce::Identifier child;   // invalid: the top tree
        juce::Identifier property;
        juce::var value;

        juce::String describe() const;
    };

    /**
        One plug-in as the peer benchmark hosts it: stereo in and out at a fixed rate and largest
        block, its other buses off. The hosts behind it are the VST3 interfaces themselves, lilv
        for LV2, and JUCE's VST3 hosting for comparison.

        Set it up on the message thread (state, settings, settle); afterwards process() and
        render() may run on another thread, one at a time.
    */
    class PeerPlugin
    {
    public:
        virtual ~PeerPlugin() = default;

        /** "name version (maker)". */
        virtual juce::String getDescription() const = 0;

        /** One line per parameter: index, name and value as the plug-in shows it. */
        virtual juce::String listParameters() const = 0;

        /** Sets a parameter from its value as text; an unknown name fails with the names there
            are. Call settle() afterwards: a VST3 plug-in hears the value with its next block. */
        virtual juce::Result set (const Setting& setting) = 0;

        /** Fails unless the plug-in now shows the value asked for (see Setting::matches). */
        virtual juce::Result checkSetting (const Setting& setting) const = 0;

        /** For a plug-in whose state is a juce::ValueTree (the product's): reads the state, sets
            the properties and hands it back, as a host restoring a session would. Fails when the
            state is no such tree or lacks a child named. Call settle() afterwards. */
        virtual juce::Result setStateProperties (const std::vector<StateProperty>& properties);

        /** The property as the plug-in's current state holds it; nothing when the state is not
            such a tree or does not hold the property. */
        virtual std::optional<juce::var> getStateProperty (const StateProperty& property) const;

        /** Processes silent blocks while giving the plug-in time to report what it took (3 s at
            most), then starts it again from a reset state (a new latency is read then). */
        virtual void settle() = 0;

        virtual int getLatencySamples() const = 0;
        int getBlockSize() const noexcept   { return blockSize; }

        /** From now on every process() call carries one change of the named parameter, as a host
            automating it sends: the value it has now and one a little below, by turns. Fails
            for an unknown name. */
        virtual juce::Result startAutomation (const juce::String& parameterName) = 0;
        virtual void stopAutomation() = 0;

        /** Processes a stereo block of at most getBlockSize() samples in place. */
        virtual void process (juce::AudioBuffer<float>& stereo) = 0;

        /** Runs a whole stereo signal through the plug-in and returns its output shifted by the
            plug-in's latency, so that it lines up with the input. */
        juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input);

    protected:
        PeerPlugin (double rate, int size) : sampleRate (rate), blockSize (size) {}

        /** The state a component saved, as a value tree with the properties set, written back
            alone (JUCE's VST3 wrapper takes bytes without its trailer as the processor's state);
            fails when the bytes hold no tree or the tree lacks a child named. */
        static juce::Result editStateTree (const juce::MemoryBlock& saved, const std::vector<StateProperty>& properties,
                                           juce::MemoryBlock& edited);

        static std::optional<juce::var> readStateProperty (const juce::MemoryBlock& saved, const StateProperty& property);

        /** The automated value for the next block: the value itself and one a step below it, by
            turns. Hosts step a parameter by a thousandth of its range. */
        static constexpr double automationStep = 0.001;

        double nextAutomatedValue (double value, double step) noexcept
        {
            automationToggle = ! automationToggle;
            return automationToggle ? value - step : value;
        }

        const double sampleRate;
        const int blockSize;

    private:
        bool automationToggle = false;

        JUCE_DECLARE_NON_COPYABLE (PeerPlugin)
    };
}
