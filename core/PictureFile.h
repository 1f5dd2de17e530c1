#pragma once

#include <juce_graphics/juce_graphics.h>

/**
    Reads a PNG or JPEG picture from a file that may come from anywhere (a download, a path a
    view was given): an invalid image, never a crash, for a file that is missing, empty, of
    another kind, broken, larger than maxBytes, or whose picture is wider or higher than maxSide
    or holds more than maxPixels pixels. The size is read from the file's header before anything
    is decoded, so a small file that claims a huge picture costs nothing. Only a regular file is
    read: a folder, FIFO or device at the path gives an invalid image without being opened.
*/
juce::Image loadPictureFile (const juce::File& file,
                             juce::int64 maxBytes = 64 * 1024 * 1024,
                             int maxSide = 16384,
                             juce::int64 maxPixels = 40 * 1000 * 1000);

/** The PNG or JPEG picture held by data (recognised by its signature, whatever a file name
    says), with the limits of loadPictureFile; an invalid image for anything else. */
juce::Image decodePicture (const juce::MemoryBlock& data,
                           int maxSide = 16384,
                           juce::int64 maxPixels = 40 * 1000 * 1000);
