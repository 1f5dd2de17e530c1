#include "WindowRenderer.h"
#include <cstring>
#include <optional>

#if (defined (__x86_64__) || defined (__i386__)) && (defined (__GNUC__) || defined (__clang__)) && ! JUCE_BIG_ENDIAN
 #include <immintrin.h>
 #define TW_WINDOW_RENDERER_X86 1
#endif

namespace
{
    // The kernels beyond the plainest read bytes in this order (not so on every platform).
    constexpr bool bytesInUsualOrder = juce::PixelARGB::indexA == 3 && juce::PixelARGB::indexB == 0
                                        && juce::PixelARGB::indexR == 2 && juce::PixelRGB::indexB == 0
                                        && juce::PixelRGB::indexR == 2;

    void blendPixels (juce::PixelARGB* dest, const juce::PixelARGB* source, int n) noexcept
    {
        for (int i = 0; i < n; ++i)
            dest[i].blend (source[i]);
    }

    // An opaque pixel over any pixel is itself (PixelARGB::blend (PixelRGB) sets it): the three
    // bytes in their order with an opaque alpha.
    void copyWords (juce::PixelARGB* dest, const juce::PixelRGB* source, int n) noexcept
    {
        if constexpr (! bytesInUsualOrder)
        {
            for (int i = 0; i < n; ++i)
                dest[i].blend (source[i]);

            return;
        }

        const auto* bytes = reinterpret_cast<const juce::uint8*> (source);
        auto i = 0;

        // Four pixels from three words: b g r b | g r b g | r b g r.
        for (; i + 4 <= n; i += 4)
        {
            juce::uint32 in[3];
            std::memcpy (in, bytes + 3 * i, sizeof (in));
            const juce::uint32 out[4] = { 0xff000000u | in[0],
                                          0xff000000u | (in[0] >> 24) | (in[1] << 8),
                                          0xff000000u | (in[1] >> 16) | (in[2] << 16),
                                          0xff000000u | (in[2] >> 8) };
            std::memcpy (static_cast<void*> (dest + i), out, sizeof (out));
        }

        for (; i < n; ++i)
        {
            const auto word = 0xff000000u | ((juce::uint32) bytes[3 * i + 2] << 16) | ((juce::uint32) bytes[3 * i + 1] << 8) | bytes[3 * i];
            std::memcpy (static_cast<void*> (dest + i), &word, sizeof (word));
        }
    }

   #if TW_WINDOW_RENDERER_X86
    // Per channel c: min (255, source.c + ((dest.c * (256 - source.alpha)) >> 8)), which is what
    // PixelARGB::blend computes two channels at a time; every product fits in 16 bits.
    __attribute__ ((target ("sse2")))
    inline __m128i blendHalf (__m128i s16, __m128i d16, __m128i full) noexcept
    {
        // The alpha of each of the two pixels, spread over its four channels.
        auto a = _mm_shufflelo_epi16 (s16, _MM_SHUFFLE (3, 3, 3, 3));
        a = _mm_shufflehi_epi16 (a, _MM_SHUFFLE (3, 3, 3, 3));
        return _mm_add_epi16 (s16, _mm_srli_epi16 (_mm_mullo_epi16 (d16, _mm_sub_epi16 (full, a)), 8));
    }

