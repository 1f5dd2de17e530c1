#include "DetectorEqualiser.h"
#include <algorithm>
#include <cmath>

DetectorEqualiser::DetectorEqualiser() noexcept
    : filter (designOf (1), 2, transitionSamples)
{
}

bool DetectorEqualiser::setFilterType (int type) noexcept
{
    if (type < 1 || type > numTypes)
        return false;

    requestedType.store (type, std::memory_order_release);
    settingsVersion.fetch_add (1, std::memory_order_release);
    return true;
}

void DetectorEqualiser::setFrequency (double hz) noexcept
{
    if (std::isfinite (hz))
    {
        frequency.store (hz, std::memory_order_relaxed);
        settingsVersion.fetch_add (1, std::memory_order_release);
    }
}

void DetectorEqualiser::setResonance (double res) noexcept
{
    if (std::isfinite (res))
    {
        resonance.store (res, std::memory_order_relaxed);
        settingsVersion.fetch_add (1, std::memory_order_release);
    }
}

void DetectorEqualiser::setSampleRate (double rate) noexcept
{
    if (rate > 0.0 && std::isfinite (rate))
    {
        sampleRate.store (rate, std::memory_order_relaxed);
        settingsVersion.fetch_add (1, std::memory_order_release);
    }
}

Dsp::RBJ::Design DetectorEqualiser::designOf (int type) noexcept
{
    return type >= 1 && type <= numTypes ? (Dsp::RBJ::Design) (type - 1) : Dsp::RBJ::Design::LowPass;
}

double DetectorEqualiser::resToParameter (Dsp::RBJ::Design design, double res) noexcept
{
    using Dsp::RBJ::Design;

    switch (design)
    {
        case Design::LowShelf:
        case Design::HighShelf:
        case Design::BandShelf:
            return Dsp::paramInfo (Dsp::idGain).clamp (20.0 * std::log10 (std::max (res, 1.0e-6)));

        case Design::BandPass1:
        case Design::BandPass2:
        case Design::BandStop:
            return Dsp::paramInfo (Dsp::idBandwidth).clamp (std::clamp (res, minResonance, maxResonance));

        case Design::LowPass:
        case Design::HighPass:
        case Design::AllPass:
            break;
    }

    return std::clamp (res, minResonance, maxResonance);
}

Dsp::Filter DetectorEqualiser::getTargetFilter() const noexcept
{
    return targetFor (getFilterType());
}

Dsp::Filter DetectorEqualiser::targetFor (int type) const noexcept
{
    Dsp::Filter target (designOf (type));
    target.setParamById (Dsp::idSampleRate, sampleRate.load (std::memory_order_relaxed));
    target.setParamById (Dsp::idFrequency, getFrequency());
    target.setParam (2, resToParameter (target.getDesign(), getResonance()));
    return target;
}

double DetectorEqualiser::getMagnitudeResponse (double hz) const noexcept
{
    const auto target = getTargetFilter();
    return std::abs (target.getCoefficients().response (hz / target.getParamById (Dsp::idSampleRate)));
}

void DetectorEqualiser::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    // Nothing stored since the last block: the design and its parameters stand as they are.
    // (The version is read before the settings, so a setting stored meanwhile moves it again
    // and is taken in the next block.)
    const auto version = settingsVersion.load (std::memory_order_acquire);
    const auto settingsMoved = version != versionDesigned;
    versionDesigned = version;

    if (settingsMoved)
    {
        if (const auto type = requestedType.load (std::memory_order_acquire); type != activeType)
        {
            // The new design starts reset, keeping the sample rate and cutoff it shares with the old.
            activeType = type;
            filter.setDesign (designOf (type));
        }
    }

    // A plain read first: the exchange locks the bus, and a reset is seldom asked for.
    if (resetRequested.load (std::memory_order_relaxed) && resetRequested.exchange (false, std::memory_order_acq_rel))
        filter.reset();

    if (settingsMoved)
    {
        // The design's parameters are worked out again only when a setting has moved.
        const std::array<double, 4> settings { (double) activeType, getFrequency(), getResonance(), sampleRate.load (std::memory_order_relaxed) };

        if (settings != settingsDesigned)
        {
            settingsDesigned = settings;
            filter.setParams (targetFor (activeType).getParams());
        }
    }

    if (numSamples > 0)
        filter.process (numSamples, channels, std::min (numChannels, 2));
}
