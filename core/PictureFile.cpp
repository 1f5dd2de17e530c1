#include <csetjmp>
#include <cstring>
#include <cstdio>
#include <jpeglib.h>
#include <png.h>
#include "PictureFile.h"
#include "SafeFiles.h"

/*  The pictures are decoded here rather than by JUCE's readers, which are not safe on a broken
    file with the system's libpng and libjpeg that Debian's JUCE uses:
    - JUCE's PNG error handler calls setjmp where it should call longjmp, so libpng's own handler
      then jumps into a frame that has gone: any error in a PNG (a cut file) crashes;
    - JUCE's JPEG error handler returns, but libjpeg expects it never to: after an error in a
      file's tables it goes on with broken state (a Huffman table that claims more than 256
      codes is read past its buffer);
    - both allocate whatever size the header claims. */

namespace
{
    struct SizeLimits
    {
        int maxSide;
        juce::int64 maxPixels;

        bool allow (juce::int64 width, juce::int64 height) const
        {
            return width > 0 && height > 0 && width <= maxSide && height <= maxSide && width * height <= maxPixels;
        }
    };

    //==============================================================================
    bool isPng (const juce::MemoryBlock& data)
    {
        static const unsigned char signature[] = { 0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n' };
        return data.getSize() >= 8 && std::memcmp (data.getData(), signature, sizeof (signature)) == 0;
    }

    /** libpng's simplified reader keeps its error handling to itself and reads the size before
        it allocates anything. */
    juce::Image decodePng (const juce::MemoryBlock& data, const SizeLimits& limits)
    {
        png_image png {};
        png.version = PNG_IMAGE_VERSION;

        if (png_image_begin_read_from_memory (&png, data.getData(), data.getSize()) == 0)
            return {};

        if (! limits.allow (png.width, png.height))
        {
            png_image_free (&png);
            return {};
        }

        png.format = PNG_FORMAT_RGBA;
        juce::HeapBlock<png_byte> rgba (PNG_IMAGE_SIZE (png));

        if (rgba == nullptr || png_image_finish_read (&png, nullptr, rgba, 0, nullptr) == 0)
        {
            png_image_free (&png);
            return {};
        }

        juce::Image picture (juce::Image::ARGB, (int) png.width, (int) png.height, false);
        const juce::Image::BitmapData pixels (picture, juce::Image::BitmapData::writeOnly);
        const auto* source = rgba.get();

        for (int y = 0; y < pixels.height; ++y)
        {
            auto* dest = pixels.getLinePointer (y);

            for (int x = 0; x < pixels.width; ++x, source += 4, dest += pixels.pixelStride)
            {
                auto* pixel = reinterpret_cast<juce::PixelARGB*> (dest);
                pixel->setARGB (source[3], source[0], source[1], source[2]);
                pixel->premultiply();
            }
        }

        return picture;
    }

    //==============================================================================
    bool isJpeg (const juce::MemoryBlock& data)
    {
        const auto* bytes = static_cast<const juce::uint8*> (data.getData());
        return data.getSize() >= 4 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff;
    }

    struct JpegErrors
    {
        jpeg_error_mgr manager;
        std::jmp_buf exit;
    };

    void leaveDecoder (j_common_ptr info)
    {
        std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->exit, 1);
    }

    void ignoreMessage (j_common_ptr) {}
    void ignoreWarning (j_common_ptr, int) {}

    /** Where the decoded rows go: made once the size is known. */
    struct JpegTarget
    {
        bool prepare (int width, int height)
        {
            image = juce::Image (juce::Image::RGB, width, height, false);
            pixels = std::make_unique<juce::Image::BitmapData> (image, juce::Image::BitmapData::writeOnly);
            return pixels->data != nullptr;
        }

        void setRow (int y, const JSAMPLE* rgb)
        {
            auto* dest = pixels->getLinePointer (y);

            for (int x = 0; x < pixels->width; ++x, rgb += 3, dest += pixels->pixelStride)
                reinterpret_cast<juce::PixelRGB*> (dest)->setARGB (0xff, rgb[0], rgb[1], rgb[2]);
        }

        juce::Image image;
        std::unique_ptr<juce::Image::BitmapData> pixels;
    };

    /** Decodes into target. Between setjmp and the return nothing here has a destructor, so
        leaving by longjmp skips none; target lives in the caller's frame. */
    bool decodeJpegInto (JpegTarget& target, const juce::MemoryBlock& data, const SizeLimits& limits)
    {
        jpeg_decompress_struct info;
        JpegErrors errors;

        info.err = jpeg_std_error (&errors.manager);
        errors.manager.error_exit = leaveDecoder;
        errors.manager.output_message = ignoreMessage;
        errors.manager.emit_message = ignoreWarning;

        if (setjmp (errors.exit) != 0)
        {
            jpeg_destroy_decompress (&info);
            return false;
        }

        jpeg_create_decompress (&info);
        jpeg_mem_src (&info, static_cast<const unsigned char*> (data.getData()), (unsigned long) data.getSize());

        if (jpeg_read_header (&info, TRUE) != JPEG_HEADER_OK)
            longjmp (errors.exit, 1);

        info.out_color_space = JCS_RGB;
        jpeg_calc_output_dimensions (&info);

        if (info.output_components != 3
             || ! limits.allow (info.output_width, info.output_height)
             || ! target.prepare ((int) info.output_width, (int) info.output_height))
            longjmp (errors.exit, 1);

        auto row = (*info.mem->alloc_sarray) ((j_common_ptr) &info, JPOOL_IMAGE, info.output_width * 3, 1);

        jpeg_start_decompress (&info);

        while (info.output_scanline < info.output_height)
        {
            const auto y = (int) info.output_scanline;

            if (jpeg_read_scanlines (&info, row, 1) != 1)
                longjmp (errors.exit, 1);

            target.setRow (y, row[0]);
        }

        jpeg_finish_decompress (&info);
        jpeg_destroy_decompress (&info);
        return true;
    }

    juce::Image decodeJpeg (const juce::MemoryBlock& data, const SizeLimits& limits)
    {
        JpegTarget target;

        if (! decodeJpegInto (target, data, limits))
            return {};

        target.pixels.reset();
        return target.image;
    }
}

juce::Image loadPictureFile (const juce::File& file, juce::int64 maxBytes, int maxSide, juce::int64 maxPixels)
{
    // Only a regular file is opened: a FIFO put where a picture was expected would block the
    // reading thread (the message thread, for every view) until something writes into it.
    const auto read = readRegularFile (file, (size_t) juce::jmax ((juce::int64) 0, maxBytes));

    return read.wasOk() ? decodePicture (read.bytes, maxSide, maxPixels) : juce::Image();
}

juce::Image decodePicture (const juce::MemoryBlock& data, int maxSide, juce::int64 maxPixels)
{
    const SizeLimits limits { maxSide, maxPixels };

    if (isPng (data))
        return decodePng (data, limits);

    if (isJpeg (data))
        return decodeJpeg (data, limits);

    return {};
}