    __attribute__ ((target ("sse2")))
    void blendSse2 (juce::PixelARGB* dest, const juce::PixelARGB* source, int n) noexcept
    {
        auto i = 0;
        const auto zero = _mm_setzero_si128();
        const auto full = _mm_set1_epi16 (256);

        for (; i + 4 <= n; i += 4)
        {
            const auto s = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (source + i));
            const auto d = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (dest + i));
            const auto lo = blendHalf (_mm_unpacklo_epi8 (s, zero), _mm_unpacklo_epi8 (d, zero), full);
            const auto hi = blendHalf (_mm_unpackhi_epi8 (s, zero), _mm_unpackhi_epi8 (d, zero), full);
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (dest + i), _mm_packus_epi16 (lo, hi));
        }

        blendPixels (dest + i, source + i, n - i);
    }

    // The same arithmetic on eight pixels at once (each 128-bit half of a register works alone,
    // and packing puts every pixel back in its place).
    __attribute__ ((target ("avx2")))
    inline __m256i blendHalf (__m256i s16, __m256i d16, __m256i full) noexcept
    {
        auto a = _mm256_shufflelo_epi16 (s16, _MM_SHUFFLE (3, 3, 3, 3));
        a = _mm256_shufflehi_epi16 (a, _MM_SHUFFLE (3, 3, 3, 3));
        return _mm256_add_epi16 (s16, _mm256_srli_epi16 (_mm256_mullo_epi16 (d16, _mm256_sub_epi16 (full, a)), 8));
    }

    __attribute__ ((target ("avx2")))
    void blendAvx2 (juce::PixelARGB* dest, const juce::PixelARGB* source, int n) noexcept
    {
        auto i = 0;
        const auto zero = _mm256_setzero_si256();
        const auto full = _mm256_set1_epi16 (256);

        for (; i + 8 <= n; i += 8)
        {
            const auto s = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (source + i));
            const auto d = _mm256_loadu_si256 (reinterpret_cast<const __m256i*> (dest + i));
            const auto lo = blendHalf (_mm256_unpacklo_epi8 (s, zero), _mm256_unpacklo_epi8 (d, zero), full);
            const auto hi = blendHalf (_mm256_unpackhi_epi8 (s, zero), _mm256_unpackhi_epi8 (d, zero), full);
            _mm256_storeu_si256 (reinterpret_cast<__m256i*> (dest + i), _mm256_packus_epi16 (lo, hi));
        }

        blendSse2 (dest + i, source + i, n - i);
    }

    // Four pixels' twelve bytes spread into sixteen, with an opaque alpha byte after each three.
    // The loads take sixteen bytes, so they run only where those lie inside the row.
    __attribute__ ((target ("ssse3")))
    void copySsse3 (juce::PixelARGB* dest, const juce::PixelRGB* source, int n) noexcept
    {
        const auto* bytes = reinterpret_cast<const juce::uint8*> (source);
        const auto spread = _mm_setr_epi8 (0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
        const auto alpha = _mm_set1_epi32 ((int) 0xff000000u);
        auto i = 0;

        for (; 3 * i + 16 <= 3 * n; i += 4)
        {
            const auto in = _mm_loadu_si128 (reinterpret_cast<const __m128i*> (bytes + 3 * i));
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (dest + i), _mm_or_si128 (_mm_shuffle_epi8 (in, spread), alpha));
        }

        copyWords (dest + i, source + i, n - i);
    }

    __attribute__ ((target ("avx2")))
    void copyAvx2 (juce::PixelARGB* dest, const juce::PixelRGB* source, int n) noexcept
    {
        const auto* bytes = reinterpret_cast<const juce::uint8*> (source);
        const auto spread = _mm256_setr_epi8 (0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                              0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
        const auto alpha = _mm256_set1_epi32 ((int) 0xff000000u);
        auto i = 0;

        // Eight pixels: the first four from the low half, the next four (twelve bytes on) from the high.
        for (; 3 * i + 12 + 16 <= 3 * n; i += 8)
        {
            const auto in = _mm256_inserti128_si256 (_mm256_castsi128_si256 (_mm_loadu_si128 (reinterpret_cast<const __m128i*> (bytes + 3 * i))),
                                                     _mm_loadu_si128 (reinterpret_cast<const __m128i*> (bytes + 3 * i + 12)), 1);
            _mm256_storeu_si256 (reinterpret_cast<__m256i*> (dest + i), _mm256_or_si256 (_mm256_shuffle_epi8 (in, spread), alpha));
        }

        copySsse3 (dest + i, source + i, n - i);
    }
   #endif

    std::vector<WindowRenderer::RowKernels> findRowKernels()
    {
        std::vector<WindowRenderer::RowKernels> kernels { { "portable", blendPixels, copyWords } };

       #if TW_WINDOW_RENDERER_X86
        if (! bytesInUsualOrder)
            return kernels;

        __builtin_cpu_init();

        if (__builtin_cpu_supports ("sse2"))
            kernels.push_back ({ "sse2", blendSse2, copyWords });

        if (__builtin_cpu_supports ("ssse3"))
            kernels.push_back ({ "ssse3", kernels.back().blend, copySsse3 });

        if (__builtin_cpu_supports ("avx2"))
            kernels.push_back ({ "avx2", blendAvx2, copyAvx2 });
       #endif

        return kernels;
    }
}

