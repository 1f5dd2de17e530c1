#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <optional>
#include "PluginReportWatcher.h"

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
        One plug-in, VST3 or LV2, loaded through JUCE's hosting for the peer benchmark: stereo in
        and out at a fixed rate and largest block, its other buses off.

        Set it up on the message thread (prepare, state, settings, settle); afterwards process()
        and render() may run on another thread, one at a time.
    */
    class PeerPlugin
    {
    public:
        /** Loads the first plug-in that the formats find for the file or identifier (a VST3
            bundle's path, an LV2 plug-in's URI), or returns nullptr with the reason. */
        static std::unique_ptr<PeerPlugin> load (juce::AudioPluginFormatManager& formats,
                                                 const juce::String& fileOrIdentifier,
                                                 double sampleRate, int blockSize, juce::String& error);

        ~PeerPlugin();

        /** "name version (maker)". */
        juce::String getDescription() const;

        /** One line per parameter: index, name and value as the plug-in shows it. */
        juce::String listParameters() const;

        /** Chooses stereo in and out (every other bus off, when the plug-in allows it) and
            prepares the plug-in for real-time processing. */
        juce::Result prepare();

        /** Sets a parameter from its value as text; an unknown name fails with the names there
            are. Call settle() afterwards: the value reaches a VST3 plug-in with its next block. */
        juce::Result set (const Setting& setting);

        /** Fails unless the parameter now shows the value asked for (a number within 0.5 %, or
            the same text): the plug-in took the value, not only the host's copy of it. */
        juce::Result checkSetting (const Setting& setting) const;

        /** For a VST3 plug-in whose state is a juce::ValueTree (the product's): reads the state,
            sets the properties and hands it back, as a host restoring a session would. Fails when
            the state is no such tree or lacks a child named. Call settle() afterwards. */
        juce::Result setStateProperties (const std::vector<StateProperty>& properties);

        /** The property as the plug-in's current state holds it; nothing when the state is not
            such a tree or does not hold the property. */
        std::optional<juce::var> getStateProperty (const StateProperty& property) const;

        /** Processes silent blocks and runs the message loop until the plug-in has reported
            nothing for a while (3 s at most), so that settings and a restored state have landed,
            then prepares the plug-in again from a reset state (a new latency is read then). */
        void settle();

        int getLatencySamples() const;
        int getBlockSize() const noexcept   { return blockSize; }

        /** Processes a stereo block of at most getBlockSize() samples in place. */
        void process (juce::AudioBuffer<float>& stereo);

        /** Runs a whole stereo signal through the plug-in and returns its output shifted by the
            plug-in's latency, so that it lines up with the input. */
        juce::AudioBuffer<float> render (const juce::AudioBuffer<float>& input);

    private:
        PeerPlugin (std::unique_ptr<juce::AudioPluginInstance>, double sampleRate, int blockSize);

        juce::AudioProcessorParameter* findParameter (const Setting&) const;
        juce::Result restart();

        /** The plug-in's own bytes inside a JUCE VST3 host's state blob. */
        juce::MemoryBlock getComponentState() const;

        static constexpr int quietMs = 150, settleLimitMs = 3000;

        // Declared before the instance, so the instance goes first.
        offline::PluginReportWatcher reportWatcher;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        const double sampleRate;
        const int blockSize;
        juce::AudioBuffer<float> work;
        juce::MidiBuffer midi;
        bool prepared = false;

        JUCE_DECLARE_NON_COPYABLE (PeerPlugin)
    };
}
