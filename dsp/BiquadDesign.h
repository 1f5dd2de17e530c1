#pragma once

#include <array>
#include <complex>

/**
    Biquad filter designs from the RBJ Audio EQ Cookbook, a smoothed filter that glides its
    coefficients to new parameters, and Direct Form I: what the detector equaliser filters with.

    Pure DSP: no JUCE, no allocation, no locks. A design is a list of up to four parameters, each
    known by its id, with a range and a default (paramInfo). Parameters are copied between
    designs by id, so a change of design keeps the sample rate and the frequency while the
    parameters the new design alone has take its defaults.

    The nine designs and their parameters, in order:

    | design     | 0           | 1         | 2         | 3         |
    |------------|-------------|-----------|-----------|-----------|
    | LowPass    | sample rate | frequency | Q         |           |
    | HighPass   | sample rate | frequency | Q         |           |
    | BandPass1  | sample rate | frequency | bandwidth |           |  constant skirt gain: peak = Q
    | BandPass2  | sample rate | frequency | bandwidth |           |  0 dB peak
    | BandStop   | sample rate | frequency | bandwidth |           |
    | LowShelf   | sample rate | frequency | gain      | slope     |
    | HighShelf  | sample rate | frequency | gain      | slope     |
    | BandShelf  | sample rate | frequency | gain      | bandwidth |  the cookbook's peaking EQ
    | AllPass    | sample rate | frequency | Q         |           |

    Bandwidths are in octaves, gains in dB; the frequency is kept below 0.49 of the sample rate
    whatever is set, so every design stays stable at any rate.
*/
namespace Dsp
{
    enum ParamID
    {
        idSampleRate = 0,
        idFrequency,
        idQ,
        idBandwidth,
        idGain,
        idSlope,
        numParamIDs
    };

    /** A parameter's label, range and default. */
    struct ParamInfo
    {
        ParamID id;
        const char* label;     ///< "Fs", "Fc", "Q", "BW", "Gain", "Slope"
        const char* units;
        double minValue, maxValue, defaultValue;

        double clamp (double value) const noexcept;
    };

    /** The one table of ranges and defaults, by id. */
    const ParamInfo& paramInfo (ParamID id) noexcept;

    /** The highest frequency a design uses, as a share of the sample rate. */
    constexpr double maxFrequencyRatio = 0.49;

    namespace RBJ
    {
        enum class Design
        {
            LowPass = 0,
            HighPass,
            BandPass1,
            BandPass2,
            BandStop,
            LowShelf,
            HighShelf,
            BandShelf,
            AllPass
        };

        constexpr int numDesigns = 9;
    }

    constexpr int maxParameters = 4;

    /** A design's parameter values, in its own order. */
    using Params = std::array<double, maxParameters>;

    //==============================================================================
    /** The normalised coefficients of one biquad (a0 = 1). */
    struct Coefficients
    {
        double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

        /** The cookbook's formulas for a design and its parameters (each clamped to its range). */
        static Coefficients design (RBJ::Design design, const Params& params) noexcept;

        /** H(e^jw) at a frequency given as a share of the sample rate (0..0.5). */
        std::complex<double> response (double normalisedFrequency) const noexcept;

        /** The filter passes its input unchanged. */
        bool isIdentity() const noexcept;
    };

    //==============================================================================
    /** One channel's Direct Form I state. */
    struct DirectFormI
    {
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

        void reset() noexcept       { *this = {}; }
        bool isFinite() const noexcept;

        /** Filters n samples in place. */
        void process (const Coefficients& c, float* samples, int n) noexcept;

        /** Filters two channels in place side by side, each with its own state: the two
            recursions overlap, so a pair costs little more than one channel. */
        static void processPair (const Coefficients& c, DirectFormI& left, DirectFormI& right,
                                 float* leftSamples, float* rightSamples, int n) noexcept;

        /** The state an identity filter would have after these n samples. */
        void follow (const float* samples, int n) noexcept;
    };