const std::vector<WindowRenderer::RowKernels>& WindowRenderer::getRowKernels()
{
    static const auto kernels = findRowKernels();
    return kernels;
}

void WindowRenderer::blendRow (juce::PixelARGB* dest, const juce::PixelARGB* source, int n) noexcept
{
    static const auto blend = getRowKernels().back().blend;
    blend (dest, source, n);
}

void WindowRenderer::copyRow (juce::PixelARGB* dest, const juce::PixelRGB* source, int n) noexcept
{
    static const auto copy = getRowKernels().back().copy;
    copy (dest, source, n);
}

bool WindowRenderer::writeRows (juce::Graphics& g, juce::Rectangle<int> area, const RowWriter& writeRow)
{
    auto* renderer = dynamic_cast<WindowRenderer*> (&g.getInternalContext());
    return renderer != nullptr && renderer->forEachRun (area, writeRow);
}

bool WindowRenderer::drawImageAt (juce::Graphics& g, const juce::Image& picture, int x, int y)
{
    if (picture.isNull() || (picture.getFormat() != juce::Image::ARGB && picture.getFormat() != juce::Image::RGB))
        return false;

    // Read only where a run falls, so a frame that is not this kind of context costs nothing.
    std::optional<juce::Image::BitmapData> source;
    const auto argb = picture.getFormat() == juce::Image::ARGB;

    return writeRows (g, { x, y, picture.getWidth(), picture.getHeight() }, [&] (juce::PixelARGB* dest, int px, int py, int n)
    {
        if (! source.has_value())
            source.emplace (picture, juce::Image::BitmapData::readOnly);

        const auto* s = source->getPixelPointer (px - x, py - y);

        if (argb)
            blendRow (dest, reinterpret_cast<const juce::PixelARGB*> (s), n);
        else
            copyRow (dest, reinterpret_cast<const juce::PixelRGB*> (s), n);
    });
}

bool WindowRenderer::forEachRun (juce::Rectangle<int> area, const RowWriter& writeRow)
{
    using Rectangles = juce::RenderingHelpers::ClipRegions<juce::RenderingHelpers::SoftwareRendererSavedState>::RectangleListRegion;
    auto& state = *stack;

    if (! state.transform.isOnlyTranslated || state.fillType.colour.getAlpha() != 0xff
         || state.image.getFormat() != juce::Image::ARGB)
        return false;

    if (state.clip == nullptr)
        return true;   // nothing to draw into

    const auto* region = dynamic_cast<const Rectangles*> (state.clip.get());

    if (region == nullptr)
        return false;

    const auto offset = state.transform.offset;
    const auto deviceArea = (area + offset).getIntersection (state.image.getBounds());

    if (deviceArea.isEmpty())
        return true;

    // A clip made of rectangles that overlap (a list built without merging) would blend the
    // picture twice where they do: JUCE draws through the area they cover together.
    const auto& given = region->clip;
    auto overlapping = false;

    for (auto a = given.begin(); a != given.end() && ! overlapping; ++a)
        for (auto b = a + 1; b != given.end() && ! overlapping; ++b)
            overlapping = a->intersects (*b);

    juce::RectangleList<int> merged;

    if (overlapping)
        for (const auto& r : given)
            merged.add (r);

    const auto& clip = overlapping ? merged : given;
    const juce::Image::BitmapData dest (state.image, juce::Image::BitmapData::readWrite);

    for (const auto& clipRect : clip)
    {
        const auto r = clipRect.getIntersection (deviceArea);

        for (auto row = r.getY(); row < r.getBottom(); ++row)
            writeRow (reinterpret_cast<juce::PixelARGB*> (dest.getPixelPointer (r.getX(), row)),
                      r.getX() - offset.x, row - offset.y, r.getWidth());
    }

    return true;
}
