#pragma once

#include <juce_core/juce_core.h>

/**
    A path split into its folder, base name and extension, accepting "/" and "\" alike: paths
    come from this system and from the web service, which was made for a platform that writes
    "\". The extension is the text from the last full stop of the file name (".fx"), empty when
    the name has none; the base name is the name before it.
*/
struct PathParts
{
    juce::String folder, baseName, extension;

    static PathParts of (const juce::String& path)
    {
        const auto slash = juce::jmax (path.lastIndexOfChar ('/'), path.lastIndexOfChar ('\\'));
        const auto name = path.substring (slash + 1);
        const auto dot = name.lastIndexOfChar ('.');

        PathParts parts;
        parts.folder = slash >= 0 ? path.substring (0, slash) : juce::String();
        parts.baseName = dot >= 0 ? name.substring (0, dot) : name;
        parts.extension = dot >= 0 ? name.substring (dot) : juce::String();
        return parts;
    }
};
