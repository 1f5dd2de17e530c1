#pragma once

#include <functional>
#include <optional>
#include <vector>
#include <juce_gui_basics/juce_gui_basics.h>

/** Marks a loop over a row's pixels that the compiler vectorises: it is made both for the
    baseline processor and with AVX2, and the loader picks the one this processor runs. Not
    under ThreadSanitizer, whose instrumented chooser would run while the program is loaded,
    before the sanitizer's runtime is up. */
#if defined (__SANITIZE_THREAD__)
 #define TW_THREAD_SANITIZER 1
#elif defined (__has_feature)
 #if __has_feature (thread_sanitizer)
  #define TW_THREAD_SANITIZER 1
 #endif
#endif

#if (defined (__x86_64__) || defined (__i386__)) && defined (__GNUC__) && defined (__linux__) && ! defined (TW_THREAD_SANITIZER)
 #define TW_WIDE_ROWS __attribute__ ((target_clones ("avx2", "default")))
#else
 #define TW_WIDE_ROWS
#endif

/**
    The renderer of a window's frames: JUCE's software renderer, made by the product's look for
    every frame a window paints (LookAndFeel::createGraphicsContext), which can also draw a
    whole picture straight into the frame's pixels.

    JUCE draws an image through an edge table of the image's whole area, out of which it cuts
    everything the clip leaves out, and then walks the pixels with strides it reads at run time.
    For the pictures a view keeps of its still parts and draws in every frame (the shell's
    backdrop and light, a history's composite), drawImageAt here copies or blends them row by row
    over the clip's rectangles instead. The pixels are the same: every pixel is composed by JUCE's
    own pixel operation (PixelARGB::blend) or by the same arithmetic on four pixels at once.
*/
class WindowRenderer : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    /** Draws picture (ARGB or RGB) with its top-left corner at (x, y) of g's user space as
        g.drawImageAt would at full opacity, where g renders through a WindowRenderer whose
        current transform is a translation and whose clip is a list of rectangles, into an ARGB
        frame. Returns false and draws nothing otherwise, and the caller draws the usual way. */
    static bool drawImageAt (juce::Graphics& g, const juce::Image& picture, int x, int y);

    /** Where a view composes its picture itself: calls writeRow (dest, x, y, n) for every run of
        the frame's pixels inside both the clip and area (g's user space), dest pointing at the
        frame's pixel of user-space point (x, y) and the n pixels right of it, which writeRow
        sets as it would draw them at full opacity. The conditions are drawImageAt's; where they
        do not hold it returns false, having called nothing. */
    using RowWriter = std::function<void (juce::PixelARGB* dest, int x, int y, int n)>;
    static bool writeRows (juce::Graphics& g, juce::Rectangle<int> area, const RowWriter& writeRow);

    /** The frame's pixel that g's user-space origin falls on, where g renders through a
        WindowRenderer whose current transform is a translation into an ARGB frame (what a
        writer needs that computes colours as JUCE does from device positions, such as a
        gradient's); nothing otherwise. */
    static std::optional<juce::Point<int>> frameOrigin (juce::Graphics& g);

    /** Composes one row: dest = picture over dest, as PixelARGB::blend does, for n pixels.
        (Public for the tests, which compare it with JUCE's operation.) */
    static void blendRow (juce::PixelARGB* dest, const juce::PixelARGB* source, int n) noexcept;

    /** Composes the mix of two rows over dest: each channel of the source pixel is
        (a * (256 - weight) + b * weight) >> 8, weight from 0 to 256, and the source is blended
        as blendRow blends, for n pixels. (A picture whose colours move between two kept
        drawings, mixed and drawn in one pass.) */
    static void blendMixedRow (juce::PixelARGB* dest, const juce::PixelARGB* a, const juce::PixelARGB* b,
                               juce::uint32 weight, int n) noexcept;

    /** Copies one row of opaque pixels: as PixelARGB::blend (PixelRGB) does, for n pixels.
        (Public for the tests.) */
    static void copyRow (juce::PixelARGB* dest, const juce::PixelRGB* source, int n) noexcept;

    /** The ways of composing a row this machine can run, plainest first; blendRow and copyRow
        use the last. Every one composes exactly what the others do. (Public for the tests.) */
    struct RowKernels
    {
        const char* name;
        void (*blend) (juce::PixelARGB* dest, const juce::PixelARGB* source, int n) noexcept;
        void (*copy) (juce::PixelARGB* dest, const juce::PixelRGB* source, int n) noexcept;
    };

    static const std::vector<RowKernels>& getRowKernels();

private:
    bool forEachRun (juce::Rectangle<int> area, const RowWriter& writeRow);
};