    //==============================================================================
    /** A design with its parameters, independent of any channel state. */
    class Filter
    {
    public:
        explicit Filter (RBJ::Design design = RBJ::Design::LowPass) noexcept;

        RBJ::Design getDesign() const noexcept      { return design; }

        int getNumParams() const noexcept;
        const ParamInfo& getParamInfo (int index) const noexcept;

        /** The index of the parameter with that id, or -1 when the design has none. */
        int findParamId (ParamID id) const noexcept;

        /** The design's defaults, in its order. */
        Params getDefaultParams() const noexcept;

        const Params& getParams() const noexcept    { return params; }
        void setParams (const Params& newParams) noexcept;
        void setParam (int index, double value) noexcept;

        /** Sets the parameter with that id; false when the design has none. */
        bool setParamById (ParamID id, double value) noexcept;
        double getParamById (ParamID id) const noexcept;

        /** Takes every parameter whose id both designs have; the others keep this design's
            defaults. */
        void copyParamsFrom (const Filter& other) noexcept;

        /** The coefficients of the parameters as they stand. */
        Coefficients getCoefficients() const noexcept   { return Coefficients::design (design, params); }

    protected:
        RBJ::Design design;
        Params params;
    };

    //==============================================================================
    /** A filter on up to two channels whose parameter changes glide: each change starts a
        transition over transitionSamples from where the parameters stand to the new ones (each
        parameter moving in a straight line), the coefficients recomputed every
        coefficientInterval samples on the way; the transition's last segment runs on the new
        parameters' own. How the samples are cut into blocks changes nothing. The first
        parameters after construction or setDesign apply at once.

        Audio thread only (setParams included): owners hand parameters over themselves. */
    class SmoothedFilterDesign : public Filter
    {
    public:
        static constexpr int maxChannels = 2;
        static constexpr int coefficientInterval = 16;

        SmoothedFilterDesign (RBJ::Design design, int numChannels, int transitionSamples) noexcept;

        /** Another design, taking by id the parameters both designs have (the others at the
            new design's defaults): applied at once, with the channels' state cleared. */
        void setDesign (RBJ::Design newDesign) noexcept;

        /** The parameters to glide to. The same ones again (an owner hands its settings over
            every block) leave a glide under way as it is. */
        void setParams (const Params& newParams) noexcept;
        void setParam (int index, double value) noexcept;
        bool setParamById (ParamID id, double value) noexcept;
        void copyParamsFrom (const Filter& other) noexcept;

        /** Clears the channels' state; the coefficients stay. */
        void reset() noexcept;

        /** Filters the first numChannels (at most those it was made for) in place. A channel
            whose state stops being finite (NaN or infinity came in) is cleared at the end of the
            block, so the next block is filtered again. */
        void process (int numSamples, float* const* channels, int numChannels) noexcept;

        /** The response of the coefficients in use now, mid-transition included, at a
            frequency in Hz. */
        std::complex<double> response (double frequencyHz) const noexcept;

        /** The coefficients in use now. */
        const Coefficients& getCurrentCoefficients() const noexcept     { return current; }

        /** Designed, not gliding and passing the input unchanged: process changes no sample
            and only keeps the channels' state as an identity filter would have it. */
        bool isTransparent() const noexcept     { return designed && remaining == 0 && current.isIdentity(); }

        bool isInTransition() const noexcept    { return remaining > 0; }
        int getTransitionSamples() const noexcept   { return transitionSamples; }

    private:
        void startTransition() noexcept;
        void updateTransitionCoefficients (int segmentEnd) noexcept;

        int numChannels, transitionSamples;
        int remaining = 0, designedSegmentEnd = -1;
        bool designed = false;

        /** Where the glide under way started, where it stands and where it goes. */
        Params from {}, moving {}, glideTarget {};
        Coefficients current;
        std::array<DirectFormI, maxChannels> state;
    };
}
