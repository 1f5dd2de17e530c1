#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include "BiquadDesign.h"

/**
    The detector equaliser's filter: one smoothed biquad whose design, cutoff, "Res" and sample
    rate any thread may set, while only the audio thread touches the filter itself.

    The settings are atomics; process() reads them once per block and hands them to the filter.
    A change of design therefore never deletes or rebuilds anything the audio thread is using:
    the audio thread switches its one filter to the new design (which starts reset, its shared
    parameters kept), and a change of cutoff or "Res" glides over transitionSamples.

    What "Res" drives (resToParameter, one mapping for every path that sets it): the design's
    third parameter.
    - Q (low pass, high pass, all pass): Res clamped to 0.05..15 (the Q range).
    - Bandwidth in octaves (band pass 1 and 2, band stop): Res clamped the same way, then to the
      bandwidth's range.
    - Gain in dB (low, high and band shelf): 20 log10 (Res), Res taken as the shelf's linear
      gain: 1 is flat, 2 is +6 dB, the lower end 0.1 is -20 dB.
    The fourth parameter (the shelves' slope, the band shelf's bandwidth) keeps its default.
*/
class DetectorEqualiser
{
public:
    static constexpr int transitionSamples = 1024;
    static constexpr int numTypes = Dsp::RBJ::numDesigns;

    /** The ends of the clamp that "Res" goes through onto a Q or a bandwidth. */
    static constexpr double minResonance = 0.05, maxResonance = 15.0;

    DetectorEqualiser() noexcept;

    //==============================================================================
    // Any thread.

    /** Types 1..9 in the order of Dsp::RBJ::Design (1 low pass ... 9 all pass); anything else
        is ignored and false returned. */
    bool setFilterType (int type) noexcept;
    int getFilterType() const noexcept      { return requestedType.load (std::memory_order_relaxed); }

    void setFrequency (double hz) noexcept;
    double getFrequency() const noexcept    { return frequency.load (std::memory_order_relaxed); }

    void setResonance (double res) noexcept;
    double getResonance() const noexcept    { return resonance.load (std::memory_order_relaxed); }

    /** 0 is ignored. */
    void setSampleRate (double rate) noexcept;

    /** Clears the filter's state at the start of the next block. */
    void requestReset() noexcept            { resetRequested.store (true, std::memory_order_release); }

    /** The design of a type (1..9), the low pass for anything else. */
    static Dsp::RBJ::Design designOf (int type) noexcept;

    /** The value "Res" gives the parameter at index 2 of the design (see the class notes). */
    static double resToParameter (Dsp::RBJ::Design design, double res) noexcept;

    /** The settings as they stand, as a design with its parameters: what the filter moves to. */
    Dsp::Filter getTargetFilter() const noexcept;

    /** The magnitude of the target filter's response at a frequency in Hz, for the editor's
        response pad. */
    double getMagnitudeResponse (double hz) const noexcept;

    //==============================================================================
    // Audio thread.

    /** Filters the first numChannels (at most 2) in place with the settings as they stand. */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    /** The filter the audio thread runs (its thread only). */
    const Dsp::SmoothedFilterDesign& getFilter() const noexcept    { return filter; }

private:
    Dsp::Filter targetFor (int type) const noexcept;

    std::atomic<int> requestedType { 1 };
    std::atomic<double> frequency { 1000.0 }, resonance { 1.0 }, sampleRate { 44100.0 };
    std::atomic<bool> resetRequested { false };

    /** Moves on with every setting stored (after it), so the audio thread tells with one read
        whether any may have changed since it last designed the filter. */
    std::atomic<std::uint32_t> settingsVersion { 1 };
    std::uint32_t versionDesigned = 0;   // so that the first block designs the filter

    Dsp::SmoothedFilterDesign filter;
    int activeType = 1;

    /** The type, frequency, resonance and sample rate the filter's parameters were last set
        from (audio thread). */
    std::array<double, 4> settingsDesigned { -1.0, -1.0, -1.0, -1.0 };
};
