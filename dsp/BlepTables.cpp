#include "BlepTables.h"
#include <juce_dsp/juce_dsp.h>
#include <cmath>
#include <complex>

namespace
{
    constexpr auto pi = juce::MathConstants<float>::pi;
    constexpr auto twoPi = juce::MathConstants<float>::twoPi;

    using Complex = std::complex<float>;

    std::vector<Complex> transform (const std::vector<Complex>& input, int fftOrder, bool inverse)
    {
        juce::dsp::FFT fft (fftOrder);
        std::vector<Complex> output (input.size());
        fft.perform (input.data(), output.data(), inverse); // the inverse is scaled by 1 / size
        return output;
    }

    std::vector<Complex> toComplex (std::span<const float> values, size_t size)
    {
        std::vector<Complex> result (size);

        for (size_t i = 0; i < values.size() && i < size; ++i)
            result[i] = values[i];

        return result;
    }

    int orderOf (size_t size)
    {
        int order = 0;

        while (((size_t) 1 << (order + 1)) <= size)
            ++order;

        return order;
    }
}

//==============================================================================
std::vector<float> realCepstrum (std::span<const float> signal, int fftOrder)
{
    const auto fftSize = (size_t) 1 << fftOrder;
    jassert (signal.size() <= fftSize);

    auto spectrum = transform (toComplex (signal, fftSize), fftOrder, false);

    auto largest = 0.0f;

    for (const auto& bin : spectrum)
        largest = std::max (largest, std::abs (bin));

    const auto floor = std::max (largest * 1.0e-6f, std::numeric_limits<float>::min());

    for (auto& bin : spectrum)
        bin = std::log (std::max (std::abs (bin), floor));

    const auto cepstrum = transform (spectrum, fftOrder, true);

    std::vector<float> result (fftSize);

    for (size_t i = 0; i < fftSize; ++i)
        result[i] = cepstrum[i].real();

    return result;
}

std::vector<float> minimumPhase (std::span<const float> cepstrum, int length)
{
    const auto size = cepstrum.size();
    const auto fftOrder = orderOf (size);
    jassert (size > 1 && ((size_t) 1 << fftOrder) == size);

    // Folding the anticausal half of the cepstrum onto the causal half keeps the log magnitude and
    // makes the phase the one whose zeros all lie inside the unit circle.
    std::vector<Complex> folded (size);
    folded[0] = cepstrum[0];

    for (size_t i = 1; i < size / 2; ++i)
        folded[i] = 2.0f * cepstrum[i];

    folded[size / 2] = cepstrum[size / 2];

    auto spectrum = transform (folded, fftOrder, false);

    for (auto& bin : spectrum)
        bin = std::exp (bin);

    const auto impulse = transform (spectrum, fftOrder, true);

    std::vector<float> result ((size_t) juce::jmax (0, length));

    for (size_t i = 0; i < result.size() && i < size; ++i)
        result[i] = impulse[i].real();

    return result;
}

//==============================================================================
std::vector<float> BlepTables::makeWindowedSinc()
{
    std::vector<float> s (size);
    const auto span = 0.9f * (float) zeroCrossings;

    for (int i = 0; i < size; ++i)
    {
        const auto x = (float) i / (float) (size - 1);
        const auto t = 2.0f * span * x - span;
        const auto sinc = t == 0.0f ? 1.0f : std::sin (pi * t) / (pi * t);
        const auto blackman = 0.42f - 0.5f * std::cos (twoPi * x) + 0.08f * std::cos (2.0f * twoPi * x);
        s[(size_t) i] = sinc * blackman;
    }

    return s;
}

BlepTables::BlepTables()
{
    for (int i = 0; i < sineTableSize; ++i)
        sine[(size_t) i] = std::sin (twoPi * (float) i / (float) sineTableSize);

    const auto impulse = minimumPhase (realCepstrum (makeWindowedSinc(), fftOrder), size);

    // The step is the running sum of the impulse and the band-limited ramp the running sum of
    // the step. Both sums run in double so the ramp, which adds up 161 growing values, keeps its
    // shape to the last bit of a float.
    std::array<double, size> stepSum {}, rampSum {};
    double s = 0.0, r = 0.0;

    for (size_t i = 0; i < (size_t) size; ++i)
    {
        s += impulse[i];
        r += s;
        stepSum[i] = s;
        rampSum[i] = r;
    }

    const auto finalStep = stepSum.back();
    const auto largestRamp = *std::max_element (rampSum.begin(), rampSum.end());

    for (size_t i = 0; i < (size_t) size; ++i)
    {
        step[i] = (float) (1.0 - stepSum[i] / finalStep);
        ramp[i] = (float) (rampSum[i] / largestRamp - (double) i / (double) (size - 1));
    }
}

const BlepTables& BlepTables::get()
{
    static const BlepTables tables;
    return tables;
}

//==============================================================================
float sineTableLookup (float x) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;

    const auto& table = BlepTables::get().sine;
    constexpr auto n = BlepTables::sineTableSize;
    constexpr auto turn = juce::MathConstants<double>::twoPi;

    // In double, so that large and negative angles land on the right entry.
    auto wrapped = std::fmod ((double) x, turn);

    if (wrapped < 0.0)
        wrapped += turn;

    const auto p = (float) (wrapped / turn * n);
    const auto i = juce::jlimit (0, n - 1, (int) p);
    const auto fraction = p - (float) i;

    const auto a = table[(size_t) i];
    const auto b = table[(size_t) ((i + 1) % n)];
    return a + fraction * (b - a);
}

float sineWave (float, float x) noexcept
{
    return sineTableLookup (x);
}

float triangleWave (float, float x) noexcept
{
    if (! std::isfinite (x))
        return 0.0f;

    // The position in the turn, 0..1, a quarter turn ahead so that the wave starts at 0 and rises.
    auto a = (x + 0.5f * pi) / twoPi;
    a -= std::floor (a);

    return ((a < 0.5f ? 2.0f * a : 1.0f - (a - 0.5f) * 2.0f) - 0.5f) * 2.0f;
}
