/*
 * Draws the picker's wave icons by sampling the waveforms once per pixel column and joining the
 * points into stroked paths. A layout first settles the height limit and then draws the icons if
 * there are none yet. Drawing replaces the whole list in the order of the local enum, so an icon's
 * index is its wave type. The shapes depend on the private oscillator's tone offset, phase offset,
 * skew and stereo setting.
 */
#include "WaveformComboBox.h"
#include <array>
#include <cmath>
#include <vector>
#include "dsp/BlepTables.h"
#include "ui/StyleSheet.h"

namespace
{
    constexpr auto pi = juce::MathConstants<float>::pi;
    constexpr auto twoPi = juce::MathConstants<float>::twoPi;

    /** The saw the icons draw: -1 just after a phase of pi, rising to +1 just before it. */
    float saw (float phase) noexcept
    {
        // Phase 0 gives pi / pi - 1 = 0, and 1.5 pi wraps to 0.5 pi and gives -0.5. std::fmod
        // keeps the sign of its argument, so phases below -pi would leave the range -1..1.
        return std::fmod (phase + pi, twoPi) / pi - 1.0f;
    }

    juce::Path pathThrough (const std::vector<juce::Point<float>>& points)
    {
        juce::Path path;

        for (size_t i = 0; i < points.size(); ++i)
        {
            if (i == 0)
                path.startNewSubPath (points[i]);
            else
                path.lineTo (points[i]);
        }

        return path;
    }
}

WaveformComboBox::WaveformComboBox (const juce::String& name)
    : TW_IconComboBox (name)
{
    createWaveIcons();
}

WaveformComboBox::~WaveformComboBox() = default;

void WaveformComboBox::resized()
{
    // The base keeps the height at half the width; its setSize comes back here with the new size.
    if (getHeight() > getWidth() / 2)
    {
        // A picker of 40 by 30 becomes 40 by 20, which passes the test on the second call, so the
        // recursion ends.
        setSize (getWidth(), (int) (getWidth() * 0.5));
        return;
    }

    // Later size changes keep the icons already made; a direct call of createWaveIcons redraws
    // them at the current size.
    if (icons.isEmpty())
        createWaveIcons();

    repaint();
}

void WaveformComboBox::createWaveIcons()
{
    const auto w = getWidth(), h = getHeight();

    if (w == 0 || h == 0)
        return;

    icons.clear();

    // Twelve steps of tone offset double the number of cycles drawn, and 0 leaves it unchanged.
    const auto ratio = std::exp2 (oscillator.getToneOffset() / 12.0f);
    const auto phaseOffset = oscillator.getPhaseOffsetTarget();
    const auto skew = oscillator.getSkew();
    const auto height = (float) h;

    enum { sine, fallingSaw, risingSaw, triangle, square, numDrawn };
    std::array<std::vector<juce::Point<float>>, numDrawn> points;

    for (int x = 0; x < w; ++x)
    {
        const auto basePhase = std::fmod ((float) x / (float) w * 4.0f * twoPi + phaseOffset, twoPi);
        auto phase = std::fmod (basePhase * ratio, twoPi);
        phase = skew != 0.0f ? std::fmod (phase + skew * std::cos (phase), twoPi) : phase + phaseOffset;

        // The skew term or the offset can push the phase out of 0..2 pi, so it is brought back by
        // one turn before the wave functions use it.
        if (phase < 0.0f)
            phase += twoPi;
        else if (phase > twoPi)
            phase -= twoPi;

        const auto s = saw (phase);
        const float values[] = { sineTableLookup (phase), -s, s, triangleWave (0.0f, phase), phase < pi ? 1.0f : -1.0f };

        // The values are indexed by wave, so their order has to match the enum. Negating them puts
        // +1 at the top, as y grows downwards.
        for (int wave = 0; wave < numDrawn; ++wave)
            points[(size_t) wave].push_back ({ (float) x, -height * values[wave] });
    }

    std::array<juce::Path, numDrawn> paths;

    for (int wave = 0; wave < numDrawn; ++wave)
        paths[(size_t) wave] = pathThrough (points[(size_t) wave]);

    if (oscillator.isStereo())
    {
        // The other channel's wave below the first, as the stereo oscillator inverts it.
        const auto mirrorLine = 1.2f * paths[sine].getBounds().getHeight();

        for (int wave = 0; wave < numDrawn; ++wave)
        {
            const auto offset = wave == fallingSaw || wave == risingSaw || wave == triangle ? 0.1f : 0.0f;
            std::vector<juce::Point<float>> mirrored;

            // With a sine spanning 2 * height, mirrorLine is 2.4 * height, so the flipped copy
            // runs from 1.4 to 3.4 * height and stays clear of the first wave, which ends at 1 *
            // height.
            for (auto p : points[(size_t) wave])
                mirrored.push_back ({ p.x + offset, mirrorLine - p.y + offset });

            paths[(size_t) wave].addPath (pathThrough (mirrored));
        }
    }

    for (auto& path : paths)
    {
        juce::DrawablePath icon;
        icon.setPath (path);
        icon.setStrokeType (juce::PathStrokeType (iconThickness));
        addIcon (icon);
    }

    // This icon has to be added last to get index 5. Under a look that is not a StyleSheet the
    // list stops after the five drawn ones.
    if (auto* look = dynamic_cast<StyleSheet*> (&getLookAndFeel()))
    {
        juce::DrawablePath random (look->randomWaveIcon);
        random.setStrokeType (juce::PathStrokeType (iconThickness));
        addIcon (random);
    }

    repaint();
}
